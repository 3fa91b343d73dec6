// The error measures and bounds shared by the tests of the incomplete beta and
// gamma functions and of the t, F and chi-square routines built on them.
#pragma once

#include <algorithm>
#include <cmath>

#include "tests/numeric/special_reference.h"

namespace dist_tolerance {

// The error of a probability: relative while it is at most 1/2, absolute above
// (where only its complement carries more digits, and that is not returned).
inline double probability_error(double got, double want) {
  return want <= 0.5 ? reference::relative_error(got, want) : std::fabs(got - want);
}

// The incomplete beta: the density factor x^a (1-x)^b / B(a, b) is one
// exponential of a logarithm whose terms grow with the shapes; its rounding,
// about max(a, b) eps, and the exponential of a value up to about 700 (700 eps)
// set the error. Measured: 9e-13 below shape 100, 2.4e-12 at 4000, 3.8e-10 at
// 5e5, 1.5e-8 at 5e7.
inline double beta(double a, double b) { return 1e-12 + 1e-15 * std::max(a, b); }

// The incomplete gamma: the density factor is one exponential of a logarithm
// whose terms are about a |ln x| in size (a alone in the Stirling form used
// within 30% of the mean); for a < 1 the upper tail is moved back from shape
// a + 1 by the density term, which cancels by a factor of about x/a. Measured:
// 2.1e-13 for shapes 1 to 150, 4.5e-12 at 3e4, 1.4e-10 at 1e6, 4.4e-9 at 5e7
// and 2e9, 1.2e-8 at a = 0.001, x = 447.
inline double gamma(double x, double a) {
  const bool shifted_upper = a < 1 && x > a + 1 && x > 1;
  const bool plain_form = std::fabs(x / std::max(a, 1.0) - 1) > 0.3;
  return 1e-12 + 1e-15 * a + (plain_form ? 2e-16 * a * std::fabs(std::log(x)) : 0.0) +
         (shifted_upper ? 5e-16 * x * x / a : 0.0);
}

}  // namespace dist_tolerance
