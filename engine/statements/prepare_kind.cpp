// Per-kind preparation of statements (see prepare_kind.h).
#include "engine/statements/prepare_kind.h"

#include <algorithm>
#include <cstring>

#include "engine/statements/effect_association.h"
#include "host/item_records.h"
#include "host/message_numbers.h"
#include "host/missing.h"
#include "host/services.h"
#include "store/item_store_handle.h"

namespace {

constexpr int32_t kDenDFSlot = 12;  // the fitted model's item slot of member 18

// An item set, or an input store with at least one BY variable, gives 11; anything else gives 5. A
// store with by_var_count 2 therefore yields 11.
int32_t missing_status(const EngineContext* ctx) {
  const ItemStoreHandle* in = ctx->model != nullptr ? ctx->model->in_store : nullptr;
  return ctx->item_set != nullptr || (in != nullptr && in->by_var_count > 0) ? 11 : 5;
}

void raise_warning(EngineContext* ctx) {
  // Taking the maximum keeps a more severe status: 0 becomes 4, but 8 stays 8.
  ctx->worst_status = std::max(ctx->worst_status, 4);
  ctx->by_group_noted = 1;
}

// A warning that names the store the quantities were read from.
void store_warning(EngineContext* ctx, int32_t number) {
  // The switch silences both the message and the raised status; callers still return their own
  // failure status.
  if (ctx->no_missing_quantities) return;
  const ItemStoreHandle* store = ctx->read_store;
  wqMessageIssue(kMessageGroupEngine, number, store != nullptr ? store->name_length : 0,
                 store != nullptr ? store->full_name : "");
  raise_warning(ctx);
}

void plain_warning(EngineContext* ctx, int32_t number) {
  if (ctx->no_missing_quantities) return;
  wqMessageIssue(kMessageGroupEngine, number);
  raise_warning(ctx);
}

// The answer is handed to fit_quantity_ensure as its last argument by stmt_prepare_kind.
bool bound_to_data(const EngineContext* ctx) {
  const DesignState* d = ctx->model != nullptr ? ctx->model->design : nullptr;
  return d != nullptr && d->source != nullptr && d->source->data_set != nullptr;
}

int32_t effect_count(const AnalysisState* as) {
  return as->model_description != nullptr ? as->model_description->effect_count : 0;
}

// The per-effect denominator degrees of freedom.
int32_t denominator_df(EngineContext* ctx, AnalysisState* as) {
  const int32_t method = ctx->ddf_method;
  const int32_t effects = effect_count(as);
  double* den_df = as->effect_df != nullptr ? as->effect_df->den_df : nullptr;
  // The result is ignored because the available flag read next decides. If the values are absent,
  // kDdfFromDenDF falls through to the constant fill at the end.
  fit_quantity_ensure(ctx, kCodeDenDF, false);
  const bool have_den_df = as->available[kFitDenDF] != 0;
  if (method == kDdfFromDenDF && have_den_df) {
    ItemRecord* r = ctx->model != nullptr ? ctx->model->items[kDenDFSlot] : nullptr;
    // When the item already is the target array there is nothing to copy, and memcpy must not be
    // given overlapping ranges.
    if (r != nullptr && r->data != nullptr && den_df != nullptr && den_df != r->data &&
        effects > 0) {
      std::memcpy(den_df, r->data, sizeof(double) * static_cast<size_t>(effects));
    }
    return 0;
  }
  fit_quantity_ensure(ctx, kCodeKRSatInfo, false);
  if (method == kDdfFromDfData || method == kDdfFromDfDataSecondOrder) {
    const bool have = as->available[kFitKRSatInfo] != 0;
    const KRSatInfo* info = ctx->model != nullptr ? ctx->model->kr_sat_info : nullptr;
    // kDdfFromDfData accepts whatever method the stored information carries, while the
    // second-order method needs information recorded with that same method. A mismatch gets a
    // different warning from absent data, but the same status.
    if (have && (method == kDdfFromDfData ||
                 (info != nullptr && info->method == kDdfFromDfDataSecondOrder))) {
      as->ddf_method = method;
      return 0;
    }
    plain_warning(ctx, have ? kMsgDfDataOtherMethod : kMsgDfDataMissing);
    return missing_status(ctx);
  }
  if (den_df != nullptr) {
    const double df = method == kDdfInfinite ? missing::letter('I') : as->effect_df->default_df;
    std::fill(den_df, den_df + effects, df);
  }
  return 0;
}

}  // namespace

int32_t stmt_prepare_kind(EngineContext* ctx, int32_t kind) {
  AnalysisState* as = ctx->analysis;
  if (as == nullptr || as->available == nullptr) return missing_status(ctx);
  const bool bound = bound_to_data(ctx);
  const bool samples = ctx->model != nullptr && ctx->model->sample_fetch != nullptr;
  // These two kinds cannot go on without parameters. Fit information is requested as well, but its
  // absence does not stop them.
  if (kind == kKindEffectplot || kind == kKindCode) {
    if (fit_quantity_ensure(ctx, kCodeParameters, bound) != 0) {
      if (ctx->model != nullptr && ctx->model->in_store != nullptr) {
        store_warning(ctx, kMsgParametersMissing);
      }
      return missing_status(ctx);
    }
    fit_quantity_ensure(ctx, kCodeFitInfo, bound);
  } else if (kind != kKindScore && kind != kKindShow) {
    fit_quantity_ensure(ctx, kCodeFitInfo, bound);
    if (as->available[kFitFitInfo] != 0 && ctx->model != nullptr &&
        ctx->model->fit_info != nullptr) {
      // This must happen before denominator_df runs at the end, since that fills the array from
      // default_df. Without fit information the earlier default stays.
      if (as->effect_df != nullptr) as->effect_df->default_df = ctx->model->fit_info->values[4];
    }
    if (samples && kind == kKindTest) {
      wqMessageIssue(kMessageGroupEngine, kMsgNotOnSamples, "TEST");
      return 5;
    }
    // A model with a sample fetch skips the parameter and covariance requirement.
    if (!samples) {
      // Covariance is not requested once parameters have failed, so its flag may still be 0 and
      // both warnings below can appear.
      const bool ok = fit_quantity_ensure(ctx, kCodeParameters, bound) == 0 &&
                      fit_quantity_ensure(ctx, kCodeCovariance, bound) == 0;
      if (!ok) {
        if (ctx->model != nullptr && ctx->model->in_store != nullptr) {
          if (as->available[kFitParameters] == 0) store_warning(ctx, kMsgParametersMissing);
          if (as->available[kFitCovariance] == 0) store_warning(ctx, kMsgCovarianceMissing);
        }
        return missing_status(ctx);
      }
    }
  }
  return denominator_df(ctx, as);
}

// Returns 0 when there are no constructed members to serve, and 5 when no matrix is found or the
// attachment fails.
int32_t effect_association_prepare(EngineContext* ctx) {
  AnalysisState* as = ctx->analysis;
  if (as == nullptr || as->has_ce_members == 0) return 0;
  const double* crossproducts = nullptr;
  // X'X is preferred and the Hessian is the fallback; each must both be delivered without error
  // and be flagged available.
  if (fit_quantity_ensure(ctx, kCodeXpX, true) == 0 && as->available[kFitXpX] != 0) {
    crossproducts = as->xpx;
  } else if (fit_quantity_ensure(ctx, kCodeHessian, true) == 0 && as->available[kFitHessian] != 0) {
    crossproducts = as->hessian;
  }
  if (crossproducts == nullptr) {
    plain_warning(ctx, kMsgAssociationMissing);
    return 5;
  }
  ModelDescription* model = as->model_description;
  // The matrix must be packed with order parm_count, as n(n+1)/2 values are copied from it: 10 for
  // 4 parameters.
  const int32_t status =
      effect_attach_crossproducts(model, crossproducts, as->parm_count, 0, as->pool);
  // Ownership is recorded only for effects whose allocator is the analysis pool. Without the null
  // test, effects with no allocator would match a null pool.
  if (model != nullptr && as->pool != nullptr) {
    for (int32_t e = 0; e < model->effect_count; ++e) {
      if (model->effects[e].association_allocator == as->pool) as->ce_buffers_owned = 1;
    }
  }
  return status != 0 ? 5 : 0;
}
