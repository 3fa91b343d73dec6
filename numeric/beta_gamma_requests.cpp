// The beta and gamma distribution request objects.
//
// Beta tails: the continued fraction of the incomplete beta function (see
// numeric/beta_gamma.cpp) on the tail that converges fast, summed in logs:
// ln I = ln y + ln f + ln(fraction ratio), f the density, so that either tail
// stays accurate where it is far below the smallest double; the other tail is
// ln(1 - e^(ln I)). Shapes are doubles with no limit below infinity: near the
// mean of large shapes the fraction needs about sqrt(min(a, b)) terms, and is
// given 8 sqrt(min(a, b)) where that is more than its 400 (up to 2e6). With
// both shapes from 15 on the log density is in the saddle-point form of C.
// Loader (numeric/beta_gamma.h), whose rounding does not grow with the shapes
// as that of (a - 1) ln x + (b - 1) ln(1 - x) - ln B(a, b) does (about
// max(a, b) eps). The beta quantile starts as Algorithm AS 109 does and takes
// Newton or Halley steps on the smaller tail; when those fail it falls back to
// secant steps on the logit of the CDF against -ln(-ln x).
//
// Gamma tails: for x/s >= 100 the asymptotic series of the upper tail
// (Abramowitz and Stegun 6.5.32); otherwise Pearson's series or the continued
// fractions of the incomplete gamma function, summed in logs; from shape 500
// on with x within half the shape of it, Temme's uniform asymptotic expansion
// (N. M. Temme, SIAM J. Math. Anal. 10 (1979) 757-766) with the smaller tail
// summed in logs (numeric/beta_gamma.h), which reaches about 1e-14 where the
// series and fractions would need of the order of sqrt(s) terms; where those
// fail, the upper tail by integration of t^(s-1) e^-t over (x, infinity) on a
// transformed grid (numeric/integrate.h). For shapes below 1 the lower tail is
// computed at s + 1 and moved back by P(s, x) = P(s + 1, x) + x^s e^-x /
// Gamma(s + 1), and the upper tail is formed without 1 - P there; beyond
// x = s + 1 the upper tail comes from Legendre's fraction at s itself (moving
// it back from s + 1 would cancel by a factor of about x/s). The gamma quantile of a lower-tail p
// brackets the target by geometric steps and refines it by secant steps on the logit of the CDF
// against ln x, to a relative step of 2^-26.5; that of an upper-tail q goes through the quantile
// solver (numeric/quantile_solver.h).
//
// Measured against R (tests/numeric/beta_gamma_requests_test.cpp): log tails
// within 1e-13 relative in the tail probability (absolute in its log below
// -1), also near ln P = -700; against 50-digit mpmath in the far regions
// (shapes up to 1e10): beta 1.3e-10 (the fraction's 5.6e5 terms at shapes of
// 5e9), gamma 4e-13.
#include "numeric/beta_gamma_requests.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/kernel/numeric_constants.h"
#include "host/missing.h"
#include "numeric/beta_gamma.h"
#include "numeric/exp_pow.h"
#include "numeric/gamma_functions.h"
#include "numeric/integrate.h"
#include "numeric/normal.h"
#include "numeric/quantile_solver.h"

namespace {

constexpr double kHuge = 1.3407807929943e154;
constexpr double kE = 2.718281828459045;
constexpr double kStepTolerance = 1.053671212772351e-8;  // 2^-26.5
constexpr double kTopProbability = 0.9999999894632878;

// Beta.
constexpr double kBetaMinimumTolerance = 5.551115123125785e-16;
constexpr double kBetaUnderflowFloor = 1.491668147e-154;
constexpr int32_t kBetaTailTerms = 400;
// Both shapes from here on: the density in the saddle-point form.
constexpr double kSaddlePointShape = 15.0;
constexpr double kBetaLowerClamp = 2.225073858507202e-293;
constexpr double kBetaUpperClamp = 0.999999999999889;
constexpr double kBetaFallbackTolerance = 1e-7;
constexpr int kBetaFallbackSteps = 30;

// Gamma.
constexpr double kGammaMinimumTolerance = 8.881784197001256e-16;
constexpr double kGammaSeriesTolerance = 5.551115123125785e-16;
constexpr double kGammaSmallestShape = 1e-9;
constexpr double kGammaPointFloor = 2.225073858507202e-305;
constexpr int kGammaAsymptoticTerms = 100;
constexpr int kGammaAsymptoticTooMany = 99;
constexpr int32_t kGammaSeriesTerms = 2000;
constexpr int32_t kGammaFractionSteps = 1000;
constexpr int kGammaBracketSteps = 50;
constexpr int kGammaSecantSteps = 70;
// Temme's expansion from this shape on, for x within kGammaTemmeBand * shape
// of the shape.
constexpr double kGammaTemmeShape = 500.0;
constexpr double kGammaTemmeBand = 0.5;
constexpr double kLogHalf = -0.6931471805599453;

// A rounding error above 0 in a log probability is taken as 0; anything more
// marks a failed evaluation.
constexpr double kLogRounding = 1e-12;

// ln(e^u + e^v).
double log_add(double u, double v) {
  const double hi = std::max(u, v);
  const double lo = std::min(u, v);
  return hi + log_one_plus(exp_checked(lo - hi));
}

bool within_unit(double v) { return v >= 0.0 && v <= 1.0; }

// ---------------------------------------------------------------- beta

void beta_moments(BetaRequest* r) {
  if (r->moments_ready != 0) {
    return;
  }
  const double s = r->a + r->b;
  r->mean = r->a / s;
  r->standard_deviation = std::sqrt(r->a * r->b / (s * s * (s + 1.0)));
  r->moments_ready = 1;
}

// The tails at x with the inputs restored afterwards.
int32_t beta_tails_at(BetaRequest* r, double x) {
  r->x = x;
  return beta_log_tails(r);
}

// The logit of the CDF, ln F - ln(1 - F).
double beta_logit(const BetaRequest* r) { return r->log_cdf - r->log_upper; }

}  // namespace

int32_t beta_log_density(double x, double a, double b, double* out) {
  if (!within_unit(x) || !(a > 0.0) || !(b > 0.0)) {
    return 1;
  }
  if (x == 0.0) {
    *out = a == 1.0 ? std::log(b) : missing::ordinary();
    return 0;
  }
  if (x == 1.0) {
    *out = b == 1.0 ? std::log(a) : missing::ordinary();
    return 0;
  }
  const bool saddle = a >= kSaddlePointShape && b >= kSaddlePointShape;
  *out = beta_log_density_at(x, 1.0 - x, std::log(x), log_one_plus(-x), a, b,
                             saddle ? 0.0 : log_beta(a, b));
  return 0;
}

int32_t beta_log_tails(BetaRequest* r) {
  r->tolerance = std::max(r->tolerance, kBetaMinimumTolerance);
  r->underflow_floor = std::max(r->underflow_floor, kBetaUnderflowFloor);
  const double x = r->x;
  const double a = r->a;
  const double b = r->b;
  r->saved_x = x;
  r->saved_a = a;
  r->saved_b = b;
  if (!std::isfinite(a) || !std::isfinite(b) || !within_unit(x) || !(a > 0.0) || !(b > 0.0)) {
    return 1;
  }
  beta_moments(r);
  // At an end of the range the density is finite only for a shape of 1; the
  // tails there are 0 and 1 (the log of 0 as the most negative double).
  if (x == 0.0) {
    if (a != 1.0) {
      return 1;
    }
    r->log_density = std::log(b);
    r->log_cdf = -kLargestDouble;
    r->log_upper = 0.0;
    return 0;
  }
  if (x == 1.0) {
    if (b != 1.0) {
      return 1;
    }
    r->log_density = std::log(a);
    r->log_cdf = 0.0;
    r->log_upper = -kLargestDouble;
    return 0;
  }
  r->one_minus_x = 1.0 - x;
  r->a_minus_one = a - 1.0;
  r->a_plus_b = a + b;
  const double log_x = std::log(x);
  const double log_one_minus_x = log_one_plus(-x);
  const bool saddle = a >= kSaddlePointShape && b >= kSaddlePointShape;
  r->log_density = beta_log_density_at(x, r->one_minus_x, log_x, log_one_minus_x, a, b,
                                       saddle ? 0.0 : log_beta(a, b));

  // The tail whose fraction converges fast; a first shape below 0.1 puts
  // nearly all of that tail's mass next to 0, so the other tail is summed
  // instead, as long as its fraction settles within its terms.
  const double t = std::sqrt(a * b / (a + b + 1.0));
  const bool fast = x * (a + b) > a + 2.0 * t || x * (a + b) + 6.0 * x > 3.0 + a;
  const bool flip = (fast ? b : a) < 0.1;
  bool swapped = fast;
  double log_y = 0.0;
  double ratio = 0.0;
  bool converged = false;
  for (const bool orientation : {flip ? !fast : fast, fast}) {
    swapped = orientation;
    const double p = swapped ? b : a;
    const double q = swapped ? a : b;
    const double y = swapped ? r->one_minus_x : x;
    log_y = swapped ? log_one_minus_x : log_x;
    const double c = p < 1.0 ? p + 1.0 : p;
    r->swapped = swapped ? 1 : 0;
    r->shifted = p < 1.0 ? 1 : 0;
    double fraction = 0.0;
    converged = beta_continued_fraction(
        y, q, c, r->tolerance, std::max(kBetaTailTerms, beta_fraction_steps(p, q)), &fraction);
    r->last_fraction = fraction;
    ratio = beta_fraction_ratio(y, p, q, c, fraction);
    if (converged || !flip) {
      break;
    }
  }
  // A fraction that has not settled within its terms gives no tail.
  if (!converged || !(ratio > 0.0) || !(ratio < kLargestDouble)) {
    return 1;
  }
  double log_tail = log_y + r->log_density + std::log(ratio);
  if (log_tail > 0.0) {
    if (log_tail > kLogRounding) {
      return 1;
    }
    log_tail = 0.0;
  }
  const double other = log_one_minus_exp(log_tail);
  r->log_cdf = swapped ? other : log_tail;
  r->log_upper = swapped ? log_tail : other;
  r->x = r->saved_x;
  r->a = r->saved_a;
  r->b = r->saved_b;
  return 0;
}

int32_t beta_fallback_quantile(BetaRequest* r) {
  const bool upper = (r->flags & kDistributionQuantileQ) != 0;
  const double probability = upper ? r->q : r->p;
  if (r->a < 1e-12 || r->b < 0.001 || !(probability > 0.0) || probability > kTopProbability) {
    return 1;
  }
  // The target as the logit of the CDF.
  const double target =
      upper ? log_one_plus(-r->q) - std::log(r->q) : std::log(r->p) - log_one_plus(-r->p);
  r->log_target = upper ? log_one_plus(-r->q) : std::log(r->p);
  r->fallback_tolerance = kBetaFallbackTolerance;
  r->lower_clamp = kBetaLowerClamp;
  r->upper_clamp = kBetaUpperClamp;
  beta_moments(r);

  // The point of L, clamped, and the logit of the CDF there; false when the
  // evaluation fails or the target lies beyond a clamp.
  double x = 0.0;
  const auto evaluate = [&](double level, double* logit) {
    x = exp_checked(-exp_checked(std::min(-level, kLogLargest)));
    r->clamp_side = 0;
    if (x <= r->lower_clamp) {
      x = r->lower_clamp;
      r->clamp_side = 1;
    } else if (x >= r->upper_clamp) {
      x = r->upper_clamp;
      r->clamp_side = 2;
    }
    if (beta_tails_at(r, x) != 0) {
      return false;
    }
    *logit = beta_logit(r);
    if ((r->clamp_side == 1 && target < *logit) || (r->clamp_side == 2 && target > *logit)) {
      return false;
    }
    return true;
  };

  const double start = r->start_point > 0.0 && r->start_point < 1.0 ? r->start_point : r->mean;
  double level_b = -std::log(-std::log(start));
  double logit_b = 0.0;
  if (!evaluate(level_b, &logit_b)) {
    return 1;
  }
  if (logit_b == target) {
    r->x = x;
    return 0;
  }
  // Steps of 1 in L until the target is crossed.
  const double direction = logit_b > target ? -1.0 : 1.0;
  double level_a = level_b;
  double logit_a = logit_b;
  bool crossed = false;
  for (int step = 0; step < kBetaFallbackSteps && !crossed; ++step) {
    level_a = level_b;
    logit_a = logit_b;
    level_b += direction;
    if (!evaluate(level_b, &logit_b)) {
      return 1;
    }
    if (logit_b == target) {
      r->x = x;
      return 0;
    }
    crossed = direction > 0 ? logit_b > target : logit_b < target;
  }
  if (!crossed) {
    return 1;
  }
  // Secant steps through the last two points.
  for (int step = 0; step < kBetaFallbackSteps; ++step) {
    // Equal logits give no secant: the search has stalled.
    if (logit_b == logit_a) {
      return 1;
    }
    const double level_new =
        level_b + (level_a - level_b) * (target - logit_b) / (logit_a - logit_b);
    double logit_new = 0.0;
    if (!std::isfinite(level_new) || !evaluate(level_new, &logit_new)) {
      return 1;
    }
    if (std::fabs(logit_new - target) < std::fabs(target) * r->fallback_tolerance ||
        std::fabs(level_new - level_b) < kBetaFallbackTolerance * std::fabs(level_b)) {
      r->x = x;
      return 0;
    }
    level_a = level_b;
    logit_a = logit_b;
    level_b = level_new;
    logit_b = logit_new;
  }
  return 1;
}

int32_t prob_beta_eval(BetaRequest* r) {
  if (r->flags == 0) {
    r->flags = kDistributionTails;
  }
  const uint32_t flags = r->flags;
  if (!(r->a > 0.0) || !(r->b > 0.0)) {
    return 1;
  }
  r->lower_clamp = kBetaLowerClamp;
  r->upper_clamp = kBetaUpperClamp;
  if ((flags & kDistributionTails) != 0) {
    if ((flags & kDistributionQuantileP) != 0 && !within_unit(r->p)) {
      return 1;
    }
    if (!within_unit(r->x)) {
      return 1;
    }
    return beta_log_tails(r);
  }
  if ((flags & (kDistributionQuantileP | kDistributionQuantileQ)) == 0) {
    if ((flags & kDistributionDensity) != 0) {
      return beta_log_density(r->x, r->a, r->b, &r->log_density);
    }
    return 0;
  }

  const bool upper = (flags & kDistributionQuantileQ) != 0;
  if (upper) {
    if (!within_unit(r->q)) {
      return 1;
    }
    if (r->q == 0.0 || r->q == 1.0) {
      r->x = 1.0 - r->q;
      return 0;
    }
    r->p = 1.0 - r->q;
    r->log_target = log_one_plus(-r->q);
  } else {
    if (!within_unit(r->p)) {
      return 1;
    }
    if (r->p == 0.0 || r->p == 1.0) {
      r->x = r->p;
      return 0;
    }
    r->log_target = std::log(r->p);
  }
  const double a = r->a;
  const double b = r->b;
  // Targets beyond the CDF at the two clamps cannot be reached.
  if (beta_tails_at(r, r->lower_clamp) != 0) {
    return 1;
  }
  r->cdf_at_lower_clamp = r->log_cdf;
  if (r->log_cdf > r->log_target) {
    return 1;
  }
  if (beta_tails_at(r, r->upper_clamp) != 0) {
    return 1;
  }
  r->cdf_at_upper_clamp = r->log_cdf;
  if (r->log_cdf < r->log_target) {
    return 1;
  }

  // The smaller tail is solved: for p > 1/2 the quantile of 1 - X ~ Beta(b, a)
  // at 1 - p (q itself when it was given), complemented.
  r->complement = r->p > 0.5 ? 1 : 0;
  const double m = r->complement != 0 ? (upper ? r->q : 1.0 - r->p) : r->p;
  r->solved_tail = m;
  r->first_shape = r->complement != 0 ? b : a;
  r->second_shape = r->complement != 0 ? a : b;
  bool halley = false;
  const double start = inverse_beta_start(m, r->first_shape, r->second_shape, &halley);
  r->start_kind = halley ? 1 : 0;
  r->start_point = r->complement != 0 ? 1.0 - start : start;
  double solved = 0.0;
  if (inverse_incomplete_beta(m, r->first_shape, r->second_shape, &solved) == 0 && solved > 0.0 &&
      solved < 1.0) {
    r->x = r->complement != 0 ? 1.0 - solved : solved;
    return 0;
  }
  return beta_fallback_quantile(r);
}

// ---------------------------------------------------------------- gamma

namespace {

constexpr int32_t kGammaAsymptotic = 1;

// Stores a log tail computed in the lower (or upper) tail with its
// complement; false for a log probability above 0 beyond rounding.
bool gamma_store_tails(GammaRequest* r, double log_tail, bool lower) {
  if (!(log_tail <= kLogRounding)) {
    return false;
  }
  log_tail = std::min(log_tail, 0.0);
  const double other = log_one_minus_exp(log_tail);
  r->log_cdf = lower ? log_tail : other;
  r->log_upper = lower ? other : log_tail;
  return true;
}

// ln(x^s e^-x / Gamma(s + 1)), the term that moves a tail from shape s + 1 to s.
double gamma_shift_term(double x, double s) { return s * std::log(x) - x - log_gamma(s + 1.0); }

// The tail evaluation at the request's x: both log tails, or 1.
int32_t gamma_tail_evaluate(GammaRequest* r) {
  const double x = r->x;
  const double s = r->shape;
  if (!(x >= 0.0) || !(s > kGammaSmallestShape)) {
    return 1;
  }
  if (x == 0.0) {
    r->log_cdf = -kLargestDouble;
    r->log_upper = 0.0;
    r->log_density = s > 1.0 ? -kLargestDouble : (s < 1.0 ? kLargestDouble : 0.0);
    return 0;
  }
  bool done = false;
  if (x / s >= 100.0 && s >= 0.5) {
    // Q(s, x) = x^(s-1) e^-x / Gamma(s) (1 + sum of (s-1)...(s-j) / x^j).
    double term = 1.0;
    double sum = 0.0;
    int terms = 0;
    for (int j = 1; j <= kGammaAsymptoticTerms; ++j) {
      term *= (s - j) / x;
      sum += term;
      terms = j;
      if (std::fabs(term) <= 1e-12 * std::fabs(sum)) {
        break;
      }
    }
    if (terms < kGammaAsymptoticTooMany) {
      r->method = kGammaAsymptotic;
      r->log_density_part = (s - 1.0) * std::log(x) - x - log_gamma(s);
      const double log_upper = r->log_density_part + (sum == -1.0 ? -kHuge : log_one_plus(sum));
      if (!gamma_store_tails(r, log_upper, false)) {
        return 1;
      }
      done = true;
    }
    if (!done && gamma_log_tails_integrated(r) != 0) {
      return 1;
    }
    done = true;
  }
  if (!done && gamma_log_tails(r) != 0 && gamma_log_tails_integrated(r) != 0) {
    return 1;
  }
  return r->log_cdf > 0.0 || r->log_upper > 0.0 ? 1 : 0;
}

// The logit of the CDF.
double gamma_logit(const GammaRequest* r) { return r->log_cdf - r->log_upper; }

int32_t gamma_tails_at(GammaRequest* r, double x) {
  r->x = x;
  return gamma_tail_evaluate(r);
}

// The quantile of the lower-tail p: bracketing by geometric steps, then secant
// steps on the logit of the CDF against ln x.
int32_t gamma_quantile_lower(GammaRequest* r) {
  const double s = r->shape;
  const double p = r->p;
  if (!(s > kGammaSmallestShape) || !(p > 0.0) || p > kTopProbability) {
    return 1;
  }
  const double target = std::log(p) - log_one_plus(-p);
  const double z = prob_normal_quantile(p);
  const double x0 = std::max(z * std::sqrt(s) + s, 1.0);
  r->grow_factor = std::clamp(1.0 / (s * x0) + 1.0, 1.5, 3.0);
  r->shrink_factor = std::min(0.9, 1.0 / r->grow_factor);
  if (gamma_tails_at(r, x0) != 0) {
    return 1;
  }
  double x_b = x0;
  double l_b = gamma_logit(r);
  if (l_b == target) {
    r->x = x0;
    return 0;
  }
  const bool above = l_b > target;
  const double factor = above ? r->shrink_factor : r->grow_factor;
  double x_a = x_b;
  double l_a = l_b;
  bool crossed = false;
  for (int step = 0; step < kGammaBracketSteps && !crossed; ++step) {
    x_a = x_b;
    l_a = l_b;
    x_b *= factor;
    if (gamma_tails_at(r, x_b) != 0) {
      return 1;
    }
    l_b = gamma_logit(r);
    crossed = above ? !(l_b > target) : !(l_b < target);
  }
  if (!crossed) {
    return 1;
  }
  if (l_b == target) {
    r->x = x_b;
    return 0;
  }
  for (int step = 0; step < kGammaSecantSteps; ++step) {
    if (std::fabs(l_a - l_b) <= std::max(2.0, std::fabs(target - l_b)) * kAboveSmallestNormal) {
      r->x = x_b;
      return 0;
    }
    const double d = std::log(x_a / x_b) * (target - l_b) / (l_a - l_b);
    if (!(d <= kLogLargest)) {
      return 1;
    }
    const double x_new = x_b * exp_checked(std::max(d, kLogSmallestNormal));
    if (x_new < kAboveSmallestNormal) {
      return 1;
    }
    if (std::fabs(x_b - x_new) < std::max(std::fabs(x_new), r->point_floor) * kStepTolerance) {
      r->x = x_new;
      return 0;
    }
    if (gamma_tails_at(r, x_new) != 0) {
      return 1;
    }
    x_a = x_b;
    l_a = l_b;
    x_b = x_new;
    l_b = gamma_logit(r);
  }
  return 1;
}

// The quantile of the upper-tail q through the quantile solver.
int32_t gamma_quantile_upper(GammaRequest* r) {
  r->x = missing::ordinary();
  if (!(r->q > 0.0) || r->q > kTopProbability) {
    return 1;
  }
  r->log_upper = std::log(r->q);
  QuantileSolveRequest solver{};
  solver.scale = 2;
  solver.step_kind = 2;
  solver.tolerance = kStepTolerance;
  solver.value_tolerance = 1e-13;
  solver.value = &r->log_upper;
  solver.lower_bound = 0.0;
  solver.owner = r;
  solver.start_callback = gamma_solver_start;
  solver.evaluate = gamma_solver_evaluate;
  const int32_t status = quantile_solve(&solver);
  r->x = status == 0 ? solver.current_point : missing::ordinary();
  return status;
}

}  // namespace

int32_t gamma_log_density(double x, double shape, double* out) {
  if (!(x >= 0.0) || !(shape > 0.0)) {
    return 1;
  }
  if (x == 0.0) {
    *out = shape == 1.0 ? 0.0 : missing::ordinary();
    return 0;
  }
  const double value = gamma_log_density_term(x, shape);
  if (std::isnan(value)) {
    return 1;
  }
  *out = value;
  return 0;
}

int32_t gamma_log_tails(GammaRequest* r) {
  const double tolerance = std::max(r->tolerance, kGammaSeriesTolerance);
  const double x = r->x;
  const double s = r->shape;
  if (!(x > 0.0) || !(s > 0.0)) {
    return 1;
  }
  // Shapes below 1 move the lower tail from shape s + 1; the upper tail is
  // summed at shape s itself, since moving it back would cancel (the two
  // terms agree to about s/x of their size).
  const bool lower = (s < 1.0 ? s + 1.0 : s) >= x || x <= 1.0;
  const bool shifted = s < 1.0 && lower;
  const double shape = shifted ? s + 1.0 : s;
  r->shape_minus_one = shape - 1.0;
  const double log_f = gamma_log_density_term(x, shape);
  if (std::isnan(log_f)) {
    return 1;
  }
  r->log_density_part = log_f;
  if (shape >= kGammaTemmeShape && std::fabs(x - shape) <= kGammaTemmeBand * shape) {
    r->method = kGammaUniformExpansion;
    return gamma_temme_log_tails(x, shape, &r->log_cdf, &r->log_upper);
  }
  double v = 0.0;
  bool converged = false;
  if (lower && shape < 1e9) {
    r->method = kGammaSeries;
    converged = gamma_lower_series(x, shape, tolerance, kGammaSeriesTerms, &v);
  }
  if (lower && !converged) {
    r->method = kGammaLowerFraction;
    converged = gamma_lower_fraction(x, shape, tolerance, kGammaFractionSteps, &v);
  }
  if (!lower) {
    r->method = kGammaUpperFraction;
    converged = gamma_upper_fraction(x, shape, tolerance, kGammaFractionSteps, &v);
  }
  if (!converged || !(v > 0.0)) {
    return 1;
  }
  r->fraction_value = v;
  double log_tail = std::log(v) + log_f;
  if (!shifted) {
    return gamma_store_tails(r, log_tail, lower) ? 0 : 1;
  }
  log_tail = log_add(log_tail, gamma_shift_term(x, s));
  if (!gamma_store_tails(r, log_tail, true)) {
    return 1;
  }
  // The upper tail as 1 less a lower tail next to 1 would lose its digits:
  // it is formed without that difference (numeric/beta_gamma.h).
  if (r->log_upper < kLogHalf) {
    const double upper = gamma_upper_small_shape(x, s);
    if (upper > 0.0) {
      r->log_upper = std::log(upper);
    }
  }
  return 0;
}

int32_t gamma_log_tails_integrated(GammaRequest* r) {
  const double x = r->x;
  const double s = r->shape;
  if (!(x >= 0.0) || !(s > 0.0)) {
    return 1;
  }
  const bool shifted = s < 1.0;
  const double shape = shifted ? s + 1.0 : s;
  r->shape_minus_one = shape - 1.0;
  const double mode = std::max(shape - 1.0, 0.0);

  IntegralRequest integral{};
  integral.transform = 2;
  integral.lower_limit = x;
  integral.tolerance = r->tolerance;
  integral.halvings_allowed = 30;
  integral.test_kind = 1;
  integral.scaled_mode = 1;
  integral.base = kE;
  integral.running_exponent = -2147483647;
  integral.strict_limits = 1;
  integral.absolute_stop = 1;
  integral.centre = x > mode ? x * (1.0 + 1.0 / shape) : mode;
  integral.initial_step = 1.0 / std::max(1.0, std::log(shape));
  integral.user_data = r;
  integral.integrand = gamma_tail_integrand;
  r->integration = &integral;
  double result = 0.0;
  const int32_t status = integrate_adaptive(&integral, &result);
  r->integration = nullptr;
  if (status != 0 || !(result > 0.0)) {
    return 1;
  }
  double log_upper = std::min(
      integral.held_exponent * integral.log_base + std::log(result) - log_gamma(shape), 0.0);
  if (shifted) {
    const double term = gamma_shift_term(x, s);
    if (!(log_upper > term)) {
      return 1;
    }
    log_upper += log_one_minus_exp(term - log_upper);
  }
  return gamma_store_tails(r, log_upper, false) ? 0 : 1;
}

int32_t gamma_tail_integrand(double t, void* request, double* result, void* /*pass_through*/) {
  auto* r = static_cast<GammaRequest*>(request);
  return integral_store_scaled(r->integration, r->shape_minus_one * std::log(t) - t, result);
}

int32_t gamma_solver_start(QuantileSolveRequest* solver) {
  auto* r = static_cast<GammaRequest*>(solver->owner);
  const double s = r->shape;
  if (!(s > kGammaSmallestShape)) {
    return 1;
  }
  const double z = prob_normal_quantile(r->q);
  const double x0 = std::max(s - z * std::sqrt(s), 1.0);
  r->grow_factor = std::max(1.5, 1.0 / (s * x0) + 1.0);
  r->shrink_factor = std::min(0.9, 1.0 / r->grow_factor);
  solver->start = x0;
  solver->up_factor = r->grow_factor;
  solver->down_factor = r->shrink_factor;
  return 0;
}

int32_t gamma_solver_evaluate(QuantileSolveRequest* solver) {
  auto* r = static_cast<GammaRequest*>(solver->owner);
  return gamma_tails_at(r, solver->current_point);
}

int32_t prob_gamma_eval(GammaRequest* r) {
  const uint32_t flags = r->flags;
  if (flags == 0 || flags >= 16) {
    return 1;
  }
  r->tolerance = std::max(r->tolerance, kGammaMinimumTolerance);
  r->point_floor = std::max(r->point_floor, kGammaPointFloor / r->tolerance);
  if ((flags & kDistributionQuantileP) != 0) {
    return gamma_quantile_lower(r);
  }
  if ((flags & kDistributionQuantileQ) != 0) {
    return gamma_quantile_upper(r);
  }
  if ((flags & kDistributionTails) != 0 && gamma_tail_evaluate(r) != 0) {
    return 1;
  }
  if ((flags & kDistributionDensity) != 0) {
    if (!(r->shape > 0.0)) {
      return 1;
    }
    return gamma_log_density(r->x, r->shape, &r->log_density);
  }
  return 0;
}
