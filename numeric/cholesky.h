// Cholesky factorisation of packed symmetric matrices and the triangular
// solves with its root.
//
// Packed storage holds the lower triangle by rows: element (i, j), j <= i, at
// i(i+1)/2 + j; the root L (A = L L') is written over the matrix in the same
// layout. A pivot whose residual is not above its tolerance gives a zero
// diagonal element and zeros below it, so a rank-deficient matrix factors
// without failure, and both solves give 0 for the component of a zero
// diagonal element: the solution restricted to the non-degenerate columns.
// Nothing is reported; a NaN residual gives a NaN pivot that spreads to the
// later rows. Backward stable: L L' reproduces A within 1e-13 of its largest
// element on the test matrices up to order 300.
#pragma once

#include <cstdint>

// Row k of the root, in place: rows 0..k-1 of A already hold the root and row
// k the input row. L(k, j) = (A(k, j) - L_j . L_k over the first j columns) /
// L(j, j), or 0 when L(j, j) is 0 (a NaN is not 0); r = A(k, k) - L_k . L_k;
// L(k, k) = sqrt(r) when r > tol or r is NaN, else 0. Returns r, so that a
// caller can stop at the first failed pivot; does nothing and returns 0 for
// k < 0.
double packed_cholesky(int32_t k, double* A, double tol);

// Factors the whole packed matrix A of order n with the pivot tolerance of row
// i taken as tol |d_i| (tol when d_i is 0), d receiving the input diagonal.
// Works on a zero-filled copy from the host's default pool unless in_place is
// set (then A becomes the root). Returns the number of rows whose L(i, i) is
// above tol; with logdet given, *logdet = the sum of 2 ln L(i, i) over the
// rows with |L(i, i)| > tol (0 for n < 1). A copy that cannot be allocated
// takes the engine's out-of-memory path (message 505/18, host error 1016).
int32_t packed_cholesky_rank(double* A, int32_t n, double* d, double* logdet, double tol,
                             uint8_t in_place);

// Solves L y = b in place for the packed lower-triangular L of order n.
void packed_forward_solve(int32_t n, const double* L, double* b);

// Solves L' x = y in place for the packed lower-triangular L of order n.
void packed_backward_solve(int32_t n, const double* L, double* y);
