// The simulation entry of "wqmclsm" (adjustment code -5). This extension has
// no simulation yet: the run reports a problem note and leaves the family
// without results, which the engine then shows as ".".
#include "qorhost/mclsm/mclsm.h"

namespace qor::mclsm {

uint32_t mclsm_run_simulation_unavailable(McSimObject* object) {
  mclsm_mark_unavailable(object);
  // Any status other than 0 and the stop words goes straight to the
  // results; the object answers exact_kind -1 and sets its note flag.
  return 1;
}

}  // namespace qor::mclsm
