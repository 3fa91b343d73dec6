// The limiting Cramer-von Mises distribution, K_1/4 and the Chebyshev series,
// against mpmath (tests/reference/distributions/make_cramer_von_mises.py) and
// the classical critical values of T. W. Anderson and D. A. Darling, Annals of
// Mathematical Statistics 23 (1952) 193-212: F(0.4614) = 0.95, F(0.7435) = 0.99,
// F(1.1679) = 0.999.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "host/missing.h"
#include "numeric/cramer_von_mises.h"
#include "tests/numeric/special_reference.h"

namespace {

bool is_dot(double v) { return missing::bits_of(v) == missing::bits_of(missing::ordinary()); }

double cdf(double x, int32_t* status) {
  CvmRequest r{};
  r.mode = 1;
  r.value = x;
  *status = prob_cramer_von_mises(&r);
  return r.probability;
}

TEST(CramerVonMises, DistributionFunctionAgainstMpmath) {
  reference::WorstError worst;
  for (const auto& r : reference::read_table("distributions/cramer_von_mises.csv")) {
    int32_t status = -1;
    const double got = cdf(r[0], &status);
    ASSERT_EQ(status, 0) << r[0];
    worst.add(reference::relative_error(got, r[1]), r[0]);
  }
  // Measured 7.3e-14 (at x = 0.03, where the leading term's K_1/4 lies in the
  // range 1 <= z < 5); the series stops at 1e-12 relative.
  EXPECT_LE(worst.error, 2e-13) << "at x = " << worst.at;
}

TEST(CramerVonMises, ClassicalCriticalValues) {
  struct Row {
    double x, p;
  };
  for (const Row& row : {Row{0.4614, 0.95}, Row{0.7435, 0.99}, Row{1.1679, 0.999}, Row{0.1, 0.4151},
                         Row{0.2, 0.7325}}) {
    int32_t status = -1;
    EXPECT_NEAR(cdf(row.x, &status), row.p, 5e-5) << row.x;
    EXPECT_EQ(status, 0);
  }
}

TEST(CramerVonMises, DistributionFunctionEdgeCases) {
  int32_t status = -1;
  EXPECT_EQ(cdf(0.0, &status), 0.0);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(cdf(1e-9, &status), 0.0);
  EXPECT_EQ(status, 0);
  // A negative point fails, and so does a point whose series would need more
  // than 99999 terms (or an infinite point, where K_1/4(0) fails): the
  // probability then holds ".", never a number a caller could take for a
  // probability.
  for (double x : {-0.5, 1e12, std::numeric_limits<double>::infinity()}) {
    CvmRequest r{};
    r.mode = 1;
    r.value = x;
    EXPECT_EQ(prob_cramer_von_mises(&r), 1) << x;
    EXPECT_TRUE(is_dot(r.probability)) << x;
  }
  // The tolerance of a zeroed record is raised to 1e-12 and written back.
  CvmRequest r{};
  r.mode = 1;
  r.value = 0.3;
  ASSERT_EQ(prob_cramer_von_mises(&r), 0);
  EXPECT_EQ(r.series_tolerance, 1e-12);
  // Unknown modes fail.
  for (int32_t mode : {0, 3, -1}) {
    CvmRequest bad{};
    bad.mode = mode;
    bad.value = 0.3;
    EXPECT_EQ(prob_cramer_von_mises(&bad), 1);
  }
}

TEST(CramerVonMises, QuantileAgainstMpmath) {
  for (const auto& row : reference::read_table("distributions/cramer_von_mises_quantile.csv")) {
    const double p = row[0];
    CvmRequest r{};
    r.mode = 2;
    r.probability = p;
    ASSERT_EQ(prob_cramer_von_mises(&r), 0) << p;
    EXPECT_EQ(r.target_copy, p);
    EXPECT_EQ(r.probability_tolerance, 1.053671212772351e-8);
    // The search stops once |F - p| < 2^-26.5 p (no absolute tolerance in a
    // zeroed record); F is the distribution function at the returned point.
    EXPECT_LT(std::fabs(r.probability - p), 1.053671212772351e-8 * p) << p;
    int32_t status = -1;
    EXPECT_DOUBLE_EQ(cdf(r.value, &status), r.probability);
    // In x that is within the slope's share: measured 5.7e-6 at p = 0.9999,
    // 3.2e-8 at 0.9.
    EXPECT_NEAR(r.value, row[1], 1e-5 * row[1]) << p;
  }
}

TEST(CramerVonMises, QuantileEdgeCases) {
  for (double p : {0.0, 1.0, 1e-9, 1 - 1e-9}) {
    CvmRequest r{};
    r.mode = 2;
    r.probability = p;
    EXPECT_EQ(prob_cramer_von_mises(&r), 1) << p;
  }
  // p = 0.95 lands near 0.4614.
  CvmRequest r{};
  r.mode = 2;
  r.probability = 0.95;
  ASSERT_EQ(prob_cramer_von_mises(&r), 0);
  EXPECT_NEAR(r.value, 0.4614, 1e-4);
  // A caller's series tolerance is also an absolute tolerance on p.
  CvmRequest loose{};
  loose.mode = 2;
  loose.probability = 0.5;
  loose.series_tolerance = 1e-3;
  ASSERT_EQ(prob_cramer_von_mises(&loose), 0);
  EXPECT_LT(std::fabs(loose.probability - 0.5), 1e-3);
  EXPECT_EQ(loose.series_tolerance, 1e-3);
}

TEST(BesselKQuarter, AgainstMpmath) {
  reference::WorstError outside, between;
  for (const auto& r : reference::read_table("distributions/bessel_k_quarter.csv")) {
    const double z = r[0];
    const double e = reference::relative_error(bessel_k_quarter(z), r[1]);
    (z >= 1 && z < 5 ? between : outside).add(e, z);
  }
  // Measured: 5e-14 at z = 700 (exp_checked near its range's end), 2e-15 below;
  // between 1 and 5, where c0 and a R(a) cancel as K falls, 3.4e-13 at z = 5.
  EXPECT_LE(outside.error, 1e-13) << "at z = " << outside.at;
  EXPECT_LE(between.error, 5e-13) << "at z = " << between.at;
}

TEST(BesselKQuarter, ContinuousAcrossTheRangeEnds) {
  for (double edge : {1.0, 5.0}) {
    const double below = bessel_k_quarter(std::nextafter(edge, 0.0));
    const double above = bessel_k_quarter(edge);
    EXPECT_NEAR(below, above, 5e-13 * above) << edge;
  }
  EXPECT_EQ(bessel_k_quarter(0.0), -1.0);
  EXPECT_EQ(bessel_k_quarter(-2.0), -1.0);
  EXPECT_EQ(bessel_k_quarter(std::nan("")), -1.0);
}

TEST(ChebyshevSeries, Variants) {
  const double a[] = {0.5, -0.25, 0.125, 2.0};
  const auto t = [](int k, double x) { return std::cos(k * std::acos(x)); };
  for (double x : {-1.0, -0.6, 0.0, 0.3, 0.95, 1.0}) {
    double plain = 0, odd = 0, even = 0, shifted = 0;
    for (int k = 0; k < 4; ++k) {
      plain += a[k] * t(k, x);
      odd += a[k] * t(2 * k + 1, x);
      even += a[k] * t(2 * k, x);
      if (x >= 0) {
        shifted += a[k] * t(k, 2 * x - 1);
      }
    }
    struct Case {
      int32_t variant;
      double want;
    };
    for (const Case& c :
         {Case{1, odd}, Case{2, even}, Case{4, plain}, Case{0, plain}, Case{5, plain - a[0] / 2}}) {
      int32_t word = c.variant;
      EXPECT_NEAR(chebyshev_series(a, 4, x, &word), c.want, 1e-14) << c.variant << " " << x;
      EXPECT_EQ(word, 0);
    }
    if (x >= 0) {
      int32_t word = 3;
      EXPECT_NEAR(chebyshev_series(a, 4, x, &word), shifted, 1e-14) << x;
    }
  }
}

TEST(ChebyshevSeries, EdgeCases) {
  const double a[] = {1.0, 2.0};
  int32_t word = 4;
  EXPECT_EQ(chebyshev_series(a, 2, std::nextafter(1.0, 2.0), &word),
            std::numeric_limits<double>::max());
  EXPECT_EQ(word, 1);
  word = 4;
  EXPECT_EQ(chebyshev_series(a, -1, 0.5, &word), std::numeric_limits<double>::max());
  EXPECT_EQ(word, 1);
  word = 4;
  EXPECT_EQ(chebyshev_series(a, 0, 0.5, &word), 0.0);
  EXPECT_EQ(word, 0);
}

}  // namespace
