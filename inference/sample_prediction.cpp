// Predictions summarised over posterior parameter samples.
#include "inference/sample_prediction.h"

#include <cmath>

#include "design/design_records.h"
#include "engine/fit/fit_quantities.h"
#include "engine/kernel/memory.h"
#include "host/binding.h"
#include "host/services.h"
#include "inference/inference_values.h"
#include "numeric/links.h"
#include "posterior/mcmc_summary.h"

using inference_values::dot;
using inference_values::missing_value;

namespace {

// The equal-tail limits use the empirical distribution function with
// averaging.
constexpr int32_t kPercentileDefinition = 5;

// The model's offset variable, or null.
const ModelVariable* offset_of(const EngineContext* ctx) {
  const DesignState* d = ctx->model != nullptr ? ctx->model->design : nullptr;
  return d != nullptr ? d->offset_var : nullptr;
}

double row_dot(const double* x, const double* b, int32_t n) {
  double s = 0.0;
  // A missing sum comes back as the ordinary missing value dot(), so callers need one check on the
  // result.
  for (int32_t i = 0; i < n; ++i) s += x[i] * b[i];
  return missing_value(s) ? dot() : s;
}

bool any_missing(const double* x, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    if (missing_value(x[i])) return true;
  }
  return false;
}

// Asks for at least one value, so a request for zero still gets an array; the contents start
// undefined.
double* pool_doubles(EngineContext* ctx, HostPool* pool, int64_t n) {
  return static_cast<double*>(engine_alloc(
      ctx, pool, (n > 0 ? n : 1) * static_cast<int64_t>(sizeof(double)), kAllocUninit));
}

// The work arrays for n samples and p parameters, made on first use (and
// again when a later call needs more room).
void ensure_work(EngineContext* ctx, SamplePredictionSummary* s, int64_t n, int32_t p) {
  if (s->work_pool == nullptr) {
    HostTask* task = host_current_task();
    HostPool* pool = nullptr;
    if (wqPoolCreate(&pool, nullptr, 1024, kPoolWork,
                     task != nullptr ? task->task_pool : nullptr) != 0 ||
        pool == nullptr) {
      engine_out_of_memory(ctx);
    }
    s->work_pool = pool;
    // With the rooms at -1 even a request for 0 samples or parameters counts as growth.
    s->sample_room = -1;
    s->parameter_room = -1;
  }
  if (s->sample_vec == nullptr || p > s->parameter_room) {
    s->sample_vec = pool_doubles(ctx, s->work_pool, p);
    s->parameter_room = p;
  }
  if (s->sample_preds == nullptr || n > s->sample_room) {
    s->sample_preds = pool_doubles(ctx, s->work_pool, n);
    // The percentile routine needs as many order values as there are predictions, so the old array
    // is dropped here and remade below at the new size.
    s->order_work = nullptr;
    s->sample_room = n;
  }
  // Sized by the room rather than by n, because a later call may be the first to ask for limits
  // while the predictions already have a larger room.
  if (s->need_limits != 0 && s->order_work == nullptr) {
    s->order_work = pool_doubles(ctx, s->work_pool, s->sample_room);
  }
}

// Equal-tail limits of the n values at alpha by the percentile routine.
void equal_tail(SamplePredictionSummary* s, int32_t n) {
  // Both limits start missing and stay so for no values, an alpha outside (0, 1) or a failing
  // percentile routine.
  s->pred_lower = s->pred_upper = dot();
  const double alpha = s->pred_alpha;
  if (n < 1 || missing_value(alpha) || !(alpha > 0.0 && alpha < 1.0)) return;
  double alphas[1] = {alpha};
  double limits[2];
  double tail_pairs[2];
  double merged[2];
  uint8_t tags[2];
  double fractions[2];
  double lower_positions[2];
  double upper_positions[2];
  double lower_values[2];
  double upper_values[2];
  McmcPercentileRequest request{};
  // One alpha is requested, so the work arrays hold two values: with alpha 0.05, limits[0] is the
  // 2.5% point and limits[1] the 97.5% point.
  request.requested = 1;
  request.alphas = alphas;
  request.eqt_len = 1;
  request.definition = kPercentileDefinition;
  request.limits = limits;
  request.tail_pairs = tail_pairs;
  request.merged = merged;
  request.merged_tags = tags;
  request.fractions = fractions;
  request.lower_positions = lower_positions;
  request.upper_positions = upper_positions;
  request.lower_values = lower_values;
  request.upper_values = upper_values;
  if (mcmc_percentiles(s->sample_preds, n, s->order_work, &request) != 0) return;
  s->pred_lower = limits[0];
  s->pred_upper = limits[1];
}

void sample_path(EngineContext* ctx, AnalysisState* as, SamplePredictionSummary* s,
                 const ModelVariable* offset) {
  const FittedModel* fm = ctx->model;
  const int32_t p = as->parm_count;
  // This first call makes the parameter vector, which the counting loop needs before the number of
  // samples is known; the second makes room for the predictions.
  ensure_work(ctx, s, 0, p);
  int64_t room = as->samples_total;
  if (room <= 0) {
    // Not counted yet: as many as the iterator delivers.
    room = 0;
    while (fm->sample_fetch(fm->sample_context, room, s->sample_vec) != 0) ++room;
  }
  ensure_work(ctx, s, room, p);
  const auto link = static_cast<uint32_t>(ctx->link);
  const double tol = fm->tolerances[kTolSingular];
  double sum = 0.0;
  double squares = 0.0;
  int64_t n = 0;
  for (int64_t i = 0; i < room; ++i) {
    if (fm->sample_fetch(fm->sample_context, i, s->sample_vec) == 0) break;
    if (any_missing(s->sample_vec, p)) continue;
    double v = row_dot(s->design_row, s->sample_vec, p);
    // The offset belongs to the linear predictor, so it is added before the inverse link is
    // applied.
    if (offset != nullptr && !missing_value(v)) v += offset->value;
    if (s->use_ilink != 0) v = link_inverse(link, v, ctx->link_power, tol);
    if (missing_value(v)) continue;
    // Skipped samples leave no gaps: n never passes i, so the write stays within room and the
    // percentile routine is given the first n values only.
    s->sample_preds[n++] = v;
    sum += v;
    if (s->need_sd != 0) squares += v * v;
  }
  s->sample_count = n;
  if (s->need_sd == 0) {
    s->pred_sd = dot();
  } else if (n < 2) {
    s->pred_sd = 0.0;
  } else {
    // Predictions 1, 2 and 3 give sum 6 and squares 14, so ss is 14 - 36 / 3 = 2 and the deviation
    // sqrt(2 / 2) = 1. Rounding can push ss below 0, which gives a missing deviation.
    const double ss = squares - sum * sum / static_cast<double>(n);
    s->pred_sd = ss < 0.0 ? dot() : std::sqrt(ss / static_cast<double>(n - 1));
  }
  s->pred_mean = n == 0 ? dot() : sum / static_cast<double>(n);
  if (s->need_limits != 0) equal_tail(s, static_cast<int32_t>(n));
}

void plain_path(EngineContext* ctx, AnalysisState* as, SamplePredictionSummary* s,
                const ModelVariable* offset) {
  s->sample_count = -1;
  if (as->available == nullptr || as->available[kFitParameters] == 0) {
    fit_quantity_ensure(ctx, kCodeParameters, false);
  }
  // Checked again because the request above may not have produced the parameters; the prediction
  // is then missing.
  if (as->available == nullptr || as->available[kFitParameters] == 0 || as->parameters == nullptr ||
      s->design_row == nullptr) {
    s->pred_mean = dot();
    return;
  }
  double v = row_dot(s->design_row, as->parameters, as->parm_count);
  if (offset != nullptr && !missing_value(v) && !missing_value(offset->value)) v += offset->value;
  s->pred_mean = v;
}

}  // namespace

int32_t infer_sample_prediction(EngineContext* ctx, AnalysisState* as, SamplePredictionSummary* s) {
  const ModelVariable* offset = offset_of(ctx);
  if (offset != nullptr && missing_value(offset->value)) {
    s->pred_mean = s->pred_sd = s->pred_lower = s->pred_upper = dot();
    return 0;
  }
  // A non-identity link with predict_linear off goes through the samples even when the caller set
  // none of the three flags; use_ilink alone still decides whether the values are transformed.
  const bool summary =
      s->use_ilink != 0 || s->need_limits != 0 || s->need_sd != 0 ||
      (ctx->predict_linear == 0 && ctx->link != static_cast<int32_t>(kLinkIdentity));
  const bool have_samples = ctx->model != nullptr && ctx->model->sample_fetch != nullptr;
  if (summary && have_samples && s->design_row != nullptr) {
    sample_path(ctx, as, s, offset);
  } else {
    plain_path(ctx, as, s, offset);
  }
  return 0;
}
