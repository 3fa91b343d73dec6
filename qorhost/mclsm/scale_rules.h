// Rules the extension's integrals share: the scale of a t statistic through
// the Wilson-Hilferty normal z of its chi-square, and Gauss-Hermite rules
// for the standard normal density.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

namespace qor::mclsm {

// The chi-square(nu) variable by the Wilson-Hilferty map of a normal z (an
// exact change of variable): the scale s = sqrt(chi-square / nu) at z in *s
// and the density of z there; 0 where the map leaves the chi-square's range.
double wilson_hilferty(double nu, double z, double* s);
// The z below which the map leaves the chi-square's range.
double wilson_hilferty_floor(double nu);
// The peak, in that z, of the integrand over the scale of a t tail at c, and
// in *width the width of the normal density of the same curvature there.
double tail_peak(double nu, double c, double* width);

// The standard normal distribution function, each side from erfc so that
// a far tail keeps its digits.
inline double normal_cdf(double x) { return 0.5 * std::erfc(-x * M_SQRT1_2); }
// The standard normal density.
inline double normal_density(double x) {
  return std::exp(-0.5 * x * x) * (0.5 * M_2_SQRTPI * M_SQRT1_2);
}

// Gauss-Hermite nodes and weights (summing to 1) for the standard normal
// density, kept per order; empty if the order's rule could not be made.
struct HermiteRule {
  std::vector<double> x;
  std::vector<double> w;
};
const HermiteRule& hermite_rule(int32_t n);

}  // namespace qor::mclsm
