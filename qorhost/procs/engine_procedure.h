// What every calling procedure of the engine does first and last: start the
// engine module on a context it owns, name itself in the caller record, and
// terminate the engine at the end of its step.
#pragma once

#include <functional>
#include <string>

#include "design/design_records.h"
#include "host/engine_records.h"
#include "host/statements.h"
#include "qorhost/step.h"

namespace qor {

inline constexpr const char* kEngineModule = "kelvorin";

// Loads the engine module, makes a zeroed EngineContext in the task pool and
// calls the module handler. Returns null (with the error issued and run.failed
// set) when the engine cannot start.
EngineContext* engine_start(StepRun& run, const std::string& procedure_name);

// Binds the effect lists of the step's post-fit statements to the model's
// effects (bind_postfit_statements), before the engine runs them. False, with
// the out-of-memory error issued, when memory ran out.
bool bind_statement_effects(Session& s, const ModelDescription* model,
                            EffectSpec* const* stored_specs = nullptr);

// Opens the data sets the step's post-fit statements name (OM=, SCORE's
// DATA=) for reading and creates their output data sets (SCORE's OUT=): each
// slot then holds the data set's handle (kSlotDataSetHandle). A data set that
// cannot be opened or created ends the step with an error naming it and the
// statement. Slots opened before are left as they are.
void open_statement_data_sets(Session& s);
// Closes what open_statement_data_sets opened, after the engine terminated;
// closing an output data set writes it.
void close_statement_data_sets(Session& s);

// Tests look at the statements as bound: when set, called after every
// binding with the step's first statement and the model.
using BindingObserver = std::function<void(const StatementNode* first, const ModelDescription*)>;
void set_binding_observer(BindingObserver observer);

// The fit diagnostics and fit plots the procedure's PLOTS= option asks for,
// as kFitPlots* bits: ALL is the diagnostics panel, the residual plots, the
// fit plot and, when `odds_ratios` (a binomial fit with the logit link), the
// odds-ratio plot; NONE is none of them, whatever else is written. 0 without
// the option.
uint8_t procedure_fit_plots(const StatementOption* options, bool odds_ratios);

// Calls the engine's terminate method.
void engine_stop(EngineContext* ctx);

// Zeroed memory from the step's task pool; when there is none the step ends
// out of memory (a StepAbort), so that the procedure never goes on with a
// null record.
void* task_zeroed(Session& s, int64_t bytes);

}  // namespace qor
