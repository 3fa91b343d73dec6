// The inference kernel: record set-up, single-estimate inference, the joint
// test, inference from a known variance and the degenerate results.
#include "inference/inference_kernel.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "engine/statements/prepare_kind.h"
#include "host/item_records.h"
#include "inference/inference_df.h"
#include "inference/inference_values.h"
#include "numeric/packed_kernels.h"
#include "numeric/packed_products.h"
#include "store/analysis_state.h"

using inference_values::dot;
using inference_values::missing_value;

namespace {

constexpr int kErrorDfElement = 4;
constexpr int kFAdjustFactorElement = 24;
constexpr int kDfMethodKenwardRoger = 1;
constexpr int kDfMethodSatterthwaite = 2;

int64_t packed_count(int64_t n) { return n * (n + 1) / 2; }

// sum x_i y_i; "." when the sum is not a number (a missing coefficient or
// parameter).
double dot_product(const double* x, const double* y, int32_t n) {
  if (x == nullptr || y == nullptr) return dot();
  double s = 0.0;
  for (int32_t i = 0; i < n; ++i) s += x[i] * y[i];
  return missing_value(s) ? dot() : s;
}

bool nonzero_number(double x) { return !missing_value(x) && x != 0.0; }

// The record's Kenward-Roger/Satterthwaite data, mapped from the fit's
// KRSatInfo when its sizes are those of p parameters: one packed p x p
// matrix per derivative (k = p(p+1)/2) and a p x p work matrix.
void map_df_data(const KRSatInfo* kr, InferenceRecord* r) {
  const int32_t p = r->param_count;
  if (kr == nullptr || p < 1 || kr->param_count < 1 || kr->work_dim != p ||
      kr->vector_length != packed_count(p) || kr->wij == nullptr || kr->first_der == nullptr ||
      kr->work_matrix == nullptr) {
    return;
  }
  for (int32_t i = 0; i < kr->param_count; ++i) {
    if (kr->first_der[i] == nullptr) return;
  }
  r->kr_cov_param_count = kr->param_count;
  r->kr_packed_size = kr->vector_length;
  r->kr_w = kr->wij;
  r->kr_first_der = kr->first_der;
  r->kr_second_der = kr->second_der;
  r->kr_covariance = kr->triple_vector;
  r->kr_work = kr->triple_vector != nullptr ? kr->triple_vector + kr->vector_length : nullptr;
  r->kr_work_square = kr->work_matrix;
  r->kr_work_vec = kr->work_vector;
}

// The df method of a DDF method code, when the record holds what it needs.
int32_t df_method_of(int32_t ddf_method, const InferenceRecord* r) {
  if (r->kr_first_der == nullptr || r->kr_w == nullptr) return 0;
  if (ddf_method == kDdfFromDfDataSecondOrder) {
    return r->kr_covariance != nullptr && r->kr_work != nullptr ? kDfMethodKenwardRoger : 0;
  }
  return ddf_method == kDdfFromDfData ? kDfMethodSatterthwaite : 0;
}

int32_t ddf_method_of(const EngineContext* ctx) {
  return ctx->analysis != nullptr ? ctx->analysis->ddf_method : ctx->ddf_method;
}

double computed_df(InferenceRecord* r) {
  return r->df_method == kDfMethodKenwardRoger ? infer_df_kenward_roger(r)
                                               : infer_df_satterthwaite(r);
}

// The degenerate rule, with whether v is the record's variance_packed.
void degenerate(InferenceRecord* r, const double* v, bool v_is_packed) {
  const double M = dot();
  const double var = v != nullptr ? *v : M;
  bool finite_case = !missing_value(r->estimate) && !missing_value(r->df_den) &&
                     std::fabs(r->estimate) >= r->tolerance;
  // A variance that is missing (or absent) gives missing results whatever
  // the estimate: an unknown variance is no evidence of an exact estimate.
  if (missing_value(var) || (v_is_packed && var < 0.0)) finite_case = false;
  if (finite_case && v_is_packed && var == 0.0 && r->estimate == 0.0) {
    r->df_den = M;
    r->t_stat = r->chisq_stat = M;
    r->p_value = r->p_t = r->p_f = r->p_chibarsq = M;
    r->std_err = 0.0;
  } else if (finite_case) {
    r->std_err = 0.0;
    const bool no_df = r->df_den == 0.0;
    r->t_stat = no_df ? M : r->estimate > 0.0 ? missing::overflow() : missing::negative_overflow();
    r->chisq_stat = r->t_stat;
    const double p = no_df ? M : 0.0;
    r->p_value = r->p_t = r->p_f = r->p_chibarsq = p;
  } else {
    r->std_err = r->t_stat = r->chisq_stat = M;
    r->p_value = r->p_t = r->p_f = r->p_chibarsq = M;
    if (v_is_packed && (missing_value(var) || var >= 0.0)) r->df_den = M;
  }
  r->t_value = r->f_value = r->chisq_value = r->chibarsq = r->t_stat;
  if (missing_value(r->estimate)) r->residual = M;
  r->alpha = M;
  r->p_chisq = M;
  r->lower = r->lower_pred = r->lower_pred_mu = r->adj_lower = M;
  r->lower_mu = r->adj_lower_mu = r->lower_exp = r->adj_lower_exp = M;
  r->upper = r->upper_pred = r->adj_upper = r->upper_mu = M;
  r->upper_pred_mu = r->adj_upper_mu = r->upper_exp = r->adj_upper_exp = M;
}

// The chi-square step shared by both forms.
void chisq_step(InferenceRecord* r) {
  if (r->also_chisq != 0) {
    const int32_t df = missing_value(r->df_num) ? 0 : static_cast<int32_t>(r->df_num);
    if (df == 0 || missing_value(r->chisq_stat)) {
      r->p_chisq = dot();
    } else {
      const double p = prob_chisq_upper(r->chisq_stat, df);
      r->p_chisq = missing_value(p) || p < 0.0 ? dot() : p;
    }
  }
  r->chisq_value = r->chisq_stat;
}

// Whether the single estimate uses t with finite df (use_t and df_den
// neither missing nor taken as infinite).
bool t_reference(const InferenceRecord* r) { return r->use_t != 0 && !missing_value(r->df_den); }

// The quantile of the limits whose upper tail is a.
double quantile_of(uint8_t use_t, double a, double df_den) {
  return inference_values::reference_upper_quantile(a, use_t != 0 ? df_den : dot());
}

// Statistic, p-value and limits of a single estimate est with variance
// var > tolerance. run_df: whether the df method may run.
// saving: what the row may leave out (null: nothing).
void single_inference(InferenceRecord* r, double est, double var, bool run_df,
                      InferenceRowSaving* saving = nullptr) {
  const double M = dot();
  r->std_err = std::sqrt(var);
  r->t_stat = est / r->std_err;
  // Under the normal reference no df method runs: df_den keeps its value
  // and the p-value is the whole chi-square(1) tail.
  if (r->df_method != 0 && r->use_t != 0 && run_df) {
    r->df_den = computed_df(r);
    if (r->f_scale != 0.0 && !missing_value(r->f_scale)) r->t_stat *= r->f_scale;
  }
  r->chisq_stat = r->t_stat * r->t_stat;

  double p;
  if (saving != nullptr && saving->skip_p_value != 0) {
    p = M;
  } else if (t_reference(r)) {
    p = r->df_den == 0.0 ? M : prob_f_upper(r->chisq_stat, 1.0, r->df_den);
  } else {
    p = prob_chisq_upper(r->chisq_stat, 1);
  }
  if (missing_value(p) || p < 0.0) p = M;
  const bool no_df = r->use_t != 0 && r->df_den == 0.0;
  if (!missing_value(p) && !no_df) {
    if (r->sides == -1) {
      p = r->t_stat >= 0.0 ? 1.0 - p / 2.0 : p / 2.0;
    } else if (r->sides == 1) {
      p = r->t_stat > 0.0 ? p / 2.0 : 1.0 - p / 2.0;
    }
  }
  r->p_value = p;

  if (r->want_limits == 0 && r->want_pred_limits == 0) return;
  auto no_limits = [r, M] {
    if (r->want_limits != 0) r->lower = r->upper = M;
    if (r->want_pred_limits != 0) r->lower_pred = r->upper_pred = M;
  };
  if (missing_value(r->alpha)) {
    no_limits();
    return;
  }
  r->alpha = inference_values::usable_alpha(r->alpha);
  const double a = r->sides != 0 ? r->alpha : r->alpha / 2.0;
  r->quantile_prob = 1.0 - a;
  const double c = infer_limit_quantile(saving, r->use_t, a, r->df_den);
  // A finite reference that has no quantile (df_den of 0 gives none): one
  // beyond the largest double, for a tiny ALPHA and few degrees of freedom.
  const bool has_reference = !(r->use_t != 0 && r->df_den == 0.0);
  if (missing_value(c)) {
    if (has_reference) r->limits_beyond_range = 1;
    no_limits();
    return;
  }
  // A limit beyond the largest double is missing too, and noted the same way.
  const auto limit = [r, M](double v) {
    if (std::isfinite(v)) return v;
    r->limits_beyond_range = 1;
    return M;
  };
  if (r->want_limits != 0) {
    const double h = c * r->std_err;
    r->lower = r->sides == -1 ? M : limit(est - h);
    r->upper = r->sides == 1 ? M : limit(est + h);
  }
  if (r->want_pred_limits != 0) {
    double ratio;
    if (missing_value(r->scale_var)) {
      ratio = M;
    } else {
      ratio = r->scale_var <= r->tolerance ? 0.0 : var / r->scale_var;
    }
    double h2 = M;
    if (!missing_value(ratio) && !missing_value(r->pred_weight) && r->pred_weight > 0.0) {
      h2 = c * std::sqrt((ratio * r->pred_weight + 1.0) * r->scale_var / r->pred_weight);
    }
    if (missing_value(h2)) {
      r->lower_pred = r->upper_pred = M;
    } else {
      r->lower_pred = limit(est - h2);
      r->upper_pred = limit(est + h2);
    }
  }
}

// Limits equal to the estimate, for a variance of 0 within the tolerance.
void exact_limits(InferenceRecord* r, double est) {
  r->std_err = 0.0;
  if (r->want_limits != 0) r->lower = r->upper = est;
  if (r->want_pred_limits != 0) r->lower_pred = r->upper_pred = est;
}

// row_count 0: nothing to estimate.
void no_rows(InferenceRecord* r, double* var) {
  *var = 0.0;
  r->estimate = 0.0;
  degenerate(r, var, var == r->variance_packed);
}

// nonzero: when given (room for p indices), the variance runs over the
// row's nonzero coefficients only. saving: what the row may leave out.
// known_variance: when given, the row's variance l' V l, not formed again.
void single_estimate(InferenceRecord* r, int32_t* nonzero, InferenceRowSaving* saving = nullptr,
                     const double* known_variance = nullptr) {
  const double M = dot();
  double local_est = 0.0;
  double local_var = 0.0;
  double* est_out = r->estimate_vec != nullptr ? r->estimate_vec : &local_est;
  double* var_out = r->variance_packed != nullptr ? r->variance_packed : &local_var;
  const bool var_is_packed = var_out == r->variance_packed;
  if (r->row_count <= 0) {
    no_rows(r, var_out);
    return;
  }
  const int32_t p = r->param_count;
  double est = dot_product(r->l_rows, r->estimates, p);
  if (nonzero_number(r->offset)) est += r->offset;
  if (nonzero_number(r->test_value)) est -= r->test_value;
  *est_out = est;
  r->estimate = est;

  bool to_chisq_step = false;
  if (r->covariance != nullptr && r->l_rows != nullptr) {
    double var = known_variance != nullptr ? *known_variance
                 : nonzero != nullptr
                     ? packed_quad_form_nonzero(r->l_rows, r->covariance, p, nonzero)
                     : packed_quad_form(r->l_rows, r->covariance, p, 1);
    if (missing_value(var)) var = M;
    *var_out = var;
    if (missing_value(var) || var < 0.0 || missing_value(est)) {
      // A missing estimate (a missing coefficient or parameter) has no
      // statistic either.
      if (missing_value(est)) *var_out = M;
      degenerate(r, var_out, var_is_packed);
    } else if (var <= r->tolerance) {
      exact_limits(r, est);
      r->t_stat = r->t_value = r->f_value = r->chisq_stat = r->chibarsq = M;
      r->p_value = r->p_t = r->p_f = r->p_chibarsq = r->p_chisq = M;
      to_chisq_step = true;
    } else {
      single_inference(r, est, var, true, saving);
    }
  }
  if (!to_chisq_step) {
    r->t_value = r->t_stat;
    r->p_t = r->p_value;
  }
  chisq_step(r);
}

// Whether the test values of a joint test can all hold, once its sweep has
// kept the rows marked '1': a row d left out is then c' L_K, the kept rows
// L_K with c = (L V L')_dK ((L V L')_KK)^-1 (unswept: L V L' before the
// sweep; swept: after it, its kept block the inverse of theirs), and
// L beta = t asks t_d = c' t_K. A row that L itself does not give as that
// combination (its dependence lies in a singular V, not in L) leaves its
// value free. A row the sweep leaves out keeps at most the tolerance's share
// of its variance, so it lies within the square root of the tolerance of
// the kept rows, relative to its size: both comparisons allow that much of
// the magnitudes they add up.
bool test_values_hold(const InferenceRecord* r, const double* unswept, const double* swept,
                      const uint8_t* marks, int32_t q) {
  const double* t = r->test_values;
  const int32_t p = r->param_count;
  const double relative =
      std::sqrt(std::fmax(r->tolerance, std::numeric_limits<double>::epsilon()));
  std::vector<int32_t> kept;
  for (int32_t i = 0; i < q; ++i) {
    if (marks[i] == '1') kept.push_back(i);
  }
  const auto k = static_cast<int32_t>(kept.size());
  std::vector<double> c(kept.size());
  for (int32_t d = 0; d < q; ++d) {
    if (marks[d] == '1') continue;
    for (int32_t a = 0; a < k; ++a) {
      double s = 0.0;
      for (int32_t b = 0; b < k; ++b) {
        s += packed_sym_at(unswept, d, kept[b]) * packed_sym_at(swept, kept[b], kept[a]);
      }
      c[a] = s;
    }
    const double* row = r->l_rows + static_cast<int64_t>(d) * p;
    double gap = 0.0;
    double size = 0.0;
    for (int32_t j = 0; j < p; ++j) {
      double rest = row[j];
      double magnitude = std::fabs(row[j]);
      for (int32_t a = 0; a < k; ++a) {
        const double term = c[a] * r->l_rows[static_cast<int64_t>(kept[a]) * p + j];
        rest -= term;
        magnitude += std::fabs(term);
      }
      gap = std::fmax(gap, std::fabs(rest));
      size = std::fmax(size, magnitude);
    }
    if (gap > relative * size) continue;
    double rest = t[d];
    double magnitude = std::fabs(t[d]);
    for (int32_t a = 0; a < k; ++a) {
      const double term = c[a] * t[kept[a]];
      rest -= term;
      magnitude += std::fabs(term);
    }
    if (std::fabs(rest) > relative * magnitude) return false;
  }
  return true;
}

void joint_test(InferenceRecord* r) {
  const double M = dot();
  const int32_t q = r->row_count;
  const int32_t p = r->param_count;
  std::vector<double> local;
  double* est = r->estimate_vec;
  double* var = r->variance_packed;
  if (est == nullptr || var == nullptr) {
    local.assign(static_cast<size_t>(q + packed_count(q)), 0.0);
    if (est == nullptr) est = local.data();
    if (var == nullptr) var = local.data() + q;
  }
  bool any_missing = r->l_rows == nullptr;
  for (int32_t i = 0; i < q && r->l_rows != nullptr; ++i) {
    est[i] = dot_product(r->l_rows + static_cast<int64_t>(i) * p, r->estimates, p);
    if (r->test_values != nullptr) est[i] -= r->test_values[i];
    if (missing_value(est[i])) {
      est[i] = M;
      any_missing = true;
    }
  }
  // Missing estimates, no covariance, or a missing variance or covariance
  // of the rows: nothing can be tested.
  auto nothing_testable = [r] { infer_clear_statistics(r); };
  if (r->covariance == nullptr || any_missing) {
    nothing_testable();
    return;
  }
  packed_sandwich_sparse(r->l_rows, r->covariance, var, q, p, 0);
  for (int64_t i = 0; i < packed_count(q); ++i) {
    if (missing_value(var[i])) {
      nothing_testable();
      return;
    }
  }
  if (r->df_method != 0 && nonzero_number(r->df_num)) r->df_den = computed_df(r);

  // The test values are checked against L V L' as it was before the sweep
  // and the rows the sweep keeps, read from its marks: the record's, or
  // these when it has none.
  std::vector<double> unswept;
  if (r->test_values != nullptr && q > 1) unswept.assign(var, var + packed_count(q));
  std::vector<uint8_t> own_marks;
  uint8_t* const record_marks = r->singular_marks;
  if (record_marks == nullptr) {
    own_marks.assign(static_cast<size_t>(q), '0');
    r->singular_marks = own_marks.data();
  }
  const int32_t rank = inference_values::sweep_rows(r, var, q);
  const uint8_t* marks = r->singular_marks;
  r->singular_marks = record_marks;
  if (!unswept.empty() && rank > 0 && rank < q &&
      !test_values_hold(r, unswept.data(), var, marks, q)) {
    r->test_values_contradict = 1;
    nothing_testable();
    return;
  }
  double wald = packed_quad_form(est, var, q, 1);
  r->chisq_stat = wald;
  const bool finite_df = !missing_value(r->df_den) && r->df_den != 0.0;
  if (missing_value(wald)) {
    r->p_value = r->t_stat = r->chisq_stat = M;
  } else if (rank == 0) {
    // No direction can be tested: an estimate near zero leaves nothing to
    // say; estimates all clearly nonzero are an exact fit.
    bool near_zero = false;
    for (int32_t i = 0; i < q; ++i) near_zero = near_zero || std::fabs(est[i]) < r->tolerance;
    if (near_zero) {
      r->p_value = r->t_stat = r->chisq_stat = M;
    } else {
      r->t_stat = r->chisq_stat = finite_df ? missing::overflow() : M;
      r->p_value = finite_df ? 0.0 : M;
    }
  } else {
    // L V L' is positive semidefinite: a negative quadratic form is rounding.
    if (wald < 0.0) wald = 0.0;
    r->chisq_stat = wald;
    r->df_num = rank;
    double f = wald / rank;
    if (r->f_scale != 0.0 && !missing_value(r->f_scale)) f *= r->f_scale;
    if (r->f_adjust_mode == 1 && finite_df) {
      f *= (r->df_den + 1.0 - rank) / r->df_den * r->f_adjust_factor;
      r->df_den = r->df_den + 1.0 - rank;
    } else if (r->f_adjust_mode == 2) {
      f *= r->f_adjust_factor;
    }
    r->t_stat = f;
    double pv;
    if (missing_value(r->df_den)) {
      pv = prob_chisq_upper(wald, rank);
    } else if (r->df_den == 0.0) {
      pv = M;
    } else {
      pv = prob_f_upper(f, rank, r->df_den);
    }
    r->p_value = missing_value(pv) || pv < 0.0 ? M : pv;
  }
  r->p_f = r->p_value;
  r->f_value = r->t_stat;
  chisq_step(r);
}

}  // namespace

double missing_infinity() { return missing::overflow(); }

void infer_reset_results(InferenceRecord* r) {
  const double M = dot();
  r->estimate = r->linear_predictor = r->residual = r->mu = r->exp_estimate = M;
  r->std_err = r->std_err_mu = r->std_err_exp = M;
  r->chisq_stat = r->t_stat = r->t_value = r->f_value = r->chisq_value = r->chibarsq = M;
  r->p_value = r->p_t = r->p_f = r->p_chibarsq = r->adj_p = r->p_chisq = M;
  r->zi_prob = r->df_den = r->alpha = M;
  r->lower = r->lower_pred = r->lower_pred_mu = r->adj_lower = M;
  r->lower_mu = r->adj_lower_mu = r->lower_exp = r->adj_lower_exp = M;
  r->upper = r->upper_pred = r->adj_upper = r->upper_mu = M;
  r->upper_pred_mu = r->adj_upper_mu = r->upper_exp = r->adj_upper_exp = M;
  if (r->aux_flag != 0) {
    for (double& a : r->aux) a = M;
  }
  for (int32_t i = 0; i < r->quantile_count; ++i) {
    if (r->quantiles != nullptr) r->quantiles[i] = M;
    if (r->quantiles_mu != nullptr) r->quantiles_mu[i] = M;
    if (r->quantiles_aux != nullptr) r->quantiles_aux[i] = M;
  }
  std::memset(r->level_text, ' ', sizeof(r->level_text));
}

int32_t infer_init_from_fit(EngineContext* ctx, InferenceRecord* r) {
  std::memset(r, 0, sizeof(*r));
  const AnalysisState* as = ctx->analysis;
  const FittedModel* fm = ctx->model;
  if (as != nullptr) {
    r->covariance = as->covariance;
    r->param_count = as->parm_count;
    r->estimates = as->parameters;
  }
  r->df_max = dot();
  r->f_adjust_factor = 1.0;
  if (fm != nullptr) {
    if (fm->fit_info != nullptr) {
      r->df_max = fm->fit_info->values[kErrorDfElement];
      const double factor = fm->fit_info->values[kFAdjustFactorElement];
      if (!missing_value(factor)) r->f_adjust_factor = factor;
    }
    r->tolerance = fm->tolerances[kTolInference];
  }
  r->singular_marks = nullptr;
  r->sides = 0;
  if (as != nullptr) map_df_data(as->krsat_info, r);
  r->df_method = df_method_of(ddf_method_of(ctx), r);
  r->scale_var = 1.0;
  r->pred_weight = 1.0;
  r->offset = 0.0;
  r->test_value = 0.0;
  infer_reset_results(r);
  return 0;
}

void infer_clear_statistics(InferenceRecord* r) {
  const double M = dot();
  r->p_value = r->t_stat = r->chisq_stat = M;
  r->p_f = r->f_value = M;
  chisq_step(r);
}

void infer_compute_contrast(InferenceRecord* r) {
  r->test_values_contradict = 0;
  if (r->use_t != 0 || r->use_z != 0) {
    single_estimate(r, nullptr);
  } else if (r->row_count <= 0) {
    double local_var = 0.0;
    no_rows(r, r->variance_packed != nullptr ? r->variance_packed : &local_var);
  } else {
    joint_test(r);
  }
}

void infer_compute_contrast_nonzero(InferenceRecord* r, int32_t* nonzero,
                                    InferenceRowSaving* saving) {
  if (r->row_count == 1 && (r->use_t != 0 || r->use_z != 0) && nonzero != nullptr) {
    single_estimate(r, nonzero, saving);
  } else {
    infer_compute_contrast(r);
  }
}

void infer_compute_contrast_with_variance(InferenceRecord* r, double variance) {
  single_estimate(r, nullptr, nullptr, &variance);
}

double infer_limit_quantile(InferenceRowSaving* saving, uint8_t use_t, double a, double df_den) {
  if (saving == nullptr) return quantile_of(use_t, a, df_den);
  // The key by its bits: missing values of every kind stay apart.
  const auto same = [](double a, double b) {
    return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b);
  };
  const uint8_t t = use_t != 0 ? 1 : 0;
  if (saving->kept == 0 || saving->kept_use_t != t || !same(saving->kept_prob, a) ||
      !same(saving->kept_df, df_den)) {
    saving->kept_quantile = quantile_of(t, a, df_den);
    saving->kept_use_t = t;
    saving->kept_prob = a;
    saving->kept_df = df_den;
    saving->kept = 1;
  }
  return saving->kept_quantile;
}

void infer_from_variance(InferenceRecord* r, int32_t k) {
  double local_est = 0.0;
  double* est_out = r->estimate_vec != nullptr ? r->estimate_vec : &local_est;
  const double* v;
  if (k >= 0) {
    const bool have = r->estimates != nullptr && k < r->param_count;
    *est_out = have ? r->estimates[k] : dot();
    v = r->covariance != nullptr && k < r->param_count ? r->covariance + packed_count(k) + k
                                                       : nullptr;
  } else {
    v = r->variance_packed;
  }
  const double est = *est_out;
  r->estimate = est;
  const bool v_is_packed = v != nullptr && v == r->variance_packed;
  if (v == nullptr || missing_value(*v) || missing_value(est)) {
    degenerate(r, v != nullptr && !missing_value(est) ? v : nullptr, v_is_packed);
    return;
  }
  const double var = *v;
  if (var <= r->tolerance) {
    if (var >= 0.0) exact_limits(r, est);
    return;
  }
  single_inference(r, est, var, r->use_t != 0);
  r->t_value = r->t_stat;
  r->p_t = r->p_value;
}

void infer_set_degenerate(InferenceRecord* r, const double* v) {
  degenerate(r, v, v != nullptr && v == r->variance_packed);
}

void infer_set_reference(EngineContext* ctx, InferenceRecord* r, const InferenceDfChoice& choice) {
  const int32_t ddf = ddf_method_of(ctx);
  const bool asymptotic = ctx->asymptotic != 0 || ddf == kDdfInfinite;
  const bool own_df = !missing_value(choice.statement_df);
  if (asymptotic) {
    r->df_den = missing_infinity();
  } else if (own_df) {
    r->df_den = choice.statement_df;
  } else if (!missing_value(choice.effect_den_df) && choice.effect_den_df >= 0.0) {
    r->df_den = choice.effect_den_df;
  } else {
    r->df_den = r->df_max;
  }
  if (r->row_count == 1) {
    r->use_t = ctx->asymptotic == 0 && (own_df || (!missing_value(r->df_den) && ddf != 1)) ? 1 : 0;
    r->use_z = r->use_t != 0 ? 0 : 1;
  } else {
    r->use_t = 0;
    r->use_z = 0;
  }
  // Computed df belong to the t and F references only: asymptotic
  // inference keeps its infinite df.
  r->df_method = choice.computed_df_off != 0 || asymptotic ? 0 : df_method_of(ddf, r);
}

void infer_set_f_adjustment(const EngineContext* ctx, InferenceRecord* r) {
  r->f_adjust_mode = static_cast<uint8_t>(ctx->f_adjust_mode);
  const FittedModel* fm = ctx->model;
  const double factor = fm != nullptr && fm->fit_info != nullptr
                            ? fm->fit_info->values[kFAdjustFactorElement]
                            : dot();
  r->f_adjust_factor = missing_value(factor) ? 1.0 : factor;
}

void infer_add_back_test_value(InferenceRecord* r) {
  const double tv = r->test_value;
  if (!nonzero_number(tv)) return;
  auto add = [tv](double& x) {
    if (!missing_value(x)) x += tv;
  };
  add(r->estimate);
  if (r->estimate_vec != nullptr) add(r->estimate_vec[0]);
  add(r->lower);
  add(r->upper);
}
