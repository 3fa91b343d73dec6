/*
 * These kernels combine a packed symmetric or triangular matrix with vectors or full matrices. The
 * templates in the unnamed namespace hold the loops, with K supplying the row product where one is
 * used, and KELVORIN_TWO_BUILDS ties each of them to its public name. The larger products form one
 * half product first, in a work row or a work matrix, and then multiply it by the remaining
 * factor. Where the result is symmetric, only its lower triangle is computed and written in
 * storage order.
 */
#include "numeric/packed_products.h"

#include "engine/kernel/vector.h"
#include "numeric/kernel_builds.h"

namespace {

// Row i is preceded by 1 + 2 + ... + i elements, so row 3 starts at index 6.
inline int64_t row_start(int64_t i) { return i * (i + 1) / 2; }

// out = v, or out = v * c + out.
inline void accumulate(double* out, double v, int32_t c) { *out = c == 0 ? v : v * c + *out; }

// The quadratic form with x at the given stride, each off-diagonal element
// taken twice through t_i.
inline double quad_form(const double* x, const double* A, int32_t n, int32_t stride) {
  double s = 0.0;
  const int64_t step = stride;
  for (int64_t i = 0; i < n; ++i) {
    const double* row = A + row_start(i);
    // The dot product stops before the diagonal, so t is 0 for i = 0 and the column part of the
    // matrix is never walked. With x = (1, 2) and the rows (1), (2, 3) the terms are 1 and 2 * (4
    // + 6) = 20, in total 21.
    const double t = vec_dot_strided(x, step, row, i);
    const double xi = x[i * step];
    s += xi * ((t + t) + row[i] * xi);
  }
  return s;
}

template <class K>
[[gnu::always_inline]] inline void sandwich_sparse_body(const double* L, const double* V,
                                                        double* out, int32_t k, int32_t n,
                                                        int32_t c) {
  // No work array is used: the product of a row of V with L_j is formed again for each pair (i,
  // j). This pays when the rows of L have few nonzero coefficients.
  for (int64_t i = 0; i < k; ++i) {
    const double* li = L + i * n;
    for (int64_t j = 0; j <= i; ++j) {
      const double* lj = L + j * n;
      double s = 0.0;
      for (int64_t l = 0; l < n; ++l) {
        const double a = li[l];
        // The skip looks at L_i alone, the row with the larger index of the pair. A zero there
        // hides an infinity or NaN in row l of V, while a zero in L_j is still multiplied.
        if (a == 0.0) {
          continue;
        }
        s += a * K::row_dot(V + row_start(l), l, lj, n);
      }
      accumulate(out++, s, c);
    }
  }
}

template <class K>
[[gnu::always_inline]] inline void sandwich_rows_body(const double* A, int32_t n, const double* X,
                                                      int32_t k, double* out, double* w,
                                                      int32_t add) {
  // A single row needs no half product; w is left untouched on this path.
  if (k == 1) {
    const double s = quad_form(X, A, n, 1);
    *out = add != 0 ? *out + s : s;
    return;
  }
  for (int64_t i = 0; i < k; ++i) {
    const double* xi = X + i * n;
    // w holds A x_i and is built once per i, then shared by the products with rows 0 to i of X. It
    // must not overlap X or A, which are read again for the next i.
    for (int64_t r = 0; r < n; ++r) {
      w[r] = K::row_dot(A + row_start(r), r, xi, n);
    }
    for (int64_t j = 0; j <= i; ++j) {
      const double v = vec_dot(w, X + j * n, n);
      *out = add != 0 ? *out + v : v;
      ++out;
    }
  }
}

template <class K>
[[gnu::always_inline]] inline double quad_form_body(const double* x, const double* A, int32_t n,
                                                    int32_t stride) {
  return quad_form(x, A, n, stride);
}

template <class K>
[[gnu::always_inline]] inline double quad_form_nonzero_body(const double* x, const double* A,
                                                            int32_t n, int32_t* nonzero) {
  int32_t count = 0;
  for (int32_t i = 0; i < n; ++i) {
    // The positions are gathered in ascending order, and a NaN counts as nonzero.
    if (x[i] != 0.0) nonzero[count++] = i;
  }
  double s = 0.0;
  for (int32_t a = 0; a < count; ++a) {
    const int64_t i = nonzero[a];
    const double* row = A + row_start(i);
    double t = 0.0;
    // Because the positions ascend, nonzero[b] < i for b < a, and the reads stay within the stored
    // part of row i. For x = (0, 2, 0, 1) the list is 1, 3 and only a_11, a_31 and a_33 are read.
    for (int32_t b = 0; b < a; ++b) t += row[nonzero[b]] * x[nonzero[b]];
    const double xi = x[i];
    s += xi * ((t + t) + row[i] * xi);
  }
  return s;
}

template <class K>
[[gnu::always_inline]] inline double bilinear_body(const double* x, const double* y,
                                                   const double* A, int32_t n) {
  double s = 0.0;
  for (int64_t i = 0; i < n; ++i) {
    // Skipping saves a whole row product, and it also keeps an infinity or NaN met in that product
    // out of the result. Zeros in y get no such treatment.
    if (x[i] == 0.0) {
      continue;
    }
    s += x[i] * K::row_dot(A + row_start(i), i, y, n);
  }
  return s;
}

template <class K>
[[gnu::always_inline]] inline double trace_product_body(const double* A, const double* B,
                                                        int32_t n) {
  double s = 0.0;
  // For symmetric matrices the trace of the product is the sum of all elementwise products, so
  // each element below the diagonal counts twice. The rows (1), (2, 3) and (4), (5, 6) give 4 + 2
  // * 10 + 18 = 42.
  for (int64_t i = 0; i < n; ++i) {
    const double* a = A + row_start(i);
    const double* b = B + row_start(i);
    if (i > 0) {
      s += 2.0 * vec_dot(a, b, i);
    }
    s += a[i] * b[i];
  }
  return s;
}

template <class K>
[[gnu::always_inline]] inline void lower_tri_multiply_body(const double* T, const double* Q,
                                                           double* Y, int32_t n, int32_t m) {
  for (int64_t i = 0; i < n; ++i) {
    const double* row = T + row_start(i);
    for (int64_t j = 0; j < m; ++j) {
      // Row i of T has i + 1 stored elements, so only rows 0 to i of Q enter. Y must not overlap
      // Q, because later rows of Y still need the earlier rows of Q.
      Y[i * m + j] = vec_dot_strided(Q + j, m, row, i + 1);
    }
  }
}

}  // namespace

KELVORIN_TWO_BUILDS(void, packed_sandwich_sparse, sandwich_sparse_body,
                    (const double* L, const double* V, double* out, int32_t k, int32_t n,
                     int32_t c),
                    (L, V, out, k, n, c))

KELVORIN_TWO_BUILDS(void, packed_sandwich_rows, sandwich_rows_body,
                    (const double* A, int32_t n, const double* X, int32_t k, double* out, double* w,
                     int32_t add),
                    (A, n, X, k, out, w, add))

KELVORIN_TWO_BUILDS(double, packed_quad_form, quad_form_body,
                    (const double* x, const double* A, int32_t n, int32_t stride),
                    (x, A, n, stride))

KELVORIN_TWO_BUILDS(double, packed_quad_form_nonzero, quad_form_nonzero_body,
                    (const double* x, const double* A, int32_t n, int32_t* nonzero),
                    (x, A, n, nonzero))

KELVORIN_TWO_BUILDS(double, packed_bilinear_form, bilinear_body,
                    (const double* x, const double* y, const double* A, int32_t n), (x, y, A, n))

KELVORIN_TWO_BUILDS(double, packed_trace_product, trace_product_body,
                    (const double* A, const double* B, int32_t n), (A, B, n))

KELVORIN_TWO_BUILDS(void, packed_lower_tri_multiply, lower_tri_multiply_body,
                    (const double* T, const double* Q, double* Y, int32_t n, int32_t m),
                    (T, Q, Y, n, m))

void packed_sandwich_cols(const double* P, const double* A, double* out, int32_t m, int32_t n,
                          double* w, int32_t c) {
  // A has order m here, and P + i read at stride n is column i of P. w receives A p_i once, and
  // the products with columns 0 to i then fill row i of the output.
  for (int64_t i = 0; i < n; ++i) {
    for (int64_t r = 0; r < m; ++r) {
      w[r] = packed_row_dot_strided(A + row_start(r), r, P + i, n, m);
    }
    for (int64_t j = 0; j <= i; ++j) {
      accumulate(out++, vec_dot_strided(P + j, n, w, m), c);
    }
  }
}

void packed_sym_triple(const double* A, double* B, int32_t n, double* W) {
  // W takes the full n x n product, since A B is in general not symmetric. It has to be complete
  // before the second pass, which overwrites B.
  for (int32_t i = 0; i < n; ++i) {
    for (int32_t j = 0; j < n; ++j) {
      W[int64_t{i} * n + j] = packed_rows_dot(A + row_start(i), i, B + row_start(j), j, n);
    }
  }
  double* out = B;
  for (int64_t i = 0; i < n; ++i) {
    // A B A is symmetric, so j stops at i. Row j of A serves as its column j.
    for (int64_t j = 0; j <= i; ++j) {
      *out++ = packed_row_dot(A + row_start(j), j, W + i * n, n);
    }
  }
}

void mat_multiply(const double* A, const double* B, double* C, int32_t m, int32_t k, int32_t n) {
  for (int64_t i = 0; i < m; ++i) {
    for (int64_t j = 0; j < n; ++j) {
      // B + j at stride n is column j of B. C must not overlap A or B, whose elements are read
      // again for later results.
      C[i * n + j] = vec_dot_strided(B + j, n, A + i * k, k);
    }
  }
}

void packed_sym_times_matrix(const double* A, const double* Q, double* R, int32_t m, int32_t n) {
  for (int64_t i = 0; i < m; ++i) {
    for (int64_t j = 0; j < n; ++j) {
      // Each element of R needs a whole column of Q, so the product cannot be formed in place.
      R[i * n + j] = packed_row_dot_strided(A + row_start(i), i, Q + j, n, m);
    }
  }
}
