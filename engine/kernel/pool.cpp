#include "engine/kernel/pool.h"

#include "host/services.h"

void* pool_alloc(HostPool* pool, int64_t size, int32_t flags) {
  // No pool gives no memory: the caller's out-of-memory road handles it.
  if (pool == nullptr) {
    return nullptr;
  }
  return pool->table->allocate(pool, size, flags);
}

int32_t pool_free(HostPool* pool, void* block) {
  if (pool == nullptr) {
    return 0;
  }
  pool->table->free(pool, block, -1, 4);
  return 0;
}
