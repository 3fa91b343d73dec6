// The estimates subsystem attaches the associations of constructed effects.
// Until it is built the call fails and the log says why.
#include "engine/statements/effect_association.h"
#include "host/services.h"

int32_t effect_attach_crossproducts(ModelDescription*, const double*, int32_t, int32_t, HostPool*) {
  wqLogPrintf("NOTE: the associations of constructed effects are not available yet.\n");
  return 1;
}
