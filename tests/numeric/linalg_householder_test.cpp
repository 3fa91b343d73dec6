// Householder reflections in a packed reflector store: the worked examples, a
// zero column, one element, and a whole QR factorisation whose R matches the
// Gram-Schmidt one and whose reflections rebuild the columns.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "numeric/householder.h"
#include "numeric/qr.h"
#include "tests/numeric/linalg_support.h"

namespace {

TEST(Householder, ReducesThreeFourToMinusFive) {
  double x[2] = {3.0, 4.0};
  double store[3] = {};
  double beta = -1.0;
  EXPECT_EQ(householder_make(x, store, &beta, 0, 1, 2), 0);
  EXPECT_EQ(x[0], -5.0);
  EXPECT_EQ(x[1], 0.0);
  EXPECT_EQ(store[0], 2.0);
  EXPECT_EQ(store[1], 1.0);
  EXPECT_EQ(beta, 2.5);
  double y[2] = {3.0, 4.0};
  EXPECT_EQ(householder_apply(y, store, 0, beta, 1, 2), 0);
  EXPECT_EQ(y[0], -5.0);
  EXPECT_EQ(y[1], 0.0);
}

TEST(Householder, NegativeLeadingElementTurnsTheSign) {
  double x[2] = {-3.0, 4.0};
  double store[3] = {};
  double beta = 0.0;
  EXPECT_EQ(householder_make(x, store, &beta, 0, 1, 2), 0);
  EXPECT_EQ(store[0], -2.0);
  EXPECT_EQ(store[1], 1.0);
  EXPECT_EQ(beta, 2.5);
  EXPECT_EQ(x[0], 5.0);
  EXPECT_EQ(x[1], 0.0);
}

TEST(Householder, ZeroColumnIsTheIdentityStep) {
  // Column of a row-major 3 x 3 matrix (stride 3), rows 1..2 zero.
  double m[9] = {7, 0, 0, 0, 0, 0, 0, 0, 0};
  double store[6] = {9, 9, 9, 9, 9, 9};
  double beta = 5.0;
  EXPECT_EQ(householder_make(m, store, &beta, 1, 3, 3), 1);
  EXPECT_EQ(beta, 0.0);
  for (double v : store) {
    EXPECT_EQ(v, 9.0);
  }
  EXPECT_EQ(m[0], 7.0);
  double y[3] = {1, 2, 3};
  EXPECT_EQ(householder_apply(y, store, 1, 0.0, 1, 3), 1);
  EXPECT_EQ(y[1], 2.0);
}

TEST(Householder, LastRowStepNegatesOneElement) {
  double x[3] = {1.0, 2.0, 6.0};
  double store[6] = {};
  double beta = 0.0;
  ASSERT_EQ(householder_make(x, store, &beta, 2, 1, 3), 0);
  EXPECT_EQ(x[2], -6.0);
  double y[3] = {5.0, 5.0, 2.5};
  householder_apply(y, store, 2, beta, 1, 3);
  EXPECT_EQ(y[2], -2.5);
  EXPECT_EQ(y[0], 5.0);
}

TEST(Householder, FactorisationAgreesWithGramSchmidtAndRebuildsTheColumns) {
  // A 12 x 5 matrix reduced column by column in place (stride 5), each new
  // column first transformed by the earlier reflections.
  const int32_t n = 12, c = 5;
  linalg_test::Generator g(132);
  std::vector<double> a(n * c);
  for (double& v : a) {
    v = g.next();
  }
  std::vector<double> work = a;
  std::vector<double> store(static_cast<size_t>(c) * n);
  std::vector<double> beta(c);
  for (int32_t k = 0; k < c; ++k) {
    for (int32_t s = 0; s < k; ++s) {
      householder_apply(work.data() + k, store.data(), s, beta[s], c, n);
    }
    ASSERT_EQ(householder_make(work.data() + k, store.data(), &beta[k], k, c, n), 0);
  }
  std::vector<double> q(n * c), r(c * (c + 1) / 2);
  ASSERT_EQ(qr_gram_schmidt(n, c, a.data(), q.data(), r.data()), 0);
  for (int32_t k = 0; k < c; ++k) {
    for (int32_t row = 0; row <= k; ++row) {
      // Both R factors agree up to the sign of each row.
      EXPECT_NEAR(std::fabs(work[row * c + k]), std::fabs(r[linalg_test::packed_at(k, row)]), 1e-14)
          << row << "," << k;
    }
    for (int32_t row = k + 1; row < n; ++row) {
      EXPECT_EQ(work[row * c + k], 0.0);
    }
  }
  // Applying the reflections backwards to R's columns gives back A.
  for (int32_t k = 0; k < c; ++k) {
    std::vector<double> col(n, 0.0);
    for (int32_t row = 0; row <= k; ++row) {
      col[row] = work[row * c + k];
    }
    for (int32_t s = c - 1; s >= 0; --s) {
      householder_apply(col.data(), store.data(), s, beta[s], 1, n);
    }
    for (int32_t row = 0; row < n; ++row) {
      EXPECT_NEAR(col[row], a[row * c + k], 1e-15) << row << "," << k;
    }
  }
}

class HouseholderBuilds : public linalg_test::BuildHost {};

TEST_F(HouseholderBuilds, BothBuildsGiveTheSameReflection) {
  if (!linalg_test::avx_available()) {
    GTEST_SKIP() << "no AVX";
  }
  // Small integers scaled by a power of two: every step is exact.
  const double column[9] = {4, -3, 2, 8, 1, -5, 6, 7, -2};
  std::vector<double> results[2];
  for (int b = 0; b < 2; ++b) {
    use_build(b == 1);
    std::vector<double> x(column, column + 9);
    std::vector<double> store(9);
    double beta = 0.0;
    householder_make(x.data(), store.data(), &beta, 0, 1, 9);
    results[b] = x;
    results[b].insert(results[b].end(), store.begin(), store.end());
    results[b].push_back(beta);
  }
  EXPECT_EQ(results[0], results[1]);
}

}  // namespace
