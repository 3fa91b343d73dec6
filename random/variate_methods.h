// The drawing methods that the library's variate routines and the samplers of
// a sampler stream share: gamma (Cheng's GB above shape 1, a mixed rejection
// draw at or below it), the polar normal with its one cached value, beta
// (Atkinson-Whittaker switching, Cheng's BB and BC, and the power forms at a
// parameter of 1), Poisson (normal approximation from mean 85, a search from
// the mode of the integer part, inversion from 0) and binomial (normal
// approximation with continuity correction, inversion from 0 on the smaller
// of p and 1 - p). Each keeps the constants that depend only on its
// parameters in the stream's cache of that method, keyed by the parameters,
// and recomputes them only when a parameter changes; the caches never change
// a drawn value. Every uniform is one call of the stream's uniform routine.
#pragma once

#include <cstdint>

#include "random/stream.h"

namespace rng_methods {

// One uniform of the stream.
inline double uniform(RngStream* s) { return s->uniform(s->state); }

// A gamma variate of unit scale and the given shape. A shape that is not a
// number or infinite gives the missing value "." (the rejection loops would
// never end on it).
double gamma(RngStream* s, double shape);

// A standard normal variate: the cached partner of the last pair when one is
// waiting, else a new pair by the polar method whose second value is cached.
double normal(RngStream* s);

// A beta variate. Parameters that are not both positive and finite give ".",
// and so do two parameters neither of which is 1 that fall in none of the
// three rejection cases.
double beta(RngStream* s, double a, double b);

// A Poisson variate of the given mean.
double poisson(RngStream* s, double mean);

// How the binomial normal approximation turns its continuous draw into a
// count: the library's variate routine takes the floor, the sampler truncates
// toward zero (a draw in (-1, 0) then counts as 0 instead of being redrawn).
enum class BinomialRounding { kFloor, kTowardZero };

// A binomial variate, or "." when the probability of no success underflows
// (the stream's underflow flag is then set; *underflow, when given, tells the
// caller so that it may report it).
double binomial(RngStream* s, double n, double p, BinomialRounding rounding, bool* underflow);

// The 1-based position at which the running sum of the n probabilities first
// reaches one uniform; n + 1 when they sum to less; 1 when n <= 0.
double table(RngStream* s, int64_t n, const double* probabilities);

// A standard Cauchy variate: the ratio of a point drawn uniformly in the
// disc of radius 1/2.
double cauchy(RngStream* s);

}  // namespace rng_methods
