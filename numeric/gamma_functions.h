// The logarithm of the gamma function and its derivatives: log-gamma,
// Stirling's remainder, the log multivariate gamma function, digamma, the
// difference of two digammas and trigamma. Pure functions; any thread may call
// them. Failures come back in band: -99 from log_gamma, the ordinary missing
// value "." or 0 with status 1, -1e35 with status 1 from trigamma.
#pragma once

#include <cstdint>

// ln Gamma(x) for x > 0; -99 for x <= 2.225073858507202e-308 (every x <= 0)
// and for NaN.
double log_gamma(double x);

// ln Gamma(x) - ((x - 1/2) ln x - x + ln sqrt(2 pi)), by the first six terms of
// Stirling's series; for large positive x.
double stirling_correction(double x);

// ln Gamma_p(x), the log multivariate gamma function of dimension p, into *out.
// Returns 0, or 1 with "." stored when x - (p - 1)/2 <= 0, p <= 0 or x is NaN.
int32_t log_multivariate_gamma(double x, int32_t p, double* out);

// psi(x) into *out. Returns 0, or 1 with "." stored at a pole (x within a
// relative 1e-12 of a non-positive integer, or below -2147483647) or for NaN.
int32_t digamma(double x, double* out);

// psi(a) - psi(b) into *out, without cancellation for large close arguments.
// Returns 0, or 1 with 0 stored when an argument is at a pole ("." for NaN).
int32_t digamma_difference(double a, double b, double* out);

// psi'(x). At a pole (|sin(pi x)| < 1e-12) *status = 1 and the result is
// -1e35; for NaN and -infinity *status = 1 and the result is "."; otherwise
// *status = 0.
double trigamma(double x, int32_t* status);
