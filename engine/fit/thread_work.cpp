/*
 * Builds the per-context set of work records, two per thread, once the thread settings enable
 * threads. perf_thread_records walks the main task's statements for the PERFORMANCE block option,
 * then allocates from the engine pool and hangs the result on ctx->perf_threads, which also marks
 * the work as done for later calls.
 */
#include "engine/fit/thread_work.h"

#include <cmath>
#include <cstring>

#include "engine/kernel/pool.h"
#include "host/binding.h"
#include "host/services.h"
#include "host/statement_options.h"
#include "host/statements.h"

namespace {

void* engine_alloc(EngineContext* ctx, int64_t bytes) {
  // The block comes back zeroed, so callers set only the fields that start nonzero.
  void* p = pool_alloc(ctx->engine_pool, bytes, kAllocZeroed);
  ctx->last_allocation = p;
  if (p == nullptr) {
    wqMessageIssue(kMessageGroupEngine, kMsgEngineOutOfMemory, 0, 0);
    wqErrorRaise(kHostErrorOutOfMemory, 0);
  }
  return p;
}

}  // namespace

int32_t perf_thread_records(EngineContext* ctx) {
  const ThreadSettings* settings = ctx->thread_settings;
  if (settings == nullptr || ctx->perf_threads != nullptr || settings->enabled == 0) return 0;
  auto* set = static_cast<ThreadWorkSet*>(engine_alloc(ctx, sizeof(ThreadWorkSet)));
  ctx->perf_threads = set;
  HostTask* task = host_main_task();
  const StatementNode* first =
      task != nullptr && task->statements != nullptr ? task->statements->first : nullptr;
  for (const StatementNode* s = first; s != nullptr; s = s->next) {
    if (std::memcmp(s->keyword, "PERFORMANCE", 11) != 0) continue;
    // The loop runs on after a match, so the last PERFORMANCE statement decides, and one without
    // the option resets the value to 0.
    set->block_rows = 0;
    if (s->options != nullptr && s->slot_count > performance_opt::kBlockRowsSlot &&
        s->options[performance_opt::kBlockRowsSlot].present != 0) {
      const double v = s->options[performance_opt::kBlockRowsSlot].value;
      // The bound keeps the cast within int32_t; 5000.7 becomes 5000, and a missing value becomes
      // 0.
      set->block_rows = std::isfinite(v) && std::fabs(v) < 2e9 ? static_cast<int32_t>(v) : 0;
    }
  }
  set->thread_count = settings->thread_count;
  set->record_count = 2 * settings->thread_count;
  if (set->record_count > 0) {
    const int64_t n = set->record_count;
    // One contiguous area holds the records, and the pointer array indexes into it: 4 threads give
    // records 0 to 7.
    auto* area = static_cast<ThreadWorkRecord*>(engine_alloc(ctx, n * sizeof(ThreadWorkRecord)));
    set->records = static_cast<ThreadWorkRecord**>(engine_alloc(ctx, n * sizeof(void*)));
    for (int32_t i = 0; i < set->record_count; ++i) {
      area[i].index = i;
      area[i].context = ctx;
      area[i].set = set;
      set->records[i] = &area[i];
    }
  }
  return 0;
}
