// Random variates drawn from a random stream: beta, gamma, binomial, Poisson,
// Cauchy, a finite discrete distribution, normal, Tweedie (compound
// Poisson-gamma), inverse Gaussian and uniform. Each draws with the stream's
// uniform routine and keeps its parameter-dependent constants in the
// stream's caches (random/variate_methods.h); opening a stream empties them.
// Every routine first calls variate_hook(stream, 1).
#pragma once

#include <cstdint>

#include "random/stream.h"

// Beta(a, b). Parameters that are not both positive and finite give the
// missing value ".".
double rng_beta_variate(double a, double b, RngStream* stream);

// Gamma of unit scale; a shape that is not finite gives ".".
double rng_gamma_variate(double shape, RngStream* stream);

// Binomial(n, p), a whole number. When the probability of no success
// underflows, reports 0x8c7fe85b (the first time since the stream was opened)
// and gives ".".
double rng_binomial_variate(uint64_t n, double p, RngStream* stream);

// Poisson of the given mean, a whole number.
double rng_poisson_variate(double mean, RngStream* stream);

// Standard Cauchy.
double rng_cauchy_variate(RngStream* stream);

// 1 .. n + 1: the first position at which the running sum of the
// probabilities reaches one uniform (n + 1 when they sum to less; 1 when
// n <= 0).
double rng_discrete_variate(int32_t n, const double* probabilities, RngStream* stream);

// Standard normal variates (polar method, one value cached in the stream).
// Without an output array in the stream: returns one variate. Otherwise
// writes the stream's count of variates into the array and returns 0.0.
double rng_normal_variates(RngStream* stream);

// Tweedie (compound Poisson-gamma) of power in (1, 2), mean and dispersion:
// N ~ Poisson(mean^(2 - power) / ((2 - power) dispersion)), 0 when N is 0,
// else a gamma of shape N (2 - power) / (power - 1) scaled by
// dispersion (power - 1) mean^(power - 1). Sets *out (when given) to 0.
double rng_tweedie_variate(double power, double mean, double dispersion, RngStream* stream,
                           int32_t* out);

// Inverse Gaussian of the given shape (lambda) and mean, from one normal and
// one uniform draw (the transformation with multiple roots).
double rng_inverse_gaussian_variate(double shape, double mean, RngStream* stream);

// Uniform variates: one, or the stream's count written into its output array
// (then 0.0 is returned).
double rng_uniform_variates(RngStream* stream);
