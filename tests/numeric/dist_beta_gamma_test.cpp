// The incomplete beta and gamma functions, the inverse incomplete beta and the
// log of the Beta function against R (tests/reference/distributions/, made by
// make_distributions.R there), their identities and their edge cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "numeric/beta_gamma.h"
#include "tests/numeric/dist_tolerances.h"
#include "tests/numeric/special_reference.h"

namespace {

constexpr double kEps = std::numeric_limits<double>::epsilon();

using dist_tolerance::probability_error;

TEST(IncompleteBeta, AgainstR) {
  reference::WorstError worst;
  reference::WorstError density_worst;
  for (const auto& r : reference::read_table("distributions/incomplete_beta.csv")) {
    const double x = r[0], a = r[1], b = r[2];
    double value = -5, density = -5;
    ASSERT_EQ(incomplete_beta(x, a, b, &value, &density), 0) << x << " " << a << " " << b;
    const double tol = dist_tolerance::beta(a, b);
    worst.add(probability_error(value, r[3]) / tol, x);
    EXPECT_LE(probability_error(value, r[3]), tol) << "x=" << x << " a=" << a << " b=" << b;
    if (r[5] > 1e-300 && r[5] < 1e300) {
      density_worst.add(reference::relative_error(density, r[5]) / tol, x);
      EXPECT_LE(reference::relative_error(density, r[5]), tol)
          << "density x=" << x << " a=" << a << " b=" << b;
    }
  }
  EXPECT_LE(worst.error, 1.0);
  EXPECT_LE(density_worst.error, 1.0);
}

TEST(IncompleteBeta, Identities) {
  // I_x(a, b) = 1 - I_(1-x)(b, a); I_x(1, 1) = x; I_x(a, 1) = x^a.
  for (double x : {0.01, 0.2, 0.5, 0.77}) {
    for (double a : {0.3, 1.0, 2.5, 40.0}) {
      for (double b : {0.7, 3.0, 111.0}) {
        double i1 = 0, i2 = 0, d1 = 0, d2 = 0;
        ASSERT_EQ(incomplete_beta(x, a, b, &i1, &d1), 0);
        ASSERT_EQ(incomplete_beta(1.0 - x, b, a, &i2, &d2), 0);
        EXPECT_NEAR(i1 + i2, 1.0, 4e-15) << x << " " << a << " " << b;
        EXPECT_NEAR(d1, d2, 1e-13 * d1);
      }
    }
    double i = 0, d = 0;
    ASSERT_EQ(incomplete_beta(x, 1.0, 1.0, &i, &d), 0);
    EXPECT_NEAR(i, x, 2 * kEps);
    ASSERT_EQ(incomplete_beta(x, 3.5, 1.0, &i, &d), 0);
    EXPECT_NEAR(i, std::pow(x, 3.5), 1e-14 * std::pow(x, 3.5));
  }
}

TEST(IncompleteBeta, EdgeCases) {
  double i = 7, d = 7;
  EXPECT_EQ(incomplete_beta(0.5, 2, 2, &i, &d), 0);
  EXPECT_NEAR(i, 0.5, kEps);
  EXPECT_NEAR(d, 1.5, 4 * kEps);

  // Shapes above 2147483647 are computed like any other: I_x(a, 1) = x^a and
  // I_x(1, b) = 1 - (1 - x)^b.
  const double near_one = 1 - 1e-10;
  ASSERT_EQ(incomplete_beta(near_one, 1e10, 1, &i, &d), 0);
  EXPECT_NEAR(i, std::exp(1e10 * std::log1p(-(1 - near_one))), 1e-12 * i);
  ASSERT_EQ(incomplete_beta(2e-10, 1, 3e9, &i, &d), 0);
  EXPECT_NEAR(i, -std::expm1(3e9 * std::log1p(-2e-10)), 1e-12 * i);

  // Invalid arguments: -1 with I = -1 and density 0.
  struct Bad {
    double x, a, b;
  };
  for (const Bad& bad : {Bad{-0.1, 1, 1}, Bad{1.1, 1, 1}, Bad{0.5, 0, 1}, Bad{0.5, 1, -2}}) {
    i = 7, d = 7;
    EXPECT_EQ(incomplete_beta(bad.x, bad.a, bad.b, &i, &d), -1);
    EXPECT_EQ(i, -1);
    EXPECT_EQ(d, 0);
  }
  // The ends of the interval.
  EXPECT_EQ(incomplete_beta(0.0, 2, 3, &i, &d), 0);
  EXPECT_EQ(i, 0);
  EXPECT_EQ(d, 0);
  EXPECT_EQ(incomplete_beta(1.0, 2, 3, &i, &d), 0);
  EXPECT_EQ(i, 1);
  EXPECT_EQ(d, 0);

  // A density below e^-708.4 gives 0 or 1 by the side of the mean.
  EXPECT_EQ(incomplete_beta(1e-5, 200, 3, &i, &d), 0);
  EXPECT_EQ(i, 0);
  EXPECT_EQ(d, 0);
  EXPECT_EQ(incomplete_beta(1 - 1e-9, 3, 200, &i, &d), 0);
  EXPECT_EQ(i, 1);
  EXPECT_EQ(d, 0);
}

TEST(IncompleteBeta, DensityBeyondTheLargestDoubleDoesNotOverflow) {
  // x = 1e-320 with a = 0.001: the density is about e^735. The density comes
  // back as the largest double and I keeps its digits: I = x^a / (a B(a, 1)) =
  // x^a for b = 1.
  double i = 0, d = 0;
  ASSERT_EQ(incomplete_beta(1e-320, 0.001, 1.0, &i, &d), 0);
  EXPECT_EQ(d, std::numeric_limits<double>::max());
  EXPECT_NEAR(i, std::pow(1e-320, 0.001), 1e-13);
}

TEST(IncompleteBeta, LargeShapesUseTheCubeRootApproximationOnlyWithoutConvergence) {
  // a = 6000, b = 200 near the mean converges in the continued fraction: the
  // result is the exact one, far closer than the cube-root approximation gets.
  const double a = 6000, b = 200, x = a / (a + b);
  double i = 0, d = 0;
  ASSERT_EQ(incomplete_beta(x, a, b, &i, &d), 0);
  EXPECT_NEAR(i, 0.4910576511248349, 1e-11);  // R: pbeta(6000/6200, 6000, 200)
}

TEST(InverseIncompleteBeta, AgainstR) {
  int failures = 0;
  int rows = 0;
  reference::WorstError worst;
  for (const auto& r : reference::read_table("distributions/inverse_incomplete_beta.csv")) {
    const double p = r[0], a = r[1], b = r[2], want = r[3];
    ++rows;
    double x = 0;
    if (inverse_incomplete_beta(p, a, b, &x) != 0) {
      // The 30 evaluations from the start value do not reach every corner: a
      // failure is reported with x = -1, and never inside the box below.
      ++failures;
      EXPECT_EQ(x, -1);
      EXPECT_FALSE(std::min(p, 1 - p) >= 1e-12 && std::min(a, b) >= 0.5 && std::max(a, b) <= 1e4)
          << "p=" << p << " a=" << a << " b=" << b;
      continue;
    }
    // The search stops once |I - p| < 1e-7 p and takes the step just computed;
    // when p > 1/2 it solves for 1 - x, so x carries an absolute error of half
    // an ulp of 1 on top of the relative one. Measured: within 0.53 of this
    // bound.
    const double err = (std::fabs(x - want) - 1.2e-16) / std::min(want, 1 - want);
    worst.add(err / dist_tolerance::beta(a, b), p);
    EXPECT_LE(err, dist_tolerance::beta(a, b)) << "p=" << p << " a=" << a << " b=" << b;
  }
  EXPECT_LE(worst.error, 1.0);
  // Measured: 246 of 5562 rows, all at extreme p or shapes.
  EXPECT_LE(failures, rows / 20);
}

TEST(InverseIncompleteBeta, EdgeCases) {
  double x = 5;
  EXPECT_EQ(inverse_incomplete_beta(0.0, 2, 3, &x), 0);
  EXPECT_EQ(x, 0);
  EXPECT_EQ(inverse_incomplete_beta(1.0, 2, 3, &x), 0);
  EXPECT_EQ(x, 1);
  EXPECT_EQ(inverse_incomplete_beta(0.5, 2, 2, &x), 0);
  EXPECT_NEAR(x, 0.5, 1e-15);
  // p > 1/2 swaps the shapes and complements: R qbeta(0.9, 2, 5).
  EXPECT_EQ(inverse_incomplete_beta(0.9, 2, 5, &x), 0);
  EXPECT_NEAR(x, 0.51031630655149163, 1e-14);
  // A failing incomplete beta (a zero shape) ends with status 1 and x = -1.
  x = 5;
  EXPECT_EQ(inverse_incomplete_beta(0.3, 0.0, 2, &x), 1);
  EXPECT_EQ(x, -1);
}

TEST(InverseIncompleteBeta, FarTailStartDoesNotOverflow) {
  // p = 1e-300 with both shapes just above 1: the start value's exponential
  // e^(2w) would pass the overflow threshold. The search runs, and reports its
  // outcome by status, never by ending the step.
  double x = 5;
  const int32_t status = inverse_incomplete_beta(1e-300, 1.25, 1.25, &x);
  if (status == 0) {
    double i = 0, d = 0;
    ASSERT_EQ(incomplete_beta(x, 1.25, 1.25, &i, &d), 0);
    EXPECT_NEAR(i, 1e-300, 1e-306);
  } else {
    EXPECT_EQ(x, -1);
  }
}

TEST(IncompleteGamma, AgainstR) {
  reference::WorstError worst;
  int failures = 0;
  for (const auto& r : reference::read_table("distributions/incomplete_gamma.csv")) {
    const double x = r[0], a = r[1];
    double p = 0, q = 0, d = 0;
    if (incomplete_gamma(x, a, &p, &q, &d) != 0) {
      // The series stops at 2000 terms and the continued fractions at about
      // 1000: near the centre of shapes of about 1e5 and more that is too few.
      ++failures;
      EXPECT_EQ(p, -2);
      EXPECT_EQ(q, -2);
      EXPECT_EQ(d, 0);
      EXPECT_GE(a, 1e5) << x;
      EXPECT_LE(std::fabs(x - a), 40 * std::sqrt(a)) << a;
      continue;
    }
    const double tol = dist_tolerance::gamma(x, a);
    const double err = std::max(probability_error(p, r[2]), probability_error(q, r[3]));
    worst.add(err / tol, x);
    EXPECT_LE(err, tol) << "x=" << x << " a=" << a;
    EXPECT_LE(reference::relative_error(d, r[4]), std::max(tol, 3e-7))
        << "density x=" << x << " a=" << a;
  }
  EXPECT_LE(worst.error, 1.0);
  // Temme's expansion covers the centres of shapes 1e6 and 5e7: no failures.
  EXPECT_EQ(failures, 0);
}

TEST(IncompleteGamma, EdgeCases) {
  double p = 0, q = 0, d = 0;
  ASSERT_EQ(incomplete_gamma(1.0, 1.0, &p, &q, &d), 0);
  EXPECT_NEAR(p, 1 - std::exp(-1.0), 2 * kEps);
  EXPECT_NEAR(q, std::exp(-1.0), 2 * kEps);
  EXPECT_NEAR(d, std::exp(-1.0), 2 * kEps);

  ASSERT_EQ(incomplete_gamma(0.0, 1.0, &p, &q, &d), 0);
  EXPECT_EQ(p, 0);
  EXPECT_EQ(q, 1);
  EXPECT_EQ(d, 1);
  ASSERT_EQ(incomplete_gamma(0.0, 2.5, &p, &q, &d), 0);
  EXPECT_EQ(d, 0);
  ASSERT_EQ(incomplete_gamma(3.0, 0.0, &p, &q, &d), 0);
  EXPECT_EQ(p, 1);
  EXPECT_EQ(q, 0);

  for (auto [x, a] : {std::pair{-1.0, 1.0}, std::pair{1.0, -0.5}}) {
    p = q = d = 9;
    EXPECT_EQ(incomplete_gamma(x, a, &p, &q, &d), 1);
    EXPECT_EQ(p, -2);
    EXPECT_EQ(q, -2);
    EXPECT_EQ(d, 0);
  }

  // Shape 0.5 goes through shape 1.5 and the density term: P(1/2, x) =
  // erf(sqrt x), density e^-x / sqrt(pi x).
  for (double x : {0.1, 0.5, 2.0, 9.0}) {
    ASSERT_EQ(incomplete_gamma(x, 0.5, &p, &q, &d), 0);
    EXPECT_NEAR(p, std::erf(std::sqrt(x)), 1e-15);
    EXPECT_NEAR(q, std::erfc(std::sqrt(x)), 1e-14 * std::erfc(std::sqrt(x)));
    EXPECT_NEAR(d, std::exp(-x) / std::sqrt(M_PI * x), 1e-14 * d);
  }
}

TEST(LogBeta, AgainstR) {
  reference::WorstError worst;
  for (const auto& r : reference::read_table("distributions/log_beta.csv")) {
    const double got = log_beta(r[0], r[1]);
    // Relative error away from the zeros of ln B; absolute next to them.
    worst.add(std::fabs(r[2]) > 1e-2 ? reference::relative_error(got, r[2]) : std::fabs(got - r[2]),
              r[0]);
  }
  // Measured 6.3e-15 (the log-gamma form at (14, 0.5)).
  EXPECT_LE(worst.error, 1e-14) << "at a = " << worst.at;
}

TEST(LogBeta, EdgeCases) {
  EXPECT_EQ(log_beta(0, 1), 99);
  EXPECT_EQ(log_beta(1, -3), 99);
  EXPECT_NEAR(log_beta(1, 1), 0, kEps);
  // Both forms on either side of M = 15 agree with R: lbeta(20, 30) and
  // lbeta(14, 30).
  EXPECT_NEAR(log_beta(20, 30), -33.968820791977386, 1e-13);
  EXPECT_NEAR(log_beta(14, 30), -27.723878695147203, 1e-13);
  EXPECT_DOUBLE_EQ(log_beta(14, 30), log_beta(30, 14));
}

}  // namespace
