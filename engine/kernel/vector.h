// Dot products over contiguous, strided and packed-symmetric storage, y += a x
// with the engine's floating-point convention around the BLAS, and scans for
// missing values. Summation orders are part of each routine's contract:
// results are reproducible bit for bit only in the same order.
//
// A packed symmetric matrix of order n stores its lower triangle by rows:
// element (i, j), j <= i, at i(i+1)/2 + j. Row k is read in two stretches: its
// k + 1 stored elements (k, 0)..(k, k), then down column k, element (j + 1, k)
// lying j + 1 positions after element (j, k).
#pragma once

#include <cstdint>

// x[0..n-1] = value; nothing for n <= 0.
void vec_fill(double value, double* x, int64_t n);

// Sum of x[i] y[i], pairwise: the products of each pair of elements are added
// to each other first, then to the sum; a last odd element is added alone.
double vec_dot(const double* x, const double* y, int64_t n);

// Sum of x[i incx] y[i], added one at a time from i = 0.
double vec_dot_strided(const double* x, int64_t incx, const double* y, int64_t n);

// Sum over j < n of A(k, j) v[j], where row points to row k of the packed
// matrix. 0 for n <= 0; k >= n is taken as n - 1. The stored row part is added
// two at a time (generic build) or four at a time (AVX build, chosen by the
// processor-feature word); the column part one at a time.
double packed_row_dot(const double* row, int64_t k, const double* v, int64_t n);

// The same with v read at stride incv, every element added one at a time.
double packed_row_dot_strided(const double* row, int64_t k, const double* v, int64_t incv,
                              int64_t n);

// y[i] += a x[i incx]; nothing when n <= 0 or a = 0 (a NaN a is applied).
void vec_axpy_from_strided(double* y, const double* x, int64_t incx, int64_t n, double a);

// y[i incy] += a x[i]; otherwise as vec_axpy_from_strided.
void vec_axpy_to_strided(double* y, int64_t incy, const double* x, int64_t n, double a);

// 1 when some x[i] is a NaN (every special missing value is one), else 0.
int32_t vec_any_nan(const double* x, int64_t n);

// 1 when the top 16 bits of some x[i] are all ones (a special missing value).
int32_t vec_any_missing(const double* x, int64_t n);

// The two builds of packed_row_dot, for tests that compare them.
double packed_row_dot_generic(const double* row, int64_t k, const double* v, int64_t n);
double packed_row_dot_avx(const double* row, int64_t k, const double* v, int64_t n);
