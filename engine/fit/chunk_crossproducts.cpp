// The crossproducts of one summation chunk (see chunk_crossproducts.h).
//
// Dense rows are gathered, kGatherRows at a time, into two buffers whose rows
// are padded to a multiple of four columns with zeros: the rows themselves
// and the rows times their h. A tile of four rows i of P and a few vectors of
// columns j keeps its sums in registers over all the gathered rows: per row,
// the vectors x_r[j..] are loaded once and each of the four h_r x_ri is
// broadcast, so the rank-one updates of the rows are done as one small matrix
// product. Rows with few non-zero elements are added through the list of
// their non-zero elements instead. The body is written once over the vector
// width, with the vector types of the compiler, and built twice: two doubles
// wide (generic) and four wide (AVX, no fused multiply-add), giving the same
// bits.
#include "engine/fit/chunk_crossproducts.h"

#include <cfloat>
#include <cmath>
#include <cstring>

#include "engine/kernel/cpu.h"
#include "engine/kernel/vector.h"

namespace {

// Rows gathered for one dense step: with the rows times h, 32 rows of 50
// columns take 26 KB, which stays in the first-level cache.
constexpr int64_t kGatherRows = 32;
// Rows of P in one tile.
constexpr int kTileRows = 4;
// The widest tile, in vectors of columns.
constexpr int kTileVectors = 3;
// Dense steps are taken when at least this share (1 / kSparseShare) of the
// gathered elements is non-zero; below it the non-zero lists are cheaper.
constexpr int64_t kSparseShare = 4;

int64_t padded_width(int32_t d) { return (int64_t{d} + 3) & ~int64_t{3}; }
int64_t row_start(int64_t i) { return i * (i + 1) / 2; }

// A row taken alone: the terms (x_i h) x_j for every non-zero x_i and j <= i,
// as a one-row update forms them; nothing when the row or h holds a special
// missing value.
void single_row(const double* x, int32_t d, double h, double* P) {
  if (vec_any_missing(x, d) != 0 || vec_any_missing(&h, 1) != 0) return;
  double* row = P;
  for (int32_t i = 0; i < d; ++i) {
    if (x[i] != 0.0) {
      const double a = x[i] * h;
      for (int32_t j = 0; j <= i; ++j) row[j] += a * x[j];
    }
    row += i + 1;
  }
}

// Lists the non-zero elements of a row: their columns in idx (d ints), their
// values in v (d doubles). Returns their count; *infinite counts the
// infinite and NaN elements.
int32_t list_nonzero(const double* x, int32_t d, int32_t* idx, double* v, int64_t* infinite) {
  int32_t count = 0;
  int64_t bad = 0;
  for (int32_t j = 0; j < d; ++j) {
    idx[count] = j;
    v[count] = x[j];
    count += x[j] != 0.0 ? 1 : 0;
    bad += std::fabs(x[j]) <= DBL_MAX ? 0 : 1;
  }
  *infinite = bad;
  return count;
}

// The terms (h x_i) x_j of a row's listed non-zero elements.
void sparse_update(const int32_t* idx, const double* v, int32_t count, double h, double* P) {
  for (int32_t a = 0; a < count; ++a) {
    double* row = P + row_start(idx[a]);
    const double hxi = h * v[a];
    for (int32_t b = 0; b <= a; ++b) row[idx[b]] += hxi * v[b];
  }
}

// The compiler's vector types of two and four doubles, and their forms that
// load and store at any alignment of a double.
typedef double Vec2 __attribute__((vector_size(16)));
typedef double Vec4 __attribute__((vector_size(32)));
typedef double Vec2u __attribute__((vector_size(16), aligned(8)));
typedef double Vec4u __attribute__((vector_size(32), aligned(8)));

template <int W>
struct Lanes;

// (The vectors are only ever locals of always-inlined code: no routine takes
// or returns one.)
template <>
struct Lanes<2> {
  using V = Vec2;
  using U = Vec2u;
};

template <>
struct Lanes<4> {
  using V = Vec4;
  using U = Vec4u;
};

// Adds the gathered rows' terms to the tile of the kTileRows rows i0.. of P
// and the NV vectors of columns from j0, whose sums start at c[k] (row i0 +
// k). Every sum takes the rows in order.
template <int W, int NV>
__attribute__((always_inline)) inline void tile(const double* X, const double* HX, int64_t g,
                                                int64_t dp, int64_t i0, int64_t j0,
                                                double* const c[kTileRows]) {
  using V = typename Lanes<W>::V;
  using U = typename Lanes<W>::U;
  V acc[kTileRows][NV];
  for (int k = 0; k < kTileRows; ++k)
    for (int v = 0; v < NV; ++v) acc[k][v] = *reinterpret_cast<const U*>(c[k] + v * W);
  const double* x = X + j0;
  const double* hx = HX + i0;
  for (int64_t r = 0; r < g; ++r, x += dp, hx += dp) {
    V xv[NV];
    for (int v = 0; v < NV; ++v) xv[v] = *reinterpret_cast<const U*>(x + v * W);
    for (int k = 0; k < kTileRows; ++k) {
      V b;
      for (int l = 0; l < W; ++l) b[l] = hx[k];
      for (int v = 0; v < NV; ++v) acc[k][v] = acc[k][v] + b * xv[v];
    }
  }
  for (int k = 0; k < kTileRows; ++k)
    for (int v = 0; v < NV; ++v) *reinterpret_cast<U*>(c[k] + v * W) = acc[k][v];
}

// The gathered rows' terms for the whole lower triangle. Tiles wholly below
// the diagonal work on P in place; the others (across the diagonal, or with
// rows past d) on a copy of their elements of P in tmp, whose other places
// take terms that are dropped.
template <int W>
__attribute__((always_inline)) inline void dense_rows(const double* X, const double* HX, int64_t g,
                                                      int32_t d, double* P, double* tmp) {
  const int64_t dp = padded_width(d);
  for (int64_t i0 = 0; i0 < d; i0 += kTileRows) {
    const bool full_rows = i0 + kTileRows <= d;
    double* c[kTileRows];
    int64_t j0 = 0;
    if (full_rows) {
      for (; j0 + kTileVectors * W - 1 <= i0; j0 += kTileVectors * W) {
        for (int k = 0; k < kTileRows; ++k) c[k] = P + row_start(i0 + k) + j0;
        tile<W, kTileVectors>(X, HX, g, dp, i0, j0, c);
      }
    }
    for (; j0 < i0 + kTileRows && j0 < d; j0 += W) {
      if (full_rows && j0 + W - 1 <= i0) {
        for (int k = 0; k < kTileRows; ++k) c[k] = P + row_start(i0 + k) + j0;
        tile<W, 1>(X, HX, g, dp, i0, j0, c);
        continue;
      }
      for (int k = 0; k < kTileRows; ++k) {
        const int64_t i = i0 + k;
        c[k] = tmp + k * W;
        for (int l = 0; l < W; ++l) {
          const int64_t j = j0 + l;
          c[k][l] = i < d && j <= i ? P[row_start(i) + j] : 0.0;
        }
      }
      tile<W, 1>(X, HX, g, dp, i0, j0, c);
      for (int k = 0; k < kTileRows; ++k) {
        const int64_t i = i0 + k;
        for (int l = 0; l < W; ++l) {
          const int64_t j = j0 + l;
          if (i < d && j <= i) P[row_start(i) + j] = c[k][l];
        }
      }
    }
  }
}

// Rows are gathered for dense steps; a gathered group with few non-zero
// elements is taken row by row through their lists instead, and so are the
// rows after it, one at a time as they come, until a dense row starts a
// gathered group again. Either way every row's terms reach P in row order.
template <int W>
__attribute__((always_inline)) inline void chunk_body(const double* X, const double* h, int64_t m,
                                                      int32_t d, double* P, double* work) {
  const int64_t dp = padded_width(d);
  double* xs = work;
  double* hxs = xs + kGatherRows * dp;
  double* hs = hxs + kGatherRows * dp;
  double* tmp = hs + kGatherRows;
  double* values = tmp + kTileRows * 4;
  auto* idx = reinterpret_cast<int32_t*>(values + d);
  int64_t g = 0;
  int64_t nonzero = 0;
  bool row_by_row = false;
  int64_t infinite = 0;
  // (Inlined, so that it is built for the processor of the caller.)
  auto flush = [&]() __attribute__((always_inline)) {
    if (g == 0) return;
    row_by_row = nonzero * kSparseShare < g * d;
    if (row_by_row) {
      for (int64_t t = 0; t < g; ++t) {
        const int32_t count = list_nonzero(xs + t * dp, d, idx, values, &infinite);
        sparse_update(idx, values, count, hs[t], P);
      }
    } else {
      dense_rows<W>(xs, hxs, g, d, P, tmp);
    }
    g = 0;
    nonzero = 0;
  };
  for (int64_t r = 0; r < m; ++r) {
    const double hr = h[r];
    if (hr == 0.0) continue;
    const double* x = X + r * d;
    if (row_by_row) {
      const int32_t count = list_nonzero(x, d, idx, values, &infinite);
      if (infinite != 0 || !(std::fabs(hr) <= DBL_MAX)) {
        single_row(x, d, hr, P);
        continue;
      }
      if (count * kSparseShare < d) {
        sparse_update(idx, values, count, hr, P);
        continue;
      }
      row_by_row = false;  // a dense row: gather from here
    }
    double* xr = xs + g * dp;
    double* hxr = hxs + g * dp;
    int64_t nz = 0;
    infinite = std::fabs(hr) <= DBL_MAX ? 0 : 1;
    for (int32_t j = 0; j < d; ++j) {
      const double v = x[j];
      xr[j] = v;
      hxr[j] = hr * v;
      nz += v != 0.0 ? 1 : 0;
      infinite += std::fabs(v) <= DBL_MAX ? 0 : 1;
    }
    if (infinite != 0) {
      flush();
      single_row(x, d, hr, P);
      continue;
    }
    for (int64_t j = d; j < dp; ++j) xr[j] = hxr[j] = 0.0;
    hs[g] = hr;
    nonzero += nz;
    if (++g == kGatherRows) flush();
  }
  flush();
}

void chunk_generic(const double* X, const double* h, int64_t m, int32_t d, double* P,
                   double* work) {
  chunk_body<2>(X, h, m, d, P, work);
}

__attribute__((target("avx"))) void chunk_avx(const double* X, const double* h, int64_t m,
                                              int32_t d, double* P, double* work) {
  chunk_body<4>(X, h, m, d, P, work);
}

}  // namespace

int64_t fit_chunk_work_length(int32_t d) {
  return 2 * kGatherRows * padded_width(d) + kGatherRows + kTileRows * 4 + d +
         (int64_t{d} + 1) / 2 + 1;
}

void fit_chunk_crossproducts(const double* X, const double* h, int64_t m, int32_t d, double* P,
                             double* work) {
  if (m <= 0 || d <= 0) return;
  if (cpu_use_avx()) {
    chunk_avx(X, h, m, d, P, work);
  } else {
    chunk_generic(X, h, m, d, P, work);
  }
}
