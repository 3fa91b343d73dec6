// PENDING(scoring): the SCORE entry says that its statement is not available
// yet and switches its kind off (status 5). The CODE entry is in
// code_statement.cpp.
#include "scoring/statement_entries.h"

#include "engine/statements/statements.h"

int32_t score_run_statement(EngineContext* ctx, StatementNode*) {
  return stmt_not_available(ctx, "SCORE");
}
