// The observation fetch callbacks and the design row with crossproduct
// accumulation. Both fetches are the general observation fetch of the model
// design with one role output each; an observation is usable when it has no
// unusable weight, no missing explanatory value, no missing response and
// every effect can be formed.
#include "modelbuild/design_rows.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "design/design.h"
#include "engine/fit/cache/fit_matrix_cache.h"
#include "engine/kernel/pool.h"
#include "engine/kernel/vector.h"

#include "host/binding.h"
#include "host/services.h"
#include "numeric/packed_kernels.h"

namespace {

constexpr uint32_t kUnusable =
    kObsWeightUnusable | kObsNoDesignRow | kObsResponseUnusable | kObsEffectUnusable;

}  // namespace

int32_t design_fetch_with_responses(DesignState* s, double* responses) {
  return (design_fetch_observation(s, responses, nullptr, nullptr) & kUnusable) == 0 ? 1 : 0;
}

int32_t design_fetch_with_weight(DesignState* s, double* weight) {
  return (design_fetch_observation(s, nullptr, weight, nullptr) & kUnusable) == 0 ? 1 : 0;
}

int32_t design_row_accumulate(DesignState* s, double* P, double w, int32_t extra_count,
                              const double* extra) {
  const ModelDescription* m = s->model;
  if ((m->coding_flags & kCodingFullRank) == 0 && m->constructed_count == 0) {
    crossprod_add_sparse(m, nullptr, m->column_count, P, w, extra_count, extra);
    return 1;
  }
  // The row of the calling thread, kept from row to row.
  thread_local std::vector<double> row;
  thread_local std::vector<int32_t> set;
  const int32_t q = m->column_count + extra_count;
  if (row.size() < static_cast<size_t>(q)) {
    row.resize(static_cast<size_t>(q));
    set.resize(static_cast<size_t>(q));
  }
  double* x = row.data();
  if (m->column_count > 0) design_fill_row(s, nullptr, nullptr, x);
  for (int32_t k = 0; k < extra_count; ++k) x[m->column_count + k] = extra[k];
  if (vec_any_missing(x, q) != 0 || vec_any_missing(&w, 1) != 0 || w == 0.0) return 0;
  // Only the products of the columns the row sets are added: a zero column
  // adds zero to every element of its row and column. A value that is not
  // finite would make those products NaN, so such a row is added whole.
  int32_t n = 0;
  bool finite = true;
  for (int32_t i = 0; i < q; ++i) {
    if (x[i] != 0.0) {
      finite = finite && std::isfinite(x[i]);
      set[n++] = i;
    }
  }
  if (!finite) return packed_rank1_update(x, q, w, P);
  for (int32_t a = 0; a < n; ++a) {
    const int32_t i = set[a];
    double* r = P + static_cast<int64_t>(i) * (i + 1) / 2;
    const double c = x[i] * w;
    for (int32_t b = 0; b <= a; ++b) r[set[b]] += c * x[set[b]];
  }
  return 1;
}

void design_bind_fit_callbacks(DesignState* s) {
  HostTask* task = host_current_task();
  HostTaskPool* pool = task != nullptr ? task->task_pool : nullptr;
  if (s->row_fetch_entries[0] == nullptr || s->row_fetch_entries[1] == nullptr) {
    wqThunkCreate(reinterpret_cast<void*>(&design_fetch_with_responses), &s->row_fetch_entries[0],
                  pool, host_module_handle());
    wqThunkCreate(reinterpret_cast<void*>(&design_fetch_with_weight), &s->row_fetch_entries[1],
                  pool, host_module_handle());
  }
  s->crossprod.role_count = s->response_count;
  s->crossprod.role_values = static_cast<double*>(
      design_alloc(s->source->pool, 8 * std::max<int64_t>(s->response_count, 1), true));
  for (void*& entry : s->crossprod.callbacks) entry = nullptr;
  crossprod_callbacks_bind(s);
}
