// The degrees-of-freedom and zero-inflation sections come with the store's
// members. Until they are built, a request fails with the reader's (or the
// writer's) failure value and the log says the section is not available yet.
#include "host/services.h"
#include "store/fit_store_io.h"

namespace {
int32_t not_yet(const char* what, int32_t mode) {
  wqLogPrintf("NOTE: the %s section of an item store is not available yet.\n", what);
  return mode == 8 ? 5 : 2;
}
}  // namespace

int32_t store_io_krsat_info(EngineContext*, int32_t mode) {
  return not_yet("degrees-of-freedom", mode);
}
int32_t store_io_zero_inflation(EngineContext*, int32_t mode) {
  return not_yet("zero-inflation", mode);
}
