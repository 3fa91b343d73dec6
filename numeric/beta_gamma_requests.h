// Request objects of the beta distribution Beta(a, b) and of the gamma
// distribution with shape s and scale 1: the caller fills a record, sets flag
// bits and calls once; the routine writes the logs of both tail probabilities,
// the log density or a quantile into the record. Working in logs keeps both
// tails accurate far out. Next to them stand the plain log densities. Every
// routine returns 0 on success and 1 on failure, allocates nothing and issues
// no message.
#pragma once

#include <cstdint>

struct IntegralRequest;
struct QuantileSolveRequest;

// Flag bits of both request objects.
inline constexpr uint32_t kDistributionTails = 1;      // log CDF and log upper tail at x
inline constexpr uint32_t kDistributionDensity = 2;    // log density at x
inline constexpr uint32_t kDistributionQuantileP = 4;  // quantile of the lower-tail p
inline constexpr uint32_t kDistributionQuantileQ = 8;  // quantile of the upper-tail q

// Owned by the caller and zeroed before use; fields in this order.
struct BetaRequest {
  uint32_t flags;  // 0 is taken as 1 and written back; bits above 8 are ignored
  double x;        // the point; the quantile on output
  double a;
  double b;
  double log_cdf;
  double log_upper;
  double log_density;
  double tolerance;  // of the continued fraction; raised to at least 5.551115123125785e-16
  double last_fraction;
  double one_minus_x;
  double a_minus_one;
  double a_plus_b;
  double saved_x;
  double saved_a;
  double saved_b;
  double p;  // flag 4 input
  int32_t shifted;
  int32_t swapped;
  int32_t start_kind;  // 1: the start and the steps of the both-shapes-above-1 case
  int32_t moments_ready;
  double mean;                // a/(a+b)
  double standard_deviation;  // sqrt(ab/((a+b)^2 (a+b+1)))
  double underflow_floor;     // raised to at least 1.491668147e-154
  double fallback_tolerance;  // 1e-7 in the fallback search
  double start_point;
  double solved_tail;  // the smaller of p and 1 - p
  double q;            // flag 8 input
  double first_shape;  // the shapes in the order of the solved tail
  double second_shape;
  uint8_t clamp_side;  // 0 inside, 1 at the lower clamp, 2 at the upper clamp
  uint8_t complement;  // the quantile is solved on 1 - X
  double lower_clamp;  // 2.225073858507202e-293
  double upper_clamp;  // 0.999999999999889
  double log_target;   // ln p
  double cdf_at_lower_clamp;
  double cdf_at_upper_clamp;
};

// Owned by the caller and zeroed before use; fields in this order.
struct GammaRequest {
  // 1 and 2 combine; 4 excludes the others, then 8; 0 or >= 16 fails. Holds
  // its entry value on return.
  uint32_t flags;
  double p;  // flag 4 input
  double x;  // the point; the quantile on output ("." after a failed flag-8 search)
  double shape;
  double log_cdf;
  double log_upper;
  double log_density;
  double tolerance;  // raised to at least 8.881784197001256e-16
  double q;          // flag 8 input
  double shape_minus_one;
  double fraction_value;
  double log_density_part;
  // Work: the route of the last tail evaluation.
  int32_t method;
  double grow_factor;
  double shrink_factor;
  IntegralRequest* integration;  // the integration in use, for the integrand
  double point_floor;  // smallest quantile step scale; at least 2.225073858507202e-305 / tolerance
};

// Routes of the gamma tail evaluation (GammaRequest::method).
inline constexpr int32_t kGammaSeries = 0;
inline constexpr int32_t kGammaNormalApproximation = 2;
inline constexpr int32_t kGammaUpperFraction = 3;
inline constexpr int32_t kGammaLowerFraction = 4;
inline constexpr int32_t kGammaUniformExpansion = 5;

int32_t prob_beta_eval(BetaRequest* request);
// The robust quantile search on the scale -ln(-ln x).
int32_t beta_fallback_quantile(BetaRequest* request);
// Log CDF, log upper tail and log density at x.
int32_t beta_log_tails(BetaRequest* request);
// ln of the Beta(a, b) density at x into *out; status 1 for x outside [0, 1]
// or a non-positive shape; "." where the density is 0 or infinite at an end.
int32_t beta_log_density(double x, double a, double b, double* out);

int32_t prob_gamma_eval(GammaRequest* request);
// Both log tails by integration of t^(s-1) e^(-t) over (x, infinity).
int32_t gamma_log_tails_integrated(GammaRequest* request);
// Both log tails by series or continued fraction.
int32_t gamma_log_tails(GammaRequest* request);
// ln of the gamma density of shape s at x into *out; status 1 for x < 0 or
// s <= 0; "." at x = 0 unless s = 1 (0 then).
int32_t gamma_log_density(double x, double shape, double* out);
// The integrand t^(s'-1) e^(-t) in scaled form; user_data is the request.
int32_t gamma_tail_integrand(double t, void* request, double* result, void* pass_through);
// Callbacks of the quantile solver; the solver's owner is the request.
int32_t gamma_solver_evaluate(QuantileSolveRequest* solver);
int32_t gamma_solver_start(QuantileSolveRequest* solver);
