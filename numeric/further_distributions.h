// Further distributions built on the normal distribution: the inverse Gaussian
// distribution function, the normal probability between two deviates, and
// finite mixtures of normal distributions. Pure functions on caller-owned
// records; any thread may call them.
#pragma once

#include <cstdint>

// The distribution function at x of the inverse Gaussian distribution with
// mean 1 and shape lambda; 0 at x = 0.
double prob_inverse_gaussian_cdf(double x, double lambda);

// Phi(a) - Phi(b), accurate in both tails; for close deviates (|a - b| < 1e-4)
// a series in c, the caller's difference a - b.
double prob_normal_interval(double a, double b, double c);

// The request and result record of the mixture routines; the caller owns it and
// the arrays it points to. Fields in this order.
struct NormalMixtureRequest {
  // Bit 0: prepared (weights normalised, components sorted when needed).
  uint32_t flags;
  // 2: quantile of the lower-tail probability p; 4: quantile of the upper-tail
  // probability q; neither bit 2 nor bit 4: the distribution function at x.
  uint32_t kind;
  // Region of the quantile search: 1 below the smallest mean, 2 between two
  // means, 3 above the largest mean.
  int32_t state;
  // The point; on return from a quantile request, the quantile.
  double x;
  // The log probability compared in the current region.
  double target;
  double p;
  double q;
  int32_t count;
  double* weights;              // normalised in place to sum 1
  double* means;                // sorted in place for a quantile request
  double* standard_deviations;  // moved with their means
  double log_cdf;
  double log_survival;
  double log_density;
};

inline constexpr uint32_t kMixturePrepared = 1;
inline constexpr uint32_t kMixtureLowerQuantile = 2;
inline constexpr uint32_t kMixtureUpperQuantile = 4;

// Checks and prepares the request, then runs the quantile or the distribution
// function. Returns its status, or count + i for a negative weight at i,
// 2 count + i for a negative standard deviation at i, 10 count for weights that
// cannot be normalised.
int32_t normal_mixture_request(NormalMixtureRequest* request);

// ln F(x), ln(1 - F(x)) and ln f(x) into the request (-2^53 stands for ln 0).
// Returns 0, or 1 with "." in all three when a Mills ratio fails.
int32_t normal_mixture_cdf(NormalMixtureRequest* request);

// The quantile into x. Returns 0, 1 (no convergence, or a kind other than 2 and
// 4) or 1000 (a state other than 1, 2 or 3).
int32_t normal_mixture_quantile(NormalMixtureRequest* request);
