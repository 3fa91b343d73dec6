// The crossproduct callbacks of a design state: the builder that reads the
// observations into [X Y]'W[X Y], and the builders of the Cholesky root, the
// coefficient rows, the residual and response sums of squares and
// crossproducts and a hypothesis test, all formed from the fit-matrix cache.
#include <algorithm>
#include <cstring>
#include <string_view>

#include "design/design.h"
#include "design/observation_pass.h"
#include "engine/fit/cache/fit_matrix_cache.h"
#include "engine/kernel/pool.h"
#include "host/binding.h"
#include "host/message_numbers.h"
#include "host/services.h"
#include "numeric/cholesky.h"
#include "numeric/packed_kernels.h"
#include "numeric/packed_products.h"

namespace {

// Scales a pivot tolerance to the size of its own diagonal element: a diagonal of 1000 gives about
// 1.11e-6.
constexpr double kRelativePivot = 1.110223024625157e-9;
constexpr double kAbsolutePivotCap = 1e-4;
// The largest packed crossproduct matrix, in bytes.
constexpr double kPackedBytesLimit = 2104533974.06;

// This is both the element count of a packed triangle of order n and the offset where row n
// starts: packed_size(3) = 6 is the index of element (3, 0).
int64_t packed_size(int64_t n) { return n * (n + 1) / 2; }
// Either order of the indexes reaches the same stored element, so at(2, 1) and at(1, 2) are both
// 4. Callers need not sort their positions.
int64_t at(int64_t i, int64_t j) { return i >= j ? i * (i + 1) / 2 + j : j * (j + 1) / 2 + i; }

// Matrices handed to the cache must come from this pool, because the cache frees its blocks into
// it. Work arrays use the host's default pool instead and are freed before the builder returns.
HostPool* state_pool(DesignState* s) { return s->source->pool; }

// A count of 0 still asks for one double, so a fit without responses or an L without rows does not
// make a request of zero bytes.
double* alloc_doubles(HostPool* pool, int64_t n, bool zeroed) {
  return static_cast<double*>(design_alloc(pool, 8 * std::max<int64_t>(n, 1), zeroed));
}

// A packed matrix of order d above the limit ends the step.
void check_size(int32_t d) {
  // Eight bytes times d(d+1)/2 elements, computed in double because the product would overflow
  // int32_t for large d. The largest order that passes is 22937, at 2104515624 bytes.
  const double bytes = 4.0 * d * (d + 1.0);
  if (bytes > kPackedBytesLimit) {
    wqMessageIssue(kMessageGroupDesign, kMsgMatrixTooLarge, bytes, kPackedBytesLimit);
    wqErrorRaise(kHostErrorStoreOrOption, 0);
  }
}

using RowFetchFn = int32_t (*)(DesignState*, double*);

// Reads the current observation: its weight (one not above the floor counts as
// 0) and its values. Returns false when a fetch reports the observation
// unusable.
bool fetch_observation(DesignState* s, double* w) {
  *w = 1.0;
  auto with_responses = reinterpret_cast<RowFetchFn>(s->row_fetch_entries[0]);
  auto with_weight = reinterpret_cast<RowFetchFn>(s->row_fetch_entries[1]);
  bool usable = true;
  // The direct entries are used only when both are present; otherwise the general fetch supplies
  // weight and values together.
  if (with_responses != nullptr && with_weight != nullptr) {
    usable = with_weight(s, w) != 0;
    // The response fetch stands on the left of &&, so it runs even when the weight fetch has
    // already failed.
    usable = with_responses(s, s->crossprod.role_values) != 0 && usable;
  } else {
    const uint32_t flags = design_fetch_observation(s, s->crossprod.role_values, w, nullptr);
    usable = (flags & (kObsWeightUnusable | kObsNoDesignRow | kObsResponseUnusable |
                       kObsEffectUnusable)) == 0;
  }
  // Written as a negated comparison so that a NaN weight also becomes 0.
  if (!(*w > s->weight_floor)) *w = 0.0;
  return usable;
}

}  // namespace

void crossprod_add_sparse(const ModelDescription* m, const int32_t* column_map, int32_t columns,
                          double* P, double w, int32_t extra_count, const double* extra) {
  // Gives the 0-based position in P of the effect's one nonzero column, or -1 when it has none.
  // With first_column 3 and level_index 2 the model column is 5; a column_map[5] of 4 gives
  // position 3, and a 0 there gives -1, which drops the effect.
  const auto position = [&](int32_t j) -> int64_t {
    const EffectObsState& e = m->effect_state[j];
    if (e.level_index < 0) return -1;
    const int64_t c = static_cast<int64_t>(m->effects[j].first_column) + e.level_index;
    if (column_map == nullptr) return c;
    return static_cast<int64_t>(column_map[c]) - 1;
  };
  for (int32_t i = 0; i < m->effect_count; ++i) {
    const int64_t pi = position(i);
    if (pi < 0) continue;
    const double ai = m->effect_state[i].product * w;
    // Stopping at j = i forms each pair of effects once, as the packed triangle stores only one of
    // the two symmetric elements.
    for (int32_t j = 0; j <= i; ++j) {
      const int64_t pj = position(j);
      if (pj < 0) continue;
      P[at(pi, pj)] += m->effect_state[j].product * ai;
    }
  }
  for (int32_t k = 0; k < extra_count; ++k) {
    // Extra values are not sent through column_map: they take the rows right after the `columns`
    // design positions.
    const int64_t r = static_cast<int64_t>(columns) + k;
    const double c = w * extra[k];
    for (int32_t j = 0; j < m->effect_count; ++j) {
      const int64_t pj = position(j);
      if (pj < 0) continue;
      P[at(r, pj)] += c * m->effect_state[j].product;
    }
    for (int32_t k2 = 0; k2 <= k; ++k2) P[at(r, columns + k2)] += c * extra[k2];
  }
}

// Makes one pass over the data and returns the packed matrix of order p + q, responses last. It
// also sets column_count and observations_used on the state, and the other builders rely on that
// column_count.
double* crossprod_build(DesignState* s) {
  const ModelDescription* m = s->model;
  int32_t p = m->column_count;
  if (s->column_map != nullptr) {
    p = 0;
    // The map holds 1-based positions, so its largest entry is the number of columns kept: a map
    // of 1, 0, 2 gives p = 2.
    for (int32_t c = 0; c < m->column_count; ++c) p = std::max(p, s->column_map[c]);
  }
  const int32_t q = s->crossprod.role_count;
  const int32_t d = p + q;
  check_size(d);
  s->crossprod.column_count = p;
  HostPool* pool = state_pool(s);
  double* P = alloc_doubles(pool, packed_size(d), true);
  // The sparse update assumes one nonzero column per effect. Constructed effects and full-rank
  // coding do not go that way and need the whole row written out.
  const bool dense = m->constructed_count > 0 || (m->coding_flags & kCodingFullRank) != 0;
  HostPool* scratch = host_interface()->default_pool;
  double* row = dense ? alloc_doubles(scratch, m->column_count, true) : nullptr;
  double* x = dense ? alloc_doubles(scratch, d, true) : nullptr;
  // The count starts over with each pass, since the cache can ask for the crossproducts again
  // after an in-place sweep has taken over their storage.
  s->observations_used = 0;
  design_data_restart(s);
  while (design_data_next(s) != 0) {
    double w = 0.0;
    if (!fetch_observation(s, &w)) continue;
    if (!dense) {
      // A zero weight would add nothing to P, and leaving here also keeps the observation out of
      // observations_used.
      if (w == 0.0) continue;
      crossprod_add_sparse(m, s->column_map, p, P, w, q, s->crossprod.role_values);
      ++s->observations_used;
      continue;
    }
    design_fill_row(s, s->inputs, s->levels, row);
    if (s->column_map == nullptr) {
      std::memcpy(x, row, 8 * static_cast<size_t>(p));
    } else {
      // x is reused for every observation, so the design part must be cleared before the mapped
      // columns are added into it. Columns mapped to 0 are left out.
      std::fill(x, x + p, 0.0);
      for (int32_t c = 0; c < m->column_count; ++c) {
        if (s->column_map[c] > 0) x[s->column_map[c] - 1] += row[c];
      }
    }
    for (int32_t r = 0; r < q; ++r) x[p + r] = s->crossprod.role_values[r];
    s->observations_used += packed_rank1_update(x, d, w, P);
  }
  if (row != nullptr) pool_free(scratch, row);
  if (x != nullptr) pool_free(scratch, x);
  return P;
}

// Works on a copy, because the crossproducts stay in the cache for other requests. They are
// fetched before the order d is read, since building them is what sets column_count.
double* crossprod_cholesky_build(DesignState* s) {
  auto* xpx = static_cast<double*>(fit_matrix_get(s, kFitCrossproducts));
  if (xpx == nullptr) return nullptr;
  const int32_t d = s->crossprod.column_count + s->crossprod.role_count;
  check_size(d);
  const int64_t size = packed_size(d);
  double* root = alloc_doubles(state_pool(s), size, false);
  std::memcpy(root, xpx, 8 * static_cast<size_t>(size));
  for (int32_t k = 0; k < d; ++k) {
    // The tolerance is taken from xpx, not from root, whose diagonal is being overwritten as the
    // factorization goes on.
    packed_cholesky(k, root, kRelativePivot * xpx[at(k, k)]);
  }
  return root;
}

// After the sweep of the p design pivots, the first p elements of packed row p + r are the
// coefficients of response r. With p = 3 and q = 2 the rows are copied from offsets 6 and 10.
double* crossprod_coefficients_build(DesignState* s) {
  auto* swept = static_cast<double*>(fit_matrix_get(s, kFitSwept));
  if (swept == nullptr) return nullptr;
  const int32_t p = s->crossprod.column_count;
  const int32_t q = s->crossprod.role_count;
  double* rows = alloc_doubles(state_pool(s), static_cast<int64_t>(q) * p, false);
  for (int32_t r = 0; r < q; ++r) {
    std::memcpy(rows + static_cast<int64_t>(r) * p, swept + packed_size(p + r),
                8 * static_cast<size_t>(p));
  }
  return rows;
}

namespace {

// Copies the trailing q x q triangle of a packed matrix of order p + q into a packed matrix of its
// own; a null source gives null.
double* response_block(DesignState* s, const double* source) {
  if (source == nullptr) return nullptr;
  const int32_t p = s->crossprod.column_count;
  const int32_t q = s->crossprod.role_count;
  double* out = alloc_doubles(state_pool(s), packed_size(q), false);
  for (int32_t i = 0; i < q; ++i) {
    for (int32_t j = 0; j <= i; ++j) out[at(i, j)] = source[at(p + i, p + j)];
  }
  return out;
}

}  // namespace

// Sweeping only the design pivots turns the response block into what the design leaves
// unexplained, so it is read from the swept matrix.
double* crossprod_residual_build(DesignState* s) {
  return response_block(s, static_cast<double*>(fit_matrix_get(s, kFitSwept)));
}

// The same block of the unswept matrix holds the raw, uncorrected sums of squares and
// crossproducts.
double* crossprod_response_build(DesignState* s) {
  return response_block(s, static_cast<double*>(fit_matrix_get(s, kFitCrossproducts)));
}

// Returns a newly allocated result on each call, with only the parts named in `letters` filled in;
// the rest stays zero or null. The result and its arrays belong to the state's pool, not to the
// cache list, so clearing the cache does not free them.
HypothesisTestResult* crossprod_hypothesis_test(DesignState* s, const LBlock* L, int32_t response,
                                                const char* letters) {
  auto* swept = static_cast<double*>(fit_matrix_get(s, kFitSwept));
  auto* coef = static_cast<double*>(fit_matrix_get(s, kFitCoefficients, 0));
  if (swept == nullptr || coef == nullptr || L == nullptr) return nullptr;
  const int32_t p = s->crossprod.column_count;
  const int32_t q = s->crossprod.role_count;
  const int32_t k = L->rows;
  const int32_t e = response < 0 ? q : 1;
  const std::string_view want = letters != nullptr ? letters : "";
  HostPool* pool = state_pool(s);
  HostPool* scratch = host_interface()->default_pool;
  auto* result =
      static_cast<HypothesisTestResult*>(design_alloc(pool, sizeof(HypothesisTestResult), true));

  // S = L G L' over the swept design block.
  double* S = alloc_doubles(scratch, packed_size(k), true);
  // Sized for both products below: the first runs over p columns, the second over k.
  double* work = alloc_doubles(scratch, std::max(p, k), false);
  packed_sandwich_rows(swept, p, L->coefficients, k, S, work, 0);
  if (want.find_first_of("ev") != std::string_view::npos) result->count = e * k;
  if (want.find('v') != std::string_view::npos) {
    result->lgl = alloc_doubles(pool, packed_size(k), false);
    std::memcpy(result->lgl, S, 8 * static_cast<size_t>(packed_size(k)));
  }

  // Generalized inverse of S in place.
  auto* marks = static_cast<char*>(design_alloc(scratch, k + 1, false));
  std::memset(marks, '0', static_cast<size_t>(k));
  marks[k] = '\0';
  int32_t rank = 0;
  for (int32_t j = 0; j < k; ++j) {
    const double tol = std::min(kAbsolutePivotCap, kRelativePivot * S[at(j, j)]);
    wqSweepPacked(S, j, k, marks, work, tol);
    if (marks[j] == '1') {
      ++rank;
      continue;
    }
    // A pivot that was not swept is a dependent row of L. Clearing its row and column makes S a
    // generalized inverse that ignores it, and it is not counted in the rank.
    for (int32_t i = 0; i < k; ++i) S[at(j, i)] = 0.0;
  }

  // H = L B' (k x e): the estimates.
  double* H = alloc_doubles(scratch, static_cast<int64_t>(k) * e, false);
  for (int32_t j = 0; j < k; ++j) {
    const double* lj = L->coefficients + static_cast<int64_t>(j) * p;
    for (int32_t r = 0; r < e; ++r) {
      // With one response chosen, e is 1 and the single column of H comes from that response's
      // coefficient row.
      const int32_t resp = response < 0 ? r : response;
      const double* br = coef + static_cast<int64_t>(resp) * p;
      double sum = 0.0;
      for (int32_t c = 0; c < p; ++c) sum += lj[c] * br[c];
      H[static_cast<int64_t>(j) * e + r] = sum;
    }
  }
  if (want.find('d') != std::string_view::npos) result->rank = rank;
  // S holds the inverse by now, so this must come after the sweep; the copy for 'v' had to be
  // taken before it.
  if (want.find('s') != std::string_view::npos) {
    // H' S H: the columns of H are the rows of H'.
    double* Ht = alloc_doubles(scratch, static_cast<int64_t>(k) * e, false);
    for (int32_t j = 0; j < k; ++j) {
      for (int32_t r = 0; r < e; ++r) {
        Ht[static_cast<int64_t>(r) * k + j] = H[static_cast<int64_t>(j) * e + r];
      }
    }
    result->sums = alloc_doubles(pool, packed_size(e), true);
    packed_sandwich_rows(S, k, Ht, e, result->sums, work, 0);
    pool_free(scratch, Ht);
  }
  if (want.find('e') != std::string_view::npos) {
    result->count = k;
    result->estimates = alloc_doubles(pool, static_cast<int64_t>(k) * e, false);
    std::memcpy(result->estimates, H, 8 * static_cast<size_t>(k) * e);
  }
  pool_free(scratch, H);
  pool_free(scratch, marks);
  pool_free(scratch, work);
  pool_free(scratch, S);
  return result;
}

int32_t crossprod_callbacks_bind(DesignState* s) {
  HostTask* task = host_current_task();
  HostTaskPool* pool = task != nullptr ? task->task_pool : nullptr;
  // The order must match CrossprodCallback, because the cache picks a slot by that enum and casts
  // it to the signature it expects there. Only the last entry has a different signature.
  void* const functions[6] = {
      reinterpret_cast<void*>(&crossprod_build),
      reinterpret_cast<void*>(&crossprod_cholesky_build),
      reinterpret_cast<void*>(&crossprod_coefficients_build),
      reinterpret_cast<void*>(&crossprod_residual_build),
      reinterpret_cast<void*>(&crossprod_response_build),
      reinterpret_cast<void*>(&crossprod_hypothesis_test),
  };
  for (int32_t i = 0; i < 6; ++i) {
    wqThunkCreate(functions[i], &s->crossprod.callbacks[i], pool, host_module_handle());
  }
  return 0;
}
