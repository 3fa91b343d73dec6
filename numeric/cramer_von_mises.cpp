// The limiting Cramer-von Mises distribution.
//
// Distribution function: the series of T. W. Anderson and D. A. Darling,
// "Asymptotic theory of certain goodness of fit criteria based on stochastic
// processes", Annals of Mathematical Statistics 23 (1952) 193-212:
//   F(x) = 1/(pi sqrt x) sum_j c_j sqrt(4j + 1) exp(-z_j) K_1/4(z_j),
//   z_j = (j + 1/4)^2 / x, c_j = Gamma(j + 1/2)/(Gamma(1/2) j!),
// summed until a term falls below the relative tolerance (at most 99999 terms
// after the first). Quantile: a log-normal start, geometric bracketing by 0.7
// and 1.3, then secant steps on (ln x, ln(1/F - 1)), at most 30 counted steps.
//
// K_1/4: below z = 5, K_1/4(z) = (pi/sqrt 2) a^(-1/2) (c0 + a R(a)) with
// a = sqrt(z/2), c0 = 1/Gamma(3/4), from its series in the modified Bessel
// functions I_(+-1/4); R is a rational function N(a)/D(a) (N of degree 7, D of
// degree 8 with D(0) = 1) with one coefficient set for z < 1 and one for
// 1 <= z < 5, fitted for this library by the iterated linearised least-squares
// method of Sanathanan and Koerner (IEEE Transactions on Automatic Control 8
// (1963) 56-58) against 50-digit values (scripts/fit-rational-approximations).
// From z = 5 on, K_1/4(z) = S(5/z) sqrt(pi/(2z)) e^-z with S the first 16 terms
// of its expansion in shifted Chebyshev polynomials on [0, 1] (C. W. Clenshaw,
// "Chebyshev series for mathematical functions", National Physical Laboratory
// Mathematical Tables 5, 1962; the first term dropped is 5.7e-18). Measured
// against mpmath: within 2e-15 relative below z = 1 and from z = 5 on; between,
// c0 and a R(a) cancel as K falls (to a factor of about 400 at z = 5), which
// leaves up to 4e-13 relative there.
#include "numeric/cramer_von_mises.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "host/missing.h"
#include "engine/kernel/numeric_constants.h"
#include "numeric/exp_pow.h"
#include "numeric/normal.h"
#include "numeric/polynomial.h"

namespace {

constexpr double kPiOverSqrtTwo = 2.221441469079183;  // pi / sqrt 2
constexpr double kPiOverTwo = 1.5707963267948966;
constexpr double kSmallestPoint = 1.053671212772351e-8;     // 2^-26.5
constexpr double kLargestProbability = 0.9999999894632878;  // 1 - 2^-26.5
constexpr double kMinimumSeriesTolerance = 1e-12;
constexpr int kMaxSeriesTerms = 99999;
constexpr int kMaxQuantileSteps = 30;

// K_1/4: c0 = 1/Gamma(3/4) = Gamma(1/4)/(2 pi/sqrt 2).
constexpr double kBesselC0 = 0.8160489390982629;
// R(a) = N(a)/D(a) for z < 1, a = sqrt(z/2) < 0.7071.
constexpr double kBesselSmallN[] = {-1.103262651320818,  -1.0626470638790353,  -0.7727195084203795,
                                    0.22115023717872426, -0.19572428159368452, -0.3029401178626795,
                                    0.0905970173779796,  -0.03384959122672132};
constexpr double kBesselSmallD[] = {1.0,
                                    0.9631859309327381,
                                    0.7003948766779392,
                                    0.7857739115351583,
                                    0.3273231565359801,
                                    0.19478267907211266,
                                    0.13252695092856628,
                                    0.006591725290784316,
                                    0.024157956876352367};
// R(a) for 1 <= z < 5.
constexpr double kBesselMidN[] = {-1.1025294123986853, -2.0961326296340763, -1.4108835221543936,
                                  1.432565028238304,   -1.1122945096816617, -0.3344318891458588,
                                  0.2590478706073529,  -0.12121875766762623};
constexpr double kBesselMidD[] = {1.0,
                                  1.889583859049668,
                                  1.3535632863560376,
                                  -0.6431397469414474,
                                  3.0750298275767474,
                                  -2.075610556847774,
                                  1.65441430317083,
                                  -0.5494921914362159,
                                  0.1663702033389557};
// S(w), w = 5/z, in T_k(2w - 1).
constexpr double kBesselLargeS[] = {
    0.9912881656751471,     -0.008506256720022243,   0.00019704915740835125,
    -8.037710166539402e-06, 4.5540149842688464e-07,  -3.2327352816516476e-08,
    2.716130284316299e-09,  -2.60644071116279e-10,   2.78826901634657e-11,
    -3.26769067690072e-12,  4.1408700348199204e-13,  -5.61685932235831e-14,
    8.090177942186438e-15,  -1.2292957452342178e-15, 1.959993554365006e-16,
    -3.2643671925052205e-17};
constexpr int32_t kShiftedChebyshev = 3;

// The series at x > 2^-26.5 into *probability; false when it needs more than
// 99999 terms after the first or K_1/4 fails.
bool cvm_series(double x, double tolerance, double* probability) {
  const double b = 1.0 / x;
  double c = 1.0;
  double z = b * 0.0625;
  double k = bessel_k_quarter(z);
  if (k < 0.0) {
    return false;
  }
  double sum = exp_checked(-z) * k;
  double last = 1.0;
  int j = 0;
  while (std::fabs(last) > tolerance * std::fabs(sum)) {
    if (j == kMaxSeriesTerms) {
      return false;
    }
    ++j;
    c = c * (j - 0.5) / j;
    z = b * (j + 0.25) * (j + 0.25);
    k = bessel_k_quarter(z);
    if (k < 0.0) {
      return false;
    }
    last = c * std::sqrt(4.0 * j + 1.0) * exp_checked(-z) * k;
    sum += last;
  }
  *probability = std::sqrt(b) / kPi * sum;
  return true;
}

// The distribution function at x (0 for x <= 2^-26.5), raising the request's
// series tolerance first; false when the series fails.
bool cvm_cdf(CvmRequest* r, double x, double* probability) {
  r->series_tolerance = std::max(r->series_tolerance, kMinimumSeriesTolerance);
  if (x <= kSmallestPoint) {
    *probability = 0.0;
    return true;
  }
  return cvm_series(x, r->series_tolerance, probability);
}

double clamp_probability(double f) {
  if (f <= 0.0) {
    return kSmallestPoint;
  }
  return f >= 1.0 ? kLargestProbability : f;
}

int32_t cvm_quantile(CvmRequest* r) {
  const double caller_tolerance = r->series_tolerance;
  r->probability_tolerance = std::max(r->probability_tolerance, kSmallestPoint);
  const double p = r->probability;
  const double bound = std::max(r->probability_tolerance * p, caller_tolerance);
  r->target_copy = p;
  if (!(p >= kSmallestPoint && p <= kLargestProbability)) {
    return 1;
  }
  // Evaluates at x: the point goes to the value field and the unclamped
  // distribution function to the probability field ("." when the series
  // fails); *clamped gets it clamped into [2^-26.5, 1 - 2^-26.5].
  const auto evaluate = [&](double x, double* clamped) {
    r->value = x;
    double f = 0.0;
    if (!cvm_cdf(r, x, &f)) {
      r->probability = missing::ordinary();
      return false;
    }
    r->probability = f;
    *clamped = clamp_probability(f);
    return true;
  };

  // A log-normal start.
  double x_b = exp_checked((prob_normal_quantile(p) - 2.6136) / 1.23721);
  double f_b = 0.0;
  if (!evaluate(x_b, &f_b)) {
    return 1;
  }
  int counter = 1;
  double x_a;
  double f_a;
  const bool step_down = f_b > p;
  do {
    x_a = x_b;
    f_a = f_b;
    x_b *= step_down ? 0.7 : 1.3;
    if (!evaluate(x_b, &f_b)) {
      return 1;
    }
    ++counter;
  } while (step_down ? f_b > p : f_b < p);
  if (f_a == f_b || counter >= kMaxQuantileSteps) {
    return 1;
  }

  // Secant steps on (ln x, ln(1/F - 1)).
  const double target = 1.0 / p - 1.0;
  for (;;) {
    const double exponent = std::log(x_a / x_b) * std::log((1.0 / f_b - 1.0) / target) /
                            std::log((1.0 / f_b - 1.0) / (1.0 / f_a - 1.0));
    // A step beyond the range of the exponential fails rather than overflowing.
    if (!(exponent <= kLogLargest)) {
      return 1;
    }
    const double x_new = x_b * exp_checked(exponent);
    if (x_new < 0.0) {
      return 1;
    }
    double f_new = 0.0;
    if (!evaluate(x_new, &f_new)) {
      return 1;
    }
    if (std::fabs(f_new - p) < bound) {
      return 0;
    }
    if (++counter >= kMaxQuantileSteps || f_new == f_b || f_new == 0.0) {
      return 1;
    }
    x_a = x_b;
    f_a = f_b;
    x_b = x_new;
    f_b = f_new;
  }
}

}  // namespace

double chebyshev_series(const double* a, int32_t n, double x, int32_t* variant_status) {
  if (std::fabs(x) > 1.0 || n < 0) {
    *variant_status = 1;
    return kLargestDouble;
  }
  const int32_t variant = *variant_status;
  const double t =
      (variant == 1 || variant == 2) ? 2.0 * x * x - 1.0 : (variant == 3 ? 2.0 * x - 1.0 : x);
  double b1 = 0.0;  // b_(k+1)
  double b2 = 0.0;  // b_(k+2)
  double b0 = 0.0;
  for (int32_t k = n - 1; k >= 0; --k) {
    const double ak = (k == 0 && variant == 5) ? a[0] / 2.0 : a[k];
    b0 = 2.0 * t * b1 - b2 + ak;
    b2 = b1;
    b1 = b0;
  }
  // After the loop b0 = b_0, b2 = b_1 (b1 is b_0 again).
  *variant_status = 0;
  return variant == 1 ? x * (b0 - b2) : b0 - t * b2;
}

double bessel_k_quarter(double z) {
  if (!(z > 0.0)) {
    return -1.0;
  }
  if (z < 5.0) {
    const double a = std::sqrt(z / 2.0);
    const double r = z < 1.0 ? horner(kBesselSmallN, a) / horner(kBesselSmallD, a)
                             : horner(kBesselMidN, a) / horner(kBesselMidD, a);
    return kPiOverSqrtTwo / std::sqrt(a) * (kBesselC0 + a * r);
  }
  int32_t status = kShiftedChebyshev;
  const double s = chebyshev_series(kBesselLargeS, 16, 5.0 / z, &status);
  if (status != 0) {
    return -1.0;
  }
  return s * std::sqrt(kPiOverTwo / z) * exp_checked(-z);
}

int32_t prob_cramer_von_mises(CvmRequest* request) {
  if (request->mode == 2) {
    return cvm_quantile(request);
  }
  if (request->mode != 1) {
    return 1;
  }
  const double x = request->value;
  // A failure stores "." so that no caller can read a failed evaluation as a
  // probability.
  if (x < 0.0) {
    request->probability = missing::ordinary();
    return 1;
  }
  double f = 0.0;
  if (!cvm_cdf(request, x, &f)) {
    request->probability = missing::ordinary();
    return 1;
  }
  request->probability = f;
  return 0;
}
