// The threaded levelization: the reading thread reads, tests and packs the
// observations' raw classification values into blocks of rows; each worker
// formats the raw values of its blocks with a formatting context of its own
// and keeps, per variable, a tree of the raw values it has seen and a tree of
// levels keyed by the formatted value. When every block is done the reading
// thread merges the workers' levels into the context's level indexes, so that
// the level tables do not depend on the threads. Any failure falls back to
// the serial reading.
#include <algorithm>
#include <bit>
#include <chrono>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <thread>
#include <utility>
#include <vector>

#include "design/class_value_memo.h"
#include "design/design.h"
#include "engine/kernel/pool.h"
#include "engine/kernel/text.h"
#include "host/binding.h"
#include "host/build_extensions.h"
#include "host/message_numbers.h"
#include "host/services.h"
#include "host/step_abort.h"
#include "modelbuild/driver.h"
#include "modelbuild/levelize.h"
#include "numeric/puddles.h"

namespace {

constexpr int32_t kNoFail = static_cast<int32_t>(0x80000000u);
constexpr int32_t kLevelChunk = 50;
constexpr int32_t kValueChunk = 25;
constexpr int32_t kRestartBytes = 656;
constexpr int32_t kWorkerPoolAttributes = 0x10000001;
constexpr double kWeightLimit = 9223372036854775807.0;
// How long one round of a worker's wait lasts, in milliseconds.
constexpr int32_t kWaitRoundMs = 10;

int32_t pad8(int32_t n) { return (n + 7) & ~7; }

bool is_numeric(const ModelVariable& v) {
  return v.descriptor != nullptr && v.descriptor->type == kVarNumeric;
}

// Zeroed memory from the levelization's pool; null when there is none.
template <class T>
T* take(NamedPool* pool, int64_t count) {
  if (pool == nullptr) return nullptr;
  const int64_t bytes = static_cast<int64_t>(sizeof(T)) * (count > 0 ? count : 1);
  return static_cast<T*>(pool_alloc(pool, bytes, kAllocZeroedShort | kNoFail));
}

NamedPool* named_pool(const char* name, int32_t attributes) {
  KernelInterface* k = module_kernel();
  NamedPoolParams params{};
  std::memcpy(params.bytes, &attributes, sizeof attributes);
  return k->named_pool_create(k, &params, 0, name);
}

// Whether the event is posted; its code is fetched (under the host's event
// lock) only when it is and a place for it is given.
bool posted(HostEvent* e, int32_t* code = nullptr) {
  if (e == nullptr || e->table->test(e, nullptr) == 0) return false;
  if (code != nullptr) e->table->test(e, code);
  return true;
}

// Worker statuses by abort code: 1 to 9 give 43 to 51, 11 to 13 give 52 to
// 54, anything else 55.
int32_t status_of_abort_code(int32_t code) {
  if (code >= 1 && code <= 9) return code + 42;
  if (code >= 11 && code <= 13) return code + 41;
  return kThreadStatusFailed;
}

// The next free node of a chunked per-variable array; a new chunk from the
// pool when the current one is full (null when there is no memory).
char* next_node(char** chunk, int32_t* capacity, int32_t* used, int32_t size, int32_t chunk_nodes,
                NamedPool* pool) {
  if (*chunk == nullptr || *used >= *capacity) {
    auto* fresh = static_cast<char*>(
        pool_alloc(pool, static_cast<int64_t>(chunk_nodes) * size, kAllocZeroedShort | kNoFail));
    if (fresh == nullptr) return nullptr;
    *chunk = fresh;
    *capacity = chunk_nodes;
    *used = 0;
  }
  return *chunk + static_cast<int64_t>(*used) * size;
}

}  // namespace

// --- format contexts --------------------------------------------------------------------

FormatContextSet* format_contexts_create(HostDataSet* data_set, const int32_t* numbers,
                                         int32_t variables, int32_t contexts, int32_t* status,
                                         int32_t width_mode) {
  *status = 2;
  if (numbers == nullptr || variables < 1 || contexts < 1) {
    return nullptr;
  }
  *status = 1;
  NamedPool* pool = named_pool("Format pool", 0);
  if (pool == nullptr) return nullptr;
  auto fail = [&](int32_t code) -> FormatContextSet* {
    *status = code;
    levelize_destroy_pool(pool);
    return nullptr;
  };
  auto* set = take<FormatContextSet>(pool, 1);
  if (set == nullptr) return fail(1);
  set->context_count = contexts;
  set->variable_count = variables;
  set->data_set = data_set;
  set->pool = pool;
  set->contexts = take<FormatContext>(pool, contexts);
  set->kinds = take<int32_t>(pool, variables);
  set->widths = take<int32_t>(pool, variables);
  set->format_widths = take<int32_t>(pool, variables);
  set->decimals = take<int32_t>(pool, variables);
  set->numbers = take<int32_t>(pool, variables);
  if (set->contexts == nullptr || set->kinds == nullptr || set->widths == nullptr ||
      set->format_widths == nullptr || set->decimals == nullptr || set->numbers == nullptr) {
    return fail(1);
  }
  KernelInterface* k = module_kernel();
  set->factory = k->nls;
  int64_t size = sizeof set->encoding;
  if (k->option_get == nullptr || k->option_get(k, u"WQNLS.KPE_SESSION_CEI", 21, kOptionTypeInteger,
                                                &set->encoding, &size) != 0) {
    return fail(3);
  }
  auto* ext = static_cast<FormatExtension*>(k->extension_load(k, kFormatExtensionName, 6));
  if (ext == nullptr) return fail(1);
  set->format_extension = ext;
  void* nls = wqNlsObjectGet();
  set->formats_object = ext->ops->formats_create(ext, nls);
  auto release_all = [&](int32_t code) {
    format_contexts_free(&set);
    *status = code;
    return nullptr;
  };
  if (set->formats_object == nullptr) return release_all(1);
  int32_t largest_output = 0;
  int32_t largest_raw = 0;
  bool any_character = false;
  for (int32_t c = 0; c < contexts; ++c) {
    FormatContext& ctx = set->contexts[c];
    ctx.format_set = set;
    ctx.formats = take<HostFormat*>(pool, variables);
    if (ctx.formats == nullptr) return release_all(1);
    for (int32_t j = 0; j < variables; ++j) {
      VariableDescriptor d{};
      if (wqVarDescribe(data_set, numbers[j], &d) != 0) return release_all(1);
      if (c == 0) {
        set->kinds[j] = d.type;
        set->format_widths[j] = d.format_width;
        set->decimals[j] = d.format_decimals;
        set->numbers[j] = numbers[j];
        int32_t output = 0;
        int32_t raw = d.length;
        if (width_mode == -1) {
          output =
              descriptor_has_format(d) ? d.format_width : (d.type == kVarNumeric ? 12 : d.length);
        } else if (width_mode == -2) {
          output = d.format_width;
          raw = d.length;
        } else {
          output = width_mode == 0 ? 16 : width_mode;
        }
        set->widths[j] = output;
        largest_output = std::max(largest_output, output);
        largest_raw = std::max(largest_raw, raw);
        if (d.type != kVarNumeric) any_character = true;
      }
      ctx.formats[j] = wqFormatInstanceCreate(host_current_task()->task_pool, nls, data_set,
                                              kRequestFormatted, numbers[j], 1, 0, ext);
      if (ctx.formats[j] == nullptr) return release_all(1);
    }
  }
  set->output_size = largest_output;
  set->raw_size = largest_raw;
  for (int32_t c = 0; c < contexts; ++c) {
    FormatContext& ctx = set->contexts[c];
    auto* buffer = take<char>(pool, largest_output + largest_raw + 1);
    ctx.work = take<char>(pool, 2 * largest_output + 2);
    ctx.in_converted =
        any_character ? take<char>(pool, 2 * std::max(largest_output, largest_raw) + 2) : nullptr;
    if (buffer == nullptr || ctx.work == nullptr ||
        (any_character && ctx.in_converted == nullptr)) {
      return release_all(1);
    }
    ctx.in_text = buffer;
    ctx.out = buffer + largest_raw + 1;
  }
  *status = 0;
  return set;
}

void format_contexts_free(FormatContextSet** handle) {
  FormatContextSet* set = *handle;
  if (set == nullptr) return;
  for (int32_t c = 0; c < set->context_count && set->contexts != nullptr; ++c) {
    FormatContext& ctx = set->contexts[c];
    for (int32_t j = 0; j < set->variable_count && ctx.formats != nullptr; ++j) {
      if (ctx.formats[j] != nullptr) {
        wqFormatInstanceFree(ctx.formats[j]);
        ctx.formats[j] = nullptr;
      }
    }
    for (HostTranscoder** t : {&ctx.out_transcoder, &ctx.in_transcoder}) {
      if (*t != nullptr) {
        (*t)->destroy(*t);
        *t = nullptr;
      }
    }
  }
  auto* ext = static_cast<FormatExtension*>(set->format_extension);
  if (ext != nullptr) {
    if (set->formats_object != nullptr) ext->ops->formats_destroy(ext, set->formats_object);
    auto* ds = static_cast<HostDataSet*>(set->data_set);
    for (int32_t j = 0; j < set->variable_count && set->numbers != nullptr; ++j) {
      VariableDescriptor d{};
      if (set->numbers[j] > 0 && wqVarDescribe(ds, set->numbers[j], &d) == 0) {
        wqFormatInstanceRelease(host_current_task()->task_pool, d.format_number, nullptr, &d);
        wqVarsRequest(ds, kRequestFormatted, &set->numbers[j], 1);
      }
    }
    ext->ops->unload(ext);
  }
  NamedPool* pool = set->pool;
  *handle = nullptr;
  levelize_destroy_pool(pool);
}

// --- set-up -------------------------------------------------------------------------------

namespace {

// No threads: the design state reads serially from now on.
int32_t no_threads(DesignState* state) {
  state->threads = 0;
  if (state->levelize_threads != nullptr) {
    state->levelize_threads->workers = 0;
    state->levelize_threads->status = kThreadStatusNone;
  }
  return 0;
}

}  // namespace

int32_t levelize_threads_setup(DesignState* state, LevelizeContext* context) {
  ModelDescription* model = state->model;
  const int32_t nv = model->class_var_count;
  if (state->threads == 0 || nv < 1) {
    return no_threads(state);
  }
  for (int32_t j = 0; j < nv; ++j) {
    const VariableDescriptor* d = model->class_vars[j].descriptor;
    if (d == nullptr || d->var_number <= 0) return no_threads(state);
  }
  LevelizeThreads* t = state->levelize_threads;
  if (t != nullptr && t->design_tables_ready != 0) {
    // Threads an earlier combination pass kept for later passes use the
    // pool this set-up replaces: they stop first.
    t->shared = 0;
    free_thread_level_tables(state);
  }
  if (t == nullptr) {
    t = static_cast<LevelizeThreads*>(
        design_alloc(host_interface()->default_pool, sizeof(LevelizeThreads), true));
    t->count_from_options = 1;
    state->levelize_threads = t;
  }
  t->status = 0;
  t->keep_value_trees = 0;
  t->set_up = 0;
  t->worker_records_made = 0;
  t->value_trees_kept = 0;
  context->threads = t;
  if (t->count_from_options != 0 || t->workers <= 0) {
    uint8_t on = 0;
    int32_t cpus = 0;
    threads_read_options(&on, &cpus);
    if (on == 0) return no_threads(state);
    t->workers = 2 * cpus;
    if (t->workers < 1) return no_threads(state);
  }
  const int32_t workers = t->workers;
  bool keep = t->keep_requested == 1;
  for (int32_t e = 0; e < model->effect_count && !keep; ++e) {
    keep = model->effects[e].class_count > 0;
  }
  t->keep_value_trees = keep ? 1 : 0;
  KernelInterface* k = module_kernel();
  auto fail = [&]() {
    levelize_threads_teardown(t, model, 1);
    return no_threads(state);
  };

  t->pool = named_pool("Levelize pool", 0);
  if (t->pool == nullptr) return no_threads(state);
  NamedPool* pool = t->pool;
  t->thread_handles = take<HostThread*>(pool, workers);
  t->worker_records = take<LevelizeWorker>(pool, workers);
  t->per_variable_words = take<int32_t>(pool, nv);
  if (t->thread_handles == nullptr || t->worker_records == nullptr ||
      t->per_variable_words == nullptr) {
    return fail();
  }
  t->variables = nv;
  for (int32_t w = 0; w < workers; ++w) {
    LevelizeWorker& wr = t->worker_records[w];
    wr.owner = t;
    wr.level_pools = take<NamedPool*>(pool, nv);
    wr.value_pools = take<NamedPool*>(pool, nv);
    wr.restart_buffer = take<char>(pool, kRestartBytes);
    if (wr.level_pools == nullptr || wr.value_pools == nullptr || wr.restart_buffer == nullptr) {
      return fail();
    }
    for (int32_t j = 0; j < nv; ++j) {
      ModelVariable& v = model->class_vars[j];
      if (w == 0 && !(v.order_code == 'D' || v.order_code == 'F' || v.order_code == 'I' ||
                      v.order_code == 'M' || v.order_code == 'X' || v.order_code == 'Y' ||
                      v.order_code == 'Z')) {
        v.order_code = model->default_level_order;
      }
      wr.level_pools[j] = named_pool(nullptr, kWorkerPoolAttributes);
      wr.value_pools[j] = named_pool(nullptr, kWorkerPoolAttributes);
      if (wr.level_pools[j] == nullptr || wr.value_pools[j] == nullptr) return fail();
    }
    HostEventParams params{};
    for (HostEvent*& e : wr.events) {
      e = k->event_create(k, &params);
      if (e == nullptr) return fail();
    }
    HostThreadStart start{&levelize_worker, &wr, wr.events[kEventExited]};
    wr.thread = k->thread_start(k, &start);
    if (wr.thread == nullptr) return fail();
    t->thread_handles[w] = wr.thread;
  }
  t->worker_records_made = 1;

  // The row layout: observation number, the frequency value, then each
  // variable's raw value padded to a multiple of 8.
  t->row_offsets = take<int32_t>(pool, nv);
  t->raw_lengths = take<int32_t>(pool, nv);
  if (t->row_offsets == nullptr || t->raw_lengths == nullptr) return fail();
  int32_t offset = model->freq_var != nullptr ? 16 : 8;
  t->longest_raw_text = 0;
  bool any_character = false;
  for (int32_t j = 0; j < nv; ++j) {
    const ModelVariable& v = model->class_vars[j];
    const int32_t raw = is_numeric(v) ? 8 : v.descriptor->length;
    if (!is_numeric(v)) {
      any_character = true;
      t->longest_raw_text = std::max(t->longest_raw_text, raw);
    }
    t->raw_lengths[j] = raw;
    t->row_offsets[j] = offset;
    offset += pad8(raw);
  }
  t->row_bytes = offset;

  t->level_node_sizes = take<int32_t>(pool, nv);
  if (t->level_node_sizes == nullptr) return fail();
  t->tree_extension = static_cast<AvlTreeExtension*>(k->extension_load(k, kAvlExtensionName, 6));
  if (t->tree_extension == nullptr) return fail();
  AvlTreeExtension* ext = t->tree_extension;
  const int32_t largest = model->largest_formatted_width;
  for (int32_t w = 0; w < workers; ++w) {
    LevelizeWorker& wr = t->worker_records[w];
    wr.level_trees = take<AvlTree*>(pool, nv);
    wr.level_capacity = take<int32_t>(pool, 2 * int64_t{nv});
    wr.level_chunks = take<char*>(pool, nv);
    if (wr.level_trees == nullptr || wr.level_capacity == nullptr || wr.level_chunks == nullptr) {
      return fail();
    }
    for (int32_t j = 0; j < nv; ++j) {
      const ModelVariable& v = model->class_vars[j];
      const AvlTreeAttributes attributes{largest, kWorkerLevelKeyOffset, kAvlElementBytes, 1};
      wr.level_trees[j] = ext->ops->create(ext, &attributes, nullptr);
      if (wr.level_trees[j] == nullptr) return fail();
      if (w == 0) {
        t->level_node_sizes[j] = pad8(largest + 72 + (is_numeric(v) ? 0 : t->raw_lengths[j]));
      }
      if (next_node(&wr.level_chunks[j], &wr.level_capacity[j], &wr.level_capacity[nv + j],
                    t->level_node_sizes[j], kLevelChunk, wr.level_pools[j]) == nullptr) {
        return fail();
      }
    }
  }
  // Value nodes end with a reference to the worker's level node of the value,
  // so that a value seen again counts for its level without being formatted.
  t->value_node_sizes = take<int32_t>(pool, nv);
  if (t->value_node_sizes == nullptr) return fail();
  for (int32_t w = 0; w < workers; ++w) {
    LevelizeWorker& wr = t->worker_records[w];
    wr.value_trees = take<AvlTree*>(pool, nv);
    wr.value_capacity = take<int32_t>(pool, 2 * int64_t{nv});
    wr.numeric_value_chunks = take<char*>(pool, nv);
    wr.character_value_chunks = wr.numeric_value_chunks;
    if (wr.value_trees == nullptr || wr.value_capacity == nullptr ||
        wr.numeric_value_chunks == nullptr) {
      return fail();
    }
    for (int32_t j = 0; j < nv; ++j) {
      const ModelVariable& v = model->class_vars[j];
      AvlTreeAttributes attributes{};
      if (is_numeric(v)) {
        attributes = AvlTreeAttributes{1, kValueNumericKey, kAvlElementDouble, 1};
        if (w == 0) t->value_node_sizes[j] = pad8(v.format_width + 32) + 8;
      } else {
        attributes =
            AvlTreeAttributes{t->longest_raw_text, kValueCharacterKey, kAvlElementBytes, 1};
        if (w == 0) {
          t->value_node_sizes[j] = pad8(v.format_width + t->longest_raw_text + 40) + 8;
        }
      }
      if (next_node(&wr.numeric_value_chunks[j], &wr.value_capacity[j], &wr.value_capacity[nv + j],
                    t->value_node_sizes[j], kValueChunk, wr.value_pools[j]) == nullptr) {
        return fail();
      }
      wr.value_trees[j] = ext->ops->create(ext, &attributes, nullptr);
      if (wr.value_trees[j] == nullptr) return fail();
    }
    wr.value_index = take<RawValueIndex>(pool, nv);
    if (wr.value_index == nullptr) return fail();
    if (any_character) {
      if (t->longest_raw_text == 0) return fail();
      wr.raw_text_buffer = take<char>(pool, t->longest_raw_text);
      if (wr.raw_text_buffer == nullptr) return fail();
    }
  }
  if (t->keep_value_trees != 0) {
    t->map_extension = k->extension_load(k, kTextMapExtensionName, 5);
  }

  // Rows per block: all blocks together within a fifth of 256 bytes per
  // kilobyte of the memory figure, about two blocks a worker (four from
  // 200000 observations on), at least 20 rows.
  const double memory = 256.0 * static_cast<double>(wqMemorySizeGet());
  const int64_t row_load =
      static_cast<int64_t>(workers) * (t->row_bytes + (context->filter != nullptr ? nv : 0));
  if (t->count_from_options == 0 && t->rows_per_block > 0) {
    const int64_t fit = static_cast<int64_t>(memory / static_cast<double>(row_load));
    t->rows_per_block =
        static_cast<int32_t>(std::max<int64_t>(1, std::min<int64_t>(t->rows_per_block, fit)));
  } else {
    int64_t n = 0;
    wqDataSetAttr(static_cast<HostDataSet*>(context->subject), kAttrLogicalObservations, &n);
    int64_t a = 1000;
    if (n > 0) a = n < 200000 ? n / (2 * workers) : n / (4 * workers);
    const auto b = static_cast<int64_t>(memory / (5.0 * static_cast<double>(row_load)));
    t->rows_per_block = static_cast<int32_t>(std::max<int64_t>(20, std::min(a, b)));
  }

  t->blocks = take<LevelizeBlock>(pool, workers);
  if (t->blocks == nullptr) return fail();
  // The blocks' rows lie in one area: a large one is mapped on its own, so
  // that its first use faults in a few large pages rather than many small
  // ones.
  const int64_t block_bytes = static_cast<int64_t>(t->row_bytes) * t->rows_per_block;
  char* rows_area = take<char>(pool, block_bytes * workers);
  if (rows_area == nullptr) return fail();
  for (int32_t w = 0; w < workers; ++w) {
    LevelizeBlock& b = t->blocks[w];
    b.worker_index = w;
    b.row_bytes = t->row_bytes;
    b.capacity = t->rows_per_block;
    b.level_node_sizes = t->level_node_sizes;
    b.value_node_sizes = t->value_node_sizes;
    b.row_offsets = t->row_offsets;
    b.raw_lengths = t->raw_lengths;
    b.model = model;
    b.context = context;
    b.row_buffer = rows_area + block_bytes * w;
    b.cursor = b.row_buffer;
    if (context->filter != nullptr) {
      b.flag_area = static_cast<uint8_t*>(
          pool_alloc(pool, static_cast<int64_t>(nv) * b.capacity, kAllocUninitShort | kNoFail));
      if (b.flag_area == nullptr) return fail();
    }
    t->worker_records[w].block = &b;
  }

  // Formatting contexts, one per worker.
  // Without memory the set-up fails like any other (the threads it started
  // are stopped), rather than raise the error past the running threads.
  auto* numbers = static_cast<int32_t*>(
      pool_alloc(state->source->pool, 4 * int64_t{nv}, kAllocUninitShort | kNoFail));
  if (numbers == nullptr) return fail();
  for (int32_t j = 0; j < nv; ++j) numbers[j] = model->class_vars[j].descriptor->var_number;
  int32_t status = 0;
  t->format_contexts = format_contexts_create(static_cast<HostDataSet*>(context->subject), numbers,
                                              nv, workers, &status, model->formatted_width_setting);
  pool_free(state->source->pool, numbers);
  if (t->format_contexts == nullptr || status != 0) {
    return fail();
  }
  for (int32_t w = 0; w < workers; ++w) {
    t->worker_records[w].format_context = &t->format_contexts->contexts[w];
  }
  t->set_up = 1;
  return 1;
}

// --- the worker -----------------------------------------------------------------------------

namespace {

// The outcome of a worker's block.
enum class BlockResult { kDone, kOutOfMemory };

// Keeps the smaller raw value of a level, as the serial reading does: a
// missing value replaces a number; a stored missing value stays.
void keep_smaller_number(double* stored, double x) {
  if (levelize_number_missing(x)) {
    *stored = x;
  } else if (!levelize_number_missing(*stored) && x < *stored) {
    *stored = x;
  }
}

// The value index of a worker: per variable the raw values in its value tree,
// each with its level. A row's value found there counts for that level
// without the tree being asked; the index takes a value only with the same
// bytes as the tree's node, so the tree's answer is never changed. The
// weights are added to the levels when the reading thread merges. Past its
// largest size, new values are found through the tree alone.
constexpr int32_t kIndexMostSlots = 1 << 24;

// Levelizes classification variable j's raw value (its raw length of bytes
// at raw) of an observation with the weight and the observation number.
BlockResult level_one_value(LevelizeWorker& w, int32_t j, const char* raw, int64_t weight,
                            uint64_t observation) {
  LevelizeBlock& b = *w.block;
  LevelizeThreads& t = *w.owner;
  ModelDescription* model = b.model;
  const int32_t nv = t.variables;
  const int32_t largest = model->largest_formatted_width;
  const bool tolerant = (model->weight_flags & kWeightTolerant) != 0;
  const bool keep = t.keep_value_trees != 0;
  FormatContext* fc = w.format_context;
  const ModelVariable& v = model->class_vars[j];
  const bool numeric = is_numeric(v);
  const int32_t raw_length = b.raw_lengths[j];
  double number = 0.0;
  bool missing;
  if (numeric) {
    std::memcpy(&number, raw, 8);
    missing = levelize_number_missing(number);
  } else {
    missing = levelize_text_missing(raw, raw_length);
  }
  const bool required = (tolerant && v.missing_is_level == 0) || v.missing_is_ignored != 0;
  if (missing && required) return BlockResult::kDone;

  // The raw value: seen before by this worker, its level counts it.
  const int32_t vsize = b.value_node_sizes[j];
  const uint64_t hash = raw_value_hash(raw, raw_length);
  if (ValueIndexEntry* found = raw_index_find(w.value_index[j], hash, raw, raw_length)) {
    // The same bytes as a value in the tree: its level, as the tree would
    // give (the smaller raw value cannot change for the same bytes).
    found->count += weight;
    return BlockResult::kDone;
  }
  char* vnode = next_node(&w.numeric_value_chunks[j], &w.value_capacity[j],
                          &w.value_capacity[nv + j], vsize, kValueChunk, w.value_pools[j]);
  if (vnode == nullptr) return BlockResult::kOutOfMemory;
  std::memset(vnode, 0, static_cast<size_t>(vsize));
  if (numeric) {
    std::memcpy(vnode + kValueNumericKey, &number, 8);
  } else {
    char* key = vnode + kValueCharacterKey;
    std::memcpy(vnode + kValueCharacterPointer, &key, sizeof key);
    std::memset(key, ' ', static_cast<size_t>(t.longest_raw_text));
    std::memcpy(key, raw, static_cast<size_t>(raw_length));
  }
  AvlTree* vtree = w.value_trees[j];
  auto* held_value = static_cast<char*>(vtree->ops->insert(vtree, vnode));
  if (held_value == nullptr) return BlockResult::kOutOfMemory;
  WorkerLevelNode** level_ref = reinterpret_cast<WorkerLevelNode**>(held_value + vsize - 8);
  if (held_value != vnode) {
    WorkerLevelNode* level = *level_ref;
    level->frequency += weight;
    if (numeric) keep_smaller_number(&level->raw_number, number);
    return BlockResult::kDone;
  }
  ++w.value_capacity[nv + j];

  // A new raw value: format it.
  if (numeric) {
    fc->value = number;
  } else {
    auto* text = const_cast<char*>(fc->in_text);
    std::memcpy(text, raw, static_cast<size_t>(raw_length));
    text[raw_length] = '\0';
    fc->in_len = raw_length;
  }
  if (format_value(fc, j) != kFormatDone) {
    fc->out_len = 0;
  }
  const auto out_len = static_cast<int32_t>(std::min<int64_t>(fc->out_len, largest));
  if (keep) {
    char* text = vnode + (numeric ? kValueNumericText : kValueCharacterKey + t.longest_raw_text);
    std::memset(text, ' ', static_cast<size_t>(v.format_width));
    std::memcpy(text, fc->out, static_cast<size_t>(std::min(out_len, v.format_width)));
    if (v.texts_as_stored == 0) text_justify(text, v.format_width, 'l', nullptr, nullptr);
  }

  // Its level.
  const int32_t lsize = b.level_node_sizes[j];
  char* lraw = next_node(&w.level_chunks[j], &w.level_capacity[j], &w.level_capacity[nv + j], lsize,
                         kLevelChunk, w.level_pools[j]);
  if (lraw == nullptr) return BlockResult::kOutOfMemory;
  auto* level = reinterpret_cast<WorkerLevelNode*>(lraw);
  std::memset(lraw, 0, static_cast<size_t>(lsize));
  level->formatted = level->formatted_text;
  std::memset(level->formatted_text, ' ', static_cast<size_t>(largest));
  std::memcpy(level->formatted_text, fc->out, static_cast<size_t>(out_len));
  AvlTree* ltree = w.level_trees[j];
  auto* held = static_cast<WorkerLevelNode*>(ltree->ops->insert(ltree, level));
  if (held == nullptr) return BlockResult::kOutOfMemory;
  if (held == level) {
    level->raw_number = numeric ? number : 0.0;
    if (!numeric) {
      level->raw_text = level->formatted_text + largest;
      std::memcpy(level->raw_text, raw, static_cast<size_t>(raw_length));
      level->raw_length = raw_length;
    }
    level->frequency = weight;
    level->first_observation = static_cast<int64_t>(observation);
    ++w.level_capacity[nv + j];
  } else {
    if (numeric) {
      keep_smaller_number(&held->raw_number, number);
    } else if (std::memcmp(raw, held->raw_text, static_cast<size_t>(raw_length)) < 0) {
      std::memcpy(held->raw_text, raw, static_cast<size_t>(raw_length));
    }
    held->frequency += weight;
  }
  *level_ref = held;
  // The new value enters the index with its level. (A value the tree
  // found under other bytes, -0 for 0, stays out of it.)
  const char* kept = vnode + (numeric ? kValueNumericKey : kValueCharacterKey);
  if (!raw_index_keep(w.value_index[j], w.value_pools[j], kIndexMostSlots, hash, kept, raw_length,
                      held)) {
    return BlockResult::kOutOfMemory;
  }
  return BlockResult::kDone;
}

// The weight of an observation from its frequency value: a missing value,
// a value below 1 or one too large for the counts gives 0.
int64_t weight_of_frequency(double f) {
  return (levelize_number_missing(f) || !(f >= 1.0) || f > kWeightLimit) ? 0
                                                                         : static_cast<int64_t>(f);
}

BlockResult records_block(LevelizeWorker& w);

BlockResult process_block(LevelizeWorker& w) {
  if (w.block->worker_help != nullptr) return records_block(w);
  LevelizeBlock& b = *w.block;
  const ModelDescription* model = b.model;
  const int32_t nv = w.owner->variables;
  char* row = b.row_buffer;
  for (int32_t r = 0; r < b.rows; ++r, row += b.row_bytes) {
    uint64_t observation = 0;
    std::memcpy(&observation, row, 8);
    int64_t weight = 1;
    if (model->freq_var != nullptr) {
      double f = 0.0;
      std::memcpy(&f, row + 8, 8);
      weight = weight_of_frequency(f);
    }
    for (int32_t j = 0; j < nv; ++j) {
      if (b.flag_area != nullptr && b.flag_area[static_cast<int64_t>(r) * nv + j] == 0) continue;
      if (level_one_value(w, j, row + b.row_offsets[j], weight, observation) !=
          BlockResult::kDone) {
        return BlockResult::kOutOfMemory;
      }
    }
  }
  return BlockResult::kDone;
}

// A worker's reading of whole records: its own value buffers, in a copy of
// the context that the usability test and the ranges read, and the ranges of
// the continuous values over its block's usable observations.
struct RecordReading {
  DesignState* state = nullptr;
  LevelizeContext values{};
  std::vector<double> continuous;
  std::vector<double> raw_numeric;
  std::vector<RawTextSlot> raw_character;
  std::vector<std::vector<char>> texts;
  std::vector<double> minima;
  std::vector<double> maxima;
  int64_t dispatch = -1;  // the hand-over whose rows the block holds, -1 none
  // With a reader whose rows stay in place the block holds each row's
  // address, not its record: the worker copies the record itself, here.
  const DataSetReader* reader = nullptr;
  std::vector<char> record;
};

void reset_ranges(RecordReading& r) {
  std::fill(r.minima.begin(), r.minima.end(), kLevelizeRangeStart);
  std::fill(r.maxima.begin(), r.maxima.end(), -kLevelizeRangeStart);
}

// The rows of a block of records: each its observation number and the
// record the state's plain reader filled (or the address of the data set's
// row, whose record the worker then fills).
BlockResult records_block(LevelizeWorker& w) {
  LevelizeBlock& b = *w.block;
  const ModelDescription* model = b.model;
  auto& reading = *static_cast<RecordReading*>(b.worker_help);
  LevelizeContext& values = reading.values;
  ObservationFields to;
  to.z = values.continuous_values;
  to.u = values.raw_numeric;
  to.b = reinterpret_cast<char**>(values.raw_character);
  to.want_raw = true;
  double frequency = 0.0;
  to.f = &frequency;
  reset_ranges(reading);
  const char* row = b.row_buffer;
  for (int32_t r = 0; r < b.rows; ++r, row += b.row_bytes) {
    uint64_t observation = 0;
    std::memcpy(&observation, row, 8);
    const char* record = row + 8;
    if (reading.reader != nullptr) {
      const void* at = nullptr;
      std::memcpy(&at, row + 8, sizeof at);
      if (at != nullptr) reading.reader->copy_row(reading.reader, at, reading.record.data());
      record = reading.record.data();
    }
    unpack_observation_record(reading.state, 0, record, to);
    if (!levelize_observation_usable(&values, model)) continue;
    levelize_update_ranges(&values, model);
    const int64_t weight = model->freq_var != nullptr ? weight_of_frequency(frequency) : 1;
    int32_t numeric = 0;
    int32_t character = 0;
    for (int32_t j = 0; j < model->class_var_count; ++j) {
      const char* raw = is_numeric(model->class_vars[j])
                            ? reinterpret_cast<const char*>(&values.raw_numeric[numeric++])
                            : values.raw_character[character++].buffer;
      if (level_one_value(w, j, raw, weight, observation) != BlockResult::kDone) {
        return BlockResult::kOutOfMemory;
      }
    }
  }
  return BlockResult::kDone;
}

}  // namespace

int32_t levelize_worker_abort(HostHandlerFrame* /*frame*/, void* worker, int32_t code,
                              int64_t /*extra*/) {
  // The code is kept; the error that called the handler then unwinds to the
  // worker's restart point (an exception caught at the top of its loop).
  static_cast<LevelizeWorker*>(worker)->abort_code = code + 1;
  return 2;
}

int32_t levelize_worker_loop(LevelizeWorker* w, bool (*block)(LevelizeWorker& w)) {
  KernelInterface* k = module_kernel();
  KernelTaskObject* task = k->current_task(k);
  if (task != nullptr && w->abort_registration == nullptr && task->table->abort_handler_add) {
    w->abort_registration = task->table->abort_handler_add(task, &levelize_worker_abort, w);
  }
  HostEvent* work = w->events[kEventWork];
  HostEvent* failed = w->events[kEventFailed];
  HostEvent* stop = w->events[kEventStop];
  for (;;) {
    // The wait goes in rounds: between them the thread's end request counts
    // as the stop event, whose post may have failed.
    void* waits[2] = {work, stop};
    int32_t index = 2;
    int32_t status = static_cast<int32_t>(kWorkerWaitFailed);
    bool end = false;
    while (task != nullptr) {
      index = -1;
      status = task->table->wait(task, 2, waits, 0, kWaitRoundMs, &index);
      if (status == 0 || index != 2) break;
      if (task->table->end_request != nullptr && task->table->end_request(task) == 1) {
        end = true;
        break;
      }
    }
    if (end) break;
    if (status != 0 || index < 0 || index > 1) {
      failed->table->post(failed, static_cast<int32_t>(kWorkerWaitFailed));
      break;
    }
    if (posted(stop)) break;
    w->abort_code = 0;
    bool done = false;
    try {
      done = block(*w);
    } catch (const boundary::StepAbort&) {
      // The restart point: the block's work was abandoned.
      failed->table->post(failed, static_cast<int32_t>(kWorkerWaitFailed));
      break;
    }
    if (!done) {
      failed->table->post(failed, static_cast<int32_t>(kWorkerOutOfMemory));
      break;
    }
    // The rows are cleared before the block is handed back: once work is
    // reset the reading thread may fill the block again.
    w->block->rows = 0;
    work->table->reset(work);
  }
  if (task != nullptr && w->abort_registration != nullptr && task->table->abort_handler_remove) {
    task->table->abort_handler_remove(task, w->abort_registration);
    w->abort_registration = nullptr;
  }
  if (posted(stop)) stop->table->reset(stop);
  if (posted(work)) work->table->reset(work);
  return 0;
}

int32_t levelize_worker(void* argument, uint64_t /*a*/, uint64_t /*b*/, uint64_t /*c*/) {
  return levelize_worker_loop(static_cast<LevelizeWorker*>(argument), [](LevelizeWorker& w) {
    return process_block(w) == BlockResult::kDone;
  });
}

// --- the reading thread --------------------------------------------------------------------

namespace {

// Whether the worker has failed: it posted its failure, or its thread ended
// without one (its post of the failure failed). *failure_code then holds the
// failure.
bool worker_failed(const LevelizeWorker& wr, int32_t* failure_code) {
  if (posted(wr.events[kEventFailed], failure_code)) return true;
  if (!posted(wr.events[kEventExited])) return false;
  if (failure_code != nullptr) *failure_code = static_cast<int32_t>(kWorkerWaitFailed);
  return true;
}

}  // namespace

bool levelize_hand_over(LevelizeThreads* t, int32_t w) {
  ++t->blocks[w].dispatches;
  HostEvent* work = t->worker_records[w].events[kEventWork];
  return work->table->post(work, 0) == 0;
}

int32_t levelize_idle_worker(LevelizeThreads* t, int32_t* failure_code) {
  int32_t spins = 0;
  for (;;) {
    for (int32_t w = 0; w < t->workers; ++w) {
      const LevelizeWorker& wr = t->worker_records[w];
      if (worker_failed(wr, failure_code)) return -1;
      if (!posted(wr.events[kEventWork])) return w;
    }
    levelize_wait_a_little(spins);
  }
}

bool levelize_all_idle(LevelizeThreads* t, int32_t* failure_code) {
  int32_t spins = 0;
  for (;;) {
    bool all = true;
    for (int32_t w = 0; w < t->workers; ++w) {
      const LevelizeWorker& wr = t->worker_records[w];
      if (worker_failed(wr, failure_code)) return false;
      if (posted(wr.events[kEventWork])) {
        all = false;
        break;
      }
    }
    if (all) return true;
    levelize_wait_a_little(spins);
  }
}

namespace {

void pack_row(LevelizeThreads* t, LevelizeBlock& b, LevelizeContext* c, ModelDescription* model,
              uint64_t observation) {
  char* row = b.cursor;
  std::memcpy(row, &observation, 8);
  if (model->freq_var != nullptr) std::memcpy(row + 8, &model->current_freq, 8);
  int32_t numeric = 0;
  int32_t character = 0;
  for (int32_t j = 0; j < t->variables; ++j) {
    char* at = row + t->row_offsets[j];
    if (is_numeric(model->class_vars[j])) {
      std::memcpy(at, &c->raw_numeric[numeric++], 8);
    } else {
      const RawTextSlot& s = c->raw_character[character++];
      std::memcpy(at, s.buffer, std::min<size_t>(s.length, static_cast<size_t>(t->raw_lengths[j])));
    }
    if (b.flag_area != nullptr) {
      b.flag_area[static_cast<int64_t>(b.rows) * t->variables + j] = c->inclusion[j] != 0 ? 1 : 0;
    }
  }
  ++b.rows;
  b.cursor += b.row_bytes;
}

// The weights the workers' value indexes counted go to their levels.
void settle_index_counts(LevelizeThreads* t) {
  for (int32_t w = 0; w < t->workers; ++w) {
    LevelizeWorker& wr = t->worker_records[w];
    if (wr.value_index == nullptr) continue;
    for (int32_t j = 0; j < t->variables; ++j) {
      ValueIndexEntry* table = wr.value_index[j].entries;
      for (int32_t i = 0; i < wr.value_index[j].slots; ++i) {
        if (table[i].level != nullptr) {
          static_cast<WorkerLevelNode*>(table[i].level)->frequency += table[i].count;
          table[i].count = 0;
        }
      }
    }
  }
}

void merge_levels(LevelizeThreads* t, LevelizeContext* c, ModelDescription* model) {
  const int32_t nv = t->variables;
  settle_index_counts(t);
  for (int32_t j = 0; j < nv; ++j) c->level_counts[j] = 0;
  if (t->keep_value_trees != 0) {
    for (int32_t j = 0; j < nv; ++j) {
      const bool numeric = is_numeric(model->class_vars[j]);
      LevelizeWorker& first = t->worker_records[0];
      AvlTree* into = first.value_trees[j];
      const int32_t size = t->value_node_sizes[j];
      for (int32_t w = 1; w < t->workers; ++w) {
        LevelizeWorker& wr = t->worker_records[w];
        AvlTree* from = wr.value_trees[j];
        for (void* node = from->ops->first(from); node != nullptr;
             node = from->ops->next(from, node)) {
          if (into->ops->find(into, node) != nullptr) continue;
          char* copy =
              next_node(&first.numeric_value_chunks[j], &first.value_capacity[j],
                        &first.value_capacity[nv + j], size, kValueChunk, first.value_pools[j]);
          if (copy == nullptr) continue;
          std::memcpy(copy, node, static_cast<size_t>(size));
          if (!numeric) {
            char* key = copy + kValueCharacterKey;
            std::memcpy(copy + kValueCharacterPointer, &key, sizeof key);
          }
          if (into->ops->insert(into, copy) == copy) ++first.value_capacity[nv + j];
        }
        levelize_destroy_tree(wr.value_trees[j]);
        levelize_destroy_pool(wr.value_pools[j]);
      }
    }
  }
  LevelIndexNode* spare = nullptr;
  std::vector<WorkerLevelNode*> heads(static_cast<size_t>(t->workers), nullptr);
  for (int32_t j = 0; j < nv; ++j) {
    const ModelVariable& v = model->class_vars[j];
    const bool numeric = is_numeric(v);
    // The workers' level trees are walked side by side in key order: the
    // nodes of one key, taken in worker order, make one level (frequencies
    // summed, the first observation and the raw value the smallest), which
    // then enters the level index as a worker's node would.
    const int32_t largest = model->largest_formatted_width;
    for (int32_t w = 0; w < t->workers; ++w) {
      AvlTree* tree = t->worker_records[w].level_trees[j];
      heads[static_cast<size_t>(w)] = static_cast<WorkerLevelNode*>(tree->ops->first(tree));
    }
    for (;;) {
      const WorkerLevelNode* least = nullptr;
      for (const WorkerLevelNode* h : heads) {
        if (h != nullptr &&
            (least == nullptr || std::memcmp(h->formatted_text, least->formatted_text,
                                             static_cast<size_t>(largest)) < 0)) {
          least = h;
        }
      }
      if (least == nullptr) break;
      WorkerLevelNode combined{};
      bool first = true;
      for (int32_t w = 0; w < t->workers; ++w) {
        WorkerLevelNode*& h = heads[static_cast<size_t>(w)];
        if (h == nullptr || (h != least && std::memcmp(h->formatted_text, least->formatted_text,
                                                       static_cast<size_t>(largest)) != 0)) {
          continue;
        }
        if (first) {
          combined = *h;
          first = false;
        } else {
          combined.frequency += h->frequency;
          combined.first_observation = std::min(combined.first_observation, h->first_observation);
          if (numeric) {
            keep_smaller_number(&combined.raw_number, h->raw_number);
          } else if (h->raw_length > 0 && combined.raw_text != nullptr &&
                     std::memcmp(h->raw_text, combined.raw_text,
                                 static_cast<size_t>(h->raw_length)) < 0) {
            combined.raw_text = h->raw_text;
          }
        }
        AvlTree* tree = t->worker_records[w].level_trees[j];
        h = static_cast<WorkerLevelNode*>(tree->ops->next(tree, h));
      }
      {
        const WorkerLevelNode* node = &combined;
        if (spare == nullptr) {
          spare = static_cast<LevelIndexNode*>(design_alloc(c->pool, c->node_size, true));
        }
        std::memcpy(spare->formatted, least->formatted_text, static_cast<size_t>(v.format_width));
        auto* held = static_cast<LevelIndexNode*>(
            wqIndexInsert(reinterpret_cast<void**>(&c->level_indexes[j]), spare, v.format_width,
                          kLevelKeyOffset));
        if (held == spare) {
          if (numeric) {
            spare->raw.number = node->raw_number;
          } else {
            spare->raw_length = node->raw_length;
            spare->raw.text = nullptr;
            if (node->raw_length > 0) {
              spare->raw.text = static_cast<char*>(design_alloc(c->pool, node->raw_length, false));
              std::memcpy(spare->raw.text, node->raw_text, static_cast<size_t>(node->raw_length));
            }
          }
          spare->frequency = node->frequency;
          spare->data_order = node->first_observation;
          ++c->level_counts[j];
          spare = nullptr;
        } else {
          held->frequency += node->frequency;
          held->data_order = std::min(held->data_order, node->first_observation);
          // The smaller raw value of every worker's, as on the serial road.
          if (numeric) {
            keep_smaller_number(&held->raw.number, node->raw_number);
          } else if (node->raw_length > 0 && held->raw.text != nullptr &&
                     std::memcmp(node->raw_text, held->raw.text,
                                 static_cast<size_t>(node->raw_length)) < 0) {
            std::memcpy(held->raw.text, node->raw_text, static_cast<size_t>(node->raw_length));
          }
        }
      }
    }
    for (int32_t w = 0; w < t->workers; ++w) {
      LevelizeWorker& wr = t->worker_records[w];
      levelize_destroy_tree(wr.level_trees[j]);
      levelize_destroy_pool(wr.level_pools[j]);
    }
  }
}

}  // namespace

namespace {

// The reading of whole records on the threaded road: the blocks hold records
// (each after its observation number) rather than packed rows, every worker
// unpacks and tests its rows with buffers of its own, and the ranges of the
// continuous values each block found are taken in the order of the blocks'
// hand-overs, so that they are those of a reading row by row.
class RecordBlocks {
 public:
  RecordBlocks(LevelizeThreads* t, LevelizeContext* c, ModelDescription* model)
      : t_(t), c_(c), model_(model) {}
  RecordBlocks(const RecordBlocks&) = delete;
  RecordBlocks& operator=(const RecordBlocks&) = delete;

  // Makes the blocks blocks of records; false when they cannot hold enough.
  bool start() {
    DesignState* s = t_->record_state;
    if (s == nullptr || t_->blocks == nullptr || c_->filter != nullptr) return false;
    reader_ = observation_reader_ready(s, false);
    const int32_t width = s->source->plain_record_width;
    if (reader_ == nullptr || width <= 0) return false;
    const int64_t rows = int64_t{t_->row_bytes} * t_->rows_per_block / (8 + ((width + 7) & ~7));
    if (rows < kFewestRows) return false;
    // Rows that stay in place go over by address (the workers copy their
    // records), in blocks of as many rows as records would fill.
    rows_stay_ = reader_rows_stay(reader_);
    const int32_t row_bytes = 8 + (rows_stay_ ? 8 : ((width + 7) & ~7));
    const auto workers = static_cast<size_t>(t_->workers);
    readings_ = std::vector<RecordReading>(workers);
    saved_.assign(workers, {});
    const int32_t nn = model_->cont_var_count;
    for (size_t w = 0; w < workers; ++w) {
      LevelizeBlock& b = t_->blocks[w];
      RecordReading& r = readings_[w];
      r.state = s;
      r.values = *c_;
      r.continuous.assign(static_cast<size_t>(std::max(nn, 1)), 0.0);
      r.minima.assign(static_cast<size_t>(std::max(nn, 1)), 0.0);
      r.maxima.assign(static_cast<size_t>(std::max(nn, 1)), 0.0);
      r.raw_numeric.assign(static_cast<size_t>(std::max(c_->numeric_count, 1)), 0.0);
      r.raw_character.assign(static_cast<size_t>(std::max(c_->character_count, 1)), RawTextSlot{});
      r.texts.resize(static_cast<size_t>(c_->character_count));
      for (int32_t k = 0; k < c_->character_count; ++k) {
        const uint32_t length = c_->raw_character[k].length;
        r.texts[static_cast<size_t>(k)].assign(std::max<size_t>(length, 1), ' ');
        r.raw_character[static_cast<size_t>(k)] =
            RawTextSlot{r.texts[static_cast<size_t>(k)].data(), length, 0};
      }
      r.values.continuous_values = r.continuous.data();
      r.values.minima = r.minima.data();
      r.values.maxima = r.maxima.data();
      r.values.raw_numeric = r.raw_numeric.data();
      r.values.raw_character = r.raw_character.data();
      if (rows_stay_) {
        // Zeroed once: a record's unbound fields are never written and read
        // as zero, as in the fetch's own record.
        r.reader = reader_;
        r.record.assign(static_cast<size_t>(width), '\0');
      }
      saved_[w] = {b.row_bytes, b.capacity};
      b.row_bytes = row_bytes;
      b.capacity = static_cast<int32_t>(std::min<int64_t>(rows, INT32_MAX));
      b.worker_help = &r;
    }
    return true;
  }

  // The current observation's record, with its number, into the block.
  void add(LevelizeBlock& b, uint64_t observation) {
    std::memcpy(b.cursor, &observation, 8);
    if (rows_stay_) {
      const void* at = reader_->row_source->current_row;
      std::memcpy(b.cursor + 8, &at, sizeof at);
    } else {
      fill_observation_record(reader_, b.cursor + 8);
    }
    b.cursor += b.row_bytes;
    ++b.rows;
  }

  // Block w goes to its worker as the next hand-over.
  void handed(int32_t w) { readings_[static_cast<size_t>(w)].dispatch = next_dispatch_++; }

  // Block w's worker is idle: the ranges of its last rows are taken.
  void taken(int32_t w) {
    RecordReading& r = readings_[static_cast<size_t>(w)];
    if (r.dispatch < 0) return;
    if (ranges_.size() <= static_cast<size_t>(r.dispatch)) {
      ranges_.resize(static_cast<size_t>(r.dispatch) + 1);
    }
    ranges_[static_cast<size_t>(r.dispatch)] = {r.minima, r.maxima};
    r.dispatch = -1;
  }

  // Every worker idle: the ranges of all blocks, in hand-over order, into
  // the context's.
  void finish() {
    for (size_t w = 0; w < readings_.size(); ++w) taken(static_cast<int32_t>(w));
    for (const auto& [minima, maxima] : ranges_) {
      for (int32_t j = 0; j < model_->cont_var_count; ++j) {
        if (minima[static_cast<size_t>(j)] < c_->minima[j])
          c_->minima[j] = minima[static_cast<size_t>(j)];
        if (maxima[static_cast<size_t>(j)] > c_->maxima[j])
          c_->maxima[j] = maxima[static_cast<size_t>(j)];
      }
    }
  }

  // The blocks as they were (their workers stopped or idle).
  void end() {
    if (t_->blocks == nullptr) return;
    for (size_t w = 0; w < saved_.size(); ++w) {
      LevelizeBlock& b = t_->blocks[w];
      b.row_bytes = saved_[w].first;
      b.capacity = saved_[w].second;
      b.worker_help = nullptr;
    }
    saved_.clear();
  }

 private:
  // A block of records holds at least this many.
  static constexpr int64_t kFewestRows = 20;
  LevelizeThreads* t_;
  LevelizeContext* c_;
  ModelDescription* model_;
  DataSetReader* reader_ = nullptr;
  bool rows_stay_ = false;
  std::vector<RecordReading> readings_;
  std::vector<std::pair<int32_t, int32_t>> saved_;  // row bytes and capacity of each block
  std::vector<std::pair<std::vector<double>, std::vector<double>>> ranges_;
  int64_t next_dispatch_ = 0;
};

}  // namespace

// The threaded road of levelize_read_data: false after a failure (the
// threads are then torn down and the reading must be done serially).
bool levelize_read_threaded(LevelizeContext* c, ModelDescription* model) {
  LevelizeThreads* t = c->threads;
  c->formatted_wanted = 0;
  t->observations_read = 0;
  for (int32_t w = 0; w < t->workers; ++w) {
    LevelizeBlock& b = t->blocks[w];
    b.rows = 0;
    b.cursor = b.row_buffer;
    b.dispatches = 0;
  }
  t->workers_active = 1;
  int32_t current = 0;
  int32_t failure_code = 0;
  bool failed = false;
  reinterpret_cast<LevelizeStartFn>(c->start)(c, model);
  RecordBlocks records(t, c, model);
  const bool whole_records = records.start();
  const auto hand_over = [&](int32_t w) {
    if (whole_records) records.handed(w);
    return levelize_hand_over(t, w);
  };
  auto read_next = reinterpret_cast<LevelizeReadNextFn>(c->read_next);
  // The count of observations read is kept here and stored once the reading
  // ends: the workers read the fields beside it in the threads' record for
  // every value, and a store to that cache line for every observation would
  // take the line from each of them.
  uint64_t observations = 0;
  while (!failed && read_next(c, model) != 0) {
    LevelizeBlock& b = t->blocks[current];
    if (whole_records) {
      records.add(b, ++observations);
    } else {
      if (c->bind != nullptr) {
        reinterpret_cast<LevelizeBindFn>(c->bind)(c, model);
      } else {
        levelize_bind_default(c, model);
      }
      ++observations;
      if (c->filter != nullptr && reinterpret_cast<LevelizeFilterFn>(c->filter)(c) == 0) continue;
      if (!levelize_observation_usable(c, model)) continue;
      pack_row(t, b, c, model, observations);
      levelize_update_ranges(c, model);
    }
    if (b.rows >= b.capacity) {
      current = hand_over(current) ? levelize_idle_worker(t, &failure_code) : -1;
      if (current < 0) {
        failed = true;
        break;
      }
      if (whole_records) records.taken(current);
      t->blocks[current].rows = 0;
      t->blocks[current].cursor = t->blocks[current].row_buffer;
    }
  }
  t->observations_read = observations;
  if (!failed) {
    failed = !hand_over(current) || !levelize_all_idle(t, &failure_code);
  }
  if (failed) {
    t->status = static_cast<uint32_t>(failure_code) == kWorkerOutOfMemory ? kThreadStatusOutOfMemory
                                                                          : kThreadStatusFailed;
    // The other workers may still be at their blocks, which read the keep
    // byte: it is cleared once the teardown has stopped them (with the error
    // flag, nothing is kept either way).
    levelize_threads_teardown(t, model, 1);
    records.end();
    t->keep_value_trees = 0;
    t->workers = 0;
    return false;
  }
  if (whole_records) records.finish();
  records.end();
  merge_levels(t, c, model);
  levelize_threads_teardown(t, model, 0);
  return true;
}

// --- teardown -----------------------------------------------------------------------------

void levelize_threads_teardown(LevelizeThreads* t, ModelDescription* model, int32_t error) {
  if (t == nullptr) return;
  // Stop every worker whose thread runs, whether or not the reading began:
  // a thread left waiting on events that are destroyed below would touch
  // freed memory.
  bool failure_reported = false;
  if (t->worker_records != nullptr) {
    for (int32_t w = 0; w < t->workers; ++w) {
      LevelizeWorker& wr = t->worker_records[w];
      if (wr.thread == nullptr) continue;
      // A worker whose stop post fails sees its end request at the end of
      // its round of waiting; the failed post is a failure of the threads.
      wr.thread->table->request_end(wr.thread);
      if (wr.events[kEventStop]->table->post(wr.events[kEventStop], 0) != 0 && t->status <= 1) {
        t->status = kThreadStatusFailed;
      }
      while (!posted(wr.events[kEventExited])) std::this_thread::yield();
      // The abort code is read once the worker has ended: a worker still
      // running writes it at the start of every block.
      if (t->status > 1 && wr.abort_code != 0) t->status = status_of_abort_code(wr.abort_code);
      if (posted(wr.events[kEventFailed])) {
        if (!failure_reported) {
          wqMessageIssue(kMessageGroupModelBuild, kMsgWorkerFailed);
          failure_reported = true;
        }
        model->worst_status = std::max(model->worst_status, kHostErrorStoreOrOption);
      }
      wr.thread->table->release(wr.thread);
      wr.thread = nullptr;
      if (t->thread_handles != nullptr) t->thread_handles[w] = nullptr;
    }
  }
  if (t->workers_active != 0) {
    t->workers_active = 0;
  }
  if (t->status >= kMsgThreadStatusFirst) {
    wqMessageIssue(kMessageGroupModelBuild, t->status);
    model->worst_status = std::max(model->worst_status, kHostErrorStoreOrOption);
  }
  const bool keep = t->keep_value_trees != 0 && error == 0;
  if (t->worker_records != nullptr) {
    for (int32_t w = 0; w < t->workers; ++w) {
      LevelizeWorker& wr = t->worker_records[w];
      for (HostEvent*& e : wr.events) {
        if (e != nullptr) {
          e->table->destroy(e);
          e = nullptr;
        }
      }
      for (int32_t j = 0; j < t->variables; ++j) {
        if (wr.level_trees != nullptr) levelize_destroy_tree(wr.level_trees[j]);
        if (wr.level_pools != nullptr) levelize_destroy_pool(wr.level_pools[j]);
        if (w == 0 && keep) continue;
        if (wr.value_trees != nullptr) levelize_destroy_tree(wr.value_trees[j]);
        if (wr.value_pools != nullptr) levelize_destroy_pool(wr.value_pools[j]);
      }
    }
    if (keep) t->value_trees_kept = 1;
  }
  t->worker_records_made = 0;
  format_contexts_free(&t->format_contexts);
  if (!keep) {
    // Workers' level pools of variables never reached are gone with them.
    if (t->worker_records != nullptr) {
      for (int32_t w = 0; w < t->workers; ++w) {
        LevelizeWorker& wr = t->worker_records[w];
        for (int32_t j = 0; j < t->variables; ++j) {
          if (wr.value_trees != nullptr) levelize_destroy_tree(wr.value_trees[j]);
          if (wr.value_pools != nullptr) levelize_destroy_pool(wr.value_pools[j]);
        }
      }
    }
    levelize_threads_release_pool(t);
    t->value_trees_kept = 0;
  }
}

void levelize_wait_a_little(int32_t& spins) {
  if (++spins < 8) {
    std::this_thread::yield();
  } else {
    std::this_thread::sleep_for(std::chrono::microseconds(20));
  }
}

void levelize_destroy_pool(NamedPool*& pool) {
  if (pool != nullptr) {
    pool->table->destroy(pool);
    pool = nullptr;
  }
}

void levelize_destroy_tree(AvlTree*& tree) {
  AvlTree* t = tree;
  if (t == nullptr) return;
  t->ops->lock_acquire(t);
  tree = nullptr;
  t->ops->lock_release(t);
  t->ops->destroy(t);
}

void levelize_threads_release_pool(LevelizeThreads* t) {
  if (t->tree_extension != nullptr) {
    t->tree_extension->ops->unload(t->tree_extension);
    t->tree_extension = nullptr;
  }
  if (t->map_extension != nullptr) {
    auto* map = static_cast<TextMapExtension*>(t->map_extension);
    map->ops->unload(map);
    t->map_extension = nullptr;
  }
  levelize_destroy_pool(t->pool);
  t->thread_handles = nullptr;
  t->worker_records = nullptr;
  t->blocks = nullptr;
  t->row_offsets = nullptr;
  t->level_node_sizes = nullptr;
  t->value_node_sizes = nullptr;
  t->raw_lengths = nullptr;
  t->per_variable_words = nullptr;
  t->record_sizes = nullptr;
  t->class_words_first = nullptr;
  t->class_words_second = nullptr;
  t->raw_numbers = nullptr;
  t->raw_texts = nullptr;
  t->set_up = 0;
}
