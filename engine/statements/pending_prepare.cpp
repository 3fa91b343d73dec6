// PENDING(fit quantities): the per-kind preparation of fit quantities arrives
// with the fit-quantity provider. Until then it says so and lets the
// statement's handler run; the handlers that exist so far need no fit
// quantities of it.
#include "engine/kernel/not_available.h"
#include "engine/statements/statements.h"

int32_t stmt_prepare_kind(EngineContext*, int32_t) {
  report_not_available("stmt_prepare_kind");
  return 0;
}
