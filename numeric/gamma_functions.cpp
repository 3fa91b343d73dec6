// Log-gamma, digamma and trigamma.
//
// log_gamma: Stirling's series with six terms from x = 15 on; below, the
// argument is moved into [1, 2] by the recurrence Gamma(x + 1) = x Gamma(x) and
// ln Gamma there comes from one of two rational approximations, c A(c)/(1 + c B(c))
// with c = y - 1 on [1, 1.5) and d C(d)/(1 + d D(d)) with d = y - 2 on [1.5, 2];
// half-integers are exact through ln Gamma(3/2).
// digamma: reflection for x < 1/2, recurrence into [1, 2] and a rational
// approximation z A(z)/(1 + z B(z)) about the positive zero x0 of psi below 20,
// the asymptotic series with eight Bernoulli terms from 20 on.
// trigamma: reflection for x < 1/2, the asymptotic series above 25, else the
// recurrence into [5, 6) and a rational approximation A(z)/(1 + z B(z)) with
// z = y - 6.5.
//
// The rational coefficients were fitted for this library in relative error by
// the iterated linearised least-squares method of Sanathanan and Koerner (IEEE
// Transactions on Automatic Control 8 (1963) 56-58) against 50-digit values
// (scripts/fit-rational-approximations). Evaluated in doubles they stay within
// about 4e-16 relative on their intervals (digamma: 1e-16 absolute next to x0,
// whose double differs from the true zero by about 1e-16).
//
// The reflections take the sine and cosine of pi times the distance from x to
// the nearest integer, which is formed exactly, so large negative arguments keep
// their accuracy.
#include "numeric/gamma_functions.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "host/missing.h"
#include "engine/kernel/numeric_constants.h"
#include "numeric/exp_pow.h"
#include "numeric/polynomial.h"

namespace {

constexpr double kLogGammaFailure = -99.0;
constexpr double kLogGammaSmallest = 2.225073858507202e-308;
constexpr double kHalfUlpOne = 1.110223024625157e-16;
constexpr double kLogGammaThreeHalves = -0.12078223763524522;  // ln(sqrt(pi)/2)
constexpr double kDigammaZero = 1.4616321449683622;
constexpr double kTrigammaPole = -1e35;

// ln Gamma on [1, 1.5): c A(c)/(1 + c B(c)), c = y - 1.
constexpr double kLogGammaLowA[] = {-0.5772156649015329,  -0.8629170763316507, 0.15248110158753989,
                                    0.7944521692528472,   0.41872700626977916, 0.07153070487704354,
                                    0.0029417591370977996};
constexpr double kLogGammaLowB[] = {2.919851646859367,   3.2021220116610767,
                                    1.6282056750736513,  0.38121706822468554,
                                    0.03476004055019376, 0.0007246808015925753};
// ln Gamma on [1.5, 2]: d C(d)/(1 + d D(d)), d = y - 2.
constexpr double kLogGammaHighC[] = {
    0.42278433509846713,  0.3118282225895478,   -0.5439946989634329,   -0.6197753641834333,
    -0.21272911517648524, -0.02690273604360385, -0.0009103984376622853};
constexpr double kLogGammaHighD[] = {-0.025163682642327694, -1.1081960728498297,
                                     -0.6733795007094913,   -0.14740976807896716,
                                     -0.011803633308178574, -0.00021986988815107675};
// psi on [1, 2]: z A(z)/(1 + z B(z)), z = x - x0.
constexpr double kDigammaA[] = {0.9676722454476212,   1.2044983264300748,   0.5382550664640522,
                                0.10623840343945476,  0.009012720284072599, 0.0002541884736501149,
                                5.121297726475321e-07};
constexpr double kDigammaB[] = {1.7022927992025696,    1.0679936979521611,
                                0.313129887517963,     0.044264390581590526,
                                0.0027385942744509095, 5.2895782949349005e-05};
// psi' on [5, 6): A(z)/(1 + z B(z)), z = y - 6.5.
constexpr double kTrigammaA[] = {0.16628453574995825,   0.09937418482404346,
                                 0.022378661990341574,  0.002251017595783743,
                                 8.534691171297682e-05, 2.0877544267816443e-14};
constexpr double kTrigammaB[] = {0.7635231680342955, 0.23379106809409844, 0.03589187981664669,
                                 0.002763099064492014, 8.534691202631269e-05};

// ln Gamma(x) for 2.225073858507202e-308 < x < 15, x not within half an ulp of 1
// or 2 (those give 0 first).
double log_gamma_reduced(double x) {
  double m = 1.0;
  double y = x;
  while (y < 1.0) {
    m /= y;
    y += 1.0;
  }
  while (y > 2.0) {
    y -= 1.0;
    m *= y;
  }
  if (std::fabs(x - 0.5 - std::trunc(x)) < kHalfUlpOne) {
    return std::log(m) + kLogGammaThreeHalves;
  }
  double log_gamma_y;
  if (y < 1.5) {
    const double c = y - 1.0;
    log_gamma_y = c * horner(kLogGammaLowA, c) / (1.0 + c * horner(kLogGammaLowB, c));
  } else {
    const double d = y - 2.0;
    log_gamma_y = d * horner(kLogGammaHighC, d) / (1.0 + d * horner(kLogGammaHighD, d));
  }
  return std::log(m) + log_gamma_y;
}

// The digamma asymptotic remainder: sum of B(2k)/(2k x^(2k)) for k = 1..8.
double digamma_series(double x) {
  const double b = 1.0 / (x * x);
  return b * (1.0 / 12 +
              b * (-1.0 / 120 +
                   b * (1.0 / 252 +
                        b * (-1.0 / 240 +
                             b * (1.0 / 132 +
                                  b * (-691.0 / 32760 + b * (1.0 / 12 + b * (-3617.0 / 8160))))))));
}

// x - (the nearest integer to x): exact for every finite x.
double distance_to_integer(double x) { return x - std::nearbyint(x); }

// True when x (< 0.5) is a pole of psi: within a relative 1e-12 of a
// non-positive integer, or below -2147483647.
bool digamma_pole(double x) {
  return -x > 2147483647.0 || std::max(1.0, -x) * 1e-12 > std::fabs(std::floor(0.5 - x) + x);
}

// psi(x) for a NaN-free x that is not a pole.
double digamma_value(double x) {
  double s = 0.0;
  if (x < 0.5) {
    const double a = std::numbers::pi * distance_to_integer(x);
    s = -std::numbers::pi * std::cos(a) / std::sin(a);
    x = 1.0 - x;
  }
  if (x >= 20.0) {
    return s + std::log(x) - 0.5 / x - digamma_series(x);
  }
  while (x > 2.0) {
    x -= 1.0;
    s += 1.0 / x;
  }
  while (x < 1.0) {
    s -= 1.0 / x;
    x += 1.0;
  }
  const double z = x - kDigammaZero;
  return z * horner(kDigammaA, z) / (1.0 + z * horner(kDigammaB, z)) + s;
}

}  // namespace

double stirling_correction(double x) {
  const double b = 1.0 / (x * x);
  return (1.0 / 12 +
          b * (-1.0 / 360 +
               b * (1.0 / 1260 + b * (-1.0 / 1680 + b * (1.0 / 1188 + b * (-691.0 / 360360)))))) /
         x;
}

double log_gamma(double x) {
  if (!(x > kLogGammaSmallest)) {
    return kLogGammaFailure;
  }
  if (std::isinf(x)) {
    return x;
  }
  if (std::fabs(x - 1.0) < kHalfUlpOne || std::fabs(x - 2.0) < kHalfUlpOne) {
    return 0.0;
  }
  if (x >= 15.0) {
    return kLogSqrtTwoPi - x + (x - 0.5) * std::log(x) + stirling_correction(x);
  }
  return log_gamma_reduced(x);
}

int32_t log_multivariate_gamma(double x, int32_t p, double* out) {
  const double y = x - (static_cast<double>(p) - 1.0) / 2.0;
  if (!(y > 0.0) || p <= 0) {
    *out = missing::ordinary();
    return 1;
  }
  double chain_whole = log_gamma(y);
  if (chain_whole == kLogGammaFailure) {
    *out = missing::ordinary();
    return 1;
  }
  const double pd = static_cast<double>(p);
  double sum = 0.28618247146235004 * pd * (pd - 1.0) + chain_whole;
  if (p > 1) {
    double chain_half = log_gamma(y + 0.5);
    if (chain_half == kLogGammaFailure) {
      *out = missing::ordinary();
      return 1;
    }
    sum += chain_half;
    // ln Gamma(z + 1) = ln Gamma(z) + ln z, on the chains from y and from y + 1/2.
    for (int32_t k = 0; k < p - 2; ++k) {
      const double z = y + 0.5 * k;
      double& chain = (k % 2 == 0) ? chain_whole : chain_half;
      chain += std::log(z);
      sum += chain;
    }
  }
  *out = sum;
  return 0;
}

int32_t digamma(double x, double* out) {
  if (std::isnan(x) || (x < 0.5 && digamma_pole(x))) {
    *out = missing::ordinary();
    return 1;
  }
  *out = digamma_value(x);
  return 0;
}

int32_t digamma_difference(double a, double b, double* out) {
  if (std::isnan(a) || std::isnan(b)) {
    *out = missing::ordinary();
    return 1;
  }
  if (std::max(std::fabs(a), std::fabs(b)) * 1e-12 >= std::fabs(a - b)) {
    *out = 0.0;
    return 0;
  }
  const double f = std::max(a, b);
  double g = std::min(a, b);
  if ((g < 0.5 && digamma_pole(g)) || (f < 0.5 && digamma_pole(f))) {
    *out = 0.0;
    return 1;
  }
  double d;
  if (f > 20.0 && f - g < 1000.0 && f < 9007199254740992.0) {
    // psi(g) = psi(g + 1) - 1/g up to within 1 of f, then the asymptotic series
    // of both with their logarithms and 1/(2z) terms combined.
    double s = 0.0;
    while (f - g > 1.0) {
      s -= 1.0 / g;
      g += 1.0;
    }
    const double h = g - f;
    d = log_one_plus(h / f) + 0.5 * h / (g * f) + s + digamma_series(f) - digamma_series(g);
  } else {
    d = digamma_value(g) - digamma_value(f);
  }
  *out = a < b ? d : -d;
  return 0;
}

double trigamma(double x, int32_t* status) {
  // -infinity is no number's limit here (poles accumulate there): as NaN.
  if (std::isnan(x) || x == -std::numeric_limits<double>::infinity()) {
    *status = 1;
    return missing::ordinary();
  }
  double r = 0.0;
  double y = x;
  if (x < 0.5) {
    const double s = std::sin(std::numbers::pi * distance_to_integer(x));
    if (std::fabs(s) < 1e-12) {
      *status = 1;
      return kTrigammaPole;
    }
    r = (std::numbers::pi / s) * (std::numbers::pi / s);
    y = 1.0 - x;
  }
  *status = 0;
  double v;
  if (y > 1e35) {
    v = 1.0 / y;
  } else if (y > 25.0) {
    const double c = 1.0 / y;
    const double c2 = c * c;
    v = c * (1.0 + c * (1.0 / 2 +
                        c * (1.0 / 6 +
                             c2 * (-1.0 / 30 +
                                   c2 * (1.0 / 42 + c2 * (-1.0 / 30 +
                                                          c2 * (5.0 / 66 - 691.0 * c2 / 2730)))))));
  } else {
    double t = 0.0;
    while (y < 6.0) {
      t += 1.0 / (y * y);
      y += 1.0;
    }
    while (y >= 6.0) {
      y -= 1.0;
      t -= 1.0 / (y * y);
    }
    const double z = y - 6.5;
    v = horner(kTrigammaA, z) / (1.0 + z * horner(kTrigammaB, z)) + t;
  }
  return x < 0.5 ? r - v : v;
}
