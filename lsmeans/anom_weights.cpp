/*
 * Computes the weights and the weighted mean row against which analysis-of-means comparisons of
 * least-squares means are made. The rows come from the slice's block or the effect's own, and each
 * is weighted by the inverse of its variance factor. Weights, centre row and centre estimate are
 * left in the work record, so a caller may read them only after a return of 1. When the weights
 * cannot be formed, the requests in that record are cleared and 0 is returned.
 */
#include "lsmeans/anom_weights.h"

#include <cstring>

#include "engine/fit/fit_quantities.h"
#include "engine/kernel/memory.h"
#include "engine/kernel/text.h"
#include "host/engine_records.h"
#include "host/message_numbers.h"
#include "host/missing.h"
#include "host/services.h"
#include "host/statement_options.h"
#include "host/store_records.h"
#include "inference/estimability.h"
#include "numeric/packed_products.h"
#include "store/analysis_state.h"

namespace {

// The singularity tolerance of the variance factors when the procedure set
// none.
constexpr double kDefaultTolerance = 1.110223024625157e-12;

// Clears the differences along with both ANOM requests, so none of the three stays set after a
// failure.
void switch_off(EstimateWork* work) { work->diffs = work->plot_anom = work->anom = 0; }

void not_possible(EngineContext* ctx, EstimateWork* work) {
  const char* name = work->cur_effect->name;
  wqMessageIssue(kMessageGroupEngine, kMsgAnomNotPossible,
                 text_trimmed_length(name, static_cast<int32_t>(std::strlen(name))), name);
  ctx->by_group_noted = 1;
  switch_off(work);
}

}  // namespace

// Returns 0 when nothing was asked for or the requests were switched off, and 1 when weights and
// centre row are ready, even if the plot alone was dropped.
int32_t lsmeans_anom_weights(EngineContext* ctx, EstimateWork* work) {
  if (work->anom == 0 && work->plot_anom == 0) return 0;
  AnalysisState* as = ctx->analysis;
  const LBlock* block = work->is_slice != 0 ? work->slice_lblock : work->lblock;
  const int32_t R = block->rows;
  const int32_t K = block->model->column_count;
  // 1. A multinomial response has no weights.
  if (ctx->distribution == distribution::kMultinomial) {
    // The message depends on ANOM being the difference type; otherwise the requests are dropped
    // silently.
    if (work->diff_type == lsmeans_opt::kDiffAnom) {
      wqMessageIssue(kMessageGroupEngine, as->response_kind == kResponseCumulative
                                              ? kMsgAnomCumulative
                                              : kMsgAnomGlogit);
      ctx->by_group_noted = 1;
    }
    switch_off(work);
    return 0;
  }
  // 2. A row with a missing coefficient.
  if (work->row_missing != nullptr) {
    for (int32_t i = 0; i < R; ++i) {
      if (work->row_missing[i] != 0) {
        not_possible(ctx, work);
        return 0;
      }
    }
  }
  // 3. The generalized inverse of X'X.
  const DesignState* design = ctx->model != nullptr ? ctx->model->design : nullptr;
  const bool with_data =
      design != nullptr && design->source != nullptr && design->source->data_set != nullptr;
  fit_quantity_ensure(ctx, kCodeXpXI, with_data);
  // The inverse may still be absent after the call above, so both the flag and the pointer are
  // tested before use.
  if (as->available[kFitXpXI] == 0 || as->xpxi == nullptr) {
    const ItemStoreHandle* in = ctx->model != nullptr ? ctx->model->in_store : nullptr;
    if (in != nullptr) {
      wqMessageIssue(kMessageGroupEngine, kMsgAnomNoInverse, in->name_length, in->full_name);
      if (ctx->worst_status < 4) ctx->worst_status = 4;
      ctx->by_group_noted = 1;
    }
    switch_off(work);
    return 0;
  }
  // 4. Weights: 1 / v_i, or all 1 when some row is not estimable.
  if (work->anom_weights == nullptr) {
    // Allocated once per work record and kept, hence sized for the larger of this block and the
    // largest effect.
    work->anom_weights = engine_pool_array<double>(
        ctx, work->pool, R > work->max_effect_levels ? R : work->max_effect_levels);
  }
  if (work->anom_centre == nullptr)
    work->anom_centre = engine_pool_array<double>(ctx, work->pool, K);
  double* w = work->anom_weights;
  const double tolerance = ctx->model != nullptr && ctx->model->tolerances[kTolSingular] > 0.0
                               ? ctx->model->tolerances[kTolSingular]
                               : kDefaultTolerance;
  double total = 0.0;
  bool usable = true;
  // Equal weights need no variance factors: 4 rows give a total of 4 and 0.25 each after scaling.
  if (work->n_nonestimable > 0) {
    for (int32_t i = 0; i < R; ++i) w[i] = 1.0;
    total = R;
  } else {
    for (int32_t i = 0; i < R; ++i) {
      const double v =
          packed_quad_form(block->coefficients + static_cast<int64_t>(i) * K, as->xpxi, K, 1);
      // Written as a negation so that a NaN fails too, as in the test of the total, which also
      // stops a block without rows.
      if (!(v > tolerance)) {
        usable = false;
        break;
      }
      w[i] = 1.0 / v;
      total += w[i];
    }
  }
  // 5. A total that cannot scale the weights.
  if (!usable || !(total >= tolerance)) {
    not_possible(ctx, work);
    return 0;
  }
  // 6. Weights summing to 1 and the centre row.
  double* centre = work->anom_centre;
  // The buffer may hold an earlier call's row, and the loop below accumulates into it.
  std::memset(centre, 0, sizeof(double) * static_cast<size_t>(K));
  for (int32_t i = 0; i < R; ++i) {
    // Variance factors 0.5, 0.25 and 0.25 give 2, 4 and 4 with total 10, hence weights 0.2, 0.4
    // and 0.4.
    w[i] /= total;
    const double* row = block->coefficients + static_cast<int64_t>(i) * K;
    for (int32_t j = 0; j < K; ++j) centre[j] += w[i] * row[j];
  }
  // 7. The centre of the ANOM plot must be estimable.
  if (work->plot_anom != 0) {
    double e = 0.0;
    for (int32_t j = 0; j < K; ++j) e += centre[j] * as->parameters[j];
    work->control_estimate = e;
    int32_t flag = 0;
    // Wraps the centre as a one-row block so that it passes through the estimability check for
    // coefficient rows.
    const LBlock one{block->model, 1, 0, centre};
    if (lmat_check_estimability(&one, as->estimability, work->sing_tol, &flag) != 0) {
      // Only the plot is lost here; the differences and the ANOM request stand.
      work->plot_anom = 0;
      wqMessageIssue(kMessageGroupEngine, kMsgAnomCentreNotEstimable);
      ctx->by_group_noted = 1;
    }
  }
  return 1;
}
