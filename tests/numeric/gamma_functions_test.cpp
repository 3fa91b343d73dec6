// Log-gamma, digamma and trigamma against mpmath tables
// (tests/reference/gamma/, made by make_gamma.py there) and their edge cases.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "host/missing.h"
#include "numeric/gamma_functions.h"
#include "tests/numeric/special_reference.h"

namespace {

bool is_dot(double v) { return missing::bits_of(v) == missing::bits_of(missing::ordinary()); }

// Relative error where the function is at least 1e-2 in magnitude; near its
// zeros (log-gamma at 1 and 2, digamma at 1.4616... and between its poles) the
// error is measured absolutely.
constexpr double kNearZero = 1e-2;

struct Errors {
  reference::WorstError relative, absolute;
  void add(double got, double want, double x) {
    if (std::fabs(want) >= kNearZero) {
      relative.add(reference::relative_error(got, want), x);
    } else {
      absolute.add(std::fabs(got - want), x);
    }
  }
};

enum Column { kX, kLogGamma, kDigamma, kTrigamma };

TEST(GammaFunctions, LogGammaAgainstMpmath) {
  Errors e;
  for (const auto& r : reference::read_table("gamma/gamma_functions.csv")) {
    if (r[kX] > 0) {
      e.add(log_gamma(r[kX]), r[kLogGamma], r[kX]);
    }
  }
  // Measured: 4.4e-15 relative (at 0.97, where ln Gamma(x) = -ln x + ln Gamma(x + 1)
  // cancels towards the zero at 1), 7e-17 absolute near the zeros.
  EXPECT_LE(e.relative.error, 1e-14) << "at x = " << e.relative.at;
  EXPECT_LE(e.absolute.error, 2e-16) << "at x = " << e.absolute.at;
}

TEST(GammaFunctions, DigammaAgainstMpmath) {
  Errors e;
  reference::WorstError negative;
  for (const auto& r : reference::read_table("gamma/gamma_functions.csv")) {
    const double x = r[kX];
    double got = 0;
    if (x < 0.5 && std::max(1.0, -x) * 1e-12 > std::fabs(std::floor(0.5 - x) + x)) {
      // Within a relative 1e-12 of a non-positive integer counts as a pole, tiny
      // positive arguments included.
      EXPECT_EQ(digamma(x, &got), 1) << x;
      continue;
    }
    ASSERT_EQ(digamma(x, &got), 0) << x;
    if (x < 0) {
      // The reflection psi(1 - x) - pi cot(pi x) cancels towards the zeros between
      // the poles: the error is relative to the size of psi(1 - x).
      negative.add(
          std::fabs(got - r[kDigamma]) / std::max(std::fabs(r[kDigamma]), std::log(2.0 - x)), x);
      continue;
    }
    e.add(got, r[kDigamma], x);
  }
  // Measured: 8.4e-15 relative (at 1.45, next to the zero), 9.3e-17 absolute near
  // the zeros: the approximation's zero is the double 1.4616321449683622.
  EXPECT_LE(e.relative.error, 1e-14) << "at x = " << e.relative.at;
  EXPECT_LE(e.absolute.error, 2e-16) << "at x = " << e.absolute.at;
  EXPECT_LE(negative.error, 1e-14) << "at x = " << negative.at;
}

TEST(GammaFunctions, TrigammaAgainstMpmath) {
  reference::WorstError worst;
  for (const auto& r : reference::read_table("gamma/gamma_functions.csv")) {
    const double x = r[kX];
    int32_t status = -1;
    const double got = trigamma(x, &status);
    if (x < 0.5 && std::fabs(std::sin(std::numbers::pi * (x - std::nearbyint(x)))) < 1e-12) {
      // Within about 3e-13 of an integer at or below 0 counts as a pole, tiny
      // positive arguments included.
      EXPECT_EQ(status, 1) << x;
      EXPECT_EQ(got, -1e35) << x;
      continue;
    }
    ASSERT_EQ(status, 0) << x;
    worst.add(reference::relative_error(got, r[kTrigamma]), x);
  }
  // Measured: 1.9e-15 relative.
  EXPECT_LE(worst.error, 1e-14) << "at x = " << worst.at;
}

TEST(GammaFunctions, LogMultivariateGammaAgainstMpmath) {
  for (const auto& r : reference::read_table("gamma/log_multivariate_gamma.csv")) {
    double got = 0;
    ASSERT_EQ(log_multivariate_gamma(r[0], static_cast<int32_t>(r[1]), &got), 0) << r[0];
    EXPECT_LE(reference::relative_error(got, r[2]), 1e-14) << r[0] << " p=" << r[1];
  }
}

TEST(GammaFunctions, DigammaDifferenceAgainstMpmath) {
  for (const auto& r : reference::read_table("gamma/digamma_difference.csv")) {
    double got = 0;
    ASSERT_EQ(digamma_difference(r[0], r[1], &got), 0) << r[0] << " " << r[1];
    if (std::max(std::fabs(r[0]), std::fabs(r[1])) * 1e-12 >= std::fabs(r[0] - r[1])) {
      EXPECT_EQ(got, 0.0);  // close arguments count as equal
      continue;
    }
    // The recurrence adds 1 to the smaller argument up to 999 times, each sum
    // rounded; and the two asymptotic remainders are formed apart, which leaves
    // an absolute error of about 1e-20 when the arguments are close (measured
    // 1.3e-20 at 30 and 30 + 1e-9).
    EXPECT_LE(std::fabs(got - r[2]), 2e-13 * std::fabs(r[2]) + 4e-20) << r[0] << " " << r[1];
  }
}

TEST(GammaFunctions, LogGammaEdgeCases) {
  EXPECT_EQ(log_gamma(1.0), 0.0);
  EXPECT_EQ(log_gamma(2.0), 0.0);
  EXPECT_EQ(log_gamma(0.5), std::log(2.0) - 0.12078223763524522);
  EXPECT_NEAR(log_gamma(0.5), 0.5723649429247001, 1e-16);
  // Half-integers through ln Gamma(3/2): 4.5 = 3.5 * 2.5 * 1.5 * Gamma(1.5).
  EXPECT_EQ(log_gamma(4.5), std::log(3.5 * 2.5 * 1.5) - 0.12078223763524522);
  for (double x : {0.0, -2.5, -1.0, 2.2250738585072014e-308,
                   -std::numeric_limits<double>::infinity(), std::nan("")}) {
    EXPECT_EQ(log_gamma(x), -99.0) << x;
  }
  EXPECT_GT(log_gamma(4.9406564584124654e-324 * 2e16), 0.0);
  // Both sides of the switch to Stirling's series agree with the recurrence.
  EXPECT_NEAR(log_gamma(15.0) - log_gamma(14.0), std::log(14.0), 1e-14);
  EXPECT_NEAR(log_gamma(14.999 + 1) - log_gamma(14.999), std::log(14.999), 1e-14);
  EXPECT_EQ(log_gamma(std::numeric_limits<double>::infinity()),
            std::numeric_limits<double>::infinity());
}

TEST(GammaFunctions, StirlingCorrectionIsTheRemainder) {
  for (double x : {15.0, 40.0, 1e3, 1e8}) {
    const double remainder = log_gamma(x) - ((x - 0.5) * std::log(x) - x + 0.9189385332046728);
    EXPECT_NEAR(stirling_correction(x), remainder, 1e-13 * x * std::log(x)) << x;
  }
}

TEST(GammaFunctions, LogMultivariateGammaEdgeCases) {
  double out = 0;
  for (double x : {0.7, 3.0, 12.25}) {
    ASSERT_EQ(log_multivariate_gamma(x, 1, &out), 0);
    EXPECT_EQ(out, log_gamma(x)) << x;
  }
  EXPECT_EQ(log_multivariate_gamma(1.0, 3, &out), 1);  // y = 0
  EXPECT_TRUE(is_dot(out));
  EXPECT_EQ(log_multivariate_gamma(5.0, 0, &out), 1);
  EXPECT_TRUE(is_dot(out));
  EXPECT_EQ(log_multivariate_gamma(std::nan(""), 2, &out), 1);
  EXPECT_TRUE(is_dot(out));
  // Gamma_2(x) = sqrt(pi) Gamma(x) Gamma(x - 1/2).
  ASSERT_EQ(log_multivariate_gamma(3.0, 2, &out), 0);
  EXPECT_NEAR(out, 0.5 * std::log(std::numbers::pi) + std::log(2.0) + log_gamma(2.5), 1e-15);
}

TEST(GammaFunctions, DigammaEdgeCases) {
  double out = 0;
  ASSERT_EQ(digamma(1.0, &out), 0);
  EXPECT_NEAR(out, -0.5772156649015329, 1e-16);
  for (double x : {-1.0, 0.0, -7.0, -1.0 + 1e-13, -3e9, std::nan("")}) {
    out = 0;
    EXPECT_EQ(digamma(x, &out), 1) << x;
    EXPECT_TRUE(is_dot(out)) << x;
  }
  // Reflection: psi(1 - x) - psi(x) = pi cot(pi x).
  double a = 0, b = 0;
  ASSERT_EQ(digamma(-1.5, &a), 0);
  ASSERT_EQ(digamma(2.5, &b), 0);
  EXPECT_NEAR(b - a, std::numbers::pi / std::tan(std::numbers::pi * -1.5), 1e-13);
  EXPECT_NEAR(a, 0.70315664064524319, 1e-15);  // mpmath digamma(-1.5)
  // Both sides of the switch to the asymptotic series: psi(x + 1) - psi(x) = 1/x.
  ASSERT_EQ(digamma(19.5, &a), 0);
  ASSERT_EQ(digamma(20.5, &b), 0);
  EXPECT_NEAR(b - a, 1 / 19.5, 1e-15);
}

TEST(GammaFunctions, DigammaDifferenceEdgeCases) {
  double out = 1;
  EXPECT_EQ(digamma_difference(30.0, 30.0, &out), 0);
  EXPECT_EQ(out, 0.0);
  ASSERT_EQ(digamma_difference(1000.5, 1000.0, &out), 0);
  EXPECT_NEAR(out, 5.00124999984e-4, 1e-14);
  double back = 0;
  ASSERT_EQ(digamma_difference(1000.0, 1000.5, &back), 0);
  EXPECT_EQ(back, -out);
  out = 1;
  EXPECT_EQ(digamma_difference(-2.0, 5.0, &out), 1);  // pole on the direct path
  EXPECT_EQ(out, 0.0);
  out = 1;
  EXPECT_EQ(digamma_difference(-3.0, 25.0, &out), 1);  // pole on the asymptotic path
  EXPECT_EQ(out, 0.0);
}

TEST(GammaFunctions, TrigammaEdgeCases) {
  int32_t status = -1;
  EXPECT_NEAR(trigamma(1.0, &status), 1.6449340668482264, 4e-16);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(trigamma(0.0, &status), -1e35);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(trigamma(-4.0, &status), -1e35);
  EXPECT_EQ(status, 1);
  // Reflection with the asymptotic series at 1 - x = 31.5.
  EXPECT_NEAR(trigamma(-30.5, &status), 9.83734913282068493, 1e-13);  // mpmath psi(1, -30.5)
  EXPECT_EQ(status, 0);
  EXPECT_NEAR(trigamma(1e36, &status), 1e-36, 1e-50);
  EXPECT_TRUE(is_dot(trigamma(std::nan(""), &status)));
  EXPECT_EQ(status, 1);
  // psi'(x) + psi'(1 - x) = pi^2 / sin^2(pi x).
  for (double x : {-7.3, -0.25, 0.1, 0.37}) {
    const double s = std::sin(std::numbers::pi * x);
    EXPECT_NEAR(trigamma(x, &status) + trigamma(1 - x, &status),
                std::numbers::pi * std::numbers::pi / (s * s), 1e-12)
        << x;
  }
}

}  // namespace
