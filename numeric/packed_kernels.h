// Further packed and triangular kernels: congruence transforms by a packed
// lower-triangular factor T (with and without a row profile), products of T
// with its transpose, products of two packed symmetric matrices, rank-one and
// crossproduct updates, traces, quadratic forms over full matrices and over
// the columns of a matrix, strided dot products and the inverse of the packed
// index.
//
// Storage and counts as in numeric/packed_products.h: packed matrices by rows,
// full matrices row-major, non-negative counts, outputs in storage order, zero
// tests that skip exact zeros of either sign and never a NaN, no allocation,
// no reports. W is an n x n row-major work matrix given by the caller.
//
// Row profile of T: n counts; p_r says that row r of T holds non-zero
// elements only in columns r - p_r + 1 .. r. The stored elements left of the
// profile must be zero. For the transposed form the rows must also form an
// envelope: once row r stops short of column c, no later row reaches c again.
// A count above r + 1 is taken as r + 1.
#pragma once

#include <cstdint>

// Element (i, j) of a packed symmetric matrix (its lower triangle by rows),
// in either order.
inline double packed_sym_at(const double* A, int64_t i, int64_t j) {
  return i >= j ? A[i * (i + 1) / 2 + j] : A[j * (j + 1) / 2 + i];
}

// Sum of the n diagonal elements of the packed A.
double packed_trace(const double* A, int32_t n);

// A := T A T'.
void packed_tri_sandwich(const double* T, double* A, int32_t n, double* W);
// A := T A T', the sums over the rows of T shortened by its row profile.
void packed_tri_sandwich_profile(const double* T, double* A, int32_t n, double* W,
                                 const uint32_t* profile);
// A := T' A T.
void packed_tri_sandwich_transposed(const double* T, double* A, int32_t n, double* W);
// A := T' A T, the columns of T walked only inside the profile.
void packed_tri_sandwich_transposed_profile(const double* T, double* A, int32_t n, double* W,
                                            const uint32_t* profile);

// T := T T' in place (a packed symmetric result).
void packed_tri_times_transpose(double* T, int32_t n);
// T := T' T in place.
void packed_transpose_times_tri(double* T, int32_t n);

// R = X T for the k x n X and the packed lower-triangular T of order n.
void rows_times_packed_tri(const double* X, const double* T, double* R, int32_t k, int32_t n);

// y = A x, x read at the stride.
void packed_sym_times_vector_strided(const double* x, const double* A, double* y, int32_t stride,
                                     int32_t n);

// x' M x for the full n x n M, x read at the stride.
double full_quad_form(const double* x, const double* M, int32_t n, int32_t stride);

// Sum over the m columns p of the n x m P of p' A p.
double packed_quad_form_columns(const double* P, const double* A, int32_t n, int32_t m);

// Sum of x[i s] y[i s] for i < n.
double vec_dot_same_stride(const double* x, const double* y, int32_t n, int32_t stride);
// Sum of x[i sx] y[i sy] for i < n.
double vec_dot_two_strides(const double* x, const double* y, int32_t n, int32_t sx, int32_t sy);

// P += X' X for the r x m X (P packed of order m).
void packed_crossprod_cols_add(const double* X, int32_t r, int32_t m, double* P);
// P += X X' for the k x n X (P packed of order k).
void packed_crossprod_rows_add(const double* X, int32_t k, int32_t n, double* P);

// The row r and column c with q = r(r+1)/2 + c, c <= r: c goes to *column,
// r to *row, and r is returned.
int64_t packed_index_split(int64_t q, int64_t* column, int64_t* row);

// C = A B as a full n x n matrix.
void packed_sym_product_full(const double* A, const double* B, double* C, int32_t n);
// Q = A A (packed).
void packed_sym_square(const double* A, double* Q, int32_t n);
// out = A B + B A (packed).
void packed_symmetrized_product(const double* A, const double* B, double* out, int32_t n);

// P += c x x', skipping zero x_i; returns 0 and changes nothing when c is
// zero, else 1 (a NaN c is applied).
int32_t packed_rank1_add_scaled(const double* x, int32_t n, double c, double* P);
// P += x x', skipping zero x_i; returns 1.
int32_t packed_rank1_add(const double* x, int32_t n, double* P);

// P = P + w v v' on the packed lower triangle of order n. Skipped (returns 0,
// P unchanged) when v holds a special missing value, w is one, or w == 0.
// Rows whose v_i is 0 are left untouched (a NaN v_i is applied). Returns 1
// otherwise, also for n < 1.
int32_t packed_rank1_update(const double* v, int32_t n, double w, double* P);
// M += x y' for the n x m M, skipping zero x_i.
void mat_rank1_add(const double* x, const double* y, double* M, int32_t n, int32_t m);

// W = A T as a full n x n matrix.
void packed_sym_times_tri(const double* A, const double* T, double* W, int32_t n);
