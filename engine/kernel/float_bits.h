// Exponent-field routines on IEEE doubles.
#pragma once

#include <cstdint>

// x times 2^k by adding k to the biased exponent field of x. +0 comes back
// unchanged; a new biased exponent above 2046 gives +infinity (formed as the
// largest double squared, so the overflow flag is raised) and one below 0
// gives +0. Exact for a normal x whose result stays normal.
double ldexp_fast(double x, int32_t k);

// For +0: *e = 0 and the result is 0. Otherwise *e = the biased exponent -
// 1022 and the result is x with its exponent field set to 1022 (a fraction of
// magnitude in [0.5, 1) with the sign of x, for normal x).
double frexp_fast(double x, int32_t* e);
