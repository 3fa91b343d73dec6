/*
 * Turns a percentile definition and a probability into two clamped indices and a blend weight,
 * after a tolerance has decided whether the position counts as whole.
 */
#include "posterior/percentile_definitions.h"

#include <algorithm>
#include <cmath>

double percentilePosition(int32_t definition, double n, double p, double* lower, double* upper) {
  const double eps = std::min(1e-6, 1.110223024625157e-13 * n);
  if (definition == 6) {
    *lower = n * p - eps;
    *upper = n * p + eps;
    return 0.5;
  }
  const double c = definition == 4 ? (n + 1.0) * p : n * p;
  const double j = std::floor(c + eps);
  double g = c - j;
  // When c lies just under a whole number, j is that number and g slightly negative, so this test
  // also catches it.
  if (g <= eps) {
    g = 0.0;
  }
  double lo_pos = j;
  double hi_pos = j + 1.0;
  double w = g;
  switch (definition) {
    case 2: {
      double r;
      // Ties go to the even number: 2.5 gives 2, 3.5 gives 4.
      if (std::fabs(c - 0.5 - std::trunc(c)) <= eps) {
        r = std::fmod(c, 2.0) < 1.0 ? std::floor(c) : std::floor(c + 1.0);
      } else {
        r = std::floor(c + 0.5);
      }
      lo_pos = r;
      hi_pos = r;
      w = 0.0;
      break;
    }
    case 3:
      w = g == 0.0 ? 0.0 : 1.0;
      break;
    case 5:
      w = g == 0.0 ? 0.5 : 1.0;
      break;
    default:  // 1 and 4
      break;
  }
  *lower = std::max(std::min(lo_pos, n) - 1.0, 0.0);
  *upper = std::max(std::min(hi_pos, n) - 1.0, 0.0);
  return w;
}
