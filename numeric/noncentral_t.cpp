// The noncentral t distribution.
//
// Distribution function: at t = 0 it is Phi(-delta); with delta = 0 the
// central t through the incomplete beta function. For t < 0 with delta > 0, or
// |delta| > 20, it is the mixture P(T <= t) = E Phi(sqrt(X) c1 - delta) over
// X ~ Gamma(df/2), c1 = sqrt(2) t / sqrt(df), integrated on a transformed grid
// (numeric/integrate.h); otherwise the Poisson mixture of incomplete beta
// functions of R. V. Lenth (Algorithm AS 243, Applied Statistics 38 (1989)
// 185-189), summed outward from its largest weights in both directions. Both
// routes are accurate in absolute terms, about 1e-15 (measured against mpmath
// in tests/numeric/nct_*_test.cpp) for df from 0.5 to 600. A value below
// 1e-5, a df outside that range and a failure of either route take the CDF
// from the log tails below instead, which hold their relative accuracy.
//
// Log tails (the request object): each tail is the mixture of the matching
// normal tail, summed in scaled form so that tails far below the smallest
// double keep their relative accuracy. The gamma density of the mixture is
// narrow in the grid variable s = ln x, about sqrt(2/df) wide: from df 100 on
// the grid starts at the integrand's peak, found by Newton's method on the
// derivative of its logarithm (kept within a bracket, the normal tails'
// derivatives from the ratio of density to tail), with a step of the peak's
// width 1/sqrt(-L''), started from the best of the gamma density's peak, the
// peak the normal part moves it to when it is a far tail (x = (df/2)/(1 +
// c1^2/2)) and the point where c1 sqrt(x) = delta; from shape 15 on the
// gamma density is in its saddle-point form (numeric/beta_gamma.h), whose
// rounding does not grow with df. df has no upper limit. The central case
// goes through the beta request object; where the beta point df/(df + t^2) is
// below e^-667 (or t^2 overflows) the tail is the first term of the power
// series of the incomplete beta function, formed from ln of the point.
//
// Density: for |delta| < 2 the series f(t) = J sum S^j G_j B_j of gamma and
// beta densities, otherwise (or when that series cancels) the mixture of
// normal densities, integrated in scaled form.
//
// Quantiles: the plain quantile takes secant steps on the logit of the CDF
// until |F - p| <= 1e-6 min(p, 1 - p) and returns the point one step on; the
// request's quantile of p brackets the target from a Cornish-Fisher start and
// refines by secant steps on the logit to a relative step of 2^-26.5; the
// quantile of q goes through the quantile solver (numeric/quantile_solver.h).
#include "numeric/noncentral_t.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/kernel/float_bits.h"
#include "engine/kernel/numeric_constants.h"
#include "host/missing.h"
#include "numeric/beta_gamma.h"
#include "numeric/beta_gamma_requests.h"
#include "numeric/exp_pow.h"
#include "numeric/gamma_functions.h"
#include "numeric/integrate.h"
#include "numeric/normal.h"
#include "numeric/quantile_solver.h"
#include "numeric/t_f_chisq.h"

namespace {

constexpr double kSqrtTwo = 1.4142135623730951;
constexpr double kLogTwo = 0.6931471805599453;
constexpr double kLogSqrtPi = 0.5723649429247001;
constexpr double kE = 2.718281828459045;
constexpr double kLargestIndex = 2147483647.0;
// ln of the beta point below which the central t tail is its series' first term.
constexpr double kLogTinyBetaPoint = -667.0;
constexpr double kStepTolerance = 1.053671212772351e-8;  // 2^-26.5
constexpr double kTopProbability = 0.9999999894632878;
constexpr double kMinimumTolerance = 8.881784197001256e-16;
constexpr double kSeriesTolerance = 2e-15;
constexpr double kIntegralTolerance = 2e-15;
constexpr double kLeastDf = 0.5;
constexpr double kLeastSmallDf = 0.01;
// The range of the plain CDF routes (see prob_nct_cdf).
constexpr double kPlainCdfLargestDf = 600.0;
constexpr double kPlainCdfSmallestValue = 1e-5;
constexpr double kMomentDf = 2.000000010536712;
constexpr double kTinyVariance = 1.110223024625157e-16;
constexpr double kTinyDelta = 1.110223024625157e-16;
constexpr double kCentreFloor = 4.0083367200179447e-292;
constexpr double kSmallestProbability = 4.450147717014404e-306;
constexpr double kNearOne = 0.999999999999;
constexpr int32_t kSeriesTerms = 1000;
constexpr int kQuantileEvaluations = 71;
constexpr int kBracketSteps = 50;
constexpr int kSecantSteps = 70;
// From this df on the tail integration starts at the integrand's peak.
constexpr double kPeakDf = 100.0;
constexpr int kPeakIterations = 100;
constexpr double kSaddlePointHalfDf = 15.0;
constexpr double kPeakSettled = 0.01;
// The upward run of the density series ends after this many pairs at most.
constexpr int kDensityPairs = 100000;

// Which normal tail the log-tail integrand sums.
constexpr int32_t kLowerTail = 1;
constexpr int32_t kUpperTail = 2;
// The normal density's mixture, for the peak search.
constexpr int32_t kDensityKind = 3;

// e^v with the argument guarded: 0 below the normal range, false above the
// overflow threshold.
bool exp_guarded(double v, double* out) {
  if (!(v <= kLogLargest)) {
    return false;
  }
  *out = v < kLogSmallestNormal ? 0.0 : exp_checked(v);
  return true;
}

// ln of the gamma density of shape df/2 at x: from shape 15 on in the
// saddle-point form, whose rounding does not grow with the shape (the plain
// form (h - 1) ln x - x - ln Gamma(h) loses about h eps).
double log_gamma_density(const NoncentralTRequest* r, double x) {
  return r->half_df >= kSaddlePointHalfDf
             ? gamma_log_density_term(x, r->half_df)
             : r->half_df_minus_one * std::log(x) - x - r->log_gamma_half_df;
}

// The fields of the request that the integrands read, at the point t.
void set_point(NoncentralTRequest* r, double t, double delta) {
  r->abs_x = std::fabs(t);
  r->x_squared = t * t;
  r->x_squared_over_df = r->x_squared / r->df;
  r->c1 = kSqrtTwo * t / std::sqrt(r->df);
  r->half_df = r->df / 2.0;
  r->half_df_minus_one = r->half_df - 1.0;
  r->log_gamma_half_df = log_gamma(r->half_df);
  r->delta = delta;
}

// The Cornish-Fisher start of the quantile at the normal quantile z.
double cornish_fisher(double z, double df, double delta) {
  const double z2 = z * z;
  const double d2 = delta * delta;
  return delta + z + ((1.0 + z2 + d2) * z + (1.0 + 2.0 * z2) * delta) / (4.0 * df) +
         (((6.0 * z2 + 24.0 - 3.0 * d2) * d2 + 16.0 * z2 + 3.0 + 5.0 * z2 * z2) * z +
          (3.0 + 36.0 * z2 + 12.0 * z2 * z2 - 4.0 * (z2 - 1.0) * d2) * delta) /
             (96.0 * df * df);
}

// An integration over the chi-square variable on (0, infinity).
IntegralRequest mixture_integral(NoncentralTRequest* r, Integrand integrand, double centre,
                                 double step, double tolerance, int32_t halvings) {
  IntegralRequest integral{};
  integral.transform = 2;
  integral.lower_limit = 0.0;
  integral.centre = centre;
  integral.initial_step = step;
  integral.tolerance = tolerance;
  integral.halvings_allowed = halvings;
  integral.test_kind = 1;
  integral.user_data = r;
  integral.integrand = integrand;
  return integral;
}

// Scaled mode with base e, starting from the given running exponent.
void make_scaled(IntegralRequest* integral, int32_t running_exponent) {
  integral->scaled_mode = 1;
  integral->base = kE;
  integral->running_exponent = running_exponent;
  integral->strict_limits = 1;
}

// The log of a scaled integration's result.
double scaled_log(const IntegralRequest& integral, double result) {
  return integral.held_exponent * integral.log_base + std::log(result);
}

// The CDF by integration of the normal CDF against the gamma density.
int32_t cdf_integrated(double t, double df, double delta, double* out) {
  if (df < kLeastDf) {
    return 1;
  }
  NoncentralTRequest r{};
  r.df = df;
  set_point(&r, t, delta);
  double centre = 0.0;
  for (double point = 1.0; point <= 256.0; point *= 2.0) {
    double value = 0.0;
    if (nct_cdf_integrand(point, &r, &value, nullptr) != 0) {
      return 1;
    }
    if (value >= kCentreFloor) {
      centre = point;
      break;
    }
  }
  if (centre == 0.0) {
    return 1;
  }
  IntegralRequest integral =
      mixture_integral(&r, nct_cdf_integrand, centre, 1.0, kIntegralTolerance, 8);
  r.integration = &integral;
  return integrate_adaptive(&integral, out);
}

// The CDF by the Poisson mixture of incomplete beta functions.
int32_t cdf_series(double t, double df, double delta, double* out) {
  const double start = 0.55 * (delta * delta - 1.0);
  if (start > kLargestIndex) {
    return 1;
  }
  int32_t k = std::max(static_cast<int32_t>(std::trunc(start)), 0);
  if (k % 2 != 0) {
    k -= 1;
  }
  double sum_p = 0.0;
  double lead_p = 0.0;
  double sum_q = 0.0;
  double lead_q = 0.0;
  if (nct_series_terms(k, t, df, delta, &sum_p, &lead_p) != 0 ||
      nct_series_terms(k + 1, t, df, delta, &sum_q, &lead_q) != 0) {
    return 1;
  }
  const double sign = delta * t > 0.0 ? 1.0 : -1.0;
  const double half = sum_p + lead_p + sign * (sum_q + lead_q);
  const double base = prob_normal_cdf(-delta);
  *out = t > 0.0 ? base + half : base - half;
  return 0;
}

// ln f(t) by the series of gamma and beta densities; false when a term cannot
// be formed or the sum cancels below 2^-26.5 of its largest term.
bool log_density_series(double t, double df, double delta, double* out) {
  const double x2 = t * t;
  const double h = x2 / (df + x2);
  const double log_j = std::log(std::fabs(t)) + std::log(df) - 2.0 * std::log(df + x2);
  const double half_df = df / 2.0;
  if (std::fabs(delta) < kTinyDelta) {
    double log_b0 = 0.0;
    if (beta_log_density(h, 0.5, half_df, &log_b0) != 0 || missing::is_missing(log_b0)) {
      return false;
    }
    *out = log_j + log_b0;
    return true;
  }
  const double lambda = delta * delta / 2.0;
  const double sign = t * delta > 0.0 ? 1.0 : -1.0;
  // ln(G_j B_j); false when a density is not a number.
  const auto log_term = [&](int32_t j, double* value) {
    double g = 0.0;
    double b = 0.0;
    if (gamma_log_density(lambda, j / 2.0 + 1.0, &g) != 0 ||
        beta_log_density(h, (j + 1) / 2.0, half_df, &b) != 0 || missing::is_missing(g) ||
        missing::is_missing(b)) {
      return false;
    }
    *value = g + b;
    return true;
  };
  const double l = (3.0 - delta * delta * h) / 2.0;
  const double m = l * l - 2.0 + delta * delta * (1.0 + df) * h;
  const double r = m <= 0.0 ? 1.0 : std::trunc(std::sqrt(m) - l);
  if (!(r < kLargestIndex)) {
    return false;
  }
  int32_t k0 = static_cast<int32_t>(r);
  if (k0 % 2 == 0) {
    k0 += 1;
  }
  k0 = std::max(k0, 1);
  double lead = 0.0;
  if (!log_term(k0, &lead)) {
    return false;
  }
  // S^j times the term's ratio to the leading one.
  const auto relative = [&](int32_t j, double* value) {
    double log_value = 0.0;
    double ratio = 0.0;
    if (!log_term(j, &log_value) || !exp_guarded(log_value - lead, &ratio)) {
      return false;
    }
    *value = (j % 2 != 0 && sign < 0.0) ? -ratio : ratio;
    return true;
  };
  double sum = 0.0;
  for (int32_t j = k0; j >= 1; j -= 2) {
    double odd = 0.0;
    double even = 0.0;
    if (!relative(j, &odd) || !relative(j - 1, &even)) {
      return false;
    }
    sum += odd + even;
  }
  int32_t j = k0 + 1;
  for (int pair = 0;; ++pair, j += 2) {
    if (pair == kDensityPairs) {
      return false;
    }
    double even = 0.0;
    double odd = 0.0;
    if (!relative(j, &even) || !relative(j + 1, &odd)) {
      return false;
    }
    sum += even + odd;
    if (std::fabs(even + odd) < kSeriesTolerance * std::fabs(sum)) {
      break;
    }
  }
  if (!(sum > kStepTolerance)) {
    return false;
  }
  *out = lead + log_j + std::log(sum);
  return true;
}

// The peak of a mixture's integrand over s = ln x (the integration's grid
// variable, weight x) and its width there, for the point set in the request:
// L(s) = T(z) + k s - e^s with z = c1 e^(s/2) - delta, T the log of the lower
// or upper normal tail (k = df/2) or of the normal density (k = df/2 + 1/2).
// Newton's method on L'(s) = T'(z) z' + k - e^s from s = ln k, kept inside a
// bracket of the sign change of L' and bisected where a step leaves it or L
// is not concave; the width is 1/sqrt(-L''). The tails' derivatives come from
// the normal density over the tail: T' = q, T'' = -q (q + z) for the lower
// tail with q = phi/Phi; T' = -m, T'' = -m (m - z) for the upper with m =
// phi/(1 - Phi); for the density T' = -z, T'' = -1.
void mixture_peak(const NoncentralTRequest* r, int32_t kind, double* centre, double* step) {
  const double h = kind == kDensityKind ? r->half_df + 0.5 : r->half_df;
  // ln of the integrand at s, up to a constant (-inf where the tail fails).
  const auto log_integrand = [&](double at) {
    const double z = r->c1 * std::exp(at / 2.0) - r->delta;
    double log_lower = 0.0;
    double log_upper = 0.0;
    double log_density = 0.0;
    if (log_normal_tail(z, &log_lower, &log_upper, &log_density) != 0) {
      return -kLargestDouble;
    }
    const double t =
        kind == kLowerTail ? log_lower : (kind == kUpperTail ? log_upper : -z * z / 2.0);
    return t + h * at - std::exp(at);
  };
  // The start: the best of the gamma density's peak (x = k), the peak when
  // the normal part is -c1^2 x/2 (x = k/(1 + c1^2/2), where a far tail pulls
  // the mass towards 0) and the point where c1 sqrt(x) = delta (where it pulls
  // the mass towards that point).
  double s = std::log(h);
  double best = log_integrand(s);
  const double c1 = std::fabs(r->c1);
  const double candidates[] = {
      std::log(h) - std::log1p(c1 * c1 / 2.0),
      c1 > 0.0 ? 2.0 * (std::log(std::fabs(r->delta)) - std::log(c1)) : std::log(h)};
  for (const double candidate : candidates) {
    const double value = std::isfinite(candidate) ? log_integrand(candidate) : -kLargestDouble;
    if (value > best) {
      best = value;
      s = candidate;
    }
  }
  double below = -kLargestDouble;  // L' > 0 here
  double above = kLargestDouble;   // L' < 0 here
  double curvature = -h;
  for (int iteration = 0; iteration < kPeakIterations; ++iteration) {
    const double root_x = std::exp(s / 2.0);
    const double x = root_x * root_x;
    const double dz = r->c1 * root_x / 2.0;
    const double z = r->c1 * root_x - r->delta;
    double log_lower = 0.0;
    double log_upper = 0.0;
    double log_density = 0.0;
    if (log_normal_tail(z, &log_lower, &log_upper, &log_density) != 0) {
      break;
    }
    double d1 = -z;
    double d2 = -1.0;
    if (kind == kLowerTail) {
      const double q = std::exp(log_density - log_lower);
      d1 = q;
      d2 = -q * (q + z);
    } else if (kind == kUpperTail) {
      const double m = std::exp(log_density - log_upper);
      d1 = -m;
      d2 = -m * (m - z);
    }
    const double slope = d1 * dz + h - x;
    curvature = d2 * dz * dz + d1 * dz / 2.0 - x;
    if (slope > 0.0) {
      below = s;
    } else {
      above = s;
    }
    double next = curvature < 0.0 ? s - slope / curvature : s + (slope > 0.0 ? 1.0 : -1.0);
    if (!(next > below && next < above)) {
      next = below > -kLargestDouble && above < kLargestDouble ? (below + above) / 2.0
                                                               : s + (slope > 0.0 ? 1.0 : -1.0);
    }
    const double width = curvature < 0.0 ? 1.0 / std::sqrt(-curvature) : 1.0;
    const bool settled = std::fabs(next - s) < kPeakSettled * width;
    s = next;
    if (settled) {
      break;
    }
  }
  *centre = std::exp(s);
  *step = curvature < 0.0 ? std::min(1.0, 1.0 / std::sqrt(-curvature)) : 1.0;
}

// ln f(t) by integration of the normal density against the gamma density.
int32_t log_density_integrated(double t, double df, double delta, double* out) {
  if (df < kLeastDf) {
    return 1;
  }
  NoncentralTRequest r{};
  r.df = df;
  set_point(&r, t, delta);
  double centre = 1.0;
  double step = 1.0;
  if (df >= kPeakDf) {
    // As for the tails: the grid starts at the integrand's peak.
    mixture_peak(&r, kDensityKind, &centre, &step);
  }
  IntegralRequest integral =
      mixture_integral(&r, nct_density_integrand, centre, step, kIntegralTolerance, 7);
  make_scaled(&integral, -100000);
  r.integration = &integral;
  double result = 0.0;
  if (integrate_adaptive(&integral, &result) != 0 || !(result > 0.0)) {
    return 1;
  }
  *out = scaled_log(integral, result);
  return 0;
}

// ln of the two tails of T at the request's x into the request.
void store_tails(NoncentralTRequest* r, double log_tail, bool lower) {
  const double other = log_one_minus_exp(log_tail);
  r->log_cdf = lower ? log_tail : other;
  r->log_upper = lower ? other : log_tail;
}

// The moments of T, once per request.
void nct_moments(NoncentralTRequest* r) {
  if (r->moments_ready != 0) {
    return;
  }
  const double df = r->df;
  const double delta = r->delta;
  r->mean = missing::ordinary();
  r->standard_deviation = missing::ordinary();
  if (delta == 0.0) {
    r->mean = 0.0;
    if (df > kMomentDf) {
      r->standard_deviation = std::sqrt(df / (df - 2.0));
    }
  } else if (df > kMomentDf) {
    // Gamma((df - 1)/2)/Gamma(df/2) = B((df - 1)/2, 1/2)/sqrt(pi): ln B avoids
    // the difference of two large log-gamma values, which at large df keeps
    // only about df eps of absolute accuracy.
    r->mean =
        delta * std::sqrt(df / 2.0) * exp_checked(log_beta((df - 1.0) / 2.0, 0.5) - kLogSqrtPi);
    const double variance = df / (df - 2.0) * (1.0 + delta * delta) - r->mean * r->mean;
    if (variance >= kTinyVariance) {
      r->standard_deviation = std::sqrt(variance);
    }
  }
  r->moments_ready = 1;
}

// The central case through the beta request object.
int32_t log_cdf_central(NoncentralTRequest* r) {
  const double x = r->x;
  const double df = r->df;
  const double x2 = x * x;
  BetaRequest beta{};
  beta.flags = kDistributionTails;
  beta.tolerance = r->tolerance;
  const bool far = x2 / df > 1.0;
  if (!(x2 / df >= kSmallestNormal)) {
    // |x| so small beside sqrt(df) that both tails are 1/2 to double precision
    // (x^2 would underflow, and the beta point with it).
    store_tails(r, -kLogTwo, x < 0.0);
    return 0;
  }
  if (far) {
    // ln of the beta point df/(df + x^2), formed without x^2 (which may
    // overflow): below e^-667 the two-sided tail is the first term of the
    // power series of I_y(df/2, 1/2), y^(df/2)/((df/2) B(df/2, 1/2)), whose
    // next term is y times smaller.
    const double log_y = std::log(df) - 2.0 * std::log(std::fabs(x)) - log_one_plus(df / x2);
    if (log_y < kLogTinyBetaPoint) {
      const double a = df / 2.0;
      store_tails(r, a * log_y - std::log(a) - log_beta(a, 0.5) - kLogTwo, x < 0.0);
      return 0;
    }
    beta.x = df / (df + x2);
    beta.a = df / 2.0;
    beta.b = 0.5;
  } else {
    beta.x = x2 / (df + x2);
    beta.a = 0.5;
    beta.b = df / 2.0;
  }
  if (prob_beta_eval(&beta) != 0) {
    return 1;
  }
  // The log of one tail of T: half the two-sided tail beyond |x|.
  const double log_tail = (far ? beta.log_cdf : beta.log_upper) - kLogTwo;
  store_tails(r, log_tail, x < 0.0);
  return 0;
}

// The quantile of the upper-tail q through the quantile solver.
int32_t quantile_upper(NoncentralTRequest* r) {
  r->step_tolerance = std::max(r->step_tolerance, kStepTolerance);
  r->x = missing::ordinary();
  if (!(r->q > 0.0) || r->q > kTopProbability || !(r->df > 0.0) || std::isnan(r->delta)) {
    return 1;
  }
  r->log_upper = std::log(r->q);
  QuantileSolveRequest solver{};
  solver.scale = 2;
  solver.step_kind = 1;
  solver.tolerance = r->step_tolerance;
  solver.value_tolerance = 1e-13;
  solver.value = &r->log_upper;
  solver.lower_bound = -kLargestDouble;
  solver.owner = r;
  solver.start_callback = nct_solver_start;
  solver.evaluate = nct_solver_evaluate;
  const int32_t status = quantile_solve(&solver);
  r->x = status == 0 ? solver.current_point : missing::ordinary();
  return status;
}

// The logit of the CDF at x, or false when the evaluation fails.
bool logit_at(NoncentralTRequest* r, double x, double* logit) {
  r->x = x;
  if (nct_log_cdf(r) != 0) {
    return false;
  }
  *logit = r->log_cdf - r->log_upper;
  return true;
}

// The quantile of the lower-tail p: bracketing by geometric steps from a
// Cornish-Fisher start, then secant steps on the logit of the CDF.
int32_t quantile_lower(NoncentralTRequest* r) {
  r->step_tolerance = std::max(r->step_tolerance, kStepTolerance);
  const double p = r->p;
  const double df = r->df;
  const double delta = r->delta;
  if (!(df >= kStepTolerance) || !(p > 0.0) || p > kTopProbability || std::isnan(delta)) {
    return 1;
  }
  const double target = std::log(p) - log_one_plus(-p);
  double x0 = cornish_fisher(prob_normal_quantile(p), df, delta);
  if (prob_normal_cdf(-delta) > p) {
    r->grow_factor = 0.7;
    r->shrink_factor = 1.5;
    x0 = x0 >= 0.0 ? -1.0 : x0;
  } else {
    r->grow_factor = 1.5;
    r->shrink_factor = 0.7;
    x0 = x0 <= 0.0 ? 1.0 : x0;
  }
  double x_base = x0;
  double l_base = 0.0;
  if (!logit_at(r, x0, &l_base)) {
    return 1;
  }
  if (l_base == target) {
    r->x = x0;
    return 0;
  }
  const bool above = l_base > target;
  const double factor = above ? r->shrink_factor : r->grow_factor;
  double x_other = x_base;
  double l_other = l_base;
  bool crossed = false;
  for (int step = 0; step < kBracketSteps && !crossed; ++step) {
    x_base = x_other;
    l_base = l_other;
    x_other *= factor;
    if (!logit_at(r, x_other, &l_other)) {
      return 1;
    }
    crossed = above ? !(l_other > target) : !(l_other < target);
  }
  if (!crossed) {
    return 1;
  }
  for (int step = 1;; ++step) {
    // Logits that agree within the tolerance (or exactly: no secant) end the
    // search at the base point.
    const double gap = std::fabs(l_other - l_base);
    if (gap == 0.0 || gap < r->tolerance * std::fabs(target)) {
      r->x = x_base;
      return 0;
    }
    const double x_new = x_base + (x_other - x_base) * (target - l_base) / (l_other - l_base);
    double l_new = 0.0;
    if (!std::isfinite(x_new) || !logit_at(r, x_new, &l_new)) {
      return 1;
    }
    if (std::fabs(x_base - x_new) < std::max(std::fabs(x_new), r->step_floor) * r->step_tolerance) {
      r->x = x_new;
      return 0;
    }
    if (step == kSecantSteps) {
      r->x = x_new;
      return 1;
    }
    x_other = x_base;
    l_other = l_base;
    x_base = x_new;
    l_base = l_new;
  }
}

// P(T <= t) from the request's two log tails: the lower one exponentiated
// while it is below 1/2, else one less the upper one.
int32_t cdf_from_log_tails(double t, double df, double delta, double* out) {
  NoncentralTRequest r{};
  r.flags = kDistributionTails;
  r.x = t;
  r.df = df;
  r.delta = delta;
  r.tolerance = kMinimumTolerance;
  r.step_floor = kStepTolerance;
  r.small_df_allowed = 1;
  if (nct_log_cdf(&r) != 0) {
    return 1;
  }
  *out = r.log_cdf < -kLogTwo ? std::exp(r.log_cdf) : -std::expm1(r.log_upper);
  return 0;
}

}  // namespace

int32_t nct_cdf_integrand(double x, void* parameters, double* result, void* /*pass_through*/) {
  const auto* r = static_cast<const NoncentralTRequest*>(parameters);
  double density = 0.0;
  if (!exp_guarded(r->half_df_minus_one * std::log(x) - x - r->log_gamma_half_df, &density)) {
    return 1;
  }
  *result = density == 0.0 ? 0.0 : prob_normal_cdf(std::sqrt(x) * r->c1 - r->delta) * density;
  return 0;
}

int32_t nct_log_tail_integrand(double x, void* parameters, double* result, void* /*pass_through*/) {
  auto* r = static_cast<NoncentralTRequest*>(parameters);
  double log_lower = 0.0;
  double log_upper = 0.0;
  double log_density = 0.0;
  if (log_normal_tail(std::sqrt(x) * r->c1 - r->delta, &log_lower, &log_upper, &log_density) != 0) {
    r->integration->error_flag = 1;
    return 1;
  }
  const double log_tail = r->integrated_tail == kLowerTail ? log_lower : log_upper;
  return integral_store_scaled(r->integration, log_tail + log_gamma_density(r, x), result);
}

int32_t nct_density_integrand(double x, void* parameters, double* result, void* /*pass_through*/) {
  auto* r = static_cast<NoncentralTRequest*>(parameters);
  const double z = std::sqrt(x) * r->c1 - r->delta;
  // x^((df-1)/2) e^-x/(Gamma(df/2) sqrt(df/2)) is the gamma density of shape
  // df/2 times sqrt(x/(df/2)): from shape 15 on with that density in its
  // saddle-point form.
  double log_value = 0.0;
  if (r->half_df >= kSaddlePointHalfDf) {
    log_value = -z * z / 2.0 - kLogSqrtTwoPi + gamma_log_density_term(x, r->half_df) +
                0.5 * (std::log(x) - std::log(r->half_df));
  } else {
    const double constant = kLogSqrtTwoPi + r->log_gamma_half_df + std::log(r->half_df) / 2.0;
    log_value = -z * z / 2.0 + (r->df - 1.0) / 2.0 * std::log(x) - x - constant;
  }
  if (log_value > kLogLargest) {
    r->integration->error_flag = 1;
    return 1;
  }
  return integral_store_scaled(r->integration, log_value, result);
}

int32_t nct_series_terms(int32_t index, double t, double df, double delta, double* sum,
                         double* lead) {
  const double x2 = t * t;
  const double x = x2 / (x2 + df);
  const double y = df / (x2 + df);
  if (!(y >= 1e-15) || index < 0) {
    return 1;
  }
  const double m = index / 2.0 + 0.5;
  const double h = df / 2.0;
  double i_start = 0.0;
  double beta_density = 0.0;
  if (incomplete_beta(x, m, h, &i_start, &beta_density) != 0) {
    return 1;
  }
  // ln x and ln(1 - x), each from the side that keeps its digits.
  const bool far = x2 > df / 2.0;
  const double log_x = far ? log_one_plus(-y) : std::log(x);
  const double log_y = far ? std::log(y) : log_one_plus(-x);
  // D(a) = x^a (1 - x)^h / (a B(a, h)), with I_x(a + 1, h) = I_x(a, h) - D(a).
  double d_start = 0.0;
  if (!exp_guarded(m * log_x + h * log_y - std::log(m) - log_beta(m, h), &d_start)) {
    return 1;
  }
  const double lambda = delta * delta / 2.0;
  const double half_index = index / 2.0;
  const double log_weight =
      (index == 0 ? 0.0 : half_index * std::log(lambda)) - lambda - log_gamma(half_index + 1.0);
  if (!(log_weight >= kLogSmallestNormal)) {
    return 1;
  }
  const double w_start = ldexp_fast(exp_checked(log_weight), -1);

  // Upward: shape a = m + n; downward: shape m - n, down to m - min(k/2, 1000).
  // A direction ends when its latest term is below 2e-15 of the accumulated
  // sum. Since |I_j - I_start| <= 1, the terms still to come are also bounded
  // by the weights still to come; once the weights fall geometrically that
  // bound ends a direction too when it is below 2e-15 of the half series so
  // far: the differences alone may round to exactly 0 (I is 1 to double
  // precision), and then their sum gives no scale.
  const double lead_value =
      index % 2 == 0 ? i_start / 2.0 : i_start * erf_value(std::fabs(delta) / kSqrtTwo) / 2.0;
  // The sum of the weights after w, each the one before times at most r < 1.
  const auto remaining_weight = [](double w, double r) {
    return r < 1.0 ? w * r / (1.0 - r) : kLargestDouble;
  };
  double total = 0.0;
  double up_i = i_start;
  double up_d = d_start;
  double up_w = w_start;
  double up_a = m;
  double down_i = i_start;
  double down_d = d_start;
  double down_w = w_start;
  double down_a = m;
  const int32_t down_steps = static_cast<int32_t>(std::min(std::floor(half_index), 1000.0));
  int32_t down_done = 0;
  bool up_active = true;
  bool down_active = down_steps > 0;
  int32_t up_done = 0;
  while (up_active || down_active) {
    if (down_active) {
      down_d = down_d * down_a / (x * (down_a - 1.0 + h));
      down_a -= 1.0;
      down_i += down_d;
      down_w = down_w * (down_a + 0.5) / lambda;
      const double term = down_w * (down_i - i_start);
      total += term;
      ++down_done;
      const double rest = remaining_weight(down_w, (down_a - 0.5) / lambda);
      if (std::fabs(term) < kSeriesTolerance * std::fabs(total) ||
          rest < kSeriesTolerance * std::fabs(total + lead_value) || down_done == down_steps) {
        down_active = false;
      }
    }
    if (up_active) {
      up_i -= up_d;
      up_d = up_d * x * (up_a + h) / (up_a + 1.0);
      up_a += 1.0;
      up_w = up_w * lambda / (up_a - 0.5);
      const double term = up_w * (up_i - i_start);
      total += term;
      ++up_done;
      const double rest = remaining_weight(up_w, lambda / (up_a + 0.5));
      if (std::fabs(term) < kSeriesTolerance * std::fabs(total) ||
          rest < kSeriesTolerance * std::fabs(total + lead_value)) {
        up_active = false;
      } else if (up_done == kSeriesTerms) {
        return 1;
      }
    }
  }
  *sum = total;
  *lead = lead_value;
  return 0;
}

int32_t prob_nct_cdf(double t, double df, double delta, double* out) {
  *out = missing::ordinary();
  if (std::isnan(t) || std::isnan(delta) || !(df > 0.0)) {
    return 1;
  }
  double value = 0.0;
  if (t == 0.0) {
    value = prob_normal_cdf(-delta);
  } else if (delta == 0.0) {
    // The central t from both tails of the incomplete beta at x = df/(t^2 + df)
    // and 1 - x = t^2/(t^2 + df), each formed directly: near t = 0 the lower
    // tail is 1/2 less half the small upper one, which keeps its digits.
    const double t2 = t * t;
    const double sum = t2 + df;
    double i = 0.0;
    double complement = 0.0;
    double density = 0.0;
    const double log_x =
        t2 > df ? std::log(df) - 2.0 * std::log(std::fabs(t)) - log_one_plus(df / t2) : 0.0;
    if (log_x < kLogTinyBetaPoint) {
      // x below 1e-290 (or t^2 beyond the double range): the first term of
      // the power series of I_x(df/2, 1/2), x^(df/2)/((df/2) B(df/2, 1/2)).
      const double a = df / 2.0;
      if (!exp_guarded(a * log_x - std::log(a) - log_beta(a, 0.5), &i)) {
        return 1;
      }
      complement = 1.0 - i;
    } else if (incomplete_beta_tails(df / sum, t2 / sum, df / 2.0, 0.5, log_beta(df / 2.0, 0.5), &i,
                                     &complement, &density) != 0) {
      return 1;
    }
    value = t > 0.0 ? (i < 0.5 ? 1.0 - i / 2.0 : 0.5 + complement / 2.0)
                    : (i < 0.5 ? i / 2.0 : 0.5 - complement / 2.0);
  } else {
    // The series and the plain integration hold about 1e-15 in absolute
    // terms from df 0.5 to 600; outside that range, where they fail, and for
    // a lower tail small enough that this error would show, the value comes
    // from the log tails of the request, which keep their relative accuracy.
    int32_t status = 1;
    if (df >= kLeastDf && df <= kPlainCdfLargestDf) {
      status = (t < 0.0 && delta > 0.0) || std::fabs(delta) > 20.0
                   ? cdf_integrated(t, df, delta, &value)
                   : cdf_series(t, df, delta, &value);
    }
    if ((status != 0 || value < kPlainCdfSmallestValue) &&
        cdf_from_log_tails(t, df, delta, &value) != 0) {
      return 1;
    }
  }
  *out = std::clamp(value, 0.0, 1.0);
  return 0;
}

int32_t prob_nct_quantile(double p, double df, double delta, double* out) {
  double q0 = 0.0;
  if (prob_t_quantile(p, df, &q0) != 0) {
    *out = missing::ordinary();
    return 1;
  }
  if (delta == 0.0) {
    *out = q0;
    return 0;
  }
  *out = missing::ordinary();
  double e = 0.0;
  double d = 0.0;
  if (df > 10.0) {
    e = q0 + delta;
    d = e + 0.1;
  } else if (prob_normal_cdf(-delta) > p) {
    e = -1.0;
    d = -1.0 - std::fabs(delta);
  } else {
    d = std::fabs(delta) + 1.0;
    e = d / 2.0;
  }
  if (std::fabs(d - e) < kStepTolerance) {
    d = e + 0.1;
  }
  double f_d = 0.0;
  if (prob_nct_cdf(d, df, delta, &f_d) != 0 || f_d < kSmallestProbability) {
    return 1;
  }
  const double tolerance = 1e-6 * std::min(p, 1.0 - p);
  for (int evaluation = 0; evaluation < kQuantileEvaluations; ++evaluation) {
    double f_e = 0.0;
    if (prob_nct_cdf(e, df, delta, &f_e) != 0 || f_e < kSmallestProbability) {
      return 1;
    }
    const bool close = std::fabs(f_e - p) <= tolerance;
    if (f_e > kNearOne) {
      if (close) {
        *out = e;
        return 0;
      }
      e = e > 0.0 ? e / 2.0 : e * 2.0;
      continue;
    }
    // A secant step on the logit of the CDF; two equal values give none, and
    // the search ends there: with e when it is close enough, else failed.
    const double numerator = std::log((1.0 - p) / (1.0 - f_e) * f_e / p);
    const double denominator = std::log((1.0 - f_d) / (1.0 - f_e) * f_e / f_d);
    if (denominator == 0.0 || !std::isfinite(denominator) || !std::isfinite(numerator)) {
      if (close) {
        *out = e;
        return 0;
      }
      return 1;
    }
    const double e_new = e + (d - e) * numerator / denominator;
    d = e;
    f_d = f_e;
    e = e_new;
    if (close) {
      *out = e;
      return 0;
    }
  }
  return 1;
}

int32_t prob_nct_log_density(double t, double df, double delta, double* out) {
  if (std::isnan(t) || std::isnan(delta) || !(df > 0.0)) {
    return 1;
  }
  if (t == 0.0) {
    *out = log_gamma((df + 1.0) / 2.0) - log_gamma(df / 2.0) - delta * delta / 2.0 -
           std::log(kPi * df) / 2.0;
    return 0;
  }
  if (std::fabs(delta) < 2.0 && log_density_series(t, df, delta, out)) {
    return 0;
  }
  return log_density_integrated(t, df, delta, out);
}

int32_t nct_log_cdf(NoncentralTRequest* r) {
  const double df = r->df;
  const double x = r->x;
  if (!(df > 0.0) || !std::isfinite(df) || std::isnan(x) || std::isnan(r->delta)) {
    return 1;
  }
  nct_moments(r);
  r->reflected = 0;
  if (x == 0.0) {
    double log_density = 0.0;
    return log_normal_tail(-r->delta, &r->log_cdf, &r->log_upper, &log_density);
  }
  if (r->delta == 0.0) {
    return log_cdf_central(r);
  }
  if (df < kLeastDf && !(r->small_df_allowed != 0 && df > kLeastSmallDf)) {
    return 1;
  }
  // With delta < 0, P(T <= x) = P(T' >= -x) for T' of noncentrality -delta.
  const double delta_in = r->delta;
  const bool reflected = delta_in < 0.0;
  r->reflected = reflected ? 1 : 0;
  const double xr = reflected ? -x : x;
  const double dr = reflected ? -delta_in : delta_in;
  set_point(r, xr, dr);
  const bool lower = xr < dr;
  r->integrated_tail = lower ? kLowerTail : kUpperTail;
  double centre = kStepTolerance;
  double step = 1.0;
  if (df >= kPeakDf) {
    // The gamma density is narrow in ln x (width about sqrt(2/df)): the grid
    // starts at the integrand's peak with a step of its width there.
    mixture_peak(r, lower ? kLowerTail : kUpperTail, &centre, &step);
  } else if (r->half_df_minus_one >= 0.5) {
    const double sd = missing::is_missing(r->standard_deviation) ? 1.0 : r->standard_deviation;
    step = 1.0 / std::sqrt(sd);
    if (!(xr < 0.0)) {
      const double ratio = dr / std::max(r->c1, 1.0);
      centre = ratio * ratio;
    }
  }
  IntegralRequest integral =
      mixture_integral(r, nct_log_tail_integrand, centre, step, r->tolerance, 20);
  make_scaled(&integral, -2147483647);
  integral.precision_word = kIntegralFinePrecision;
  integral.points_allowed = std::max(r->points_allowed, 0);
  r->integration = &integral;
  double result = 0.0;
  const int32_t status = integrate_adaptive(&integral, &result);
  r->integration = nullptr;
  if (status == 0 && result > 0.0) {
    store_tails(r, std::min(scaled_log(integral, result), 0.0), lower);
  } else {
    // The normal approximation (x - delta)/sqrt(1 + x^2/(2 df)) is far from
    // the tails where the integration gives up (at t = 54639.3, df 3.52e9,
    // delta -19.885 it puts ln P(T > t) at -1.049e9 for -1.082e9): a failure
    // is reported rather than a value that may be wrong in every digit.
    r->delta = delta_in;
    return 1;
  }
  r->delta = delta_in;
  if (reflected) {
    std::swap(r->log_cdf, r->log_upper);
  }
  return 0;
}

int32_t nct_solver_start(QuantileSolveRequest* solver) {
  auto* r = static_cast<NoncentralTRequest*>(solver->owner);
  const double z = -prob_normal_quantile(r->q);
  double x0 = cornish_fisher(z, r->df, r->delta);
  if (r->q > prob_normal_cdf(r->delta)) {
    x0 = x0 >= 0.0 ? -1.0 : x0;
  } else {
    x0 = x0 <= 0.0 ? 1.0 : x0;
  }
  solver->start = x0;
  solver->up_factor = 1.5;
  solver->down_factor = 0.7;
  r->grow_factor = 1.5;
  r->shrink_factor = 0.7;
  return 0;
}

int32_t nct_solver_evaluate(QuantileSolveRequest* solver) {
  auto* r = static_cast<NoncentralTRequest*>(solver->owner);
  r->x = solver->current_point;
  return nct_log_cdf(r);
}

int32_t prob_nct_eval(NoncentralTRequest* r) {
  const uint32_t flags = r->flags;
  if (flags == 0 || flags >= 16) {
    return 1;
  }
  r->tolerance = std::max(r->tolerance, kMinimumTolerance);
  r->step_floor = std::max(r->step_floor, kStepTolerance);
  if ((flags & kDistributionQuantileQ) != 0) {
    return quantile_upper(r);
  }
  if ((flags & kDistributionQuantileP) != 0) {
    return quantile_lower(r);
  }
  if ((flags & kDistributionTails) != 0 && nct_log_cdf(r) != 0) {
    return 1;
  }
  if ((flags & kDistributionDensity) != 0) {
    return prob_nct_log_density(r->x, r->df, r->delta, &r->log_density);
  }
  return 0;
}
