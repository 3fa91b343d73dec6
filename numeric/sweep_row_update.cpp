// The row update of a sweep step in its two processor builds. Each element is
// row[j] - (m w[j]) with two roundings: no fused multiply-add, so every build
// gives the same bits whatever its vector width. The two builds are written
// with the lane operations of their instruction sets so that they are vector
// code at any optimisation level.
#include "numeric/sweep_row_update.h"

#include <immintrin.h>

namespace {

__attribute__((always_inline)) inline void row_update_tail(double* __restrict row,
                                                           const double* __restrict w, double m,
                                                           int64_t j, int64_t length) {
  for (; j < length; ++j) {
    row[j] -= m * w[j];
  }
}

}  // namespace

void sweep_row_update_generic(double* row, const double* w, double m, int64_t length) {
  const __m128d mm = _mm_set1_pd(m);
  int64_t j = 0;
  for (; j + 4 <= length; j += 4) {
    const __m128d r0 = _mm_sub_pd(_mm_loadu_pd(row + j), _mm_mul_pd(mm, _mm_loadu_pd(w + j)));
    const __m128d r1 =
        _mm_sub_pd(_mm_loadu_pd(row + j + 2), _mm_mul_pd(mm, _mm_loadu_pd(w + j + 2)));
    _mm_storeu_pd(row + j, r0);
    _mm_storeu_pd(row + j + 2, r1);
  }
  row_update_tail(row, w, m, j, length);
}

__attribute__((target("avx"))) void sweep_row_update_avx(double* row, const double* w, double m,
                                                         int64_t length) {
  const __m256d mm = _mm256_set1_pd(m);
  int64_t j = 0;
  for (; j + 8 <= length; j += 8) {
    const __m256d r0 =
        _mm256_sub_pd(_mm256_loadu_pd(row + j), _mm256_mul_pd(mm, _mm256_loadu_pd(w + j)));
    const __m256d r1 =
        _mm256_sub_pd(_mm256_loadu_pd(row + j + 4), _mm256_mul_pd(mm, _mm256_loadu_pd(w + j + 4)));
    _mm256_storeu_pd(row + j, r0);
    _mm256_storeu_pd(row + j + 4, r1);
  }
  if (j + 4 <= length) {
    _mm256_storeu_pd(row + j, _mm256_sub_pd(_mm256_loadu_pd(row + j),
                                            _mm256_mul_pd(mm, _mm256_loadu_pd(w + j))));
    j += 4;
  }
  row_update_tail(row, w, m, j, length);
}
