// The beta and gamma request objects against R (tests/reference/
// beta_gamma_requests/, made by make_beta_gamma_requests.R there): log tails
// and log densities far into both tails, quantiles of either tail, and the
// flag rules and edge cases of the two records.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "host/missing.h"
#include "numeric/beta_gamma_requests.h"
#include "numeric/integrate.h"
#include "numeric/quantile_solver.h"
#include "tests/numeric/special_reference.h"

namespace {

constexpr double kLargest = std::numeric_limits<double>::max();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

using reference::log_error;

BetaRequest beta_at(double x, double a, double b, uint32_t flags = kDistributionTails) {
  BetaRequest r{};
  r.flags = flags;
  r.x = x;
  r.a = a;
  r.b = b;
  return r;
}

GammaRequest gamma_at(double x, double s, uint32_t flags) {
  GammaRequest r{};
  r.flags = flags;
  r.x = x;
  r.shape = s;
  return r;
}

// Measured worst errors over the reference tables, with the bounds asserted:
// beta log tails 9e-14 (at shapes of 1e5, whose log density is a difference
// of logs near 1e6 in size), gamma log tails 3e-12 (the upper tail of shapes
// below 1, moved back from shape s + 1 by a term that cancels by a factor
// x/s), densities within the same.
TEST(BetaRequest, LogTailsAndDensityAgainstR) {
  reference::WorstError tails;
  reference::WorstError density;
  for (const auto& row : reference::read_table("beta_gamma_requests/beta_log_tails.csv")) {
    const double x = row[0], a = row[1], b = row[2];
    BetaRequest r = beta_at(x, a, b);
    ASSERT_EQ(prob_beta_eval(&r), 0) << x << " " << a << " " << b;
    const double bound = 1e-13 + 4e-15 * std::max(a, b);
    const double e = std::max(log_error(r.log_cdf, row[3]), log_error(r.log_upper, row[4]));
    tails.add(e / bound, x);
    EXPECT_LE(e, bound) << "x=" << x << " a=" << a << " b=" << b << " got " << r.log_cdf << " "
                        << r.log_upper;
    EXPECT_LE(log_error(r.log_density, row[5]), bound) << "x=" << x << " a=" << a << " b=" << b;
    density.add(log_error(r.log_density, row[5]) / bound, x);
    // The record's inputs come back unchanged.
    EXPECT_EQ(r.x, x);
    EXPECT_EQ(r.a, a);
    EXPECT_EQ(r.b, b);
    double plain = 0;
    ASSERT_EQ(beta_log_density(x, a, b, &plain), 0);
    EXPECT_EQ(plain, r.log_density);
  }
  EXPECT_LE(tails.error, 1.0);
  EXPECT_LE(density.error, 1.0);
}

TEST(BetaRequest, QuantilesOfEitherTailAgainstR) {
  // Newton or Halley steps serve where the incomplete beta function is
  // representable: there the quantile is within 2e-12 of R's. Far out (tails
  // of 1e-50 and below) the CDF underflows, and the search on -ln(-ln x)
  // settles the logit of the CDF to 1e-7 of its size, as it is asked to.
  reference::WorstError near;
  reference::WorstError far;
  for (const auto& row : reference::read_table("beta_gamma_requests/beta_quantile.csv")) {
    const double tail = row[0], a = row[2], b = row[3], want = row[4];
    const bool upper = row[1] != 0;
    BetaRequest r = beta_at(0.5, a, b, upper ? kDistributionQuantileQ : kDistributionQuantileP);
    (upper ? r.q : r.p) = tail;
    ASSERT_EQ(prob_beta_eval(&r), 0) << tail << " " << upper << " " << a << " " << b;
    // Relative to the distance from the nearer end, where the digits are.
    const double e = std::fabs(r.x - want) / std::min(want, 1 - want);
    // The same error as one in the logit of the CDF, by its slope at R's x.
    BetaRequest at = beta_at(want, a, b, kDistributionTails);
    ASSERT_EQ(prob_beta_eval(&at), 0);
    const double slope = std::exp(at.log_density - at.log_cdf - at.log_upper);
    const double logit_error = slope * std::fabs(r.x - want);
    const double target = std::log(tail) - std::log1p(-tail);
    EXPECT_LE(logit_error, 1.2e-7 * std::max(1.0, std::fabs(target)))
        << "tail " << tail << " upper " << upper << " a=" << a << " b=" << b << " got " << r.x
        << " want " << want;
    if (tail >= 1e-10) {
      near.add(e, want);
      EXPECT_LE(e, 2e-12) << "tail " << tail << " upper " << upper << " a=" << a << " b=" << b
                          << " got " << r.x << " want " << want;
    } else {
      far.add(logit_error / std::fabs(target), want);
    }
  }
  EXPECT_LE(near.error, 2e-12);
  EXPECT_LE(far.error, 1.2e-7);
}

TEST(BetaRequest, FlagRules) {
  // Flags 0 are taken as 1 and written back.
  BetaRequest r = beta_at(0.3, 2, 5, 0);
  ASSERT_EQ(prob_beta_eval(&r), 0);
  EXPECT_EQ(r.flags, kDistributionTails);
  const double log_cdf = r.log_cdf;
  EXPECT_LT(log_cdf, 0);
  // 1 with 4 or 8: the tails at x, no quantile.
  for (const uint32_t flags : {5u, 9u}) {
    BetaRequest t = beta_at(0.3, 2, 5, flags);
    t.p = 0.9;
    t.q = 0.9;
    ASSERT_EQ(prob_beta_eval(&t), 0);
    EXPECT_EQ(t.x, 0.3);
    EXPECT_EQ(t.log_cdf, log_cdf);
  }
  // With flag 4 set, an invalid p fails before the tails.
  BetaRequest bad_p = beta_at(0.3, 2, 5, 5);
  bad_p.p = 1.5;
  EXPECT_EQ(prob_beta_eval(&bad_p), 1);
  // Flag 2 alone: the log density; bits above 8 are ignored.
  BetaRequest d = beta_at(0.3, 2, 5, 2 | 16);
  ASSERT_EQ(prob_beta_eval(&d), 0);
  double want = 0;
  ASSERT_EQ(beta_log_density(0.3, 2, 5, &want), 0);
  EXPECT_EQ(d.log_density, want);
  EXPECT_EQ(d.log_cdf, 0);
  // Invalid shapes and points fail.
  for (const auto& [x, a, b] : {std::tuple{0.3, 0.0, 1.0},
                                {0.3, 1.0, -1.0},
                                {1.2, 1.0, 1.0},
                                {-0.1, 2.0, 2.0},
                                {0.0, 2.0, 2.0},
                                {1.0, 2.0, 0.5},
                                {0.5, kInfinity, 1.0},
                                {0.5, 2.0, std::nan("")}}) {
    BetaRequest f = beta_at(x, a, b);
    EXPECT_EQ(prob_beta_eval(&f), 1) << x << " " << a << " " << b;
  }
  // Shapes beyond 2^31 - 1 are computed: Beta(a, 1) has the CDF x^a, and
  // Beta(1, b) the upper tail (1 - x)^b.
  for (const double big : {3e9, 7.5e12}) {
    BetaRequest f = beta_at(0.5, big, 1.0);
    ASSERT_EQ(prob_beta_eval(&f), 0) << big;
    EXPECT_NEAR(f.log_cdf, big * std::log(0.5), 1e-14 * big * std::log(2.0)) << big;
    BetaRequest g = beta_at(1e-9, 1.0, big);
    ASSERT_EQ(prob_beta_eval(&g), 0) << big;
    EXPECT_NEAR(g.log_upper, big * std::log1p(-1e-9), 1e-14 * big * 1e-9) << big;
  }
}

TEST(BetaRequest, EdgeCases) {
  // p = 1/2 with a = b gives 1/2; q = 0 gives 1, q = 1 gives 0; p = 0 and 1.
  for (const double s : {0.7, 3.0, 250.0}) {
    BetaRequest r = beta_at(0.1, s, s, kDistributionQuantileP);
    r.p = 0.5;
    ASSERT_EQ(prob_beta_eval(&r), 0);
    EXPECT_NEAR(r.x, 0.5, 1e-14) << s;
  }
  const std::tuple<uint32_t, double, double> ends[] = {{kDistributionQuantileQ, 0.0, 1.0},
                                                       {kDistributionQuantileQ, 1.0, 0.0},
                                                       {kDistributionQuantileP, 0.0, 0.0},
                                                       {kDistributionQuantileP, 1.0, 1.0}};
  for (const auto& [flags, prob, want] : ends) {
    BetaRequest r = beta_at(0.4, 2, 3, flags);
    r.p = r.q = prob;
    ASSERT_EQ(prob_beta_eval(&r), 0);
    EXPECT_EQ(r.x, want);
  }
  // The log density at the ends: ln b for a = 1 at 0, "." otherwise.
  double v = 1;
  ASSERT_EQ(beta_log_density(0.0, 1, 1, &v), 0);
  EXPECT_EQ(v, 0.0);
  ASSERT_EQ(beta_log_density(0.0, 1, 3, &v), 0);
  EXPECT_NEAR(v, std::log(3.0), 1e-16);
  ASSERT_EQ(beta_log_density(0.0, 2, 1, &v), 0);
  EXPECT_EQ(missing::code(v), 2);
  ASSERT_EQ(beta_log_density(1.0, 4, 1, &v), 0);
  EXPECT_NEAR(v, std::log(4.0), 1e-16);
  EXPECT_EQ(beta_log_density(1.5, 1, 1, &v), 1);
  // Tails at the ends: the log of 0 is the most negative double.
  BetaRequest lo = beta_at(0.0, 1, 2.5);
  ASSERT_EQ(prob_beta_eval(&lo), 0);
  EXPECT_EQ(lo.log_cdf, -kLargest);
  EXPECT_EQ(lo.log_upper, 0.0);
  BetaRequest hi = beta_at(1.0, 2.5, 1);
  ASSERT_EQ(prob_beta_eval(&hi), 0);
  EXPECT_EQ(hi.log_upper, -kLargest);
  // A target beyond the CDF at a clamp cannot be reached.
  BetaRequest tiny = beta_at(0.5, 0.01, 1, kDistributionQuantileP);
  tiny.p = 1e-6;
  EXPECT_EQ(prob_beta_eval(&tiny), 1);
}

TEST(BetaRequest, LargeShapesNearTheMean) {
  // Near the mean of large shapes the continued fraction needs about
  // sqrt(min(a, b)) terms; it is given 8 sqrt(min(a, b)) beyond its 400, so
  // Beta(s, s) at 1/2 gives both tails 1/2 also for shapes of 1e6 and 5e9.
  for (const double s : {1e6, 5e9}) {
    BetaRequest r = beta_at(0.5, s, s);
    ASSERT_EQ(prob_beta_eval(&r), 0) << s;
    EXPECT_NEAR(r.log_cdf, -std::log(2.0), 1e-10) << s;
    EXPECT_NEAR(r.log_upper, -std::log(2.0), 1e-10) << s;
    EXPECT_EQ(r.x, 0.5);
    EXPECT_EQ(r.a, s);
  }
  // A little further out it agrees with R.
  BetaRequest s = beta_at(0.4999, 1e7, 1e7);
  ASSERT_EQ(prob_beta_eval(&s), 0);
  EXPECT_NEAR(s.log_cdf, -1.684449, 1e-6);
  // With a first shape below 0.1 the other tail is summed where its fraction
  // settles, else the nearer one: tiny x under Beta(0.05, 2) works both ways.
  BetaRequest t = beta_at(1e-5, 0.05, 2);
  ASSERT_EQ(prob_beta_eval(&t), 0);
  BetaRequest u = beta_at(0.9, 0.05, 2);
  ASSERT_EQ(prob_beta_eval(&u), 0);
  EXPECT_LT(t.log_cdf, u.log_cdf);
}

// The relative error of each tail probability given by its log, against the
// probabilities of a far-region table (tests/reference/far_regions/, 50-digit
// mpmath values made by make_far_regions.py there).
double tails_error(double log_lower, double log_upper, double lower, double upper) {
  return std::max(std::fabs(std::expm1(log_lower - std::log(lower))),
                  std::fabs(std::expm1(log_upper - std::log(upper))));
}

TEST(BetaRequest, FarRegionsAgainstMpmath) {
  // Shapes from 1.4e-11 to 5e9 (beyond 2^31 - 1), tails down to 1e-300 and
  // points next to both ends. Shapes below 1e-3 are held to 1e-6, the rest to
  // 1e-9. Measured: 1.4e-10 (Beta(5e9, 5e9) 30 standard deviations below the
  // mean, after 5.6e5 terms of the fraction), 5.6e-8 for shapes below 1e-3 (a =
  // 3.8e-4, b = 1.4e-11 at x = 0.3: the lower tail, about 4e-8, is 1 less the
  // upper there, which costs its last digits).
  reference::WorstError worst;
  reference::WorstError worst_tiny;
  for (const auto& row : reference::read_table("far_regions/incomplete_beta.csv")) {
    const double x = row[0], a = row[1], b = row[2];
    BetaRequest r = beta_at(x, a, b);
    ASSERT_EQ(prob_beta_eval(&r), 0) << "x=" << x << " a=" << a << " b=" << b;
    const double e = tails_error(r.log_cdf, r.log_upper, row[3], row[4]);
    const bool tiny = std::min(a, b) < 1e-3;
    (tiny ? worst_tiny : worst).add(e, x);
    EXPECT_LE(e, tiny ? 1e-6 : 1e-9) << "x=" << x << " a=" << a << " b=" << b;
  }
  EXPECT_LE(worst.error, 2e-10) << worst.at;
  EXPECT_LE(worst_tiny.error, 1e-7) << worst_tiny.at;
}

TEST(BetaRequest, FallbackSearchFindsTheQuantile) {
  // The search on -ln(-ln x) alone, from a poor start, for targets in both
  // tails; its tolerance is 1e-7 in the logit or a step of 1e-7 in L.
  for (const auto& [a, b] : {std::pair{2.0, 3.0}, {0.3, 40.0}, {150.0, 0.8}}) {
    for (const double p : {1e-6, 0.2, 0.7, 0.999}) {
      for (const bool upper : {false, true}) {
        BetaRequest r = beta_at(0.5, a, b, upper ? kDistributionQuantileQ : kDistributionQuantileP);
        (upper ? r.q : r.p) = p;
        r.start_point = 0.5;
        ASSERT_EQ(beta_fallback_quantile(&r), 0) << a << " " << b << " " << p << " " << upper;
        EXPECT_EQ(r.fallback_tolerance, 1e-7);
        BetaRequest check = beta_at(r.x, a, b);
        ASSERT_EQ(prob_beta_eval(&check), 0);
        const double got = upper ? check.log_upper : check.log_cdf;
        EXPECT_NEAR(got, std::log(p), 3e-7 * std::max(1.0, std::fabs(std::log(p))))
            << a << " " << b << " " << p << " " << upper << " x " << r.x;
      }
    }
  }
  // Shapes below its limits and probabilities at the ends fail.
  BetaRequest r = beta_at(0.5, 1e-13, 2, kDistributionQuantileP);
  r.p = 0.3;
  EXPECT_EQ(beta_fallback_quantile(&r), 1);
  r.a = 2;
  r.b = 1e-4;
  EXPECT_EQ(beta_fallback_quantile(&r), 1);
  r.b = 2;
  r.p = 0.99999999999;
  EXPECT_EQ(beta_fallback_quantile(&r), 1);
}

TEST(GammaRequest, LogTailsAndDensityAgainstR) {
  reference::WorstError worst;
  for (const auto& row : reference::read_table("beta_gamma_requests/gamma_log_tails.csv")) {
    const double x = row[0], s = row[1];
    GammaRequest r = gamma_at(x, s, kDistributionTails | kDistributionDensity);
    ASSERT_EQ(prob_gamma_eval(&r), 0) << x << " " << s;
    EXPECT_EQ(r.flags, 3u);
    // The upper tail of shapes below 1 is moved back from shape s + 1 by a
    // term larger than it by about x/s.
    const double bound = 1e-13 + 1e-16 * s + (s < 1 && x > 1 ? 2e-17 * x / s : 0.0);
    const double e = std::max(log_error(r.log_cdf, row[2]), log_error(r.log_upper, row[3]));
    worst.add(e / bound, x);
    EXPECT_LE(e, bound) << "x=" << x << " s=" << s << " got " << r.log_cdf << " " << r.log_upper;
    EXPECT_LE(log_error(r.log_density, row[4]), bound) << "x=" << x << " s=" << s;
  }
  EXPECT_LE(worst.error, 1.0);
}

TEST(GammaRequest, FarRegionsAgainstMpmath) {
  // Shapes from 1e-6 to 1e10, tails down to 1e-300. Within half the shape of
  // the shape from shape 500 on, Temme's expansion in logs; the upper tail of
  // shapes below 1 is summed at the shape itself. Shapes below 1e-3 are held
  // to 1e-6, the rest to 1e-9; the table's shape 4.7e-13 is below the
  // request's least shape 1e-9 and fails. Measured: 3.4e-13 (shape 7e4, 35
  // standard deviations above the mean: a log tail of -677 rounded), 3.6e-15
  // for shapes below 1e-3.
  reference::WorstError worst;
  reference::WorstError worst_tiny;
  for (const auto& row : reference::read_table("far_regions/incomplete_gamma.csv")) {
    const double x = row[0], s = row[1];
    GammaRequest r = gamma_at(x, s, kDistributionTails);
    if (s <= 1e-9) {
      EXPECT_EQ(prob_gamma_eval(&r), 1) << "x=" << x << " s=" << s;
      continue;
    }
    ASSERT_EQ(prob_gamma_eval(&r), 0) << "x=" << x << " s=" << s;
    const double e = tails_error(r.log_cdf, r.log_upper, row[2], row[3]);
    const bool tiny = s < 1e-3;
    (tiny ? worst_tiny : worst).add(e, x);
    EXPECT_LE(e, tiny ? 1e-6 : 1e-9) << "x=" << x << " s=" << s;
  }
  EXPECT_LE(worst.error, 1e-12) << worst.at;
  EXPECT_LE(worst_tiny.error, 1e-14) << worst_tiny.at;
}

TEST(BetaGammaRequests, LogTailsFarBelowTheDoubleRange) {
  // Shapes up to 1e10 with tails as far down as e^-2e9
  // (tests/reference/far_regions/request_log_tails.csv, 50-digit mpmath): the
  // log of the smaller tail relative to its size, the other one next to 0.
  // Measured: 2.2e-15 (Beta(2e3, 7e3) at 0.3, a log tail of -141).
  reference::WorstError worst;
  for (const auto& row : reference::read_table("far_regions/request_log_tails.csv")) {
    const bool beta = row[0] == 0;
    const double x = row[1], a = row[2], b = row[3];
    double log_cdf = 0;
    double log_upper = 0;
    if (beta) {
      BetaRequest r = beta_at(x, a, b);
      ASSERT_EQ(prob_beta_eval(&r), 0) << "x=" << x << " a=" << a << " b=" << b;
      log_cdf = r.log_cdf;
      log_upper = r.log_upper;
    } else {
      GammaRequest r = gamma_at(x, a, kDistributionTails);
      ASSERT_EQ(prob_gamma_eval(&r), 0) << "x=" << x << " s=" << a;
      log_cdf = r.log_cdf;
      log_upper = r.log_upper;
    }
    const double e = std::max(log_error(log_cdf, row[4]), log_error(log_upper, row[5]));
    worst.add(e, x);
    EXPECT_LE(e, 1e-14) << (beta ? "beta" : "gamma") << " x=" << x << " a=" << a << " b=" << b
                        << " got " << log_cdf << " " << log_upper;
  }
  EXPECT_LE(worst.error, 5e-15) << worst.at;
}

TEST(GammaRequest, QuantilesOfEitherTailAgainstR) {
  reference::WorstError lower;
  reference::WorstError upper_worst;
  int unreachable = 0;
  for (const auto& row : reference::read_table("beta_gamma_requests/gamma_quantile.csv")) {
    const double tail = row[0], s = row[2], want = row[3];
    const bool upper = row[1] != 0;
    GammaRequest r = gamma_at(1, s, upper ? kDistributionQuantileQ : kDistributionQuantileP);
    (upper ? r.q : r.p) = tail;
    const int32_t status = prob_gamma_eval(&r);
    if (!upper && status != 0) {
      // The bracketing makes at most 50 geometric steps from its start: a
      // quantile beyond their reach is a failure, with the last point tried.
      ++unreachable;
      EXPECT_GT(r.x, want) << tail << " " << s;
      EXPECT_NEAR(r.x, std::pow(r.shrink_factor, 50), 1e-12 * r.x) << tail << " " << s;
      continue;
    }
    ASSERT_EQ(status, 0) << tail << " " << upper << " " << s;
    const double e = reference::relative_error(r.x, want);
    (upper ? upper_worst : lower).add(e, want);
    // Flag 4 ends on a secant step below 2^-26.5 relative, one step past the
    // last evaluation; flag 8 ends when the solver's evaluation meets 2^-26.5
    // in the logit, which leaves up to about that relative error in x.
    EXPECT_LE(e, upper ? 3e-8 : 1e-12) << "tail " << tail << " upper " << upper << " s=" << s
                                       << " got " << r.x << " want " << want;
  }
  EXPECT_LE(lower.error, 1e-12);
  EXPECT_LE(upper_worst.error, 3e-8);
  EXPECT_LE(unreachable, 10);
}

TEST(GammaRequest, FlagRulesAndEdgeCases) {
  // Flags 0 and 16 fail; 12 runs only the flag-4 quantile.
  for (const uint32_t flags : {0u, 16u, 31u}) {
    GammaRequest r = gamma_at(1, 2, flags);
    EXPECT_EQ(prob_gamma_eval(&r), 1) << flags;
  }
  GammaRequest both = gamma_at(1, 2, 12);
  both.p = 0.3;
  both.q = 0.9;
  ASSERT_EQ(prob_gamma_eval(&both), 0);
  GammaRequest only4 = gamma_at(1, 2, kDistributionQuantileP);
  only4.p = 0.3;
  ASSERT_EQ(prob_gamma_eval(&only4), 0);
  EXPECT_EQ(both.x, only4.x);
  EXPECT_EQ(both.flags, 12u);
  // x = 0 with shape 1/2: the most negative double, 0 and the largest double.
  GammaRequest zero = gamma_at(0, 0.5, kDistributionTails);
  ASSERT_EQ(prob_gamma_eval(&zero), 0);
  EXPECT_EQ(zero.log_cdf, -kLargest);
  EXPECT_EQ(zero.log_upper, 0.0);
  EXPECT_EQ(zero.log_density, kLargest);
  // Flag 2 at x = 0: "." unless the shape is 1.
  GammaRequest d = gamma_at(0, 2, kDistributionDensity);
  ASSERT_EQ(prob_gamma_eval(&d), 0);
  EXPECT_EQ(missing::code(d.log_density), 2);
  d = gamma_at(0, 1, kDistributionDensity);
  ASSERT_EQ(prob_gamma_eval(&d), 0);
  EXPECT_EQ(d.log_density, 0.0);
  d = gamma_at(1, 0, kDistributionDensity);
  EXPECT_EQ(prob_gamma_eval(&d), 1);
  // Invalid points, shapes and probabilities fail; a failed flag-8 quantile
  // holds ".".
  GammaRequest neg = gamma_at(-1, 2, kDistributionTails);
  EXPECT_EQ(prob_gamma_eval(&neg), 1);
  GammaRequest small = gamma_at(1, 1e-10, kDistributionTails);
  EXPECT_EQ(prob_gamma_eval(&small), 1);
  for (const double p : {0.0, -0.5, 0.99999999}) {
    GammaRequest q4 = gamma_at(1, 2, kDistributionQuantileP);
    q4.p = p;
    EXPECT_EQ(prob_gamma_eval(&q4), 1) << p;
    GammaRequest q8 = gamma_at(1, 2, kDistributionQuantileQ);
    q8.q = p;
    EXPECT_EQ(prob_gamma_eval(&q8), 1) << p;
    EXPECT_EQ(missing::code(q8.x), 2);
  }
  // The tolerance and the point floor are raised.
  GammaRequest t = gamma_at(3, 2, kDistributionTails);
  ASSERT_EQ(prob_gamma_eval(&t), 0);
  EXPECT_EQ(t.tolerance, 8.881784197001256e-16);
  EXPECT_EQ(t.point_floor, 2.225073858507202e-305 / 8.881784197001256e-16);
}

TEST(GammaRequest, RoutesAgreeWithEachOther) {
  // Far out (x/s >= 100) the asymptotic series serves, elsewhere the series
  // and fractions; the integration route must give the same tails wherever it
  // is asked directly. Methods 0 series, 3 upper fraction, 4 lower fraction.
  const std::tuple<double, double, int32_t> cases[] = {
      {1000, 2, 1}, {150, 1, 1}, {0.5, 3, 0}, {40, 3, 3}, {1e5, 1e4 + 5, 3}, {0.3, 0.2, 0}};
  for (const auto& [x, s, method] : cases) {
    GammaRequest r = gamma_at(x, s, kDistributionTails);
    ASSERT_EQ(prob_gamma_eval(&r), 0);
    EXPECT_EQ(r.method, method) << x << " " << s;
    GammaRequest integrated = gamma_at(x, s, kDistributionTails);
    integrated.tolerance = 1e-15;
    ASSERT_EQ(gamma_log_tails_integrated(&integrated), 0) << x << " " << s;
    EXPECT_LE(log_error(integrated.log_upper, r.log_upper), 5e-12) << x << " " << s;
    EXPECT_LE(log_error(integrated.log_cdf, r.log_cdf), 5e-12) << x << " " << s;
  }
  // The flag-4 start limits its grow factor to 3, the flag-8 start does not.
  GammaRequest g4 = gamma_at(1, 0.01, kDistributionQuantileP);
  g4.p = 0.9;
  ASSERT_EQ(prob_gamma_eval(&g4), 0);
  EXPECT_EQ(g4.grow_factor, 3.0);
  GammaRequest g8 = gamma_at(1, 0.01, kDistributionQuantileQ);
  g8.q = 0.5;
  ASSERT_EQ(prob_gamma_eval(&g8), 0);
  EXPECT_NEAR(g8.grow_factor, 101.0, 1e-9);
  EXPECT_NEAR(g8.shrink_factor, 1.0 / 101.0, 1e-12);
}

}  // namespace
