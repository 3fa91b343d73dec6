#include "random/variate_methods.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "host/missing.h"
#include "engine/kernel/numeric_constants.h"
#include "numeric/exp_pow.h"

namespace rng_methods {
namespace {

constexpr double kLn4 = 1.3862943611198906;
constexpr double kExpMinusHalf = 0.606530659712633;
constexpr double kTwoPi = 6.283185307179586;
// The largest double below 1, and the probability below which a search stops.
constexpr double kBelowOne = 0.9999999999999999;
constexpr double kSearchFloor = 1.110223024625157e-16;
// The start probability below which the binomial inversion gives up.
constexpr double kBinomialFloor = 2.2250738585072018e-307;
// The beta methods' own eight-digit constants (ln 4 and 1 + ln 5).
constexpr double kBetaLn4 = 1.38629436;
constexpr double kBetaOnePlusLn5 = 2.60943791;
// The tangent of ln z at z = 1/4.5 (slope 4.5, offset 1 + ln 4.5), and the
// margin by which a draw must pass it to be accepted without the logarithm.
constexpr double kSqueezeSlope = 4.5;
constexpr double kSqueezeOffset = 2.504077396776274;
constexpr double kSqueezeMargin = 1e-9;

// Gamma cache: the shape, then the constants of Cheng's method (1/c with
// c = sqrt(2a - 1), a - ln 4, a + c) and of the small-shape rejection (the
// fractional part f, f - 1, 1/f, the mixing probability).
enum GammaSlot { kGShape, kGInvC, kGShapeLessLn4, kGSum, kGFrac, kGFracLess1, kGInvFrac, kGMix };

// Beta cache: the two parameters, then the constants of the case in use.
enum BetaSlot { kBA, kBB, kB2, kB3, kB4, kB5, kB6, kB7, kB8, kB9 };

// Poisson cache: the mean, the search limit, e^-mean, e^(m - mean), the
// distribution function and the probability of Poisson(m) at m, and m.
enum PoissonSlot { kPMean, kPLimit, kPExpMean, kPExpRemainder, kPCdfAtMode, kPProbAtMode, kPMode };
enum PoissonMethod : int32_t { kPoissonInversion = 0, kPoissonModeSearch = 1, kPoissonNormal = 2 };

// Binomial cache: the probability, n p, the standard deviation, the start
// probability, the ratio s / (1 - s) and that ratio times n + 1.
enum BinomialSlot { kNProb, kNMean, kNSd, kNStart, kNRatio, kNRatioN1 };

// Inversion from 0 for Poisson(mu) whose probability at 0 is p0.
double poisson_inversion(RngStream* s, double mu, double p0) {
  const double u = uniform(s);
  double y = 0.0;
  double p = p0;
  double f = p0;
  while (f < u && f <= kBelowOne && p >= kSearchFloor) {
    y += 1.0;
    p = p * mu / y;
    f += p;
  }
  return y;
}

}  // namespace

double gamma(RngStream* s, double a) {
  if (!std::isfinite(a)) {
    return missing::ordinary();
  }
  double* c = s->gamma_cache;
  if (a != c[kGShape]) {
    c[kGShape] = a;
    const double whole = std::floor(a);
    if (a >= 2147483647.0) {
      s->gamma_integer = 2147483647;
      c[kGFrac] = a - 2147483647.0;
    } else {
      // Only a count above 0 is used; a huge negative shape keeps its floor
      // as a very negative count.
      s->gamma_integer = whole > -2147483648.0 ? static_cast<int32_t>(whole) : INT32_MIN;
      c[kGFrac] = a - whole;
    }
    const double f = c[kGFrac];
    if (a > 1.0) {
      c[kGInvC] = 1.0 / std::sqrt(2.0 * a - 1.0);
      c[kGShapeLessLn4] = a - kLn4;
      c[kGSum] = a + 1.0 / c[kGInvC];
    } else {
      if (f != 0.0) {
        c[kGInvFrac] = 1.0 / f;
      }
      c[kGFracLess1] = f - 1.0;
      c[kGMix] = 0.5 / (kExpMinusHalf * f + 0.5);
    }
  }

  if (a > 1.0) {  // Cheng's GB
    for (;;) {
      const double u1 = uniform(s);
      const double u2 = uniform(s);
      const double v = c[kGInvC] * std::log(u1 / (1.0 - u1));
      const double x = a * exp_checked(v);
      const double z = u1 * u1 * u2;
      const double r = c[kGShapeLessLn4] - x + c[kGSum] * v;
      // ln z <= 4.5 z - (1 + ln 4.5) for every z > 0: a draw that passes the
      // line with a margin passes the logarithm too, so most acceptances need
      // no logarithm. Draws near the line take the exact test.
      if (r - (kSqueezeSlope * z - kSqueezeOffset) >= kSqueezeMargin || std::log(z) <= r) {
        return x;
      }
    }
  }

  double y = 0.0;
  if (c[kGFrac] != 0.0) {
    for (;;) {
      const double u1 = uniform(s);
      const double u2 = uniform(s);
      // Each test first tries a bound that needs no power or exponential:
      // (2y)^(f - 1) >= 1 / (2y) for 2y >= 1 and f - 1 in (-1, 0), and
      // e^-y >= 1 - y; a draw that passes a bound with a margin passes the
      // test itself, so the draws are those of the test alone.
      if (u1 > c[kGMix]) {
        const double u3 = uniform(s);
        y = 0.5 - std::log(u2);
        if (0.5 / y - u3 >= kSqueezeMargin) break;
        if (pow_checked(2.0 * y, c[kGFracLess1]) >= u3) break;
      } else {
        const double u3 = uniform(s);
        y = pow_checked(u2, c[kGInvFrac]) * 0.5;
        if (1.0 - y - u3 >= kSqueezeMargin) break;
        if (exp_checked(-y) >= u3) break;
      }
    }
  }
  double product = 1.0;
  for (int32_t i = 0; i < s->gamma_integer; ++i) {
    product *= uniform(s);
  }
  return y - std::log(product);
}

double normal(RngStream* s) {
  if (s->normal_cached != 0) {
    s->normal_cached = 0;
    return s->cached_normal;
  }
  // 2u - 1 is formed as (u - 1) + u, which is exact for every u in (0, 1).
  double z1, z2, q;
  do {
    const double u1 = uniform(s);
    z1 = (u1 - 1.0) + u1;
    const double u2 = uniform(s);
    z2 = (u2 - 1.0) + u2;
    q = z1 * z1 + z2 * z2;
  } while (!(q < 1.0));
  const double m = std::sqrt(-2.0 * std::log(q) / q);
  s->cached_normal = z2 * m;
  s->normal_cached = 1;
  return z1 * m;
}

double beta(RngStream* s, double a, double b) {
  if (!(a > 0.0 && b > 0.0 && std::isfinite(a) && std::isfinite(b))) {
    return missing::ordinary();
  }
  double* c = s->beta_cache;
  const bool fresh = a != c[kBA] || b != c[kBB];
  if (fresh) {
    c[kBA] = a;
    c[kBB] = b;
  }

  if (a < 1.0 && b < 1.0) {  // switching method of Atkinson and Whittaker
    if (fresh) {
      const double t = 1.0 / (1.0 + std::sqrt(b * (1.0 - b) / a / (1.0 - a)));
      c[kB2] = t;
      c[kB3] = b * t / ((1.0 - t) * a + b * t);
      c[kB4] = 1.0 / a;
      c[kB5] = 1.0 / b;
    }
    const double t = c[kB2];
    const double p = c[kB3];
    for (;;) {
      const double u = uniform(s);
      const double e = -std::log(uniform(s));
      if (u <= p) {
        const double x = t * pow_checked(u / p, c[kB4]);
        if (e >= (1.0 - b) * (t - x) / (1.0 - t)) return x;
        if (e >= (1.0 - b) * std::log((1.0 - x) / (1.0 - t))) return x;
      } else {
        const double x = 1.0 - (1.0 - t) * pow_checked((1.0 - u) / (1.0 - p), c[kB5]);
        if (e >= (1.0 - a) * (x / t - 1.0)) return x;
        if (e >= (1.0 - a) * std::log(x / t)) return x;
      }
    }
  }

  if (a > 1.0 && b > 1.0) {  // Cheng's BB
    if (fresh) {
      const double a0 = std::min(a, b);
      const double b0 = std::max(a, b);
      const double s2 = a0 + b0;
      const double be = std::sqrt((s2 - 2.0) / (2.0 * a0 * b0 - s2));
      c[kB2] = a0;
      c[kB3] = b0;
      c[kB4] = s2;
      c[kB5] = be;
      c[kB6] = a0 + 1.0 / be;
    }
    const double a0 = c[kB2], b0 = c[kB3], s2 = c[kB4], be = c[kB5], ga = c[kB6];
    for (;;) {
      const double u1 = uniform(s);
      const double u2 = uniform(s);
      const double v = be * std::log(u1 / (1.0 - u1));
      const double w = a0 * exp_checked(v);
      const double z = u1 * u1 * u2;
      const double r = ga * v - kBetaLn4;
      const double d = a0 + r - w;
      bool accept = d + kBetaOnePlusLn5 > 5.0 * z;
      if (!accept) {
        const double t = std::log(z);
        accept = d >= t || r + s2 * std::log(s2 / (b0 + w)) >= t;
      }
      if (accept) {
        return a == a0 ? w / (b0 + w) : b0 / (b0 + w);
      }
    }
  }

  if ((a < 1.0 && b > 1.0) || (b < 1.0 && a > 1.0)) {  // Cheng's BC
    if (fresh) {
      const double a0 = std::max(a, b);
      const double b0 = std::min(a, b);
      const double be = 1.0 / b0;
      const double de = 1.0 + a0 - b0;
      c[kB2] = a0;
      c[kB3] = b0;
      c[kB4] = a0 + b0;
      c[kB5] = be;
      c[kB6] = de;
      c[kB7] = de * (0.0138888889 + 0.0416666667 * b0) / (a0 * be - 0.777777778);
      c[kB8] = 0.25 + (0.5 + 0.25 / de) * b0;
      c[kB9] = kLogLargest - std::log(a0);
    }
    const double a0 = c[kB2], b0 = c[kB3], s2 = c[kB4], be = c[kB5];
    const double k1 = c[kB7], k2 = c[kB8], g = c[kB9];
    double w = 0.0;
    for (;;) {
      const double u1 = uniform(s);
      const double u2 = uniform(s);
      double z;
      if (u1 < 0.5) {
        const double y = u1 * u2;
        z = u1 * y;
        if (0.25 * u2 + z - y >= k1) continue;
      } else {
        z = u1 * u1 * u2;
        if (z <= 0.25) {
          const double v = be * std::log(u1 / (1.0 - u1));
          w = v > g ? kLargestDouble : a0 * exp_checked(v);
          break;
        }
        if (z >= k2) continue;
      }
      const double v = be * std::log(u1 / (1.0 - u1));
      if (v > g) {
        w = kLargestDouble;
        if (s2 * (v + std::log(s2 / (b0 + kLargestDouble) + 2.225073858507202e-308)) - kBetaLn4 >=
            std::log(z)) {
          break;
        }
      } else {
        w = a0 * exp_checked(v);
        if (s2 * (v + std::log(s2 / (b0 + w))) - kBetaLn4 >= std::log(z)) break;
      }
    }
    if (a == a0) {
      return w == kLargestDouble ? 1.0 : w / (b0 + w);
    }
    return w == kLargestDouble ? 0.0 : b0 / (b0 + w);
  }

  if (a == 1.0 || b == 1.0) {
    if (fresh) {
      c[kB2] = 1.0 / a;
      c[kB3] = 1.0 / b;
    }
    const double u = uniform(s);
    if (a == 1.0 && b == 1.0) return u;
    if (b == 1.0) return pow_checked(u, c[kB2]);
    return 1.0 - pow_checked(u, c[kB3]);
  }
  return missing::ordinary();
}

double poisson(RngStream* s, double m) {
  double* c = s->poisson_cache;
  if (m != c[kPMean]) {
    c[kPMean] = m;
    if (m >= 85.0) {
      s->poisson_mode = kPoissonNormal;
    } else {
      const double k = std::floor(m);
      c[kPLimit] = kBelowOne;
      c[kPMode] = k;
      c[kPExpMean] = exp_checked(-m);
      c[kPExpRemainder] = exp_checked(k - m);
      double p = exp_checked(-k);
      double f = p;
      for (double j = 1.0; j <= k; j += 1.0) {
        p = p * k / j;
        f += p;
      }
      c[kPProbAtMode] = p;
      c[kPCdfAtMode] = f;
      s->poisson_mode = m >= 8.0 || m == k ? kPoissonModeSearch : kPoissonInversion;
    }
  }

  switch (s->poisson_mode) {
    case kPoissonNormal: {
      const double u1 = uniform(s);
      const double u2 = uniform(s);
      const double x =
          std::floor(0.5 + m + std::sqrt(-2.0 * m * std::log(u1)) * std::cos(kTwoPi * u2));
      return std::max(0.0, x);
    }
    case kPoissonModeSearch: {
      const double k = c[kPMode];
      const double u = uniform(s);
      double x = k;
      double p = c[kPProbAtMode];
      double f = c[kPCdfAtMode];
      if (u <= f) {
        for (;;) {
          f -= p;
          if (u > f) break;
          p = p * x / k;
          x -= 1.0;
          if (x == 0.0) break;
        }
      } else {
        for (;;) {
          x += 1.0;
          p = p * k / x;
          f += p;
          if (f >= u || f >= c[kPLimit] || p <= kSearchFloor) break;
        }
      }
      if (m == k) return x;
      return x + poisson_inversion(s, m - k, c[kPExpRemainder]);
    }
    default:
      return poisson_inversion(s, m, c[kPExpMean]);
  }
}

double binomial(RngStream* s, double n, double p, BinomialRounding rounding, bool* underflow) {
  double* c = s->binomial_cache;
  // The trial count is kept as a 32-bit integer; a count that does not fit
  // is never matched and leaves a key that nothing matches (a NaN
  // probability), so that two counts alike in their low 32 bits cannot share
  // constants.
  const bool fits = n >= -2147483648.0 && n <= 2147483647.0;
  const int32_t trials = fits ? static_cast<int32_t>(n) : kRngTrialsEmpty;
  const bool fresh = !fits || p != c[kNProb] || trials != s->binomial_trials;
  if (fresh) {
    c[kNProb] = fits ? p : std::numeric_limits<double>::quiet_NaN();
    s->binomial_trials = trials;
  }

  if (n > 300.0 && n * p > 5.0 && n * (1.0 - p) > 5.0) {  // normal approximation
    if (fresh) {
      c[kNMean] = n * p;
      c[kNSd] = std::sqrt(c[kNMean] * (1.0 - p));
    }
    for (;;) {
      const double u1 = uniform(s);
      const double u2 = uniform(s);
      const double raw =
          0.5 + c[kNMean] + std::sqrt(-2.0 * std::log(u1)) * std::cos(kTwoPi * u2) * c[kNSd];
      const double k = rounding == BinomialRounding::kFloor ? std::floor(raw) : std::trunc(raw);
      if (k >= 0.0 && k <= n) return k;
    }
  }

  if (fresh) {
    const double q = p <= 0.5 ? p : 1.0 - p;
    c[kNStart] = exp_checked(n * std::log(1.0 - q));
    c[kNRatio] = q / (1.0 - q);
    c[kNRatioN1] = (n + 1.0) * c[kNRatio];
  }
  if (c[kNStart] < kBinomialFloor) {
    s->binomial_underflow_reported = 1;
    if (underflow != nullptr) *underflow = true;
    return missing::ordinary();
  }
  const double r = c[kNRatio];
  const double g = c[kNRatioN1];
  const double u = uniform(s);
  double k = 0.0;
  double f = c[kNStart];
  double cdf = f;
  while (cdf < u && cdf <= kBelowOne && f >= kBinomialFloor) {
    k += 1.0;
    f = f * (g / k - r);
    cdf += f;
  }
  return p <= 0.5 ? k : n - k;
}

double table(RngStream* s, int64_t n, const double* probabilities) {
  const double u = uniform(s);
  if (n <= 0) return 1.0;
  double sum = 0.0;
  for (int64_t i = 0; i < n; ++i) {
    sum += probabilities[i];
    if (sum >= u) return static_cast<double>(i + 1);
  }
  return static_cast<double>(n + 1);
}

double cauchy(RngStream* s) {
  for (;;) {
    const double x = uniform(s) - 0.5;
    const double y = uniform(s) - 0.5;
    if (x * x + y * y <= 0.25) return x / y;
  }
}

}  // namespace rng_methods
