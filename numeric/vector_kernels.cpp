/*
 * Computes sums, maxima, norms, scalings, copies and packed-symmetric dot products over arrays of
 * doubles that the caller owns. One group of entry points asks cpu_use_avx on each call and picks
 * one of two wrappers, which share a single templated body instantiated for two or four doubles
 * per lane. The other group exists once and works by plain loops, block moves or BLAS calls. The
 * groups meet in the scaled norm, which at unit stride takes its scale from the single-build
 * maximum. Results depend on the arguments and the chosen build, as this code keeps no variables
 * between calls.
 */
#include "numeric/vector_kernels.h"

#include <immintrin.h>

#include <cmath>
#include <cstring>

#include "engine/kernel/cpu.h"
#include "host/missing.h"
#include "engine/kernel/vector.h"
#include "numeric/fp_guard.h"
#include "numeric/lanes.h"

namespace {

// A copy of more than this many elements is made as one block copy.
constexpr int32_t kBlockCopyAbove = 12;

// The block copy needs ranges that do not overlap. A zero or negative n falls through to the loop
// and copies nothing, so the cast to size_t sees positive counts only.
void copy_elements(double* dst, const double* src, int32_t n) {
  if (n > kBlockCopyAbove) {
    std::memcpy(dst, src, static_cast<size_t>(n) * sizeof(double));
    return;
  }
  for (int32_t i = 0; i < n; ++i) {
    dst[i] = src[i];
  }
}

// The bodies of the two-build routines, for a build of L doubles per lane.
template <int L>
struct Kernels {
  using B = lanes::Build<L>;

  [[gnu::always_inline]] static inline double sum(const double* x, int32_t n) {
    if (n < 1) {
      return 0.0;
    }
    return B::sum_of(n, [x](int64_t i) { return x[i]; });
  }

  [[gnu::always_inline]] static inline double max(const double* x, int32_t n) {
    if (n < 1) {
      return missing::ordinary();
    }
    return B::max_of(n, [x](int64_t i) { return x[i]; });
  }

  [[gnu::always_inline]] static inline void scale(double* dst, const double* x, int32_t n,
                                                  double a) {
    for (int32_t i = 0; i < n; ++i) {
      dst[i] = a * x[i];
    }
  }

  [[gnu::always_inline]] static inline void copy_strided(double* dst, int32_t s, const double* x,
                                                         int32_t n) {
    // Positions are formed in 64 bits: with s = 50000 and i = 49999 the product 2499950000 no
    // longer fits in an int32_t.
    const int64_t step = s;
    for (int64_t i = 0; i < n; ++i) {
      dst[i * step] = x[i];
    }
  }

  [[gnu::always_inline]] static inline double max_abs_strided(const double* x, int32_t s,
                                                              int32_t n) {
    if (n < 1) {
      return 0.0;
    }
    const int64_t step = s;
    return B::max_of(n, [x, step](int64_t i) { return std::fabs(x[i * step]); });
  }

  // Two passes: the first finds the largest magnitude m, the second sums squares of ratios to m,
  // and the root is scaled back. For x = (3, 4), m = 4, the ratios 0.75 and 1 give 1.5625, and 4 *
  // 1.25 = 5.
  [[gnu::always_inline]] static inline double norm2_scaled(int32_t n, int32_t s, const double* x) {
    if (n < 1) {
      return 0.0;
    }
    const double m = s == 1 ? vec_max_abs(x, n) : max_abs_strided(x, s, n);
    // Leaving here for an all-zero vector keeps the ratios below from becoming 0 / 0.
    if (m == 0.0) {
      return 0.0;
    }
    const double c = m > 1.0 ? std::sqrt(m) : m;
    const int64_t step = s;
    const double s2 = B::sum_of(n, [x, step, m, c](int64_t i) {
      const double xi = x[i * step];
      // Testing before the division keeps xi / m from underflowing: with m = 1e100 and xi =
      // 1e-300, c is 1e50 and the element is dropped without dividing.
      if (std::fabs(xi) + c == c) {
        return 0.0;
      }
      const double t = xi / m;
      // A ratio this small has a square near 1e-32 or less, while the element of magnitude m alone
      // contributes 1. Ratios that pass are large enough for t * t not to underflow.
      return 1.0 + t == 1.0 ? 0.0 : t * t;
    });
    return m * std::sqrt(s2);
  }

  // Rows a and b walked in three stretches, i = min(a, b), j = max(a, b):
  // k <= i both contiguous (in the lane layout), i < k <= j the row of index j
  // contiguous and the other down its column, k > j both down their columns.
  [[gnu::always_inline]] static inline double rows_dot(const double* pa, int32_t a,
                                                       const double* pb, int32_t b, int32_t n) {
    if (n < 1) {
      return 0.0;
    }
    // By symmetry A(a, k) for k > a is stored as A(k, a), so a row is contiguous only up to its
    // diagonal and continues down its column. Ordering the indices leaves one row at most to
    // switch before the other.
    const bool a_lower = a <= b;
    const int64_t i = a_lower ? a : b;
    const int64_t j = a_lower ? b : a;
    double s = B::sum_of(i + 1, [pa, pb](int64_t k) { return pa[k] * pb[k]; });
    // Element (k, c) of a column lies k positions after element (k - 1, c).
    const double* col = (a_lower ? pa : pb) + i;  // element (i, i) of the row of index i
    const double* row = a_lower ? pb : pa;        // row j, contiguous up to its diagonal
    // For a = 1, b = 3, col starts at packed offset 2, element (1, 1); adding 2 and then 3 reaches
    // offsets 4 and 7, elements (2, 1) and (3, 1). With a == b this loop does not run.
    for (int64_t k = i + 1; k <= j; ++k) {
      col += k;
      s += *col * row[k];
    }
    // Element (j, a) of column a, counted from the start of row a.
    const double* ca = pa + (j * (j + 1) - int64_t{a} * (a + 1)) / 2 + a;
    const double* cb = pb + (j * (j + 1) - int64_t{b} * (b + 1)) / 2 + b;
    // Both pointers stand on row j and advance before they are read, so the first product uses row
    // j + 1. For a = 1, j = 3, ca starts (12 - 2) / 2 + 1 = 6 past row 1, at offset 7, and adding
    // 4 gives element (4, 1) at 11.
    for (int64_t k = j + 1; k < n; ++k) {
      ca += k;
      cb += k;
      s += *ca * *cb;
    }
    return s;
  }
};

using Generic = Kernels<2>;
using Avx = Kernels<4>;

}  // namespace

// --- the two builds -----------------------------------------------------------

double vec_sum_generic(const double* x, int32_t n) { return Generic::sum(x, n); }
// The target attribute enables AVX code for this function alone, and the forced inlining brings
// the shared body under it. It must run only on a processor with AVX, which a direct caller has to
// ensure.
__attribute__((target("avx"))) double vec_sum_avx(const double* x, int32_t n) {
  return Avx::sum(x, n);
}

double vec_max_generic(const double* x, int32_t n) { return Generic::max(x, n); }
__attribute__((target("avx"))) double vec_max_avx(const double* x, int32_t n) {
  return Avx::max(x, n);
}

// The scaling in the lanes of each build, so that it is vector code at any
// optimisation level; element by element, in place as well.
void vec_scale_generic(double* dst, const double* x, int32_t n, double a) {
  const __m128d m = _mm_set1_pd(a);
  int32_t i = 0;
  // Each pair is loaded before it is stored, and the unaligned forms accept any double address.
  // For n = 5 the loop stops at i = 4 and the scalar tail handles one element.
  for (; i + 2 <= n; i += 2) {
    _mm_storeu_pd(dst + i, _mm_mul_pd(m, _mm_loadu_pd(x + i)));
  }
  Generic::scale(dst + i, x + i, n - i, a);
}
__attribute__((target("avx"))) void vec_scale_avx(double* dst, const double* x, int32_t n,
                                                  double a) {
  const __m256d m = _mm256_set1_pd(a);
  int32_t i = 0;
  // For n = 7 one block of four is scaled and three elements go to the tail; an n below 1 skips
  // both.
  for (; i + 4 <= n; i += 4) {
    _mm256_storeu_pd(dst + i, _mm256_mul_pd(m, _mm256_loadu_pd(x + i)));
  }
  Avx::scale(dst + i, x + i, n - i, a);
}

void vec_copy_strided_generic(double* dst, int32_t s, const double* x, int32_t n) {
  Generic::copy_strided(dst, s, x, n);
}
__attribute__((target("avx"))) void vec_copy_strided_avx(double* dst, int32_t s, const double* x,
                                                         int32_t n) {
  Avx::copy_strided(dst, s, x, n);
}

double vec_max_abs_strided_generic(const double* x, int32_t s, int32_t n) {
  return Generic::max_abs_strided(x, s, n);
}
__attribute__((target("avx"))) double vec_max_abs_strided_avx(const double* x, int32_t s,
                                                              int32_t n) {
  return Avx::max_abs_strided(x, s, n);
}

double vec_norm2_scaled_generic(int32_t n, int32_t s, const double* x) {
  return Generic::norm2_scaled(n, s, x);
}
__attribute__((target("avx"))) double vec_norm2_scaled_avx(int32_t n, int32_t s, const double* x) {
  return Avx::norm2_scaled(n, s, x);
}

double packed_rows_dot_generic(const double* pa, int32_t a, const double* pb, int32_t b,
                               int32_t n) {
  return Generic::rows_dot(pa, a, pb, b, n);
}
__attribute__((target("avx"))) double packed_rows_dot_avx(const double* pa, int32_t a,
                                                          const double* pb, int32_t b, int32_t n) {
  return Avx::rows_dot(pa, a, pb, b, n);
}

// --- dispatched entry points ----------------------------------------------

double vec_sum(const double* x, int32_t n) {
  return cpu_use_avx() ? vec_sum_avx(x, n) : vec_sum_generic(x, n);
}

double vec_max(const double* x, int32_t n) {
  return cpu_use_avx() ? vec_max_avx(x, n) : vec_max_generic(x, n);
}

void vec_scale(double* dst, const double* x, int32_t n, double a) {
  cpu_use_avx() ? vec_scale_avx(dst, x, n, a) : vec_scale_generic(dst, x, n, a);
}

void vec_copy_strided(double* dst, int32_t s, const double* x, int32_t n) {
  cpu_use_avx() ? vec_copy_strided_avx(dst, s, x, n) : vec_copy_strided_generic(dst, s, x, n);
}

double vec_max_abs_strided(const double* x, int32_t s, int32_t n) {
  return cpu_use_avx() ? vec_max_abs_strided_avx(x, s, n) : vec_max_abs_strided_generic(x, s, n);
}

double vec_norm2_scaled(int32_t n, int32_t s, const double* x) {
  return cpu_use_avx() ? vec_norm2_scaled_avx(n, s, x) : vec_norm2_scaled_generic(n, s, x);
}

double packed_rows_dot(const double* pa, int32_t a, const double* pb, int32_t b, int32_t n) {
  return cpu_use_avx() ? packed_rows_dot_avx(pa, a, pb, b, n)
                       : packed_rows_dot_generic(pa, a, pb, b, n);
}

// --- single-build routines ------------------------------------------------

double vec_sum_abs(const double* x, int32_t n) {
  if (n < 1) {
    return 0.0;
  }
  return blas_dasum_guarded(n, x, 1);
}

void vec_axpy(double* y, const double* x, int32_t n, double a) {
  vec_axpy_from_strided(y, x, 1, n, a);
}

void vec_add_scaled(double* dst, const double* y, const double* x, int32_t n, double a) {
  if (n < 1) {
    return;
  }
  if (a == 0.0) {
    copy_elements(dst, y, n);
    return;
  }
  for (int32_t i = 0; i < n; ++i) {
    dst[i] = x[i] * a + y[i];
  }
}

void vec_axpy_into(double* dst, const double* y, const double* x, int32_t n, double a) {
  // Only an identical start counts as in place; a dst that overlaps y at an offset takes the other
  // branch.
  if (dst == y) {
    vec_axpy(dst, x, n, a);
  } else {
    vec_add_scaled(dst, y, x, n, a);
  }
}

void vec_add(double* dst, const double* y, const double* x, int32_t n) {
  // x 1.0 + y is exactly y + x.
  vec_axpy_into(dst, y, x, n, 1.0);
}

void vec_gather_strided(double* dst, const double* x, int32_t s, int32_t n) {
  const int64_t step = s;
  for (int64_t i = 0; i < n; ++i) {
    dst[i] = x[i * step];
  }
}

double vec_max_abs(const double* x, int32_t n) {
  if (n < 1) {
    return 0.0;
  }
  // IDAMAX returns a position counted from 1, so the value is fetched again here. A returned 0
  // would become -1 and is read as element 0 instead.
  const int32_t k = blas_idamax(n, x, 1) - 1;
  return std::fabs(x[k < 0 ? 0 : k]);
}

void vec_add_scalar(double* dst, const double* x, int32_t n, double c) {
  for (int32_t i = 0; i < n; ++i) {
    dst[i] = x[i] + c;
  }
}

// n is the end of the row range, not the size of the block. With first = 2, n = 4, ld = 4 it
// copies src[5], then src[9..10], then src[13..15]: six elements, a triangle of order 3. first
// must be at least 1.
void packed_from_submatrix(const double* src, double* dst, int32_t first, int32_t n, int32_t ld) {
  const int64_t stride = ld;
  for (int64_t r = first - 1; r < n; ++r) {
    for (int64_t c = first - 1; c <= r; ++c) {
      *dst++ = src[r * stride + c];
    }
  }
}

void packed_to_full(const double* P, double* F, int32_t n) {
  const int64_t order = n;
  // When F starts at P and n = 3, row 1 moves to positions 3..4, where packed row 2 still lies
  // unless it has moved already. memmove is needed because a row can overlap its own target: for n
  // = 2, row 1 goes from 1..2 to 2..3.
  for (int64_t r = order - 1; r >= 0; --r) {
    std::memmove(F + r * order, P + r * (r + 1) / 2, static_cast<size_t>(r + 1) * sizeof(double));
  }
  // Mirroring has to wait until every row has moved, since in place the upper positions of row 0
  // are where packed row 1 was stored.
  for (int64_t i = 0; i < order; ++i) {
    for (int64_t j = i + 1; j < order; ++j) {
      F[i * order + j] = F[j * order + i];
    }
  }
}

double packed_col_dot(const double* pd, int32_t a, const double* x, int32_t n) {
  // The a >= n test matters because the diagonal term is read before the loop, even where the
  // range a .. n-1 is empty.
  if (n < 1 || a >= n) {
    return 0.0;
  }
  const double* p = pd;
  double s = *p * x[a];
  for (int64_t k = int64_t{a} + 1; k < n; ++k) {
    p += k;
    s += *p * x[k];
  }
  return s;
}
