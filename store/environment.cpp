// The Environment section of the output store.
#include "store/item_store_handle.h"

// PENDING(store): the Environment section is written once the item-store
// writer lands. Until then no output store can be opened, so there is nothing
// to write.
int32_t store_write_environment(EngineContext* ctx) {
  (void)ctx;
  return 0;
}
