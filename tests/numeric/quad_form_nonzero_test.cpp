// The quadratic form over a row's nonzero elements (the variance of a
// scoring pass's prediction) against the full quadratic form and a long
// double sum, on rows with many zero columns; both builds give the same bits.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "numeric/packed_products.h"
#include "tests/numeric/linalg_support.h"

namespace {

using linalg_test::generated;

struct RowCase {
  const char* name;
  int32_t n;
  std::vector<int32_t> nonzero;  // positions of the row's nonzero elements, ascending
  uint64_t seed;
};

// The row of n elements, zero except at the given positions (generated
// values there; an indicator row would hold ones, which the builds sum
// exactly whatever the order).
std::vector<double> row_of(const RowCase& c) {
  std::vector<double> x(static_cast<size_t>(c.n), 0.0);
  const std::vector<double> v = generated(c.nonzero.size(), c.seed + 100);
  for (size_t k = 0; k < c.nonzero.size(); ++k) x[static_cast<size_t>(c.nonzero[k])] = 2 + v[k];
  return x;
}

const std::vector<RowCase>& row_cases() {
  static const std::vector<RowCase> cases = {
      // The benchmark's model y = A B A*B C x: intercept, A (10), B (8),
      // A*B (80), C (5), x: 6 nonzero of 105.
      {"indicator row of a two-way model", 105, {0, 3, 16, 52, 101, 104}, 1},
      {"first column only", 40, {0}, 2},
      {"last column only", 40, {39}, 3},
      {"adjacent pair inside", 40, {17, 18}, 4},
      {"every column", 33, {}, 5},  // filled below: no zero at all
      {"no nonzero column", 25, {-1}, 6},
  };
  return cases;
}

std::vector<int32_t> positions(const RowCase& c) {
  if (c.nonzero.empty()) {
    std::vector<int32_t> all(static_cast<size_t>(c.n));
    for (int32_t i = 0; i < c.n; ++i) all[static_cast<size_t>(i)] = i;
    return all;
  }
  if (c.nonzero.size() == 1 && c.nonzero[0] < 0) return {};
  return c.nonzero;
}

class QuadFormNonzero : public linalg_test::BuildHost {};

TEST_F(QuadFormNonzero, AgreesWithTheFullFormOnRowsWithManyZeros) {
  for (const RowCase& base : row_cases()) {
    SCOPED_TRACE(base.name);
    RowCase c = base;
    c.nonzero = positions(base);
    const std::vector<double> x = row_of(c);
    const std::vector<double> a = linalg_test::dominant_spd(c.n, c.seed);
    // The exact value, up to long double rounding, and the size of the
    // terms that bound the rounding of any order of summation.
    const std::vector<long double> full = linalg_test::full_of_packed(a, c.n);
    long double exact = 0, scale = 0;
    for (int32_t i = 0; i < c.n; ++i) {
      for (int32_t j = 0; j < c.n; ++j) {
        const long double t = x[static_cast<size_t>(i)] * full[static_cast<size_t>(i * c.n + j)] *
                              x[static_cast<size_t>(j)];
        exact += t;
        scale += std::fabs(t);
      }
    }
    std::vector<int32_t> nonzero(static_cast<size_t>(c.n), -7);
    const double sparse = packed_quad_form_nonzero(x.data(), a.data(), c.n, nonzero.data());
    const double dense = packed_quad_form(x.data(), a.data(), c.n, 1);
    const double tol = 1e-14 * static_cast<double>(scale);
    EXPECT_NEAR(sparse, static_cast<double>(exact), tol);
    EXPECT_NEAR(sparse, dense, tol);
    if (c.nonzero.empty()) {
      EXPECT_EQ(std::bit_cast<uint64_t>(sparse), std::bit_cast<uint64_t>(0.0));
    }
    // The positions of the nonzero elements, ascending.
    for (size_t k = 0; k < c.nonzero.size(); ++k) EXPECT_EQ(nonzero[k], c.nonzero[k]) << k;
  }
}

// Both builds sum one term at a time in the same order: the same bits on
// generated (inexact) values, where a split of the sums would show.
TEST_F(QuadFormNonzero, BothBuildsGiveTheSameBits) {
  if (!linalg_test::avx_available()) GTEST_SKIP() << "no AVX";
  for (const RowCase& base : row_cases()) {
    SCOPED_TRACE(base.name);
    RowCase c = base;
    c.nonzero = positions(base);
    const std::vector<double> x = row_of(c);
    const std::vector<double> a = linalg_test::generated_symmetric(c.n, c.seed + 50);
    std::vector<int32_t> nonzero(static_cast<size_t>(c.n));
    uint64_t bits[2];
    for (int build = 0; build < 2; ++build) {
      use_build(build == 1);
      bits[build] = std::bit_cast<uint64_t>(
          packed_quad_form_nonzero(x.data(), a.data(), c.n, nonzero.data()));
    }
    EXPECT_EQ(bits[0], bits[1]);
  }
}

// A zero element contributes nothing, even against an infinite or NaN
// element of the matrix (the full form gives NaN there); a nonzero element
// meets it.
TEST_F(QuadFormNonzero, ZeroElementsAreNotTouched) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Order 3, packed by rows: (0,0) (1,0) (1,1) (2,0) (2,1) (2,2).
  const struct {
    const char* name;
    double x[3];
    double a[6];
    double expect;  // NaN: the result is NaN
  } cases[] = {
      {"infinite diagonal of a zero column", {2, 0, 3}, {1, 5, inf, 0.5, 7, 2}, 4 + 2 * 3 + 18},
      {"NaN off the diagonal of a zero column", {2, 0, 3}, {1, nan, 4, 0.5, nan, 2}, 4 + 6 + 18},
      {"NaN met by a nonzero column", {2, 1, 3}, {1, nan, 4, 0.5, 1, 2}, nan},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int32_t nonzero[3];
    const double got = packed_quad_form_nonzero(c.x, c.a, 3, nonzero);
    if (std::isnan(c.expect)) {
      EXPECT_TRUE(std::isnan(got)) << got;
    } else {
      EXPECT_EQ(got, c.expect);
    }
  }
}

}  // namespace
