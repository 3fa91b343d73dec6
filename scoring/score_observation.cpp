// The statistics of one observation of a SCORE run: the coefficient row of a
// response level, the inference on it, the mean scale, the residual, the
// zero-inflation probability and the level text.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "design/design.h"
#include "engine/kernel/memory.h"
#include "engine/kernel/text.h"
#include "host/missing.h"
#include "host/services.h"
#include "inference/inference_kernel.h"
#include "inference/inference_values.h"
#include "inference/result_scales.h"
#include "inference/sample_prediction.h"
#include "numeric/links.h"
#include "numeric/normal.h"
#include "numeric/packed_products.h"
#include "scoring/score_statement.h"
#include "store/analysis_state.h"
#include "store/members.h"

namespace {

constexpr double kExpHigh = 709.782712893384;
constexpr double kExpLow = -708.3964185;
constexpr uint32_t kUnusable = kObsNoDesignRow | kObsEffectUnusable;

double M() { return missing::ordinary(); }

// The design row mapped to the parameters: the fit's columns when the design
// keeps a column map, else the design row itself.
const double* parameter_row(const DesignState* s, const double* x, double* mapped, int32_t p) {
  if (s->column_map == nullptr) return x;
  std::fill(mapped, mapped + p, 0.0);
  for (int32_t c = 0; c < s->model->column_count; ++c) {
    const int32_t to = s->column_map[c];
    if (to > 0 && to <= p) mapped[to - 1] += x[c];
  }
  return mapped;
}

// Level d's formatted text, blank-padded to 16 characters.
void level_text(const DesignState* s, const AnalysisState* as, int32_t d, char* out) {
  std::memset(out, ' ', 16);
  const ModelDescription* m = s->model;
  if (as->response_var < 0 || as->response_var >= m->class_var_count) return;
  const ModelVariable& v = m->class_vars[as->response_var];
  if (d < 0 || d >= v.level_count || v.level_texts == nullptr) return;
  const char* t = v.level_texts[d];
  int32_t n = std::min(v.format_width, 16);
  int32_t start = 0;
  while (start < n && t[start] == ' ') ++start;
  std::memcpy(out, t + start, static_cast<size_t>(n - start));
}

int32_t reference_of(const DesignState* s, const AnalysisState* as, int32_t k) {
  const ModelDescription* m = s->model;
  if (as->response_var >= 0 && as->response_var < m->class_var_count) {
    const int32_t r = m->class_vars[as->response_var].reference_level;
    if (r >= 0 && r < k) return r;
  }
  return k - 1;
}

// The design row of the current observation placed for level d: an ordinary
// response takes it as it is; a cumulative one puts its intercept at d and
// its other columns after the K - 1 intercepts; a generalized logit puts it
// at the positions of d's equation (none for the reference level).
void place_row(const AnalysisState* as, const double* x, int32_t columns, int32_t d, int32_t k,
               int32_t ref, double* coef, int32_t p) {
  if (as->response_kind == kResponseOneSet) {
    std::copy(x, x + std::min(columns, p), coef);
    return;
  }
  std::fill(coef, coef + p, 0.0);
  if (as->response_kind == kResponseCumulative) {
    if (d >= 0 && d < k - 1) coef[d] = x[0];
    for (int32_t c = 1; c < columns && k - 2 + c < p; ++c) coef[k - 2 + c] = x[c];
    return;
  }
  if (d == ref) return;
  const int32_t e = d < ref ? d : d - 1;
  for (int32_t c = 0; c < columns; ++c) {
    const int32_t at = e + c * (k - 1);
    if (at < p) coef[at] = x[c];
  }
}

// Degrees of freedom and reference distribution of the run.
void set_reference(EngineContext* ctx, const AnalysisState* as, const ScoreWork* w,
                   InferenceRecord* r) {
  const FittedModel* fm = ctx->model;
  const bool df_given = !missing::is_missing(w->df_option);
  double df;
  if (ctx->asymptotic != 0) {
    df = missing_infinity();
  } else if (df_given) {
    df = w->df_option;
  } else if (as->ddf_method == 1) {
    df = M();
  } else {
    df = fm != nullptr && fm->fit_info != nullptr ? fm->fit_info->values[4] : M();
  }
  r->df_den = df;
  r->df_method = w->residual_df != 0 ? 0 : as->ddf_method == 5 ? 1 : as->ddf_method == 4 ? 2 : 0;
  const bool t =
      ctx->asymptotic == 0 && (df_given || (!missing::is_missing(df) && as->ddf_method != 1));
  r->use_t = t ? 1 : 0;
  r->use_z = t ? 0 : 1;
  r->alpha = w->alpha;
}

// Mean-scale results of level d of a generalized-logit response from the
// level probabilities.
void glogit_mean(EngineContext* ctx, ScoreWork* w, InferenceRecord* r, int32_t d, int32_t k,
                 bool want_se) {
  const double* pr = w->glogit_probs;
  r->mu = pr != nullptr ? pr[d] : M();
  r->std_err_mu = r->lower_mu = r->upper_mu = M();
  if (missing::is_missing(r->mu) || !want_se || w->glogit_cov == nullptr) return;
  double* g = w->glogit_grad;
  for (int32_t i = 0; i < k; ++i) g[i] = i == d ? pr[d] * (1 - pr[d]) : -pr[d] * pr[i];
  const double var = packed_quad_form(g, w->glogit_cov, k, 1);
  r->std_err_mu = missing::is_missing(var) || var < 0 ? M() : std::sqrt(var);
  if (r->want_limits == 0 || missing::is_missing(r->std_err_mu) || missing::is_missing(w->alpha)) {
    return;
  }
  const double alpha = w->alpha > 0 && w->alpha < 1 ? w->alpha : 0.05;
  const double tail = r->sides != 0 ? alpha : alpha / 2;
  const double c = infer_limit_quantile(&w->row_saving, r->use_t, tail, r->df_den);
  if (missing::is_missing(c)) return;
  const double h = c * r->std_err_mu;
  r->lower_mu = std::max(0.0, r->mu - h);
  r->upper_mu = std::min(1.0, r->mu + h);
  (void)ctx;
}

// The zero part's level of an observation's formatted value (text, width
// bytes as the design read it): the text looked up among the zero part's own
// level texts by the rule of the observation fetch (left-justified unless the
// levels are compared as stored; a binary search over the sorted texts when
// the variable has them). -1 when the zero part has no such level, also when
// the value is longer than the zero part's level texts.
int32_t zero_part_level(ObservationSource* source, ModelVariable* zv, const char* text,
                        int32_t width, std::vector<char>* buffer) {
  const int32_t zw = zv->format_width;
  if (text == nullptr || zw <= 0 || zv->level_count <= 0 || zv->level_texts == nullptr) return -1;
  const int32_t n = std::max(zw, std::max(width, 0));
  buffer->assign(static_cast<size_t>(n) + 1, ' ');
  char* t = buffer->data();
  if (width > 0) std::memcpy(t, text, static_cast<size_t>(width));
  if (zv->texts_as_stored == 0) text_justify(t, n, 'l', nullptr, nullptr);
  for (int32_t i = zw; i < n; ++i) {
    if (t[i] != ' ') return -1;
  }
  if (zv->sorted_texts != nullptr && zv->sorted_levels != nullptr) {
    return level_find_sorted(source, zv, t);
  }
  for (int32_t l = 0; l < zv->level_count; ++l) {
    if (zv->level_texts[l] != nullptr &&
        std::memcmp(t, zv->level_texts[l], static_cast<size_t>(zw)) == 0) {
      return l;
    }
  }
  return -1;
}

// The zero-inflation design row of the current observation. Each variable
// of the zero part takes its value where the binding said
// (ZeroPartSource): a continuous member the value the design read for the
// main model's variable of its name, or the raw value the zero part's own
// reader read; a classification variable the level of the observation's
// formatted value (from the design or from that reader) among the zero
// part's own levels. Each effect in use gets the product of its continuous
// members and, with indicator coding, the row of its level tuple in its
// level table; the row is then filled by the design's own routine over the
// zero part's model. False (and no row) when a member value is missing or
// has no source, a level or level tuple is one the zero part does not have,
// or the zero part has constructed effects: the observation then gets
// missing zero-inflation results rather than those of the row built last.
bool zero_inflation_row(EngineContext* ctx, ScoreWork* w, const DesignState* s) {
  const ZeroInflationModel* zi = ctx->model != nullptr ? ctx->model->zi_model : nullptr;
  if (zi == nullptr || zi->zi_description == nullptr) return false;
  const ModelDescription* zm = zi->zi_description;
  const ModelDescription* m = s->model;
  const int32_t k = zm->column_count;
  if (k <= 0 || zm->constructed_count > 0) return false;
  if ((zm->effect_count > 0 && zm->effects == nullptr) ||
      (zm->cont_var_count > 0 && (zm->cont_vars == nullptr || w->zi_cont_sources == nullptr)) ||
      (zm->class_var_count > 0 && (zm->class_vars == nullptr || w->zi_class_sources == nullptr))) {
    return false;
  }
  if (w->zi_row == nullptr) {
    w->zi_row = static_cast<double*>(engine_alloc(ctx, w->pool, int64_t{8} * k, kAllocZeroedShort));
    if (w->zi_row == nullptr) return false;
  }
  std::fill(w->zi_row, w->zi_row + k, 0.0);
  const char* record = nullptr;
  if (w->zi_reader != nullptr && wqReaderFill(w->zi_reader, w->zi_record) == 0) {
    record = w->zi_record;
  }

  // The observation's values and levels in the zero part's variable order.
  const int32_t nc = zm->cont_var_count;
  const int32_t nl = zm->class_var_count;
  std::vector<double> inputs(static_cast<size_t>(std::max(nc, 1)), M());
  std::vector<int32_t> levels(static_cast<size_t>(std::max(nl, 1)), -1);
  std::vector<char> text;
  int32_t most_levels = 1;
  for (int32_t v = 0; v < nc; ++v) {
    const ZeroPartSource& from = w->zi_cont_sources[v];
    double& x = inputs[static_cast<size_t>(v)];
    if (from.offset >= 0 && record != nullptr) {
      std::memcpy(&x, record + from.offset, sizeof x);
    } else if (from.main_index >= 0 && from.main_index < m->cont_var_count &&
               s->inputs != nullptr) {
      x = s->inputs[from.main_index];
    }
  }
  for (int32_t v = 0; v < nl; ++v) {
    ModelVariable* zv = &zm->class_vars[v];
    most_levels = std::max(most_levels, zv->level_count + 1);
    const ZeroPartSource& from = w->zi_class_sources[v];
    int32_t& level = levels[static_cast<size_t>(v)];
    if (from.offset >= 0 && record != nullptr) {
      level = zero_part_level(s->source, zv, record + from.offset, from.width, &text);
    } else if (from.main_index >= 0 && from.main_index < m->class_var_count &&
               s->class_texts != nullptr) {
      level = zero_part_level(s->source, zv, s->class_texts[from.main_index],
                              m->class_vars[from.main_index].format_width, &text);
    }
  }

  // Each effect in use: its continuous product and its level tuple.
  const bool full_rank = (zm->coding_flags & kCodingFullRank) != 0;
  const ModelUsageMask* mask = zm->usage_mask;
  std::vector<EffectObsState> state(static_cast<size_t>(std::max(zm->effect_count, 1)));
  for (int32_t j = 0; j < zm->effect_count; ++j) {
    if (!design_in_use(mask, mask ? mask->effects : nullptr, j)) continue;
    const ModelEffect& e = zm->effects[j];
    if (e.constructed_count > 0) return false;
    if (e.first_column < 0 || e.first_column + e.column_count > k) return false;
    double product = 1.0;
    for (int32_t c = 0; c < e.cont_member_count; ++c) {
      const int32_t member = e.cont_members[c];
      if (member < 0 || member >= nc) return false;
      const double x = inputs[static_cast<size_t>(member)];
      if (missing::is_missing(x)) return false;
      product *= x;
    }
    for (int32_t c = 0; c < e.class_count; ++c) {
      const int32_t member = e.class_members[c];
      if (member < 0 || member >= nl || levels[static_cast<size_t>(member)] < 0) return false;
    }
    EffectObsState& st = state[static_cast<size_t>(j)];
    st.product = product;
    st.level_index = 0;
    if (!full_rank && e.class_count > 0) {
      st.level_index = design_level_index(&e, levels.data());
      if (st.level_index < 0 || st.level_index >= e.level_count) return false;
    }
  }

  // The row, filled over a copy of the design that holds the zero part's
  // model and the values above (the design's own values stay as read).
  std::vector<double> scratch(static_cast<size_t>(most_levels), 0.0);
  ModelDescription shadow = *zm;
  shadow.effect_state = state.data();
  DesignState zs = *s;
  zs.model = &shadow;
  zs.inputs = inputs.data();
  zs.levels = levels.data();
  zs.level_weights = nullptr;
  zs.row_hook = nullptr;
  zs.column_map = nullptr;
  zs.coding_scratch = scratch.data();
  zs.coding_scratch_size = most_levels;
  design_fill_row(&zs, zs.inputs, zs.levels, w->zi_row);
  return true;
}

// The linear-scale results of a zero-inflated model from its adjusted mean:
// the link at the mean, the standard error through the link's derivative
// there, and the linked limits.
void zero_inflated_linear(EngineContext* ctx, InferenceRecord* r) {
  const auto link = static_cast<uint32_t>(ctx->link);
  const double power = ctx->link_power;
  const double tol = ctx->model != nullptr ? ctx->model->tolerances[kTolSingular] : 0.0;
  const auto linked = [&](double v) {
    return missing::is_missing(v) ? M() : link_apply(link, v, power, tol);
  };
  r->estimate = linked(r->mu);
  const double d = missing::is_missing(r->mu) ? M() : link_derivative(link, r->mu, power, tol);
  r->std_err = missing::is_missing(r->std_err_mu) || missing::is_missing(d) || d == 0
                   ? M()
                   : r->std_err_mu / d;
  if (r->want_limits != 0) {
    r->lower = linked(r->lower_mu);
    r->upper = linked(r->upper_mu);
  }
}
}  // namespace

void score_glogit_probabilities(EngineContext* ctx, ScoreWork* w, DesignState* s) {
  AnalysisState* as = ctx->analysis;
  const int32_t k = as->response_levels;
  const int32_t p = as->parm_count;
  const int32_t ref = reference_of(s, as, k);
  if (k <= 0) return;
  if (w->glogit_probs == nullptr) {
    w->glogit_probs = static_cast<double*>(engine_alloc(ctx, w->pool, int64_t{8} * k, kAllocZeroedShort));
    w->glogit_grad = static_cast<double*>(engine_alloc(ctx, w->pool, int64_t{8} * k, kAllocZeroedShort));
  }
  const bool want_cov = score_defined(w, kScoreStdErr) || w->infer->want_limits != 0;
  if (want_cov && w->glogit_cov == nullptr) {
    w->glogit_cov =
        static_cast<double*>(engine_alloc(ctx, w->pool, int64_t{8} * k * (k + 1), kAllocZeroedShort));
    w->glogit_rows =
        static_cast<double*>(engine_alloc(ctx, w->pool, int64_t{8} * k * p, kAllocZeroedShort));
  }
  double* pr = w->glogit_probs;
  const uint32_t flags = design_fetch_observation(s, nullptr, nullptr, nullptr);
  if ((flags & kUnusable) != 0 || w->variables_missing != 0) {
    for (int32_t i = 0; i < k; ++i) pr[i] = M();
    return;
  }
  double* x = w->design_row;
  design_fill_row(s, s->inputs, s->levels, x);
  const double* estimates = w->infer->estimates;
  const double offset = s->offset_var != nullptr ? s->offset_var->value : 0.0;
  if (w->samples != nullptr) {
    // Over the posterior samples (a sample-based fit keeps no estimates):
    // each level's mean of exp(x'b) over the draws, the offset included by
    // the summary, the reference level's 1; a missing or infinite mean
    // leaves every level without a probability.
    double sum = 0;
    for (int32_t i = 0; i < k; ++i) {
      if (i == ref) {
        pr[i] = 1;
      } else {
        place_row(as, x, s->model->column_count, i, k, ref, w->coef_row, p);
        w->samples->design_row = w->coef_row;
        infer_sample_prediction(ctx, as, w->samples);
        const double mean = w->samples->pred_mean;
        if (missing::is_missing(mean) || !std::isfinite(mean)) {
          for (int32_t j = 0; j < k; ++j) pr[j] = M();
          return;
        }
        pr[i] = mean;
      }
      sum += pr[i];
    }
    for (int32_t i = 0; i < k; ++i) pr[i] /= sum;
  } else {
    // The linear predictors first (the reference level's is 0): a missing or
    // infinite one leaves every level without a probability.
    double top = 0;
    for (int32_t i = 0; i < k; ++i) {
      double eta = 0;
      if (i != ref) {
        place_row(as, x, s->model->column_count, i, k, ref, w->coef_row, p);
        eta = offset;
        for (int32_t j = 0; j < p; ++j) eta += w->coef_row[j] * estimates[j];
      }
      if (missing::is_missing(eta) || !std::isfinite(eta)) {
        for (int32_t l = 0; l < k; ++l) pr[l] = M();
        return;
      }
      pr[i] = eta;
      top = std::max(top, eta);
    }
    // p_i = exp(eta_i) / sum exp(eta_j). When the sum could leave the range
    // of a double, every exponent is taken less the largest one, which gives
    // the same probabilities: a level far above the others gets 1 and they
    // get 0, and two levels both above the bound share it as their
    // predictors say.
    const double base = top > kExpHigh - std::log(static_cast<double>(k)) ? top : 0.0;
    double sum = 0;
    for (int32_t i = 0; i < k; ++i) {
      const double e = pr[i] - base;
      pr[i] = e < kExpLow ? 0.0 : std::exp(e);
      sum += pr[i];
    }
    for (int32_t i = 0; i < k; ++i) pr[i] /= sum;
  }
  if (want_cov && w->infer->covariance != nullptr) {
    for (int32_t i = 0; i < k; ++i)
      place_row(as, x, s->model->column_count, i, k, ref, w->glogit_rows + int64_t{i} * p, p);
    packed_sandwich_sparse(w->glogit_rows, w->infer->covariance, w->glogit_cov, k, p, 0);
  }
}

int32_t score_observation_stats(EngineContext* ctx, AnalysisState* as, ScoreWork* w, DesignState* s,
                                int32_t l) {
  InferenceRecord* r = w->infer;
  const bool multi = as->response_kind == kResponseCumulative || as->response_kind == kResponseGeneralizedLogit;
  const int32_t k = as->response_levels;
  r->row_skipped = 0;
  const bool zi = ctx->zero_inflated != 0 && ctx->model->zi_model != nullptr;
  if (w->variables_missing != 0) {
    // The main model's variables are not all bound, so the design reads no
    // observation. With zero-inflation-only the zero part reads its own
    // variables and gives PZero; every other statistic stays missing.
    infer_reset_results(r);
    r->zi_prob = M();
    if (zi && w->zi_only != 0 && zero_inflation_row(ctx, w, s)) {
      infer_zi_probability(ctx, r, w->zi_row);
    }
    if (multi) level_text(s, as, l, r->level_text);
    return 0;
  }
  double y = M();
  double weight = 1.0;
  double freq = 1.0;
  const bool has_response = s->responses != nullptr && s->response_count > 0;
  const uint32_t flags = design_fetch_observation(s, has_response ? &y : nullptr, &weight, &freq);
  if (multi && w->observed_level_only != 0) {
    // A response the scored data set lacks is not read: no level is
    // observed (its level cell keeps an earlier observation's level).
    const int32_t rv = as->response_var;
    const bool read =
        rv >= 0 && rv < s->model->class_var_count && s->model->class_vars[rv].descriptor != nullptr;
    const int32_t observed = read ? s->levels[rv] : -1;
    if (observed != l) {
      r->row_skipped = 1;
      return 0;
    }
  }
  if ((flags & kUnusable) != 0) {
    infer_reset_results(r);
    r->zi_prob = M();
    if (multi) level_text(s, as, l, r->level_text);
    return 0;
  }
  const int32_t p = as->parm_count;
  const int32_t d = multi ? l : 0;
  double* x = w->design_row;
  design_fill_row(s, s->inputs, s->levels, x);
  const int32_t ref = reference_of(s, as, k);
  const double* row = parameter_row(s, x, x + s->model->column_count, p);
  place_row(as, row, s->column_map != nullptr ? p : s->model->column_count, d, k, ref, w->coef_row,
            p);
  if (multi) level_text(s, as, d, r->level_text);

  const bool residual = score_defined(w, kScoreResidual);
  const bool zi_row = zi && zero_inflation_row(ctx, w, s);
  if (w->samples != nullptr && w->mean_scale != 0 && as->response_kind == kResponseGeneralizedLogit) {
    // A generalized logit's probability over the samples is level d's share
    // of the levels' sample means (score_glogit_probabilities); the summary
    // of exp(x'b) over level d's row alone is no probability (the
    // reference level's would be 1), so its spread and limits are not
    // written for it.
    r->mu = w->glogit_probs != nullptr ? w->glogit_probs[d] : M();
    r->std_err_mu = r->lower_mu = r->upper_mu = M();
  } else if (w->samples != nullptr) {
    SamplePredictionSummary* sp = w->samples;
    sp->design_row = w->coef_row;
    infer_sample_prediction(ctx, as, sp);
    if (w->mean_scale != 0) {
      r->mu = sp->pred_mean;
      r->std_err_mu = sp->pred_sd;
      r->lower_mu = sp->pred_lower;
      r->upper_mu = sp->pred_upper;
    } else {
      r->estimate = r->linear_predictor = sp->pred_mean;
      r->std_err = sp->pred_sd;
      r->lower = sp->pred_lower;
      r->upper = sp->pred_upper;
      if (residual) infer_ilink_scale(ctx, r, 1, 0);
    }
  } else {
    set_reference(ctx, as, w, r);
    r->pred_weight = s->weight_vars != nullptr ? weight : 1.0;
    r->offset = s->offset_var != nullptr ? s->offset_var->value : 0.0;
    if (as->response_kind == kResponseGeneralizedLogit && d == ref) r->offset = 0.0;
    r->l_rows = w->coef_row;
    r->row_count = 1;
    // The variance x' V x over the row's nonzero columns: a design row of
    // indicator columns has few of them.
    // No statistic is a p-value, and the limit quantile is the same for
    // every row of one alpha and df.
    w->row_saving.skip_p_value = 1;
    infer_compute_contrast_nonzero(r, w->nonzero_columns, &w->row_saving);
    if (zi) {
      if (zi_row) {
        infer_zi_probability(ctx, r, w->zi_row);
      } else {
        r->zi_prob = M();
      }
    }
    if (ctx->linear_model != 0 || ctx->link == kLinkIdentity) {
      r->mu = r->estimate;
      r->std_err_mu = r->std_err;
      r->lower_mu = r->lower;
      r->upper_mu = r->upper;
      r->lower_pred_mu = r->lower_pred;
      r->upper_pred_mu = r->upper_pred;
    }
    if (as->cov_scale_missing != 0) {
      r->std_err = r->std_err_mu = M();
      r->lower = r->upper = r->lower_mu = r->upper_mu = M();
      r->lower_pred = r->upper_pred = r->lower_pred_mu = r->upper_pred_mu = M();
    }
    if ((w->mean_scale != 0 || zi || residual) && !(ctx->linear_model != 0 || ctx->link == kLinkIdentity)) {
      if (as->response_kind == kResponseGeneralizedLogit) {
        glogit_mean(ctx, w, r, d, k, score_defined(w, kScoreStdErr) || r->want_limits != 0);
      } else {
        infer_ilink_scale(ctx, r, 1, r->want_limits);
      }
    }
    if (zi) {
      if (zi_row) {
        infer_zi_adjust(ctx, r, w->zi_row);
      } else {
        r->mu = r->std_err_mu = r->lower_mu = r->upper_mu = M();
      }
      zero_inflated_linear(ctx, r);
    }
  }
  // Residual: y - mean, or events / trials - mean.
  if (residual) {
    if (!has_response || missing::is_missing(y) || missing::is_missing(r->mu)) {
      r->residual = M();
    } else if (s->trials_var != nullptr) {
      const double n = s->trials_var->value;
      r->residual = missing::is_missing(n) || n == 0 ? M() : y / n - r->mu;
    } else {
      r->residual = y - r->mu;
    }
  }
  r->linear_predictor = r->estimate;
  r->estimate = M();
  if (as->response_kind == kResponseGeneralizedLogit && d == ref) {
    r->std_err = r->lower = r->upper = M();
  }
  (void)freq;
  return 0;
}
