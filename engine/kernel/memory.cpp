/*
 * Allocates for the engine and the current host task, and turns a null block into a message
 * followed by a raised host error that does not return. Callers of engine_alloc and task_alloc
 * therefore need no null test.
 */
#include "engine/kernel/memory.h"

#include <climits>

#include "engine/kernel/pool.h"
#include "host/services.h"

namespace {

// Bytes to kilobytes, rounded up, held to the range of a message argument.
int32_t kilobytes_rounded_up(int64_t bytes) {
  if (bytes <= 0) {
    return 0;
  }
  const int64_t kb = (bytes + 1023) / 1024;
  // 1025 bytes give 2048 / 1024 = 2, and 1024 give 1.
  return kb > INT32_MAX ? INT32_MAX : static_cast<int32_t>(kb);
}

[[noreturn]] void report_out_of_memory(int32_t failed_kb, int32_t total_kb) {
  wqMessageIssue(kMessageGroupEngine, kMsgEngineOutOfMemory, failed_kb, total_kb);
  wqErrorRaise(kHostErrorOutOfMemory, 0);
}

}  // namespace

void engine_out_of_memory(EngineContext* ctx) {
  // Both figures are stored first because the report never returns.
  ctx->mem_failed_kb = kilobytes_rounded_up(wqMemFailedBytesGet());
  ctx->mem_total_kb = kilobytes_rounded_up(wqMemFigureGet());
  report_out_of_memory(ctx->mem_failed_kb, ctx->mem_total_kb);
}

void engine_out_of_memory_without_context() {
  report_out_of_memory(kilobytes_rounded_up(wqMemFailedBytesGet()),
                       kilobytes_rounded_up(wqMemFigureGet()));
}

void* engine_alloc(EngineContext* ctx, HostPool* pool, int64_t size, int32_t flags) {
  void* block = pool_alloc(pool, size, flags);
  ctx->last_allocation = block;
  if (block == nullptr) {
    engine_out_of_memory(ctx);
  }
  return block;
}

namespace {

HostPool* task_allocator() {
  HostTask* task = host_current_task();
  if (task != nullptr && task->task_pool != nullptr && task->task_pool->allocator != nullptr) {
    return task->task_pool->allocator;
  }
  return host_required("the task allocator")->default_pool;
}

}  // namespace

void* task_alloc(int64_t size, int32_t flags) {
  void* block = pool_alloc(task_allocator(), size, flags);
  if (block == nullptr) {
    engine_out_of_memory_without_context();
  }
  return block;
}

void task_free(void* block) {
  if (block == nullptr) {
    return;
  }
  // The pool is looked up again rather than remembered, so free a block while the lookup still
  // yields the pool it came from.
  HostPool* pool = task_allocator();
  pool->table->free(pool, block, 0, 4);
}
