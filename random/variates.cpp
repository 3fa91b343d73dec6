/*
 * Turns the state of one random stream into variates by handing the draw to rng_methods, passing
 * the same stream to each call. The Tweedie and inverse Gaussian routines combine several such
 * draws, so the order of their calls decides which part of the stream each piece consumes.
 * Reordering them changes the results for a given seed.
 */
#include "random/variates.h"

#include <cmath>

#include "numeric/exp_pow.h"
#include "random/options.h"
#include "random/slots.h"
#include "random/variate_methods.h"

namespace {

// The array routines: one value when the stream has no output array, else
// the stream's count of values written into it and 0.0.
template <double (*Draw)(RngStream*)>
double one_or_array(RngStream* stream) {
  // The array form writes in draw order; a count of 0 writes nothing and still returns 0.0.
  if (stream->output == nullptr) {
    return Draw(stream);
  }
  for (uint64_t i = 0; i < stream->count; ++i) {
    stream->output[i] = Draw(stream);
  }
  return 0.0;
}

}  // namespace

double rng_beta_variate(double a, double b, RngStream* stream) {
  variate_hook(stream, 1);
  return rng_methods::beta(stream, a, b);
}

double rng_gamma_variate(double shape, RngStream* stream) {
  variate_hook(stream, 1);
  return rng_methods::gamma(stream, shape);
}

double rng_binomial_variate(uint64_t n, double p, RngStream* stream) {
  variate_hook(stream, 1);
  // Read before the draw, so that a flag set during this draw could not silence this call's own
  // message.
  const bool reported = stream->binomial_underflow_reported != 0;
  bool underflow = false;
  const double x = rng_methods::binomial(stream, static_cast<double>(n), p,
                                         rng_methods::BinomialRounding::kFloor, &underflow);
  if (underflow && !reported) {
    rng_message(4, kRngBinomialUnderflow, static_cast<unsigned long long>(n), p);
  }
  return x;
}

double rng_poisson_variate(double mean, RngStream* stream) {
  variate_hook(stream, 1);
  return rng_methods::poisson(stream, mean);
}

double rng_cauchy_variate(RngStream* stream) {
  variate_hook(stream, 1);
  return rng_methods::cauchy(stream);
}

double rng_discrete_variate(int32_t n, const double* probabilities, RngStream* stream) {
  variate_hook(stream, 1);
  return rng_methods::table(stream, n, probabilities);
}

double rng_normal_variates(RngStream* stream) {
  variate_hook(stream, 1);
  return one_or_array<&rng_methods::normal>(stream);
}

double rng_tweedie_variate(double power, double mean, double dispersion, RngStream* stream,
                           int32_t* out) {
  variate_hook(stream, 1);
  // With power 1.5, mean 4 and dispersion 2, lambda is 2 / (0.5 * 2) = 2.
  const double lambda = pow_checked(mean, 2.0 - power) / ((2.0 - power) * dispersion);
  const double n = rng_methods::poisson(stream, lambda);
  if (out != nullptr) *out = 0;
  if (n == 0.0) {
    return 0.0;
  }
  // The sum of n equal gammas is one gamma with n times the shape, so a single draw is enough. In
  // the example the shape is n and the scale 2 * 0.5 * 2 = 2, which gives the mean 2 * 2 = 4.
  const double g = rng_methods::gamma(stream, n * (2.0 - power) / (power - 1.0));
  return g * dispersion * (power - 1.0) * pow_checked(mean, power - 1.0);
}

double rng_inverse_gaussian_variate(double shape, double mean, RngStream* stream) {
  variate_hook(stream, 1);
  const double z = rng_methods::normal(stream);
  double x;
  // For a tiny shape the general formula subtracts nearly equal numbers; shape / z^2 is its limit.
  if (shape / mean < 1e-6) {
    x = shape / (z * z);
  } else {
    const double y = mean * z * z;
    x = mean + (mean / (2.0 * shape)) * (y - std::sqrt(y * (4.0 * shape + y)));
  }
  const double u = rng_methods::uniform(stream);
  // The two roots multiply to mean^2. With shape 1, mean 1 and y = 0.5, x is 0.5 and the other
  // root 2; x is kept when u <= 1 / 1.5.
  return u <= mean / (mean + x) ? x : mean * mean / x;
}

double rng_uniform_variates(RngStream* stream) {
  variate_hook(stream, 1);
  return one_or_array<&rng_methods::uniform>(stream);
}
