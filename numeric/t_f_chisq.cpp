// Student's t, F and chi-square.
//
// prob_f_upper, prob_t_two_sided and prob_f_upper_quantile rest on
// ddf/(ddf + ndf F) ~ Beta(ddf/2, ndf/2) and t^2 ~ F(1, df); prob_chisq_upper on
// chi-square(df)/2 ~ Gamma(df/2). Their accuracy is that of the incomplete beta
// and gamma functions (numeric/beta_gamma.cpp): the beta point y and its
// complement 1 - y are each formed directly (ddf/(f ndf + ddf) and
// f ndf/(f ndf + ddf), or from r = ddf/(f ndf) when f ndf overflows), and the F
// quantiles take w and 1 - w apart from the inversion, with the lower-tail p
// passed as itself rather than through 1 - p, and polish it by Newton's method
// on ln F against the log of the smaller tail (whose slope in ln F is
// -y (1 - y) times the beta density); where the inversion does not settle
// the same steps start from the leading term of the smaller tail's power
// series in the far tails (F ~ ddf/(ndf y) with y^a/(a B(a, b)) = alpha, a
// start the inversion's own cannot reach in its 30 steps when a shape is
// small) and from F = 1 elsewhere (large shapes). prob_chisq_upper sums the finite
// series of whole and half-integer shapes for df up to 60 (Abramowitz and
// Stegun 6.5.13, 26.4.21).
//
// prob_t_quantile: near the centre (|p - 1/2| < 0.001, df >= 1) Newton's method
// on the first terms of the expansion of the t distribution function about 0,
// a = f (1 - ((1 + 1/df)/6 + (1 - 1/df^2) f^2/40) f^2) with
// a = (p - 1/2) sqrt(df) B(1/2, df/2); elsewhere the inverse incomplete beta of
// 2 min(p, 1 - p) with shapes (df/2, 1/2), given also as 1 - 2 min(p, 1 - p)
// (exact), returning x and 1 - x apart, so t = sqrt(df (1 - x)/x) has no
// cancellation. The Newton iteration near the centre stops after 100 steps with
// a failure status (it converges in a handful of steps whenever its arguments
// are finite). For df >= 10 with z^2 <= df/10 (z the normal quantile) the start
// is instead the expansion of the t quantile in 1/df (Abramowitz and Stegun
// 26.7.5), and where the inversion does not settle (far tails, df below 1 near
// the centre) the start is the leading term of the tail's power series; from
// either, Newton's method on ln t against the log of the smaller tail
// (P(T > t) below the quartile, P(0 < T <= t) above it), where both are nearly
// straight lines, until a step moves ln t by at most 1e-7. Between the
// quartiles with small df (heavy tails put them far out) the inversion solves
// for 1 - x next to 1: where x = 1 - (1 - x) falls below 1e-3 the same Newton
// steps polish its result. With one degree of freedom (the Cauchy
// distribution) the quantile away from the centre is its closed form,
// cot(pi c) = tan(pi (1/2 - c)) for the smaller tail c, with the smaller
// argument taken.
//
// Large degrees of freedom. From df = 1e5 on, t's tails are a normalizing
// transformation of t (Comm. ACM 13 (1970) 617-619, Algorithm 395): with
// a = df - 1/2, b = 48 a^2 and y = a ln(1 + t^2/df), P(T > t) = P(Z > z) for
// the normal Z and
// z = sqrt(y) (1 + (y + 3 + s(y))/b), s(y) = (((-0.4 y - 3.3) y - 24) y -
// 85.5)/(0.8 y^2 + 100 + b). Its error falls like a power of 1/df: against
// R at df 1e4 it is within 3e-13 of the tail down to 1e-300, and from 1e5 on
// within R's own rounding; the incomplete beta with shapes (df/2, 1/2), in
// contrast, loses about df eps, and from df = 1e18 it fails. The quantile is
// the transformation inverted: y from z by a fixed point of
// y = (z/(1 + (y + 3 + s(y))/b))^2 (the factor is within y/b of 1), then
// t = sqrt(df (e^(y/a) - 1)). As df grows both become the normal tail and
// quantile exactly: b overflows to infinity, and the ratios ln(1 + x)/x and
// (e^u - 1)/u are taken by their series where x = t^2/df or u = y/a is tiny
// (even below the smallest normal double), so that no digit is lost to a
// subnormal quotient up to the largest double df.
//
// F with a large denominator df (ddf from 1e12 on, the numerator df at most
// 1e-4 sqrt(ddf)): P(F > f) = Q(ndf/2, u), the upper tail of the gamma
// distribution of shape ndf/2, at u = (ddf/2 + ndf/4 - 1/2) ln(1 + ndf f/ddf),
// the leading term of the expansion of I_y(a, b) for a large first shape in
// the incomplete gamma (exact for ndf = 2; with ndf = 1 it is the leading term
// of the normalizing transformation). Its error is about ndf^3/ddf^2 near the centre
// and u ndf/ddf^2 far out (measured against R at ddf 1e4 to 1e6), far below
// eps there. The quantile inverts it: the gamma quantile u by Newton's method
// on ln u against the log of the smaller tail, then f = (ddf/ndf)(e^(u/N) - 1)
// with N = ddf/2 + ndf/4 - 1/2.
#include "numeric/t_f_chisq.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "engine/kernel/float_bits.h"
#include "engine/kernel/numeric_constants.h"
#include "host/missing.h"
#include "numeric/beta_gamma.h"
#include "numeric/beta_gamma_requests.h"
#include "numeric/exp_pow.h"
#include "numeric/gamma_functions.h"
#include "numeric/normal.h"

namespace {

constexpr double kCentreQuantileTiny = 1.053671212772351e-8;
constexpr int kCentreNewtonSteps = 100;
constexpr double kLogTwo = 0.6931471805599453;
// Leaves ln B(a, b) to incomplete_beta_tails.
constexpr double kFormLogBeta = std::numeric_limits<double>::quiet_NaN();
constexpr double kTwoOverSqrtPi = 1.1283791670955126;
constexpr int32_t kFiniteSumDf = 60;
constexpr double kFiniteSumHalfX = 700.0;
// ln(s^2/df) above which ln(1 + s^2/df) is formed as w + ln(1 + e^-w).
constexpr double kLogRatioLarge = 36.0;
// ln x below which the t tail is the first term of its power series.
constexpr double kLogTinyPoint = -667.0;
// Newton's method on ln t: at most this many steps, each at most 4 in ln t,
// done when a step moves ln t by at most 1e-7: the error
// left is then about the square of that.
constexpr int kPolishSteps = 60;
constexpr double kMaxLogStep = 4.0;
constexpr double kPolishTolerance = 1e-7;
// The expansion about the normal quantile starts the search when z^2 is at
// most this share of df.
constexpr double kExpansionShare = 0.1;
constexpr double kExpansionDf = 10.0;
// A beta point x = 1 - y below this, formed by that subtraction, has lost more
// than a thousandth of its digits to it.
constexpr double kCoarsePoint = 1e-3;
constexpr double kLogTenth = -2.302585092994046;
// Below this smaller tail the Cauchy quantile is 1/(pi c).
constexpr double kCauchyTinyTail = 1e-150;
// From this df on, t's tails and quantiles are the normalizing
// transformation; from kLargeFDf on (with the numerator df at most
// kLargeFShare sqrt(ddf)) F's are the gamma limit.
constexpr double kLargeTDf = 1e5;
constexpr double kLargeFDf = 1e12;
constexpr double kLargeFShare = 1e-4;
// Below this argument ln(1 + x)/x and (e^x - 1)/x are their series.
constexpr double kSeriesRatio = 1e-4;
// Fixed-point steps of the inverse transformation.
constexpr int kDeviateInverseSteps = 4;
// Above this a, 48 a^2 overflows.
constexpr double kDeviateLargestA = 1e150;

// v / 2 and 2 v by the exponent field for the normal positive values the
// callers pass; a subnormal v (where the exponent field alone would not scale
// it) by a multiplication, which is exact there.
double twice(double v) { return v >= kSmallestNormal ? ldexp_fast(v, 1) : v * 2.0; }

// The quantile near the centre, or false when Newton's method does not settle;
// centre is p - 1/2.
bool t_quantile_near_centre(double centre, double df, double* quantile) {
  // log_beta cannot fail here: df >= 1.
  const double a = centre * exp_checked(log_beta(0.5, halve(df)) + 0.5 * std::log(df));
  if (std::fabs(a) < kCentreQuantileTiny) {
    *quantile = a;
    return true;
  }
  const double b = 1.0 / df;
  const double e = (1.0 - b) * (1.0 + b);
  double f = a;
  for (int step = 1; step <= kCentreNewtonSteps; ++step) {
    const double f2 = f * f;
    const double value = f * (1.0 - ((1.0 + b) / 6.0 + e * f2 / 40.0) * f2) - a;
    const double slope = 1.0 - f2 * (0.5 * (1.0 + b) + 0.125 * e * f2);
    const double next = f - value / slope;
    if (std::fabs(f - next) <= std::fabs(1e-7 * next)) {
      *quantile = next;
      return true;
    }
    f = next;
  }
  return false;
}

}  // namespace

namespace {

// ln P(T > s) and ln P(0 < T <= s) for s = e^u > 0, with ln(s f(s)), f the t
// density: the incomplete beta I_x(df/2, 1/2) with x = df/(df + s^2) and
// y = s^2/(df + s^2), each formed from ln(s^2/df) so that neither is 1 less
// the other. Where x falls below 1e-290 the upper tail is the first term of
// the power series of I_x, x^(df/2)/((df/2) B(df/2, 1/2)), in logarithms.
struct TTails {
  double log_upper;
  double log_centre;
  double log_slope;  // ln(s f(s))
};

bool t_tails_at(double u, double df, double log_beta_ab, TTails* out) {
  const double a = halve(df);
  const double w = 2.0 * u - std::log(df);  // ln(s^2/df)
  const double log_x =
      w > kLogRatioLarge ? -w - log_one_plus(exp_checked(-w)) : -log_one_plus(exp_checked(w));
  const double log_y = w + log_x;
  out->log_slope = 0.5 * log_y + a * log_x - log_beta_ab;
  if (log_x < kLogTinyPoint) {
    out->log_upper = -kLogTwo + a * log_x - std::log(a) - log_beta_ab;
    out->log_centre =
        log_one_plus(-2.0 * exp_checked(std::max(out->log_upper, kLogSmallestNormal))) - kLogTwo;
    return true;
  }
  double lower = 0.0;
  double upper = 0.0;
  double density = 0.0;
  if (incomplete_beta_tails(exp_checked(log_x), exp_checked(std::max(log_y, kLogSmallestNormal)), a,
                            0.5, log_beta_ab, &lower, &upper, &density) != 0 ||
      !(lower > 0.0) || !(upper > 0.0)) {
    // A tail below the smallest normal double (a target of ALPHA=1e-320):
    // the incomplete beta summed in logarithms, the centre then 1/2.
    BetaRequest request{};
    request.flags = kDistributionTails;
    request.x = exp_checked(log_x);
    request.a = a;
    request.b = 0.5;
    if (beta_log_tails(&request) != 0 || !(request.log_cdf < kLogSmallestNormal)) {
      return false;
    }
    out->log_upper = request.log_cdf - kLogTwo;
    out->log_centre = -kLogTwo;
    return true;
  }
  out->log_upper = std::log(lower) - kLogTwo;
  out->log_centre = std::log(upper) - kLogTwo;
  return true;
}

// The next point of a Newton search on u after an evaluation at one end of
// the bracket [low, high] failed: the middle of the bracket when both ends are
// known, else one step of 4 back from the end that failed (down when the
// search is on a falling tail, up on a rising one).
double bracket_retreat(double low, double high, bool falling) {
  if (std::isfinite(low) && std::isfinite(high)) {
    return 0.5 * (low + high);
  }
  return falling ? high - kMaxLogStep : low + kMaxLogStep;
}

// Newton's method on u = ln s for the quantile s > 0 with P(T > s) = c (upper
// is true) or P(0 < T <= s) = d, from the start u: in these coordinates the
// tails are close to straight lines (a power law in s far out, s itself near
// 0), so the steps converge fast from any reasonable start. Steps are limited
// to 4 in u and kept inside the bracket found so far (halving it otherwise).
bool t_quantile_newton(double log_target, bool upper, double df, double u, double* s) {
  const double log_beta_ab = log_beta(halve(df), 0.5);
  double low = -std::numeric_limits<double>::infinity();
  double high = std::numeric_limits<double>::infinity();
  bool converged = false;
  for (int step = 0; step < kPolishSteps; ++step) {
    TTails t{};
    if (!t_tails_at(u, df, log_beta_ab, &t)) {
      // A tail that underflows lies beyond the target (for large df the
      // tail falls faster than a power law, and a step can overshoot into
      // it): the point bounds the search and the next one is taken back.
      (upper ? high : low) = u;
      u = bracket_retreat(low, high, upper);
      continue;
    }
    const double value = (upper ? t.log_upper : t.log_centre) - log_target;
    // The slope of the log tail in u: -s f/P(T > s) or s f/P(0 < T <= s).
    const double slope = upper ? -exp_checked(std::min(t.log_slope - t.log_upper, kLogLargest))
                               : exp_checked(std::min(t.log_slope - t.log_centre, kLogLargest));
    if (value == 0.0) {
      converged = true;
      break;
    }
    // The tail falls (upper) or rises (centre) with u.
    if ((value > 0.0) == upper) {
      low = u;
    } else {
      high = u;
    }
    const double newton = -value / slope;
    if (!std::isfinite(newton)) {
      return false;
    }
    if (std::fabs(newton) <= kPolishTolerance) {
      u += newton;
      converged = true;
      break;
    }
    double next = u + std::clamp(newton, -kMaxLogStep, kMaxLogStep);
    if (!(next > low && next < high)) {
      next = std::isfinite(low) && std::isfinite(high)
                 ? 0.5 * (low + high)
                 : (next <= low ? low + kMaxLogStep : high - kMaxLogStep);
    }
    u = next;
    if (step + 1 == kPolishSteps) {
      return false;
    }
  }
  if (!converged || !(u <= kLogLargest)) {
    return false;
  }
  *s = exp_checked(u);
  return true;
}

// The quantile from the expansion of the t quantile about the normal one in
// 1/df (Abramowitz and Stegun 26.7.5): z + g1/df + g2/df^2 + g3/df^3.
double t_quantile_expansion(double z, double df) {
  const double z2 = z * z;
  const double g1 = (z2 + 1.0) * z / 4.0;
  const double g2 = ((5.0 * z2 + 16.0) * z2 + 3.0) * z / 96.0;
  const double g3 = (((3.0 * z2 + 19.0) * z2 + 17.0) * z2 - 15.0) * z / 384.0;
  return z + (g1 + (g2 + g3 / df) / df) / df;
}

// |t| of the Cauchy distribution (t with one degree of freedom) with the
// smaller tail c and the central probability d = 1/2 - c, both exact:
// P(T > s) = 1/2 - atan(s)/pi, so s = cot(pi c) = tan(pi d). The smaller of
// pi c and pi d is the argument, so that it keeps its digits; below 1e-150
// cot(pi c) is 1/(pi c) to double precision, formed as (1/pi)/c, which
// stays normal for a subnormal c.
double cauchy_quantile_magnitude(double c, double d) {
  if (c < kCauchyTinyTail) {
    return std::numbers::inv_pi / c;
  }
  return c < 0.25 ? 1.0 / std::tan(std::numbers::pi * c) : std::tan(std::numbers::pi * d);
}

// ln(1 + x)/x for x >= 0 and (e^u - 1)/u for u >= 0, by their series below
// 1e-4 (the first omitted term is below 1e-17 there), so that a tiny or
// subnormal x or u gives the ratio to full precision.
double log_one_plus_ratio(double x) {
  return x < kSeriesRatio ? 1.0 - x * (0.5 - x * (1.0 / 3.0 - 0.25 * x)) : std::log1p(x) / x;
}
double exp_minus_one_ratio(double u) {
  return u < kSeriesRatio ? 1.0 + u * (0.5 + u * (1.0 / 6.0 + u / 24.0)) : std::expm1(u) / u;
}

// b = 48 a^2, infinite (so that the factor below is 1) where it would
// overflow.
double deviate_b(double a) { return a < kDeviateLargestA ? 48.0 * a * a : HUGE_VAL; }

// The factor of the transformation, z = sqrt(y) deviate_factor(y, b).
double deviate_factor(double y, double b) {
  const double s = (((-0.4 * y - 3.3) * y - 24.0) * y - 85.5) / (0.8 * y * y + 100.0 + b);
  return (y + 3.0 + s) / b + 1.0;
}

// The normal deviate z with P(T > t) = P(Z > z), for df >= kLargeTDf and
// t^2 = t_squared >= 0 finite: y = a ln(1 + t^2/df) formed as
// t^2 (a/df) ln(1 + x)/x, x = t^2/df.
double normal_deviate_of_t(double t_squared, double df) {
  const double a = df - 0.5;
  const double y = t_squared * (a / df) * log_one_plus_ratio(t_squared / df);
  return std::sqrt(y) * deviate_factor(y, deviate_b(a));
}

// The t quantile s >= 0 for df >= kLargeTDf whose upper tail is that of the
// normal deviate z >= 0: the transformation inverted.
double t_of_normal_deviate(double z, double df) {
  const double a = df - 0.5;
  const double b = deviate_b(a);
  const double z2 = z * z;
  double y = z2;
  // A fixed point whose factor is within y/b (below 1e-7) of 1: each step
  // gains seven digits.
  for (int step = 0; step < kDeviateInverseSteps; ++step) {
    const double g = deviate_factor(y, b);
    y = z2 / (g * g);
  }
  return std::sqrt(y * (df / a) * exp_minus_one_ratio(y / a));
}

}  // namespace

namespace {

// The quantile of the smaller tail c in (0, 1/2] on the side of sign (+1: the
// upper tail, P(T > q) = c; -1: the lower tail), df > 0; as prob_t_quantile.
int32_t t_quantile_of_tail(double c, double sign, double df, double* quantile) {
  *quantile = 0.0;
  if (c == 0.5) {
    return 0;
  }
  // The central probability 1/2 - c, exact.
  const double d = 0.5 - c;
  const bool upper = c < 0.25;
  if (df >= kLargeTDf) {
    // c < 1/2 gives a normal deviate z > 0.
    const double z = -prob_normal_quantile(c);
    const double s = std::isinf(df) ? z : t_of_normal_deviate(z, df);
    if (!(s > 0.0) || !std::isfinite(s)) {
      return 1;
    }
    *quantile = sign * s;
    return 0;
  }
  if (d < 0.001 && df >= 1.0) {
    if (!t_quantile_near_centre(sign * d, df, quantile)) {
      return 1;
    }
    return 0;
  }
  if (df == 1.0) {
    // The Cauchy distribution: its quantile in closed form.
    const double s = cauchy_quantile_magnitude(c, d);
    if (!(s > 0.0) || !std::isfinite(s)) {
      return 1;
    }
    *quantile = sign * s;
    return 0;
  }
  // The log of the tail the Newton steps aim at, formed only on their paths.
  const auto log_target = [&] { return upper ? std::log(c) : std::log(d); };
  double s = 0.0;
  // The normal quantile serves only the expansion's test and start.
  const double z = df >= kExpansionDf ? prob_normal_quantile(c) : 0.0;
  if (df >= kExpansionDf && z * z <= kExpansionShare * df) {
    // Large df: the expansion about the normal quantile, then Newton steps.
    const double start = -t_quantile_expansion(z, df);
    if (!(start > 0.0) || !t_quantile_newton(log_target(), upper, df, std::log(start), &s)) {
      return 1;
    }
    *quantile = sign * s;
    return 0;
  }
  // The inversion of I_x(df/2, 1/2) = 2c, given also as 1 - 2c = 2d, returns
  // x and 1 - x apart: t = sqrt(df (1 - x)/x).
  double x = 0.0;
  double y = 0.0;
  if (inverse_incomplete_beta_tails(twice(c), twice(d), halve(df), 0.5, &x, &y) == 0 && x > 0.0 &&
      y > 0.0) {
    s = std::sqrt(df * (y / x));
    // Between the quartiles the inversion solves for y next to 1 where df is
    // small, and x = 1 - y keeps only eps/x of relative accuracy: where that
    // is coarse, Newton steps on ln t against the central probability, whose
    // evaluation forms x from ln(t^2/df), restore the digits.
    if (s > 0.0 && std::isfinite(s) &&
        (upper || x >= kCoarsePoint ||
         t_quantile_newton(log_target(), false, df, std::log(s), &s))) {
      *quantile = sign * s;
      return 0;
    }
  }
  // Where the inversion does not settle (far tails, small df near the centre):
  // Newton's method from the leading term of the tail's power series,
  // P(T > s) ~ x^(df/2)/(df B(df/2, 1/2)) or P(0 < T <= s) ~ sqrt(y)/B(df/2, 1/2).
  const double a = halve(df);
  const double log_beta_ab = log_beta(a, 0.5);
  const double start =
      upper ? 0.5 * (std::log(df) - (std::log(twice(c)) + std::log(a) + log_beta_ab) / a)
            : std::log(d) + log_beta_ab + 0.5 * std::log(df);
  if (!t_quantile_newton(log_target(), upper, df, start, &s)) {
    return 1;
  }
  *quantile = sign * s;
  return 0;
}

// P(|T| >= |t|) for df >= kLargeTDf from t^2: 2 P(Z > z) = erfc(z/sqrt 2).
double deviate_two_sided(double t_squared, double df) {
  if (std::isinf(t_squared)) {
    return 0.0;
  }
  const double z = std::isinf(df) ? std::sqrt(t_squared) : normal_deviate_of_t(t_squared, df);
  return erfc_value(z * std::numbers::sqrt2 * 0.5);
}

}  // namespace

int32_t prob_t_quantile(double p, double df, double* quantile) {
  if (!(p > 0.0) || !(p < 1.0) || !(df > 0.0) || std::isnan(df)) {
    return 1;
  }
  // The smaller tail: 1 - p is exact above 1/2.
  return p > 0.5 ? t_quantile_of_tail(1.0 - p, 1.0, df, quantile)
                 : t_quantile_of_tail(p, -1.0, df, quantile);
}

int32_t prob_t_upper_quantile(double alpha, double df, double* quantile) {
  if (!(alpha > 0.0) || !(alpha < 1.0) || !(df > 0.0) || std::isnan(df)) {
    return 1;
  }
  return alpha > 0.5 ? t_quantile_of_tail(1.0 - alpha, -1.0, df, quantile)
                     : t_quantile_of_tail(alpha, 1.0, df, quantile);
}

namespace {

// Whether F(ndf, ddf) takes the gamma limit.
bool large_denominator(double ndf, double ddf) {
  return ddf >= kLargeFDf && ndf <= kLargeFShare * std::sqrt(ddf);
}

// N = ddf/2 + ndf/4 - 1/2 of the gamma limit.
double gamma_limit_scale(double ndf, double ddf) { return halve(ddf) + 0.25 * ndf - 0.5; }

// P(F > f) by the gamma limit: Q(ndf/2, N ln(1 + ndf f/ddf)), by the finite
// sums of prob_chisq_upper for a whole ndf up to its bound, else by the
// incomplete gamma; -2 when that fails.
double f_upper_gamma_limit(double f, double ndf, double ddf) {
  const double x = ndf * f / ddf;
  if (std::isinf(x)) {
    return 0.0;
  }
  // An infinite ddf: the chi-square itself, u = ndf f/2.
  const double u =
      std::isinf(ddf) ? halve(ndf * f) : gamma_limit_scale(ndf, ddf) * x * log_one_plus_ratio(x);
  if (ndf == std::floor(ndf) && ndf <= kFiniteSumDf) {
    const double p = prob_chisq_upper(2.0 * u, static_cast<int32_t>(ndf));
    return missing::is_missing(p) ? -2.0 : p;
  }
  double lower = 0.0;
  double upper = 0.0;
  double density = 0.0;
  if (incomplete_gamma(u, halve(ndf), &lower, &upper, &density) != 0) {
    return -2.0;
  }
  return upper;
}

}  // namespace

double prob_f_upper(double f, double ndf, double ddf) {
  if (f < 0.0 || ddf <= 0.0 || ndf <= 0.0) {
    return -1.0;
  }
  if (f == 0.0) {
    return 1.0;
  }
  if (ndf == 1.0 && ddf >= kLargeTDf) {
    // t^2 ~ F(1, ddf): the normalizing transformation.
    return deviate_two_sided(f, ddf);
  }
  if (large_denominator(ndf, ddf)) {
    return f_upper_gamma_limit(f, ndf, ddf);
  }
  // y = ddf/(f ndf + ddf) and 1 - y = f ndf/(f ndf + ddf), each formed
  // directly; when f ndf overflows, from r = ddf/(f ndf) as r/(1 + r).
  const double fn = f * ndf;
  double y;
  double one_minus_y;
  if (std::isfinite(fn)) {
    const double sum = fn + ddf;
    y = ddf / sum;
    one_minus_y = fn / sum;
  } else {
    const double r = ddf / ndf / f;
    y = r / (1.0 + r);
    one_minus_y = 1.0 / (1.0 + r);
  }
  if (y == 0.0) {
    return 0.0;
  }
  const double a = halve(ddf);
  const double b = halve(ndf);
  double result = 0.0;
  double complement = 0.0;
  double density = 0.0;
  if (incomplete_beta_tails(y, one_minus_y, a, b, kFormLogBeta, &result, &complement, &density) !=
      0) {
    return -2.0;
  }
  return result;
}

namespace {

// P(chi-square(df) > x) by the finite sums of whole and half-integer shapes
// (Abramowitz and Stegun 6.5.13 and 26.4.21): with h = x/2,
//   even df: e^-h (1 + h + ... + h^(df/2 - 1)/(df/2 - 1)!),
//   odd df:  erfc(sqrt h) + e^-h sum over j < (df - 1)/2 of h^(j+1/2)/Gamma(j + 3/2).
// Every term is positive, so the sum keeps its relative accuracy in both
// tails. Used for df up to 60 and h up to 700 (e^-h an ordinary double); false
// elsewhere.
bool chisq_upper_finite_sum(double x, int32_t df, double* upper) {
  if (df < 1 || df > kFiniteSumDf || !(x > 0.0) || !(x <= 2.0 * kFiniteSumHalfX)) {
    return false;
  }
  const double h = 0.5 * x;
  const double e = exp_checked(-h);
  if (df % 2 == 0) {
    double term = e;
    double sum = e;
    for (int32_t k = 1; k < df / 2; ++k) {
      term *= h / k;
      sum += term;
    }
    *upper = std::min(sum, 1.0);
    return true;
  }
  const double root = std::sqrt(h);
  double term = kTwoOverSqrtPi * root * e;
  double sum = 0.0;
  for (int32_t j = 0; j < (df - 1) / 2; ++j) {
    sum += term;
    term *= h / (j + 1.5);
  }
  *upper = std::min(erfc_value(root) + sum, 1.0);
  return true;
}

}  // namespace

double prob_chisq_upper(double x, int32_t df) {
  double upper = 0.0;
  if (chisq_upper_finite_sum(x, df, &upper)) {
    return upper;
  }
  double lower = 0.0;
  double density = 0.0;
  if (incomplete_gamma(x / 2.0, df / 2.0, &lower, &upper, &density) != 0) {
    return missing::ordinary();
  }
  return upper;
}

namespace {

// The smaller tail at the point x = e^u of a Newton search on u and the
// slope of its log in u; `underflow` where the tail is beyond the double range
// (the point is then past the target), `failed` where the search must stop.
struct LogTailStep {
  enum Kind { ok, underflow, failed } kind = ok;
  double tail = 0.0;
  double slope = 0.0;
};

// Newton's method on u for ln tail = log_target, from u, the tail falling
// with u (upper) or rising: each step at most 4, kept inside the bracket
// found so far (halving it otherwise), a point whose tail underflows taken
// back; done when a step moves u by at most 1e-7. False when an evaluation
// fails, a step is not a number or the steps do not settle; else the point
// e^u into *x.
template <class Evaluate>
bool log_tail_newton(double log_target, bool upper, double u, const Evaluate& evaluate, double* x) {
  double low = -std::numeric_limits<double>::infinity();
  double high = std::numeric_limits<double>::infinity();
  for (int step = 0; step < kPolishSteps; ++step) {
    const LogTailStep at = evaluate(u);
    if (at.kind == LogTailStep::failed) {
      return false;
    }
    if (at.kind == LogTailStep::underflow) {
      (upper ? high : low) = u;
      u = bracket_retreat(low, high, upper);
      continue;
    }
    const double newton = -(std::log(at.tail) - log_target) / at.slope;
    if (!std::isfinite(newton)) {
      return false;
    }
    // The tail falls (upper) or rises with u: the point bounds the search.
    ((std::log(at.tail) > log_target) == upper ? low : high) = u;
    u += std::clamp(newton, -kMaxLogStep, kMaxLogStep);
    if (std::fabs(newton) <= kPolishTolerance) {
      if (!(u < kLogLargest)) {
        return false;
      }
      *x = exp_checked(u);
      return true;
    }
    if (!(u > low && u < high)) {
      u = bracket_retreat(low, high, u >= high);
    }
  }
  return false;
}

// Newton's method on u = ln F for P(F > f) = alpha (the smaller tail, or
// P(F <= f) = 1 - alpha when that is smaller) from f: with y = ddf/(ddf + ndf f),
// P(F > f) = I_y(ddf/2, ndf/2) and its slope in u is -y (1 - y) g(y), g the
// Beta(ddf/2, ndf/2) density. Steps as in log_tail_newton; false when an
// evaluation fails or the steps do not settle.
bool f_quantile_newton(double alpha, double one_minus_alpha, double ndf, double ddf, double* f) {
  const bool upper = alpha <= 0.5;
  const double a = halve(ddf);
  const double b = halve(ndf);
  const double log_beta_ab = log_beta(a, b);
  const auto evaluate = [&](double u) {
    LogTailStep at;
    // y and 1 - y from r = ndf f/ddf = e^(u + ln(ndf/ddf)).
    const double log_r = u + std::log(ndf) - std::log(ddf);
    if (!(log_r < kLogLargest) || !(log_r > -kLogLargest)) {
      at.kind = LogTailStep::failed;
      return at;
    }
    const double r = exp_checked(log_r);
    const double y = 1.0 / (1.0 + r);
    const double one_minus_y = r / (1.0 + r);
    double lower = 0.0;
    double complement = 0.0;
    double density = 0.0;
    if (incomplete_beta_tails(y, one_minus_y, a, b, log_beta_ab, &lower, &complement, &density) !=
            0 ||
        !(lower > 0.0) || !(complement > 0.0) || !(density > 0.0)) {
      // Past the target into a tail that underflows (with a large shape the
      // tail falls faster than the steps assume).
      at.kind = LogTailStep::underflow;
      return at;
    }
    at.tail = upper ? lower : complement;
    at.slope = (upper ? -1.0 : 1.0) * y * one_minus_y * density / at.tail;
    return at;
  };
  return log_tail_newton(std::log(upper ? alpha : one_minus_alpha), upper, std::log(*f), evaluate,
                         f);
}

// A start for the F quantile in a far tail, from the leading term of the
// power series of the smaller tail: P(F > f) = I_y(a, b) ~ y^a/(a B(a, b))
// with y = ddf/(ddf + ndf f), a = ddf/2, b = ndf/2, so F ~ ddf/(ndf y); and
// P(F <= f) = I_(1-y)(b, a) ~ (1 - y)^b/(b B(a, b)), so F ~ ddf (1 - y)/ndf.
// 1 (the mean of F, about) where that point is not in a far tail (beyond
// 1/10 of the way to an end) or not a double.
double f_far_tail_start(double alpha, double one_minus_alpha, double ndf, double ddf) {
  const double a = halve(ddf);
  const double b = halve(ndf);
  const bool upper = alpha <= 0.5;
  const double shape = upper ? a : b;
  const double log_point =
      (std::log(upper ? alpha : one_minus_alpha) + std::log(shape) + log_beta(a, b)) / shape;
  const double log_f = std::log(ddf) - std::log(ndf) + (upper ? -log_point : log_point);
  if (!(log_point < kLogTenth) || !(std::fabs(log_f) < kLogLargest)) {
    return 1.0;
  }
  return exp_checked(log_f);
}

// The quantile u of the gamma distribution of shape s whose upper tail is
// alpha (lower tail one_minus_alpha), by Newton's method on ln u against the
// log of the smaller tail from the Wilson-Hilferty start (or, where that is
// not positive, the leading term u^s/Gamma(s + 1) of the lower tail), steps
// and bracket as in log_tail_newton; false when the steps do not settle.
bool gamma_quantile_newton(double alpha, double one_minus_alpha, double s, double* u_out) {
  const bool upper = alpha <= 0.5;
  const double log_target = std::log(upper ? alpha : one_minus_alpha);
  const double z = upper ? -prob_normal_quantile(alpha) : prob_normal_quantile(one_minus_alpha);
  const double k = twice(s);
  const double h = 2.0 / (9.0 * k);
  const double root = 1.0 - h + z * std::sqrt(h);
  const double start =
      root > 0.0 ? std::log(0.5 * k) + 3.0 * std::log(root) : (log_target + log_gamma(s + 1.0)) / s;
  const auto evaluate = [&](double u) {
    LogTailStep at;
    double lower = 0.0;
    double complement = 0.0;
    double density = 0.0;
    if (!(u < kLogLargest) ||
        incomplete_gamma(exp_checked(std::max(u, kLogSmallestNormal)), s, &lower, &complement,
                         &density) != 0 ||
        !(lower > 0.0) || !(complement > 0.0) || !(density > 0.0)) {
      at.kind = LogTailStep::underflow;
      return at;
    }
    at.tail = upper ? complement : lower;
    at.slope = (upper ? -1.0 : 1.0) * exp_checked(u) * density / at.tail;
    return at;
  };
  return log_tail_newton(log_target, upper, start, evaluate, u_out);
}

// The F quantile of the upper-tail probability alpha (lower tail
// one_minus_alpha) for a large denominator df: ndf = 1 through the t quantile
// of the tail alpha/2 (the normalizing transformation from kLargeTDf on), else the
// gamma limit inverted; -1 when the search fails.
double f_quantile_large_denominator(double alpha, double one_minus_alpha, double ndf, double ddf) {
  if (ndf == 1.0) {
    double t = 0.0;
    if (t_quantile_of_tail(halve(alpha), 1.0, ddf, &t) != 0) {
      return -1.0;
    }
    return t * t;
  }
  double u = 0.0;
  if (!gamma_quantile_newton(alpha, one_minus_alpha, halve(ndf), &u)) {
    return -1.0;
  }
  const double v = u / gamma_limit_scale(ndf, ddf);
  return ddf / ndf * v * exp_minus_one_ratio(v);
}

// The F quantile of the upper-tail probability alpha, given also as
// 1 - alpha, so that each tail keeps its digits: w with I_w(ddf/2, ndf/2) =
// alpha, and F = ddf (1 - w)/(ndf w) from w and 1 - w returned apart.
double f_upper_quantile(double alpha, double one_minus_alpha, double ndf, double ddf) {
  if (!(ddf > 0.0) || !(ndf > 0.0) || !std::isfinite(ndf) || !std::isfinite(ddf) ||
      !(alpha > 0.0) || !(alpha <= 1.0) || !(one_minus_alpha >= 0.0)) {
    return -1.0;
  }
  if ((ndf == 1.0 && ddf >= kLargeTDf) || large_denominator(ndf, ddf)) {
    if (!(alpha < 1.0)) {
      return 0.0;
    }
    return f_quantile_large_denominator(alpha, one_minus_alpha, ndf, ddf);
  }
  double w = 0.0;
  double one_minus_w = 0.0;
  if (inverse_incomplete_beta_tails(alpha, one_minus_alpha, halve(ddf), halve(ndf), &w,
                                    &one_minus_w) != 0) {
    // Where the inversion does not settle, Newton's method: in the far tails
    // from the leading term of the smaller tail's power series, else (large
    // shapes) from the mean of F, about 1.
    double f = f_far_tail_start(alpha, one_minus_alpha, ndf, ddf);
    return f_quantile_newton(alpha, one_minus_alpha, ndf, ddf, &f) ? f : -1.0;
  }
  if (w == 0.0) {
    return kLargestDouble;
  }
  double q = ddf * one_minus_w / (ndf * w);
  if (!std::isfinite(q)) {
    return kLargestDouble;
  }
  // Newton's method on ln F against the log of the smaller tail polishes the
  // inversion, whose stopping rule leaves up to about 1e-7 where a shape is
  // large; the inversion's value stands when a step fails.
  if (q > 0.0) {
    double polished = q;
    if (f_quantile_newton(alpha, one_minus_alpha, ndf, ddf, &polished)) {
      q = polished;
    }
  }
  return q;
}

}  // namespace

double prob_f_upper_quantile(double alpha, double ndf, double ddf) {
  return f_upper_quantile(alpha, 1.0 - alpha, ndf, ddf);
}

int32_t prob_f_quantile(double p, double ndf, double ddf, double* quantile) {
  const double q = f_upper_quantile(1.0 - p, p, ndf, ddf);
  *quantile = q;
  return q < 0.0 ? 1 : 0;
}

double prob_t_two_sided(double t_squared, int32_t df) {
  const double d = static_cast<double>(df);
  if (!(t_squared >= 0.0) || df <= 0) {
    return -2.0;
  }
  if (std::isinf(t_squared)) {
    return 0.0;
  }
  if (d >= kLargeTDf) {
    return deviate_two_sided(t_squared, d);
  }
  // x = df/(t^2 + df) and 1 - x = t^2/(t^2 + df), each formed directly.
  const double sum = t_squared + d;
  const double a = halve(d);
  double result = 0.0;
  double complement = 0.0;
  double density = 0.0;
  if (incomplete_beta_tails(d / sum, t_squared / sum, a, 0.5, kFormLogBeta, &result, &complement,
                            &density) != 0) {
    return -2.0;
  }
  return result;
}
