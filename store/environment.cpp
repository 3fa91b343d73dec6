// The Environment section of the output store.
#include "store/item_store_handle.h"

// PENDING(members): the Environment section (Tolerances, Global, Flags,
// VersionInfo, Percentiles) is written with the store members and sections.
// Until then an output store holds no Environment directory; this writes
// nothing and lets the store be made and kept.
int32_t store_write_environment(EngineContext* ctx) {
  (void)ctx;
  return 0;
}
