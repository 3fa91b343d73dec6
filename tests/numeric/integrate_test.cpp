// The trapezoidal integrators on closed-form integrals over the whole line,
// half-lines and finite intervals (mpmath values in tests/reference/integrate/,
// made by make_integrate.py there), in plain and scaled form, and their
// failure rules.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <utility>
#include <vector>

#include "host/missing.h"
#include "numeric/integrate.h"
#include "tests/numeric/special_reference.h"

namespace {

constexpr double kSqrtTwoPi = 2.5066282746310002;
constexpr double kPi = 3.141592653589793;

// An integrand given as ln f(x), with the points it was asked for. In scaled
// mode it stores f relative to the request's running exponent.
struct LogIntegrand {
  explicit LogIntegrand(std::function<double(double)> f) : log_f(std::move(f)) {}
  std::function<double(double)> log_f;
  IntegralRequest* request = nullptr;
  bool scaled = false;
  std::vector<double> points;
  void* pass_through_seen = nullptr;
};

int32_t log_integrand(double x, void* user, double* result, void* pass_through) {
  auto* it = static_cast<LogIntegrand*>(user);
  it->points.push_back(x);
  it->pass_through_seen = pass_through;
  const double l = it->log_f(x);
  if (it->scaled) {
    return integral_store_scaled(it->request, l, result);
  }
  *result = std::exp(l);
  return 0;
}

IntegralRequest request_for(LogIntegrand* it, int32_t transform, double centre, double step,
                            double tol, int32_t halvings, int32_t test_kind) {
  IntegralRequest r{};
  r.transform = transform;
  r.centre = centre;
  r.initial_step = step;
  r.tolerance = tol;
  r.halvings_allowed = halvings;
  r.test_kind = test_kind;
  r.user_data = it;
  r.integrand = log_integrand;
  return r;
}

void make_scaled(IntegralRequest* r, LogIntegrand* it, int32_t running) {
  r->scaled_mode = 1;
  r->base = std::exp(1.0);
  r->running_exponent = running;
  it->scaled = true;
  it->request = r;
}

TEST(IntegrateAdaptive, WholeLineClosedForms) {
  struct Case {
    const char* name;
    std::function<double(double)> log_f;
    double centre;
    double want;
  };
  const Case cases[] = {
      {"Gaussian at its peak", [](double x) { return -x * x / 2; }, 0.0, kSqrtTwoPi},
      {"Gaussian off its peak", [](double x) { return -(x - 1.3) * (x - 1.3) / 2; }, 0.4,
       kSqrtTwoPi},
      {"sech", [](double x) { return -std::log(std::cosh(x)); }, 0.0, kPi},
      {"logistic density", [](double x) { return -x - 2 * std::log1p(std::exp(-x)); }, 2.0, 1.0},
  };
  for (const auto& c : cases) {
    for (const int32_t kind : {0, 1}) {
      LogIntegrand it{c.log_f};
      IntegralRequest r = request_for(&it, 1, c.centre, 1.0, 1e-14, 10, kind);
      double result = 0;
      ASSERT_EQ(integrate_adaptive(&r, &result), 0) << c.name;
      EXPECT_NEAR(result, c.want, 2e-14 * c.want) << c.name << " test kind " << kind;
      EXPECT_LT(r.relative_change, 1e-7) << c.name;
      EXPECT_GE(r.halvings_done, 1);
      EXPECT_EQ(r.tail_factor, 0.33333333333333 * 1e-14);
    }
  }
}

TEST(IntegrateAdaptive, HalfLineGammaIntegrals) {
  // The integral of t^(s-1) e^-t over (a, infinity), centred at the mode
  // where it lies inside, plain for moderate values and scaled for all.
  reference::WorstError worst;
  for (const auto& row : reference::read_table("integrate/gamma_upper.csv")) {
    const double s = row[0], a = row[1], want = row[2];
    for (const bool scaled : {false, true}) {
      // Plain values must stay well inside the double range all along the grid.
      if (!scaled && std::fabs(want) > 50) {
        continue;
      }
      LogIntegrand it{[s](double t) { return (s - 1) * std::log(t) - t; }};
      const double mode = std::max(s - 1, 0.0);
      IntegralRequest r = request_for(&it, 2, a > mode ? a * (1 + 1 / s) : mode,
                                      1 / std::max(1.0, std::log(s)), 1e-15, 30, 1);
      r.lower_limit = a;
      if (scaled) {
        // In scaled form the test compares logs, which are near 0 for an
        // integral near 1: the absolute stop serves there.
        make_scaled(&r, &it, -2147483647);
        r.absolute_stop = 1;
      }
      double result = 0;
      ASSERT_EQ(integrate_adaptive(&r, &result), 0) << s << " " << a << " scaled " << scaled;
      const double got = scaled ? std::log(result) + r.held_exponent : std::log(result);
      // Plain: within 2e-14 relative. Scaled, test kind 1 compares the logs
      // relative to their size, so convergence is declared at a change of
      // tol^(1/2) |ln I| (3e-8 |ln I| here): the error left is far below
      // that, measured 4e-12 |ln I| at worst (e^-t over (500, infinity)).
      const double bound =
          scaled ? 2e-14 + 1e-11 * std::fabs(want) : 2e-14 * std::max(1.0, std::fabs(want));
      const double e = std::fabs(got - want);
      worst.add(e / bound, s);
      EXPECT_LE(e, bound) << "s=" << s << " a=" << a << " scaled " << scaled << " got " << got;
      for (const double x : it.points) {
        ASSERT_GT(x, a);
      }
    }
  }
  EXPECT_LE(worst.error, 1.0);
}

TEST(IntegrateAdaptive, FiniteIntervalBetaIntegrals) {
  for (const auto& row : reference::read_table("integrate/beta_interval.csv")) {
    const double alpha = row[0], beta = row[1], lo = row[2], hi = row[3], want = row[4];
    LogIntegrand it{
        [=](double x) { return (alpha - 1) * std::log(x - lo) + (beta - 1) * std::log(hi - x); }};
    const double mean = lo + (hi - lo) * alpha / (alpha + beta);
    IntegralRequest r = request_for(&it, 3, mean, 0.5, 1e-15, 30, 1);
    r.lower_limit = lo;
    r.upper_limit = hi;
    double result = 0;
    ASSERT_EQ(integrate_adaptive(&r, &result), 0) << alpha << " " << beta << " " << lo << " " << hi;
    EXPECT_EQ(r.width, hi - lo);
    EXPECT_LE(std::fabs(std::log(result) - want), 5e-14)
        << "alpha=" << alpha << " beta=" << beta << " (" << lo << ", " << hi << ") got "
        << std::log(result);
    // The integrand is never asked at a or b: grid points that map onto them
    // are taken as 0 when the value before them is negligible.
    for (const double x : it.points) {
      ASSERT_GT(x, lo);
      ASSERT_LT(x, hi);
    }
  }
  // A centre at b itself is replaced by the grid coordinate 1.
  LogIntegrand it{[](double x) { return std::log(x * (1 - x)); }};
  IntegralRequest r = request_for(&it, 3, 1.0, 0.5, 1e-15, 30, 1);
  r.upper_limit = 1.0;
  double result = 0;
  ASSERT_EQ(integrate_adaptive(&r, &result), 0);
  EXPECT_EQ(r.centre, 1.0);
  EXPECT_EQ(it.points.front(), 0.5);
  EXPECT_NEAR(result, 1.0 / 6.0, 1e-15);
}

TEST(IntegrateAdaptive, ScaledIntegrandRisingFromMinusToPlusThousand) {
  // ln f rises from -1000 at the centre to 1000 at the peak 40 steps on:
  // the scaled result stays finite with the held exponent near 1000.
  LogIntegrand it{[](double x) { return 1000 - (x - 40) * (x - 40) / 2; }};
  IntegralRequest r = request_for(&it, 1, 40 - std::sqrt(4000.0), 1.0, 1e-14, 12, 1);
  make_scaled(&r, &it, -2147483647);
  double result = 0;
  ASSERT_EQ(integrate_adaptive(&r, &result), 0);
  EXPECT_TRUE(std::isfinite(result));
  EXPECT_GE(r.held_exponent, 995);
  EXPECT_LE(r.held_exponent, 1000);
  EXPECT_EQ(r.held_exponent, r.running_exponent);
  EXPECT_NEAR(std::log(result) + r.held_exponent, 1000 + std::log(kSqrtTwoPi), 1e-14 * 1000);
  EXPECT_NEAR(r.log_base, 1.0, 1e-16);
}

TEST(IntegrateAdaptive, FailureRules) {
  // An integrand that is zero at the centre fails at once.
  {
    LogIntegrand it{[](double x) { return x == 0 ? -INFINITY : -x * x; }};
    IntegralRequest r = request_for(&it, 1, 0.0, 1.0, 1e-12, 10, 0);
    double result = -7;
    EXPECT_EQ(integrate_adaptive(&r, &result), 1);
    EXPECT_EQ(it.points.size(), 1u);
    EXPECT_EQ(result, -7);
  }
  // Halvings allowed 0: 1 after the outward sweeps, with their point counts.
  {
    LogIntegrand it{[](double x) { return -x * x / 2; }};
    IntegralRequest r = request_for(&it, 1, 0.0, 1.0, 1e-12, 0, 0);
    double result = 0;
    EXPECT_EQ(integrate_adaptive(&r, &result), 1);
    EXPECT_EQ(static_cast<int32_t>(it.points.size()), 1 + r.points_above + r.points_below);
    EXPECT_GT(r.points_above, 3);
    EXPECT_LT(r.points_above, 20);
    // The trapezoid at step 1 overshoots by about 2 e^(-2 pi^2).
    EXPECT_NEAR(r.estimate, kSqrtTwoPi, 2e-8);
  }
  // A failing integrand, an integrand that sets the error flag, and a value
  // that is missing.
  for (int mode = 0; mode < 3; ++mode) {
    struct Bad {
      int mode;
      IntegralRequest* r;
      int calls = 0;
    } bad{mode, nullptr};
    IntegralRequest r{};
    bad.r = &r;
    r.transform = 1;
    r.initial_step = 1;
    r.tolerance = 1e-12;
    r.halvings_allowed = 5;
    r.user_data = &bad;
    r.integrand = [](double x, void* user, double* out, void*) -> int32_t {
      auto* b = static_cast<Bad*>(user);
      *out = std::exp(-x * x);
      if (++b->calls < 4) {
        return 0;
      }
      if (b->mode == 0) {
        return 3;
      }
      if (b->mode == 1) {
        b->r->error_flag = 1;
      } else {
        *out = missing::ordinary();
      }
      return 0;
    };
    double result = 0;
    EXPECT_EQ(integrate_adaptive(&r, &result), 1) << mode;
    EXPECT_EQ(bad.calls, 4) << mode;
  }
  // A sum beyond 1.3407807929943e154 sets the error flag.
  {
    LogIntegrand it{[](double x) { return 354.0 - x * x / 1e4; }};
    IntegralRequest r = request_for(&it, 1, 0.0, 1.0, 1e-12, 5, 0);
    double result = 0;
    EXPECT_EQ(integrate_adaptive(&r, &result), 1);
    EXPECT_EQ(r.error_flag, 1);
  }
  // Any test kind but 0 and 1 never converges; the refinement ends when a
  // side's total passes max(points allowed, 32767).
  {
    LogIntegrand it{[](double x) { return -x * x / 2; }};
    IntegralRequest r = request_for(&it, 1, 0.0, 0.002, 1e-12, 20, 2);
    double result = 0;
    EXPECT_EQ(integrate_adaptive(&r, &result), 1);
    EXPECT_GT(r.points_above, 32767);
    EXPECT_LT(r.halvings_done, 20);
  }
}

TEST(IntegrateAdaptive, PointsOnALimit) {
  // With a = 1e15 the points a + u for u below 1/16 round to a. The value
  // before such a point is still large: strict limits fail, lenient ones
  // count it as 0 and go on.
  for (const int32_t strict : {1, 0}) {
    LogIntegrand it{[](double x) { return -(x - 1e15) / 4; }};
    IntegralRequest r = request_for(&it, 2, 1e15 + 1, 1.0, 1e-6, 20, 1);
    r.lower_limit = 1e15;
    r.strict_limits = strict;
    double result = 0;
    const int32_t status = integrate_adaptive(&r, &result);
    EXPECT_EQ(r.limit_hit, 1);
    EXPECT_EQ(r.limit_point, 1e15);
    EXPECT_GT(r.limit_value, 0);
    if (strict != 0) {
      EXPECT_EQ(status, 1);
    } else {
      // The part below the first point on the limit is lost: about 2%.
      ASSERT_EQ(status, 0);
      EXPECT_NEAR(result, 4.0, 0.1);
    }
  }
}

TEST(IntegrateAdaptive, PrecisionWordTightensTheRefinement) {
  for (const int32_t word : {0, kIntegralFinePrecision}) {
    LogIntegrand it{[](double x) { return -x * x / 2 + 0.3 * std::sin(x); }};
    IntegralRequest r = request_for(&it, 1, 0.0, 1.5, 1e-12, 10, 1);
    r.precision_word = word;
    double result = 0;
    ASSERT_EQ(integrate_adaptive(&r, &result), 0);
    EXPECT_LT(r.relative_change, word == 0 ? 1e-6 : 1e-9);
  }
}

TEST(IntegrateOneLevel, OneTrapezoidalSum) {
  // First flag set: the centre is set up and evaluated, the sweeps stop by
  // the tail test; the sum times the half-step field.
  LogIntegrand it{[](double x) { return -x * x / 2; }};
  IntegralRequest r = request_for(&it, 1, 0.0, 0.5, 1e-14, 0, 0);
  r.step = 0.5;
  r.half_step = 0.5;
  r.points_above = r.points_below = 10000;
  int marker = 0;
  ASSERT_EQ(integrate_one_level(1, &r, nullptr, &marker), 0);
  EXPECT_NEAR(r.estimate, kSqrtTwoPi, 1e-14);
  EXPECT_EQ(r.reference, r.estimate);
  EXPECT_EQ(it.pass_through_seen, &marker);
  EXPECT_LT(r.points_above, 40);
  // First flag clear: the centre field is a grid coordinate, no centre value
  // is added, and each side runs over its count plus one: the midpoints.
  it.points.clear();
  r.centre = 0.25;
  const int32_t above = r.points_above;
  const int32_t below = r.points_below;
  ASSERT_EQ(integrate_one_level(0, &r, nullptr, nullptr), 0);
  EXPECT_EQ(static_cast<int32_t>(it.points.size()), above + below + 2);
  EXPECT_EQ(it.points.front(), 0.75);
  EXPECT_NEAR(r.estimate + 0.5 * std::exp(-0.25 * 0.25 / 2), kSqrtTwoPi, 1e-13);
}

TEST(IntegralStoreScaled, RaisesTheRunningExponent) {
  IntegralRequest r{};
  r.base = std::exp(1.0);
  r.log_base = 1.0;
  r.inverse_log_base = 1.0;
  r.running_exponent = -2147483647;
  double v = 0;
  ASSERT_EQ(integral_store_scaled(&r, 12.75, &v), 0);
  EXPECT_EQ(r.running_exponent, 12);
  EXPECT_NEAR(v, std::exp(0.75), 1e-15);
  ASSERT_EQ(integral_store_scaled(&r, 3.0, &v), 0);
  EXPECT_EQ(r.running_exponent, 12);
  EXPECT_NEAR(v, std::exp(-9.0), 1e-18);
  ASSERT_EQ(integral_store_scaled(&r, -1e6, &v), 0);
  EXPECT_EQ(v, 0.0);
  EXPECT_EQ(integral_store_scaled(&r, 3e9, &v), 1);
  EXPECT_EQ(r.error_flag, 1);
}

}  // namespace
