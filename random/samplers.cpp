/*
 * Draws random variates from a stream, one at a time or as an array, and prepares streams that
 * carry a table of these functions. A single-value sampler first runs variate_hook, then either
 * transforms uniforms itself or hands over to the shared variate methods. The array versions call
 * the single-value ones in a loop, so both forms consume the stream alike. Preparing a stream
 * wires its internal pointers, opens it and then fills in the table.
 */
#include "random/samplers.h"

#include <cmath>

#include "host/missing.h"
#include "numeric/exp_pow.h"
#include "random/slots.h"
#include "random/variate_methods.h"

namespace {

using rng_methods::uniform;

// A bad parameter is reported in the result itself, as a missing value, so an array fill with bad
// parameters still returns 0 and stores such a value in every element.
double rejected() { return missing::ordinary(); }

// The array fill of a single-value sampler: every value drawn as that sampler
// draws it, parameter checks included.
template <auto Single, class... A>
int32_t fill(RngStream* s, A... args) {
  // The destination and count come from the stream, not from arguments, so the caller must set
  // both before a fill. Without a destination or with a count below 1 nothing is drawn.
  const auto count = static_cast<int64_t>(s->sampler_count);
  if (s->sampler_output == nullptr || count < 1) {
    return 1;
  }
  for (int64_t i = 0; i < count; ++i) {
    s->sampler_output[i] = Single(s, args...);
  }
  return 0;
}

}  // namespace

double rng_sample_bernoulli(RngStream* s, double p) {
  variate_hook(s, 1);
  if (p < 0.0 || p > 1.0) return rejected();
  return uniform(s) <= p ? 1.0 : 0.0;
}

double rng_sample_beta(RngStream* s, double a, double b) {
  variate_hook(s, 1);
  return rng_methods::beta(s, a, b);
}

double rng_sample_binomial(RngStream* s, int32_t n, double p) {
  variate_hook(s, 1);
  return rng_methods::binomial(s, n, p, rng_methods::BinomialRounding::kTowardZero, nullptr);
}

double rng_sample_cauchy(RngStream* s) {
  variate_hook(s, 1);
  return rng_methods::cauchy(s);
}

double rng_sample_chisquare(RngStream* s, double df) {
  variate_hook(s, 1);
  if (df <= 0.0) return rejected();
  // A chi-square variate is twice a gamma variate of half the degrees of freedom: df = 5 uses
  // shape 2.5.
  return 2.0 * rng_methods::gamma(s, df / 2.0);
}

double rng_sample_erlang(RngStream* s, int32_t k) {
  variate_hook(s, 1);
  return rng_methods::gamma(s, k);
}

double rng_sample_exponential(RngStream* s) {
  variate_hook(s, 1);
  // Inverts the distribution function; a uniform of 0.5 gives about 0.693. A uniform of 0 would
  // give infinity.
  return -std::log(uniform(s));
}

double rng_sample_f(RngStream* s, double n, double d) {
  variate_hook(s, 1);
  if (n <= 0.0 || d <= 0.0) return rejected();
  const double x = rng_methods::beta(s, n / 2.0, d / 2.0);
  // Keeps the division below from meeting a zero denominator.
  if (x == 1.0) return 0.0;
  // Converts the beta variate to a ratio: n = 4, d = 10 and x = 0.5 give 2.5.
  return d * x / n / (1.0 - x);
}

double rng_sample_gamma(RngStream* s, double a) {
  variate_hook(s, 1);
  return rng_methods::gamma(s, a);
}

double rng_sample_geometric(RngStream* s, double p) {
  variate_hook(s, 1);
  if (p == 1.0) return 1.0;
  // Counting trials would take over 1000 uniforms on average here, so one uniform is inverted
  // instead: p = 0.0005 and a uniform of 0.5 give 1386. log_one_plus avoids the digits lost in
  // forming 1 - p.
  if (p < 0.001) return std::ceil(std::log(uniform(s)) / log_one_plus(-p));
  if (std::isnan(p)) return rejected();  // no draw would ever succeed
  // The count includes the successful trial, so the smallest result is 1, and the number of
  // uniforms consumed varies with the result.
  double draws = 1.0;
  while (!(uniform(s) <= p)) draws += 1.0;
  return draws;
}

double rng_sample_hypergeometric(RngStream* s, int32_t population, int32_t successes,
                                 int32_t draws) {
  variate_hook(s, 1);
  if (population <= 0 || successes > population || draws > population) return rejected();
  int64_t x = 0;
  // Draws without replacement, so the chance changes after each draw: with 4 successes among 10 it
  // starts at 4/10, then is 3/9 after a success or 4/9 after a failure.
  double left = successes;
  double remaining = population;
  for (int32_t i = 0; i < draws && x <= successes; ++i) {
    if (uniform(s) <= left / remaining) {
      ++x;
      left -= 1.0;
    }
    remaining -= 1.0;
  }
  return static_cast<double>(x);
}

double rng_sample_lognormal(RngStream* s) {
  variate_hook(s, 1);
  return exp_checked(rng_methods::normal(s));
}

double rng_sample_negbinomial(RngStream* s, double p, double k) {
  variate_hook(s, 1);
  if (p <= 0.0 || p > 1.0 || k <= 0.0) return rejected();
  // Success is certain, so there are no failures to count and no variate is drawn.
  if (p == 1.0) return 0.0;
  const double g = rng_methods::gamma(s, k);
  // A Poisson variate whose mean is itself gamma distributed is negative binomial: p = 0.25 and g
  // = 2 give mean 6. Calling the public sampler runs variate_hook a second time for this value.
  return rng_sample_poisson(s, (1.0 - p) * g / p);
}

double rng_sample_normal(RngStream* s) {
  variate_hook(s, 1);
  return rng_methods::normal(s);
}

double rng_sample_poisson(RngStream* s, double m) {
  variate_hook(s, 1);
  return rng_methods::poisson(s, m);
}

double rng_sample_table(RngStream* s, int32_t n, const double* probabilities) {
  variate_hook(s, 1);
  return rng_methods::table(s, n, probabilities);
}

double rng_sample_t(RngStream* s, double df) {
  variate_hook(s, 1);
  if (df < 0.1) return rejected();
  // The normal is drawn before the gamma; swapping them would change the values a given seed
  // produces.
  const double z = rng_methods::normal(s);
  const double g = rng_methods::gamma(s, df / 2.0);
  // Twice g is chi-square with df degrees of freedom: z = 1, g = 1 and df = 8 give 2.
  return z / std::sqrt(2.0 * g / df);
}

double rng_sample_triangle(RngStream* s, double h) {
  variate_hook(s, 1);
  if (h < 0.0 || h > 1.0) return rejected();
  const double u = uniform(s);
  // Inverts the two sides of the triangle separately, and both formulas give h at u = h. For h =
  // 0.25, u = 0.16 gives 0.2 here, and u = 0.52 gives 0.4 below.
  if (u <= h) return std::sqrt(h * u);
  return 1.0 - std::sqrt((1.0 - h) * (1.0 - u));
}

double rng_sample_uniform(RngStream* s) {
  variate_hook(s, 1);
  return uniform(s);
}

double rng_sample_weibull(RngStream* s, double a, double b) {
  variate_hook(s, 1);
  if (a <= 0.0 || b <= 0.0) return rejected();
  // a is the shape and b the scale: a = 2, b = 3 and a negative logarithm of 4 give 6.
  return b * pow_checked(-std::log(uniform(s)), 1.0 / a);
}

int32_t rng_fill_bernoulli(RngStream* s, double p) { return fill<&rng_sample_bernoulli>(s, p); }
int32_t rng_fill_beta(RngStream* s, double a, double b) { return fill<&rng_sample_beta>(s, a, b); }
int32_t rng_fill_binomial(RngStream* s, int32_t n, double p) {
  return fill<&rng_sample_binomial>(s, n, p);
}
int32_t rng_fill_cauchy(RngStream* s) { return fill<&rng_sample_cauchy>(s); }
int32_t rng_fill_chisquare(RngStream* s, double df) { return fill<&rng_sample_chisquare>(s, df); }
int32_t rng_fill_erlang(RngStream* s, int32_t k) { return fill<&rng_sample_erlang>(s, k); }
int32_t rng_fill_exponential(RngStream* s) { return fill<&rng_sample_exponential>(s); }
int32_t rng_fill_f(RngStream* s, double n, double d) { return fill<&rng_sample_f>(s, n, d); }
int32_t rng_fill_gamma(RngStream* s, double a) { return fill<&rng_sample_gamma>(s, a); }
int32_t rng_fill_geometric(RngStream* s, double p) { return fill<&rng_sample_geometric>(s, p); }
int32_t rng_fill_hypergeometric(RngStream* s, int32_t population, int32_t successes,
                                int32_t draws) {
  return fill<&rng_sample_hypergeometric>(s, population, successes, draws);
}
int32_t rng_fill_lognormal(RngStream* s) { return fill<&rng_sample_lognormal>(s); }
int32_t rng_fill_negbinomial(RngStream* s, double p, double k) {
  return fill<&rng_sample_negbinomial>(s, p, k);
}
int32_t rng_fill_normal(RngStream* s) { return fill<&rng_sample_normal>(s); }
int32_t rng_fill_poisson(RngStream* s, double m) { return fill<&rng_sample_poisson>(s, m); }
int32_t rng_fill_table(RngStream* s, int32_t n, const double* probabilities) {
  return fill<&rng_sample_table>(s, n, probabilities);
}
int32_t rng_fill_t(RngStream* s, double df) { return fill<&rng_sample_t>(s, df); }
int32_t rng_fill_triangle(RngStream* s, double h) { return fill<&rng_sample_triangle>(s, h); }
int32_t rng_fill_uniform(RngStream* s) { return fill<&rng_sample_uniform>(s); }
int32_t rng_fill_weibull(RngStream* s, double a, double b) {
  return fill<&rng_sample_weibull>(s, a, b);
}

uint32_t open_sampler_stream(RngSamplerStream* s) {
  return open_random_stream_keep_uniform(s != nullptr ? &s->stream : nullptr);
}

int32_t rng_stream_init_samplers(RngSamplerStream* s) {
  if (s == nullptr) {
    return 1;
  }
  RngStream* st = &s->stream;
  // The descriptor and state pointers lead into this same object and must be set before opening. A
  // bytewise copy would still point into the original.
  st->descriptor = &st->embedded;
  st->state = s->state_area;
  st->state_area[0] = s->state_area;
  st->state_area[1] = s->state_area;
  // The returned status is not kept; success is read from the ready field at the end.
  open_sampler_stream(s);
  // The entries are positional and must follow the member order of RngSamplerTable: single-value
  // samplers first, then the fills in the same order. The table is filled even when opening
  // failed.
  s->table = RngSamplerTable{
      &rng_sample_bernoulli,
      &rng_sample_beta,
      &rng_sample_binomial,
      &rng_sample_cauchy,
      &rng_sample_chisquare,
      &rng_sample_erlang,
      &rng_sample_exponential,
      &rng_sample_f,
      &rng_sample_gamma,
      &rng_sample_geometric,
      &rng_sample_hypergeometric,
      &rng_sample_lognormal,
      &rng_sample_negbinomial,
      &rng_sample_normal,
      &rng_sample_poisson,
      &rng_sample_table,
      &rng_sample_t,
      &rng_sample_triangle,
      &rng_sample_uniform,
      &rng_sample_weibull,
      &rng_fill_bernoulli,
      &rng_fill_beta,
      &rng_fill_binomial,
      &rng_fill_cauchy,
      &rng_fill_chisquare,
      &rng_fill_erlang,
      &rng_fill_exponential,
      &rng_fill_f,
      &rng_fill_gamma,
      &rng_fill_geometric,
      &rng_fill_hypergeometric,
      &rng_fill_lognormal,
      &rng_fill_negbinomial,
      &rng_fill_normal,
      &rng_fill_poisson,
      &rng_fill_table,
      &rng_fill_t,
      &rng_fill_triangle,
      &rng_fill_uniform,
      &rng_fill_weibull,
  };
  return st->ready != 0 ? 0 : 1;
}
