// PENDING(LS-means and slices): the entry says that its statement is not
// available yet and switches its kind off (status 5).
#include "lsmeans/lsmeans_statement.h"

#include "engine/statements/statements.h"

int32_t lsmeans_run_statement(EngineContext* ctx, StatementNode*) {
  return stmt_not_available(ctx, "LSMEANS");
}
