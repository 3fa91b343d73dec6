// The percentile definitions: which two order statistics of an ascending
// sample a percentile is formed from, and the weight that blends them.
#pragma once

#include <cstdint>

// For definition 1 to 5, n observations and probability p: writes the
// 0-based indices (whole numbers held in doubles, clamped to 0..n-1) of the
// lower and upper order statistics and returns the weight w; the percentile
// is x(lower) when the indices are equal, else (1 - w) x(lower) + w x(upper).
//   1  weighted average at x(np)
//   2  observation numbered closest to np (ties to the even one)
//   3  empirical distribution function
//   4  weighted average aimed at x((n+1)p)
//   5  empirical distribution function with averaging
// Positions within eps = min(1e-6, 1.110223024625157e-13 n) of a whole number
// count as that number. Definition 6 (n the total weight) writes np - eps and
// np + eps as they are and returns 0.5.
double percentilePosition(int32_t definition, double n, double p, double* lower, double* upper);
