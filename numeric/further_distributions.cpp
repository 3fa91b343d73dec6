// Further distributions built on the normal distribution.
//
// Inverse Gaussian (mean 1, shape lambda): F(x) = Phi(sqrt(lambda/x)(x - 1)) +
// e^(2 lambda) Phi(-sqrt(lambda/x)(x + 1)); the second term's e^(2 lambda) is
// folded into the exponent of erfc's large range, so it neither overflows nor
// underflows on its own.
//
// Normal interval: Phi(a) - Phi(b) from the upper tails when both deviates are
// positive, and for close deviates from the Taylor series of the integral of
// phi about b, phi(b) (c - b c^2/2 + (b^2 - 1) c^3/6 + (3b - b^3) c^4/24 +
// (b^4 - 6b^2 + 3) c^5/120) with c = a - b.
//
// Mixtures: log-sum-exp of the components' log tails (by the method of
// log_normal_tail) and log densities. The quantile brackets the target between
// component means, refines by Newton steps on the log tail outside the means
// and by a cubic Hermite model of the log distribution function between them,
// with a secant fallback; it is accurate to about 1e-5.
#include "numeric/further_distributions.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "host/missing.h"
#include "engine/kernel/numeric_constants.h"
#include "numeric/exp_pow.h"
#include "numeric/normal.h"

namespace {

constexpr double kOneOverSqrtTwo = 0.7071067811865476;
constexpr double kOneOverSqrtTwoPi = 0.3989422804014327;
constexpr double kLogTwo = 0.6931471805599453;
constexpr double kLogZero = -9007199254740992.0;  // -2^53 stands for ln 0
constexpr double kSmallestSigma = 1.053671212772351e-8;
constexpr double kQuantileTolerance = 1e-5;
constexpr int kRefinementSteps = 40;
constexpr int kCubicSteps = 30;
constexpr int kFallbackSteps = 40;

// ln(e^t + e^u).
double log_sum_exp(double t, double u) {
  if (t == u) {
    return t + kLogTwo;
  }
  return std::max(t, u) + log_one_plus(exp_checked(std::min(t, u) - std::max(t, u)));
}

bool is_quantile_request(const NormalMixtureRequest* r) {
  return (r->kind & (kMixtureLowerQuantile | kMixtureUpperQuantile)) != 0;
}

// Shell's sort of the components by ascending mean (gaps count/2, count/4, ...,
// 1); a component's standard deviation and weight move with its mean, and equal
// means are exchanged too.
void sort_by_mean(NormalMixtureRequest* r) {
  const int32_t n = r->count;
  for (int32_t gap = n / 2; gap > 0; gap /= 2) {
    for (int32_t i = gap; i < n; ++i) {
      for (int32_t j = i; j >= gap && r->means[j - gap] >= r->means[j]; j -= gap) {
        std::swap(r->means[j - gap], r->means[j]);
        std::swap(r->standard_deviations[j - gap], r->standard_deviations[j]);
        std::swap(r->weights[j - gap], r->weights[j]);
      }
    }
  }
}

// The mixture at x: the log distribution function, log survival and log
// density in the request; false when a Mills ratio fails.
bool mixture_at(NormalMixtureRequest* r, double x) {
  r->x = x;
  return normal_mixture_cdf(r) == 0;
}

// The cubic through (x0, y0) and (x1, y1) with slopes s0 and s1, solved for
// target by Newton's method from start; false when an iterate leaves [lo, hi].
bool solve_cubic(double x0, double y0, double s0, double x1, double y1, double s1, double target,
                 double start, double lo, double hi, double* root) {
  const double h = x1 - x0;
  const auto value = [&](double x, double* slope) {
    const double t = (x - x0) / h;
    const double t2 = t * t;
    const double t3 = t2 * t;
    const double h00 = 2 * t3 - 3 * t2 + 1, h10 = t3 - 2 * t2 + t;
    const double h01 = -2 * t3 + 3 * t2, h11 = t3 - t2;
    *slope = ((6 * t2 - 6 * t) * y0 + (3 * t2 - 4 * t + 1) * h * s0 + (-6 * t2 + 6 * t) * y1 +
              (3 * t2 - 2 * t) * h * s1) /
             h;
    return h00 * y0 + h10 * h * s0 + h01 * y1 + h11 * h * s1;
  };
  double x = start;
  for (int step = 0; step < kCubicSteps; ++step) {
    double slope = 0.0;
    const double f = value(x, &slope) - target;
    const double next = x - f / slope;
    if (!(next >= lo && next <= hi)) {
      return false;
    }
    const bool small = std::fabs(next - x) < 1e-7 * std::max(std::fabs(x), 0.001);
    x = next;
    if (small) {
      break;
    }
  }
  *root = x;
  return true;
}

}  // namespace

double prob_inverse_gaussian_cdf(double x, double lambda) {
  if (x == 0.0) {
    return 0.0;
  }
  const double s = std::sqrt(x);
  const double root_lambda = std::sqrt(lambda);
  const double d = (s + 1.0 / s) * root_lambda * kOneOverSqrtTwo;
  double e;
  if (d > 4.0) {
    const double exponent = -(d * d - 2.0 * lambda);
    e = exponent < kLogSmallestNormal ? 0.0 : 0.5 * exp_checked(exponent) * erfc_scaled_large(d);
  } else {
    e = 0.5 * exp_checked(2.0 * lambda) * erfc_value(d);
  }
  return prob_normal_cdf((s - 1.0 / s) * root_lambda) + e;
}

double prob_normal_interval(double a, double b, double c) {
  if (std::fabs(a - b) < 1e-4) {
    const double u = b * b;
    const double phi = kOneOverSqrtTwoPi * exp_checked(-u / 2.0);
    return phi * c *
           (1.0 +
            c * (-b / 2.0 + c * ((u - 1.0) / 6.0 + c * ((0.125 - u / 24.0) * b +
                                                        c * ((u / 120.0 - 0.05) * u + 0.025)))));
  }
  if (a > 0.0 && b > 0.0) {
    return 0.5 * erfc_value(b * kOneOverSqrtTwo) - 0.5 * erfc_value(a * kOneOverSqrtTwo);
  }
  return prob_normal_cdf(a) - prob_normal_cdf(b);
}

int32_t normal_mixture_request(NormalMixtureRequest* r) {
  if ((r->flags & kMixturePrepared) == 0) {
    const int32_t n = r->count;
    double m = -1.0;
    for (int32_t i = 0; i < n; ++i) {
      if (r->weights[i] < 0.0) {
        return n + i;
      }
      m = std::max(m, r->weights[i]);
    }
    if (m <= 0.0 && n > 0) {
      return 10 * n;
    }
    if (n > 0) {
      const double divisor = m >= kLargestDouble / n ? m : 1.0;
      double sum = 0.0;
      for (int32_t i = 0; i < n; ++i) {
        r->weights[i] /= divisor;
        if (r->standard_deviations[i] < 0.0) {
          return 2 * n + i;
        }
        sum += r->weights[i];
      }
      if (sum <= 0.0) {
        return 10 * n;
      }
      for (int32_t i = 0; i < n; ++i) {
        r->weights[i] /= sum;
      }
      if (is_quantile_request(r)) {
        sort_by_mean(r);
      }
      r->flags |= kMixturePrepared;
    }
  }
  return is_quantile_request(r) ? normal_mixture_quantile(r) : normal_mixture_cdf(r);
}

int32_t normal_mixture_cdf(NormalMixtureRequest* r) {
  double log_cdf = kLogZero;
  double log_survival = kLogZero;
  double log_density = kLogZero;
  for (int32_t i = 0; i < r->count; ++i) {
    const double w = r->weights[i];
    if (!(w > 0.0)) {
      continue;
    }
    const double sigma = std::max(r->standard_deviations[i], kSmallestSigma);
    const double z = (r->x - r->means[i]) / sigma;
    double lower = 0, upper = 0, density = 0;
    if (log_normal_tail(z, &lower, &upper, &density) != 0) {
      r->log_cdf = r->log_survival = r->log_density = missing::ordinary();
      return 1;
    }
    const double log_w = std::log(w);
    log_cdf = log_sum_exp(log_cdf, lower + log_w);
    log_survival = log_sum_exp(log_survival, upper + log_w);
    log_density = log_sum_exp(log_density, -z * z / 2.0 - kLogSqrtTwoPi - std::log(sigma) + log_w);
  }
  r->log_cdf = std::min(log_cdf, 0.0);
  r->log_survival = std::min(log_survival, 0.0);
  r->log_density = log_density;
  return 0;
}

int32_t normal_mixture_quantile(NormalMixtureRequest* r) {
  double target_cdf;
  double target_survival;
  double z;
  if (r->kind == kMixtureLowerQuantile) {
    target_cdf = std::log(r->p);
    target_survival = log_one_plus(-r->p);
    z = prob_normal_quantile(r->p);
  } else if (r->kind == kMixtureUpperQuantile) {
    target_cdf = log_one_plus(-r->q);
    target_survival = std::log(r->q);
    z = -prob_normal_quantile(r->q);
  } else {
    return 1;
  }
  const int32_t n = r->count;
  if (n <= 0) {
    return 1;
  }
  // Bracketing: the first mean at which the log distribution function exceeds
  // its target.
  int32_t above = n;
  for (int32_t i = 0; i < n; ++i) {
    if (!mixture_at(r, r->means[i])) {
      return 1;
    }
    if (r->log_cdf > target_cdf) {
      above = i;
      break;
    }
  }
  double lo = -kLargestDouble, hi = kLargestDouble;
  double y_lo = 0, s_lo = 0, y_hi = 0, s_hi = 0;  // log CDF and its slope at the ends
  double x;
  const auto record_end = [&](bool upper) {
    const double slope = exp_checked(std::min(r->log_density - r->log_cdf, 709.0));
    (upper ? hi : lo) = r->x;
    (upper ? y_hi : y_lo) = r->log_cdf;
    (upper ? s_hi : s_lo) = slope;
  };
  if (above == 0 || above == n) {
    r->state = above == 0 ? 1 : 3;
    const int32_t k = above == 0 ? 0 : n - 1;
    if (!mixture_at(r, r->means[k])) {
      return 1;
    }
    record_end(above == 0);
    x = r->means[k] + r->standard_deviations[k] * z;
  } else {
    r->state = 2;
    record_end(true);
    if (!mixture_at(r, r->means[above - 1])) {
      return 1;
    }
    record_end(false);
    // Narrow to five standard deviations from each end where that still
    // encloses the target.
    const double inner_lo = r->means[above - 1] + 5.0 * r->standard_deviations[above - 1];
    const double inner_hi = r->means[above] - 5.0 * r->standard_deviations[above];
    if (inner_lo > lo && inner_lo < hi && mixture_at(r, inner_lo) && r->log_cdf < target_cdf) {
      record_end(false);
    }
    if (inner_hi > lo && inner_hi < hi && mixture_at(r, inner_hi) && r->log_cdf > target_cdf) {
      record_end(true);
    }
    x = (lo + hi) / 2.0;
  }
  const auto compared = [&]() {
    return r->state == 3 ? std::fabs(r->log_survival - target_survival)
                         : std::fabs(r->log_cdf - target_cdf);
  };
  if (!mixture_at(r, x)) {
    return 1;
  }
  bool fallback = false;
  for (int step = 0; step < kRefinementSteps && !fallback; ++step) {
    double next;
    switch (r->state) {
      case 1:
        next = std::min(x + exp_checked(std::min(r->log_cdf - r->log_density, 709.0)) *
                                (target_cdf - r->log_cdf),
                        hi);
        break;
      case 3:
        next = std::max(x - exp_checked(std::min(r->log_survival - r->log_density, 709.0)) *
                                (target_survival - r->log_survival),
                        lo);
        break;
      case 2: {
        double root = 0.0;
        if (!solve_cubic(lo, y_lo, s_lo, hi, y_hi, s_hi, target_cdf, x, lo, hi, &root) &&
            !solve_cubic(lo, y_lo, s_lo, hi, y_hi, s_hi, target_cdf,
                         std::fabs(x - lo) < std::fabs(x - hi) ? hi : lo, lo, hi, &root)) {
          fallback = true;
          continue;
        }
        next = std::clamp(root, lo, hi);
        break;
      }
      default:
        return 1000;
    }
    if (!mixture_at(r, next)) {
      return 1;
    }
    const double moved = std::fabs(next - x);
    x = next;
    if (compared() < kQuantileTolerance && moved < kQuantileTolerance) {
      return 0;
    }
    record_end(r->log_cdf > target_cdf);
  }
  // Fallback on the bracket: secant on the log scale, or the midpoint.
  if (!(lo > -kLargestDouble && hi < kLargestDouble)) {
    return 1;
  }
  for (int step = 0; step < kFallbackSteps && hi - lo >= kQuantileTolerance; ++step) {
    x = std::fabs(y_hi - y_lo) <= kSmallestSigma
            ? (lo + hi) / 2.0
            : lo + (hi - lo) * (target_cdf - y_lo) / (y_hi - y_lo);
    if (!mixture_at(r, x)) {
      return 1;
    }
    if (compared() < kQuantileTolerance) {
      return 0;
    }
    record_end(r->log_cdf > target_cdf);
  }
  return compared() < kQuantileTolerance ? 0 : 1;
}
