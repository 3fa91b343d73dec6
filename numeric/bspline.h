// The B-spline basis at one point by the de Boor recurrence, and the packed
// position of a matrix element.
#pragma once

#include <cstdint>

// Statuses of bspline_basis.
inline constexpr int32_t kBsplineBelow = -1;  // values at the lower end t[d-1]
inline constexpr int32_t kBsplineInside = 0;
inline constexpr int32_t kBsplineAbove = 1;     // values at the upper end t[u]
inline constexpr int32_t kBsplineInvalid = 99;  // bad degree, knot count or position

// Evaluates at x the d + 1 B-splines of degree d that can be non-zero there,
// on the non-decreasing knot array t of a doubles, into B[0..d] (leftmost
// first); dR and dL are work arrays of d doubles. The knot position pos, kept
// by the caller, is advanced past every knot not above x, up to the upper
// limit u (a - d when d >= 2, else a - 1), so the interval is closed on the
// left: t[pos-1] <= x < t[pos] inside. For d >= 1 the basic interval runs from
// t[d-1] to t[u]; a point outside it is evaluated at the nearer end with
// status -1 (below) or 1 (above). At t[u] the values are the limits from the
// left: when t[u] is repeated, pos is moved back to the last interval below it
// that is not empty. A NaN x leaves pos, gives status 0 and, for d >= 1, NaN
// values.
//
// The arguments are checked against the knot array before anything is read
// or written: d >= 0 and d <= pos <= u are required, otherwise the status is
// 99 and nothing changes. After any other status, pos lies in d..a-d, so the
// columns pos - d .. pos that a caller fills lie in 0..a-d.
int32_t bspline_basis(double x, int32_t d, int32_t a, int32_t* pos, const double* t, double* B,
                      double* dR, double* dL);

// max(i, j)(max(i, j) + 1)/2 + min(i, j): the position of element (i, j) of a
// packed lower triangle stored by rows, for either order of the arguments.
int64_t packed_index(int64_t i, int64_t j);
