// Allocation through a host pool's own slot table.
#pragma once

#include <cstdint>

#include "host/interface.h"

// Calls the pool's allocate slot and returns its result unchanged.
void* pool_alloc(HostPool* pool, int64_t size, int32_t flags);
// Gives a block back through the pool's free slot; returns 0.
int32_t pool_free(HostPool* pool, void* block);

// The allocator of the current host task (its pool's allocator; the host's
// default pool when there is no current task). task_alloc takes the out-of-
// memory path (message 505/18, host error 1016) when the allocator has no
// block; task_free gives a block back with the free slot's (block, 0, 4).
void* task_alloc(int64_t size, int32_t flags);
void task_free(void* block);
