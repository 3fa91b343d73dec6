// Hands a procedure step's statements to its procedure: every statement of
// the step that the statement table declares becomes a StatementNode of the
// main task's statement list, in the order written (the others the procedure
// reads from the step's text itself), and the procedure statement's options become the task's
// StatementOption chain.
#pragma once

#include "qorhost/program.h"
#include "qorhost/session.h"

namespace qor {

// Parses the step's statements and options into the step's task pool. A
// syntax error issues a message naming the statement, the token and what was
// expected there, and ends the step with host error 3000; no memory ends it
// with host error 1016.
void install_step_statements(Session& session, const ProcStep& step);

}  // namespace qor
