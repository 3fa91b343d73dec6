// The simulated chi-bar-square test. Every random vector is drawn on the
// calling thread from one sampler stream, in a fixed order, so the p-value
// does not depend on the number of threads; the threads only minimise.
#include "inference/chibarsq_simulate.h"

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstring>

#include "engine/kernel/pool.h"
#include "host/binding.h"
#include "host/missing.h"
#include "numeric/cholesky.h"
#include "numeric/packed_products.h"
#include "numeric/simulation_size.h"
#include "numeric/sweep.h"
#include "numeric/thread_pool.h"

namespace {

// Relative threshold below which a difference counts as rounding: distance_statistic applies it to
// Q - min, and simulate_vector scales it by the larger of S and T to recognise ties.
constexpr double kRelativeZero = 1.110223024625157e-13;
// A requested tolerance below this, zero and negative values included, is replaced by
// kDefaultTolerance.
constexpr double kTinyTolerance = 1.491668147e-154;
constexpr double kDefaultTolerance = 1.110223024625157e-12;
constexpr int32_t kNamedPoolBlock = static_cast<int32_t>(0x80000000u);

// Doubles as the offset of row q in a lower triangle packed by rows, so element (i, j) with j <= i
// sits at packed_size(i) + j. For example (2, 1) is at 3 + 1 = 4, and a 3 x 3 matrix takes 6
// values. The cast comes before the product so that it is formed in 64 bits.
int64_t packed_size(int32_t q) { return static_cast<int64_t>(q) * (q + 1) / 2; }

// Returns null when the pool cannot supply the block; callers test for it. Blocks not freed singly
// go when clean_up destroys their pool.
void* pool_zeroed(NamedPool* pool, int64_t bytes) {
  void* block = pool_alloc(pool, bytes, kNamedPoolBlock);
  if (block != nullptr) std::memset(block, 0, static_cast<size_t>(bytes));
  return block;
}

// Null without a kernel or its pool service, which callers treat as a failed set-up. The word is
// laid over the first bytes of otherwise zero parameters.
NamedPool* named_pool(uint32_t first_word, const char* name) {
  KernelInterface* k = module_kernel();
  if (k == nullptr || k->named_pool_create == nullptr) return nullptr;
  NamedPoolParams params{};
  std::memcpy(params.bytes, &first_word, sizeof first_word);
  return k->named_pool_create(k, &params, 0, name);
}

// The pivot tolerance of row m: tolerance x |V_mm|, the tolerance alone when
// V_mm is 0.
double pivot_tolerance(const double* V, int32_t m, double tolerance) {
  // The diagonal element closes its packed row. With tolerance 1e-12 and V_mm = 4 the pivot is
  // tested against 4e-12; scaling by a zero diagonal would leave a tolerance of 0.
  const double v = std::fabs(V[packed_size(m) + m]);
  return v == 0.0 ? tolerance : tolerance * v;
}

// Bounds are inclusive. A vector inside the box is its own projection, at distance 0, so callers
// then take Q itself as the statistic and skip the optimiser.
bool in_box(const ChiBarSqWorkItem* item, const double* y) {
  for (int32_t j = 0; j < item->q; ++j) {
    if (y[j] < item->lower[j] || y[j] > item->upper[j]) return false;
  }
  return true;
}

// Q - min, zero when it is zero relative to min, never below 0.
double distance_statistic(double Q, double min) {
  // With Q and min both near 5 and 1e-13 apart, the ratio is 2e-14 and the statistic becomes
  // exactly 0. A min of 0 skips the division, and the final maximum absorbs a min that ends
  // slightly above Q.
  double s = Q - min;
  if (min != 0.0 && std::fabs(s / min) < kRelativeZero) s = 0.0;
  return std::max(s, 0.0);
}

// One simulated vector (already in item->y): its quadratic form, projection
// and statistic; the optimiser was
// reset by the caller.
void simulate_vector(ChiBarSqWorkItem* item) {
  const int32_t q = item->q;
  const double Q = packed_quad_form(item->y, item->A, q, 1);
  double S = Q;
  if (!in_box(item, item->y)) {
    // The optimiser works directly on item->x, so this copy sets its starting point and replaces
    // what the previous vector's run left there.
    std::copy(item->estimates, item->estimates + q, item->x);
    MinimiserObject* o = item->optimiser;
    const int32_t status = o->methods->run(o);
    // Only statuses 1 to 10 count as a finished minimisation. A dropped vector adds to neither
    // total nor exceed, so the p-value's denominator can be smaller than the number of vectors
    // drawn.
    if (status < 1 || status > 10) return;  // dropped: counted nowhere
    // item->minimum was written by chibarsq_objective during the run and holds the value of its
    // latest evaluation.
    S = distance_statistic(Q, item->minimum);
  }
  item->current = S;
  item->total += 1.0;
  const double T = item->observed;
  // Ties count as exceeding. When S and T are both 0 the tolerance is 0 too, and the <= below
  // still counts the vector.
  const double tol = kRelativeZero * std::max(std::fabs(S), std::fabs(T));
  if (std::fabs(S - T) <= tol || S - T > tol) item->exceed += 1.0;
}

double steady_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A long run's progress, once per stride of vectors when its interval has
// passed.
void report_progress(ChiBarSqContext* c) {
  // The clock is read only when the count is a multiple of the stride, which keeps its cost out of
  // most draws. Without a callback nothing is timed, and c->reported stays false.
  if (c->progress == nullptr || std::fmod(c->generated, kChiBarSqProgressStride) != 0.0) return;
  const double now = steady_seconds();
  if (now - c->last_reported < c->progress_seconds) return;
  c->last_reported = now;
  c->reported = true;
  c->reported_done = c->generated;
  c->progress(now - c->started, c->generated, c->sample_size);
}

void draw_vector(ChiBarSqContext* c, double* y) {
  // One fill yields the q independent normals of one vector; multiplying them by the root L of V
  // gives y the covariance V. Stream and counter are shared and unlocked here, so draws must stay
  // on one thread and in sequence.
  RngSamplerStream* s = c->stream;
  s->table.fill_normal(&s->stream);
  packed_lower_tri_multiply(c->items[0].L, s->stream.sampler_output, y, c->q, 1);
  c->generated += 1.0;
  report_progress(c);
}

// The single-thread loop: item 0 draws and evaluates every vector.
void simulate_single(ChiBarSqContext* c) {
  ChiBarSqWorkItem* item = &c->items[0];
  // The loop counts vectors drawn, not vectors kept, so dropped ones are not replaced.
  while (c->generated < c->sample_size) {
    item->optimiser->methods->reset(item->optimiser);
    draw_vector(c, item->y);
    simulate_vector(item);
  }
}

// Adapts the pool's untyped item to chibarsq_fill_batch, which draws the vectors; work below
// evaluates them.
void next_work(void* item, int32_t* code, int32_t /*worker*/) {
  chibarsq_fill_batch(static_cast<ChiBarSqWorkItem*>(item), code);
}

int32_t work(void* item) { return chibarsq_process_batch(static_cast<ChiBarSqWorkItem*>(item)); }

// Item 0's root and generalized inverse of V.
bool make_root_and_inverse(ChiBarSqContext* c) {
  ChiBarSqWorkItem* item = &c->items[0];
  const int32_t q = c->q;
  if (q < 1) return false;
  const int64_t n = packed_size(q);
  // One block holds both triangles: L in the first n values, A in the next n. With q = 3, n is 6
  // and A begins at index 6.
  item->L = static_cast<double*>(pool_zeroed(c->pool, 2 * n * sizeof(double)));
  char* marks = static_cast<char*>(pool_zeroed(c->pool, q + 1));
  double* work = static_cast<double*>(pool_zeroed(c->pool, q * sizeof(double)));
  if (item->L == nullptr || marks == nullptr || work == nullptr) return false;
  item->A = item->L + n;
  std::copy(c->covariance, c->covariance + n, item->L);
  std::copy(c->covariance, c->covariance + n, item->A);
  // Rows are factored in ascending order, since each row of a Cholesky root depends on the rows
  // before it. The tolerance comes from the untouched covariance, as L is being overwritten.
  for (int32_t m = 0; m < q; ++m) {
    packed_cholesky(m, item->L, pivot_tolerance(c->covariance, m, c->tolerance));
  }
  std::fill(marks, marks + q, '0');
  for (int32_t m = 0; m < q; ++m) {
    sweep_packed_pivot(item->A, m, q, marks, work, pivot_tolerance(c->covariance, m, c->tolerance));
  }
  // A pivot not marked '1' was too small to sweep, as when one row of V depends linearly on
  // earlier ones. Clearing its row and column leaves a generalized inverse in which that
  // coordinate contributes nothing to the quadratic form.
  for (int32_t m = 0; m < q; ++m) {
    if (marks[m] == '1') continue;
    for (int32_t j = 0; j < q; ++j) {
      // Only the lower triangle is stored, so for j > m the element is found at its mirrored
      // place, row j, column m.
      item->A[m >= j ? packed_size(m) + j : packed_size(j) + m] = 0.0;
    }
  }
  // Scratch is released on success only; after an early failure it goes with the pool in clean_up.
  pool_free(c->pool, marks);
  pool_free(c->pool, work);
  return true;
}

// Everything the run needs; false when a part cannot be had (nothing then
// runs).
bool set_up(ChiBarSqContext* c, int32_t seed) {
  // May stop half-way: the caller then runs clean_up, which relies on context and items having
  // started as zeros to tell what was obtained.
  const int32_t q = c->q;
  const int32_t n = c->threads;
  // Missing bounds default to the nonnegative orthant. With q = 2 the block is 0, 0, DBL_MAX,
  // DBL_MAX, and either half is used only if the caller gave no such bound.
  if (c->lower == nullptr || c->upper == nullptr) {
    auto* bounds = static_cast<double*>(pool_zeroed(c->pool, 2 * q * sizeof(double)));
    if (bounds == nullptr) return false;
    if (c->lower == nullptr) c->lower = bounds;  // zeros
    if (c->upper == nullptr) {
      std::fill(bounds + q, bounds + 2 * q, DBL_MAX);
      c->upper = bounds + q;
    }
  }
  c->stream = static_cast<RngSamplerStream*>(pool_zeroed(c->pool, sizeof(RngSamplerStream)));
  if (c->stream == nullptr) return false;
  c->stream->stream.seed_option = static_cast<double>(seed);
  // Makes each fill produce exactly one vector's worth of normals; count and output buffer must be
  // set before the samplers are initialised.
  c->stream->stream.sampler_count = static_cast<uint64_t>(q);
  c->stream->stream.sampler_output = static_cast<double*>(pool_zeroed(c->pool, q * sizeof(double)));
  if (c->stream->stream.sampler_output == nullptr) return false;
  if (rng_stream_init_samplers(c->stream) != 0) return false;

  KernelInterface* k = module_kernel();
  if (k == nullptr || k->extension_load == nullptr) return false;
  c->extension = static_cast<MinimiserExtension*>(k->extension_load(k, kMinimiserExtensionName, 6));
  if (c->extension == nullptr) return false;

  c->items = static_cast<ChiBarSqWorkItem*>(pool_zeroed(c->pool, n * sizeof(ChiBarSqWorkItem)));
  if (c->items == nullptr) return false;
  if (n > 1) {
    c->item_pointers =
        static_cast<ChiBarSqWorkItem**>(pool_zeroed(c->pool, n * sizeof(ChiBarSqWorkItem*)));
    if (c->item_pointers == nullptr) return false;
  }
  for (int32_t i = 0; i < n; ++i) {
    ChiBarSqWorkItem* item = &c->items[i];
    if (c->item_pointers != nullptr) c->item_pointers[i] = item;
    item->pool = named_pool(1, "buffer pool");
    if (item->pool == nullptr) return false;
    // y, x and d are consecutive stretches of q values in the item's own pool, so threads working
    // on different items do not share vectors.
    auto* block = static_cast<double*>(pool_zeroed(item->pool, 4 * q * sizeof(double)));
    if (block == nullptr) return false;
    item->y = block;
    item->x = block + q;
    item->d = block + 2 * q;
    item->index = i;
    item->q = q;
    item->lower = c->lower;
    item->upper = c->upper;
    item->estimates = c->estimates;
    item->context = c;
  }
  if (!make_root_and_inverse(c)) return false;
  for (int32_t i = 1; i < n; ++i) {
    // The triangles are shared, not copied, so they must stay unchanged once the items are
    // running.
    c->items[i].L = c->items[0].L;
    c->items[i].A = c->items[0].A;
  }
  for (int32_t i = 0; i < n; ++i) {
    ChiBarSqWorkItem* item = &c->items[i];
    MinimiserObject* o = c->extension->create(c->extension, 0);
    if (o == nullptr) return false;
    item->optimiser = o;
    o->self = o;
    o->callbacks->objective = &chibarsq_objective;
    o->callbacks->objective_gradient = &chibarsq_objective_gradient;
    MinimiserSettings* s = o->settings;
    s->word0 &= ~1u;
    s->byte13 = 1;
    s->int58 = 10;
    s->dimension = q;
    s->inta4 = 1;
    s->inta8 = 1;
    // The optimiser's point is item->x itself: callers set the start by filling x, and the
    // objective reads the trial point from it.
    s->point = item->x;
    s->lower = item->lower;
    s->upper = item->upper;
    // The callbacks receive only the optimiser object and find their item through this pointer, so
    // it and the other settings are filled in before initialise.
    s->datum = item;
    if (o->methods->initialise(o) != 0) return false;
  }
  return true;
}

void clean_up(ChiBarSqContext* c) {
  // Order matters: optimisers go before the extension that created them is unloaded, and the
  // context's pool goes last because the items and the stream live in it.
  for (int32_t i = 0; c->items != nullptr && i < c->threads; ++i) {
    ChiBarSqWorkItem* item = &c->items[i];
    if (item->optimiser != nullptr) item->optimiser->methods->destroy(&item->optimiser);
    if (item->pool != nullptr) item->pool->table->destroy(item->pool);
  }
  if (c->extension != nullptr) c->extension->unload(c->extension);
  c->pool->table->destroy(c->pool);
}

// The observed statistic into every item; false when its minimisation failed.
bool observe(ChiBarSqContext* c) {
  ChiBarSqWorkItem* item = &c->items[0];
  const int32_t q = c->q;
  std::copy(c->estimates, c->estimates + q, item->y);
  const double Q = packed_quad_form(item->y, item->A, q, 1);
  double T = Q;
  if (!in_box(item, item->y)) {
    // The observed vector starts from 0.1 in each coordinate, while the simulated ones start from
    // the estimates.
    std::fill(item->x, item->x + q, 0.1);
    MinimiserObject* o = item->optimiser;
    o->methods->reset(o);
    const int32_t status = o->methods->run(o);
    if (status < 1 || status > 10) return false;
    T = distance_statistic(Q, item->minimum);
  }
  // Each item gets its own copy of T, which simulate_vector compares against without going back to
  // the context.
  for (int32_t i = 0; i < c->threads; ++i) c->items[i].observed = T;
  return true;
}

// The simulation; false when a batch buffer could not be had.
bool simulate(ChiBarSqContext* c) {
  const int32_t n = c->threads;
  if (n == 1) {
    simulate_single(c);
    return true;
  }
  // An even share per thread, held between 10 and 1000 vectors: with 4 threads a sample of 10000
  // gives 2500, cut to 1000, while 20 gives 5, raised to 10.
  const double per = std::min(std::max(c->sample_size / n, 10.0), 1000.0);
  const auto B = static_cast<int32_t>(per);
  for (int32_t i = 0; i < n; ++i) {
    ChiBarSqWorkItem* item = &c->items[i];
    item->batch_capacity = B;
    item->batch = static_cast<double*>(
        pool_alloc(item->pool, static_cast<int64_t>(B) * c->q * sizeof(double), kNamedPoolBlock));
    if (item->batch == nullptr) return false;
  }
  ThreadBatch batch{};
  batch.count = n;
  batch.items = reinterpret_cast<void**>(c->item_pointers);
  batch.next_work = &next_work;
  batch.work = &work;
  if (thread_pool_run(&batch) != kPoolOk) {
    // What the items counted is discarded: item 0 runs alone over fresh
    // vectors.
    for (int32_t i = 0; i < n; ++i) {
      c->items[i].total = 0.0;
      c->items[i].exceed = 0.0;
    }
    // Back to zero so that the single-thread loop draws a full sample; the random stream itself is
    // not rewound.
    c->generated = 0.0;
    simulate_single(c);
  }
  return true;
}

}  // namespace

// A positive requested size wins; otherwise the size is derived from alpha, eps and acc.
double chibarsq_sample_size(double sample_size, double alpha, double eps, double acc) {
  return sample_size > 0.0 ? sample_size : simulation_sample_size(alpha, eps, acc);
}

int32_t chibarsq_objective(MinimiserObject* object) {
  auto* item = static_cast<ChiBarSqWorkItem*>(object->settings->datum);
  const int32_t q = item->q;
  // Evaluates (y - x)'A(y - x) at the current point. The difference stays in item->d because the
  // gradient reuses it.
  for (int32_t j = 0; j < q; ++j) item->d[j] = item->y[j] - item->x[j];
  const double f = packed_quad_form(item->d, item->A, q, 1);
  item->minimum = f;
  object->state->value = f;
  if (object->counters->value_out != nullptr) *object->counters->value_out = f;
  object->counters->objective_evaluations += 1;
  return 0;
}

int32_t chibarsq_objective_gradient(MinimiserObject* object) {
  // Must come first: it fills item->d for this point. It also counts an objective evaluation. With
  // q = 1, A = 2, y = 3 and x = 1, d is 2, the value 8 and the gradient -8.
  chibarsq_objective(object);
  auto* item = static_cast<ChiBarSqWorkItem*>(object->settings->datum);
  const int32_t q = item->q;
  double* g = object->state->gradient;
  // -2 A d, A packed by rows.
  for (int32_t i = 0; i < q; ++i) {
    double s = 0.0;
    for (int32_t j = 0; j < q; ++j) {
      s += item->A[i >= j ? packed_size(i) + j : packed_size(j) + i] * item->d[j];
    }
    g[i] = -2.0 * s;
  }
  object->counters->gradient_evaluations += 1;
  return 0;
}

// With 2500 vectors and a capacity of 1000 the batches hold 1000, 1000 and 500, the last flagged
// kWorkLast. When the sample ends exactly on a full batch, the flag comes with the next call,
// which returns 0 vectors.
int32_t chibarsq_fill_batch(ChiBarSqWorkItem* item, int32_t* flag) {
  ChiBarSqContext* c = item->context;
  *flag = kWorkGiven;
  item->batch_count = 0;
  while (item->batch_count < item->batch_capacity) {
    if (c->generated >= c->sample_size) {
      *flag = kWorkLast;
      break;
    }
    draw_vector(c, item->batch + static_cast<int64_t>(item->batch_count) * item->q);
    item->batch_count += 1;
  }
  if (item->batch_count > 0) item->batches += 1;
  return item->batch_count;
}

int32_t chibarsq_process_batch(ChiBarSqWorkItem* item) {
  for (int32_t v = 0; v < item->batch_count; ++v) {
    // simulate_vector expects a freshly reset optimiser and its vector in item->y, where the
    // objective also reads it.
    item->optimiser->methods->reset(item->optimiser);
    const double* z = item->batch + static_cast<int64_t>(v) * item->q;
    std::copy(z, z + item->q, item->y);
    simulate_vector(item);
  }
  return 0;
}

int32_t contrast_chibarsq_simulate(ChiBarSqRequest* r) {
  // Both results start as missing, so early returns leave them so. Status 2 means unusable input
  // or a failed set-up, 1 a failed minimisation or simulation, 0 success.
  r->chibarsq = missing::ordinary();
  r->p_value = missing::ordinary();
  if (r->q < 1 || r->covariance == nullptr || r->estimates == nullptr) return 2;
  const double N = chibarsq_sample_size(r->sample_size, r->alpha, r->eps, r->acc);
  // Written as a negation so that a NaN size is refused as well.
  if (!(N >= 2.0)) return 2;

  ChiBarSqContext context{};
  ChiBarSqContext* c = &context;
  c->pool = named_pool(0, "zcsi pool");
  if (c->pool == nullptr) return 2;
  c->estimates = r->estimates;
  c->covariance = r->covariance;
  c->lower = r->lower;
  c->upper = r->upper;
  c->q = r->q;
  c->threads = std::max(r->threads, 1);
  // A fractional size is rounded up, 2000.3 to 2001, so the whole-number count of draws can meet
  // it exactly.
  c->sample_size = std::ceil(N);
  c->tolerance = r->tolerance < kTinyTolerance ? kDefaultTolerance : r->tolerance;
  c->progress = r->progress;
  c->progress_seconds = r->progress_seconds;
  c->started = steady_seconds();
  c->last_reported = c->started;
  if (!set_up(c, r->seed)) {
    clean_up(c);
    return 2;
  }

  int32_t status = 0;
  if (!observe(c)) {
    status = 1;
  } else {
    // Stored before the simulation, so the statistic is still returned when only the p-value
    // cannot be had.
    r->chibarsq = c->items[0].observed;
    const bool simulated = simulate(c);
    // A run reported on says when it is done.
    if (c->reported && c->reported_done != c->generated) {
      c->progress(steady_seconds() - c->started, c->generated, c->sample_size);
    }
    if (!simulated) {
      status = 1;
    } else {
      // The items counted separately, so their counts are summed only now that the run is over.
      // With 30 of 1000 kept vectors reaching the observed statistic, the p-value is 0.03.
      double total = 0.0;
      double exceed = 0.0;
      for (int32_t i = 0; i < c->threads; ++i) {
        total += c->items[i].total;
        exceed += c->items[i].exceed;
      }
      // Every vector dropped leaves no p-value.
      if (total > 0.0) {
        r->p_value = exceed / total;
      } else {
        status = 1;
      }
    }
  }
  // Read before clean_up, which destroys the pool holding the stream.
  r->seed = static_cast<int32_t>(c->stream->stream.seed_used);
  clean_up(c);
  return status;
}
