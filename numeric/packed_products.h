// Variances and covariances of linear combinations from a covariance matrix
// in packed symmetric form: L V L' for coefficient rows, quadratic and
// bilinear forms, the trace of a product, A B A, and products of packed
// symmetric or lower-triangular matrices with full matrices.
//
// Packed symmetric storage holds the lower triangle by rows (element (i, j),
// j <= i, at i(i+1)/2 + j); row i of the symmetric matrix is read in two
// runs, its first i + 1 elements and then down column i. A packed
// lower-triangular matrix has the same storage. Full matrices are row-major; a
// set of k coefficient rows of length n is a k x n full matrix. Packed outputs
// are written in storage order. Counts are never negative; a count of 0 gives
// empty results. The kernels allocate nothing, check nothing and report
// nothing: infinities and NaNs propagate by IEEE arithmetic, except that a
// skipped zero coefficient contributes nothing at all.
//
// Accumulate arguments: c = 0 overwrites the output, any other c gives
// out = value * c + out (so c = -1 subtracts); add != 0 adds into the output.
//
// The kernels marked "two builds" exist in the generic and the AVX build;
// inside one dot product the builds may split the sum differently, the outer
// sums are in the order stated.
#pragma once

#include <cstdint>

// out(i, j) = L_i V L_j' for j <= i (out packed of order k), skipping the
// zero coefficients of L_i (never a NaN); L_j enters whole (two builds).
void packed_sandwich_sparse(const double* L, const double* V, double* out, int32_t k, int32_t n,
                            int32_t c);

// out(i, j) = x_i A x_j' for the k rows of X (out packed of order k; one
// double when k = 1). For k = 1 the quadratic form of packed_quad_form;
// for k > 1, w (n doubles) receives A x_i for each row (two builds).
void packed_sandwich_rows(const double* A, int32_t n, const double* X, int32_t k, double* out,
                          double* w, int32_t add);

// out(i, j) = p_j' A p_i for the columns p of the m x n P, j <= i (out packed
// of order n); w is m doubles of work.
void packed_sandwich_cols(const double* P, const double* A, double* out, int32_t m, int32_t n,
                          double* w, int32_t c);

// x' A x with x read at the stride: the sum over ascending i of
// x_i ((t_i + t_i) + a_ii x_i), t_i = sum over j < i of a_ij x_j (two builds).
double packed_quad_form(const double* x, const double* A, int32_t n, int32_t stride);

// x' A x over the nonzero elements of x only, for rows with many zeros (a
// design row of indicator columns): nonzero (room for n indices) receives the
// positions of the nonzero x_i; the result is the sum over them, ascending,
// of x_i ((t_i + t_i) + a_ii x_i), t_i the ascending sum of a_ij x_j over the
// nonzero x_j, j < i. Every sum takes one term at a time, so both builds give
// the same bits; a zero x_i contributes nothing at all (two builds).
double packed_quad_form_nonzero(const double* x, const double* A, int32_t n, int32_t* nonzero);

// x' A y, skipping the terms whose x_i is zero (two builds).
double packed_bilinear_form(const double* x, const double* y, const double* A, int32_t n);

// trace(A B): the diagonal products plus twice the products below the
// diagonal, row by row in storage order (two builds).
double packed_trace_product(const double* A, const double* B, int32_t n);

// B := A B A, with W (n x n doubles) carrying A B.
void packed_sym_triple(const double* A, double* B, int32_t n, double* W);

// C = A B for the m x k A and the k x n B.
void mat_multiply(const double* A, const double* B, double* C, int32_t m, int32_t k, int32_t n);

// Y = T Q for the packed lower-triangular T of order n and the n x m Q
// (two builds).
void packed_lower_tri_multiply(const double* T, const double* Q, double* Y, int32_t n, int32_t m);

// R = A Q for the packed symmetric A of order m and the m x n Q.
void packed_sym_times_matrix(const double* A, const double* Q, double* R, int32_t m, int32_t n);
