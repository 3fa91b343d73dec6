// Zeroed arrays from a statement's pool, taking the out-of-memory path
// (message 505/18, host error 1016) when the pool has no block.
#pragma once

#include <cstdint>

#include "engine/kernel/memory.h"

template <class T>
T* lsm_pool_array(EngineContext* ctx, HostPool* pool, int64_t n) {
  constexpr int32_t kZeroed = 0x3006;
  return static_cast<T*>(engine_alloc(ctx, pool, (n > 0 ? n : 1) * sizeof(T), kZeroed));
}
