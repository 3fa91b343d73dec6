// The crossproduct data pass (see data_pass.h).
#include "engine/fit/data_pass.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "design/design.h"
#include "engine/fit/chunk_crossproducts.h"
#include "engine/kernel/memory.h"
#include "engine/kernel/pool.h"
#include "host/binding.h"
#include "host/datasets.h"
#include "host/message_numbers.h"
#include "host/missing.h"
#include "host/services.h"
#include "numeric/thread_pool.h"
#include "numeric/vector_kernels.h"

namespace {

constexpr uint32_t kBitExplanatory = 0x2;   // an explanatory value is missing or unusable
constexpr uint32_t kBitResponse = 0x4;      // the response is missing or not a model level
constexpr uint32_t kBitConstructed = 0x20;  // an effect with constructed members cannot be formed
constexpr int32_t kNamedPoolAllocFlags = static_cast<int32_t>(0x80000000u);

int64_t packed_length(int64_t d) { return d * (d + 1) / 2; }

// Everything one pass over the design's observations works with.
struct Pass {
  EngineContext* ctx = nullptr;
  AnalysisState* as = nullptr;
  DesignState* design = nullptr;
  HostDataSet* data_set = nullptr;
  int32_t n = 0;          // design columns
  int32_t d = 0;          // row width: n, or n + 1 with the response
  double* cm = nullptr;   // ContMeans sums, or none
  double* cmn = nullptr;  // ContMeansNM sums, or none
  double* E = nullptr;    // column sums for EffectMeans, or none
  int32_t nc = 0;
  bool has_weight = false;
  bool has_freq = false;
  bool by_callbacks = false;
  double n_used = 0, n_read = 0, f_read = 0, f_used = 0, w_cm = 0, f_cmn = 0;
  ReadControl control{};
};

// One crossproduct run: the rows' source and, threaded, the order of the
// next block to hand out and of the next block whose partials are added to
// C, with the lock of the thread adding them.
struct Run {
  FitRowSource* source = nullptr;
  int32_t d = 0;
  int64_t c_length = 0;
  double* C = nullptr;
  ThreadWorkSet* set = nullptr;
  int64_t next_sequence = 0;
  int64_t merged = 0;
  int32_t merge_lock = 0;
  bool exhausted = false;
};

HostPool* default_pool() { return host_required("fit_data_pass")->default_pool; }
void* scratch_alloc(EngineContext* ctx, int64_t size) {
  return engine_alloc(ctx, default_pool(), size, kAllocZeroed);
}
void scratch_free(void* block) {
  if (block != nullptr) pool_free(default_pool(), block);
}

// Admission of the observation just fetched (both ways): the counts and the
// means in reading order. Returns h, the weight of its crossproduct row, or 0
// when the observation is not used; *f receives its frequency.
double admit(Pass& p, uint32_t flags, double w, double q, double* f_out) {
  const bool weight_ok = !p.has_weight || (!std::isnan(w) && w > 0.0);
  bool freq_ok = true;
  double f = 1.0;
  if (p.has_freq) {
    freq_ok = !std::isnan(q) && std::floor(q) > 0.0;
    if (freq_ok) f = std::floor(q);
  }
  const double h = p.has_weight ? w * f : f;
  p.f_read += f;
  p.n_read += 1.0;
  *f_out = f;
  if ((flags & kBitExplanatory) == 0 && weight_ok && freq_ok) {
    const double* z = p.design->inputs;
    if (p.cm != nullptr && (flags & kBitConstructed) == 0) {
      vec_axpy_into(p.cm, p.cm, z, p.nc, h);
      p.w_cm += h;
    }
    if (p.cmn != nullptr && (flags & kBitResponse) == 0) {
      vec_axpy_into(p.cmn, p.cmn, z, p.nc, f);
      p.f_cmn += f;
    }
  }
  if (!weight_ok || !freq_ok || (flags & (kBitExplanatory | kBitResponse | kBitConstructed)) != 0) {
    return 0.0;
  }
  p.n_used += 1.0;
  p.f_used += f;
  return h;
}

// Fetches the current observation, admits it and, when it is used, builds
// its row in x. Returns h (0: not used).
double take_observation(Pass& p, double* x) {
  double y = 0.0;
  double w = 0.0;
  double q = 0.0;
  const uint32_t flags = design_fetch_observation(p.design, &y, p.has_weight ? &w : nullptr,
                                                  p.has_freq ? &q : nullptr);
  double f = 0.0;
  const double h = admit(p, flags, w, q, &f);
  if (h == 0.0 || x == nullptr) return h;
  design_fill_row(p.design, nullptr, nullptr, x);
  if (p.d > p.n) x[p.n] = y;
  if (p.E != nullptr) vec_axpy_into(p.E, p.E, x, p.n, f);
  return h;
}

// The host reader: restart, then one row per call (false at the end).
void reader_restart(Pass& p) {
  p.control = ReadControl{p.data_set, nullptr, nullptr, 0, 0};
  wqDataSetReadStart(p.data_set, kReadStartCode);
}
bool reader_next(Pass& p) { return wqCursorRead(&p.control, kReadOpNext) == 0; }

void zero_sums(Pass& p) {
  p.n_used = p.n_read = p.f_read = p.f_used = p.w_cm = p.f_cmn = 0.0;
  if (p.cm != nullptr) std::memset(p.cm, 0, sizeof(double) * static_cast<size_t>(p.nc));
  if (p.cmn != nullptr) std::memset(p.cmn, 0, sizeof(double) * static_cast<size_t>(p.nc));
  if (p.E != nullptr) std::memset(p.E, 0, sizeof(double) * static_cast<size_t>(p.n));
}

// The design's observations as a row source: through the design's restart
// and next-observation callbacks when it has both (they read the current BY
// group only and leave the procedure's own place in the data set alone),
// else through the host reader.
void design_restart(void* context, bool /*threaded*/) {
  Pass& p = *static_cast<Pass*>(context);
  zero_sums(p);
  if (p.by_callbacks) {
    p.design->data_rewind(p.design);
  } else {
    reader_restart(p);
  }
}
bool design_next(void* context, bool /*threaded*/, double* x, double* h) {
  Pass& p = *static_cast<Pass*>(context);
  const bool more = p.by_callbacks ? p.design->data_next(p.design) != 0 : reader_next(p);
  if (!more) return false;
  *h = take_observation(p, x);
  return true;
}

// Observations in the data set, by reading them all.
int64_t count_observations(Pass& p) {
  int64_t count = 0;
  reader_restart(p);
  while (reader_next(p)) ++count;
  return count;
}

void add_partial(Run& r, const double* partial) {
  vec_add(r.C, r.C, partial, static_cast<int32_t>(r.c_length));
}

// The rows are read into a chunk buffer; each full chunk's crossproducts are
// formed from zero and added to C.
void serial_crossproducts(EngineContext* ctx, Run& r) {
  const int64_t d = std::max(r.d, 1);
  if (r.C == nullptr) {
    // Nothing to form: the source still reads every row for its sums.
    auto* x = static_cast<double*>(scratch_alloc(ctx, 8 * d));
    double h = 0.0;
    r.source->restart(r.source->context, false);
    while (r.source->next(r.source->context, false, x, &h)) {
    }
    scratch_free(x);
    return;
  }
  auto* rows = static_cast<double*>(scratch_alloc(ctx, 8 * d * kFitPassChunkRows));
  auto* weights = static_cast<double*>(scratch_alloc(ctx, 8 * kFitPassChunkRows));
  auto* work = static_cast<double*>(scratch_alloc(ctx, 8 * fit_chunk_work_length(r.d)));
  auto* partial = static_cast<double*>(scratch_alloc(ctx, 8 * std::max<int64_t>(r.c_length, 1)));
  auto add_chunk = [&](int64_t count) {
    std::memset(partial, 0, sizeof(double) * static_cast<size_t>(r.c_length));
    fit_chunk_crossproducts(rows, weights, count, r.d, partial, work);
    add_partial(r, partial);
  };
  r.source->restart(r.source->context, false);
  int64_t in_chunk = 0;
  while (r.source->next(r.source->context, false, rows + in_chunk * d, weights + in_chunk)) {
    if (++in_chunk == kFitPassChunkRows) {
      add_chunk(in_chunk);
      in_chunk = 0;
    }
  }
  if (in_chunk > 0) add_chunk(in_chunk);
  scratch_free(partial);
  scratch_free(work);
  scratch_free(weights);
  scratch_free(rows);
}

// The record whose computed partials are those of block `sequence`, or none.
ThreadWorkRecord* partials_of(const Run& r, int64_t sequence) {
  for (int32_t i = 0; i < r.set->record_count; ++i) {
    ThreadWorkRecord* rec = r.set->records[i];
    if (std::atomic_ref<int64_t>(rec->merge_sequence).load() == sequence) return rec;
  }
  return nullptr;
}

// Adds to C, in block order, the partials of every computed block whose turn
// has come. A worker calls it after each block; one that finds another
// thread adding leaves the work to it, and that thread looks again after it
// lets go of the lock, so no block whose turn has come is left waiting. The
// workers themselves keep the order, so the reading thread never waits for a
// slow block.
void merge_ready(Run& r) {
  std::atomic_ref<int32_t> lock(r.merge_lock);
  std::atomic_ref<int64_t> merged(r.merged);
  for (;;) {
    if (lock.exchange(1) != 0) return;
    for (ThreadWorkRecord* head = partials_of(r, merged.load()); head != nullptr;
         head = partials_of(r, merged.load())) {
      for (int64_t c = 0; c < head->chunks; ++c) add_partial(r, head->c_part + c * r.c_length);
      std::atomic_ref<int64_t>(head->merge_sequence).store(-1);
      merged.store(merged.load() + 1);
    }
    lock.store(0);
    if (partials_of(r, merged.load()) == nullptr) return;
  }
}

void next_work(void* item, int32_t* code, int32_t /*worker*/) {
  fit_data_pass_read_block(static_cast<ThreadWorkRecord*>(item), code);
}
int32_t work(void* item) { return fit_data_pass_accumulate(static_cast<ThreadWorkRecord*>(item)); }

void release_records(ThreadWorkSet* set) {
  for (int32_t i = 0; i < set->record_count; ++i) {
    ThreadWorkRecord* r = set->records[i];
    if (r == nullptr) continue;
    if (r->pool != nullptr) r->pool->table->destroy(r->pool);
    r->pool = nullptr;
    r->block = r->weights = r->next_row = r->c_part = r->means_parts = r->e_part = nullptr;
    r->kernel_work = nullptr;
    r->capacity = r->rows = 0;
    r->merge_sequence = -1;
  }
}

// Returns true when the threaded way ran to its merge; false when the serial
// way must run instead.
bool threaded_crossproducts(EngineContext* ctx, ThreadWorkSet* set, int64_t N, int64_t memory_kb,
                            Run& run) {
  const int32_t R = set->record_count;
  if (R < 1 || set->records == nullptr) return false;
  const int64_t rows = fit_pass_block_rows(set->block_rows, N, R, run.d, memory_kb);
  if (rows <= 0) return false;
  const int64_t chunks = (rows + kFitPassChunkRows - 1) / kFitPassChunkRows;
  const int64_t capacity = chunks * kFitPassChunkRows;
  // Budget: the private partials of all records within half the memory
  // amount, their blocks within a quarter.
  const int64_t budget = memory_kb > INT64_MAX / 512 ? INT64_MAX : memory_kb * 512;
  const int64_t part_bytes = 8 * run.c_length * chunks;
  const int64_t block_bytes = 8 * int64_t{run.d} * capacity;
  if (part_bytes > budget / R || block_bytes > (budget / 2) / R) return false;
  KernelInterface* k = module_kernel();
  if (k == nullptr || k->named_pool_create == nullptr) return false;
  auto lined = [](int64_t doubles) { return (doubles + 7) / 8 * 8; };
  const int64_t record_doubles = lined(int64_t{run.d} * capacity) + lined(capacity) +
                                 lined(run.c_length * chunks) + lined(fit_chunk_work_length(run.d));
  for (int32_t i = 0; i < R; ++i) {
    ThreadWorkRecord* r = set->records[i];
    if (r == nullptr) {
      release_records(set);
      return false;
    }
    NamedPoolParams params{};
    r->pool = k->named_pool_create(k, &params, 0, "Data pass pool");
    // One allocation holds the record's block, weights, partials and kernel
    // work area, whole cache lines apart: a large allocation is mapped in
    // large pages, so the record's memory costs a few page faults instead of
    // one per small page.
    double* area = nullptr;
    if (r->pool != nullptr) {
      area = static_cast<double*>(pool_alloc(r->pool, 8 * record_doubles, kNamedPoolAllocFlags));
    }
    if (area == nullptr) {
      release_records(set);
      return false;
    }
    r->block = area;
    r->weights = r->block + lined(int64_t{run.d} * capacity);
    r->c_part = r->weights + lined(capacity);
    r->kernel_work = r->c_part + lined(run.c_length * chunks);
    r->set = set;
    r->capacity = capacity;
    r->rows = r->blocks = r->chunks = 0;
    r->next_row = r->block;
    r->merge_sequence = -1;
    std::memset(r->sums, 0, sizeof(r->sums));
  }
  set->row_width = run.d;
  set->row_stride = 8 * int64_t{run.d};
  set->read_count = 0;
  set->pass = &run;
  run.set = set;
  run.next_sequence = 0;
  run.merged = 0;
  run.merge_lock = 0;
  run.exhausted = false;
  std::memset(run.C, 0, sizeof(double) * static_cast<size_t>(run.c_length));
  run.source->restart(run.source->context, true);

  ThreadBatch batch{};
  batch.count = R;
  batch.items = reinterpret_cast<void**>(set->records);
  batch.next_work = &next_work;
  batch.work = &work;
  const int32_t status = thread_pool_run(&batch);
  set->pass = nullptr;
  if (status == kPoolOk) {
    // Every worker has ended: what is left waiting is added here.
    merge_ready(run);
    release_records(set);
    return true;
  }
  release_records(set);
  if (status >= 43) {
    wqMessageIssue(kMessageGroupModelBuild, status);
    ctx->by_group_noted = 1;
    wqErrorRaise(kHostErrorStoreOrOption, 0);
  }
  return false;
}

// Hands a formed block to the fitted model (the model takes it over).
void hand_over(EngineContext* ctx, int32_t code, double* data) {
  if (ctx->methods != nullptr && ctx->methods->put_item != nullptr) {
    ctx->methods->put_item(ctx, code, data, 'L');
  }
}

void set_if_unset(double& element, double value) {
  if (std::isnan(element) || element == 0.0) element = value;
}

// Prepares an accumulator slot: allocated zeroed from the item pool when
// empty, else zeroed.
double* accumulator(EngineContext* ctx, double*& slot, int64_t count) {
  if (count <= 0) return nullptr;
  if (slot == nullptr) {
    slot = static_cast<double*>(engine_alloc(ctx, ctx->item_pool, 8 * count, kAllocZeroed));
  } else {
    std::memset(slot, 0, sizeof(double) * static_cast<size_t>(count));
  }
  return slot;
}

void divide_or_missing(double* sums, int32_t count, double total) {
  if (sums == nullptr) return;
  if (total > 0.0) {
    vec_scale(sums, sums, count, 1.0 / total);
  } else {
    for (int32_t i = 0; i < count; ++i) sums[i] = missing::ordinary();
  }
}

}  // namespace

int64_t fit_pass_block_rows(int64_t p, int64_t N, int32_t R, int32_t d, int64_t memory_kb) {
  if (R < 1 || d < 1 || memory_kb <= 0) return 0;
  const int64_t B = memory_kb > INT64_MAX / 256 ? INT64_MAX : memory_kb * 256;
  const int64_t row_bytes = 8 * int64_t{d};
  int64_t rows = 0;
  if (p > 0) {
    rows = p;
    if (p > B / (row_bytes * R)) rows = B / (row_bytes * R);
    rows = std::max<int64_t>(rows, 1);
  } else {
    const int64_t per = N < 200000 ? int64_t{R} * 2 : int64_t{R} * 4;
    rows = std::max<int64_t>(20, std::min(N / per, B / (5 * row_bytes * R)));
  }
  if (rows > B / (row_bytes * R)) return 0;
  return rows;
}

int64_t fit_data_pass_read_block(ThreadWorkRecord* r, int32_t* status) {
  Run& run = *static_cast<Run*>(r->set->pass);
  *status = kWorkGiven;
  r->rows = 0;
  r->next_row = r->block;
  if (r->capacity == 0 || run.exhausted) {
    *status = kWorkLast;
    return 0;
  }
  while (r->rows < r->capacity) {
    double h = 0.0;
    if (!run.source->next(run.source->context, true, r->next_row, &h)) {
      run.exhausted = true;
      break;
    }
    r->weights[r->rows] = h;
    ++r->set->read_count;
    ++r->rows;
    r->next_row += run.d;
  }
  if (r->rows > 0) {
    ++r->blocks;
    r->sequence = run.next_sequence++;
  }
  if (r->rows == 0 || run.exhausted) *status = kWorkLast;
  return r->rows;
}

int32_t fit_data_pass_accumulate(ThreadWorkRecord* r) {
  Run& run = *static_cast<Run*>(r->set->pass);
  // The partials of this record's earlier block are added before they are
  // overwritten; they wait only for a slower block before them.
  for (int spins = 0; std::atomic_ref<int64_t>(r->merge_sequence).load() >= 0; ++spins) {
    merge_ready(run);
    if (spins < 64) {
      std::this_thread::yield();
    } else {
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
  }
  const int32_t d = r->set->row_width;
  const int64_t length = packed_length(d);
  const int64_t rows = r->rows;
  const int64_t chunks = (rows + kFitPassChunkRows - 1) / kFitPassChunkRows;
  for (int64_t c = 0; c < chunks; ++c) {
    double* partial = r->c_part + c * length;
    std::memset(partial, 0, sizeof(double) * static_cast<size_t>(length));
    const int64_t first = c * kFitPassChunkRows;
    const int64_t count = std::min(rows - first, kFitPassChunkRows);
    fit_chunk_crossproducts(r->block + first * d, r->weights + first, count, d, partial,
                            r->kernel_work);
  }
  r->chunks = chunks;
  r->rows = 0;
  std::atomic_ref<int64_t>(r->merge_sequence).store(r->sequence);
  merge_ready(run);
  return 0;
}

bool fit_crossproducts(EngineContext* ctx, ThreadWorkSet* set, int64_t N, int64_t memory_kb,
                       int32_t d, FitRowSource* source, double* C) {
  Run run;
  run.source = source;
  run.d = d;
  run.c_length = packed_length(d);
  run.C = C;
  if (C != nullptr) std::memset(C, 0, sizeof(double) * static_cast<size_t>(run.c_length));
  if (set != nullptr && C != nullptr && threaded_crossproducts(ctx, set, N, memory_kb, run)) {
    return true;
  }
  if (C != nullptr) std::memset(C, 0, sizeof(double) * static_cast<size_t>(run.c_length));
  serial_crossproducts(ctx, run);
  return false;
}

int32_t fit_data_pass(EngineContext* ctx, int32_t code) {
  AnalysisState* as = ctx->analysis;
  if (as == nullptr || as->available == nullptr) return 10;
  DesignState* design = ctx->model != nullptr ? ctx->model->design : nullptr;
  if (design == nullptr || design->source == nullptr || design->source->data_set == nullptr) {
    return 10;
  }
  Pass p;
  p.ctx = ctx;
  p.as = as;
  p.design = design;
  p.data_set = design->source->data_set;
  p.n = as->parm_count;
  p.d = code == kCodeXpXY ? p.n + 1 : p.n;
  p.has_weight = design->weight_vars != nullptr && design->weight_count > 0;
  p.has_freq = design->freq_var != nullptr;
  p.by_callbacks = design->data_rewind != nullptr && design->data_next != nullptr;
  const int32_t saved_responses = design->response_count;
  design->response_count = 1;

  const int64_t c_length = packed_length(p.d);
  double* C = nullptr;
  if (code == kCodeXpX) C = accumulator(ctx, as->xpx, c_length);
  if (code == kCodeXpXY) C = accumulator(ctx, as->xpxy, c_length);
  ModelDescription* model = design->model;
  const int32_t effects = model != nullptr ? model->effect_count : 0;
  p.nc = model != nullptr ? model->cont_var_count : 0;
  bool want_cm = false;
  bool want_cmn = false;
  bool want_em = false;
  if (C != nullptr || code == kCodeEffectMeans || code == kCodeContMeans ||
      code == kCodeContMeansNM) {
    if (p.nc > 0) {
      want_cm = fit_quantity_ensure(ctx, kCodeContMeans, false) != 0;
      want_cmn = fit_quantity_ensure(ctx, kCodeContMeansNM, false) != 0;
    }
    if (effects > 0) want_em = fit_quantity_ensure(ctx, kCodeEffectMeans, false) != 0;
    if (want_cm) p.cm = accumulator(ctx, as->cont_means, p.nc);
    if (want_cmn) p.cmn = accumulator(ctx, as->cont_means_nm, p.nc);
    if (want_em) {
      accumulator(ctx, as->effect_means, effects);
      p.E = static_cast<double*>(scratch_alloc(ctx, 8 * int64_t{std::max(p.n, 1)}));
    }
  }

  auto* set = static_cast<ThreadWorkSet*>(ctx->perf_threads);
  int64_t N = 0;
  int64_t memory_kb = 0;
  if (set != nullptr && C != nullptr) {
    // The observation count sizes the blocks; counted first when the fit
    // information has none. It does not limit the pass: every observation
    // is read.
    FitInfoRecord* info = ctx->model->fit_info;
    if (info != nullptr && !std::isnan(info->values[3]) && info->values[3] != 0.0) {
      N = static_cast<int64_t>(info->values[3]);
    } else {
      N = count_observations(p);
      if (info != nullptr) info->values[3] = static_cast<double>(N);
    }
    memory_kb = wqMemAmountGet();
  }
  FitRowSource source{&p, &design_restart, &design_next};
  fit_crossproducts(ctx, set, N, memory_kb, p.d, &source, C);

  divide_or_missing(p.cm, p.nc, p.w_cm);
  divide_or_missing(p.cmn, p.nc, p.f_cmn);
  if (want_em) {
    if (p.f_used > 0.0) {
      design_effect_means(design, p.E, as->effect_means, nullptr, 1.0 / p.f_used);
    } else {
      for (int32_t e = 0; e < effects; ++e) as->effect_means[e] = missing::ordinary();
    }
  }
  if (FitInfoRecord* info = ctx->model->fit_info; info != nullptr) {
    set_if_unset(info->values[2], p.n_used);
    set_if_unset(info->values[3], p.n_read);
    if (p.has_freq) {
      set_if_unset(info->values[13], p.f_read);
      set_if_unset(info->values[14], p.f_used);
    }
  }
  if (C != nullptr) {
    as->available[code == kCodeXpX ? kFitXpX : kFitXpXY] = 1;
    hand_over(ctx, code, C);
  }
  if (want_cm) {
    as->available[kFitContMeans] = 1;
    hand_over(ctx, kCodeContMeans, p.cm);
  }
  if (want_cmn) {
    as->available[kFitContMeansNM] = 1;
    hand_over(ctx, kCodeContMeansNM, p.cmn);
  }
  if (want_em) {
    as->available[kFitEffectMeans] = 1;
    hand_over(ctx, kCodeEffectMeans, as->effect_means);
  }
  scratch_free(p.E);
  design->response_count = saved_responses;
  return 0;
}
