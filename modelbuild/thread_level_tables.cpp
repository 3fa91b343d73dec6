// The per-thread level tables of the threaded combination pass: inside the
// record the threaded levelization left behind, each worker gets one
// combination tree, one pool and one buffer of combination records per effect
// with classification members, and a row buffer; the worker threads, their
// events and the row blocks are made here when the levelization's threads
// are gone. The release stops running workers (set stop, wait for exited,
// then read failed) before anything they use is destroyed, and reports their
// failures.
#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <thread>

#include "design/design.h"
#include "engine/kernel/cpu.h"
#include "engine/kernel/pool.h"
#include "host/binding.h"
#include "host/build_extensions.h"
#include "host/message_numbers.h"
#include "host/services.h"
#include "modelbuild/driver.h"
#include "modelbuild/levelize.h"
#include "modelbuild/thread_level_tables.h"

namespace {

constexpr int32_t kNoFail = static_cast<int32_t>(0x80000000u);
constexpr int32_t kRecordChunk = 50;
constexpr int32_t kRestartBytes = 656;
constexpr int32_t kWorkerPoolAttributes = 0x10000001;
constexpr int32_t kCombinationKeyOffset = 24;
constexpr double kBlockMemoryShare = 102.0;

// Zeroed memory from the record's pool; null when there is none.
template <class T>
T* take(NamedPool* pool, int64_t count) {
  if (pool == nullptr) return nullptr;
  const int64_t bytes = static_cast<int64_t>(sizeof(T)) * (count > 0 ? count : 1);
  return static_cast<T*>(pool_alloc(pool, bytes, kAllocZeroedShort | kNoFail));
}

template <class T>
void give_back(NamedPool* pool, T*& block) {
  if (pool != nullptr && block != nullptr) pool_free(pool, block);
  block = nullptr;
}

NamedPool* worker_pool() {
  KernelInterface* k = module_kernel();
  NamedPoolParams params{};
  const int32_t attributes = kWorkerPoolAttributes;
  std::memcpy(params.bytes, &attributes, sizeof attributes);
  return k->named_pool_create(k, &params, 0, nullptr);
}

bool posted(HostEvent* e) { return e != nullptr && e->table->test(e, nullptr) != 0; }

// The number of effects with classification members.
int32_t member_effect_count(const ModelDescription* m) {
  int32_t n = 0;
  for (int32_t e = 0; e < m->effect_count; ++e) n += m->effects[e].class_count > 0 ? 1 : 0;
  return n;
}

// Stops one worker's thread (when it has one) by the stop protocol and
// releases its events and thread. Returns whether it had posted a failure.
bool stop_worker(LevelizeWorker& w) {
  bool failed = false;
  if (w.thread != nullptr) {
    // A worker whose stop post fails sees its end request at the end of its
    // round of waiting; the failed post is a failure of the threads.
    w.thread->table->request_end(w.thread);
    if (w.events[kEventStop] != nullptr &&
        w.events[kEventStop]->table->post(w.events[kEventStop], 0) != 0 && w.owner != nullptr &&
        w.owner->status <= 1) {
      w.owner->status = kThreadStatusFailed;
    }
    if (w.events[kEventExited] != nullptr) {
      while (!posted(w.events[kEventExited])) std::this_thread::yield();
    }
    if (posted(w.events[kEventFailed])) {
      failed = true;
      w.events[kEventFailed]->table->reset(w.events[kEventFailed]);
    }
  }
  for (HostEvent*& e : w.events) {
    if (e == nullptr) continue;
    if (posted(e)) e->table->reset(e);
    e->table->destroy(e);
    e = nullptr;
  }
  if (w.thread != nullptr) {
    w.thread->table->release(w.thread);
    w.thread = nullptr;
  }
  return failed;
}

// Gives each worker its combination trees, pools (unless made already),
// capacities and first record buffers, its row buffer and recovery area.
bool make_worker_tables(LevelizeThreads* t, ModelDescription* m) {
  NamedPool* pool = t->pool;
  const int32_t E = t->member_effects;
  AvlTreeExtension* ext = t->tree_extension;
  if (ext == nullptr) return false;
  if (t->record_sizes == nullptr) t->record_sizes = take<int32_t>(pool, E);
  if (t->record_sizes == nullptr) return false;
  for (int32_t w = 0; w < t->workers; ++w) {
    LevelizeWorker& wr = t->worker_records[w];
    if (wr.combination_pools == nullptr) wr.combination_pools = take<NamedPool*>(pool, E);
    wr.combination_trees = take<AvlTree*>(pool, E);
    wr.record_buffers = take<char*>(pool, E);
    wr.record_capacity = take<int32_t>(pool, 2 * int64_t{E});
    wr.level_row = take<int32_t>(pool, m->class_var_count);
    if (wr.restart_buffer == nullptr) wr.restart_buffer = take<char>(pool, kRestartBytes);
    if (wr.combination_pools == nullptr || wr.combination_trees == nullptr ||
        wr.record_buffers == nullptr || wr.record_capacity == nullptr || wr.level_row == nullptr ||
        wr.restart_buffer == nullptr) {
      return false;
    }
    for (int32_t e = 0, k = 0; e < m->effect_count; ++e) {
      const ModelEffect& effect = m->effects[e];
      if (effect.class_count <= 0) continue;
      if (wr.combination_pools[k] == nullptr) wr.combination_pools[k] = worker_pool();
      if (wr.combination_pools[k] == nullptr) return false;
      wr.record_capacity[2 * k] = kRecordChunk;
      wr.record_capacity[2 * k + 1] = 0;
      const AvlTreeAttributes attributes{effect.class_count, kCombinationKeyOffset,
                                         kAvlElementInt32, 1};
      wr.combination_trees[k] = ext->ops->create(ext, &attributes, nullptr);
      if (wr.combination_trees[k] == nullptr) return false;
      if (w == 0) t->record_sizes[k] = combination_record_size(effect.class_count);
      wr.record_buffers[k] = static_cast<char*>(
          pool_alloc(wr.combination_pools[k], int64_t{kRecordChunk} * t->record_sizes[k],
                     kAllocZeroedShort | kNoFail));
      if (wr.record_buffers[k] == nullptr) return false;
      ++k;
    }
  }
  return true;
}

// Starts one combination-pass thread per worker with its four events.
bool start_workers(LevelizeThreads* t) {
  KernelInterface* k = module_kernel();
  // Set before the first thread starts: a start that fails part way leaves
  // threads and events of the workers before it, which the release must stop
  // and destroy before their pool goes.
  t->design_threads_made = 1;
  t->workers_active = 0;
  t->thread_handles = take<HostThread*>(t->pool, t->workers);
  if (t->thread_handles == nullptr) return false;
  for (int32_t w = 0; w < t->workers; ++w) {
    LevelizeWorker& wr = t->worker_records[w];
    wr.combination_pools = take<NamedPool*>(t->pool, t->member_effects);
    if (wr.combination_pools == nullptr) return false;
    for (int32_t e = 0; e < t->member_effects; ++e) {
      wr.combination_pools[e] = worker_pool();
      if (wr.combination_pools[e] == nullptr) return false;
    }
    if (wr.restart_buffer == nullptr) wr.restart_buffer = take<char>(t->pool, kRestartBytes);
    if (wr.restart_buffer == nullptr) return false;
    HostEventParams params{};
    for (HostEvent*& e : wr.events) {
      e = k->event_create(k, &params);
      if (e == nullptr) return false;
    }
    wr.abort_code = 0;
    HostThreadStart start{&combination_pass_worker, &wr, wr.events[kEventExited]};
    wr.thread = k->thread_start(k, &start);
    if (wr.thread == nullptr) return false;
    t->thread_handles[w] = wr.thread;
  }
  return true;
}

// The raw-value slots of the classification variables and the two int
// arrays.
bool make_raw_slots(LevelizeThreads* t, const ModelDescription* m) {
  NamedPool* pool = t->pool;
  int32_t numbers = 0;
  int32_t texts = 0;
  for (int32_t j = 0; j < m->class_var_count; ++j) {
    const VariableDescriptor* d = m->class_vars[j].descriptor;
    if (d != nullptr && d->type == kVarNumeric) {
      ++numbers;
    } else {
      ++texts;
    }
  }
  t->raw_numbers = take<double>(pool, numbers);
  t->raw_texts = take<RawTextSlot>(pool, texts);
  if (t->raw_numbers == nullptr || t->raw_texts == nullptr) return false;
  for (int32_t j = 0, c = 0; j < m->class_var_count; ++j) {
    const VariableDescriptor* d = m->class_vars[j].descriptor;
    if (d != nullptr && d->type == kVarNumeric) continue;
    const int32_t length = d != nullptr ? d->length : 0;
    t->raw_texts[c].buffer = take<char>(pool, length);
    if (t->raw_texts[c].buffer == nullptr) return false;
    t->raw_texts[c].length = static_cast<uint32_t>(length);
    ++c;
  }
  t->class_words_first = take<int32_t>(pool, int64_t{m->class_var_count} + 1);
  t->class_words_second = take<int32_t>(pool, int64_t{m->class_var_count} + 1);
  return t->class_words_first != nullptr && t->class_words_second != nullptr;
}

// The blocks of rows: width, rows per block within the memory share, and one
// block per worker.
bool make_blocks(LevelizeThreads* t, ModelDescription* m) {
  NamedPool* pool = t->pool;
  const int32_t width = combination_row_width(m->class_var_count);
  t->row_bytes = width;
  int32_t rows = std::max(t->rows_per_block, 1);
  const double memory = static_cast<double>(wqMemorySizeGet()) * kBlockMemoryShare;
  const double load = static_cast<double>(t->workers) * width * rows;
  if (load > memory) {
    rows = static_cast<int32_t>(memory) / (t->workers * width);
    rows = std::max(rows, 1);
  }
  t->rows_per_block = rows;
  if (t->blocks == nullptr) t->blocks = take<LevelizeBlock>(pool, t->workers);
  if (t->blocks == nullptr) return false;
  // The blocks' rows lie in one area: a large one is mapped on its own, so
  // that its first use faults in a few large pages rather than many small
  // ones.
  const int64_t block_bytes = int64_t{width} * rows;
  auto* rows_area =
      static_cast<char*>(pool_alloc(pool, block_bytes * t->workers, kAllocZeroedShort | kNoFail));
  if (rows_area == nullptr) return false;
  for (int32_t w = 0; w < t->workers; ++w) {
    LevelizeBlock& b = t->blocks[w];
    t->worker_records[w].block = &b;
    b.record_sizes = t->record_sizes;
    b.worker_index = w;
    b.row_bytes = width;
    b.capacity = rows;
    b.rows = 0;
    b.dispatches = 0;
    b.class_words_first = t->class_words_first;
    b.class_words_second = t->class_words_second;
    b.model = m;
    b.row_buffer = rows_area + block_bytes * w;
    b.cursor = b.row_buffer;
  }
  return true;
}

template <bool kAvx>
int32_t alloc_tables(DesignState* s) {
  LevelizeThreads* t = s->levelize_threads;
  ModelDescription* m = s->model;
  if (t == nullptr || s->threads == 0 || m == nullptr || m->class_var_count < 1 || t->workers < 1 ||
      t->set_up == 0 || t->worker_records == nullptr || t->pool == nullptr) {
    return 0;
  }
  const int32_t E = member_effect_count(m);
  if (E == 0) return 0;
  t->member_effects = E;
  auto fail = [&] {
    free_thread_level_tables(s);
    return 0;
  };
  if (t->design_tables_ready != 0 && t->shared != 0) {
    if (!make_worker_tables(t, m)) return fail();
    for (int32_t w = 0; w < t->workers; ++w) {
      LevelizeBlock* b = t->worker_records[w].block;
      if (b == nullptr) continue;
      b->record_sizes = t->record_sizes;
      b->model = m;
    }
    return 1;
  }
  if (!start_workers(t) || !make_worker_tables(t, m) || !make_raw_slots(t, m) ||
      !make_blocks(t, m)) {
    return fail();
  }
  t->design_tables_ready = 1;
  return 1;
}

}  // namespace

int32_t combination_status_of_code(int32_t code) {
  if (code >= 1 && code <= 9) return code + 42;
  if (code >= 11 && code <= 13) return code + 41;
  return kThreadStatusFailed;
}

int32_t alloc_thread_level_tables_generic(DesignState* state) { return alloc_tables<false>(state); }
__attribute__((target("avx"))) int32_t alloc_thread_level_tables_avx(DesignState* state) {
  return alloc_tables<true>(state);
}

int32_t alloc_thread_level_tables(DesignState* state) {
  return cpu_use_avx() ? alloc_thread_level_tables_avx(state)
                       : alloc_thread_level_tables_generic(state);
}

void free_thread_level_tables(DesignState* s) {
  LevelizeThreads* t = s->levelize_threads;
  if (t == nullptr) return;
  ModelDescription* m = s->model;
  NamedPool* pool = t->pool;
  const int32_t E = t->member_effects;
  auto destroy_combination_tables = [&](LevelizeWorker& wr) {
    for (int32_t e = 0; e < E; ++e) {
      if (wr.combination_trees != nullptr) levelize_destroy_tree(wr.combination_trees[e]);
      if (wr.combination_pools != nullptr) levelize_destroy_pool(wr.combination_pools[e]);
    }
  };
  if (t->shared != 0) {
    for (int32_t w = 0; w < t->workers && t->worker_records != nullptr; ++w) {
      LevelizeWorker& wr = t->worker_records[w];
      destroy_combination_tables(wr);
      give_back(pool, wr.record_buffers);
      give_back(pool, wr.combination_trees);
      give_back(pool, wr.record_capacity);
    }
    give_back(pool, t->record_sizes);
    return;
  }
  bool failure_reported = false;
  auto report_failure = [&] {
    if (!failure_reported) {
      wqMessageIssue(kMessageGroupModelBuild, kMsgWorkerFailed);
      failure_reported = true;
    }
    if (m != nullptr) m->worst_status = std::max(m->worst_status, kHostErrorStoreOrOption);
  };
  // Levelization workers whose reading was left by an error raised on the
  // reading thread (or never began) still run: they stop like active ones.
  const bool levelization_threads = t->worker_records_made != 0;
  const bool had_threads =
      t->workers_active != 0 || t->design_threads_made != 0 || levelization_threads;
  if (t->workers_active != 0 || levelization_threads) {
    for (int32_t w = 0; w < t->workers && t->worker_records != nullptr; ++w) {
      LevelizeWorker& wr = t->worker_records[w];
      // The abort code is read once the worker has ended: a worker still
      // running writes it at the start of every block.
      const bool failed = stop_worker(wr);
      if (t->status > 1 && wr.abort_code != 0)
        t->status = combination_status_of_code(wr.abort_code);
      if (failed) report_failure();
      if (t->thread_handles != nullptr) t->thread_handles[w] = nullptr;
    }
    t->workers_active = 0;
    t->worker_records_made = 0;
  }
  if (t->design_threads_made != 0) {
    for (int32_t w = 0; w < t->workers && t->worker_records != nullptr; ++w) {
      LevelizeWorker& wr = t->worker_records[w];
      // A thread made here that never ran a pass still waits for its
      // events: it is stopped before they go.
      if (stop_worker(wr)) report_failure();
      if (t->thread_handles != nullptr) t->thread_handles[w] = nullptr;
      destroy_combination_tables(wr);
      wr.combination_trees = nullptr;
      wr.combination_pools = nullptr;
      wr.record_buffers = nullptr;
      wr.record_capacity = nullptr;
      wr.level_row = nullptr;
    }
  }
  // The threads' failure, once every worker has stopped (a failed stop post
  // is one); once, by the call that stopped them.
  if (had_threads && t->status >= kMsgThreadStatusFirst) {
    wqMessageIssue(kMessageGroupModelBuild, t->status);
    if (m != nullptr) m->worst_status = std::max(m->worst_status, kHostErrorStoreOrOption);
  }
  // The workers' level and value trees still held: those kept for the
  // combination pass, and those of a reading an error ended before the
  // levelization's teardown (every one destroyed is null).
  for (int32_t w = 0; w < t->workers && t->worker_records != nullptr; ++w) {
    LevelizeWorker& wr = t->worker_records[w];
    for (int32_t j = 0; j < t->variables; ++j) {
      if (wr.level_trees != nullptr) levelize_destroy_tree(wr.level_trees[j]);
      if (wr.level_pools != nullptr) levelize_destroy_pool(wr.level_pools[j]);
      if (wr.value_trees != nullptr) levelize_destroy_tree(wr.value_trees[j]);
      if (wr.value_pools != nullptr) levelize_destroy_pool(wr.value_pools[j]);
    }
  }
  t->value_trees_kept = 0;
  format_contexts_free(&t->format_contexts);
  levelize_threads_release_pool(t);
  t->observations_read = 0;
  t->variables = 0;
  t->member_effects = 0;
  t->row_bytes = 0;
  t->design_tables_ready = 0;
  t->design_threads_made = 0;
}
