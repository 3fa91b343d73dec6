/*
 * These loops transform, multiply and update packed lower triangles row by row, with scratch space
 * supplied by the caller. The sandwich routines work in two passes: the first builds the half
 * product of T and A in W, and the second overwrites A from W and T, so A must stay intact until
 * the first pass ends. The profile variants run the same two passes over shortened index ranges.
 * The products of T with its own transpose have no scratch and depend on their loop direction
 * instead. The packed rank-one updates all end in packed_rank1_add_scaled.
 */
#include "numeric/packed_kernels.h"

#include "engine/kernel/vector.h"
#include "numeric/packed_products.h"
#include "numeric/vector_kernels.h"

namespace {

// The 64-bit argument matters: row 65536 already starts at element 2147516416, which is beyond the
// range of int32_t.
inline int64_t row_start(int64_t i) { return i * (i + 1) / 2; }

// The first column of row r inside its profile.
inline int64_t profile_start(const uint32_t* profile, int64_t r) {
  // The clamp keeps the start from going negative. In row 4 a count of 2 gives column 3, a count
  // of 9 is cut to 5 and gives column 0, and a count of 0 gives column 5, an empty range just past
  // the diagonal.
  const int64_t p = profile[r] > r + 1 ? r + 1 : profile[r];
  return r - p + 1;
}

// The first row at or below c whose profile does not reach column c (n when
// every row does): column c of T is walked from row c up to this row.
inline int64_t profile_column_end(const uint32_t* profile, int64_t c, int64_t n) {
  int64_t r = c;
  // The scan ends at the first row that falls short, which is why the rows must form an envelope.
  // With row starts 0, 0, 2, 1 and c = 1 it returns 2, so an element of row 3 in column 1 would be
  // left out of the sum.
  while (r < n && profile_start(profile, r) <= c) {
    ++r;
  }
  return r;
}

// Sum over r = from .. to-1 of T(r, c) v[r].
inline double column_dot(const double* T, int64_t c, int64_t from, int64_t to, const double* v) {
  double s = 0.0;
  // The distance between neighbours in a packed column grows with r, so the index is computed
  // afresh for each row rather than stepped by a stride.
  for (int64_t r = from; r < to; ++r) {
    s += T[row_start(r) + c] * v[r];
  }
  return s;
}

// W(i, k) = sum over r = i .. end(i)-1 of T(r, i) A(r, k) for all i, k; then
// A(j, m) = sum over r = m .. end(m)-1 of T(r, m) W(j, r), in storage order.
template <class ColumnEnd>
void transposed_sandwich(const double* T, double* A, int32_t n, double* W, ColumnEnd end) {
  for (int64_t i = 0; i < n; ++i) {
    // The end of column i does not depend on k, so it is found once for the whole row of W.
    const int64_t stop = end(i);
    for (int64_t k = 0; k < n; ++k) {
      double s = 0.0;
      for (int64_t r = i; r < stop; ++r) {
        s += T[row_start(r) + i] * packed_sym_at(A, r, k);
      }
      W[i * n + k] = s;
    }
  }
  // From here A is only written. The sums read W and T, so the new elements can replace the old
  // ones in storage order.
  double* out = A;
  for (int64_t j = 0; j < n; ++j) {
    for (int64_t m = 0; m <= j; ++m) {
      *out++ = column_dot(T, m, m, end(m), W + j * n);
    }
  }
}

}  // namespace

double packed_trace(const double* A, int32_t n) {
  double s = 0.0;
  for (int64_t i = 0; i < n; ++i) {
    s += A[row_start(i) + i];
  }
  return s;
}

void packed_tri_sandwich(const double* T, double* A, int32_t n, double* W) {
  // Only the lower triangle of W is filled. The second pass reads W(j, 0..m) with m <= j and so
  // does not touch the rest, which keeps whatever it held before.
  for (int64_t i = 0; i < n; ++i) {
    for (int64_t k = 0; k <= i; ++k) {
      // Column k of A over rows 0..i is row k of the packed A read in its two
      // runs.
      W[i * n + k] = packed_row_dot(A + row_start(k), k, T + row_start(i), i + 1);
    }
  }
  double* out = A;
  for (int64_t j = 0; j < n; ++j) {
    for (int64_t m = 0; m <= j; ++m) {
      *out++ = vec_dot(W + j * n, T + row_start(m), m + 1);
    }
  }
}

void packed_tri_sandwich_profile(const double* T, double* A, int32_t n, double* W,
                                 const uint32_t* profile) {
  for (int64_t i = 0; i < n; ++i) {
    const double* ti = T + row_start(i);
    const int64_t start = profile_start(profile, i);
    for (int64_t k = 0; k < n; ++k) {
      // The sum over l is split where A changes direction: up to column k it runs along row k of
      // A, beyond that down column k. For i = 5, start = 3, k = 4 the dot product covers l = 3 and
      // 4, and the loop adds l = 5.
      const int64_t last = k < i ? k : i;
      double s =
          last >= start ? vec_dot(ti + start, A + row_start(k) + start, last - start + 1) : 0.0;
      // This part begins at k + 1 even when that lies left of the profile, so it relies on the
      // stored elements there being zero.
      for (int64_t l = k + 1; l <= i; ++l) {
        s += ti[l] * A[row_start(l) + k];
      }
      W[i * n + k] = s;
    }
  }
  double* out = A;
  for (int64_t j = 0; j < n; ++j) {
    for (int64_t m = 0; m <= j; ++m) {
      // The length m - start + 1 equals the clamped count of row m, so a count of 0 gives an empty
      // product.
      const int64_t start = profile_start(profile, m);
      *out++ = vec_dot(W + j * n + start, T + row_start(m) + start, m - start + 1);
    }
  }
}

void packed_tri_sandwich_transposed(const double* T, double* A, int32_t n, double* W) {
  // Without a profile each column of T is taken down to the last row.
  transposed_sandwich(T, A, n, W, [n](int64_t) { return int64_t{n}; });
}

void packed_tri_sandwich_transposed_profile(const double* T, double* A, int32_t n, double* W,
                                            const uint32_t* profile) {
  transposed_sandwich(T, A, n, W,
                      [profile, n](int64_t c) { return profile_column_end(profile, c, n); });
}

void packed_tri_times_transpose(double* T, int32_t n) {
  // Element (r, c) needs the old rows r and c up to column c. Going from the last row upwards, and
  // from right to left within a row, overwrites an element only after its last use. The rows (1),
  // (2, 3) become (1), (2, 13).
  for (int64_t r = int64_t{n} - 1; r >= 0; --r) {
    for (int64_t c = r; c >= 0; --c) {
      T[row_start(r) + c] = vec_dot(T + row_start(r), T + row_start(c), c + 1);
    }
  }
}

void packed_transpose_times_tri(double* T, int32_t n) {
  // Here the order is reversed: element (r, c) needs rows r and below, so finished rows above are
  // no longer read. Column c must ascend because the diagonal T(r, r) enters each sum of its row
  // and may be replaced only at the end. The rows (1), (2, 3) become (5), (6, 9).
  for (int64_t r = 0; r < n; ++r) {
    for (int64_t c = 0; c <= r; ++c) {
      double s = 0.0;
      for (int64_t t = r; t < n; ++t) {
        s += T[row_start(t) + r] * T[row_start(t) + c];
      }
      T[row_start(r) + c] = s;
    }
  }
}

void rows_times_packed_tri(const double* X, const double* T, double* R, int32_t k, int32_t n) {
  for (int64_t i = 0; i < k; ++i) {
    for (int32_t j = 0; j < n; ++j) {
      R[i * n + j] = packed_col_dot(T + row_start(j) + j, j, X + i * n, n);
    }
  }
}

void packed_sym_times_vector_strided(const double* x, const double* A, double* y, int32_t stride,
                                     int32_t n) {
  // Each y[i] needs the whole of x, so y must not overlap x.
  for (int64_t i = 0; i < n; ++i) {
    y[i] = packed_row_dot_strided(A + row_start(i), i, x, stride, n);
  }
}

double full_quad_form(const double* x, const double* M, int32_t n, int32_t stride) {
  double s = 0.0;
  for (int64_t i = 0; i < n; ++i) {
    s += x[i * stride] * vec_dot_strided(x, stride, M + i * n, n);
  }
  return s;
}

double packed_quad_form_columns(const double* P, const double* A, int32_t n, int32_t m) {
  double s = 0.0;
  for (int32_t c = 0; c < m; ++c) {
    // P + c read at stride m is column c of the row-major P.
    s += packed_quad_form(P + c, A, n, m);
  }
  return s;
}

double vec_dot_two_strides(const double* x, const double* y, int32_t n, int32_t sx, int32_t sy) {
  double s = 0.0;
  for (int64_t i = 0; i < n; ++i) {
    s += x[i * sx] * y[i * sy];
  }
  return s;
}

double vec_dot_same_stride(const double* x, const double* y, int32_t n, int32_t stride) {
  return vec_dot_two_strides(x, y, n, stride, stride);
}

void packed_crossprod_cols_add(const double* X, int32_t r, int32_t m, double* P) {
  for (int32_t i = 0; i < m; ++i) {
    for (int32_t j = 0; j <= i; ++j) {
      *P++ += vec_dot_same_stride(X + i, X + j, r, m);
    }
  }
}

void packed_crossprod_rows_add(const double* X, int32_t k, int32_t n, double* P) {
  for (int64_t i = 0; i < k; ++i) {
    for (int64_t j = 0; j <= i; ++j) {
      *P++ += vec_dot(X + i * n, X + j * n, n);
    }
  }
}

int64_t packed_index_split(int64_t q, int64_t* column, int64_t* row) {
  int64_t r = 0;
  int64_t s = 0;  // r(r+1)/2
  // s + r + 1 is the index at which row r + 1 starts. For q = 7 the row starts passed are 1, 3 and
  // 6, the next would be 10, and the result is row 3, column 1. The number of steps equals the row
  // number.
  while (s + r + 1 <= q) {
    ++r;
    s += r;
  }
  *column = q - s;
  *row = r;
  return r;
}

void packed_sym_product_full(const double* A, const double* B, double* C, int32_t n) {
  // A product of two symmetric matrices is in general not symmetric, so both triangles are
  // computed.
  for (int32_t i = 0; i < n; ++i) {
    for (int32_t j = 0; j < n; ++j) {
      C[int64_t{i} * n + j] = packed_rows_dot(A + row_start(i), i, B + row_start(j), j, n);
    }
  }
}

void packed_sym_square(const double* A, double* Q, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    for (int32_t j = 0; j <= i; ++j) {
      *Q++ = packed_rows_dot(A + row_start(i), i, A + row_start(j), j, n);
    }
  }
}

void packed_symmetrized_product(const double* A, const double* B, double* out, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    const double* ai = A + row_start(i);
    const double* bi = B + row_start(i);
    // B A is the transpose of A B, so element (i, j) is (A B)(i, j) + (A B)(j, i). On the diagonal
    // the two are equal, and one dot product is doubled.
    for (int32_t j = 0; j < i; ++j) {
      *out++ = packed_rows_dot(ai, i, B + row_start(j), j, n) +
               packed_rows_dot(A + row_start(j), j, bi, i, n);
    }
    *out++ = 2.0 * packed_rows_dot(ai, i, bi, i, n);
  }
}

int32_t packed_rank1_add_scaled(const double* x, int32_t n, double c, double* P) {
  if (c == 0.0) {
    return 0;
  }
  double* row = P;
  for (int32_t i = 0; i < n; ++i) {
    // A NaN compares unequal to zero and is therefore applied.
    if (x[i] != 0.0) {
      vec_axpy_into(row, row, x, i + 1, x[i] * c);
    }
    // The pointer moves on for skipped rows too, otherwise later rows would land in the wrong
    // place.
    row += i + 1;
  }
  return 1;
}

int32_t packed_rank1_add(const double* x, int32_t n, double* P) {
  return packed_rank1_add_scaled(x, n, 1.0, P);
}

void mat_rank1_add(const double* x, const double* y, double* M, int32_t n, int32_t m) {
  for (int64_t i = 0; i < n; ++i) {
    if (x[i] != 0.0) {
      vec_axpy_into(M + i * m, M + i * m, y, m, x[i]);
    }
  }
}

void packed_sym_times_tri(const double* A, const double* T, double* W, int32_t n) {
  for (int64_t i = 0; i < n; ++i) {
    for (int64_t j = 0; j < n; ++j) {
      double s = 0.0;
      // T has no elements above its diagonal, so column j starts at row j.
      for (int64_t l = j; l < n; ++l) {
        s += packed_sym_at(A, i, l) * T[row_start(l) + j];
      }
      W[i * n + j] = s;
    }
  }
}

int32_t packed_rank1_update(const double* v, int32_t n, double w, double* P) {
  // The missing values must be caught here: they are NaNs, which pass the zero tests of the update
  // and would spread through P.
  if (vec_any_missing(v, n) != 0 || vec_any_missing(&w, 1) != 0 || w == 0.0) {
    return 0;
  }
  packed_rank1_add_scaled(v, n, w, P);
  return 1;
}
