// The incomplete beta and gamma functions.
//
// log_beta: three log-gamma values while both shapes are below 15; above, the
// Stirling form (M - 1/2 + m) ln(1 - m/(M + m)) + m - m ln M + ln Gamma(m) +
// s(M) - s(M + m), with s Stirling's remainder, which avoids the cancellation
// of two large log-gamma values.
//
// log_beta takes ln Gamma(v) = -ln v - gamma v below the smallest normal
// double, where log_gamma reports failure.
//
// incomplete_beta: the continued fraction for I_x(a, b) (Abramowitz and Stegun
// 26.5.8 in its even form), run by forward recurrences on the tail that
// converges fast (the complement I_(1-x)(b, a) beyond the mean), from shape
// p + 1 when p < 1; the recurrences are rescaled by a power of two only when the
// denominator's exponent passes 354. incomplete_beta_tails takes x and 1 - x
// apart, so that neither is formed as 1 less the other, and returns both tails:
// the one summed and its complement. Where the fast tail's first shape is below
// 0.1 (nearly all of its mass at its end, so it is 1 less a small value) the
// other tail is summed when its fraction settles. Large shapes need about
// sqrt(min(p, q)) steps: the limit is 399 or 8 sqrt(min(p, q)), whichever is
// more (up to 2e6); shapes are doubles with no limit below the largest double.
// Below 1e-30 the fraction's coefficients overflow and the power series
// I_y(p, q) = y^p/(p B(p, q)) (1 + p sum (1-q)...(j-q)/j! y^j/(p + j)) takes
// its place (Abramowitz and Stegun 26.5.4 with 15.1.1). The density
// x^(a-1) (1-x)^(b-1) / B(a, b) is one exponential of its logarithm; with both
// shapes from 15 on that logarithm is formed in the saddle-point form of C.
// Loader ("Fast and accurate computation of binomial probabilities", 2000):
// ln(sqrt(ab/(2 pi n))) + s(n) - s(a) - s(b) - D(a, n x) - D(b, n (1-x)) with
// n = a + b, s Stirling's remainder and D(k, m) = k ln(k/m) + m - k summed as a
// series near k = m, whose error does not grow with the shapes (the plain
// logarithm loses about max(a, b) eps). Only when the fraction does not settle
// for very large shapes, the cube-root normal approximation of Abramowitz and
// Stegun 26.5.21.
//
// inverse_incomplete_beta: the starting value of Algorithm AS 109 (K. L.
// Majumder and G. P. Bhattacharjee, Applied Statistics 22 (1973) 411-414) with
// its four-digit constants, then Halley steps (both shapes above 1) or Newton
// steps, stopping once |I - p| < 1e-7 p and taking the step just computed;
// ln B(a, b) is formed once for the search. inverse_incomplete_beta_tails takes
// the target in both tails and returns x and 1 - x apart: the point solved is
// the one of the smaller tail, whose digits are kept.
//
// incomplete_gamma: Pearson's series for the lower tail, Legendre's continued
// fraction for the upper tail, the continued fraction for the lower tail at
// shapes from 1e9 and, near the centre there, the Wilson-Hilferty cube-root
// normal approximation with a correction term. Shapes below 1 are computed at
// shape a + 1 and moved back by P(a, x) = P(a + 1, x) + x^a e^-x / Gamma(a + 1).
#include "numeric/beta_gamma.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/kernel/float_bits.h"
#include "numeric/exp_pow.h"
#include "numeric/gamma_functions.h"
#include "numeric/normal.h"

namespace {

constexpr double kLargest = std::numeric_limits<double>::max();
constexpr double kLogSqrtTwoPi = 0.9189385332046728;
constexpr double kOneOverSqrtTwoPi = 0.3989422804014327;
constexpr double kOneNinth = 0.1111111111111111;
constexpr double kLogBetaFailure = 99.0;
constexpr double kLogGammaFailure = -99.0;
// log_gamma's smallest argument: at and below it, it reports failure.
constexpr double kSmallestNormalArgument = 2.225073858507202e-308;

// Convergence bounds of the continued fractions and the series.
constexpr double kBetaFractionTolerance = 8.881784197001256e-16;
constexpr double kGammaTolerance = 5.551115123125785e-16;
constexpr int kBetaFractionSteps = 399;
// Large shapes need about sqrt(min(p, q)) steps of the fraction; at most this many.
constexpr double kBetaMostSteps = 2e6;
constexpr int32_t kBetaSeriesTerms = 1000;
constexpr double kBetaSeriesTolerance = 1e-17;
// The power series replaces the fraction below this point.
constexpr double kBetaSeriesPoint = 1e-30;
// Both shapes from here on: the saddle-point form of the beta density.
constexpr double kSaddlePointShape = 15.0;
// A first shape below this has its tail summed from the other side.
constexpr double kTinyFirstShape = 0.1;
constexpr double kLogHalf = -0.6931471805599453;
// Below this log density both tails are beyond the double range on one side.
constexpr double kLogNegligibleDensity = -1500.0;
constexpr double kEulerGamma = 0.5772156649015329;
constexpr int kGammaSeriesTerms = 2000;
constexpr int kGammaLowerFractionSteps = 1000;
constexpr int kGammaUpperFractionSteps = 1001;
constexpr int32_t kBetaRescaleExponent = 354;
constexpr double kGammaRescaleHigh = 1.3407807929943e154;
constexpr double kGammaRescaleLow = 1.491668147e-154;
constexpr double kGammaHugeShape = 1e9;

// The inversion: densities below this are treated as zero, and 30 evaluations.
constexpr double kInverseTinyDensity = 5.562684646268004e-305;
constexpr int kInverseEvaluations = 30;
constexpr double kInverseTolerance = 1e-7;

// ln Gamma(v) for every v > 0: below the smallest normal double, where
// log_gamma reports failure, -ln v - gamma v (the next term is below v^2).
double log_gamma_any(double v) { return v > kSmallestNormalArgument ? log_gamma(v) : -std::log(v) - kEulerGamma * v; }

// e^v, 0 below the smallest normal double's logarithm; v at most kLogLargest.
double exp_or_zero(double v) { return v < kLogSmallestNormal ? 0.0 : exp_checked(v); }

// k ln(k/m) + m - k for k, m > 0, the deviance term of the saddle-point forms
// of the beta and gamma densities; near k = m by the series of
// (k - m) v + 2k (v^3/3 + v^5/5 + ...), v = (k - m)/(k + m), which keeps the
// digits the plain form cancels.
double deviance_term(double k, double m) {
  if (std::fabs(k - m) < 0.1 * (k + m)) {
    double v = (k - m) / (k + m);
    double s = (k - m) * v;
    double ej = 2.0 * k * v;
    v *= v;
    for (int j = 1; j < 1000; ++j) {
      ej *= v;
      const double next = s + ej / (2 * j + 1);
      if (next == s) {
        return next;
      }
      s = next;
    }
    return s;
  }
  return k * std::log(k / m) + m - k;
}

// Abramowitz and Stegun 26.5.21: I_x(a, b) by a cube-root normal approximation.
double incomplete_beta_cube_root(double x, double a, double b) {
  const double u = std::cbrt(b * x / (a * (1.0 - x)));
  const double z = ((1.0 - kOneNinth / b) * u - (1.0 - kOneNinth / a)) /
                   std::sqrt(kOneNinth / a + u * u * kOneNinth / b);
  return prob_normal_cdf(z);
}

}  // namespace

bool beta_continued_fraction(double y, double q, double c, double tolerance, int32_t max_steps,
                             double* fraction) {
  const double s = (1.0 - y) / y;
  const double beta = 2.0 * s;
  double m = s * c * (c + 1.0);
  double f = c * beta;
  double h = -(q - 1.0) * c;
  double v = c + q;
  double g = c + q;
  double j = c - q;
  double k = 1.0;
  double l = 1.0;
  double u = 0.0;
  double n = 1.0;
  double e = 1.0;
  double e_prev = 0.0;
  for (int32_t step = 1; step <= max_steps; ++step) {
    if (std::fabs(e - e_prev) < tolerance * e) {
      *fraction = e;
      return true;
    }
    double big_q = m + f + beta;
    const double r = v / big_q;
    const double rho = h / m;
    k = rho * k + l;
    l = r * l + k;
    f += 2.0 * beta;
    big_q += f;
    u = n + rho * u;
    n = u + r * n;
    e_prev = e;
    if (l != 0.0) {
      int32_t exponent = 0;
      const double mantissa = frexp_fast(l, &exponent);
      if (std::abs(exponent) > kBetaRescaleExponent) {
        l = mantissa;
        k = ldexp_fast(k, -exponent);
        u = ldexp_fast(u, -exponent);
        n = ldexp_fast(n, -exponent);
      }
      e = n / l;
    } else {
      e = kLargest;
    }
    g += 2.0;
    j += 2.0;
    h += j;
    v += g;
    m = big_q;
  }
  *fraction = e;
  return false;
}

double beta_fraction_ratio(double y, double p, double q, double c, double fraction) {
  return p >= 1.0 ? fraction / c : (1.0 - y + (c + q - 1.0) * y * fraction / c) / (c - 1.0);
}

namespace {

// The convergents A/B of a continued fraction with unit partial denominators
// and partial numerators h: A_n = A_(n-1) + h A_(n-2), the same for B. When A
// leaves [1.491668147e-154, 1.3407807929943e154] the four values are rescaled
// together by a power of two.
struct Convergents {
  double a_prev, a_cur, b_prev, b_cur;

  // The next convergent.
  double step(double h) {
    double a_new = a_cur + h * a_prev;
    double b_new = b_cur + h * b_prev;
    const double v = a_new / b_new;
    if (a_cur > kGammaRescaleHigh || a_cur < kGammaRescaleLow) {
      int32_t e = 0;
      a_cur = frexp_fast(a_cur, &e);
      a_new = ldexp_fast(a_new, -e);
      b_cur = ldexp_fast(b_cur, -e);
      b_new = ldexp_fast(b_new, -e);
    }
    a_prev = a_cur;
    a_cur = a_new;
    b_prev = b_cur;
    b_cur = b_new;
    return v;
  }
};

}  // namespace

double log_beta(double a, double b) {
  if (!(a > 0.0) || !(b > 0.0)) {
    return kLogBetaFailure;
  }
  const double m = std::min(a, b);
  const double big = std::max(a, b);
  if (big < 15.0) {
    return log_gamma_any(big) + log_gamma_any(m) - log_gamma_any(big + m);
  }
  return (big - 0.5 + m) * log_one_plus(-m / (big + m)) + m - m * std::log(big) + log_gamma_any(m) +
         stirling_correction(big) - stirling_correction(big + m);
}

namespace {

// Fills the failure values of the incomplete beta.
int32_t beta_failure(double* lower, double* upper, double* density) {
  *lower = -1.0;
  *upper = -1.0;
  *density = 0.0;
  return -1;
}

// ln of the Beta(a, b) density at x, from x, y = 1 - x, their logarithms and
// ln B(a, b). Both shapes from 15 on: the saddle-point form, whose error does
// not grow with the shapes.
double beta_log_density_at(double x, double y, double log_x, double log_y, double a, double b,
                           double log_beta_ab) {
  if (a >= kSaddlePointShape && b >= kSaddlePointShape) {
    const double n = a + b;
    return 0.5 * (std::log(a) + std::log(b) - std::log(n)) - kLogSqrtTwoPi + stirling_correction(n) -
           stirling_correction(a) - stirling_correction(b) - deviance_term(a, n * x) -
           deviance_term(b, n * y) - log_x - log_y;
  }
  return (a - 1.0) * log_x + (b - 1.0) * log_y - log_beta_ab;
}

// ln I_y(p, q) by the power series x^p / (p B(p, q)) (1 + p sum of
// (1-q)(2-q)...(j-q)/j! y^j/(p + j)), for y next to 0 where the continued
// fraction's coefficients overflow; false when it does not settle.
bool beta_log_power_series(double y, double log_y, double p, double q, double log_beta_pq, double* out) {
  double c = 1.0;
  double sum = 0.0;
  for (int32_t j = 1; j <= kBetaSeriesTerms; ++j) {
    c *= (j - q) * y / j;
    const double term = c / (p + j);
    sum += term;
    if (std::fabs(term) <= kBetaSeriesTolerance * std::fabs(sum) || c == 0.0) {
      *out = p * log_y - std::log(p) - log_beta_pq + log_one_plus(p * sum);
      return true;
    }
  }
  return false;
}

// e^v as a probability: 0 below the smallest normal double's logarithm, at
// most 1.
double probability_of_log(double v) { return v < kLogSmallestNormal ? 0.0 : (v >= 0.0 ? 1.0 : exp_checked(v)); }

}  // namespace

int32_t incomplete_beta_tails(double x, double y, double a, double b, double log_beta_ab, double* lower,
                              double* upper, double* density) {
  if (!(x >= 0.0) || !(y >= 0.0) || !(x <= 1.0) || !(y <= 1.0) || !(a > 0.0) || !(b > 0.0) ||
      !std::isfinite(a) || !std::isfinite(b)) {
    return beta_failure(lower, upper, density);
  }
  if (x == 0.0 || y == 0.0) {
    *lower = x == 0.0 ? 0.0 : 1.0;
    *upper = 1.0 - *lower;
    *density = 0.0;
    return 0;
  }
  const double log_x = x <= 0.5 ? std::log(x) : log_one_plus(-y);
  const double log_y = y <= 0.5 ? std::log(y) : log_one_plus(-x);
  const double log_f = beta_log_density_at(x, y, log_x, log_y, a, b, log_beta_ab);
  // A density beyond the largest double (x next to 0 with a < 1, or next to 1
  // with b < 1) is reported as the largest double; the tails are formed from
  // its logarithm, so no overflow ends the step.
  const double f = log_f > kLogLargest ? kLargest : exp_or_zero(log_f);
  if (log_f < kLogNegligibleDensity) {
    // Both tails lie beyond the double range on one side of the mean.
    *lower = x > a / (a + b) ? 1.0 : 0.0;
    *upper = 1.0 - *lower;
    *density = 0.0;
    return 0;
  }
  const double t = std::sqrt(a * b / (a + b + 1.0));
  const bool fast_complement = x * (a + b) > a + 2.0 * t || 6.0 * x + x * (a + b) > 3.0 + a;
  // A first shape below 0.1 puts nearly all of that tail's mass next to its
  // end, so that tail is 1 less a small value: the other tail is summed
  // instead, as long as its fraction settles.
  const bool flip = (fast_complement ? b : a) < kTinyFirstShape;
  double log_tail = 0.0;
  // The tail as a product y f ratio where f is an ordinary double, else -1
  // (it then comes from its logarithm).
  double direct = -1.0;
  bool complement = fast_complement;
  bool settled = false;
  for (const bool orientation : {flip ? !fast_complement : fast_complement, fast_complement}) {
    complement = orientation;
    const double p = complement ? b : a;
    const double q = complement ? a : b;
    const double yy = complement ? y : x;
    const double log_yy = complement ? log_y : log_x;
    const int32_t steps = std::max(kBetaFractionSteps, static_cast<int32_t>(std::min(
                                                           kBetaMostSteps, 8.0 * std::sqrt(std::min(p, q)))));
    if (yy < kBetaSeriesPoint && yy * q < 0.5) {
      settled = beta_log_power_series(yy, log_yy, p, q, log_beta_ab, &log_tail);
    } else {
      const double c = p < 1.0 ? p + 1.0 : p;
      double e = 0.0;
      settled = beta_continued_fraction(yy, q, c, kBetaFractionTolerance, steps, &e);
      const double ratio = beta_fraction_ratio(yy, p, q, c, e);
      settled = settled && ratio > 0.0 && ratio < kLargest;
      if (settled) {
        log_tail = log_yy + log_f + std::log(ratio);
        direct = f > kSmallestNormalArgument && f < kLargest ? yy * f * ratio : -1.0;
      }
    }
    if (settled || !flip) {
      break;
    }
  }
  if (!settled) {
    if ((a > 5000.0 && b > 100.0) || (b > 5000.0 && a > 100.0)) {
      *lower = std::clamp(incomplete_beta_cube_root(x, a, b), 0.0, 1.0);
      *upper = 1.0 - *lower;
      *density = f;
      return 0;
    }
    return beta_failure(lower, upper, density);
  }
  const double tail = direct >= 0.0 ? std::min(direct, 1.0) : probability_of_log(log_tail);
  const double other = direct < 0.0 && log_tail >= kLogHalf ? -exp_minus_one(std::min(log_tail, 0.0)) : 1.0 - tail;
  *lower = complement ? other : tail;
  *upper = complement ? tail : other;
  *density = f;
  return 0;
}

int32_t incomplete_beta(double x, double a, double b, double* result, double* density) {
  if (x < 0.0 || x > 1.0 || a <= 0.0 || b <= 0.0) {
    *result = -1.0;
    *density = 0.0;
    return -1;
  }
  double upper = 0.0;
  const int32_t status = incomplete_beta_tails(x, 1.0 - x, a, b, log_beta(a, b), result, &upper, density);
  return status;
}

double inverse_beta_start(double p, double a, double b, bool* halley) {
  double y = std::sqrt(-2.0 * std::log(p));
  y -= (2.30753 + 0.27061 * y) / (1.0 + (0.99229 + 0.04481 * y) * y);
  *halley = a > 1.0 && b > 1.0;
  if (*halley) {
    const double r = (y * y - 3.0) / 6.0;
    const double s = 1.0 / (2.0 * a - 1.0);
    const double t = 1.0 / (2.0 * b - 1.0);
    const double h = 2.0 / (s + t);
    const double w = y * std::sqrt(h + r) / h - (t - s) * (r + 0.8333 - 0.6666 / h);
    // a/(a + b e^(2w)); past the overflow threshold of the exponential it is
    // (a/b) e^(-2w) to double precision, formed without the overflow.
    return 2.0 * w > kLogLargest ? a / b * exp_checked(-2.0 * w) : a / (a + b * exp_checked(2.0 * w));
  }
  const double x0 = a / (a + b) - y * std::sqrt(a * b / ((a + b) * (1.0 + a + b)));
  return x0 < 1e-9 ? exp_checked(std::log(p) / a) : x0;
}

int32_t inverse_incomplete_beta_tails(double p, double q, double a, double b, double* x, double* y) {
  if (p == 0.0 || q == 0.0) {
    *x = p == 0.0 ? 0.0 : 1.0;
    *y = 1.0 - *x;
    return 0;
  }
  const bool swapped = p > 0.5;
  if (swapped) {
    p = q;
    std::swap(a, b);
  }
  // ln B(a, b) does not change during the search.
  const double log_beta_ab = log_beta(a, b);
  bool halley = false;
  double xk = inverse_beta_start(p, a, b, &halley);
  *x = -1.0;
  *y = -1.0;
  for (int evaluation = 1; evaluation <= kInverseEvaluations; ++evaluation) {
    double value = 0.0;
    double upper = 0.0;
    double d = 0.0;
    if (incomplete_beta_tails(xk, 1.0 - xk, a, b, log_beta_ab, &value, &upper, &d) != 0) {
      return 1;
    }
    const double diff = value - p;
    double next;
    if (d < kInverseTinyDensity) {
      next = value <= p ? (xk + 1.0) / 2.0 : xk / 2.0;
    } else {
      const double h =
          halley ? diff / (d - 0.5 * diff * ((a - 1.0) / xk - (b - 1.0) / (1.0 - xk))) : diff / d;
      next = xk - h;
      if (next >= 1.0) {
        next = (xk + 1.0) / 2.0;
      } else if (next <= 0.0) {
        next = xk / 2.0;
      }
    }
    if (std::fabs(diff) < kInverseTolerance * p) {
      *x = swapped ? 1.0 - next : next;
      *y = swapped ? next : 1.0 - next;
      return 0;
    }
    xk = next;
  }
  return 1;
}

int32_t inverse_incomplete_beta(double p, double a, double b, double* x) {
  double y = 0.0;
  return inverse_incomplete_beta_tails(p, 1.0 - p, a, b, x, &y);
}

double gamma_log_density_term(double x, double r) {
  const double t = x / r;
  if (r < 10.0 || std::fabs(t - 1.0) > 0.3) {
    const double lg = log_gamma(r);
    if (lg == kLogGammaFailure) {
      return std::numeric_limits<double>::quiet_NaN();
    }
    return (r - 1.0) * std::log(x) - x - lg;
  }
  return r - kLogSqrtTwoPi - x + (r - 1.0) * std::log(t) - 0.5 * std::log(r) - stirling_correction(r);
}

bool gamma_lower_series(double x, double r, double tolerance, int32_t max_terms, double* value) {
  double term = 1.0 / r;
  double sum = term;
  for (int32_t j = 1; j <= max_terms; ++j) {
    term = term * x / (j + r);
    sum += term;
    if (term / sum <= tolerance) {
      *value = sum * x;
      return true;
    }
  }
  return false;
}

bool gamma_lower_fraction(double x, double r, double tolerance, int32_t max_steps, double* value) {
  const double t = x / r;
  Convergents c{t, t, 1.0, 1.0 - x / (r + 1.0)};
  double v_prev = t / c.b_cur;
  for (int32_t j = 2; j <= max_steps; ++j) {
    const double m = std::floor(j / 2.0);
    const double h = (j % 2 == 0) ? m * x / ((r + 2.0 * m - 1.0) * (r + 2.0 * m))
                                  : -(r + m) * x / ((r + 2.0 * m) * (r + 2.0 * m + 1.0));
    const double v = c.step(h);
    if (std::fabs(v - v_prev) < tolerance * v) {
      *value = v;
      return true;
    }
    v_prev = v;
  }
  return false;
}

bool gamma_upper_fraction(double x, double r, double tolerance, int32_t max_steps, double* value) {
  Convergents c{0.0, 1.0, 1.0, 1.0};
  double previous = 1.0;
  for (int32_t i = 0; i < max_steps; ++i) {
    const double k = std::floor(i / 2.0);
    const double v = c.step((i % 2 == 0) ? (k + 1.0 - r) / x : (k + 1.0) / x);
    if (std::fabs(v - previous) < tolerance * v) {
      *value = v;
      return true;
    }
    previous = v;
  }
  return false;
}

int32_t incomplete_gamma(double x, double a, double* lower, double* upper, double* density) {
  const auto fail = [&]() {
    *lower = -2.0;
    *upper = -2.0;
    *density = 0.0;
    return 1;
  };
  if (a < 0.0 || x < 0.0) {
    return fail();
  }
  if (a == 0.0) {
    *lower = 1.0;
    *upper = 0.0;
    *density = 0.0;
    return 0;
  }
  if (x == 0.0) {
    *lower = 0.0;
    *upper = 1.0;
    *density = a == 1.0 ? 1.0 : 0.0;
    return 0;
  }
  const bool shifted = a < 1.0;
  const double r = shifted ? a + 1.0 : a;
  const double t = x / r;
  const double log_f = gamma_log_density_term(x, r);
  if (std::isnan(log_f)) {
    return fail();
  }
  const auto density_of = [](double lf) {
    if (lf < -kLogLargest) {
      return 0.0;
    }
    return lf > kLogLargest ? kLargest : exp_checked(lf);
  };
  const bool lower_tail = x <= r || x <= 1.0;

  if (r >= kGammaHugeShape && 0.7 * std::sqrt(r) + 0.02 * r >= std::fabs(x - r)) {
    // Wilson-Hilferty with a correction term; the smaller tail is computed.
    double p;
    double q;
    if (t > 1000.0) {
      p = 1.0;
      q = 0.0;
    } else if (t < 0.001) {
      p = 0.0;
      q = 1.0;
    } else {
      const double nine_r = 9.0 * r;
      const double z = (std::cbrt(t) - 1.0 + 1.0 / nine_r) * std::sqrt(nine_r);
      const double phi = kOneOverSqrtTwoPi * exp_checked(-z * z / 2.0);
      const double correction =
          phi * ((z * z / 3.0 - 1.0) * z / 4.0 - (7.0 - z * z * (4.0 + z * z)) / (15.0 * std::sqrt(nine_r))) /
          nine_r;
      const double g = prob_normal_cdf(-std::fabs(z));
      if (z > 0.0) {
        q = g - correction;
        p = 1.0 - q;
      } else {
        p = g + correction;
        q = 1.0 - p;
      }
    }
    *lower = std::clamp(p, 0.0, 1.0);
    *upper = std::clamp(q, 0.0, 1.0);
    *density = density_of(log_f);
    return 0;
  }

  double v = 0.0;
  bool converged;
  if (lower_tail && r >= kGammaHugeShape) {
    converged = gamma_lower_fraction(x, r, kGammaTolerance, kGammaLowerFractionSteps, &v);
  } else if (lower_tail) {
    converged = gamma_lower_series(x, r, kGammaTolerance, kGammaSeriesTerms, &v);
  } else {
    converged = gamma_upper_fraction(x, r, kGammaTolerance, kGammaUpperFractionSteps, &v);
  }
  if (!converged) {
    return fail();
  }

  double tail = v > 0.0 ? exp_checked(std::log(v) + log_f) : 0.0;
  double dens = density_of(log_f);
  if (shifted) {
    tail = lower_tail ? tail + dens : tail - dens;
    dens = dens * (r - 1.0) / x;
  }
  tail = std::clamp(tail, 0.0, 1.0);
  *lower = lower_tail ? tail : 1.0 - tail;
  *upper = lower_tail ? 1.0 - tail : tail;
  *density = dens;
  return 0;
}
