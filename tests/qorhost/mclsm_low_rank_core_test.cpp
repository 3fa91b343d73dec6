// The low-rank form of the extension's multivariate t on its own: the
// factors it finds on a covariance that is diagonal plus low rank, and its
// tails and quantiles against the extension's other exact forms where both
// apply (nested quadrature over at most three free comparisons, with a
// relative error near 1e-10 down to far tails).
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "qorhost/mclsm/low_rank.h"
#include "qorhost/mclsm/mclsm.h"

namespace {

using qor::mclsm::Comparisons;
using qor::mclsm::LowRankCovariance;
using qor::mclsm::LowRankFamily;

// V = D + U U' (k estimates, U k x r row-major), packed by rows.
std::vector<double> packed_low_rank(const std::vector<double>& d, const std::vector<double>& u,
                                    int r) {
  const auto k = static_cast<int>(d.size());
  std::vector<double> v;
  for (int i = 0; i < k; ++i) {
    for (int j = 0; j <= i; ++j) {
      double x = i == j ? d[static_cast<size_t>(i)] : 0.0;
      for (int q = 0; q < r; ++q)
        x += u[static_cast<size_t>(i * r + q)] * u[static_cast<size_t>(j * r + q)];
      v.push_back(x);
    }
  }
  return v;
}

// The correlation of the comparisons (rows of cmp over the k estimates).
std::vector<double> comparison_correlation(const std::vector<double>& packed,
                                           const Comparisons& cmp, int k) {
  const auto at = [&](int i, int j) {
    return i >= j ? packed[static_cast<size_t>(i * (i + 1) / 2 + j)]
                  : packed[static_cast<size_t>(j * (j + 1) / 2 + i)];
  };
  const int m = cmp.count;
  std::vector<double> cov(static_cast<size_t>(m * m));
  for (int a = 0; a < m; ++a) {
    const std::vector<double> ra = cmp.dense_row(a, k);
    for (int b = 0; b < m; ++b) {
      const std::vector<double> rb = cmp.dense_row(b, k);
      double s = 0.0;
      for (int i = 0; i < k; ++i) {
        for (int j = 0; j < k; ++j)
          s += ra[static_cast<size_t>(i)] * rb[static_cast<size_t>(j)] * at(i, j);
      }
      cov[static_cast<size_t>(a * m + b)] = s;
    }
  }
  std::vector<double> corr(cov.size());
  for (int a = 0; a < m; ++a) {
    for (int b = 0; b < m; ++b) {
      corr[static_cast<size_t>(a * m + b)] =
          cov[static_cast<size_t>(a * m + b)] /
          std::sqrt(cov[static_cast<size_t>(a * m + a)] * cov[static_cast<size_t>(b * m + b)]);
    }
  }
  return corr;
}

TEST(LowRankCovariance, RecoversTheFactorsOfADiagonalPlusLowRankCovariance) {
  // Seven LS-means of a one-way model with two covariates: 1/n_i on the
  // diagonal and the covariates' part (the group means of the covariates
  // about their grand means) of rank 2.
  const std::vector<double> d = {1.0 / 12, 1.0 / 5, 1.0 / 8, 1.0 / 10, 1.0 / 7, 1.0 / 9, 1.0 / 6};
  const std::vector<double> u = {0.12,  -0.03, -0.20, 0.05, 0.31, 0.02,  0.01,
                                 -0.11, -0.08, 0.07,  0.15, 0.04, -0.26, -0.02};
  const std::vector<double> v = packed_low_rank(d, u, 2);
  LowRankCovariance found;
  ASSERT_TRUE(qor::mclsm::low_rank_covariance(v.data(), 7, 3, &found));
  EXPECT_EQ(found.rank, 2);
  EXPECT_LE(found.residual, 1e-12);
  for (int i = 0; i < 7; ++i)
    EXPECT_NEAR(found.diagonal[static_cast<size_t>(i)], d[static_cast<size_t>(i)], 1e-13);
  // Uncorrelated estimates are rank 0; a covariance of full rank off its
  // diagonal has no such form.
  const std::vector<double> diagonal = packed_low_rank(d, std::vector<double>(7, 0.0), 1);
  ASSERT_TRUE(qor::mclsm::low_rank_covariance(diagonal.data(), 7, 3, &found));
  EXPECT_EQ(found.rank, 0);
  std::vector<double> full = v;
  full[1] += 0.004;   // (1, 0)
  full[4] -= 0.003;   // (2, 1)
  full[13] += 0.005;  // (4, 3)
  full[19] += 0.002;  // (5, 4)
  EXPECT_FALSE(qor::mclsm::low_rank_covariance(full.data(), 7, 3, &found));
}

// Four estimates, one a control: three differences, which the nested
// quadrature takes exactly, from p near 0.5 down to far tails.
struct CoreCase {
  int family;  // -2 two-sided, -3 upper
  int control;
  double df;  // infinite: normal
};

class LowRankAgainstQuadrature : public ::testing::TestWithParam<CoreCase> {};

TEST_P(LowRankAgainstQuadrature, TailsAndQuantilesAgree) {
  const CoreCase c = GetParam();
  const std::vector<double> d = {1.0 / 6, 1.0 / 11, 1.0 / 4, 1.0 / 9};
  const std::vector<double> u = {0.21, -0.35, 0.08, 0.30};
  const std::vector<double> v = packed_low_rank(d, u, 1);
  const Comparisons cmp = qor::mclsm::family_comparisons(c.family, 4, c.control, 'B', nullptr);
  const std::vector<int32_t> which = {0, 1, 2};
  const auto family = LowRankFamily::make(v.data(), 4, cmp, which);
  ASSERT_NE(family, nullptr);
  EXPECT_EQ(family->dimensions(), 2);
  const bool two_sided = c.family == -2;
  const std::vector<double> corr = comparison_correlation(v, cmp, 4);
  for (const double x : {1.2, 1.5, 1.9, 2.6, 3.5, 4.8, 6.0, 7.5}) {
    const double exact = qor::mclsm::mvt_tail(corr, 3, c.df, x, two_sided);
    double error = 0.0;
    const double p = family->tail(x, c.df, &error);
    // Within the goal of 1e-6, and within its stated error, from p = 0.9
    // down to 1e-11.
    if (exact < 1e-11 || exact > 0.9) continue;
    EXPECT_NEAR(p, exact, 1e-6 * exact) << "c=" << x << " df=" << c.df;
    EXPECT_LE(std::fabs(p - exact), error + 1e-12 * exact) << "c=" << x << " df=" << c.df;
  }
  // The 0.95 quantile: where the exact tail is 0.05.
  double error = 0.0;
  const double q = family->quantile(0.95, c.df, &error);
  EXPECT_NEAR(qor::mclsm::mvt_tail(corr, 3, c.df, q, two_sided), 0.05, 5e-8);
  EXPECT_LE(error, 1e-6 * q);
}

INSTANTIATE_TEST_SUITE_P(Controls, LowRankAgainstQuadrature,
                         ::testing::Values(CoreCase{-2, 0, 30.0}, CoreCase{-2, 2, INFINITY},
                                           CoreCase{-3, 1, 12.0}, CoreCase{-3, 3, INFINITY},
                                           CoreCase{-2, 1, 4.0}));

TEST(LowRankFamilyForm, RefusesWhatItCannotTake) {
  const std::vector<double> d = {1.0 / 6, 1.0 / 11, 1.0 / 4, 1.0 / 9, 1.0 / 5};
  const std::vector<double> u = {0.21, -0.35, 0.08, 0.30, -0.12};
  const std::vector<double> v = packed_low_rank(d, u, 1);
  const std::vector<int32_t> all4 = {0, 1, 2, 3};
  // All pairs share every estimate; the analysis of means holds every
  // estimate in every comparison.
  const Comparisons pairs = qor::mclsm::family_comparisons(-1, 5, 0, 'B', nullptr);
  EXPECT_EQ(LowRankFamily::make(v.data(), 5, pairs, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}), nullptr);
  const Comparisons anom = qor::mclsm::family_comparisons(-5, 5, 0, 'B', nullptr);
  EXPECT_EQ(LowRankFamily::make(v.data(), 5, anom, {0, 1, 2, 3, 4}), nullptr);
  // Uncorrelated estimates are the one-factor form's.
  const std::vector<double> plain = packed_low_rank(d, std::vector<double>(5, 0.0), 1);
  const Comparisons control = qor::mclsm::family_comparisons(-2, 5, 0, 'B', nullptr);
  EXPECT_EQ(LowRankFamily::make(plain.data(), 5, control, all4), nullptr);
  EXPECT_NE(LowRankFamily::make(v.data(), 5, control, all4), nullptr);
}

}  // namespace
