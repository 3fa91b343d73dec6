// Exponent-field routines on IEEE doubles.
#pragma once

#include <cstdint>

#include "engine/kernel/numeric_constants.h"

// x times 2^k by adding k to the biased exponent field of x. A zero comes back
// unchanged; a new biased exponent above 2046 gives +infinity (formed as the
// largest double squared, so the overflow flag is raised) and one of 0 or
// below gives +0 (results below the normal range flush to zero). A subnormal x
// is first brought into the normal range. Exact for a nonzero finite x whose
// result stays normal.
double ldexp_fast(double x, int32_t k);

// Half of v: exactly by the exponent field while the result stays normal, by a
// rounded multiplication below that (where the exponent field alone would drop
// the leading bit).
inline double halve(double v) { return v >= 2.0 * kSmallestNormal ? ldexp_fast(v, -1) : v * 0.5; }

// For a zero: *e = 0 and the result is x. Otherwise *e = the biased exponent -
// 1022 and the result is x with its exponent field set to 1022: a fraction of
// magnitude in [0.5, 1) with the sign of x, and x = fraction * 2^e (a
// subnormal x is first brought into the normal range).
double frexp_fast(double x, int32_t* e);
