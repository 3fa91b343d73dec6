// The sweep operator on packed symmetric matrices: one sweep step on a pivot,
// the step that records linear dependencies for the generalized inverse and
// the Hermite matrix, and the stepwise sweep that chooses its pivots by the
// largest remaining diagonal ratio.
//
// The matrix A of order n is packed by rows (element (i, j), j <= i, at
// i(i+1)/2 + j). The swept-state text holds one character per pivot: "1"
// swept, anything else (normally "0") unswept. For i < j, a(i, j) reads as
// sigma(i, j) a(j, i), where sigma is -1 when exactly one of i and j is swept.
// Once the pivots of a set S are swept, the S block holds the inverse of the
// unswept S block, a(t, s) for t unswept is the coefficient of column s in the
// regression of column t on S, and the unswept block holds the residual
// crossproducts. Sweeping a pivot twice restores the matrix.
//
// Tolerance: tol >= 0 accepts a pivot whose diagonal d satisfies d > tol (so
// zero and negative diagonals are never swept); tol < 0 accepts |d| > -tol.
#pragma once

#include <cstdint>

#include "numeric/sweep_row_update.h"

struct SweepThreads;

// The Hermite target of sweep_pivot_ginv: shape points to a record whose
// first member is the 32-bit order d; hermite is the d x d row-major matrix.
struct SweptMatrix {
  const void* shape;
  double* hermite;
};

// One sweep step on pivot k (0 <= k < n) with the n-double work vector as
// scratch. A pivot the tolerance rejects leaves matrix, work and state alone;
// otherwise state character k toggles. Two builds with identical results.
void sweep_packed_pivot(double* a, int32_t k, int32_t n, char* state, double* work, double tol);
void sweep_packed_pivot_generic(double* a, int32_t k, int32_t n, char* state, double* work,
                                double tol);
void sweep_packed_pivot_avx(double* a, int32_t k, int32_t n, char* state, double* work, double tol);

// Sweeps pivot k through the host's sweep service and records what happened:
// 1 when it was swept (H[k][k] = 1 with a Hermite target); 0 when it depends
// on the pivots swept before it: H[i][k] = a(k, i) for every i < k with
// |a(k, i)| > tol, and row, column and diagonal of k set to 0. A pivot that is
// already swept on entry is refused: the result is kSweepPivotAlreadySwept and
// nothing changes (sweeping it would unsweep it).
inline constexpr int32_t kSweepPivotAlreadySwept = -1;
int32_t sweep_pivot_ginv(double* a, int32_t k, int32_t n, char* state, double* work, double tol,
                         SweptMatrix* hermite);

// Sweeps the pivots first..last (0-based, inclusive) in order of the largest
// remaining diagonal ratio and returns how many were swept. ref is the
// optional reference diagonal (n doubles); work the host sweep's work vector;
// logdet, when given, receives the natural logarithm of the determinant of the
// swept block; options is an optional zero-terminated text of letters:
//   "z" zero the rows and columns of the pivots left unswept,
//   "d" take the reference diagonal from A ("f" with it: magnitudes at most
//       1.110223024625157e-16 stored as 0),
//   "0" start from an all-unswept state text.
// threads is an optional SweepThreads record the caller prepared; without one
// a matrix of order above 250 is swept on cpus processors (a negative count
// asks the host, option "host.cpucount") when that is more than one.
int32_t sweep_packed_stepwise(double* a, int32_t first, int32_t last, int32_t n, char* state,
                              double* ref, double* work, double tol, double* logdet,
                              const char* options, SweepThreads* threads, int32_t cpus);
