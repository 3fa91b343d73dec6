// Discrete Fourier transform of series whose length factors into small
// primes: the mixed-radix complex transform, the real-series transform built
// on it, the factorisation of a length and the separation step of a real
// series transformed at half length.
//
// Convention: X[k] = sum over t of y[t] exp(s 2 pi i t k / n), unnormalised,
// with the sign s = +1 or -1.
//
// A length is served when its prime factors are at most 23, the product of
// its square-free factors is at most 209 (not applied when what remains after
// the square factors is below 4) and its factor list has at most 11 entries;
// other lengths are refused and the data are left as they were.
#pragma once

#include <cstdint>

inline constexpr int32_t kFftMaxFactors = 11;
inline constexpr int32_t kFftFactorLimit = 23;
inline constexpr int32_t kFftProductLimit = 209;

// Factor list of length: the square factors q1..qk (a 4 for each factor 16
// first), the prime factors of the square-free part in increasing order,
// then qk..q1. Writes nf (0 when the limits are exceeded or the list would
// need more than kFftMaxFactors entries) and kt (the number of square
// factors). factor_limit is 23 on entry and the largest factor on return;
// product_limit is 209 on entry and the product of the square-free factors on
// return (1 when the remainder after the square factors is below 4).
void fftFactorLength(int32_t* list, int32_t length, int32_t* nf, int32_t* kt, int32_t* factor_limit,
                     int32_t* product_limit);

// In-place complex transform of re/im (increment 1). The general form takes
// (total, length, span); this system passes total = span = length, which is
// the only form served (others return 1). Returns 1 when length < 2 or the
// length is refused, else 0. sign is +1 or -1.
int32_t fftComplex(double* re, double* im, int32_t total, int32_t length, int32_t span,
                   int32_t sign);

// Completes the transform of 2h real values whose even-indexed values were
// the real parts and odd-indexed values the imaginary parts of an h-point
// complex transform of sign +1; leaves twice the real transform for
// k = 0..h in re/im, which need h + 1 entries.
void fftRealFinish(double* re, double* im, int32_t h);

// Transform of the real series data[0..n-1] (n >= 2). On success data holds
// the half-complex result: data[k] = Re X[k] for k = 0..n/2 and
// data[n/2 + k] = Im X[k] for k = 1..ceil(n/2) - 1; work (n doubles) is
// scratch. Returns 0, or 1 when the length is refused (data unchanged).
int32_t fftFactored(double* data, double* work, int32_t n, int32_t sign);
