// The BY-group records statement processing reads and writes beside the
// model: the response layout (QPOInfo) followed by the parameter names, and
// the posterior parameter samples (ParmSample).
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "engine/kernel/pool.h"
#include "host/message_numbers.h"
#include "store/analysis_state.h"
#include "store/store_io.h"

namespace {

// A stored response layout the writer can have made: an index of -1 or more,
// one level or more, and one of the three response kinds.
bool response_layout_valid(int32_t var, int32_t levels, int32_t kind) {
  return var >= -1 && levels >= 1 && kind >= 0 && kind <= 2;
}

// True when none of the first n values is a NaN (every missing value is one).
bool sample_complete(const double* values, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    if (std::isnan(values[i])) return false;
  }
  return true;
}

}  // namespace

int32_t store_write_qpo_info(EngineContext* ctx) {
  AnalysisState* as = ctx->analysis;
  ItemStoreHandle* h = ctx->model != nullptr ? ctx->model->out_store : nullptr;
  if (as == nullptr || h == nullptr) return 0;
  if (st_ensure_mode(h, kStoreModeWrite) != 0) return 5;
  const int32_t s = write_item(h->by_dir, "QPOInfo", [&](StoreItem* item) {
    return wqItemStoreWrite(item, "iii", as->response_var, as->response_levels, as->response_kind);
  });
  if (s != 0) {
    store_status_rule(h, s);
    return 5;  // the names are not written
  }
  return store_io_parm_names(ctx, kStoreModeWrite) != 0 ? 5 : 0;
}

int32_t store_read_qpo_info(EngineContext* ctx) {
  FittedModel* fm = ctx->model;
  ItemStoreHandle* h =
      fm == nullptr ? nullptr : (fm->in_store != nullptr ? fm->in_store : fm->out_store);
  ctx->read_store = h;
  AnalysisState* as = ctx->analysis;
  if (h == nullptr || as == nullptr) return 2;
  as->response_var = -1;
  as->response_levels = 1;
  as->response_kind = 0;
  if (st_ensure_mode(h, kStoreModeRead) != 0) return 2;
  StoreItem* item = nullptr;
  int32_t s = st_open(h->by_dir, &item, "QPOInfo", kStoreKindItem, kStoreAccessRead);
  if (s == 0) {
    int32_t var = -1;
    int32_t levels = 1;
    int32_t kind = 0;
    s = wqItemStoreRead(item, "iii", &var, &levels, &kind);
    if (s == 0 && !response_layout_valid(var, levels, kind)) s = kStoreDamaged;
    // The level count sizes the parameters of a multinomial model: it is
    // the response variable's (once its levels are read), or 1 without one.
    const ModelDescription* m = store_current_model(ctx);
    const int32_t known = m == nullptr || var >= m->class_var_count ? 0
                          : var < 0                                 ? 1
                                    : m->class_vars[var].level_count;
    if (s == 0 && known > 0 && levels != known) s = kStoreDamaged;
    if (s == 0) {
      as->response_var = var;
      as->response_levels = levels;
      as->response_kind = kind;
    }
  }
  int32_t result = 0;
  if (s != 0 && !store_not_found(s) && h->quiet == 0) {
    st_close(item, 0);
    store_damaged(h, "QPOInfo", st_damage_problem(s));
  }
  if (s != 0 && store_not_found(s) && h == fm->in_store && h->quiet == 0) {
    // Every group of a stored model keeps its response layout.
    store_damaged(h, "QPOInfo", kStoreMissingForModel);
  }
  if (s != 0) {
    store_status_rule(h, s);  // a missing QPOInfo is a failure too
    result = 2;
  } else if (store_io_parm_names(ctx, kStoreModeRead) != 0) {
    result = 2;
  }
  ctx->worst_status = std::max(ctx->worst_status, h->worst_status);
  st_close(item, 0);
  return result;
}

int32_t store_write_parm_sample(EngineContext* ctx, double* buffer) {
  AnalysisState* as = ctx->analysis;
  FittedModel* fm = ctx->model;
  ItemStoreHandle* h = fm != nullptr ? fm->out_store : nullptr;
  if (as == nullptr || h == nullptr || fm->sample_fetch == nullptr ||
      fm->sample_context == nullptr) {
    return 0;
  }
  const ModelDescription* m =
      as->model_description != nullptr ? as->model_description : store_current_model(ctx);
  const int32_t n = as->parm_count;
  if (m == nullptr || n <= 0) return 0;
  if (st_ensure_mode(h, kStoreModeWrite) != 0) return 5;
  double* own = nullptr;
  if (buffer == nullptr) {
    own = st_alloc_array<double>(ctx->item_pool, n, false);
    buffer = own;
  }
  if (as->samples_total == 0) {
    for (int64_t index = 0; fm->sample_fetch(fm->sample_context, index, buffer) != 0; ++index) {
      ++as->samples_total;
      if (sample_complete(buffer, n)) ++as->samples_valid;
    }
  }
  int32_t result = 0;
  StoreItem* item = nullptr;
  // The count is stored as an int32: a larger one cannot be written truly.
  int32_t s = as->samples_valid > INT32_MAX
                  ? kStoreDamaged
                  : st_open(h->by_dir, &item, "ParmSample", kStoreKindItem, kStoreAccessWrite);
  if (s == 0) s = wqItemStoreWrite(item, "l", static_cast<int32_t>(as->samples_valid));
  // Each record holds the parameter count of values the sample delivers, so
  // that the stored count and the records agree for every response layout.
  const char* signature = st_signature(h, n, 'd');
  for (int64_t index = 0; s == 0 && fm->sample_fetch(fm->sample_context, index, buffer) != 0;
       ++index) {
    if (index >= as->samples_total) {
      // More samples than were counted: the stored count would be wrong.
      if (h->quiet == 0) {
        wqStatusReport(nullptr, -1);
        h->worst_status = std::max(h->worst_status, kHostErrorStoreOrOption);
      }
      result = 5;
      break;
    }
    if (sample_complete(buffer, n)) s = wqItemStoreWrite(item, signature, buffer);
  }
  const int32_t c = st_close(item, 0);
  if (s == 0) s = c;
  if (s != 0) {
    store_status_rule(h, s);
    result = 5;
  }
  if (own != nullptr) pool_free(ctx->item_pool, own);
  return result;
}
