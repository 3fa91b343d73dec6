// The observation fetch callbacks and the design row with crossproduct
// accumulation. Both fetches are the general observation fetch of the model
// design with one role output each; an observation is usable when it has no
// unusable weight, no missing explanatory value, no missing response and
// every effect can be formed.
#include "modelbuild/design_rows.h"

#include <algorithm>
#include "design/design.h"
#include "engine/fit/cache/fit_matrix_cache.h"
#include "engine/kernel/pool.h"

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
  if ((m->coding_flags & kCodingFullRank) == 0) {
    crossprod_add_sparse(m, nullptr, m->column_count, P, w, extra_count, extra);
    return 1;
  }
  const int32_t q = m->column_count + extra_count;
  HostPool* pool = host_interface()->default_pool;
  double* x =
      q > 0 ? static_cast<double*>(design_alloc(pool, 8 * static_cast<int64_t>(q), true)) : nullptr;
  if (m->column_count > 0) design_fill_row(s, nullptr, nullptr, x);
  for (int32_t k = 0; k < extra_count; ++k) x[m->column_count + k] = extra[k];
  const int32_t added = packed_rank1_update(x, q, w, P);
  if (x != nullptr) pool_free(pool, x);
  return added;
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
