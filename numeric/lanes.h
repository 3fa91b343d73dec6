// The lane layout of the two builds of the vector kernels. A build with L
// doubles per lane keeps 2L partial results (two lanes, the main loop unrolled
// once), element i + k of each block of 2L going to partial k; the partials are
// combined as (p_k + p_(k+L)) for k = 0 .. L-1, added in ascending k, and the
// elements left after the last whole block follow one at a time. L = 2 is the
// generic build (128-bit lanes), L = 4 the AVX build (256-bit lanes).
//
// The bodies are always inlined, so each build's entry point compiles them
// with its own instruction set.
#pragma once

#include <cmath>
#include <cstdint>

namespace lanes {

template <int L>
struct Build {
  static constexpr int kWidth = 2 * L;

  // Combines the partial sums in the fixed order of the layout.
  [[gnu::always_inline]] static inline double combine_sum(const double* acc) {
    double s = 0.0;
    for (int k = 0; k < L; ++k) {
      s += acc[k] + acc[k + L];
    }
    return s;
  }

  // Sum of term(i) for i < n in the lane layout.
  template <class Term>
  [[gnu::always_inline]] static inline double sum_of(int64_t n, Term term) {
    double acc[kWidth] = {};
    int64_t i = 0;
    for (; i + kWidth <= n; i += kWidth) {
      for (int k = 0; k < kWidth; ++k) {
        acc[k] += term(i + k);
      }
    }
    double s = combine_sum(acc);
    for (; i < n; ++i) {
      s += term(i);
    }
    return s;
  }

  // The largest of value(i) for i < n (n >= 1) in the lane layout, starting
  // every partial from value(0). With NaN values the winner depends on the
  // layout.
  template <class Value>
  [[gnu::always_inline]] static inline double max_of(int64_t n, Value value) {
    double acc[kWidth];
    const double first = value(0);
    for (int k = 0; k < kWidth; ++k) {
      acc[k] = first;
    }
    int64_t i = 0;
    for (; i + kWidth <= n; i += kWidth) {
      for (int k = 0; k < kWidth; ++k) {
        const double v = value(i + k);
        acc[k] = v > acc[k] ? v : acc[k];
      }
    }
    double m = acc[0];
    for (int k = 1; k < kWidth; ++k) {
      m = acc[k] > m ? acc[k] : m;
    }
    for (; i < n; ++i) {
      const double v = value(i);
      m = v > m ? v : m;
    }
    return m;
  }
};

}  // namespace lanes
