// The variate samplers of a sampler stream: twenty distributions, each with a
// single-value sampler and an array fill, installed as a table of forty entry
// points behind the stream and its generator state. The simulation code hands
// the whole block to a host extension, which draws through the table.
//
// A single-value sampler returns one variate, or the missing value "." when
// its parameters are rejected. An array fill writes the stream's sampler
// count of values into its sampler output, each drawn as the single-value
// sampler draws it, and returns 0; with no sampler output or a count below 1
// it writes nothing and returns 1. No sampler reports anything. Every sampler
// calls variate_hook(stream, 1) before it draws.
#pragma once

#include <cstddef>
#include <cstdint>

#include "random/stream.h"

// Single values.
double rng_sample_bernoulli(RngStream* s, double p);
double rng_sample_beta(RngStream* s, double a, double b);
double rng_sample_binomial(RngStream* s, int32_t n, double p);
double rng_sample_cauchy(RngStream* s);
double rng_sample_chisquare(RngStream* s, double df);
double rng_sample_erlang(RngStream* s, int32_t k);
double rng_sample_exponential(RngStream* s);
double rng_sample_f(RngStream* s, double n, double d);
double rng_sample_gamma(RngStream* s, double a);
double rng_sample_geometric(RngStream* s, double p);
double rng_sample_hypergeometric(RngStream* s, int32_t population, int32_t successes,
                                 int32_t draws);
double rng_sample_lognormal(RngStream* s);
double rng_sample_negbinomial(RngStream* s, double p, double k);
double rng_sample_normal(RngStream* s);
double rng_sample_poisson(RngStream* s, double m);
double rng_sample_table(RngStream* s, int32_t n, const double* probabilities);
double rng_sample_t(RngStream* s, double df);
double rng_sample_triangle(RngStream* s, double h);
double rng_sample_uniform(RngStream* s);
double rng_sample_weibull(RngStream* s, double a, double b);

// Array fills.
int32_t rng_fill_bernoulli(RngStream* s, double p);
int32_t rng_fill_beta(RngStream* s, double a, double b);
int32_t rng_fill_binomial(RngStream* s, int32_t n, double p);
int32_t rng_fill_cauchy(RngStream* s);
int32_t rng_fill_chisquare(RngStream* s, double df);
int32_t rng_fill_erlang(RngStream* s, int32_t k);
int32_t rng_fill_exponential(RngStream* s);
int32_t rng_fill_f(RngStream* s, double n, double d);
int32_t rng_fill_gamma(RngStream* s, double a);
int32_t rng_fill_geometric(RngStream* s, double p);
int32_t rng_fill_hypergeometric(RngStream* s, int32_t population, int32_t successes, int32_t draws);
int32_t rng_fill_lognormal(RngStream* s);
int32_t rng_fill_negbinomial(RngStream* s, double p, double k);
int32_t rng_fill_normal(RngStream* s);
int32_t rng_fill_poisson(RngStream* s, double m);
int32_t rng_fill_table(RngStream* s, int32_t n, const double* probabilities);
int32_t rng_fill_t(RngStream* s, double df);
int32_t rng_fill_triangle(RngStream* s, double h);
int32_t rng_fill_uniform(RngStream* s);
int32_t rng_fill_weibull(RngStream* s, double a, double b);

// The forty entries: entry i (0..19) the single-value sampler of the i-th
// distribution, entry 20 + i its array fill.
struct RngSamplerTable {
  double (*bernoulli)(RngStream*, double);
  double (*beta)(RngStream*, double, double);
  double (*binomial)(RngStream*, int32_t, double);
  double (*cauchy)(RngStream*);
  double (*chisquare)(RngStream*, double);
  double (*erlang)(RngStream*, int32_t);
  double (*exponential)(RngStream*);
  double (*f)(RngStream*, double, double);
  double (*gamma)(RngStream*, double);
  double (*geometric)(RngStream*, double);
  double (*hypergeometric)(RngStream*, int32_t, int32_t, int32_t);
  double (*lognormal)(RngStream*);
  double (*negbinomial)(RngStream*, double, double);
  double (*normal)(RngStream*);
  double (*poisson)(RngStream*, double);
  double (*table)(RngStream*, int32_t, const double*);
  double (*t)(RngStream*, double);
  double (*triangle)(RngStream*, double);
  double (*uniform)(RngStream*);
  double (*weibull)(RngStream*, double, double);
  int32_t (*fill_bernoulli)(RngStream*, double);
  int32_t (*fill_beta)(RngStream*, double, double);
  int32_t (*fill_binomial)(RngStream*, int32_t, double);
  int32_t (*fill_cauchy)(RngStream*);
  int32_t (*fill_chisquare)(RngStream*, double);
  int32_t (*fill_erlang)(RngStream*, int32_t);
  int32_t (*fill_exponential)(RngStream*);
  int32_t (*fill_f)(RngStream*, double, double);
  int32_t (*fill_gamma)(RngStream*, double);
  int32_t (*fill_geometric)(RngStream*, double);
  int32_t (*fill_hypergeometric)(RngStream*, int32_t, int32_t, int32_t);
  int32_t (*fill_lognormal)(RngStream*);
  int32_t (*fill_negbinomial)(RngStream*, double, double);
  int32_t (*fill_normal)(RngStream*);
  int32_t (*fill_poisson)(RngStream*, double);
  int32_t (*fill_table)(RngStream*, int32_t, const double*);
  int32_t (*fill_t)(RngStream*, double);
  int32_t (*fill_triangle)(RngStream*, double);
  int32_t (*fill_uniform)(RngStream*);
  int32_t (*fill_weibull)(RngStream*, double, double);
};
static_assert(sizeof(RngSamplerTable) == 40 * sizeof(void*));

// The block the simulation code allocates (zeroed) and hands to the host
// extension: the stream, its generator state area and the sampler table.
struct RngSamplerStream {
  RngStream stream;
  uint8_t state_area[kRngStateAreaBytes];
  RngSamplerTable table;
};
static_assert(sizeof(RngSamplerStream) == 3832);
static_assert(offsetof(RngSamplerStream, state_area) == 1000);
static_assert(offsetof(RngSamplerStream, table) == 3512);

// Opens a sampler stream: the stream opening that keeps the method's default
// uniform (values strictly between 0 and 1) even when the method has a
// native one. The same opening as open_random_stream_keep_uniform.
uint32_t open_sampler_stream(RngSamplerStream* s);

// Points the stream at its embedded descriptor and its state area, opens it
// (its status is not examined: the opening reports its own findings) and
// installs the forty samplers. Returns 0 when the stream is ready, 1 when it
// is not or no stream is given.
int32_t rng_stream_init_samplers(RngSamplerStream* s);
