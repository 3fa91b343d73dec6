#include "engine/kernel/pool.h"

#include "engine/kernel/memory.h"
#include "host/services.h"

void* pool_alloc(HostPool* pool, int64_t size, int32_t flags) {
  return pool->table->allocate(pool, size, flags);
}

int32_t pool_free(HostPool* pool, void* block) {
  pool->table->free(pool, block, -1, 4);
  return 0;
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
  HostPool* pool = task_allocator();
  pool->table->free(pool, block, 0, 4);
}
