// The standard normal distribution: quantile, distribution function, the error
// functions it is built from, the log tails with the log density, and the Mills
// ratio. Pure functions; any thread may call them.
#pragma once

#include <cstdint>

// The p-quantile of the standard normal distribution. p = 0 gives
// -37.64030867301702 and p = 1 gives 7.941345326170997 (fixed values, not
// symmetric); -37.51776241585513 when the extreme lower tail does not converge.
// A p outside [0, 1], or NaN, gives the ordinary missing value ".".
double prob_normal_quantile(double p);

// Phi(x). A NaN (every special missing value included) comes back unchanged.
double prob_normal_cdf(double x);

// erf(x) and erfc(x). A NaN comes back unchanged.
double erf_value(double x);
double erfc_value(double x);

// erfc(y) e^(y^2) for y > 4, by Cody's range above 4; for callers that fold
// the factor e^(-y^2) into an exponential of their own.
double erfc_scaled_large(double y);

// ln Phi(x) into *log_lower, ln(1 - Phi(x)) into *log_upper and ln phi(x) into
// *log_density. Returns 0, or 1 when the Mills ratio fails (the log density is
// written, the two tails are not). A NaN x stores itself in all three and
// returns 1.
int32_t log_normal_tail(double x, double* log_lower, double* log_upper, double* log_density);

// (1 - Phi(x))/phi(x) into *ratio. Returns 0, or 1 when the continued fraction
// does not converge within 100 convergents (the 101st is stored).
int32_t mills_ratio(double x, double* ratio);
