// The procedure-step driver: runs one step of a program in the session, with
// the calling procedure the step names, and ends it cleanly whatever happens.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "qorhost/program.h"
#include "qorhost/session.h"

namespace qor {

// What a procedure accepts: its options and statements, by keyword. The driver
// refuses anything else before the procedure runs.
struct ProcedureSyntax {
  std::vector<std::string> options;
  std::vector<std::string> statements;
  // For the statement reference (docs/statements.md): what the procedure
  // does, and what each option does for it, with its default, one line each
  // (an option of the parser's procedure table without a line here takes
  // that table's).
  std::string summary = {};
  std::vector<std::pair<std::string, std::string>> option_help = {};
};

class Procedure;

// The state of one running step, handed to its procedure.
struct StepRun {
  Session& session;
  const ProcStep& step;
  bool failed = false;
};

// A calling procedure of the host.
class Procedure {
 public:
  virtual ~Procedure() = default;
  virtual const ProcedureSyntax& syntax() const = 0;
  // Runs the step. Ends early by throwing boundary::StepAbort (through wqErrorRaise) or
  // boundary::PlatformFpException; sets run.failed for errors that do not end the step.
  virtual void run(StepRun& run) = 0;
};

using ProcedureFactory = std::function<std::unique_ptr<Procedure>()>;

// The procedures the host knows, by upper-case name.
void register_procedure(const std::string& name, ProcedureFactory factory);
std::unique_ptr<Procedure> make_procedure(const std::string& name);

struct StepOutcome {
  bool failed = false;
  int error_code = 0;  // the host error that ended the step, 0 when none
};

// Runs one step: begins it, checks its syntax, runs its procedure, catches the
// step's end by error or floating-point exception, reports it and ends the
// step (pools destroyed, leftovers released).
StepOutcome run_step(Session& session, const ProcStep& step);

// Runs a whole program; returns the number of steps or items that failed.
int run_program(Session& session, const std::string& text);

// The built-in procedures of the host.
void register_builtin_procedures();
// The names of the registered procedures, in alphabetical order.
std::vector<std::string> procedure_names();

}  // namespace qor
