// Student's t, F and chi-square probabilities and quantiles against R
// (tests/reference/distributions/, made by make_distributions.R there), and
// their edge cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "host/missing.h"
#include "numeric/t_f_chisq.h"
#include "tests/numeric/dist_tolerances.h"
#include "tests/numeric/special_reference.h"

namespace {

constexpr double kEps = std::numeric_limits<double>::epsilon();

bool is_dot(double v) { return missing::bits_of(v) == missing::bits_of(missing::ordinary()); }

using dist_tolerance::probability_error;

TEST(TQuantile, AgainstR) {
  reference::WorstError worst;
  for (const auto& r : reference::read_table("distributions/t_quantile.csv")) {
    const double p = r[0], df = r[1], want = r[2];
    double q = 99;
    const int32_t status = prob_t_quantile(p, df, &q);
    if (p == 0.5) {
      ASSERT_EQ(status, 0);
      EXPECT_EQ(q, 0) << df;
      continue;
    }
    if (status != 0) {
      // The inversion's 30 evaluations do not reach every far tail (p of 1e-50
      // and below): failure, with 0 stored.
      EXPECT_EQ(q, 0);
      EXPECT_LT(std::min(p, 1 - p), 1e-12) << "p=" << p << " df=" << df;
      continue;
    }
    // Near the centre the expansion keeps two terms beyond the linear one, which
    // leaves 0.2 a^4 (1.3e-11 for the Cauchy distribution at |p - 1/2| =
    // 0.0009); elsewhere t = sqrt(df (1 - x)/x) loses eps/(1 - x) to the
    // cancellation in 1 - x, about eps df/t^2. Measured: within 0.2 of this bound
    // (2e-8 at df = 1e8, p = 0.4).
    const double tol = 2e-11 + 1e-16 * df / (want * want);
    worst.add(reference::relative_error(q, want) / tol, p);
    EXPECT_LE(reference::relative_error(q, want), tol) << "p=" << p << " df=" << df;
  }
  EXPECT_LE(worst.error, 1.0);
}

// One degree of freedom away from the centre: the closed form, against
// mpmath's cot(pi p) (distributions/make_cauchy_quantile.py) from the far
// tails (p = 1e-300, below and above the switch to 1/(pi c) at 1e-150)
// through the quartiles (either side of the switch between cot(pi c) and
// tan(pi (1/2 - c))) to just outside the near-centre band.
TEST(TQuantile, CauchyAgainstMpmath) {
  reference::WorstError worst;
  for (const auto& r : reference::read_table("distributions/cauchy_quantile.csv")) {
    const double p = r[0], want = r[1];
    double q = 0;
    ASSERT_EQ(prob_t_quantile(p, 1.0, &q), 0) << "p=" << p;
    const double err = reference::relative_error(q, want);
    worst.add(err, p);
    EXPECT_LE(err, 4 * kEps) << "p=" << p;
  }
  // Measured: 1 eps (p = 0.2499).
  EXPECT_LE(worst.error, 2 * kEps) << worst.at;
}

TEST(TQuantile, EdgeCases) {
  double q = 0;
  EXPECT_EQ(prob_t_quantile(0.975, 10, &q), 0);
  EXPECT_NEAR(q, 2.2281388519862739, 1e-13);  // R: qt(0.975, 10)
  // Near the centre: the expansion.
  EXPECT_EQ(prob_t_quantile(0.5004, 10, &q), 0);
  EXPECT_NEAR(q, 0.001027991413135546, 2e-16);  // R: qt(0.5004, 10)
  // df below 1 takes the inversion even at the centre.
  q = 5;
  EXPECT_EQ(prob_t_quantile(0.5, 0.5, &q), 0);
  EXPECT_EQ(q, 0);
  // Invalid arguments: status 1, output untouched.
  for (auto [p, df] : {std::pair{0.0, 5.0}, std::pair{1.0, 5.0}, std::pair{0.3, 0.0},
                       std::pair{-0.1, 5.0}, std::pair{0.3, -2.0}}) {
    q = 42;
    EXPECT_EQ(prob_t_quantile(p, df, &q), 1) << p << " " << df;
    EXPECT_EQ(q, 42);
  }
  // Symmetry.
  double lo = 0, hi = 0;
  ASSERT_EQ(prob_t_quantile(0.1, 7.5, &lo), 0);
  ASSERT_EQ(prob_t_quantile(0.9, 7.5, &hi), 0);
  EXPECT_NEAR(lo, -hi, 1e-13 * hi);
  // A probability below the smallest normal double is doubled exactly, not by
  // the exponent field: the result is the quantile of that probability
  // (t = -1/sqrt(2p) for df = 2) or a failure, never the quantile of another p.
  q = 0;
  if (prob_t_quantile(1e-310, 2.0, &q) == 0) {
    EXPECT_NEAR(q, -1.0 / std::sqrt(2e-310), 1e-10 * 7.1e154);
  } else {
    EXPECT_EQ(q, 0);
  }
}

TEST(TTwoSided, AgainstR) {
  reference::WorstError worst;
  for (const auto& r : reference::read_table("distributions/t_two_sided.csv")) {
    const double t2 = r[0];
    const auto df = static_cast<int32_t>(r[1]);
    const double got = prob_t_two_sided(t2, df);
    ASSERT_GE(got, 0) << t2 << " " << df;
    // As the incomplete beta with shapes (df/2, 1/2): measured 1.5e-13 up to
    // df = 1000, 5.7e-9 at 1e8.
    const double tol = 1e-12 + 1e-15 * df;
    worst.add(probability_error(got, r[2]) / tol, t2);
    EXPECT_LE(probability_error(got, r[2]), tol) << "t2=" << t2 << " df=" << df;
  }
  EXPECT_LE(worst.error, 1.0);
}

TEST(TTwoSided, EdgeCases) {
  EXPECT_EQ(prob_t_two_sided(0.0, 5), 1.0);
  EXPECT_EQ(prob_t_two_sided(4.0, 0), -2.0);
  EXPECT_EQ(prob_t_two_sided(-1.0, 5), -2.0);
  EXPECT_NEAR(prob_t_two_sided(1.96 * 1.96, 100000000), 0.049995793069328102, 1e-9);
  // t^2 ~ F(1, df): the two-sided t is the upper F tail.
  EXPECT_NEAR(prob_t_two_sided(2.5, 12), prob_f_upper(2.5, 1, 12), 1e-15);
}

// Large degrees of freedom, up to the largest double (t_large_df.csv of
// make_large_df.R): the upper-tail quantile and the two-sided tail of its
// square, through t and through F(1, df), against R's qt and pt, which are
// the normal ones from 1e20 on. The normalizing transformation keeps them within
// 1e-12 (measured 8.8e-16 for the quantiles, 3.9e-13 for the tails, in the
// tails of 1e-300); the incomplete beta lost about df eps (5.7e-9 at 1e8)
// and failed from 1e18 on.
TEST(TLargeDf, AgainstR) {
  reference::WorstError worst;
  for (const auto& r : reference::read_table("distributions/t_large_df.csv")) {
    const double df = r[0], c = r[1], want_q = r[2], t2 = r[3], want_two = r[4];
    SCOPED_TRACE(testing::Message() << "df " << df << " c " << c);
    double q = 0;
    ASSERT_EQ(prob_t_upper_quantile(c, df, &q), 0);
    worst.add(reference::relative_error(q, want_q) / 1e-12, df);
    EXPECT_LE(reference::relative_error(q, want_q), 1e-12);
    // The lower tail c: the quantile's negative.
    double lower = 0;
    ASSERT_EQ(prob_t_quantile(c, df, &lower), 0);
    EXPECT_EQ(lower, -q);
    const double two = prob_f_upper(t2, 1.0, df);
    worst.add(probability_error(two, want_two) / 1e-12, df);
    EXPECT_LE(probability_error(two, want_two), 1e-12);
    if (df <= std::numeric_limits<int32_t>::max()) {
      EXPECT_EQ(prob_t_two_sided(t2, static_cast<int32_t>(df)), two);
    }
  }
  EXPECT_LE(worst.error, 1.0) << worst.at;
}

// F with a large denominator df (f_large_ddf.csv of make_large_df.R): R's
// upper tail at points near the chi-square limit's quantiles, ndf 2 to 50 and
// ddf 1e12 to the largest double, and the quantile of that tail back at the
// point. The gamma limit keeps both within 1e-12 (measured 3.9e-13 and
// 1.1e-13); the incomplete beta had the tail wrong by 13% (0.0973 for
// 0.1116) from ddf 1e18 on.
TEST(FLargeDenominator, AgainstR) {
  reference::WorstError tails;
  reference::WorstError points;
  for (const auto& r : reference::read_table("distributions/f_large_ddf.csv")) {
    const double ndf = r[0], ddf = r[1], f = r[2], upper = r[3];
    SCOPED_TRACE(testing::Message() << "ndf " << ndf << " ddf " << ddf << " F " << f);
    const double got = prob_f_upper(f, ndf, ddf);
    tails.add(probability_error(got, upper) / 1e-12, f);
    EXPECT_LE(probability_error(got, upper), 1e-12);
    const double back = prob_f_upper_quantile(upper, ndf, ddf);
    points.add(reference::relative_error(back, f) / 1e-12, f);
    EXPECT_LE(reference::relative_error(back, f), 1e-12);
  }
  EXPECT_LE(tails.error, 1.0) << tails.at;
  EXPECT_LE(points.error, 1.0) << points.at;
}

// Upper tails far below 1 - 1/2^53, down to 5e-321 (t_tiny_tail_quantile.csv
// of make_large_df.R, R's log tail solved): the quantile of the tail itself,
// from half a df to 1e4; where it is beyond the largest double (one df below
// 1.8e-309, half a df from 1e-300 on) the routine fails with 0 stored. Below
// the smallest normal double the incomplete beta's tail underflows and is
// summed in logarithms (measured 8.6e-14 at 2.5 df; the inversion failed
// there before).
TEST(TQuantile, TinyTailsAgainstR) {
  reference::WorstError worst;
  for (const auto& r : reference::read_table("distributions/t_tiny_tail_quantile.csv")) {
    const double c = r[0], df = r[1], want = r[2];
    SCOPED_TRACE(testing::Message() << "c " << c << " df " << df);
    double q = 42;
    const int32_t status = prob_t_upper_quantile(c, df, &q);
    if (std::isnan(want)) {
      EXPECT_EQ(status, 1);
      EXPECT_EQ(q, 0);
      continue;
    }
    ASSERT_EQ(status, 0);
    worst.add(reference::relative_error(q, want) / 1e-12, c);
    EXPECT_LE(reference::relative_error(q, want), 1e-12);
    double lower = 0;
    ASSERT_EQ(prob_t_quantile(c, df, &lower), 0);
    EXPECT_EQ(lower, -q);
  }
  EXPECT_LE(worst.error, 1.0) << worst.at;
  // Invalid tails and df: status 1, the output untouched.
  for (auto [a, df] : {std::pair{0.0, 5.0}, std::pair{1.0, 5.0}, std::pair{0.3, 0.0}}) {
    double q = 42;
    EXPECT_EQ(prob_t_upper_quantile(a, df, &q), 1) << a << " " << df;
    EXPECT_EQ(q, 42);
  }
}

TEST(FUpper, AgainstR) {
  reference::WorstError worst;
  for (const auto& r : reference::read_table("distributions/f_upper.csv")) {
    const double f = r[0], ndf = r[1], ddf = r[2], upper = r[3], lower = r[4];
    const double got = prob_f_upper(f, ndf, ddf);
    ASSERT_GE(got, 0) << f << " " << ndf << " " << ddf;
    // The incomplete beta at y = ddf/(F ndf + ddf) with shapes (ddf/2, ndf/2).
    // When F ndf is tiny beside ddf, y rounds next to 1: 1 - y carries a relative
    // error of eps/(1 - y), which reaches the lower tail (the complement of the
    // result) multiplied by ndf/2. Measured: within 0.6 of this bound (1e-3 at
    // F = 2.7e-12, ndf = 0.5, ddf = 1e8, where 1 - y is below eps).
    const double one_minus_y = f * ndf / (f * ndf + ddf);
    const double tol =
        1e-12 + 1e-15 * std::max(ndf, ddf) + std::min(1.0, lower * ndf * kEps / one_minus_y);
    worst.add(probability_error(got, upper) / tol, f);
    EXPECT_LE(probability_error(got, upper), tol) << "F=" << f << " ndf=" << ndf << " ddf=" << ddf;
  }
  EXPECT_LE(worst.error, 1.0);
}

TEST(FUpper, EdgeCases) {
  EXPECT_EQ(prob_f_upper(0, 3, 10), 1);
  EXPECT_EQ(prob_f_upper(-1, 3, 10), -1);
  EXPECT_EQ(prob_f_upper(1, 0, 10), -1);
  EXPECT_EQ(prob_f_upper(1, 3, -10), -1);
  // y = 0 (an F so large that ddf/(F ndf + ddf) underflows): probability 0.
  EXPECT_EQ(prob_f_upper(1e308, 1e10, 1e-10), 0);
  EXPECT_NEAR(prob_f_upper(3.7082648190468444, 3, 10), 0.05, 1e-14);
}

TEST(ChisqUpper, AgainstR) {
  reference::WorstError worst;
  int failures = 0;
  for (const auto& r : reference::read_table("distributions/chisq_upper.csv")) {
    const double x = r[0];
    const auto df = static_cast<int32_t>(r[1]);
    const double got = prob_chisq_upper(x, df);
    if (is_dot(got)) {
      // The incomplete gamma runs out of terms near the centre of very large
      // shapes (df of 2e6 and more here).
      ++failures;
      EXPECT_GE(df, 1000000);
      continue;
    }
    // As the incomplete gamma at (x/2, df/2); df = 1 is shape 1/2, moved from
    // shape 3/2 with the density term. Measured: 3.8e-11 at df = 1 in the far
    // upper tail, 6e-14 for df 2 to 100, 6.8e-12 at df = 1e4, 4.1e-9 at 1e8.
    const double tol = dist_tolerance::gamma(x / 2, df / 2.0);
    worst.add(probability_error(got, r[2]) / tol, x);
    EXPECT_LE(probability_error(got, r[2]), tol) << "x=" << x << " df=" << df;
  }
  EXPECT_LE(worst.error, 1.0);
  // Temme's expansion covers the centre of large shapes: no failures.
  EXPECT_EQ(failures, 0);
}

TEST(ChisqUpper, EdgeCases) {
  EXPECT_NEAR(prob_chisq_upper(3.841458820694124, 1), 0.05, 1e-15);
  // chi-square(2) is exponential with mean 2.
  EXPECT_NEAR(prob_chisq_upper(7.0, 2), std::exp(-3.5), 1e-16);
  EXPECT_TRUE(is_dot(prob_chisq_upper(-1.0, 3)));
  EXPECT_TRUE(is_dot(prob_chisq_upper(1.0, -3)));
  EXPECT_EQ(prob_chisq_upper(0.0, 3), 1);
}

TEST(FQuantile, AgainstR) {
  reference::WorstError worst;
  int failures = 0;
  int rows = 0;
  for (const auto& r : reference::read_table("distributions/f_quantile.csv")) {
    const double alpha = r[0], ndf = r[1], ddf = r[2], want = r[3];
    ++rows;
    const double got = prob_f_upper_quantile(alpha, ndf, ddf);
    if (got < 0) {
      ++failures;
      EXPECT_EQ(got, -1);
      EXPECT_FALSE(std::min(alpha, 1 - alpha) >= 1e-8 && std::min(ndf, ddf) >= 1)
          << alpha << " " << ndf << " " << ddf;
      continue;
    }
    // As the inverse incomplete beta with shapes (ddf/2, ndf/2), w turned into
    // ddf (1 - w)/(ndf w). Measured: 9e-13 up to 1000 degrees of freedom, 2.9e-11
    // at 1e5 and 1e8.
    const double tol = 2e-12 + 1e-15 * std::min(std::max(ndf, ddf), 1e5);
    worst.add(reference::relative_error(got, want) / tol, alpha);
    EXPECT_LE(reference::relative_error(got, want), tol)
        << "alpha=" << alpha << " ndf=" << ndf << " ddf=" << ddf;
    // prob_f_quantile is the same at p = 1 - alpha, wherever that is exact.
    const double p = 1.0 - alpha;
    if (1.0 - p == alpha) {
      double q = 0;
      EXPECT_EQ(prob_f_quantile(p, ndf, ddf, &q), 0);
      EXPECT_EQ(q, got);
    }
  }
  EXPECT_LE(worst.error, 1.0);
  // Measured: 91 of 1944 rows, all in far tails.
  EXPECT_LE(failures, rows / 20);
}

TEST(FQuantile, EdgeCases) {
  double q = 0;
  for (double n : {1.0, 4.0, 17.5, 300.0}) {
    EXPECT_EQ(prob_f_quantile(0.5, n, n, &q), 0);
    EXPECT_NEAR(q, 1.0, 1e-12) << n;
  }
  EXPECT_EQ(prob_f_quantile(0.0, 3, 10, &q), 0);
  EXPECT_EQ(q, 0);
  EXPECT_EQ(prob_f_quantile(1.0, 3, 10, &q), 1);
  EXPECT_EQ(q, -1);
  EXPECT_EQ(prob_f_quantile(0.5, 0, 10, &q), 1);
  EXPECT_EQ(q, -1);
  EXPECT_EQ(prob_f_upper_quantile(0.05, 3, -1), -1);
  EXPECT_EQ(prob_f_upper_quantile(1.5, 3, 10), -1);
  // qf(p, 1, d) = qt((1 + p)/2, d)^2.
  double t = 0;
  ASSERT_EQ(prob_t_quantile(0.975, 9, &t), 0);
  ASSERT_EQ(prob_f_quantile(0.95, 1, 9, &q), 0);
  EXPECT_NEAR(q, t * t, 1e-12 * q);
}

}  // namespace
