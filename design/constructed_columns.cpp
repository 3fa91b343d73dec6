// The basis columns of constructed effects come with the constructed-effect
// code. Until it is built, a model with a constructed effect in use stops
// here with an internal error instead of building a row of zeros.
#include "design/design.h"
#include "host/services.h"

int32_t ce_fill_columns(DesignState* /*state*/, ConstructedEffectVar* effect) {
  wqInternalError("ce_fill_columns: constructed effects are not available yet (kind %d)",
                  effect != nullptr ? effect->kind : 0);
  wqErrorRaise(kHostErrorUnexpectedStatus, 0);
}
