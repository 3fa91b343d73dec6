// The quantile solver on distribution functions with closed-form quantiles
// (exponential: x = -s ln(1 - p); logistic: x = logit p), driven through every
// scale and step kind, plus its start, bracketing and iteration limits.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "host/missing.h"
#include "numeric/quantile_solver.h"

namespace {

// What the callbacks of one test see: the distribution, the scale to report
// on, and every point evaluated.
struct Problem {
  enum Kind { kExponential, kLogistic, kLogisticInLog2, kRisingTowardsTarget };
  explicit Problem(Kind k, double parameter = 1.0) : kind(k), scale_parameter(parameter) {}
  Kind kind;
  double scale_parameter;  // exponential scale, or the centre in log2 x
  std::vector<double> points;
  double start = 1.0, up = 2.0, down = 0.5;
  int start_calls = 0;
};

// ln F and ln(1 - F) of the problem at x.
void log_tails(const Problem& pr, double x, double* log_lower, double* log_upper) {
  switch (pr.kind) {
    case Problem::kExponential: {
      const double t = std::max(x, 0.0) / pr.scale_parameter;
      *log_lower = std::log(-std::expm1(-t));
      *log_upper = -t;
      return;
    }
    case Problem::kLogistic:
    case Problem::kLogisticInLog2: {
      const double t = pr.kind == Problem::kLogistic ? x : std::log2(x) - pr.scale_parameter;
      *log_lower = -std::log1p(std::exp(-t));
      *log_upper = -std::log1p(std::exp(t));
      return;
    }
    case Problem::kRisingTowardsTarget: {
      // Ignores x: the k-th value has logit -1/k, always below a target of 1/2
      // and never reaching it.
      const double k = static_cast<double>(pr.points.size());
      *log_lower = -std::log1p(std::exp(1.0 / k));
      *log_upper = -std::log1p(std::exp(-1.0 / k));
      return;
    }
  }
}

int32_t evaluate(QuantileSolveRequest* r) {
  auto* pr = static_cast<Problem*>(r->owner);
  pr->points.push_back(r->current_point);
  double lo = 0, up = 0;
  log_tails(*pr, r->current_point, &lo, &up);
  *r->value = r->scale == 0 ? std::exp(lo) : (r->scale == 1 ? lo : up);
  return 0;
}

int32_t start(QuantileSolveRequest* r) {
  auto* pr = static_cast<Problem*>(r->owner);
  ++pr->start_calls;
  r->start = pr->start;
  r->up_factor = pr->up;
  r->down_factor = pr->down;
  return 0;
}

int32_t failing(QuantileSolveRequest*) { return 3; }

// The target, on the request's scale, of the lower-tail probability p.
double target_of(uint32_t scale, double p) {
  return scale == 0 ? p : (scale == 1 ? std::log(p) : std::log1p(-p));
}

QuantileSolveRequest make_request(Problem* pr, uint32_t scale, int32_t kind, double* value) {
  QuantileSolveRequest r{};
  r.scale = scale;
  r.step_kind = kind;
  r.value = value;
  r.value_tolerance = 1e-13;
  r.lower_bound = kind == 2 ? 0.0 : -1e300;
  r.owner = pr;
  r.start_callback = start;
  r.evaluate = evaluate;
  return r;
}

double logit(double p) { return std::log(p / (1 - p)); }

TEST(QuantileSolver, EveryScaleAndStepKindFindsKnownQuantiles) {
  for (uint32_t scale : {0u, 1u, 2u}) {
    for (int32_t kind : {1, 2}) {
      for (uint8_t midpoint : {0, 1}) {
        for (double p : {1e-12, 1e-6, 0.01, 0.3, 0.5, 0.77, 0.99, 1 - 1e-7}) {
          Problem pr(kind == 1 ? Problem::kLogistic : Problem::kExponential);
          pr.start = kind == 1 ? 3.0 : 1.0;
          pr.up = 1.7;
          pr.down = 0.6;
          double value = target_of(scale, p);
          QuantileSolveRequest r = make_request(&pr, scale, kind, &value);
          r.midpoint_safeguard = midpoint;
          ASSERT_EQ(quantile_solve(&r), 0) << scale << " " << kind << " " << p;
          EXPECT_EQ(r.tolerance, 1.053671212772351e-8);
          const double want = kind == 1 ? logit(p) : -std::log1p(-p);
          // The result meets the tolerance 2^-26.5 (relative to p on scale 0, to
          // max(1, |T|) in the logit on scales 1 and 2), or comes from a secant
          // step accepted below it: within a few times that.
          double lo = 0, up = 0;
          log_tails(pr, r.current_point, &lo, &up);
          if (scale == 0) {
            EXPECT_NEAR(std::exp(lo), p, 4e-8 * p)
                << "kind " << kind << " p " << p << " x " << r.current_point << " want " << want;
          } else {
            EXPECT_NEAR(lo - up, logit(p), 4e-8 * std::max(1.0, std::fabs(logit(p))))
                << "scale " << scale << " kind " << kind << " p " << p << " x " << r.current_point
                << " want " << want;
          }
          EXPECT_LE(pr.points.size(), 1u + 70u + 70u * 11u);
        }
      }
    }
  }
}

// With the safeguard, each refinement step after a secant evaluation also
// evaluates the midpoint of the bracket: some evaluated point is exactly the
// midpoint of two earlier points whose values lie on either side of the
// target. Without it, the search evaluates only secant points.
TEST(QuantileSolver, MidpointSafeguardEvaluatesTheBracketMidpoint) {
  auto bracket_midpoints = [](const Problem& pr, double p) {
    std::vector<double> lower;
    for (double x : pr.points) {
      double lo = 0, up = 0;
      log_tails(pr, x, &lo, &up);
      lower.push_back(std::exp(lo));
    }
    int found = 0;
    for (size_t k = 2; k < pr.points.size(); ++k) {
      bool is_midpoint = false;
      for (size_t i = 0; i < k && !is_midpoint; ++i) {
        for (size_t j = 0; j < k && !is_midpoint; ++j) {
          is_midpoint =
              lower[i] < p && lower[j] > p && pr.points[k] == (pr.points[i] + pr.points[j]) / 2.0;
        }
      }
      found += is_midpoint ? 1 : 0;
    }
    return found;
  };
  for (double p : {0.02, 0.3, 0.77, 0.999}) {
    int found[2] = {0, 0};
    for (uint8_t midpoint : {0, 1}) {
      Problem pr(Problem::kExponential);
      pr.start = 40.0;
      pr.up = 1.9;
      pr.down = 0.45;
      double value = p;
      QuantileSolveRequest r = make_request(&pr, 0, 2, &value);
      r.midpoint_safeguard = midpoint;
      ASSERT_EQ(quantile_solve(&r), 0) << p;
      double lo = 0, up = 0;
      log_tails(pr, r.current_point, &lo, &up);
      EXPECT_NEAR(std::exp(lo), p, 4e-8 * p) << p;
      found[midpoint] = bracket_midpoints(pr, p);
    }
    EXPECT_GE(found[1], 1) << p;
    EXPECT_EQ(found[0], 0) << p;
  }
}

TEST(QuantileSolver, StartThatMeetsTheTestReturnsAtOnce) {
  Problem pr(Problem::kExponential);
  pr.start = -std::log1p(-0.4);
  double value = 0.4;
  QuantileSolveRequest r = make_request(&pr, 0, 2, &value);
  r.status = 77;
  ASSERT_EQ(quantile_solve(&r), 0);
  EXPECT_EQ(r.current_point, pr.start);
  EXPECT_EQ(r.status, 77);
  EXPECT_EQ(r.converged, 1);
  EXPECT_EQ(pr.points.size(), 1u);
}

TEST(QuantileSolver, AdditiveStepsTestZeroFirst) {
  // The logistic median is 0: the evaluation at 0 meets the test.
  Problem pr(Problem::kLogistic);
  pr.start = 5.0;
  double value = 0.5;
  QuantileSolveRequest r = make_request(&pr, 0, 1, &value);
  r.status = 77;
  ASSERT_EQ(quantile_solve(&r), 0);
  EXPECT_EQ(r.current_point, 0.0);
  EXPECT_EQ(r.status, 77);
  EXPECT_EQ(pr.start_calls, 1);
  ASSERT_EQ(pr.points.size(), 1u);
  // A quantile below 0 turns the start negative and swaps the factors.
  Problem below(Problem::kLogistic);
  below.start = 5.0;
  below.up = 3.0;
  below.down = 0.25;
  value = 0.01;
  r = make_request(&below, 0, 1, &value);
  ASSERT_EQ(quantile_solve(&r), 0);
  ASSERT_GE(below.points.size(), 3u);
  EXPECT_EQ(below.points[1], -5.0);
  EXPECT_EQ(below.points[2], -5.0 * 0.25);  // the target lies beyond -5: down factor
}

TEST(QuantileSolver, InvalidStarts) {
  // A start below the lower bound.
  Problem pr(Problem::kExponential);
  pr.start = -1.0;
  double value = 0.5;
  QuantileSolveRequest r = make_request(&pr, 0, 2, &value);
  EXPECT_EQ(quantile_solve(&r), 1);
  EXPECT_EQ(r.status, kQuantileSolveInvalidStart);
  EXPECT_TRUE(pr.points.empty());
  // A missing target.
  Problem pr2(Problem::kExponential);
  value = missing::ordinary();
  r = make_request(&pr2, 0, 2, &value);
  EXPECT_EQ(quantile_solve(&r), 1);
  EXPECT_EQ(r.status, kQuantileSolveInvalidStart);
  // An unknown scale and a null value pointer fail before any evaluation.
  Problem pr3(Problem::kExponential);
  value = 0.5;
  r = make_request(&pr3, 3, 2, &value);
  r.status = 77;
  EXPECT_EQ(quantile_solve(&r), 1);
  EXPECT_EQ(r.status, 77);
  r = make_request(&pr3, 0, 2, nullptr);
  EXPECT_EQ(quantile_solve(&r), 1);
  EXPECT_TRUE(pr3.points.empty());
  EXPECT_EQ(pr3.start_calls, 0);
}

TEST(QuantileSolver, FailingCallbacksLeaveTheStatus) {
  Problem pr(Problem::kExponential);
  double value = 0.5;
  QuantileSolveRequest r = make_request(&pr, 0, 2, &value);
  r.status = 77;
  r.start_callback = failing;
  EXPECT_EQ(quantile_solve(&r), 1);
  EXPECT_EQ(r.status, 77);
  r = make_request(&pr, 0, 2, &value);
  r.status = 77;
  r.evaluate = failing;
  EXPECT_EQ(quantile_solve(&r), 1);
  EXPECT_EQ(r.status, 77);
}

TEST(QuantileSolver, UpperTailScaleExpandsTheRightWay) {
  // Scale 2 (log upper tail), start 10, factors 1.5 and 0.7. A target below the
  // value at 10 (the upper tail there is still too large) moves up: 15, 22.5.
  Problem up(Problem::kExponential);
  up.start = 10.0;
  up.up = 1.5;
  up.down = 0.7;
  double value = -30.0;  // quantile 30
  QuantileSolveRequest r = make_request(&up, 2, 2, &value);
  ASSERT_EQ(quantile_solve(&r), 0);
  ASSERT_GE(up.points.size(), 4u);
  EXPECT_EQ(up.points[0], 10.0);
  EXPECT_EQ(up.points[1], 15.0);
  EXPECT_EQ(up.points[2], 22.5);
  EXPECT_NEAR(r.current_point, 30.0, 30.0 * 2e-8);
  // A target above it moves down: 7, 4.9.
  Problem down(Problem::kExponential);
  down.start = 10.0;
  down.up = 1.5;
  down.down = 0.7;
  value = -4.0;
  r = make_request(&down, 2, 2, &value);
  ASSERT_EQ(quantile_solve(&r), 0);
  ASSERT_GE(down.points.size(), 3u);
  EXPECT_EQ(down.points[1], 7.0);
  EXPECT_DOUBLE_EQ(down.points[2], 4.9);
  EXPECT_NEAR(r.current_point, 4.0, 4.0 * 2e-8);
}

TEST(QuantileSolver, BracketingStopsAtSeventySteps) {
  // A logistic in log2 x centred at c, start 1, up factor 2: the target 1/2 is
  // crossed at step ceil(c). A crossing at step 68 is accepted; at 69 or 70, or
  // none within 70, the call fails with status 1.
  for (auto [centre, ok] : {std::pair{67.5, true}, std::pair{68.5, false}, std::pair{69.5, false},
                            std::pair{75.5, false}}) {
    Problem pr(Problem::kLogisticInLog2, centre);
    pr.start = 1.0;
    pr.up = 2.0;
    pr.down = 0.5;
    double value = 0.5;
    QuantileSolveRequest r = make_request(&pr, 0, 2, &value);
    const int32_t rc = quantile_solve(&r);
    if (ok) {
      EXPECT_EQ(rc, 0) << centre;
      EXPECT_NEAR(std::log2(r.current_point), centre, 1e-7 * centre);
    } else {
      EXPECT_EQ(rc, 1) << centre;
      EXPECT_EQ(r.status, 1);
      EXPECT_LE(pr.points.size(), 71u) << centre;
    }
  }
}

TEST(QuantileSolver, RefinementStopsAtSeventyIterations) {
  // Given ends and values that creep towards the target without reaching it:
  // two end evaluations, then 70 secant iterations, then status 1.
  Problem pr(Problem::kRisingTowardsTarget);
  double value = 0.5;
  QuantileSolveRequest r = make_request(&pr, 0, 1, &value);
  r.step_kind = 1;
  r.start_callback = nullptr;
  r.ends_given = 1;
  r.clamped_value = 0.5;
  r.low_point = 0.0;
  r.high_point = 1.0;
  // Additive steps evaluate at 0 first, which counts as the first value.
  EXPECT_EQ(quantile_solve(&r), 1);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(pr.points.size(), 1u + 2u + 70u);
}

TEST(QuantileSolver, MultiplicativeStepIsAtMostEToTheFive) {
  // A logistic in log2 x centred at 1e65, bracketed by factors of 1e10 between
  // 1e60 and 1e70: the first secant step from 1e60 would be a factor of
  // 10^5 = e^11.5, and is cut to e^5.
  const double centre = std::log2(1e65);
  Problem pr(Problem::kLogisticInLog2, centre);
  pr.start = 1.0;
  pr.up = 1e10;
  pr.down = 1e-10;
  double value = 0.5;
  QuantileSolveRequest r = make_request(&pr, 0, 2, &value);
  ASSERT_EQ(quantile_solve(&r), 0);
  EXPECT_NEAR(std::log2(r.current_point), centre, centre * 1e-8);
  const std::size_t bracketing = 8;  // 1, 1e10, ..., 1e70
  ASSERT_GT(pr.points.size(), bracketing);
  EXPECT_EQ(pr.points[bracketing - 1], 1e70);
  EXPECT_NEAR(pr.points[bracketing], 1e60 * std::exp(5.0), 1e60 * std::exp(5.0) * 1e-12);
}

TEST(QuantileSolver, LargeQuantilesAreNotAcceptedOnACoarseStep) {
  // An exponential of scale 1e8, median 6.93e7, by multiplicative steps: a log
  // step is compared with the tolerance as a relative step, so the first
  // secant step (a few percent) is not taken for the answer.
  Problem pr(Problem::kExponential, 1e8);
  pr.start = 1e7;
  pr.up = 1.5;
  pr.down = 0.7;
  double value = 0.5;
  QuantileSolveRequest r = make_request(&pr, 0, 2, &value);
  ASSERT_EQ(quantile_solve(&r), 0);
  EXPECT_NEAR(r.current_point, 1e8 * std::log(2.0), 1e8 * std::log(2.0) * 3e-8);
}

}  // namespace
