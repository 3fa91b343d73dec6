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
// Returns 0; -1 for x outside [0, 1], a <= 0, b <= 0, a shape that is not
// finite, or a continued fraction that does not converge (result -1, density 0).
int32_t incomplete_beta(double x, double a, double b, double* result, double* density);

// Both tails of the Beta(a, b) distribution at x, from x and y = 1 - x given
// apart so that each keeps its own digits, and log_beta_ab = ln B(a, b) (NaN:
// formed here where a route needs it, which with both shapes from 15 on the
// saddle-point density does not):
// *lower = I_x(a, b), *upper = I_y(b, a) = 1 - I_x(a, b), *density the density
// at x. Returns 0, or -1 (both tails -1, density 0) as incomplete_beta does.
int32_t incomplete_beta_tails(double x, double y, double a, double b, double log_beta_ab,
                              double* lower, double* upper, double* density);

// The x with I_x(a, b) = p into *x. Returns 0, or 1 (x = -1) when an
// incomplete beta fails or 30 evaluations do not converge.
int32_t inverse_incomplete_beta(double p, double a, double b, double* x);

// The same inversion with the target given in both tails, p and q = 1 - p
// (each with its own digits), and both x and y = 1 - x returned: the smaller
// tail is solved, and the point it gives is the one that keeps its digits.
// Returns 0, or 1 (x = y = -1) as inverse_incomplete_beta does.
int32_t inverse_incomplete_beta_tails(double p, double q, double a, double b, double* x, double* y);

// P(a, x), Q(a, x) = 1 - P(a, x) and the gamma density of shape a at x.
// Returns 0, or 1 for a negative or non-finite argument or no convergence
// (P = Q = -2, density 0).
int32_t incomplete_gamma(double x, double a, double* lower, double* upper, double* density);

// ln P(a, x) and ln Q(a, x) by Temme's uniform expansion, for large a with x
// within a/2 of a (from a = 500 on it reaches about 1e-14), the smaller tail
// summed in logarithms so that it stays accurate far below the smallest
// double. Returns 0, or 1 for an argument that is not positive and finite.
int32_t gamma_temme_log_tails(double x, double a, double* log_lower, double* log_upper);

// Q(a, x) for a < 1 and x <= a + 1, where P is near 1 and 1 - P would cancel:
// P = x^a/Gamma(1 + a) (1 + a T), T = sum over n >= 1 of (-x)^n/((a + n) n!),
// so Q = -expm1(a ln x - ln Gamma(1 + a)) - x^a/Gamma(1 + a) a T.
double gamma_upper_small_shape(double x, double a);

// Building blocks of the routines above, shared with the log-scale beta and
// gamma request objects (numeric/beta_gamma_requests.h).

// The continued fraction behind I_y(p, q), run from shape c (p, or p + 1 when
// p < 1) with convergence when |E - E_prev| < tolerance E; at most max_steps
// steps. *fraction holds the last value; false when it did not converge.
bool beta_continued_fraction(double y, double q, double c, double tolerance, int32_t max_steps,
                             double* fraction);

// I_y(p, q) / (y f), f the Beta(p, q) density at y, from the fraction value of
// shape c (the step back from p + 1 to p when p < 1).
double beta_fraction_ratio(double y, double p, double q, double c, double fraction);

// ln of the Beta(a, b) density at x, from x, y = 1 - x, their logarithms and
// ln B(a, b). Both shapes from 15 on: the saddle-point form, whose error does
// not grow with the shapes (ln B(a, b) is not used then).
double beta_log_density_at(double x, double y, double log_x, double log_y, double a, double b,
                           double log_beta_ab);

// The step limit of the incomplete beta's continued fraction for shapes p and
// q: large shapes need about sqrt(min(p, q)) steps; 399 or 8 sqrt(min(p, q)),
// whichever is more, up to 2e6.
int32_t beta_fraction_steps(double p, double q);

// The starting point of the inversion of I_x(a, b) = p for p <= 1/2 (Algorithm
// AS 109); *halley tells whether Halley steps suit it (both shapes above 1).
double inverse_beta_start(double p, double a, double b, bool* halley);

// ln of the gamma density of shape r at x > 0: from r = 15 on in the
// saddle-point form (whose error does not grow with r), in the Stirling form
// within 30% of the mean for 10 <= r < 15; NaN when ln Gamma(r) fails.
double gamma_log_density_term(double x, double r);

// The incomplete gamma of shape r at x, as v with the tail = v times the
// density: Pearson's series for the lower tail (v = x sum x^n/(r...(r+n))), the
// continued fraction for the lower tail and Legendre's continued fraction for
// the upper tail. Each stops when a term or change is below tolerance relative
// to the value, and returns false when it does not within its limit.
bool gamma_lower_series(double x, double r, double tolerance, int32_t max_terms, double* value);
bool gamma_lower_fraction(double x, double r, double tolerance, int32_t max_steps, double* value);
bool gamma_upper_fraction(double x, double r, double tolerance, int32_t max_steps, double* value);
