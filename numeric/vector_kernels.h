// Dense vector operations on doubles for the engine's inner loops: sums,
// scaled additions, strided copies, maxima, scaling, a scaled Euclidean norm,
// the rank-one update of a packed crossproduct matrix, and dot products and
// copies over packed symmetric storage.
//
// Counts and strides are signed 32-bit; a count below 1 is an empty vector,
// for which nothing is written and the value stated below is returned. A
// strided vector has element i at position i*s. Packed storage holds the lower
// triangle by rows: element (i, j), j <= i, at i(i+1)/2 + j.
//
// DASUM and DAXPY run inside the floating-point guard of numeric/fp_guard.h: a
// call that overflows, divides by zero or makes an invalid operation raises
// that platform exception after storing its results. IDAMAX is unguarded.
//
// Routines marked "two builds" exist as a generic build (two doubles per lane)
// and an AVX build (four per lane), chosen from the processor-feature word.
// Both compute the same quantities; where they add many terms they split the
// sum into different partial sums, so the last bits may differ.
#pragma once

#include <cstdint>

// Sum of |x_i| by DASUM under the guard; 0 when n < 1.
double vec_sum_abs(const double* x, int32_t n);

// dst = y + a x. In place (dst == y): nothing when a == 0, inline for n <= 2,
// else DAXPY under the guard. Otherwise without the BLAS: a == 0 copies y
// (even when x holds NaN or infinities), else dst_i = x_i a + y_i. A NaN a is
// applied.
void vec_axpy_into(double* dst, const double* y, const double* x, int32_t n, double a);

// dst = y + x; in place through DAXPY under the guard (inline for n <= 2).
void vec_add(double* dst, const double* y, const double* x, int32_t n);

// y = y + a x; nothing when n < 1 or a == 0; inline for n <= 2, else DAXPY
// under the guard.
void vec_axpy(double* y, const double* x, int32_t n, double a);

// dst[i s] = x_i (two builds).
void vec_copy_strided(double* dst, int32_t s, const double* x, int32_t n);

// dst_i = x[i s].
void vec_gather_strided(double* dst, const double* x, int32_t s, int32_t n);

// The largest element; the ordinary missing value "." when n < 1 (two
// builds). Which element wins when x holds NaN depends on the build.
double vec_max(const double* x, int32_t n);

// dst_i = a x_i; in place when dst == x (two builds).
void vec_scale(double* dst, const double* x, int32_t n, double a);

// Sum of the elements; 0 when n < 1 (two builds).
double vec_sum(const double* x, int32_t n);

// |x_k| for the first element of largest magnitude (IDAMAX); 0 when n < 1.
double vec_max_abs(const double* x, int32_t n);

// Largest of |x[i s]|, starting from |x_0| (two builds); 0 when n < 1.
double vec_max_abs_strided(const double* x, int32_t s, int32_t n);

// dst_i = x_i + c.
void vec_add_scalar(double* dst, const double* x, int32_t n, double c);

// dst = y + a x without the BLAS: a == 0 copies y, else dst_i = x_i a + y_i.
void vec_add_scaled(double* dst, const double* y, const double* x, int32_t n, double a);

// Euclidean norm of the strided vector, scaled by its largest magnitude m so
// that no square overflows or underflows: elements with |x_i| + c == c
// (c = sqrt(m) when m > 1, else m) and ratios t = x_i/m with 1 + t == 1 are
// left out. 0 for an empty or all-zero vector (two builds).
double vec_norm2_scaled(int32_t n, int32_t s, const double* x);

// Copies the lower triangle of the trailing square block (rows and columns
// first-1 .. n-1, first counted from 1) of the row-major matrix src with row
// length ld into packed storage dst of order n - first + 1, row by row.
void packed_from_submatrix(const double* src, double* dst, int32_t first, int32_t n, int32_t ld);

// Expands the packed symmetric P of order n into the full row-major n x n F.
// The rows are moved from the last to the first, so F may start where P does.
void packed_to_full(const double* P, double* F, int32_t n);

// Sum over k < n of A(a, k) B(b, k): pa points to row a of the packed
// symmetric A, pb to row b of the packed symmetric B (A and B may be the same
// or different matrices of order n); requires a < n and b < n; 0 when n < 1
// (two builds).
double packed_rows_dot(const double* pa, int32_t a, const double* pb, int32_t b, int32_t n);

// Sum over k = a .. n-1 of A(k, a) x_k, where pd points to the diagonal
// element (a, a) of the packed A and x is indexed from 0; 0 when n < 1.
double packed_col_dot(const double* pd, int32_t a, const double* x, int32_t n);

// The two builds of the dispatched routines above, for callers that are built
// twice themselves and for tests that compare the builds.
double vec_sum_generic(const double* x, int32_t n);
double vec_sum_avx(const double* x, int32_t n);
double vec_max_generic(const double* x, int32_t n);
double vec_max_avx(const double* x, int32_t n);
void vec_scale_generic(double* dst, const double* x, int32_t n, double a);
void vec_scale_avx(double* dst, const double* x, int32_t n, double a);
void vec_copy_strided_generic(double* dst, int32_t s, const double* x, int32_t n);
void vec_copy_strided_avx(double* dst, int32_t s, const double* x, int32_t n);
double vec_max_abs_strided_generic(const double* x, int32_t s, int32_t n);
double vec_max_abs_strided_avx(const double* x, int32_t s, int32_t n);
double vec_norm2_scaled_generic(int32_t n, int32_t s, const double* x);
double vec_norm2_scaled_avx(int32_t n, int32_t s, const double* x);
double packed_rows_dot_generic(const double* pa, int32_t a, const double* pb, int32_t b, int32_t n);
double packed_rows_dot_avx(const double* pa, int32_t a, const double* pb, int32_t b, int32_t n);
