/*
 * Turns a column into a reflection vector u and its beta, then applies that reflection to other
 * columns, which need the same k, n and store to find u again.
 */
#include "numeric/householder.h"

#include "engine/kernel/vector.h"
#include "numeric/kernel_builds.h"

namespace {

// The start of step k's vector in the reflector store of n rows.
int64_t householder_store_offset(int32_t k, int32_t n) {
  // Step j takes n - j doubles, so for n = 4 the vectors start at 0, 4, 7 and 9.
  return int64_t{k} * n - int64_t{k} * (k - 1) / 2;
}

template <class K>
[[gnu::always_inline]] inline int32_t make_body(double* x, double* store, double* beta, int32_t k,
                                                int32_t stride, int32_t n) {
  const int32_t rows = n - k;
  double* xk = x + int64_t{k} * stride;
  // Scaled by the largest magnitude b, so that the length neither overflows
  // nor underflows.
  const double b = K::max_abs_strided(xk, stride, rows);
  if (b == 0.0) {
    *beta = 0.0;
    return 1;
  }
  double* u = store + householder_store_offset(k, n);
  vec_fill(0.0, u, rows);
  vec_axpy_from_strided(u, xk, stride, rows, 1.0 / b);
  double c = K::norm2_scaled(rows, 1, u);
  for (int64_t r = 0; r < rows; ++r) {
    xk[r * stride] = 0.0;
  }
  // Giving c the sign of u[0] avoids cancellation in the sum and makes beta equal u'u / 2. Column
  // (3, 4) gives b = 4, c = 1.25, u = (2, 1), beta = 2.5 and x_k = -5.
  if (!(u[0] > 0.0)) {
    c = -c;
  }
  u[0] += c;
  *beta = u[0] * c;
  xk[0] = -(b * c);
  return 0;
}

}  // namespace

KELVORIN_TWO_BUILDS(int32_t, householder_make, make_body,
                    (double* x, double* store, double* beta, int32_t k, int32_t stride, int32_t n),
                    (x, store, beta, k, stride, n))

int32_t householder_apply(double* y, const double* store, int32_t k, double beta, int32_t stride,
                          int32_t n) {
  // A zero column left no vector in the store, and beta is a divisor below.
  if (beta == 0.0) {
    return 1;
  }
  const int32_t rows = n - k;
  const double* u = store + householder_store_offset(k, n);
  double* yk = y + int64_t{k} * stride;
  const double s = vec_dot_strided(yk, stride, u, rows) / (-beta);
  vec_axpy_to_strided(yk, stride, u, rows, s);
  return 0;
}
