// Student's noncentral t distribution with df > 0 degrees of freedom (not
// necessarily whole) and noncentrality delta: T = (Z + delta) / sqrt(V / df)
// with Z standard normal and V chi-square with df degrees of freedom. Plain
// functions (the lower-tail probability, the log density, the quantile) and a
// request object that delivers the logs of both tails, the log density and
// quantiles of either tail. Every routine returns 0 on success and 1 on
// failure, allocates nothing and issues no message.
#pragma once

#include <cstdint>

// The flag bits kDistributionTails, kDistributionDensity, kDistributionQuantileP
// and kDistributionQuantileQ, shared with the beta and gamma requests.
#include "numeric/beta_gamma_requests.h"

struct IntegralRequest;
struct QuantileSolveRequest;

// Owned by the caller and zeroed before use; fields in this order.
struct NoncentralTRequest {
  // 1 and 2 combine (1 first); 4 excludes them, and 8 excludes the others; 0
  // or >= 16 fails. Holds its entry value on return.
  uint32_t flags;
  double x;  // the point; the quantile on output ("." after a failed flag-8 search)
  double df;
  double delta;
  double log_cdf;
  double log_upper;
  double log_density;  // defined by flag 2 only
  double p;            // flag 4 input
  // Relative tolerance of the integrations and of the flag-4 logit test;
  // raised to at least 8.881784197001256e-16.
  double tolerance;
  double q;  // flag 8 input
  int32_t integrated_tail;
  int32_t reflected;
  double abs_x;
  double x_squared;
  double x_squared_over_df;
  double c1;  // sqrt(2) x / sqrt(df)
  double half_df;
  double half_df_minus_one;
  double log_gamma_half_df;
  double grow_factor;
  double shrink_factor;
  IntegralRequest* integration;  // the integration in use, for the integrands
  int32_t points_allowed;        // per-side point limit of the integration
  int32_t moments_ready;
  double mean;  // moments of T, on the first log-CDF evaluation
  double standard_deviation;
  double step_floor;         // flag 4: absolute floor of the step test; at least 2^-26.5
  double step_tolerance;     // relative step tolerance of flags 4 and 8; at least 2^-26.5
  int32_t small_df_allowed;  // nonzero: df down to 0.01 where otherwise 0.5
};

// P(T <= t) into *out ("." on failure).
int32_t prob_nct_cdf(double t, double df, double delta, double* out);
// Half of the p-series (even index) or the q-series (odd index) of the
// Poisson mixture behind the CDF, summed outward from the given index: *sum
// holds the weighted sum of I_j - I_start and *lead I_start times the total
// weight, so that *sum + *lead is half the series.
int32_t nct_series_terms(int32_t index, double t, double df, double delta, double* sum,
                         double* lead);
// The p-quantile into *out.
int32_t prob_nct_quantile(double p, double df, double delta, double* out);
// ln f(t) into *out.
int32_t prob_nct_log_density(double t, double df, double delta, double* out);
int32_t prob_nct_eval(NoncentralTRequest* request);
// Log CDF and log upper tail at the request's x.
int32_t nct_log_cdf(NoncentralTRequest* request);
// Integrands of the mixtures over the chi-square variable; parameters is a
// request whose c1, delta and gamma fields are set (and whose integration link
// is set for the scaled ones).
int32_t nct_cdf_integrand(double x, void* parameters, double* result, void* pass_through);
int32_t nct_log_tail_integrand(double x, void* parameters, double* result, void* pass_through);
int32_t nct_density_integrand(double x, void* parameters, double* result, void* pass_through);
// Callbacks of the quantile solver; the solver's owner is the request.
int32_t nct_solver_start(QuantileSolveRequest* solver);
int32_t nct_solver_evaluate(QuantileSolveRequest* solver);
