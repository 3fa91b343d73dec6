/*
 * Provides the inner loops for dense and packed symmetric matrices. Each packed product first sums
 * the stored row up to the diagonal, in an order that depends on the variant, then hands its
 * partial sum to one shared helper that walks down the column. The updates treat very short
 * vectors inline and pass longer ones to the guarded BLAS call.
 */
#include "engine/kernel/vector.h"

#include <bit>
#include <cmath>

#include "engine/kernel/cpu.h"
#include "numeric/fp_guard.h"

void vec_fill(double value, double* x, int64_t n) {
  for (int64_t i = 0; i < n; ++i) {
    x[i] = value;
  }
}

double vec_dot(const double* x, const double* y, int64_t n) {
  double s = 0.0;
  int64_t i = 0;
  for (; i + 1 < n; i += 2) {
    s += x[i] * y[i] + x[i + 1] * y[i + 1];
  }
  if (i < n) {
    s += x[i] * y[i];
  }
  return s;
}

double vec_dot_strided(const double* x, int64_t incx, const double* y, int64_t n) {
  double s = 0.0;
  for (int64_t i = 0; i < n; ++i) {
    s += x[i * incx] * y[i];
  }
  return s;
}

namespace {

// The column part of a packed row: elements (j, k) for j = k+1..n-1, one at a
// time. diag points at element (k, k).
double packed_column_part(const double* diag, int64_t k, const double* v, int64_t incv, int64_t n,
                          double s) {
  const double* p = diag;
  for (int64_t j = k + 1; j < n; ++j) {
    // For k = 1 and n = 4 the steps are 2 and 3, taking p from packed index 2 to 4 and then 7.
    p += j;
    s += *p * v[j * incv];
  }
  return s;
}

// Needs n > 0, which callers check first; otherwise the result would be a negative index.
int64_t clamp_row(int64_t k, int64_t n) { return k >= n ? n - 1 : k; }

}  // namespace

double packed_row_dot_generic(const double* row, int64_t k, const double* v, int64_t n) {
  if (n <= 0) {
    return 0.0;
  }
  k = clamp_row(k, n);
  // Element 0 is added alone, so pairs start at 1: for k = 4 the order is 0, then 1 with 2, then 3
  // with 4.
  double s = row[0] * v[0];
  int64_t j = 1;
  for (; j + 1 <= k; j += 2) {
    s += row[j] * v[j] + row[j + 1] * v[j + 1];
  }
  if (j <= k) {
    s += row[j] * v[j];
  }
  return packed_column_part(row + k, k, v, 1, n, s);
}

// The attribute permits AVX instructions throughout this function, so it may be called only where
// the processor supports them.
__attribute__((target("avx"))) double packed_row_dot_avx(const double* row, int64_t k,
                                                         const double* v, int64_t n) {
  if (n <= 0) {
    return 0.0;
  }
  k = clamp_row(k, n);
  double s = row[0] * v[0];
  int64_t j = 1;
  // For k = 7 element 0 stands alone, 1 to 4 form one group, 5 and 6 a pair, and 7 comes last.
  // Rounding can therefore differ from the generic build.
  for (; j + 3 <= k; j += 4) {
    s += (row[j] * v[j] + row[j + 1] * v[j + 1]) + (row[j + 2] * v[j + 2] + row[j + 3] * v[j + 3]);
  }
  if (j + 1 <= k) {
    s += row[j] * v[j] + row[j + 1] * v[j + 1];
    j += 2;
  }
  if (j <= k) {
    s += row[j] * v[j];
  }
  return packed_column_part(row + k, k, v, 1, n, s);
}

double packed_row_dot(const double* row, int64_t k, const double* v, int64_t n) {
  return cpu_use_avx() ? packed_row_dot_avx(row, k, v, n) : packed_row_dot_generic(row, k, v, n);
}

double packed_row_dot_strided(const double* row, int64_t k, const double* v, int64_t incv,
                              int64_t n) {
  if (n <= 0) {
    return 0.0;
  }
  k = clamp_row(k, n);
  double s = 0.0;
  for (int64_t j = 0; j <= k; ++j) {
    s += row[j] * v[j * incv];
  }
  return packed_column_part(row + k, k, v, incv, n, s);
}

void vec_axpy_from_strided(double* y, const double* x, int64_t incx, int64_t n, double a) {
  if (n <= 0 || a == 0.0) {
    return;
  }
  if (n <= 2) {
    y[0] += a * x[0];
    if (n == 2) {
      y[1] += a * x[incx];
    }
    return;
  }
  // The count and stride are narrowed to 32 bits here, so both must fit.
  blas_daxpy_guarded(static_cast<int32_t>(n), a, x, static_cast<int32_t>(incx), y, 1);
}

void vec_axpy_to_strided(double* y, int64_t incy, const double* x, int64_t n, double a) {
  if (n <= 0 || a == 0.0) {
    return;
  }
  if (n <= 2) {
    y[0] += a * x[0];
    if (n == 2) {
      y[incy] += a * x[1];
    }
    return;
  }
  blas_daxpy_guarded(static_cast<int32_t>(n), a, x, 1, y, static_cast<int32_t>(incy));
}

int32_t vec_any_nan(const double* x, int64_t n) {
  for (int64_t i = 0; i < n; ++i) {
    if (std::isnan(x[i])) {
      return 1;
    }
  }
  return 0;
}

int32_t vec_any_missing(const double* x, int64_t n) {
  for (int64_t i = 0; i < n; ++i) {
    // Tests the bits because a NaN equals nothing; a NaN starting with 0x7FF8 is not counted.
    if ((std::bit_cast<uint64_t>(x[i]) >> 48) == 0xFFFF) {
      return 1;
    }
  }
  return 0;
}
