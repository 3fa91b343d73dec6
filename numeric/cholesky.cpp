/*
 * Factors a packed symmetric matrix row by row and solves with the resulting root. The
 * whole-matrix routine calls the row routine for rows 0 to n-1 in turn, since each row reads the
 * finished rows above it. Solving A x = b takes the forward pass first, then the backward pass on
 * its result.
 */
#include "numeric/cholesky.h"

#include <cmath>
#include <cstring>

#include "engine/kernel/memory.h"
#include "engine/kernel/pool.h"
#include "engine/kernel/vector.h"
#include "host/services.h"

namespace {

inline int64_t row_start(int64_t i) { return i * (i + 1) / 2; }

}  // namespace

double packed_cholesky(int32_t k, double* A, double tol) {
  if (k < 0) {
    return 0.0;
  }
  double* row_k = A + row_start(k);
  for (int32_t j = 0; j < k; ++j) {
    const double* row_j = A + row_start(j);
    // Entries 0..j-1 of row k are already root values here, so j must run upwards.
    const double s = row_k[j] - vec_dot(row_j, row_k, j);
    const double pivot = row_j[j];
    row_k[j] = pivot != 0.0 ? s / pivot : 0.0;
  }
  const double r = row_k[k] - vec_dot(row_k, row_k, k);
  // A NaN fails r > tol, so without its own test it would turn into a zero pivot and pass as a
  // rank deficiency.
  row_k[k] = (r > tol || std::isnan(r)) ? std::sqrt(r) : 0.0;
  return r;
}

int32_t packed_cholesky_rank(double* A, int32_t n, double* d, double* logdet, double tol,
                             uint8_t in_place) {
  if (n < 1) {
    if (logdet != nullptr) {
      *logdet = 0.0;
    }
    return 0;
  }
  const int64_t size = row_start(n) * static_cast<int64_t>(sizeof(double));
  HostPool* pool = host_interface()->default_pool;
  double* w = A;
  if (in_place == 0) {
    w = static_cast<double*>(pool_alloc(pool, size, kAllocZeroedShort));
    if (w == nullptr) {
      engine_out_of_memory_without_context();
    }
    std::memcpy(w, A, static_cast<size_t>(size));
  }
  // Saved before factoring overwrites the diagonal, because the tolerances below scale with the
  // input values.
  for (int32_t i = 0; i < n; ++i) {
    d[i] = w[row_start(i) + i];
  }
  int32_t rank = 0;
  for (int32_t i = 0; i < n; ++i) {
    const double t = d[i] != 0.0 ? tol * std::fabs(d[i]) : tol;
    packed_cholesky(i, w, t);
    if (w[row_start(i) + i] > tol) {
      ++rank;
    }
  }
  if (logdet != nullptr) {
    double s = 0.0;
    for (int32_t i = 0; i < n; ++i) {
      const double l = w[row_start(i) + i];
      if (std::fabs(l) > tol) {
        s += 2.0 * std::log(l);
      }
    }
    *logdet = s;
  }
  if (in_place == 0) {
    pool_free(pool, w);
  }
  return rank;
}

void packed_forward_solve(int32_t n, const double* L, double* b) {
  for (int32_t i = 0; i < n; ++i) {
    const double* row = L + row_start(i);
    const double pivot = row[i];
    b[i] = pivot != 0.0 ? (b[i] - vec_dot(row, b, i)) / pivot : 0.0;
  }
}

void packed_backward_solve(int32_t n, const double* L, double* y) {
  for (int32_t i = n - 1; i >= 0; --i) {
    double s = 0.0;
    // Row i of L' is column i of L, so the elements are not contiguous: for n = 3, i = 0 they sit
    // at 3, then 1.
    for (int32_t r = n - 1; r > i; --r) {
      s += L[row_start(r) + i] * y[r];
    }
    const double pivot = L[row_start(i) + i];
    y[i] = pivot != 0.0 ? (y[i] - s) / pivot : 0.0;
  }
}
