// The standard normal distribution.
//
// Error functions: the rational Chebyshev approximations of W. J. Cody,
// "Rational Chebyshev approximations for the error function", Mathematics of
// Computation 23 (1969) 631-637, with his published coefficients for the three
// ranges |x| <= 0.46875, 0.46875 < |x| <= 4 and |x| > 4. The factor exp(-y^2)
// is formed as one exponential (y^2 rounded once, then exp_checked), so erfc and
// Phi carry a relative error of about x^2 eps in the tails (x the argument of
// Phi). Measured against mpmath: at most 1e-15 + 1.25 x^2 eps, that is 2.7e-13
// at |x| = 34.8 and below 1e-14 up to |x| = 6.5; erf within 4e-16.
//
// Quantile: two rational approximations in t = sqrt(-2 ln c) - sqrt(2 ln 2),
// t A(t)/(1 + t B(t)) for 0.01 < c <= 0.5 and, with s = 1/t,
// t C(s)/(s D(s) + d0) for c <= 0.01 (D monic), where c = min(p, 1 - p). The
// coefficients were fitted for this library in relative error by the
// iterated linearised least-squares method of Sanathanan and Koerner (IEEE
// Transactions on Automatic Control 8 (1963) 56-58) against 50-digit values
// (scripts/fit-rational-approximations). t is formed without cancellation near
// c = 1/2. Below p = 1e-16 the quantile comes from Newton's method on ln Phi.
// Measured against mpmath from p = 5e-324 to 1 - 2^-53: within 4.9e-16 relative.
//
// Mills ratio from 5 on: Laplace's continued fraction, by forward recurrences of
// its convergents.

#include "numeric/normal.h"

#include <cmath>

#include "engine/kernel/float_bits.h"
#include "host/missing.h"
#include "engine/kernel/numeric_constants.h"
#include "numeric/exp_pow.h"
#include "numeric/polynomial.h"

namespace {

constexpr double kSmallRange = 0.46875;    // end of the small range of erf
constexpr double kTinyArgument = 4.2e-16;  // below it erf(x) = x * P(0)/Q(0)
constexpr double kErfcZero = 1003.7843389117924;
constexpr double kOneOverSqrtPi = 0.5641895835477563;
constexpr double kOneOverSqrtTwo = 0.7071067811865476;
constexpr double kTwoLogTwo = 1.3862943611198906;      // 2 ln 2
constexpr double kSqrtTwoLogTwo = 1.1774100225154747;  // sqrt(2 ln 2)

// Cody's first set: erf(x) = x P(x^2)/Q(x^2) for |x| <= 0.46875.
constexpr double kErfP[] = {3209.3775891384694, 377.48523768530203, 113.86415415105016,
                            3.1611237438705655, 0.18577770618460315};
constexpr double kErfQ[] = {2844.236833439171, 1282.6165260773723, 244.02463793444417,
                            23.601290952344122, 1.0};
// Cody's second set: erfc(y) = exp(-y^2) P(y)/Q(y) for 0.46875 < y <= 4.
constexpr double kErfcMidP[] = {1230.3393547979972, 2051.0783778260716,  1712.0476126340707,
                                881.95222124176909, 298.63513819740013,  66.119190637141634,
                                8.8831497943883759, 0.56418849698867009, 2.1531153547440383e-08};
constexpr double kErfcMidQ[] = {1230.3393548037495, 3439.3676741437216, 4362.6190901432471,
                                3290.7992357334596, 1621.3895745666902, 537.18110186200986,
                                117.6939508913125,  15.744926110709835, 1.0};
// Cody's third set: erfc(y) = exp(-y^2)/y (1/sqrt(pi) - w P(w)/Q(w)), w = 1/y^2,
// for y > 4.
constexpr double kErfcBigP[] = {0.00065874916152983678, 0.016083785148742275, 0.12578172611122926,
                                0.36034489994980445,    0.30532663496123236,  0.016315387137302097};
constexpr double kErfcBigQ[] = {0.0023352049762686918, 0.060518341312441322, 0.52790510295142842,
                                1.8729528499234604,    2.5685201922898682,   1.0};

// erf(x) on the small range.
double erf_small(double x) {
  const double y = std::fabs(x);
  const double z = y > kTinyArgument ? y * y : 0.0;
  return x * horner(kErfP, z) / horner(kErfQ, z);
}

// erfc(y) for y > 0.46875.
double erfc_positive(double y) {
  if (y > kErfcZero) {
    return 0.0;
  }
  const double r = y <= 4.0 ? horner(kErfcMidP, y) / horner(kErfcMidQ, y) : erfc_scaled_large(y);
  return exp_checked(-(y * y)) * r;
}

// Quantile rational approximations, fitted for this library (see the header).
constexpr double kQuantCentralA[] = {
    1.475664626635606,  3.821230054858681,   3.906431264861811,    2.0315429079739444,
    0.5817291282416751, 0.09301211025764937, 0.007764418859327826, 0.00024754809597782594};
constexpr double kQuantCentralB[] = {
    2.7535417421376356,  3.004957379298402,     1.6692970725328726,   0.5079757197561653,
    0.08546045516847897, 0.0074782915986977274, 0.0002474987203920886};
constexpr double kQuantTailC[] = {
    1.3795955414915606e-05, 0.0009890579204224253, 0.0212879103840139,
    0.1973968131657852,     0.9248210563826594,    2.3153841809048576,
    2.94661224824008,       1.4756633752226542,    1.740831350169911e-07};
constexpr double kQuantTailD[] = {0.0009729180288138472,
                                  0.020225699675602192,
                                  0.17785427605597037,
                                  0.7821847141519703,
                                  1.8295458780202525,
                                  2.160844564956013,
                                  1.0};
constexpr double kQuantTailD0 = 1.379564913581818e-05;

constexpr double kQuantileAtZero = -37.64030867301702;
constexpr double kQuantileAtOne = 7.941345326170997;
constexpr double kQuantileNoConvergence = -37.51776241585513;

// The lower-tail quantile for 0 < p < 1e-16: Newton's method on ln Phi(z) = ln p.
double quantile_far_lower_tail(double p) {
  const double target = std::log(p);
  const double tolerance = std::fabs(target) * 1e-12;
  double z = -std::sqrt(-2.0 * target);
  // At most 29 steps; a step is accepted once its residual is within tolerance.
  for (int evaluation = 1; evaluation <= 29; ++evaluation) {
    double log_lower = 0;
    double log_upper = 0;
    double log_density = 0;
    if (log_normal_tail(z, &log_lower, &log_upper, &log_density) != 0) {
      return kQuantileNoConvergence;
    }
    const double h = log_lower - target;
    z -= exp_checked(log_lower - log_density) * h;
    if (std::fabs(h) < tolerance) {
      return z;
    }
  }
  return kQuantileNoConvergence;
}

}  // namespace

double erfc_scaled_large(double y) {
  const double w = 1.0 / (y * y);
  return (kOneOverSqrtPi - w * horner(kErfcBigP, w) / horner(kErfcBigQ, w)) / y;
}

double erf_value(double x) {
  if (std::isnan(x)) {
    return x;
  }
  const double y = std::fabs(x);
  if (y <= kSmallRange) {
    return erf_small(x);
  }
  const double r = 1.0 - erfc_positive(y);
  return x < 0 ? -r : r;
}

double erfc_value(double x) {
  if (std::isnan(x)) {
    return x;
  }
  const double y = std::fabs(x);
  if (y <= kSmallRange) {
    return 1.0 - erf_small(x);
  }
  const double r = erfc_positive(y);
  return x < 0 ? 2.0 - r : r;
}

double prob_normal_cdf(double x) {
  if (std::isnan(x)) {
    return x;
  }
  const double a = x * kOneOverSqrtTwo;
  const double y = std::fabs(a);
  if (x > 0) {
    const double e = y <= kSmallRange ? erf_small(y) : 1.0 - erfc_positive(y);
    return halve(1.0 + e);
  }
  if (y > kSmallRange) {
    return halve(erfc_positive(y));
  }
  return halve(1.0 - erf_small(y));
}

double prob_normal_quantile(double p) {
  if (!(p >= 0.0 && p <= 1.0)) {
    return missing::ordinary();
  }
  if (p == 0.0) {
    return kQuantileAtZero;
  }
  if (p == 1.0) {
    return kQuantileAtOne;
  }
  if (p < 1e-16) {
    return quantile_far_lower_tail(p);
  }
  const double c = p > 0.5 ? 1.0 - p : p;
  // t = sqrt(-2 ln c) - sqrt(2 ln 2), formed as v/(sqrt(v + 2 ln 2) + sqrt(2 ln 2))
  // with v = -2 ln(2c), which keeps its relative accuracy as c nears 1/2.
  const double two_c = 2.0 * c;
  const double v = -2.0 * (two_c >= 0.5 ? log_one_plus(two_c - 1.0) : std::log(two_c));
  const double t = v / (std::sqrt(v + kTwoLogTwo) + kSqrtTwoLogTwo);
  double r;
  if (c > 0.01) {
    r = t * horner(kQuantCentralA, t) / (1.0 + t * horner(kQuantCentralB, t));
  } else {
    const double s = 1.0 / t;
    r = t * horner(kQuantTailC, s) / (s * horner(kQuantTailD, s) + kQuantTailD0);
  }
  if (r == 0.0) {
    return 0.0;
  }
  return p > 0.5 ? r : -r;
}

int32_t mills_ratio(double x, double* ratio) {
  if (x < 5.0) {
    const double upper = x < -10.0 ? 1.0 : prob_normal_cdf(-x);
    *ratio = exp_checked(x * x / 2.0 + kLogSqrtTwoPi) * upper;
    return 0;
  }
  // Convergents A(n)/B(n) of 1/(x + 1/(x + 2/(x + 3/(x + ...)))), b = 1/x^2.
  const double b = 1.0 / (x * x);
  double a_prev = 0.0;
  double a_cur = 1.0 / x;
  double b_prev = 1.0;
  double b_cur = 1.0;
  double previous = a_cur;
  for (int n = 1; n <= 101; ++n) {
    const double a_next = a_cur + n * b * a_prev;
    const double b_next = b_cur + n * b * b_prev;
    a_prev = a_cur;
    a_cur = a_next;
    b_prev = b_cur;
    b_cur = b_next;
    const double m = a_cur / b_cur;
    if (n <= 100 && std::fabs(m - previous) <= 5.551115123125785e-16 * m) {
      *ratio = m;
      return 0;
    }
    previous = m;
  }
  *ratio = previous;
  return 1;
}

int32_t log_normal_tail(double x, double* log_lower, double* log_upper, double* log_density) {
  if (std::isnan(x)) {
    *log_lower = x;
    *log_upper = x;
    *log_density = x;
    return 1;
  }
  const double density = -x * x / 2.0 - kLogSqrtTwoPi;
  *log_density = density;
  const double y = std::fabs(x);
  double b;
  if (y >= 5.0) {
    double ratio = 0;
    if (mills_ratio(y, &ratio) != 0) {
      return 1;
    }
    b = std::log(ratio) + density;
  } else {
    b = std::log(erfc_value(y * kOneOverSqrtTwo) / 2.0);
  }
  const double other = log_one_plus(-exp_checked(b));
  if (x <= 0) {
    *log_lower = b;
    *log_upper = other;
  } else {
    *log_upper = b;
    *log_lower = other;
  }
  return 0;
}
