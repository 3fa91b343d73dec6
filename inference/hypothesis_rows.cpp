#include "inference/hypothesis_rows.h"

#include <cmath>
#include <cstring>

#include "engine/kernel/memory.h"
#include "engine/kernel/pool.h"
#include "host/binding.h"
#include "host/message_numbers.h"
#include "host/services.h"
#include "inference/effect_relations.h"
#include "numeric/puddles.h"

namespace {

// Association tables must hold this value in each pair not yet requested; any other number, 0
// included, is taken as a finished relation.
constexpr int32_t kRelationNotComputed = -99;

// Needs j <= i, since the indices are not swapped here: (2, 1) gives 3 + 1 = 4. The 64-bit
// parameters keep the product from overflowing for large models.
inline int64_t packed_index(int64_t i, int64_t j) { return i * (i + 1) / 2 + j; }

// From pool; running out of memory ends the step.
void* alloc_or_end(HostPool* pool, int64_t size, int32_t flags) {
  void* block = pool_alloc(pool, size, flags);
  // A null block for size 0 is not a failure and goes back to the caller as null.
  if (block == nullptr && size > 0) engine_out_of_memory_without_context();
  return block;
}

HostPool* default_pool(const char* who) { return host_required(who)->default_pool; }

// Blocks of the host's default pool, which outlives the step, given back
// when they go -- also when running out of memory ends the step on the way.
struct ScratchBlocks {
  HostPool* pool;
  void* blocks[2] = {nullptr, nullptr};
  explicit ScratchBlocks(HostPool* from) : pool(from) {}
  ScratchBlocks(const ScratchBlocks&) = delete;
  ScratchBlocks& operator=(const ScratchBlocks&) = delete;
  ~ScratchBlocks() { release(); }
  void* take(int32_t slot, int64_t size) {
    // The slot's old pointer is overwritten without being freed, so each slot is taken once
    // between releases.
    blocks[slot] = alloc_or_end(pool, size, kAllocZeroed);
    return blocks[slot];
  }
  void release() {
    for (void*& block : blocks) {
      if (block != nullptr) pool_free(pool, block);
      // Clearing the pointer lets type3_rows release early and the destructor run again without a
      // second free.
      block = nullptr;
    }
  }
};

// A block of `rows` rows over n columns, coefficients zeroed (none for 0 rows).
LBlock* new_block(ModelDescription* model, int32_t rows, int32_t n, HostPool* pool) {
  auto* block = static_cast<LBlock*>(alloc_or_end(pool, sizeof(LBlock), kAllocZeroed));
  block->model = model;
  block->rows = rows;
  // With no rows the zeroed header leaves coefficients null, so callers must go by the row count
  // before reading them.
  if (rows > 0 && n > 0) {
    block->coefficients =
        static_cast<double*>(alloc_or_end(pool, 8 * static_cast<int64_t>(rows) * n, kAllocZeroed));
  }
  return block;
}

// --- Type II ---------------------------------------------------------------------

double& diagonal(double* a, int32_t p) { return a[packed_index(p, p)]; }

// Reverses the state of pivot p: sweeps it in when it is out, and back out when it is in. The work
// area is the last third of sweep_state.
void sweep_pivot(HypothesisRowsState* s, int32_t p, int32_t n) {
  double* current = s->sweep_state;
  double* work = s->sweep_state + 2 * static_cast<int64_t>(n);
  // Taken before the sweep changes the diagonal. The limit passed on is relative to the pivot: a
  // diagonal of 4 with a tolerance of 1e-8 gives 4e-8.
  const double d = std::fabs(diagonal(s->work_matrix, p));
  wqSweepPacked(s->work_matrix, p, n, s->pivot_marks, work, d * s->hypothesis_tolerance);
  current[p] = -current[p];
}

void type2_prepare(HypothesisRowsState* s, int32_t n) {
  HostPool* pool = default_pool("type_hypothesis_rows");
  // Three arrays of n doubles in one block: current states, target states and sweep work. It comes
  // from the default pool because it must last from the prepare call to the finish call.
  s->sweep_state = static_cast<double*>(alloc_or_end(pool, 8 * 3 * int64_t{n}, kAllocZeroed));
  s->pivot_marks = static_cast<char*>(alloc_or_end(pool, int64_t{n} + 1, kAllocZeroed));
  for (int32_t i = 0; i < n; ++i) {
    const bool swept = s->row_flags[i] != 0;
    // The starting states must agree with the matrix as the caller hands it over, because
    // type2_rows sweeps just the pivots whose state differs from the target.
    s->sweep_state[i] = swept ? -1.0 : 1.0;
    s->pivot_marks[i] = swept ? '1' : '0';
  }
  // This is the target of column 0, the first element of the second array. type2_rows overwrites
  // it whenever an effect owns that column.
  if (n > 0) s->sweep_state[n] = -1.0;
}

void type2_finish(HypothesisRowsState* s) {
  HostPool* pool = default_pool("type_hypothesis_rows");
  pool_free(pool, s->sweep_state);
  pool_free(pool, s->pivot_marks);
  s->sweep_state = nullptr;
  s->pivot_marks = nullptr;
}

// Brings the pivot matrix to the effect's target pattern, sweeps the effect's own columns to find
// its rank, then reads one row per swept column. The matrix and states stay as they are for the
// next effect.
LBlock* type2_rows(HypothesisRowsState* s, int32_t f, HostPool* pool) {
  ModelDescription* model = s->model;
  const int32_t n = model->column_count;
  double* current = s->sweep_state;
  double* target = s->sweep_state + n;
  const ModelEffect& own = model->effects[f];
  const int32_t c0 = own.first_column;
  const int32_t c1 = c0 + own.column_count;
  // Targets: the effect and its containers unswept, every other effect swept.
  for (int32_t g = 0; g < model->effect_count; ++g) {
    const ModelEffect& eg = model->effects[g];
    const double t =
        g == f || effect_relation_cached(model, g, f) == kRelationContains ? 1.0 : -1.0;
    for (int32_t k = 0; k < eg.column_count; ++k) target[eg.first_column + k] = t;
  }
  const double tol = s->hypothesis_tolerance;
  // Passes until one sweeps nothing or its last sweep was pivot 0.
  for (;;) {
    int32_t last = -1;
    for (int32_t p = 0; p < n; ++p) {
      // Exact comparison works because states and targets are set to 1.0 or -1.0 and a sweep just
      // changes the sign.
      if (current[p] == target[p]) continue;
      // Taking a pivot out needs no size test; bringing one in does, since a diagonal below the
      // tolerance marks a column that depends on those already swept.
      if (current[p] < 0) {
        sweep_pivot(s, p, n);
        last = p;
      } else if (diagonal(s->work_matrix, p) >= tol) {
        sweep_pivot(s, p, n);
        last = p;
      } else {
        // The pivot stays unswept and its state still differs from the target, so a later pass
        // tests it again after other sweeps have changed the diagonal.
        diagonal(s->work_matrix, p) = 0.0;
      }
    }
    if (last <= 0) break;
  }
  int32_t rows = 0;
  // The effect's columns are all unswept at this point. Each one that still has a large enough
  // diagonal gives a row; one that depends on columns already swept gives none.
  for (int32_t p = c0; p < c1; ++p) {
    if (current[p] > 0 && diagonal(s->work_matrix, p) >= tol) {
      sweep_pivot(s, p, n);
      ++rows;
    }
  }
  LBlock* block = new_block(model, rows, n, pool);
  int32_t r = 0;
  for (int32_t p = c0; p < c1 && r < rows; ++p) {
    // Columns skipped above as dependent are still positive; the negative ones are exactly those
    // counted in rows.
    if (current[p] >= 0) continue;
    double* row = block->coefficients + static_cast<int64_t>(r) * n;
    for (int32_t j = 0; j < n; ++j) {
      if (j == p) {
        row[j] = 1.0;
      } else if (current[j] < 0) {
        row[j] = 0.0;
      } else if (j < p) {
        // Just the lower triangle is stored, so the element is found on either side of the
        // diagonal, with opposite signs. With n = 3, p = 1 and columns 0 and 2 unswept, the row is
        // -a[1], 1, a[4].
        row[j] = -s->work_matrix[packed_index(p, j)];
      } else {
        row[j] = s->work_matrix[packed_index(j, p)];
      }
    }
    ++r;
  }
  return block;
}

// --- Type III: the accessors of the job ---------------------------------------------

int32_t* job_flags(const RowEliminationJob* job) { return job->state->row_flags; }
double job_tolerance(const RowEliminationJob* job) { return job->state->hypothesis_tolerance; }
int32_t effect_columns(const EliminationEffect* entry, int32_t selector) {
  if (selector == 1) return entry->effect->first_column;
  if (selector == 0) return entry->effect->column_count;
  return 0;
}
const char* effect_name(const EliminationEffect* entry) { return entry->effect->name; }
int32_t job_model_size(const RowEliminationJob* job, int32_t selector) {
  if (selector == 1) return job->model->column_count;
  if (selector == 0) return job->model->effect_count;
  return 0;
}
int32_t job_model_flag(const RowEliminationJob* job, int32_t selector) {
  if (selector == 2) return (job->model->coding_flags & kCodingNoIntercept) != 0 ? 1 : 0;
  return 0;
}
int32_t job_contains(const RowEliminationJob* job, int32_t i, int32_t j) {
  return effect_relation_cached(job->model, i, j);
}

// The host-callable entries of one job, freed with it.
struct Entries {
  // callable does not check this bound, so one object can make at most eight entries; type3_rows
  // asks for seven.
  void* made[8] = {};
  int32_t count = 0;
  Entries() = default;
  Entries(const Entries&) = delete;
  Entries& operator=(const Entries&) = delete;
  // Also when running out of memory ends the step on the way.
  ~Entries() { free_all(); }
  // A host-callable entry for function, or the function itself when the
  // host makes none.
  template <class Fn>
  Fn callable(Fn function) {
    void* entry = nullptr;
    HostTask* task = host_current_task();
    if (wqThunkCreate(reinterpret_cast<void*>(function), &entry,
                      task != nullptr ? task->task_pool : nullptr, host_module_handle()) != 0 ||
        entry == nullptr) {
      return function;
    }
    // Recorded only when the host made the entry, so a plain function returned above is not passed
    // to wqThunkFree.
    made[count++] = entry;
    return reinterpret_cast<Fn>(entry);
  }
  void free_all() {
    for (int32_t i = 0; i < count; ++i) wqThunkFree(made[i]);
    count = 0;
  }
};

// --- Type III: elimination and projection ------------------------------------------

// Divides row g by its element m (unless it is 1), deactivates it and
// eliminates column m from every other active row.
void eliminate_column(double* const* rows, int32_t* flags, int32_t n, int32_t g, int32_t m,
                      double t) {
  double* pivot = rows[g];
  // Copied first, because the loop turns pivot[m] itself into 1 before the later elements are
  // divided.
  const double d = pivot[m];
  if (d != 1.0) {
    for (int32_t k = 0; k < n; ++k) pivot[k] /= d;
  }
  // Must come before the loop, or the pivot row would be subtracted from itself and become zero.
  flags[g] = 0;
  for (int32_t o = 0; o < n; ++o) {
    if (flags[o] == 0) continue;
    double* row = rows[o];
    const double x = row[m];
    if (std::fabs(x) > t) {
      // With m = 0, a pivot row (2, 4) has become (1, 2), and a row (3, 7) becomes (0, 1).
      for (int32_t k = 0; k < n; ++k) row[k] -= x * pivot[k];
    } else if (row[m] != 0.0) {
      // A remainder within the tolerance is made an exact zero without touching the rest of the
      // row.
      row[m] = 0.0;
    }
  }
}

// The first active row among first .. end - 1 whose element m exceeds t.
int32_t find_pivot(double* const* rows, const int32_t* flags, int32_t first, int32_t end, int32_t m,
                   double t) {
  // Takes the first row that qualifies, not the largest element, so the result depends on row
  // order.
  for (int32_t g = first; g < end; ++g) {
    if (flags[g] != 0 && std::fabs(rows[g][m]) > t) return g;
  }
  return -1;
}

// Each eliminated column uses up one active row. What stays active has no weight on the eliminated
// columns, and the effect's own rows are then gathered at the row numbers of its columns, where
// type3_rows looks for them.
void reduce_eliminate(RowEliminationJob* job, int32_t f) {
  int32_t* flags = job->flags(job);
  const double t = job->tolerance(job);
  const int32_t n = job->model_size(job, 1);
  const int32_t effects = job->model_size(job, 0);
  double* const* rows = job->rows;
  const bool intercept = job->model_flag(job, 2) == 0;
  // With an intercept, row 0 is retired directly and the loop starts at effect 1. It stays active
  // when effect 0 is itself the one tested.
  if (intercept && f != 0) flags[0] = 0;
  for (int32_t g = intercept ? 1 : 0; g < effects; ++g) {
    // Columns of containing effects are left alone, so the effect's rows may keep coefficients
    // there.
    if (g == f || job->contains(job, g, f) == kRelationContains) continue;
    const EliminationEffect* entry = &job->effects[g];
    const int32_t first = entry->columns(entry, 1);
    const int32_t count = entry->columns(entry, 0);
    for (int32_t m = first; m < first + count; ++m) {
      const int32_t p = find_pivot(rows, flags, 0, n, m, t);
      if (p >= 0) eliminate_column(rows, flags, n, p, m, t);
    }
  }
  const EliminationEffect* own = &job->effects[f];
  const int32_t c0 = own->columns(own, 1);
  const int32_t c1 = c0 + own->columns(own, 0);
  for (int32_t m = c0; m < c1; ++m) {
    // An active row m already stands in the effect's range. Otherwise an active row outside the
    // range is looked for, first before it and then after it.
    if (flags[m] != 0) continue;
    int32_t p = find_pivot(rows, flags, 0, c0, m, t);
    if (p < 0) p = find_pivot(rows, flags, c1, n, m, t);
    if (p < 0) continue;
    eliminate_column(rows, flags, n, p, m, t);
    // The scaled pivot row moves into the empty place and its source stays inactive. For columns 3
    // to 4 with row 3 inactive and row 6 holding 2 in column 3, row 6 is halved and copied to row
    // 3.
    std::memcpy(rows[m], rows[p], sizeof(double) * static_cast<size_t>(n));
    flags[m] = 1;
  }
  // Elimination can leave rows with nothing above the tolerance; dropping them keeps them from
  // being counted as hypothesis rows.
  for (int32_t i = 0; i < n; ++i) {
    if (flags[i] == 0) continue;
    bool small = true;
    for (int32_t k = 0; k < n && small; ++k) small = std::fabs(rows[i][k]) < t;
    if (small) flags[i] = 0;
  }
}

// Takes the active rows outside the effect one at a time as projection vectors and retires each,
// so that just the effect's rows can still be flagged at the end.
void reduce_project(RowEliminationJob* job, int32_t f) {
  int32_t* flags = job->flags(job);
  const double t = job->tolerance(job);
  const int32_t n = job->model_size(job, 1);
  const EliminationEffect* own = &job->effects[f];
  const int32_t c0 = own->columns(own, 1);
  const int32_t c1 = c0 + own->columns(own, 0);
  EliminationThreads* threads = job->threads;
  const bool threaded =
      threads != nullptr && (n >= threads->min_rows || threads->force != 0) && n > 0;
  // The serial projection runs the same row update on the calling thread, so
  // both give the same bits.
  RowProjectionContext local{};
  RowProjectionContext& pc = threaded ? threads->projection : local;
  // Clears what an earlier use of the shared context may have left before the set-up fills it.
  pc = RowProjectionContext{};
  pc.thread_count = threaded ? threads->thread_count : 0;
  const int32_t made = row_projection_setup(&pc, flags, n, job->rows, t);
  if (threaded && made != 0) {
    wqMessageIssue(kMessageGroupDesign, kMsgProjectionPuddleFailed);
    // After a failed set-up a message is issued and the passes still run, now with no threads.
    pc.thread_count = 0;
  }
  for (int32_t i = 0; i < n; ++i) {
    if (flags[i] == 0 || (i >= c0 && i < c1)) continue;
    flags[i] = 0;
    const double* v = job->rows[i];
    double s = 0.0;
    // The squared length is summed at the row's own turn, because earlier passes may have changed
    // the row. A row (1, 2, 2) gives 9.
    for (int32_t k = 0; k < n; ++k) s += v[k] * v[k];
    // The tolerance is compared with the squared length: at 1e-8, rows of length up to 1e-4 are
    // retired without a pass.
    if (s <= t) continue;
    pc.projection.vector = job->rows[i];
    pc.projection.divisor = s;
    row_projection_pass(&pc);
  }
  // Either pointer alone is enough to call for destruction. The puddle goes before the blocks its
  // context holds are freed.
  if (pc.handle.puddle != nullptr || pc.handle.extension != nullptr) puddle_destroy(&pc.handle);
  task_free(pc.projection.active);
  task_free(pc.jobs);
}

LBlock* type3_rows(HypothesisRowsState* s, int32_t f, HostPool* pool) {
  ModelDescription* model = s->model;
  const int32_t n = model->column_count;
  const int32_t effects = model->effect_count;
  ScratchBlocks scratch(default_pool("type_hypothesis_rows"));
  RowEliminationJob job{};
  job.state = s;
  job.model = model;
  Entries entries;
  job.flags = entries.callable(&job_flags);
  job.tolerance = entries.callable(&job_tolerance);
  job.model_size = entries.callable(&job_model_size);
  job.model_flag = entries.callable(&job_model_flag);
  job.contains = entries.callable(&job_contains);
  job.rows = static_cast<double**>(
      scratch.take(0, static_cast<int64_t>(sizeof(double*)) * (n > 0 ? n : 1)));
  // These pointers lead straight into the state's matrix, so the reductions overwrite it, and the
  // caller must restore it before the next effect.
  for (int32_t i = 0; i < n; ++i) job.rows[i] = s->work_matrix + static_cast<int64_t>(i) * n;
  job.effects = static_cast<EliminationEffect*>(scratch.take(
      1, static_cast<int64_t>(sizeof(EliminationEffect)) * (effects > 0 ? effects : 1)));
  auto* columns = entries.callable(&effect_columns);
  auto* name = entries.callable(&effect_name);
  for (int32_t e = 0; e < effects; ++e) {
    job.effects[e] = EliminationEffect{columns, name, &model->effects[e]};
  }
  EliminationThreads threads{};
  uint8_t threads_on = 0;
  int32_t cpu_count = 0;
  threads_read_options(&threads_on, &cpu_count);
  if (threads_on != 0 && cpu_count >= 2) {
    threads.thread_count = cpu_count;
    threads.min_rows = kEliminationMinRows;
    threads.force = 0;
    job.threads = &threads;
  }
  // Elimination has to come first: it settles which rows belong to the effect, and projection
  // treats the other active rows as vectors to remove.
  lrows_reduce(kReduceEliminate, &job, f);
  lrows_reduce(kReduceProject, &job, f);
  // The accessors and scratch arrays are finished with here; the reduced rows remain in the
  // state's matrix, which the copy below reads.
  entries.free_all();
  scratch.release();

  const ModelEffect& own = model->effects[f];
  const int32_t c0 = own.first_column;
  const int32_t c1 = c0 + own.column_count;
  int32_t rows = 0;
  for (int32_t m = c0; m < c1; ++m) rows += s->row_flags[m] != 0 ? 1 : 0;
  LBlock* block = new_block(model, rows, n, pool);
  int32_t r = 0;
  for (int32_t m = c0; m < c1; ++m) {
    if (s->row_flags[m] == 0) continue;
    std::memcpy(block->coefficients + static_cast<int64_t>(r) * n,
                s->work_matrix + static_cast<int64_t>(m) * n,
                sizeof(double) * static_cast<size_t>(n));
    ++r;
  }
  return block;
}

}  // namespace

int32_t effect_relation_cached(const ModelDescription* model, int32_t i, int32_t j) {
  const ModelEffect& a = model->effects[i];
  const ModelEffect& b = model->effects[j];
  // Either effect's table will do. Without a table, or without a row for both effects, the
  // relation is computed and not stored.
  EffectAssociation* table = a.association != nullptr ? a.association : b.association;
  if (table == nullptr || table->rows == nullptr || table->rows[i] == nullptr ||
      table->rows[j] == nullptr) {
    return effect_compare_containment(&a, &b);
  }
  int32_t r = table->rows[i][j];
  if (r == kRelationNotComputed) {
    r = effect_compare_containment(&a, &b);
    table->rows[i][j] = r;
    // The reverse pair gets the opposite sign for containment, so 1 at (i, j) puts -1 at (j, i);
    // other relations are stored alike both ways.
    table->rows[j][i] = r == kRelationContains || r == kRelationContained ? -r : r;
  }
  return r;
}

LBlock* type1_hypothesis_rows(const ModelDescription* model, int32_t e, const double* root,
                              double threshold, HostPool* pool) {
  const int32_t n = model->column_count;
  const ModelEffect& effect = model->effects[e];
  const int32_t c0 = effect.first_column;
  const int32_t c1 = c0 + effect.column_count;
  int32_t rows = 0;
  // This test must match the one in the filling loop, or the block would have the wrong number of
  // rows. A diagonal that is not a number fails both.
  for (int32_t m = c0; m < c1; ++m) rows += root[packed_index(m, m)] >= threshold ? 1 : 0;
  // The cast is needed because the block holds a non-const pointer; new_block just stores it.
  LBlock* block = new_block(const_cast<ModelDescription*>(model), rows, n, pool);
  int32_t r = 0;
  for (int32_t m = c0; m < c1; ++m) {
    const double d = root[packed_index(m, m)];
    if (!(d >= threshold)) continue;
    double* row = block->coefficients + static_cast<int64_t>(r) * n;
    // Reads column m of the root downwards, so the row starts with 1: a diagonal of 2 with 3 below
    // it gives 1, 1.5. The threshold must be above 0 to keep a zero diagonal out of this division.
    // Elements before m stay zero from the allocation.
    for (int32_t j = m; j < n; ++j) row[j] = root[packed_index(j, m)] / d;
    ++r;
  }
  return block;
}

// In mode 2 the effect number also selects the phase, while mode 3 has no phases and returns null
// for a number out of range. The pool given here serves the returned block; working storage comes
// from the host's default pool.
LBlock* type_hypothesis_rows(int32_t mode, int32_t effect, HypothesisRowsState* state,
                             HostPool* pool) {
  const int32_t n = state->model->column_count;
  const int32_t effects = state->model->effect_count;
  if (mode == kHypothesisTypeII) {
    if (effect < 0) {
      type2_prepare(state, n);
      return nullptr;
    }
    if (effect >= effects) {
      type2_finish(state);
      return nullptr;
    }
    return type2_rows(state, effect, pool);
  }
  if (mode == kHypothesisTypeIII && effect >= 0 && effect < effects) {
    return type3_rows(state, effect, pool);
  }
  return nullptr;
}

void lrows_reduce(int32_t mode, RowEliminationJob* job, int32_t effect) {
  if (mode == kReduceEliminate) {
    reduce_eliminate(job, effect);
  } else if (mode == kReduceProject) {
    reduce_project(job, effect);
  }
}
