/*
 * Defaults each unusable argument on its own, then inverts the normal-approximation error bound
 * into a sample count.
 */
#include "numeric/simulation_size.h"

#include <cmath>

#include "host/missing.h"
#include "numeric/normal.h"

double simulation_sample_size(double alpha, double eps, double acc) {
  const double a = !missing::is_missing(alpha) && alpha > 0.0 && alpha < 1.0 ? alpha : 0.05;
  const double e = !missing::is_missing(eps) && eps > 0.0 ? eps : 0.01;
  const double c = !missing::is_missing(acc) && acc > 0.0 ? acc : 0.005;
  // With all defaults, 0.21794 * 2.57583 / 0.005 is about 112.28, so the result is about 12604.3.
  const double r = std::sqrt(a * (1.0 - a)) * prob_normal_quantile(1.0 - e / 2.0) / c;
  return r * r - 2.0;
}
