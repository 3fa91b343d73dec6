// Modified Gram-Schmidt QR: against numpy/LAPACK on full-rank and
// rank-deficient matrices, the identities Q'Q = I and QR = A, and the
// dependence rules.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "numeric/qr.h"
#include "tests/numeric/linalg_support.h"

namespace {

using linalg_test::get;
using linalg_test::packed_at;

struct Factors {
  std::vector<double> q, r;
  int32_t dependent;
};

Factors factor(const std::vector<double>& a, int32_t m, int32_t n) {
  Factors f{std::vector<double>(static_cast<size_t>(m) * n, -7.0),
            std::vector<double>(static_cast<size_t>(n) * (n + 1) / 2, -7.0), 0};
  f.dependent = qr_gram_schmidt(m, n, a.data(), f.q.data(), f.r.data());
  return f;
}

// Largest |(Q R)(i, k) - A(i, k)| relative to the largest |A|.
double reconstruction_error(const Factors& f, const std::vector<double>& a, int32_t m, int32_t n) {
  double worst = 0.0;
  for (int32_t i = 0; i < m; ++i) {
    for (int32_t k = 0; k < n; ++k) {
      long double s = 0.0L;
      for (int32_t j = 0; j <= k; ++j) {
        s += static_cast<long double>(f.q[i * n + j]) * f.r[packed_at(k, j)];
      }
      worst = std::fmax(worst, std::fabs(static_cast<double>(s - a[i * n + k])));
    }
  }
  return worst / linalg_test::max_abs(a);
}

// Largest |(Q'Q)(j, k) - I(j, k)| over the non-zero columns.
double orthogonality_error(const Factors& f, int32_t m, int32_t n) {
  double worst = 0.0;
  for (int32_t j = 0; j < n; ++j) {
    for (int32_t k = 0; k < n; ++k) {
      long double s = 0.0L, nj = 0.0L, nk = 0.0L;
      for (int32_t i = 0; i < m; ++i) {
        s += static_cast<long double>(f.q[i * n + j]) * f.q[i * n + k];
        nj += static_cast<long double>(f.q[i * n + j]) * f.q[i * n + j];
        nk += static_cast<long double>(f.q[i * n + k]) * f.q[i * n + k];
      }
      if (nj == 0.0L || nk == 0.0L) {
        continue;
      }
      worst = std::fmax(worst, std::fabs(static_cast<double>(s) - (j == k ? 1.0 : 0.0)));
    }
  }
  return worst;
}

TEST(GramSchmidt, FullRankMatrixMatchesNumpy) {
  const auto f = linalg_test::read_fixture("qr.txt");
  const std::vector<double>& a = get(f, "full_A");
  const Factors got = factor(a, 30, 8);
  EXPECT_EQ(got.dependent, 0);
  EXPECT_EQ(get(f, "full_rank")[0], 8.0);
  EXPECT_LT(reconstruction_error(got, a, 30, 8), 1e-15);
  EXPECT_LT(orthogonality_error(got, 30, 8), 1e-14);
  const std::vector<double>& q = get(f, "full_Q");
  const std::vector<double>& r = get(f, "full_R");  // upper triangle, row-major 8 x 8
  for (int32_t i = 0; i < 30 * 8; ++i) {
    ASSERT_NEAR(got.q[i], q[i], 1e-12) << i;
  }
  for (int32_t k = 0; k < 8; ++k) {
    for (int32_t j = 0; j <= k; ++j) {
      ASSERT_NEAR(got.r[packed_at(k, j)], r[j * 8 + k], 1e-12 * std::fabs(r[k * 8 + k]))
          << j << "," << k;
    }
  }
}

TEST(GramSchmidt, RankDeficientMatrixCountsItsDependentColumns) {
  const auto f = linalg_test::read_fixture("qr.txt");
  const std::vector<double>& a = get(f, "deficient_A");
  const Factors got = factor(a, 30, 8);
  EXPECT_EQ(got.dependent, 8 - static_cast<int32_t>(get(f, "deficient_rank")[0]));
  EXPECT_LT(reconstruction_error(got, a, 30, 8), 1e-15);
  EXPECT_LT(orthogonality_error(got, 30, 8), 1e-14);
  for (int32_t dep : {5, 7}) {
    for (int32_t i = 0; i < 30; ++i) {
      ASSERT_EQ(got.q[i * 8 + dep], 0.0);
    }
    for (int32_t k = dep; k < 8; ++k) {
      ASSERT_EQ(got.r[packed_at(k, dep)], 0.0);
    }
  }
  // The independent columns agree with numpy, whose factorisation of the same
  // columns ignores the dependent ones up to the sign.
  const std::vector<double>& q = get(f, "deficient_Q");
  for (int32_t j : {0, 1, 2, 3, 4}) {
    for (int32_t i = 0; i < 30; ++i) {
      ASSERT_NEAR(got.q[i * 8 + j], q[i * 8 + j], 1e-12) << i << "," << j;
    }
  }
}

TEST(GramSchmidt, EqualZeroAndTinyColumns) {
  // Two equal columns v = (3, 4): the second is dependent.
  std::vector<double> two = {3, 3, 4, 4};
  Factors f = factor(two, 2, 2);
  EXPECT_EQ(f.dependent, 1);
  EXPECT_EQ(f.r[0], 5.0);
  EXPECT_EQ(f.r[1], 5.0);
  EXPECT_EQ(f.r[2], 0.0);
  EXPECT_EQ(f.q[1], 0.0);
  EXPECT_EQ(f.q[3], 0.0);
  EXPECT_DOUBLE_EQ(f.q[0], 0.6);
  // A zero column and a column too small to scale, between two others.
  std::vector<double> cols = {1, 0, 1e-160, 2, 1, 0, 1e-160, 0, 0, 0, 0, 5};
  f = factor(cols, 3, 4);
  EXPECT_EQ(f.dependent, 2);
  EXPECT_EQ(f.r[packed_at(1, 1)], 0.0);
  EXPECT_EQ(f.r[packed_at(2, 2)], 0.0);
  // Orthogonal columns: Q is A scaled, R diagonal with the norms.
  std::vector<double> orth = {3, 0, 4, 0, 0, 2};
  f = factor(orth, 3, 2);
  EXPECT_EQ(f.dependent, 0);
  EXPECT_EQ(f.r[0], 5.0);
  EXPECT_EQ(f.r[1], 0.0);
  EXPECT_EQ(f.r[2], 2.0);
  EXPECT_DOUBLE_EQ(f.q[2], 0.8);
  EXPECT_EQ(f.q[5], 1.0);
}

TEST(GramSchmidt, SmallRemainderIsDependentWhateverItsSize) {
  // Column 1 = 1e6 * column 0 plus a remainder of 1e-14 of its own norm.
  const double big = 1e6;
  std::vector<double> a = {1, big, 0, big * 1e-14};
  Factors f = factor(a, 2, 2);
  EXPECT_EQ(f.dependent, 1);
  a[3] = big * 1e-12;
  f = factor(a, 2, 2);
  EXPECT_EQ(f.dependent, 0);
}

TEST(GramSchmidt, EmptyShapes) {
  double q[1] = {9}, r[1] = {9};
  const double a[1] = {1};
  EXPECT_EQ(qr_gram_schmidt(3, 0, a, q, r), 0);
  EXPECT_EQ(q[0], 9.0);
  EXPECT_EQ(r[0], 9.0);
  double r3[6];
  EXPECT_EQ(qr_gram_schmidt(0, 3, a, q, r3), 3);
  for (double v : r3) {
    EXPECT_EQ(v, 0.0);
  }
}

}  // namespace
