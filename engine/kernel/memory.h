// The engine's allocation discipline: an allocation that is tested for NULL
// stores its result in the context's last_allocation first; a NULL result
// takes the out-of-memory path.
#pragma once

#include <cstdint>

#include "host/engine_records.h"

// Issues message 505/18 with the failed kilobytes and the host's memory figure
// in kilobytes (each rounded up, both kept in the context), then ends the step
// with host error 1016.
[[noreturn]] void engine_out_of_memory(EngineContext* ctx);

// The same path for library code that has no context to keep the figures in.
[[noreturn]] void engine_out_of_memory_without_context();

// Allocates from pool; a NULL result takes the out-of-memory path.
void* engine_alloc(EngineContext* ctx, HostPool* pool, int64_t size, int32_t flags);

template <class T>
T* engine_alloc_record(EngineContext* ctx, HostPool* pool, int32_t flags) {
  return static_cast<T*>(engine_alloc(ctx, pool, static_cast<int64_t>(sizeof(T)), flags));
}

// The allocator of the current host task (its pool's allocator; the host's
// default pool when there is no current task). task_alloc takes the out-of-
// memory path (message 505/18, host error 1016) when the allocator has no
// block; task_free gives a block back with the free slot's (block, 0, 4).
void* task_alloc(int64_t size, int32_t flags);
void task_free(void* block);
