// The incomplete beta and gamma functions.
//
// log_beta: three log-gamma values while both shapes are below 15; above, the
// Stirling form (M - 1/2 + m) ln(1 - m/(M + m)) + m - m ln M + ln Gamma(m) +
// s(M) - s(M + m), with s Stirling's remainder, which avoids the cancellation
// of two large log-gamma values.
//
// incomplete_beta: the continued fraction for I_x(a, b) (Abramowitz and Stegun
// 26.5.8 in its even form), run by forward recurrences on the tail that
// converges fast (the complement I_(1-x)(b, a) beyond the mean), from shape
// p + 1 when p < 1; the recurrences are rescaled by a power of two only when the
// denominator's exponent passes 354. The density factor x^a (1-x)^b / (a B(a, b))
// is one exponential of its logarithm, so the relative error grows with that
// logarithm: about |ln f| eps. When 399 steps do not converge for very large
// shapes, the cube-root normal approximation of Abramowitz and Stegun 26.5.21.
//
// inverse_incomplete_beta: the starting value of Algorithm AS 109 (K. L.
// Majumder and G. P. Bhattacharjee, Applied Statistics 22 (1973) 411-414) with
// its four-digit constants, then Halley steps (both shapes above 1) or Newton
// steps, stopping once |I - p| < 1e-7 p and taking the step just computed.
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
constexpr double kLargestShape = 2147483647.0;
constexpr double kLogSqrtTwoPi = 0.9189385332046728;
constexpr double kOneOverSqrtTwoPi = 0.3989422804014327;
constexpr double kOneNinth = 0.1111111111111111;
constexpr double kLogBetaFailure = 99.0;
constexpr double kLogGammaFailure = -99.0;

// Convergence bounds of the continued fractions and the series.
constexpr double kBetaFractionTolerance = 8.881784197001256e-16;
constexpr double kGammaTolerance = 5.551115123125785e-16;
constexpr int kBetaFractionSteps = 399;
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
  if (a <= 0.0 || b <= 0.0) {
    return kLogBetaFailure;
  }
  const double m = std::min(a, b);
  const double big = std::max(a, b);
  if (big < 15.0) {
    return log_gamma(big) + log_gamma(m) - log_gamma(big + m);
  }
  return (big - 0.5 + m) * log_one_plus(-m / (big + m)) + m - m * std::log(big) + log_gamma(m) +
         stirling_correction(big) - stirling_correction(big + m);
}

int32_t incomplete_beta(double x, double a, double b, double* result, double* density) {
  if (a > kLargestShape || b > kLargestShape) {
    return 1;
  }
  if (x < 0.0 || x > 1.0 || a <= 0.0 || b <= 0.0) {
    *result = -1.0;
    *density = 0.0;
    return -1;
  }
  if (x == 0.0 || x == 1.0) {
    *result = x;
    *density = 0.0;
    return 0;
  }
  // a and b are positive here, so log_beta cannot fail.
  const double log_f = (a - 1.0) * std::log(x) + (b - 1.0) * log_one_plus(-x) - log_beta(a, b);
  if (log_f < kLogSmallestNormal) {
    *density = 0.0;
    *result = x > a / (a + b) ? 1.0 : 0.0;
    return 0;
  }
  // A density beyond the largest double (x next to 0 with a < 1, or next to 1
  // with b < 1) is reported as the largest double, and y f is then formed as one
  // exponential of its logarithm, so no overflow ends the step.
  const bool huge_density = log_f > kLogLargest;
  const double f = huge_density ? kLargest : exp_checked(log_f);
  const double t = std::sqrt(a * b / (a + b + 1.0));
  const bool complement = x * (a + b) > a + 2.0 * t || 6.0 * x + x * (a + b) > 3.0 + a;
  const double p = complement ? b : a;
  const double q = complement ? a : b;
  const double y = complement ? 1.0 - x : x;
  const double c = p < 1.0 ? p + 1.0 : p;
  double e = 0.0;
  double value;
  if (beta_continued_fraction(y, q, c, kBetaFractionTolerance, kBetaFractionSteps, &e)) {
    const double ratio = beta_fraction_ratio(y, p, q, c, e);
    const double y_f = huge_density ? exp_checked(std::log(y) + log_f) : y * f;
    value = y_f * ratio;
    if (complement) {
      value = 1.0 - value;
    }
  } else if ((a > 5000.0 && b > 100.0) || (b > 5000.0 && a > 100.0)) {
    value = incomplete_beta_cube_root(x, a, b);
  } else {
    *result = -1.0;
    *density = 0.0;
    return -1;
  }
  *result = std::clamp(value, 0.0, 1.0);
  *density = f;
  return 0;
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

int32_t inverse_incomplete_beta(double p, double a, double b, double* x) {
  if (p == 0.0 || p == 1.0) {
    *x = p;
    return 0;
  }
  const bool swapped = p > 0.5;
  if (swapped) {
    p = 1.0 - p;
    std::swap(a, b);
  }
  bool halley = false;
  double xk = inverse_beta_start(p, a, b, &halley);
  *x = -1.0;
  for (int evaluation = 1; evaluation <= kInverseEvaluations; ++evaluation) {
    double value = 0.0;
    double d = 0.0;
    if (incomplete_beta(xk, a, b, &value, &d) != 0) {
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
      return 0;
    }
    xk = next;
  }
  return 1;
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
