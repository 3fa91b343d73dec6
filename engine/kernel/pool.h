// Allocation through a host pool's own slot table.
#pragma once

#include <cstdint>

#include "host/interface.h"

// Calls the pool's allocate slot and returns its result unchanged; null
// without a pool.
void* pool_alloc(HostPool* pool, int64_t size, int32_t flags);
// Gives a block back through the pool's free slot (nothing without a pool);
// returns 0.
int32_t pool_free(HostPool* pool, void* block);
