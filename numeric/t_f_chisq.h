// Student's t, F and chi-square probabilities and quantiles, built on the
// incomplete beta and gamma functions (numeric/beta_gamma.h). Pure functions;
// any thread may call them. Failures come back in band, as each routine says.
#pragma once

#include <cstdint>

// The p-quantile of t with df degrees of freedom into *quantile. Returns 1 for
// p <= 0, p >= 1 or df <= 0 (the output untouched); 1 with 0 stored when the
// inversion fails or the iteration near the centre does not converge; else 0.
int32_t prob_t_quantile(double p, double df, double* quantile);

// The quantile q of t with df degrees of freedom whose upper tail P(T > q) is
// alpha, into *quantile: the same as prob_t_quantile(1 - alpha), but alpha
// keeps its digits where 1 - alpha would round to 1 (ALPHA=1e-300 has its
// quantile). Returns 1 for alpha <= 0, alpha >= 1 or df <= 0 (the output
// untouched); 1 with 0 stored when the inversion fails (or the quantile is
// beyond the largest double); else 0.
int32_t prob_t_upper_quantile(double alpha, double df, double* quantile);

// P(F(ndf, ddf) > f); -1 for f < 0, ndf <= 0 or ddf <= 0; -2 when the
// incomplete beta fails.
double prob_f_upper(double f, double ndf, double ddf);

// P(chi-square(df) > x); the ordinary missing value "." when the incomplete
// gamma fails (a negative x or df, or no convergence).
double prob_chisq_upper(double x, int32_t df);

// The F quantile of the upper-tail probability alpha; -1 for ndf <= 0, ddf <= 0,
// alpha <= 0, alpha > 1 or a failed inversion. An inversion that gives 0 yields
// the largest double.
double prob_f_upper_quantile(double alpha, double ndf, double ddf);

// The p-quantile of F(ndf, ddf), always written to *quantile (-1 on failure).
// Returns 1 when it is negative (failure), else 0.
int32_t prob_f_quantile(double p, double ndf, double ddf, double* quantile);

// P(|T| >= |t|) for t with df degrees of freedom, from t_squared = t^2; -2 when
// the incomplete beta reports failure (df <= 0, a negative t_squared).
double prob_t_two_sided(double t_squared, int32_t df);
