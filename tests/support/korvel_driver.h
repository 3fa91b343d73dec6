// Runs a real fit for the tests of the engine's post-fit routines that no
// statement reaches: a PROC KORVEL step on a CSV data set, in process, whose
// engine calls back where it runs the step's statements, with the
// EngineContext of the fitted model (its DesignState bound to the data) and
// the step still running. The test makes what the statements would make (a
// plot builder, say) and calls the routine; the engine's own statements run
// after the call back.
#pragma once

#include <functional>
#include <string>

#include "effectplot/plot_builder.h"
#include "host/engine_records.h"
#include "qorhost/session.h"

namespace kelvorin_test {

// Called once per BY group, before the group's statements run.
using StatementsReached = std::function<void(EngineContext* ctx)>;
// Called once per BY group, after the group's statements ran, with what the
// engine's run-statements entry returned.
using StatementsRan = std::function<void(EngineContext* ctx, int32_t status)>;

// Assigns `library` to `directory`, runs `program` (one or more steps) in the
// session and calls `reached` each time the engine comes to run statements.
// Returns what qor::run_program returns (the number of failed steps), or 1
// when the library cannot be assigned or the engine module not loaded. The
// session must know the module (a static module for tests and benchmarks).
int run_korvel_fit(qor::Session& session, const std::string& library, const std::string& directory,
                   const std::string& program, const StatementsReached& reached);
// The same, with ran called after each run of the statements.
int run_korvel_fit(qor::Session& session, const std::string& library, const std::string& directory,
                   const std::string& program, const StatementsReached& reached,
                   const StatementsRan& ran);

// Called with a plot builder bound to the fit.
using BuilderReady = std::function<void(PlotBuilder* builder)>;

// As run_korvel_fit, and where the engine comes to run statements a plot
// builder is made as the module shell makes it: the drawing procedures
// bound to its handler slots, template root `template_root`, parent the
// procedure's output object, the fit's DesignState and response 0; body is
// called with it, then it is destroyed.
int run_korvel_fit_with_builder(qor::Session& session, const std::string& library,
                                const std::string& directory, const std::string& program,
                                const std::string& template_root, const BuilderReady& body);

}  // namespace kelvorin_test
