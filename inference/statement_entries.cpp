// PENDING(LS-means estimates): the entry says that its statement is not
// available yet and switches its kind off (status 5).
#include "inference/statement_entries.h"

#include "engine/statements/statements.h"

int32_t lsmestimate_run_statement(EngineContext* ctx, StatementNode*) {
  return stmt_not_available(ctx, "LSMESTIMATE");
}
