// The engine's allocation discipline: an allocation that is tested for NULL
// stores its result in the context's last_allocation first; a NULL result
// takes the out-of-memory path.
#pragma once

#include <cstdint>

#include "host/engine_records.h"
#include "host/interface.h"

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

// A zeroed array of n Ts (room for one when n is 0) from a statement's pool;
// a NULL result takes the out-of-memory path.
template <class T>
T* engine_pool_array(EngineContext* ctx, HostPool* pool, int64_t n) {
  return static_cast<T*>(engine_alloc(ctx, pool, (n > 0 ? n : 1) * static_cast<int64_t>(sizeof(T)),
                                      kAllocZeroedShort));
}

// Raises the context's worst status of the step to status (never lowers it).
inline void raise_worst(EngineContext* ctx, int32_t status) {
  if (ctx->worst_status < status) ctx->worst_status = status;
}

// The allocator of the current host task (its pool's allocator; the host's
// default pool when there is no current task). task_alloc takes the out-of-
// memory path (message 505/18, host error 1016) when the allocator has no
// block; task_free gives a block back with the free slot's (block, 0, 4).
void* task_alloc(int64_t size, int32_t flags);
void task_free(void* block);
