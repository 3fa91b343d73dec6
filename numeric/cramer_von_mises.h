// The limiting distribution of the Cramer-von Mises statistic W^2 (its
// distribution function and quantile), the modified Bessel function K_1/4 that
// its series needs, and the Chebyshev series routine. Plain functions without
// state; any thread may call them.
#pragma once

#include <cstdint>

// One request, owned by the caller; fields in this order. A zeroed record means
// series tolerance 1e-12, probability tolerance 2^-26.5 relative, no absolute
// tolerance.
struct CvmRequest {
  // 1: the distribution function at value; 2: the quantile of probability.
  int32_t mode;
  // Mode 1: the point (input). Mode 2: the quantile (output; on failure the
  // last point tried).
  double value;
  // Mode 1: P(W^2 <= value) (output; the ordinary missing value "." when the
  // series fails). Mode 2: the target p (input); on return the distribution
  // function at the last point tried.
  double probability;
  // Relative truncation tolerance of the series, raised to at least 1e-12;
  // in mode 2 its value as set by the caller is also the absolute tolerance on p.
  double series_tolerance;
  // Mode 2: relative tolerance on p, raised to at least 2^-26.5.
  double probability_tolerance;
  // Mode 2 writes p here.
  double target_copy;
};

// Returns 0, or 1 for an unknown mode, a negative value, a p outside
// [2^-26.5, 1 - 2^-26.5], a series that needs more than 99999 terms, or a
// quantile search that fails.
int32_t prob_cramer_von_mises(CvmRequest* request);

// K_1/4(z) for z > 0; -1 for z <= 0 (and NaN) or when its Chebyshev series fails.
double bessel_k_quarter(double z);

// The Chebyshev series of the n coefficients a at x by Clenshaw's recurrence.
// *variant_status is the variant on entry (1 odd series sum a_k T_(2k+1)(x);
// 2 even series sum a_k T_(2k)(x); 3 shifted series sum a_k T_k(2x - 1); 5 with
// a_0 halved; any other value sum a_k T_k(x)) and the status on return: 0, or 1
// for |x| > 1 or n < 0, when the result is the largest double.
double chebyshev_series(const double* a, int32_t n, double x, int32_t* variant_status);
