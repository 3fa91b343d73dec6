// Mean, exponentiated, generalized-logit and zero-inflated result scales.
#include "inference/result_scales.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "design/design_records.h"
#include "inference/inference_values.h"
#include "numeric/links.h"
#include "numeric/packed_products.h"
#include "store/analysis_state.h"
#include "store/members.h"

using inference_values::bounded_exp;
using inference_values::dot;
using inference_values::is_minus_infinity;
using inference_values::is_plus_infinity;
using inference_values::missing_value;

namespace {

// Carries linear-predictor results in an InferenceRecord over to the mean, exponentiated,
// category-probability and zero-inflated scales. Standard errors come from the delta method, and
// missing values double as signals, with separate codes for minus and plus infinity. Order matters
// in two chains: infer_zi_adjust needs mu from infer_ilink_scale and zi_prob from
// infer_zi_probability, and infer_glogit_probability_limits needs the probabilities and
// category_cov left by infer_glogit_probabilities. Covariances are packed triangles, whose length
// packed_count gives.
int64_t packed_count(int64_t n) { return n * (n + 1) / 2; }

double link_threshold(const EngineContext* ctx) {
  return ctx->model != nullptr ? ctx->model->tolerances[kTolSingular] : 1.110223024625157e-12;
}

// |d mu / d eta| at mu. The inverse of the generalized logits (code 14) is
// the exponential, whose derivative is that of the log link.
double derivative_at(uint32_t link, double mu, double power, double tol) {
  const uint32_t code = link == kLinkLogInverseOnly ? kLinkLog : link;
  const double d = link_derivative(code, mu, power, tol);
  // The absolute value keeps standard errors nonnegative for links whose inverse decreases, such
  // as the reciprocal.
  return missing_value(d) ? dot() : std::fabs(d);
}

// The tolerance is relative above 1 and absolute below, because 1 / power can miss an integer by
// rounding.
bool whole(double x) { return std::fabs(x - std::round(x)) <= 1e-12 * std::max(1.0, std::fabs(x)); }
bool even(double x) { return whole(x) && std::fmod(std::round(x), 2.0) == 0.0; }

// How the inverse link orders a pair of limits.
enum class Direction { kNone, kAlways, kBothNegative, kBothPositive, kSameSign };

Direction direction_of(uint32_t link, double power) {
  if (link == kLinkPowerMinusTwo) return Direction::kAlways;
  if (link == kLinkReciprocal) return Direction::kSameSign;
  if (link != kLinkPower || missing_value(power) || power == 0.0) return Direction::kNone;
  // The inverse is eta to the power 1 / power. For power 0.5 that is the square, which falls on
  // the negative side: limits -3 and -1 become 9 and 1 and must be swapped.
  if (power > 0.0) return even(1.0 / power) ? Direction::kBothNegative : Direction::kNone;
  const double inv = -1.0 / power;
  // A fractional negative exponent is defined for positive eta only, where it decreases, so the
  // limits always reverse. For power -0.5 the inverse is eta to the -2, falling only for positive
  // eta; for power -1 it is 1 / eta, falling on each side of zero.
  if (!whole(inv)) return Direction::kAlways;
  return even(inv) ? Direction::kBothPositive : Direction::kSameSign;
}

bool reversed(Direction d, double lo, double up) {
  // Tested before the missing check, so that infinite limits, which are stored as missing values,
  // are reversed as well.
  if (d == Direction::kAlways) return true;
  if (missing_value(lo) || missing_value(up)) return false;
  switch (d) {
    case Direction::kBothNegative:
      return lo < 0.0 && up < 0.0;
    case Direction::kBothPositive:
      return lo > 0.0 && up > 0.0;
    case Direction::kSameSign:
      return (lo < 0.0 && up < 0.0) || (lo > 0.0 && up > 0.0);
    default:
      return false;
  }
}

// One pair of linear limits onto the mean scale, in order.
void mean_pair(uint32_t link, double power, double tol, Direction d, double mu, double lo,
               double up, double* lo_mu, double* up_mu) {
  double a = link_inverse(link, lo, power, tol);
  double b = link_inverse(link, up, power, tol);
  if (reversed(d, lo, up)) {
    std::swap(a, b);
  } else {
    const bool have_a = !missing_value(a);
    const bool have_b = !missing_value(b);
    const bool have_mu = !missing_value(mu);
    // Without a known reversal the values decide. If just one limit could be transformed, mu
    // stands in for the other: a lower limit that lands at 0.5 when mu is 0.3 is really the upper
    // one.
    if ((have_a && have_b && a > b) || (have_a && !have_b && have_mu && a > mu) ||
        (!have_a && have_b && have_mu && mu > b)) {
      std::swap(a, b);
    }
  }
  // Infinity codes are missing values and escape the comparisons above, so they are put on their
  // proper side here.
  if (is_plus_infinity(a) || is_minus_infinity(b)) std::swap(a, b);
  *lo_mu = a;
  *up_mu = b;
}

// The exponentiated limit: the bound of ".M" (lower) or ".I" (upper), a
// bounded exp of a number, and another missing value leaves it unchanged.
void exp_limit(double x, double* out, bool lower) {
  if (lower && is_minus_infinity(x)) {
    *out = 0.0;
  } else if (!lower && is_plus_infinity(x)) {
    *out = missing::overflow();
  } else if (!missing_value(x)) {
    *out = bounded_exp(x);
  }
}

// The index of the reference category among K, from the response variable
// of the analysis; the last one when the model does not say.
int32_t reference_category(const EngineContext* ctx, int32_t k) {
  const AnalysisState* as = ctx->analysis;
  const ModelDescription* md = as != nullptr ? as->model_description : nullptr;
  // Both indexes are range-checked, so the result stays within 0 to k - 1 and the caller's loop
  // skips exactly one category.
  if (md != nullptr && as->response_var >= 0 && as->response_var < md->class_var_count) {
    const int32_t ref = md->class_vars[as->response_var].reference_level;
    if (ref >= 0 && ref < k) return ref;
  }
  return k - 1;
}

// The quantile c of the limits whose upper tail is a, normal when df_den is
// missing.
double limit_quantile(const InferenceRecord* r, double a) {
  return inference_values::reference_upper_quantile(a, r->df_den);
}

}  // namespace

void infer_ilink_scale(EngineContext* ctx, InferenceRecord* r, uint8_t want_mean,
                       uint8_t want_limits) {
  const double M = dot();
  if (want_mean == 0) {
    r->mu = r->exp_estimate = r->std_err_mu = M;
    r->lower_mu = r->upper_mu = r->adj_lower_mu = r->adj_upper_mu = M;
    r->lower_exp = r->upper_exp = r->adj_lower_exp = r->adj_upper_exp = M;
    return;
  }
  // The exponentiated fields are left alone here; infer_exp_scale fills those.
  if (missing_value(r->estimate)) {
    r->mu = r->std_err_mu = M;
    r->lower_mu = r->upper_mu = r->adj_lower_mu = r->adj_upper_mu = M;
    return;
  }
  const auto link = static_cast<uint32_t>(ctx->link);
  const double power = ctx->link_power;
  const double tol = link_threshold(ctx);
  r->mu = link_inverse(link, r->estimate, power, tol);
  r->dmu_deta = derivative_at(link, r->mu, power, tol);
  // Delta method: with a log link, mu = 2 has derivative 2, so a standard error of 0.1 becomes
  // 0.2.
  r->std_err_mu =
      missing_value(r->std_err) || missing_value(r->dmu_deta) ? M : r->std_err * r->dmu_deta;
  if (want_limits == 0) return;
  const Direction d = direction_of(link, power);
  // The limits are the transformed linear limits, not mu plus or minus a multiple of std_err_mu,
  // so they need not be symmetric about mu.
  mean_pair(link, power, tol, d, r->mu, r->lower, r->upper, &r->lower_mu, &r->upper_mu);
  mean_pair(link, power, tol, d, r->mu, r->adj_lower, r->adj_upper, &r->adj_lower_mu,
            &r->adj_upper_mu);
  if (r->want_pred_limits != 0) {
    mean_pair(link, power, tol, d, r->mu, r->lower_pred, r->upper_pred, &r->lower_pred_mu,
              &r->upper_pred_mu);
  }
}

void infer_exp_scale(EngineContext* /*ctx*/, InferenceRecord* r, uint8_t want_adjusted) {
  // A missing estimate leaves exp_estimate as it was.
  if (!missing_value(r->estimate)) r->exp_estimate = bounded_exp(r->estimate);
  if (r->want_limits != 0) {
    exp_limit(r->lower, &r->lower_exp, true);
    exp_limit(r->upper, &r->upper_exp, false);
  }
  if (want_adjusted != 0) {
    exp_limit(r->adj_lower, &r->adj_lower_exp, true);
    exp_limit(r->adj_upper, &r->adj_upper_exp, false);
  }
}

int32_t infer_glogit_probabilities(EngineContext* ctx, InferenceRecord* r, double* probabilities,
                                   double* eta) {
  const int32_t q = r->row_count;
  const int32_t p = r->param_count;
  if (q < 1) return 1;
  // Filled first so that every later early return, overflow included, leaves missing
  // probabilities.
  std::fill(probabilities, probabilities + q, dot());
  const bool have_rows = r->l_rows != nullptr && r->estimates != nullptr;
  if (r->category_cov != nullptr) {
    if (r->covariance != nullptr && r->l_rows != nullptr) {
      packed_sandwich_sparse(r->l_rows, r->covariance, r->category_cov, q, p, 0);
    } else {
      // Without L or V the matrix is marked missing, which infer_glogit_probability_limits detects
      // and turns into missing standard errors and limits.
      std::fill(r->category_cov, r->category_cov + packed_count(q), dot());
    }
  }
  bool any_missing = !have_rows;
  for (int32_t i = 0; i < q; ++i) {
    double s = 0.0;
    for (int32_t c = 0; have_rows && c < p; ++c) {
      s += r->l_rows[static_cast<int64_t>(i) * p + c] * r->estimates[c];
    }
    eta[i] = have_rows && !missing_value(s) ? s : dot();
    any_missing = any_missing || missing_value(eta[i]);
  }
  // A category whose linear predictor is missing has no probability, and
  // without it no other category has one.
  if (any_missing) return 1;
  const int32_t k = q + 1;
  const int32_t ref = reference_category(ctx, k);
  double s = 0.0;
  int32_t next = 0;
  for (int32_t c = 0; c < k; ++c) {
    // The reference has predictor 0 and adds exp(0) = 1 without using up an eta. With three
    // categories and reference 1, eta[0] belongs to category 0 and eta[1] to category 2.
    if (c == ref) {
      s += 1.0;
      continue;
    }
    const double e = eta[next++];
    if (e > kLogLargest) return 0;
    s += e <= kLogSmallestNormal ? 0.0 : exp_checked(e);
  }
  // Predictors ln 2 and 0 give s = 2 + 1 + 1 = 4 and probabilities 0.5 and 0.25; the reference's
  // 0.25 is not stored.
  for (int32_t i = 0; i < q; ++i) probabilities[i] = bounded_exp(eta[i]) / s;
  return 1;
}

void infer_glogit_probability_limits(EngineContext* ctx, InferenceRecord* r, int32_t ok, int32_t j,
                                     const double* probabilities, double* work) {
  const double M = dot();
  // The K - 1 probabilities of the response, whatever rows the record holds
  // now (a caller tests one function's row after taking the probabilities).
  const AnalysisState* as = ctx != nullptr ? ctx->analysis : nullptr;
  const int32_t q =
      as != nullptr && as->response_levels >= 2 ? as->response_levels - 1 : r->row_count;
  if (ok == 0 || j < 0 || j >= q) {
    r->mu = r->std_err_mu = r->lower_mu = r->upper_mu = M;
    return;
  }
  r->mu = probabilities[j];
  bool any_missing = r->category_cov == nullptr;
  // All probabilities are checked, not just the one for j, because the gradient below uses each of
  // them.
  for (int32_t i = 0; i < q; ++i) any_missing = any_missing || missing_value(probabilities[i]);
  for (int64_t i = 0; !any_missing && i < packed_count(q); ++i) {
    any_missing = missing_value(r->category_cov[i]);
  }
  if (any_missing) {
    r->std_err_mu = r->lower_mu = r->upper_mu = M;
    return;
  }
  const double pj = probabilities[j];
  // Derivatives of probability j with respect to each predictor. For probabilities 0.5 and 0.25
  // with j = 0 they are 0.25 and -0.125.
  for (int32_t i = 0; i < q; ++i) work[i] = i == j ? pj * (1.0 - pj) : -pj * probabilities[i];
  const double var = packed_quad_form(work, r->category_cov, q, 1);
  // A negative or missing variance has no root and gives a missing standard error.
  r->std_err_mu = var >= 0.0 ? std::sqrt(var) : M;
  const double alpha = inference_values::usable_alpha(r->alpha);
  if (r->want_limits == 0 || missing_value(r->mu) || missing_value(alpha) ||
      missing_value(r->std_err_mu)) {
    r->lower_mu = r->upper_mu = M;
    return;
  }
  // Two-sided limits split alpha, so 0.05 puts 0.025 in each tail; one-sided limits spend it all
  // on one.
  const double a = r->sides == 0 ? alpha / 2.0 : alpha;
  const double c = limit_quantile(r, a);
  const double h = missing_value(c) ? M : c * r->std_err_mu;
  // The open side of a one-sided interval takes the natural bound, 0 or 1, and computed limits are
  // cut there too: mu = 0.1 with half-width 0.15 gives 0 and 0.25.
  r->lower_mu = r->sides == -1 ? 0.0 : (missing_value(h) ? M : std::max(0.0, r->mu - h));
  r->upper_mu = r->sides == 1 ? 1.0 : (missing_value(h) ? M : std::min(1.0, r->mu + h));
}

void infer_zi_probability(EngineContext* ctx, InferenceRecord* r, const double* zi_row) {
  if (zi_row == nullptr) return;
  const ZeroInflationModel* zi = ctx->model != nullptr ? ctx->model->zi_model : nullptr;
  if (zi == nullptr || zi->zi_gamma == nullptr || zi->zi_description == nullptr) {
    r->zi_prob = dot();
    return;
  }
  const int32_t k = zi->zi_description->column_count;
  double eta = 0.0;
  for (int32_t i = 0; i < k; ++i) eta += zi_row[i] * zi->zi_gamma[i];
  r->zi_prob = missing_value(eta) ? dot()
                                  : link_inverse(static_cast<uint32_t>(zi->zi_link), eta,
                                                 ctx->link_power, link_threshold(ctx));
}

void infer_zi_adjust(EngineContext* ctx, InferenceRecord* r, const double* zi_row) {
  if (zi_row == nullptr) return;
  const double M = dot();
  auto no_mean = [r, M] {
    r->mu = r->std_err_mu = M;
    if (r->want_limits != 0) r->lower_mu = r->upper_mu = M;
  };
  // Both factors of the mean are needed, so either one missing clears the results.
  if (missing_value(r->mu) || missing_value(r->zi_prob)) {
    no_mean();
    return;
  }
  const double pi = r->zi_prob;
  const double mu = r->mu;
  const double mean = (1.0 - pi) * mu;
  if (r->covariance == nullptr) {
    r->mu = mean;
    return;
  }
  const ZeroInflationModel* zi = ctx->model != nullptr ? ctx->model->zi_model : nullptr;
  if (zi == nullptr || zi->zi_cov == nullptr || zi->zi_description == nullptr ||
      r->l_rows == nullptr || r->param_count < 1) {
    no_mean();
    return;
  }
  const int32_t p = r->param_count;
  const int32_t k = zi->zi_description->column_count;
  const int32_t n = p + k;
  // The rows [L, 0] and [0, row] over the joint covariance: V, then the
  // zero part's rows (p covariances and its triangle each).
  std::vector<double> rows(2 * static_cast<size_t>(n), 0.0);
  std::copy(r->l_rows, r->l_rows + p, rows.begin());
  // The second row starts at n and its zero-part columns follow p zeros. With p = 3 and k = 2,
  // zi_row lands in elements 8 and 9.
  std::copy(zi_row, zi_row + k, rows.begin() + n + p);
  std::vector<double> joint(static_cast<size_t>(packed_count(n)));
  std::copy(r->covariance, r->covariance + packed_count(p), joint.begin());
  // zi_cov continues the packed triangle right after V. With p = 3 and n = 5 that is 15 - 6 = 9
  // values, a row of 4 and a row of 5.
  std::copy(zi->zi_cov, zi->zi_cov + (packed_count(n) - packed_count(p)),
            joint.begin() + packed_count(p));
  double c[3];
  packed_sandwich_sparse(rows.data(), joint.data(), c, 2, n, 0);
  const double c11 = c[0];
  const double c21 = c[1];
  const double c22 = c[2];
  const double tol = link_threshold(ctx);
  // Derivatives are taken at the mean before inflation, so r->mu must not be replaced until the
  // variance is done.
  const double d1 = derivative_at(static_cast<uint32_t>(ctx->link), mu, ctx->link_power, tol);
  const double d2 = derivative_at(static_cast<uint32_t>(zi->zi_link), pi, ctx->link_power, tol);
  // Variance of the product (1 - pi) mu, including the second-order terms, where d1 * d2 * c21 is
  // the covariance of mu and pi. With pi = 0.2, mu = 5, variances 0.25 for mu and 0.01 for pi and
  // no covariance, it is 0.65 * 0.25 + 25 * 0.01 = 0.4125.
  const double var = ((1.0 - pi) * (1.0 - pi) + d2 * d2 * c22) * d1 * d1 * c11 +
                     (2.0 * mu * (1.0 - pi) - d1 * d2 * c21) * (-d1 * d2 * c21) +
                     mu * mu * d2 * d2 * c22;
  r->mu = mean;
  r->std_err_mu = missing_value(var) || var < 0.0 ? M : std::sqrt(var);
  if (r->want_limits == 0) return;
  const double alpha = inference_values::usable_alpha(r->alpha);
  const double cq = missing_value(alpha) ? M : limit_quantile(r, alpha / 2.0);
  const double h = missing_value(cq) || missing_value(r->std_err_mu) ? M : cq * r->std_err_mu;
  // The limits are built on the log scale, where the half-width is h / mean, so a positive mean
  // keeps positive limits. Mean 4 with h = 2 gives a factor of about 1.65 and limits near 2.43 and
  // 6.59.
  const double e = missing_value(h) ? M : bounded_exp(h / mean);
  if (missing_value(e)) {
    r->lower_mu = r->upper_mu = M;
    return;
  }
  r->lower_mu = mean / e;
  r->upper_mu = mean * e;
}
