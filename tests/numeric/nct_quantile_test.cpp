// Quantiles of the noncentral t distribution against mpmath (tests/reference/
// noncentral_t/): each reference point t is the quantile of its own CDF value,
// so the routines are asked for the probabilities of the table and must give
// back t. Plus the failure rules of the quantile searches.
#include <gtest/gtest.h>

#include <cmath>

#include "host/missing.h"
#include "numeric/noncentral_t.h"
#include "numeric/t_f_chisq.h"
#include "tests/numeric/special_reference.h"

namespace {

constexpr double kTopProbability = 0.9999999894632878;

// One table row as a quantile problem: the lower-tail p and upper-tail q as
// doubles, and the point that the rounded p stands for (t moved by the
// rounding of p, through the density), with the density there.
struct Problem {
  double t, df, delta, p, q, density, t_for_p, t_for_q;
};

std::vector<Problem> problems() {
  std::vector<Problem> out;
  for (const auto& r : reference::read_table("noncentral_t/noncentral_t.csv")) {
    const double t = r[0], df = r[1], delta = r[2];
    const double p = std::exp(r[3]);
    const double q = std::exp(r[4]);
    const double f = std::exp(r[5]);
    if (!(std::min(p, q) >= 1e-12) || !(f > 0)) {
      continue;
    }
    // p rounds to a double with an error that matters where it is near 1:
    // p - P = (p - 1) + Q, exact enough for p >= 1/2; the same for q.
    const double p_off = p >= 0.5 ? (p - 1) + q : 0.0;
    const double q_off = q >= 0.5 ? (q - 1) + p : 0.0;
    out.push_back({t, df, delta, p, q, f, t + p_off / f, t - q_off / f});
  }
  return out;
}

// The absolute error bound of prob_nct_cdf at a point (measured in
// nct_distribution_test.cpp): the series, or the integral.
double cdf_bound(double t, double df, double delta) {
  const bool integration_route = (t < 0 && delta > 0) || std::fabs(delta) > 20;
  return integration_route ? 2e-9 : 2e-14 + 1e-16 * df + 1e-15 * std::fabs(t) / std::sqrt(df);
}

TEST(NoncentralTQuantile, PlainQuantileMeetsItsTolerance) {
  // The search stops once |F(e) - p| <= 1e-6 min(p, 1 - p) and returns the
  // point one secant step on: the distance to the quantile, as a probability
  // through the density, stays within that tolerance plus the error of the
  // distribution function itself relative to min(p, 1 - p) (which dominates
  // far out: 2e-3 at p = 1 - 1e-6 with df = 1, delta = 25, t = 2e7). It fails
  // (status 1, ".") where the distribution function fails, where a secant
  // step has two equal values, or after 71 evaluations; counted.
  reference::WorstError worst;
  int failures = 0;
  for (const Problem& pr : problems()) {
    if (pr.q < 1e-6) {
      continue;  // p = 1 - q carries too few digits of q
    }
    double x = 0;
    if (prob_nct_quantile(pr.p, pr.df, pr.delta, &x) != 0) {
      ++failures;
      EXPECT_EQ(missing::code(x), 2) << pr.p << " " << pr.df << " " << pr.delta;
      continue;
    }
    const double smaller = std::min(pr.p, 1 - pr.p);
    const double bound = 1e-6 * smaller + cdf_bound(pr.t, pr.df, pr.delta);
    const double e = std::fabs(x - pr.t_for_p) * pr.density;
    worst.add(e / bound, pr.t);
    EXPECT_LE(e, bound) << "p=" << pr.p << " df=" << pr.df << " delta=" << pr.delta << " got " << x
                        << " want " << pr.t_for_p;
  }
  EXPECT_LE(worst.error, 1.0);
  EXPECT_LE(failures, 150);
}

TEST(NoncentralTQuantile, RequestQuantileOfP) {
  // Secant steps on the logit of the CDF, ending on a step below 2^-26.5
  // relative (its result the unevaluated point of that step) or logits that
  // agree to the request's tolerance (1e-14, as its caller asks): about
  // 2^-26.5 relative to max(1, |t|), measured 1.3e-8. It fails for p
  // above 0.9999999894632878, and where the geometric bracketing cannot reach
  // the quantile within 50 steps (0 itself, for p = 1/2 and delta = 0).
  reference::WorstError worst;
  for (const Problem& pr : problems()) {
    NoncentralTRequest r{};
    r.flags = kDistributionQuantileP;
    r.p = pr.p;
    r.df = pr.df;
    r.delta = pr.delta;
    r.tolerance = 1e-14;
    const int32_t status = prob_nct_eval(&r);
    if (pr.p > kTopProbability || (pr.delta == 0 && pr.p == 0.5) || std::fabs(pr.t) > 1e9) {
      if (pr.p > kTopProbability || pr.delta == 0) {
        EXPECT_EQ(status, 1) << pr.p << " " << pr.df << " " << pr.delta;
      }
      continue;
    }
    ASSERT_EQ(status, 0) << "p=" << pr.p << " df=" << pr.df << " delta=" << pr.delta;
    const double e = std::fabs(r.x - pr.t_for_p) / std::max(1.0, std::fabs(pr.t));
    worst.add(e, pr.t);
    EXPECT_LE(e, 2e-8) << "p=" << pr.p << " df=" << pr.df << " delta=" << pr.delta << " got "
                       << r.x;
    EXPECT_EQ(r.step_tolerance, 1.053671212772351e-8);
    EXPECT_EQ(r.step_floor, 1.053671212772351e-8);
  }
  EXPECT_LE(worst.error, 2e-8);
}

TEST(NoncentralTQuantile, RequestQuantileOfQ) {
  // Through the quantile solver, which stops when an evaluation's logit is
  // within 2^-26.5 max(1, |T|) of the target T, or when a secant step is
  // below 2^-26.5 relative in x: the distance to the quantile stays within
  // the larger of the two (measured 0.7 of it; 4e-8 relative in x in the
  // heavy tails of df = 1). q above 0.9999999894632878 fails with ".".
  reference::WorstError worst;
  for (const Problem& pr : problems()) {
    NoncentralTRequest r{};
    r.flags = kDistributionQuantileQ;
    r.q = pr.q;
    r.df = pr.df;
    r.delta = pr.delta;
    const int32_t status = prob_nct_eval(&r);
    if (pr.q > kTopProbability) {
      EXPECT_EQ(status, 1);
      EXPECT_EQ(missing::code(r.x), 2);
      continue;
    }
    if (std::fabs(pr.t) > 1e9) {
      continue;  // the log tails there come from the normal approximation
    }
    ASSERT_EQ(status, 0) << "q=" << pr.q << " df=" << pr.df << " delta=" << pr.delta;
    const double target = std::log1p(-pr.q) - std::log(pr.q);
    const double slope = pr.density / (pr.p * pr.q);
    const double bound =
        1.1e-8 * std::max(std::max(1.0, std::fabs(pr.t)), std::max(1.0, std::fabs(target)) / slope);
    const double e = std::fabs(r.x - pr.t_for_q) / bound;
    worst.add(e, pr.t);
    EXPECT_LE(e, 1.0) << "q=" << pr.q << " df=" << pr.df << " delta=" << pr.delta << " got " << r.x;
  }
  EXPECT_LE(worst.error, 1.0);
}

TEST(NoncentralTQuantile, RequestQuantilesAtLargeDf) {
  // df from 150 to 1e10, beyond 2^31 - 1 (the points of
  // tests/reference/noncentral_t/noncentral_t_large_df.csv whose smaller tail
  // is at least 1e-300): the quantile of the smaller tail, flag 4 for the
  // lower and flag 8 for the upper, lands on the table's t within the
  // searches' step tolerance of 2^-26.5 relative to max(1, |t|). Measured:
  // 1.8e-8.
  reference::WorstError worst;
  int solved = 0;
  for (const auto& row : reference::read_table("noncentral_t/noncentral_t_large_df.csv")) {
    const double t = row[0], df = row[1], delta = row[2];
    const bool lower = row[3] < row[4];
    const double log_tail = lower ? row[3] : row[4];
    if (log_tail < -690.0) {
      continue;
    }
    NoncentralTRequest r{};
    r.flags = lower ? kDistributionQuantileP : kDistributionQuantileQ;
    (lower ? r.p : r.q) = std::exp(log_tail);
    r.df = df;
    r.delta = delta;
    r.tolerance = 1e-14;
    ASSERT_EQ(prob_nct_eval(&r), 0) << "t=" << t << " df=" << df << " delta=" << delta;
    const double e = std::fabs(r.x - t) / std::max(1.0, std::fabs(t));
    worst.add(e, t);
    ++solved;
    EXPECT_LE(e, 3e-8) << "t=" << t << " df=" << df << " delta=" << delta << " got " << r.x;
  }
  EXPECT_LE(worst.error, 3e-8) << worst.at;
  EXPECT_GE(solved, 200);
}

TEST(NoncentralTQuantile, CentralCaseIsTheTQuantile) {
  for (const double p : {1e-9, 0.03, 0.5004, 0.9}) {
    for (const double df : {0.8, 5.0, 300.0}) {
      double want = 0, got = 0;
      ASSERT_EQ(prob_t_quantile(p, df, &want), 0);
      ASSERT_EQ(prob_nct_quantile(p, df, 0.0, &got), 0);
      EXPECT_EQ(got, want);
    }
  }
  double x = 0;
  EXPECT_EQ(prob_nct_quantile(0.0, 5.0, 1.0, &x), 1);
  EXPECT_EQ(missing::code(x), 2);
  EXPECT_EQ(prob_nct_quantile(0.4, 0.0, 1.0, &x), 1);
}

TEST(NoncentralTQuantile, SearchesThatCannotFinishFailWithTheMissingValue) {
  // At p = 1e-12 with delta = -1 the CDF was a difference of two terms near 1
  // that took the same value at consecutive points, and the secant step had
  // no denominator; the CDF now takes values below 1e-5 from the log tails,
  // and the search finishes at the request's quantile (checked below).
  double x = 0;
  ASSERT_EQ(prob_nct_quantile(1e-12, 10.0, -1.0, &x), 0);
  const double small_p_quantile = x;
  // In the heavy upper tail of df = 1 the search runs out of its 71
  // evaluations.
  x = 0;
  EXPECT_EQ(prob_nct_quantile(0.99999, 1.0, 10.0, &x), 1);
  EXPECT_EQ(missing::code(x), 2);
  // The request's quantile of p, which the caller asks next, serves both.
  for (const auto& [p, df, delta] : {std::tuple{1e-12, 10.0, -1.0}, {0.99999, 1.0, 10.0}}) {
    NoncentralTRequest r{};
    r.flags = kDistributionQuantileP;
    r.p = p;
    r.df = df;
    r.delta = delta;
    r.tolerance = 1e-14;
    ASSERT_EQ(prob_nct_eval(&r), 0) << p;
    NoncentralTRequest check{};
    check.flags = kDistributionTails;
    check.x = r.x;
    check.df = df;
    check.delta = delta;
    ASSERT_EQ(prob_nct_eval(&check), 0);
    const double logit = std::log(p) - std::log1p(-p);
    EXPECT_NEAR(check.log_cdf - check.log_upper, logit, 1e-9 * std::fabs(logit)) << p;
    if (p == 1e-12) {
      // The plain search stops at |F - p| <= 1e-6 p.
      EXPECT_NEAR(small_p_quantile, r.x, 1e-6 * std::fabs(r.x));
    }
  }
}

TEST(NoncentralTQuantile, StartsAndFailures) {
  // The flag-8 start: the quantile's sign from q against Phi(delta); the
  // solver's factors 1.5 and 0.7.
  NoncentralTRequest r{};
  r.flags = kDistributionQuantileQ;
  r.q = 0.9;
  r.df = 8;
  r.delta = 0.5;
  ASSERT_EQ(prob_nct_eval(&r), 0);
  EXPECT_LT(r.x, 0);
  EXPECT_EQ(r.grow_factor, 1.5);
  EXPECT_EQ(r.shrink_factor, 0.7);
  // Flag 4 below 0: grow 0.7 and shrink 1.5.
  NoncentralTRequest lower{};
  lower.flags = kDistributionQuantileP;
  lower.p = 0.01;
  lower.df = 8;
  lower.delta = 0.5;
  ASSERT_EQ(prob_nct_eval(&lower), 0);
  EXPECT_LT(lower.x, 0);
  EXPECT_EQ(lower.grow_factor, 0.7);
  EXPECT_EQ(lower.shrink_factor, 1.5);
  // p at 0 or the top of the range, and df below 2^-26.5, fail before work.
  for (const auto& [p, df] : {std::pair{0.0, 5.0}, {0.99999999, 5.0}, {0.3, 1e-9}}) {
    NoncentralTRequest f{};
    f.flags = kDistributionQuantileP;
    f.p = p;
    f.df = df;
    f.delta = 1;
    EXPECT_EQ(prob_nct_eval(&f), 1) << p << " " << df;
  }
  for (const double q : {0.0, 0.99999999}) {
    NoncentralTRequest f{};
    f.flags = kDistributionQuantileQ;
    f.q = q;
    f.df = 5;
    f.delta = 1;
    EXPECT_EQ(prob_nct_eval(&f), 1) << q;
    EXPECT_EQ(missing::code(f.x), 2);
  }
}

}  // namespace
