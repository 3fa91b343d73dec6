// The prediction of an effect plot at one point: the design row of the
// DesignState's current values and levels, the predicted value (x'b, a
// sample summary, a cumulative or generalized-logit level, or the builder's
// callback), the limits of the mean and of a prediction, the residual and
// the standardized residual, left in the statement's ObsStatistics.
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "design/design.h"
#include "effectplot/effectplot_data.h"
#include "effectplot/obs_statistics.h"
#include "engine/fit/cache/fit_matrix_cache.h"
#include "engine/fit/fit_quantities.h"
#include "engine/kernel/memory.h"
#include "engine/kernel/vector.h"
#include "host/missing.h"
#include "host/services.h"
#include "inference/estimability.h"
#include "inference/inference_kernel.h"
#include "inference/sample_prediction.h"
#include "numeric/exp_pow.h"
#include "numeric/links.h"
#include "numeric/normal.h"
#include "numeric/packed_products.h"
#include "numeric/t_f_chisq.h"
#include "numeric/vector_kernels.h"
#include "store/analysis_state.h"

namespace {

// The largest rounding error below zero that effectplot_clean_variance still turns into a zero
// variance.
constexpr double kVarianceFloor = 1.110223024625157e-13;
constexpr double kDefaultTolerance = 1.110223024625157e-12;
// These two bounds keep pi (1 - pi) above zero in the multinomial standardized residual, where it
// is a divisor.
constexpr double kProbFloor = 1.110223024625157e-16;
constexpr double kProbCeiling = 0.9999999999999999;
// The logarithms of the largest finite and the smallest normal double: between them exp neither
// overflows nor loses precision to denormals.
constexpr double kExpHigh = 709.782712893384;
constexpr double kExpLow = -708.3964185;

double dot() { return missing::ordinary(); }
bool miss(double x) { return missing::is_missing(x); }

// Without a model, or with a singularity tolerance that is zero, negative or missing, the default
// applies, so the result is always positive.
double fit_tolerance(const EngineContext* ctx) {
  const double t = ctx->model != nullptr ? ctx->model->tolerances[kTolSingular] : 0.0;
  return t > 0.0 && !miss(t) ? t : kDefaultTolerance;
}

bool has_quantity(const AnalysisState* as, int32_t flag) {
  return as != nullptr && as->available != nullptr && as->available[flag] != 0;
}

// Only the seven computed results are cleared. The observed value, weight and frequency in the
// same record stay, because the prediction reads or restores them later.
void reset_results(ObsStatistics* o) {
  o->predicted = o->residual = o->lclm = o->uclm = o->lcl = o->ucl = o->student = dot();
}

// A variable without spread (scale 0 or less) becomes 0 instead of dividing by zero. The callers
// test for a missing x first.
double standardized(const ModelVariable& v, double x) {
  return v.scale > 0 ? (x - v.centre) / v.scale : 0.0;
}

// Adds the offset to a value that is not missing.
double plus_offset(const DesignState* ds, double value) {
  if (ds->offset_var == nullptr || miss(value)) return value;
  return value + ds->offset_var->value;
}

// A missing operand gives ".", so no arithmetic is done on a missing value.
double residual_of(double observed, double predicted) {
  return miss(observed) || miss(predicted) ? dot() : observed - predicted;
}

// x'V x of one row over k parameters, through the sandwich kernel.
double row_variance(const AnalysisState* as, const double* row, int32_t k, double* work) {
  double v = 0.0;
  packed_sandwich_rows(as->covariance, k, row, 1, &v, work, 0);
  return v;
}

// The normal quantile at prob, computed once for the points of a pass.
double normal_quantile(EffectPlotState* st, double prob) {
  // A cache of one entry keyed by the exact probability; a different alpha simply replaces it.
  if (st->normal_prob != prob) {
    st->normal_quantile = prob_normal_quantile(prob);
    st->normal_prob = prob;
  }
  return st->normal_quantile;
}

// The variance of a design row, which has few nonzero elements: the terms of
// its zero elements are left out (the same sums otherwise).
double design_row_variance(const EffectPlotState* st, const AnalysisState* as, const double* x,
                           int32_t k) {
  // The sparse form needs an index buffer with room for all k positions, the case of a row without
  // zeros; otherwise the full quadratic form is used.
  if (st->quad_index == nullptr || k > st->quad_index_room) {
    return packed_quad_form(x, as->covariance, k, 1);
  }
  return packed_quad_form_nonzero(x, as->covariance, k, st->quad_index);
}

// Builds the design row into x; the values of a standardized model are
// standardized while the row is built and put back afterwards.
void fill_design_row(EngineContext* ctx, EffectPlotState* st, double* x) {
  DesignState* ds = st->design_state;
  ModelDescription* m = ds->model;
  const int32_t nc = m->cont_var_count;
  const bool scaled = (m->coding_flags & kCodingNoStandardize) == 0 && nc > 0;
  if (scaled) {
    // Allocated at the first standardized point and reused afterwards, so the number of continuous
    // variables must not grow while st is in use.
    if (st->input_save == nullptr) {
      st->input_save = static_cast<double*>(engine_alloc(ctx, st->pool, int64_t{nc} * 8, 0));
    }
    // The raw values are saved because the standardization overwrites ds->inputs, the array the
    // row builder works from.
    std::memcpy(st->input_save, ds->inputs, sizeof(double) * static_cast<size_t>(nc));
    for (int32_t i = 0; i < nc; ++i) {
      if (!miss(ds->inputs[i])) ds->inputs[i] = standardized(m->cont_vars[i], ds->inputs[i]);
    }
  }
  design_fill_row(ds, nullptr, nullptr, x);
  // The raw values must be back before returning: the prediction callback receives ds->inputs, and
  // standardizing them again at a later step would give a wrong row.
  if (scaled) std::memcpy(ds->inputs, st->input_save, sizeof(double) * static_cast<size_t>(nc));
}

// Whether the one-row L block x is estimable (the phase-1 check).
bool estimable(EngineContext* ctx, EffectPlotState* st, double* x, double tol) {
  // Outside phase 1, or when the check is not requested, the row counts as estimable without being
  // tested.
  if (st->phase != 1 || st->spec->check_estimable == 0) return true;
  LBlock block{};
  // The block describes a single L row that borrows x, so nothing is copied or owned here. A
  // nonzero return of the check counts as not estimable.
  block.model = st->design_state->model;
  block.rows = 1;
  block.coefficients = x;
  int32_t flag = 0;
  return lmat_check_estimability(&block, ctx->analysis->estimability, tol, &flag) == 0;
}

void trace_row(const EffectPlotState* st, const double* x, int32_t n) {
  if (st->phase != 1 || st->spec->trace_level != 2) return;
  wqOutputSelect(nullptr, -1);
  wqTextPrintfTo(nullptr, "x: ");
  for (int32_t j = 0; j < n; ++j) wqTextPrintfTo(nullptr, " %5g", x[j]);
  wqLineEndAlt();
  wqOutputSelect(nullptr, 0);
}

// What the helpers of one point share. The pointers are borrowed; x has n elements, one per design
// column, and z is the normal quantile for the limits.
struct PointContext {
  EngineContext* ctx;
  PlotBuilder* b;
  EffectPlotState* st;
  AnalysisState* as;
  ObsStatistics* o;
  double* x;
  int32_t n;
  int32_t k;  // current response level, -1 without one
  double tol;
  double z;
};

// The slope sum of a cumulative level: sum over j >= 1 of x[j] beta[C + j - 1].
double cumulative_predictor(const PointContext& p, int32_t level, int32_t c) {
  // The parameters start with c intercepts, one per cumulative level, followed by the slopes
  // common to all levels.
  const double* beta = p.as->parameters;
  double eta = beta[level];
  // x[0] belongs to the intercept and is skipped. With c = 3 and n = 3, level 1 gives beta[1] +
  // x[1] beta[3] + x[2] beta[4].
  for (int32_t j = 1; j < p.n; ++j) eta += p.x[j] * beta[c + j - 1];
  return plus_offset(p.st->design_state, eta);
}

// The generalized-logit model with the inverse link: the probability of
// level k and its delta-method limits. false: failure exit (not estimable).
bool glogit_probability(PointContext& p, int32_t levels, int32_t r) {
  EffectPlotState* st = p.st;
  ObsStatistics* o = p.o;
  const int32_t c = levels - 1;
  const int32_t params = c * p.n;
  double* lw = st->ord_level_work;
  double* L = st->ord_param_work;
  const double* beta = p.as->parameters;
  const double offset =
      st->design_state->offset_var != nullptr ? st->design_state->offset_var->value : 0.0;
  for (int32_t i = 0; i < levels; ++i) lw[i] = offset;
  // Each design column owns c neighbouring parameters, one per nonreference logit. With c = 2,
  // x[1] is written to L[2] and L[3].
  for (int32_t j = 0; j < p.n; ++j) {
    for (int32_t m = 0; m < c; ++m) L[j * c + m] = p.x[j];
  }
  if (!estimable(p.ctx, st, p.x, p.tol)) return false;
  // i runs over the levels and m over the logits; m stands still at the reference level, which has
  // no parameters.
  for (int32_t i = 0, m = 0; i < levels; ++i) {
    if (i == r) continue;
    double s = 0.0;
    for (int32_t j = 0; j < p.n; ++j) s += L[j * c + m] * beta[j * c + m];
    lw[i] += s;
    ++m;
  }
  // The reference predictor is 0 without the offset, so the offset does not cancel out of the
  // probabilities.
  lw[r] = 0.0;
  // Subtracting the largest predictor leaves the ratios unchanged and keeps the exponents from
  // overflowing. Predictors 1 and 0 become exp(0) = 1 and exp(-1) = 0.368, hence the probabilities
  // 0.731 and 0.269.
  const double top = vec_max(lw, levels);
  double sum = 0.0;
  for (int32_t i = 0; i < levels; ++i) {
    if (miss(lw[i])) continue;
    const double d = lw[i] - top;
    lw[i] = d > kExpHigh ? missing_infinity() : d < kExpLow ? 0.0 : exp_checked(d);
    if (!miss(lw[i])) sum += lw[i];
  }
  const int32_t k = p.k;
  // No usable level gives a missing prediction but still returns true: false is kept for a row
  // that is not estimable, which makes the caller raise its warning flag.
  if (k < 0 || k >= levels || miss(lw[k]) || sum == 0.0) {
    o->predicted = o->lclm = o->uclm = dot();
    return true;
  }
  for (int32_t i = 0; i < levels; ++i) {
    // The probabilities of all levels stay in st->ord_level_work, where standardized_residual
    // reads them for the mosaic.
    if (!miss(lw[i])) lw[i] /= sum;
  }
  const double pk = lw[k];
  o->predicted = pk;
  o->lclm = o->uclm = dot();
  if (p.b->clm != 0 && has_quantity(p.as, kFitCovariance)) {
    for (int32_t i = 0, m = 0; i < levels; ++i) {
      if (i == r) continue;
      // The derivative of pk by the predictor of level i, which turns L into the gradient by the
      // parameters. With pk = 0.7 and another level at 0.2, the factors are 0.21 and -0.14. For
      // the reference level itself only the second form occurs.
      const double g = i == k ? pk * (1.0 - pk) : -pk * lw[i];
      for (int32_t j = 0; j < p.n; ++j) L[j * c + m] *= g;
      ++m;
    }
    const double v = effectplot_clean_variance(row_variance(p.as, L, params, st->quad_work), p.tol);
    if (!miss(v)) {
      const double h = p.z * std::sqrt(v);
      // The symmetric limits may leave the range of a probability and are cut to [0, 1].
      o->lclm = std::fmax(0.0, std::fmin(1.0, pk - h));
      o->uclm = std::fmax(0.0, std::fmin(1.0, pk + h));
    }
  }
  return true;
}

// The multinomial prediction (distribution 11). false: failure exit.
bool multinomial_prediction(PointContext& p, double* previous, bool* last_level) {
  EffectPlotState* st = p.st;
  ObsStatistics* o = p.o;
  const EffectPlotSpec* spec = st->spec;
  const int32_t levels = st->resp_level_count;
  const int32_t r = st->resp_ref_level;
  const int32_t c = levels - 1;
  const int32_t k = p.k;
  if (st->response_kind == kResponseGeneralizedLogit) {
    if (spec->ilink != 0) return glogit_probability(p, levels, r);
    // The reference level has no logit of its own, so on the link scale its prediction is missing;
    // this is not a failure.
    if (k == r || k < 0) {
      o->predicted = o->lclm = o->uclm = dot();
      return true;
    }
    // The logits are numbered without the reference level: level 2 is logit 1 when r = 1, but
    // logit 2 when r = 3.
    const int32_t m = r < k ? k - 1 : k;
    const int32_t params = c * p.n;
    double* L = st->ord_param_work;
    // The work row is shared between points, and only every c-th element is set below; the rest
    // must be zero.
    vec_fill(0.0, L, params);
    for (int32_t j = 0; j < p.n; ++j) L[m + j * c] = p.x[j];
    if (!estimable(p.ctx, st, p.x, p.tol)) return false;
    o->predicted = plus_offset(st->design_state, vec_dot(L, p.as->parameters, params));
    o->lclm = o->uclm = dot();
    if (p.b->clm != 0 && !miss(o->predicted) && has_quantity(p.as, kFitCovariance)) {
      // A tolerance of 0 leaves kVarianceFloor as the only bound for a slightly negative variance.
      const double v = effectplot_clean_variance(row_variance(p.as, L, params, st->quad_work), 0.0);
      if (!miss(v)) {
        o->lclm = o->predicted - p.z * std::sqrt(v);
        o->uclm = o->predicted + p.z * std::sqrt(v);
      }
    }
    return true;
  }
  // Cumulative.
  if (!estimable(p.ctx, st, p.x, p.tol)) return false;
  // The reference level has no cumulative predictor. It stays missing and is reported through
  // last_level, so that plain_limits can give it the cumulative probability 1.
  double eta = dot();
  if (k == r) {
    *last_level = true;
  } else if (k >= 0) {
    eta = cumulative_predictor(p, k, c);
  }
  // The predictor one level below is needed to turn a cumulative probability into that of a single
  // category. The first level has nothing to subtract, so it stays missing.
  if (spec->category_probs_mean != 0 || (spec->category_probs != 0 && p.b->clm == 0)) {
    *previous = k <= 0 || k - 1 == r ? dot() : cumulative_predictor(p, k - 1, c);
  }
  o->predicted = eta;
  if (spec->mosaic_mode == 2) {
    // The mosaic needs every level at once. The 0 at the reference level only holds its place
    // until plain_limits writes 1 there on the inverse-link scale.
    for (int32_t i = 0; i < levels; ++i) {
      st->ord_level_work[i] = i == r ? 0.0 : cumulative_predictor(p, i, c);
    }
  }
  return true;
}

// The classical statistics of a linear model.
void classical_limits(PointContext& p) {
  ObsStatistics* o = p.o;
  EngineContext* ctx = p.ctx;
  if (p.b->clm == 0 && p.b->cli == 0) return;
  o->lclm = o->uclm = o->lcl = o->ucl = dot();
  if (!has_quantity(p.as, kFitCovariance)) return;
  // The request bits must be in the record before kObsCloseRequests is sent below.
  if (p.b->cli != 0) o->request |= 0x0c;
  if (p.b->clm != 0) o->request |= 0x30;
  const FitInfoRecord* fi = ctx->model != nullptr ? ctx->model->fit_info : nullptr;
  const double df = ctx->asymptotic != 0 ? missing_infinity()
                    : fi != nullptr      ? fi->values[4]
                                         : dot();
  // The fit's second value is sigma^2, the variance of one observation.
  const double sigma2 = fi != nullptr ? fi->values[kFitInfoScale] : dot();
  const double v = design_row_variance(p.st, p.as, p.x, p.as->parm_count);
  obs_stats_set_input(kObsCloseRequests, o, 0, 0, 0);
  const double prob = 1.0 - p.st->spec->alpha / 2.0;
  double q = dot();
  // Missing degrees of freedom, for instance without a fit record, select the normal quantile
  // instead of the t quantile.
  if (miss(df)) {
    q = normal_quantile(p.st, prob);
  } else if (p.st->t_prob == prob && p.st->t_df == df) {
    q = p.st->t_quantile;
  } else {
    // A failed quantile is cached as missing too, so the same probability and degrees of freedom
    // are not tried again at each point.
    if (prob_t_quantile(prob, df, &q) != 0) q = dot();
    p.st->t_prob = prob;
    p.st->t_df = df;
    p.st->t_quantile = q;
  }
  obs_stats_set_input(kObsInputModel, o, q, df, dot());
  // The covariance already contains sigma^2, so dividing it out leaves the leverage: v = 0.5 with
  // sigma^2 = 2 gives 0.25. A sigma^2 within the tolerance gives 0 rather than a division by
  // almost nothing.
  const double h = miss(sigma2) || miss(v) ? dot() : sigma2 > p.tol ? v / sigma2 : 0.0;
  // The limits are those of a new observation of weight 1; the observation's
  // own weight and frequency, which the observation pass wrote into the same
  // record, stay for the plot data (_WEIGHT, _FREQUENCY, FREQEXPAND and the
  // mosaic counts read them after the prediction).
  const double weight = o->weight, frequency = o->in_fit;
  obs_stats_set_input(kObsInputPoint, o, h, 1.0, 1.0);
  const double y = p.st->resp_work[p.b->response_index];
  obs_stats_set_input(kObsInputPrediction, o, y, o->predicted, sigma2);
  const double predicted = o->predicted;
  obs_stats_compute(o);
  // obs_stats_compute works in the same record, so x'b is put back along with the observation's
  // own weight and frequency.
  o->predicted = predicted;
  o->weight = weight;
  o->in_fit = frequency;
}

// The limits and the mean scale of the plain path.
void plain_limits(PointContext& p, double previous, bool last_level) {
  EffectPlotState* st = p.st;
  ObsStatistics* o = p.o;
  const EffectPlotSpec* spec = st->spec;
  const double power = p.ctx->link_power;
  const uint32_t link = static_cast<uint32_t>(st->link);
  const bool cumulative = st->distribution == distribution::kMultinomial &&
                          st->response_kind != kResponseGeneralizedLogit;
  const bool covariance = has_quantity(p.as, kFitCovariance);
  const FitInfoRecord* fi = p.ctx->model != nullptr ? p.ctx->model->fit_info : nullptr;
  // Limits for a new observation are formed only for the normal distribution with the identity
  // link, where the observation's variance adds to that of the mean: v = 0.5, sigma^2 = 2 and z =
  // 1.96 give a half width of about 3.10.
  if (p.b->cli != 0 && effectplot_normal_identity(st) && covariance && fi != nullptr &&
      !miss(fi->values[kFitInfoScale])) {
    const double v = effectplot_clean_variance(design_row_variance(st, p.as, p.x, p.n), p.tol);
    if (!miss(v) && !miss(o->predicted)) {
      const double h = p.z * std::sqrt(v + fi->values[kFitInfoScale]);
      o->lcl = o->predicted - h;
      o->ucl = o->predicted + h;
    }
  }
  if (p.b->clm != 0) {
    if (cumulative && last_level) {
      o->lclm = o->uclm = o->predicted;
    } else if (covariance) {
      double v;
      if (cumulative) {
        const int32_t levels = st->resp_level_count;
        const int32_t c = levels - 1;
        double* L = st->ord_param_work;
        vec_fill(0.0, L, p.as->parm_count);
        // The row follows the parameter layout of cumulative_predictor: with c = 3, n = 3 and k =
        // 1 it is 0, x[0], 0, x[1], x[2].
        if (p.k >= 0 && p.k < c) L[p.k] = p.x[0];
        for (int32_t j = 1; j < p.n; ++j) L[c + j - 1] = p.x[j];
        v = row_variance(p.as, L, p.as->parm_count, st->quad_work);
      } else {
        v = design_row_variance(st, p.as, p.x, p.n);
      }
      v = effectplot_clean_variance(v, p.tol);
      if (!miss(v) && !miss(o->predicted)) {
        // These limits are symmetric on the link scale; the inverse link is applied to them
        // further down.
        o->lclm = o->predicted - p.z * std::sqrt(v);
        o->uclm = o->predicted + p.z * std::sqrt(v);
      }
    }
  }
  double mean = dot();
  const auto inverse = [&](double eta) { return link_inverse(link, eta, power, p.tol); };
  if (spec->ilink != 0) {
    if (miss(o->predicted)) {
      // A missing predictor at the last level means the cumulative probability 1, not an unknown
      // value.
      if (last_level) o->predicted = mean = 1.0;
    } else {
      o->predicted = mean = inverse(o->predicted);
    }
    // The difference of two cumulative probabilities is the category's own: 0.7 less 0.4 gives
    // 0.3. mean keeps the 0.7.
    if (!miss(previous) && !miss(o->predicted)) o->predicted -= inverse(previous);
    for (double* l : {&o->lclm, &o->uclm, &o->lcl, &o->ucl}) {
      if (!miss(*l)) *l = inverse(*l);
    }
    // This has to follow the subtraction above, so that both limits collapse onto the final
    // prediction of the last level.
    if (last_level) {
      if (p.b->clm != 0) o->lclm = o->uclm = o->predicted;
      if (p.b->cli != 0) o->lcl = o->ucl = o->predicted;
    }
    if (spec->mosaic_mode == 2 && st->response_kind == kResponseCumulative &&
        st->ord_level_work != nullptr) {
      double* lw = st->ord_level_work;
      const int32_t levels = st->resp_level_count;
      for (int32_t i = 0; i < levels; ++i) lw[i] = i == st->resp_ref_level ? 1.0 : inverse(lw[i]);
      // Going from the top down keeps lw[i - 1] cumulative until it has been used: 0.2, 0.7, 1
      // becomes 0.2, 0.5, 0.3. Going upwards would subtract values already reduced.
      for (int32_t i = levels - 1; i >= 1; --i) {
        lw[i] = miss(lw[i]) || miss(lw[i - 1]) ? dot() : lw[i] - lw[i - 1];
      }
    }
  } else {
    // The prediction stays on the link scale, but the residual below still compares the observed
    // value with the mean.
    mean = miss(o->predicted) ? dot() : inverse(o->predicted);
  }
  // A binary response is recoded to 0 for the reference level and 1 otherwise, so that it can be
  // compared with a probability.
  if (st->distribution == distribution::kBinary && !miss(o->observed)) {
    o->observed = p.k != st->resp_ref_level ? 1.0 : 0.0;
  }
  // Replaces the residual the caller formed from the prediction, which may be on the link scale. A
  // multinomial response gets no residual here.
  if (st->distribution != distribution::kMultinomial) o->residual = residual_of(o->observed, mean);
}

void remove_offset(const EffectPlotState* st, ObsStatistics* o) {
  const double offset = st->design_state->offset_var->value;
  if (st->spec->ilink != 0) {
    // Inside a log link an added offset multiplies the mean, so exp(-offset) takes it out: an
    // offset of log(10) turns a prediction of 50 into 5. The residual is scaled alike.
    const double f = exp_checked(-offset);
    for (double* v : {&o->predicted, &o->residual, &o->lcl, &o->ucl, &o->lclm, &o->uclm}) {
      if (!miss(*v)) *v *= f;
    }
  } else {
    // On the link scale the offset is a plain shift. The residual is not part of this list and
    // keeps its value.
    for (double* v : {&o->predicted, &o->lcl, &o->ucl, &o->lclm, &o->uclm}) {
      if (!miss(*v)) *v -= offset;
    }
  }
}

// Missing unless the mean square error is positive, which also rules out a division by zero.
double scaled_residual(const ObsStatistics* o) {
  if (miss(o->residual) || miss(o->mse) || !(o->mse > 0)) return dot();
  return o->residual / std::sqrt(o->mse);
}

void standardized_residual(const PointContext& p) {
  const EffectPlotState* st = p.st;
  ObsStatistics* o = p.o;
  if (st->use_samples != 0) {
    o->student = scaled_residual(o);
  } else if (st->distribution == distribution::kMultinomial) {
    o->student = 0.0;
    if (st->resp_role_slot != 0) {
      o->student = dot();
    } else if (st->resp_in_plotby == 0) {
      // The root of the summed squared Pearson residuals of the levels. Probabilities 0.2, 0.5,
      // 0.3 with level 1 observed give 0.25 + 1 + 0.43 = 1.68, so about 1.30.
      double sum = 0.0;
      for (int32_t i = 0; i < st->resp_level_count; ++i) {
        double& pi = st->ord_level_work[i];
        // One level without a probability makes the whole sum missing.
        if (miss(pi)) {
          o->student = dot();
          return;
        }
        // pi is a reference, so the bounded value is also written back to the work array.
        pi = std::fmin(kProbCeiling, std::fmax(kProbFloor, pi));
        const double d = (i == p.k ? 1.0 : 0.0) - pi;
        sum += d * d / (pi * (1.0 - pi));
      }
      o->student = std::sqrt(sum);
    }
  } else if (st->distribution == distribution::kBinomial ||
             st->distribution == distribution::kBinary) {
    // A prediction outside (0, 1) (the linear predictor) has no variance
    // p (1 - p): the standardized residual is ".".
    const double pr = o->predicted;
    o->student = dot();
    if (!miss(o->residual) && !miss(pr) && pr > 0.0 && pr < 1.0) {
      // A residual of 0.2 at the predicted probability 0.8 gives 0.2 / 0.4 = 0.5.
      o->student = o->residual / std::sqrt(pr * (1.0 - pr));
    }
  } else {
    const double s = scaled_residual(o);
    // If the scaled residual cannot be formed, the value already in the record is kept.
    if (!miss(s)) o->student = s;
  }
}

}  // namespace

// Separates rounding error from a truly negative variance. With tol = 1e-12, -1e-14 becomes 0 and
// -1e-10 becomes missing. A positive tol smaller than the floor narrows the accepted range; zero
// or less leaves the floor alone.
double effectplot_clean_variance(double v, double tol) {
  if (miss(v)) return dot();
  if (v >= 0.0) return v;
  if (v > -kVarianceFloor && (tol <= 0.0 || v > -tol)) return 0.0;
  return dot();
}

void effectplot_predict_point(EngineContext* ctx, PlotBuilder* b, EffectPlotState* st) {
  DesignState* ds = st->design_state;
  ModelDescription* m = ds->model;
  const EffectPlotSpec* spec = st->spec;
  AnalysisState* as = ctx->analysis;
  ObsStatistics* o = st->obs_stats;
  double* x = st->row_work;
  const int32_t n = m->column_count;
  vec_fill(0.0, x, n);
  // The results are missing from the start, so the early exits below can return without setting
  // them.
  reset_results(o);
  uint32_t flags = 0;
  double previous = dot();
  bool last_level = false;
  const bool scaled = (m->coding_flags & kCodingNoStandardize) == 0;

  // The product of the continuous members of each effect.
  for (int32_t j = 0; j < m->effect_count; ++j) {
    const ModelEffect& e = m->effects[j];
    if (e.constructed_count > 0) design_effect_usable(&flags, ds, m, j);
    // An effect without continuous members keeps the product 1; one missing factor makes the
    // product missing, and later factors cannot undo that.
    double product = 1.0;
    for (int32_t i = 0; i < e.cont_member_count; ++i) {
      const ModelVariable& v = m->cont_vars[e.cont_members[i]];
      if (v.descriptor == nullptr) continue;
      double value = ds->inputs[e.cont_members[i]];
      // Standardized here on a copy, since ds->inputs must stay raw until fill_design_row does its
      // own pass.
      if (scaled && !miss(value)) value = standardized(v, value);
      product = miss(product) || miss(value) ? dot() : product * value;
    }
    if (miss(product)) {
      product = dot();
      flags |= 0x20;
    }
    m->effect_state[j].product = product;
  }
  // The level row of each effect.
  if ((m->coding_flags & kCodingFullRank) == 0) {
    for (int32_t j = 0; j < m->effect_count; ++j) {
      const ModelEffect& e = m->effects[j];
      bool weighted = false;
      for (int32_t i = 0; ds->level_weights != nullptr && i < e.class_count; ++i) {
        weighted = weighted || ds->level_weights[e.class_members[i]] != nullptr;
      }
      // An effect with weights on one of its class variables is not tied to a single level row, so
      // no index is looked up or checked.
      if (weighted) continue;
      const int32_t index = design_level_index(&e, ds->levels);
      m->effect_state[j].level_index = index;
      // An index at or past level_count means the effect has no row for this combination of
      // levels, and the point gets no prediction.
      if (e.class_count > 0 && index >= e.level_count) flags |= 0x2;
    }
  }
  if (ds->offset_var != nullptr && miss(ds->offset_var->value)) flags |= 0x2;
  if (flags != 0) return;  // every result stays "."

  // The products and level indexes in m->effect_state are set above, before the row is built.
  fill_design_row(ctx, st, x);
  trace_row(st, x, n);
  PointContext p{ctx, b, st, as, o, x, n, -1, fit_tolerance(ctx), dot()};
  if (st->resp_class_index >= 0) p.k = ds->levels[st->resp_class_index];
  p.z = normal_quantile(st, 1.0 - spec->alpha / 2.0);
  const double y = st->resp_work[b->response_index];

  if (b->predict_callback != nullptr) {
    // A nonzero return ends the point at once, before any limits or offset handling.
    if (b->predict_callback(b, b->response_index, ds->inputs, ds->levels, x) != 0) return;
    o->residual = residual_of(y, o->predicted);
    o->student = dot();
  } else if (!has_quantity(as, kFitParameters)) {
    return;
  } else if (st->distribution == distribution::kMultinomial) {
    if (!multinomial_prediction(p, &previous, &last_level)) {
      // Clears whatever the helper stored before it gave up, so a row that is not estimable shows
      // no partial result.
      reset_results(o);
      st->warn_608 = 1;
      return;
    }
  } else {
    // The intercept column is set to 1 before the estimability check and the product with the
    // parameters, both of which use x.
    if ((m->coding_flags & kCodingNoIntercept) == 0) x[0] = 1.0;
    if (!estimable(ctx, st, x, p.tol)) {
      st->warn_608 = 1;
      return;
    }
    if (st->use_samples != 0) {
      SamplePredictionSummary* s = &st->sample_summary;
      // Only ever switched on here, so a request made at an earlier point stays in force.
      if (b->clm != 0 || b->cli != 0) s->need_limits = 1;
      // The summary borrows the shared row buffer, so it is valid only until the next point
      // refills it.
      s->design_row = x;
      infer_sample_prediction(ctx, as, s);
      o->predicted = s->pred_mean;
      o->lclm = s->pred_lower;
      o->uclm = s->pred_upper;
    } else {
      o->predicted = plus_offset(ds, vec_dot(x, as->parameters, n));
    }
    o->residual = residual_of(y, o->predicted);
  }

  // With posterior samples the mean and limits come from the sample summary, and the formulas
  // based on the covariance must not overwrite them.
  if (st->use_samples == 0) {
    if (ctx->linear_model != 0) {
      classical_limits(p);
      // Formed again from the kept prediction, because obs_stats_compute ran on the same record.
      o->residual = residual_of(y, o->predicted);
    } else if (!(st->distribution == distribution::kMultinomial &&
                 st->response_kind == kResponseGeneralizedLogit)) {
      plain_limits(p, previous, last_level);
    }
  }
  if (spec->rate != 0 && ds->offset_var != nullptr) remove_offset(st, o);
  // Last, because it reads the final prediction and residual, after the limits step and the
  // removal of the offset.
  if (spec->mosaic_mode == 2) standardized_residual(p);
}
