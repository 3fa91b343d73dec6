// Dot products over contiguous, strided and packed storage, and the scans for
// missing values.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "host/missing.h"
#include "engine/kernel/vector.h"

namespace {

std::vector<double> random_vector(size_t n, std::mt19937_64& rng) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> v(n);
  for (double& x : v) x = u(rng);
  return v;
}

// A dot product in extended precision and the sum of |x y| that bounds the
// rounding error of any order of summation: |error| <= n eps sum|x y|.
struct Exact {
  long double value = 0;
  double magnitude = 0;
};
Exact exact_dot(const double* x, const double* y, size_t n) {
  Exact e;
  for (size_t i = 0; i < n; ++i) {
    e.value += static_cast<long double>(x[i]) * y[i];
    e.magnitude += std::fabs(x[i] * y[i]);
  }
  return e;
}

bool avx_available() { return __builtin_cpu_supports("avx"); }

TEST(VecDot, PairwiseOrderAndAccuracy) {
  std::mt19937_64 rng(3);
  for (size_t n : {0u, 1u, 2u, 3u, 4u, 5u, 17u, 100u, 1001u}) {
    const auto x = random_vector(n, rng);
    const auto y = random_vector(n, rng);
    const double got = vec_dot(x.data(), y.data(), static_cast<int64_t>(n));
    // The order of the contract: each pair of products added first.
    double s = 0;
    size_t i = 0;
    for (; i + 1 < n; i += 2) s += x[i] * y[i] + x[i + 1] * y[i + 1];
    if (i < n) s += x[i] * y[i];
    EXPECT_EQ(got, s) << n;
    const Exact e = exact_dot(x.data(), y.data(), n);
    EXPECT_LE(std::fabs(got - static_cast<double>(e.value)),
              static_cast<double>(n) * std::numeric_limits<double>::epsilon() * e.magnitude)
        << n;
  }
  // Integers are added exactly in any order.
  std::vector<double> a = {1, 2, 3, 4, 5};
  std::vector<double> b = {5, 4, 3, 2, 1};
  EXPECT_EQ(vec_dot(a.data(), b.data(), 5), 35.0);
  EXPECT_EQ(vec_dot(a.data(), b.data(), -1), 0.0);
  EXPECT_EQ(vec_dot_strided(a.data(), 2, b.data(), 3), 1 * 5 + 3 * 4 + 5 * 3.0);
  EXPECT_EQ(vec_dot_strided(a.data(), 2, b.data(), 0), 0.0);
}

// A symmetric matrix of order n stored packed by rows, and its full form.
struct Packed {
  int64_t n;
  std::vector<double> packed;
  std::vector<double> full;
  const double* row(int64_t k) const { return packed.data() + k * (k + 1) / 2; }
  double at(int64_t i, int64_t j) const { return full[static_cast<size_t>(i * n + j)]; }
};
Packed random_packed(int64_t n, std::mt19937_64& rng) {
  Packed p{n, {}, std::vector<double>(static_cast<size_t>(n * n))};
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (int64_t i = 0; i < n; ++i) {
    for (int64_t j = 0; j <= i; ++j) {
      const double v = u(rng);
      p.packed.push_back(v);
      p.full[static_cast<size_t>(i * n + j)] = v;
      p.full[static_cast<size_t>(j * n + i)] = v;
    }
  }
  return p;
}

TEST(PackedRowDot, BothBuildsEqualTheFullRowUpToTheLastBits) {
  std::mt19937_64 rng(5);
  for (int64_t n : {1, 2, 3, 5, 8, 13, 64, 257}) {
    const Packed p = random_packed(n, rng);
    const auto v = random_vector(static_cast<size_t>(n), rng);
    for (int64_t k = 0; k < n; ++k) {
      std::vector<double> full_row(static_cast<size_t>(n));
      for (int64_t j = 0; j < n; ++j) full_row[static_cast<size_t>(j)] = p.at(k, j);
      const Exact e = exact_dot(full_row.data(), v.data(), static_cast<size_t>(n));
      const double bound =
          static_cast<double>(n) * std::numeric_limits<double>::epsilon() * e.magnitude;
      const double generic = packed_row_dot_generic(p.row(k), k, v.data(), n);
      EXPECT_LE(std::fabs(generic - static_cast<double>(e.value)), bound) << n << " " << k;
      if (avx_available()) {
        const double avx = packed_row_dot_avx(p.row(k), k, v.data(), n);
        EXPECT_LE(std::fabs(avx - generic), 2 * bound) << n << " " << k;
      }
      const double strided = packed_row_dot_strided(p.row(k), k, v.data(), 1, n);
      EXPECT_LE(std::fabs(strided - static_cast<double>(e.value)), bound) << n << " " << k;
    }
  }
}

TEST(PackedRowDot, RowZeroUsesTheWholeFirstColumn) {
  // Order 3 with distinct powers of two: any element missed or doubled shows.
  //   [ 1  2  8 ]
  //   [ 2  4 16 ]      packed: 1 | 2 4 | 8 16 32
  //   [ 8 16 32 ]
  const std::vector<double> packed = {1, 2, 4, 8, 16, 32};
  const std::vector<double> v = {1, 10, 100};
  EXPECT_EQ(packed_row_dot_generic(packed.data(), 0, v.data(), 3), 1 + 20 + 800.0);
  EXPECT_EQ(packed_row_dot_generic(packed.data() + 1, 1, v.data(), 3), 2 + 40 + 1600.0);
  EXPECT_EQ(packed_row_dot_generic(packed.data() + 3, 2, v.data(), 3), 8 + 160 + 3200.0);
  if (avx_available()) {
    EXPECT_EQ(packed_row_dot_avx(packed.data(), 0, v.data(), 3), 1 + 20 + 800.0);
    EXPECT_EQ(packed_row_dot_avx(packed.data() + 3, 2, v.data(), 3), 8 + 160 + 3200.0);
  }
  EXPECT_EQ(packed_row_dot(packed.data(), 0, v.data(), 0), 0.0);
  // k >= n is taken as n - 1: row 2 of order 3 read with k = 7.
  EXPECT_EQ(packed_row_dot_generic(packed.data() + 3, 7, v.data(), 3), 8 + 160 + 3200.0);
  const std::vector<double> vs = {1, -1, 10, -1, 100};
  EXPECT_EQ(packed_row_dot_strided(packed.data() + 1, 1, vs.data(), 2, 3), 2 + 40 + 1600.0);
}

TEST(PackedRowDot, AvxBuildAddsFourAtATime) {
  if (!avx_available()) {
    GTEST_SKIP() << "the processor has no AVX";
  }
  // Row 5 of a packed matrix: A(5,0) v0 first, then groups of four products.
  // 1e16 + 1 + 1 - 1e16 shows the grouping: four at a time keeps the ones
  // together with their big partners; two at a time does not.
  std::vector<double> row = {0, 1e16, 1, 1, -1e16, 0};
  std::vector<double> v(6, 1.0);
  const double avx = packed_row_dot_avx(row.data(), 5, v.data(), 6);
  double s = row[0];
  s += (row[1] + row[2]) + (row[3] + row[4]);
  s += row[5];
  EXPECT_EQ(avx, s);
  double g = row[0];
  g += row[1] + row[2];
  g += row[3] + row[4];
  g += row[5];
  EXPECT_EQ(packed_row_dot_generic(row.data(), 5, v.data(), 6), g);
}

TEST(VectorScans, NanMissingAndFill) {
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<double> x = {1, 2, inf, -inf};
  EXPECT_EQ(vec_any_nan(x.data(), 4), 0);
  EXPECT_EQ(vec_any_missing(x.data(), 4), 0);
  x.push_back(std::nan(""));  // a NaN that is not a special missing value
  EXPECT_EQ(vec_any_nan(x.data(), 5), 1);
  EXPECT_EQ(vec_any_missing(x.data(), 5), 0);
  for (double m :
       {missing::ordinary(), missing::underscore(), missing::letter('A'), missing::letter('Z')}) {
    x.back() = m;
    EXPECT_EQ(vec_any_nan(x.data(), 5), 1);
    EXPECT_EQ(vec_any_missing(x.data(), 5), 1);
    EXPECT_EQ(vec_any_missing(x.data(), 4), 0);
  }
  EXPECT_EQ(vec_any_nan(x.data(), 0), 0);
  EXPECT_EQ(vec_any_nan(x.data(), -2), 0);
  vec_fill(7.5, x.data(), 3);
  EXPECT_EQ(x[2], 7.5);
  EXPECT_EQ(x[3], -inf);
  vec_fill(0, x.data(), -1);
  EXPECT_EQ(x[0], 7.5);
}

}  // namespace
