// Autocovariances and autocorrelations of a series that may hold missing
// values (any value whose exponent bits are all ones), with the count of
// complete pairs at every lag and Bartlett's standard errors; partial and
// inverse autocorrelations from them.
//
// Results: 0 success, -10 no usable data, -12 a lag-0 variance below
// 1.491668147e-154. No messages.
#pragma once

#include <cstdint>

inline constexpr double kSeriesTinyVariance = 1.491668147e-154;
inline constexpr double kSeriesRatioLimit = 1.3407807929942596e154;

// a / b without overflow: the plain quotient when |b| >= 1 or
// |a| < |b| 1.3407807929942596e154; otherwise "." when b is 0, 0 when a is 0,
// and 1.3407807929942596e154 with the sign of a b.
double series_safe_ratio(double a, double b);

// Autocovariances at lags 0..L into autocov[0..L] and the complete pair
// counts into pairs[0..L]. With a mean pointer the nonmissing values are
// centred in place first (the caller's array changes) and the mean stored;
// without one the cross-products are taken about zero. A lag with no
// missing member in any pair divides by n, a lag with some incomplete pairs
// by the number of complete pairs. Returns the number of nonmissing values,
// or 0 when the lag-0 autocovariance is missing (with a mean pointer: n when
// n <= 0, the count when fewer than two values are nonmissing).
int32_t autocovariances(double* series, int32_t n, int32_t L, double* mean, double* autocov,
                        int32_t* pairs);

// Bartlett standard errors of acf[1..L] for a series of length n into se:
// slot 1 gets 1/sqrt(n) (also when L is 0), slot k sqrt((1 + 2 sum_{i<k}
// r_i^2) / n), 0 when that sum is below 1.491668147e-154; missing
// autocorrelations add nothing, and their slots keep their contents.
void bartlett_standard_errors(const double* acf, int32_t L, int32_t n, double* se);

// Centres the series in place (mean stored), computes the autocovariances,
// the autocorrelations r_0 = 1 .. r_L and, when se is given (at least two
// slots), Bartlett's standard errors sqrt((1 + 2 sum_{i<k} r_i^2) / n).
int32_t autocorrelations(double* series, int32_t n, int32_t L, double* mean, double* autocov,
                         int32_t* pairs, double* acf, double* se);

// Damping factor f in (0, 1] that makes 1, f r_1, f^2 r_2, .., f^m r_m
// positive definite (bisection to within 0.05 below the smallest failing
// factor); 1 when it already is or m < 1. scratch holds 3m doubles.
double positiveDefiniteDamping(const double* r, int32_t m, double* scratch);

// Partial autocorrelations (Durbin-Levinson) into partial[1..L] and inverse
// autocorrelations of lags 1..L into inverse[0..L-1] (the dual of the
// autoregression of order P = min(L, n/2); lags above P missing; not written
// when P < 2). A missing autocorrelation counts as 0, also in the caller's
// array. partial and coef hold 3(L + 1) doubles. Returns 0, or 1 when the
// sequence is not positive definite even after damping.
int32_t partialInverseAutocorrelations(double* acf, int32_t n, int32_t L, double* partial,
                                       double* inverse, double* coef);
