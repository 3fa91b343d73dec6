// The log of the Beta function, the regularized incomplete beta function and
// its inverse, and the regularized incomplete gamma function: the special
// functions behind the t, F and chi-square probabilities. Pure functions; any
// thread may call them. Failures come back in band: 99 from log_beta, status -1
// with I = -1 (or status 1) from incomplete_beta, status 1 with x = -1 from
// inverse_incomplete_beta, status 1 with P = Q = -2 from incomplete_gamma.
#pragma once

#include <cstdint>

// ln B(a, b); 99 when a <= 0 or b <= 0.
double log_beta(double a, double b);

// I_x(a, b) into *result and the Beta(a, b) density at x into *density.
// Returns 0; 1 when a or b exceeds 2147483647 (nothing written); -1 for x
// outside [0, 1], a <= 0, b <= 0, or a continued fraction that does not converge
// (result -1, density 0).
int32_t incomplete_beta(double x, double a, double b, double* result, double* density);

// The x with I_x(a, b) = p into *x. Returns 0, or 1 (x = -1) when an
// incomplete beta fails or 30 evaluations do not converge.
int32_t inverse_incomplete_beta(double p, double a, double b, double* x);

// P(a, x), Q(a, x) = 1 - P(a, x) and the gamma density of shape a at x.
// Returns 0, or 1 for a negative argument or no convergence (P = Q = -2,
// density 0).
int32_t incomplete_gamma(double x, double a, double* lower, double* upper, double* density);
