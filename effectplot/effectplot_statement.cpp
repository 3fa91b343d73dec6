// PENDING(effect plots): the entry says that its statement is not available
// yet and switches its kind off (status 5).
#include "effectplot/effectplot_statement.h"

#include "engine/statements/statements.h"

int32_t effectplot_run_statement(EngineContext* ctx, StatementNode*) {
  return stmt_not_available(ctx, "EFFECTPLOT");
}
