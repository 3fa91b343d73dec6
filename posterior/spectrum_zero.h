// Spectral density at frequency zero of a series of posterior draws: the
// series is reduced to at most 200 batch means, its periodogram taken at the
// Fourier frequencies, and a gamma regression with log link of the ordinates
// on the standardised frequency fitted by maximum likelihood (shape
// included) with the bounded optimizer. The fitted mean at frequency zero,
// scaled back by the batch size, is the estimate; divided by the series
// length it estimates the variance of the series mean.
#pragma once

#include <cstdint>

#include "posterior/bounded_optimizer.h"

// The problem record handed to the optimizer's callbacks.
struct SpectrumFit {
  const double* ordinates;  // m floored periodogram ordinates
  const double* covariate;  // m standardised frequencies
  double parameters[3];     // beta0, beta1, nu (the optimizer's x)
  double objective;
  double hessian[6];  // packed (beta0, beta1, nu)
  double gradient[3];
  double ridge;
  int32_t count;  // m
  int32_t calls;  // convergence tests so far
  OptimizerWork* work;
};

// Codes: 0 with the estimate in *result (0 for a flat periodogram); 1 the
// series holds a NaN; 2 n < 8; 4 the fit failed; *result is "." on codes
// 1, 2, 4. Unless quiet, codes 1, 2 and 4 issue messages 943/5961, 5962 and
// 5971. work1 and work2 hold at least min(n, 200) doubles (work1 may be x,
// which is then overwritten).
int32_t spectrum_at_zero(double* x, int32_t n, int32_t quiet, double* work1, double* work2,
                         double* result);

// The negative log-likelihood (without sum log q), also stored in the record;
// the largest double when nu <= 0.
double spectrum_gamma_objective(void* fit);
// Gradient and packed Hessian at the current parameters; returns 0.
int32_t spectrum_gamma_derivatives(void* fit);
// 0 when no parameter moved by more than 1e-4 (relative, or absolute below
// 2^-7) since the start of the iteration, else 1; counts the calls.
int32_t spectrum_gamma_converged(void* fit);

// out[i] = in[0] + .. + in[i] for i < count (in and out may be the same);
// element 0 is copied whatever the count.
void cumulative_sums(const double* in, double* out, int32_t count);
