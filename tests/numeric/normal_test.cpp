// The normal distribution functions against mpmath tables
// (tests/reference/normal/, made by make_normal.py there) and their edge cases.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "host/missing.h"
#include "numeric/normal.h"
#include "tests/numeric/special_reference.h"

namespace {

constexpr double kEps = std::numeric_limits<double>::epsilon();

// The error functions form exp(-y^2) as one exponential of y = x/sqrt(2): the
// rounding of y, of y^2 and the exponential's own error, which grows with its
// argument, each add about (x^2/4) eps relative. Measured: at most 1.0 x^2 eps
// beyond 2.8 (2.7e-13 at |x| = 34.8, 1.6e-14 at 8.7), 6.3e-16 below 1.
double tail_bound(double x) { return 1e-15 + 1.25 * x * x * kEps; }

bool is_dot(double v) { return missing::bits_of(v) == missing::bits_of(missing::ordinary()); }

enum Column { kX, kLower, kUpper, kErf, kErfc, kMills, kLogLower, kLogUpper, kLogDensity };

TEST(NormalFunctions, DistributionFunctionBothTailsAgainstMpmath) {
  reference::WorstError lower;
  for (const auto& r : reference::read_table("normal/normal_functions.csv")) {
    const double x = r[kX];
    EXPECT_LE(reference::relative_error(prob_normal_cdf(x), r[kLower]), tail_bound(x)) << x;
    EXPECT_LE(reference::relative_error(prob_normal_cdf(-x), r[kUpper]), tail_bound(x)) << x;
    lower.add(reference::relative_error(prob_normal_cdf(x), r[kLower]), x);
  }
  // Measured worst: 2.7e-13 relative at x = -34.8.
  EXPECT_LE(lower.error, 3.5e-13) << "at x = " << lower.at;
}

TEST(NormalFunctions, ErrorFunctionsAgainstMpmath) {
  for (const auto& r : reference::read_table("normal/normal_functions.csv")) {
    const double x = r[kX];
    EXPECT_LE(reference::relative_error(erf_value(x), r[kErf]), 5e-16) << x;
    // erfc below the smallest normal double has no relative accuracy to test.
    if (r[kErfc] >= 2.2250738585072014e-308) {
      EXPECT_LE(reference::relative_error(erfc_value(x), r[kErfc]), tail_bound(x * M_SQRT2)) << x;
    }
  }
}

TEST(NormalFunctions, MillsRatioAndLogTailsAgainstMpmath) {
  for (const auto& r : reference::read_table("normal/normal_functions.csv")) {
    const double x = r[kX];
    double ratio = 0;
    ASSERT_EQ(mills_ratio(x, &ratio), 0) << x;
    EXPECT_LE(reference::relative_error(ratio, r[kMills]), tail_bound(x)) << x;
    double log_lower = 0, log_upper = 0, log_density = 0;
    ASSERT_EQ(log_normal_tail(x, &log_lower, &log_upper, &log_density), 0) << x;
    EXPECT_LE(reference::relative_error(log_lower, r[kLogLower]), tail_bound(x)) << x;
    EXPECT_LE(reference::relative_error(log_upper, r[kLogUpper]), tail_bound(x)) << x;
    EXPECT_LE(reference::relative_error(log_density, r[kLogDensity]), 3e-16) << x;
  }
}

TEST(NormalFunctions, WithinOneEMinusFourteenUpToSixSigma) {
  for (const auto& r : reference::read_table("normal/normal_functions.csv")) {
    const double x = r[kX];
    if (std::fabs(x) > 6.5) {
      continue;
    }
    double ratio = 0, lo = 0, up = 0, de = 0;
    mills_ratio(x, &ratio);
    log_normal_tail(x, &lo, &up, &de);
    EXPECT_LE(reference::relative_error(prob_normal_cdf(x), r[kLower]), 1e-14) << x;
    EXPECT_LE(reference::relative_error(erfc_value(x), r[kErfc]), 1e-14) << x;
    EXPECT_LE(reference::relative_error(ratio, r[kMills]), 1e-14) << x;
    EXPECT_LE(reference::relative_error(lo, r[kLogLower]), 1e-14) << x;
    EXPECT_LE(reference::relative_error(up, r[kLogUpper]), 1e-14) << x;
  }
}

TEST(NormalQuantile, AgainstMpmathFromOneEMinus300ToOne) {
  reference::WorstError worst;
  for (const auto& r : reference::read_table("normal/normal_quantile.csv")) {
    const double q = prob_normal_quantile(r[0]);
    worst.add(reference::relative_error(q, r[1]), r[0]);
    if (r[0] >= 1e-300) {
      EXPECT_LE(reference::relative_error(q, r[1]), 1e-14) << r[0];
    }
  }
  // Measured worst: 4.9e-16 relative.
  EXPECT_LE(worst.error, 2e-15) << "at p = " << worst.at;
}

TEST(NormalQuantile, FixedValuesAndSymmetry) {
  EXPECT_EQ(prob_normal_quantile(0.5), 0.0);
  EXPECT_FALSE(std::signbit(prob_normal_quantile(0.5)));
  EXPECT_NEAR(prob_normal_quantile(0.975), 1.959963984540054, 4 * kEps * 1.96);
  EXPECT_EQ(prob_normal_quantile(1 - 0.975), -prob_normal_quantile(0.975));
  EXPECT_EQ(prob_normal_quantile(0.0), -37.64030867301702);
  EXPECT_EQ(prob_normal_quantile(1.0), 7.941345326170997);
  EXPECT_NEAR(prob_normal_quantile(1e-300), -37.0470962994, 1e-9);
  // The smallest positive double is reached by the Newton path too.
  EXPECT_NEAR(prob_normal_quantile(4.9406564584124654e-324), -38.467405617144346, 1e-12);
}

TEST(NormalQuantile, ImpossibleProbabilitiesGiveTheMissingValue) {
  for (double p : {-1e-300, -0.5, -1.0, 1.0 + 1e-15, 2.0, std::numeric_limits<double>::infinity(),
                   -std::numeric_limits<double>::infinity(), std::nan(""), missing::ordinary()}) {
    EXPECT_TRUE(is_dot(prob_normal_quantile(p))) << p;
  }
}

TEST(NormalQuantile, RoundTripsThroughTheDistributionFunction) {
  // Above the median p = Phi(z) keeps only the absolute accuracy of a number
  // near 1, so the round trip is tested on the lower side and just above 0.
  for (double z : {-30.0, -8.5, -3.0, -1.0, -0.01, 0.3, 1.0, 2.0}) {
    EXPECT_NEAR(prob_normal_quantile(prob_normal_cdf(z)), z, 1e-14 * std::max(1.0, std::fabs(z)))
        << z;
  }
}

TEST(NormalFunctions, EdgeCases) {
  EXPECT_EQ(prob_normal_cdf(0.0), 0.5);
  EXPECT_EQ(prob_normal_cdf(-40.0), 0.0);
  EXPECT_EQ(prob_normal_cdf(40.0), 1.0);
  EXPECT_EQ(prob_normal_cdf(-std::numeric_limits<double>::infinity()), 0.0);
  EXPECT_EQ(prob_normal_cdf(std::numeric_limits<double>::infinity()), 1.0);
  for (double x : {0.1, 0.46875, 0.5, 1.0, 3.9, 4.1, 10.0}) {
    EXPECT_EQ(erf_value(-x), -erf_value(x)) << x;
  }
  EXPECT_EQ(erfc_value(-1.0), 2.0 - erfc_value(1.0));
  // Tiny arguments: erf(x) = x times the constant ratio of the first set.
  EXPECT_NEAR(erf_value(1e-300), 1e-300 * 1.1283791670955126, 1e-315);
}

TEST(NormalFunctions, SubnormalLowerTailIsHalvedCorrectly) {
  // Just beyond -37.5 erfc lands below twice the smallest normal double, where
  // halving through the exponent field alone would drop the leading bit.
  // mpmath: ncdf(-37.53) = 1.49327362975667349e-308, ncdf(-37.55) = 7.04433577865353607e-309.
  EXPECT_NEAR(prob_normal_cdf(-37.53), 1.49327362975667349e-308, 1e-320);
  EXPECT_NEAR(prob_normal_cdf(-37.55), 7.04433577865353607e-309, 1e-320);
}

TEST(NormalFunctions, LogTailFarOutUsesTheMillsRatio) {
  double lower = 0, upper = 0, density = 0;
  ASSERT_EQ(log_normal_tail(-40.0, &lower, &upper, &density), 0);
  EXPECT_NEAR(lower, -804.60844201375, 1e-10);
  EXPECT_EQ(upper, 0.0);
  EXPECT_DOUBLE_EQ(density, -800.0 - 0.9189385332046728);
  ASSERT_EQ(log_normal_tail(40.0, &lower, &upper, &density), 0);
  EXPECT_NEAR(upper, -804.60844201375, 1e-10);
  EXPECT_EQ(lower, 0.0);
}

TEST(NormalFunctions, MillsRatioBothSidesOfFive) {
  double r = 0;
  EXPECT_EQ(mills_ratio(5.0, &r), 0);
  EXPECT_NEAR(r, 0.19280810471, 1e-11);
  EXPECT_EQ(mills_ratio(4.999, &r), 0);
  EXPECT_NEAR(r, 0.192844070698244917, 1e-15);
  EXPECT_EQ(mills_ratio(std::numeric_limits<double>::infinity(), &r), 0);
  EXPECT_EQ(r, 0.0);
  // Below -10 the upper tail counts as 1.
  EXPECT_EQ(mills_ratio(-12.0, &r), 0);
  EXPECT_NEAR(r, 4.6589991499869437e+31, 4.66e31 * 1e-14);
}

TEST(NormalFunctions, NotANumberPropagatesOrFails) {
  const double nan = missing::letter('A');
  EXPECT_EQ(missing::bits_of(prob_normal_cdf(nan)), missing::bits_of(nan));
  EXPECT_TRUE(std::isnan(erf_value(nan)));
  EXPECT_TRUE(std::isnan(erfc_value(nan)));
  double lower = 0, upper = 0, density = 0;
  EXPECT_EQ(log_normal_tail(nan, &lower, &upper, &density), 1);
  EXPECT_TRUE(std::isnan(lower) && std::isnan(upper) && std::isnan(density));
  double r = 0;
  EXPECT_EQ(mills_ratio(std::nan(""), &r), 1);
}

}  // namespace
