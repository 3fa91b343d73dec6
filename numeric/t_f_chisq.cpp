// Student's t, F and chi-square.
//
// prob_f_upper, prob_t_two_sided and prob_f_upper_quantile rest on
// ddf/(ddf + ndf F) ~ Beta(ddf/2, ndf/2) and t^2 ~ F(1, df); prob_chisq_upper on
// chi-square(df)/2 ~ Gamma(df/2). Their accuracy is that of the incomplete beta
// and gamma functions (numeric/beta_gamma.cpp).
//
// prob_t_quantile: near the centre (|p - 1/2| < 0.001, df >= 1) Newton's method
// on the first terms of the expansion of the t distribution function about 0,
// a = f (1 - ((1 + 1/df)/6 + (1 - 1/df^2) f^2/40) f^2) with
// a = (p - 1/2) sqrt(df) B(1/2, df/2); elsewhere the inverse incomplete beta of
// 2 min(p, 1 - p) with shapes (df/2, 1/2). The Newton iteration stops after 100
// steps with a failure status (it converges in a handful of steps whenever its
// arguments are finite).
#include "numeric/t_f_chisq.h"

#include <cmath>

#include "engine/kernel/float_bits.h"
#include "engine/kernel/missing.h"
#include "numeric/beta_gamma.h"
#include "numeric/exp_pow.h"

namespace {

constexpr double kSmallestNormal = 2.2250738585072014e-308;
constexpr double kLargest = 1.7976931348623157e308;
constexpr double kCentreQuantileTiny = 1.053671212772351e-8;
constexpr int kCentreNewtonSteps = 100;

// v / 2 and 2 v by the exponent field for the normal positive values the
// callers pass; a subnormal v (where the exponent field alone would not scale
// it) by a multiplication, which is exact there.
double half_of(double v) { return v >= 2.0 * kSmallestNormal ? ldexp_fast(v, -1) : v * 0.5; }
double twice(double v) { return v >= kSmallestNormal ? ldexp_fast(v, 1) : v * 2.0; }

// The quantile near the centre, or false when Newton's method does not settle.
bool t_quantile_near_centre(double p, double df, double* quantile) {
  // log_beta cannot fail here: df >= 1.
  const double a = (p - 0.5) * exp_checked(log_beta(0.5, half_of(df)) + 0.5 * std::log(df));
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

int32_t prob_t_quantile(double p, double df, double* quantile) {
  if (p <= 0.0 || p >= 1.0 || df <= 0.0) {
    return 1;
  }
  *quantile = 0.0;
  if (std::fabs(p - 0.5) < 0.001 && df >= 1.0) {
    return t_quantile_near_centre(p, df, quantile) ? 0 : 1;
  }
  const double c = p > 0.5 ? 1.0 - p : p;
  double x = 0.0;
  if (inverse_incomplete_beta(twice(c), half_of(df), 0.5, &x) != 0) {
    return 1;
  }
  const double t = std::sqrt(df * (1.0 - x) / x);
  *quantile = p > 0.5 ? t : -t;
  return 0;
}

double prob_f_upper(double f, double ndf, double ddf) {
  if (f < 0.0 || ddf <= 0.0 || ndf <= 0.0) {
    return -1.0;
  }
  if (f == 0.0) {
    return 1.0;
  }
  const double y = ddf / (f * ndf + ddf);
  if (y == 0.0) {
    return 0.0;
  }
  double result = 0.0;
  double density = 0.0;
  if (incomplete_beta(y, half_of(ddf), half_of(ndf), &result, &density) != 0) {
    return -2.0;
  }
  return result;
}

double prob_chisq_upper(double x, int32_t df) {
  double lower = 0.0;
  double upper = 0.0;
  double density = 0.0;
  if (incomplete_gamma(x / 2.0, df / 2.0, &lower, &upper, &density) != 0) {
    return missing::ordinary();
  }
  return upper;
}

double prob_f_upper_quantile(double alpha, double ndf, double ddf) {
  if (ddf <= 0.0 || ndf <= 0.0 || alpha <= 0.0 || alpha > 1.0) {
    return -1.0;
  }
  double w = 0.0;
  if (inverse_incomplete_beta(alpha, half_of(ddf), half_of(ndf), &w) != 0) {
    return -1.0;
  }
  if (w == 0.0) {
    return kLargest;
  }
  return ddf * (1.0 - w) / (ndf * w);
}

int32_t prob_f_quantile(double p, double ndf, double ddf, double* quantile) {
  const double q = prob_f_upper_quantile(1.0 - p, ndf, ddf);
  *quantile = q;
  return q < 0.0 ? 1 : 0;
}

double prob_t_two_sided(double t_squared, int32_t df) {
  const double d = static_cast<double>(df);
  double result = 0.0;
  double density = 0.0;
  if (incomplete_beta(d / (t_squared + d), half_of(d), 0.5, &result, &density) != 0) {
    return -2.0;
  }
  return result;
}
