// PENDING(scoring): the CODE entry says that its statement is not available
// yet and switches its kind off (status 5).
#include "scoring/statement_entries.h"

#include "engine/statements/statements.h"

int32_t code_run_statement(EngineContext* ctx, StatementNode*) {
  return stmt_not_available(ctx, "CODE");
}
