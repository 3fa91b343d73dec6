/*
 * Scales the columns of A to unit length in Q, then goes left to right, normalising each remainder
 * and at once removing its direction from the later columns.
 */
#include "numeric/qr.h"

#include "engine/kernel/vector.h"
#include "numeric/packed_kernels.h"
#include "numeric/vector_kernels.h"

namespace {

constexpr double kZeroColumnNorm = 1.491668147e-154;
constexpr double kDependentRemainder = 1.110223024625157e-13;

// Rows 0 to k - 1 hold k(k + 1)/2 elements, so (2, 1) is at 4 and (n, 0) gives the whole length.
inline int64_t packed_pos(int64_t k, int64_t j) { return k * (k + 1) / 2 + j; }

}  // namespace

int32_t qr_gram_schmidt(int32_t m, int32_t n, const double* A, double* Q, double* R) {
  if (n < 1) {
    return 0;
  }
  vec_fill(0.0, R, packed_pos(n, 0));
  const int64_t rows = m < 0 ? 0 : m;
  for (int32_t i = 0; i < n; ++i) {
    const double s = vec_norm2_scaled(m, n, A + i);
    const bool nonzero = s > kZeroColumnNorm;
    if (nonzero) {
      R[packed_pos(i, i)] = s;
    }
    for (int64_t r = 0; r < rows; ++r) {
      Q[r * n + i] = nonzero ? A[r * n + i] / s : 0.0;
    }
  }
  int32_t dependent = 0;
  for (int32_t j = 0; j < n; ++j) {
    const double b = vec_norm2_scaled(m, n, Q + j);
    if (b > kDependentRemainder) {
      R[packed_pos(j, j)] *= b;
      for (int64_t r = 0; r < rows; ++r) {
        Q[r * n + j] /= b;
      }
      for (int32_t k = j + 1; k < n; ++k) {
        const double g = vec_dot_same_stride(Q + j, Q + k, m, n);
        // The diagonal of k keeps the norm of A's column until k's own turn, which undoes the
        // scaling: norm 5 and g = 0.6 store 3.
        R[packed_pos(k, j)] = g * R[packed_pos(k, k)];
        for (int64_t r = 0; r < rows; ++r) {
          Q[r * n + k] -= g * Q[r * n + j];
        }
      }
    } else {
      ++dependent;
      for (int32_t k = j; k < n; ++k) {
        // Only the diagonal can be nonzero here, still holding the column's norm.
        R[packed_pos(k, j)] = 0.0;
      }
      for (int64_t r = 0; r < rows; ++r) {
        Q[r * n + j] = 0.0;
      }
    }
  }
  return dependent;
}
