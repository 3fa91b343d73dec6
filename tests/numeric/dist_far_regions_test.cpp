// The t, F, chi-square, incomplete beta and incomplete gamma routines in their
// far regions against 50-digit references (tests/reference/far_regions/, made
// by make_far_regions.py there): shapes and degrees of freedom from 1e-13 to
// 1e10, tails down to 1e-300, points next to the centre of large-df t and next
// to the ends of the beta range. Each test states the bound it measured.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>

#include "host/missing.h"
#include "numeric/beta_gamma.h"
#include "numeric/gamma_functions.h"
#include "numeric/noncentral_t.h"
#include "numeric/t_f_chisq.h"
#include "tests/numeric/dist_tolerances.h"
#include "tests/numeric/special_reference.h"

namespace {

using dist_tolerance::probability_error;

bool is_dot(double v) { return missing::bits_of(v) == missing::bits_of(missing::ordinary()); }

// The error of a pair of tails: each relative while it is at most 1/2.
double tails_error(double lower, double upper, double want_lower, double want_upper) {
  return std::max(probability_error(lower, want_lower), probability_error(upper, want_upper));
}

TEST(FarRegions, IncompleteBeta) {
  reference::WorstError worst;
  reference::WorstError worst_tiny;
  for (const auto& r : reference::read_table("far_regions/incomplete_beta.csv")) {
    const double x = r[0], a = r[1], b = r[2];
    double lower = 0, upper = 0, d = 0;
    ASSERT_EQ(incomplete_beta_tails(x, 1 - x, a, b, log_beta(a, b), &lower, &upper, &d), 0)
        << "x=" << x << " a=" << a << " b=" << b;
    const double err = tails_error(lower, upper, r[3], r[4]);
    // Shapes below 1e-3 are held to 1e-6, the rest to 1e-9.
    const bool tiny = std::min(a, b) < 1e-3;
    (tiny ? worst_tiny : worst).add(err, x);
    EXPECT_LE(err, tiny ? 1e-6 : 1e-9) << "x=" << x << " a=" << a << " b=" << b;
    // The public routine gives the same lower tail.
    double i = 0;
    ASSERT_EQ(incomplete_beta(x, a, b, &i, &d), 0);
    EXPECT_EQ(i, lower);
  }
  // Measured: 1.4e-10 (Beta(5e9, 5e9) 30 standard deviations below its mean), 8.0e-8 for
  // shapes below 1e-3 (a = 3.8e-4, b = 1.4e-11 at x next to 1, where the lower tail
  // is 1 less the upper and only the series in x would keep its digits).
  EXPECT_LE(worst.error, 2e-10) << worst.at;
  EXPECT_LE(worst_tiny.error, 1e-7) << worst_tiny.at;
}

TEST(FarRegions, IncompleteGamma) {
  reference::WorstError worst;
  reference::WorstError worst_tiny;
  for (const auto& r : reference::read_table("far_regions/incomplete_gamma.csv")) {
    const double x = r[0], a = r[1];
    double p = 0, q = 0, d = 0;
    ASSERT_EQ(incomplete_gamma(x, a, &p, &q, &d), 0) << "x=" << x << " a=" << a;
    const double err = tails_error(p, q, r[2], r[3]);
    const bool tiny = a < 1e-3;
    (tiny ? worst_tiny : worst).add(err, x);
    EXPECT_LE(err, tiny ? 1e-6 : 1e-9) << "x=" << x << " a=" << a;
  }
  // Measured: 4.0e-13 (a = 4e9 at 35 standard deviations, a tail near 1e-268
  // whose log of -616 carries a few units of its last place), 2.1e-14 for
  // shapes below 1e-3.
  EXPECT_LE(worst.error, 1e-12) << worst.at;
  EXPECT_LE(worst_tiny.error, 5e-14) << worst_tiny.at;
}

TEST(FarRegions, ChisqUpperBeyondTheSeriesLimit) {
  reference::WorstError worst;
  for (const auto& r : reference::read_table("far_regions/chisq_upper.csv")) {
    const double x = r[0];
    const auto df = static_cast<int32_t>(r[1]);
    const double got = prob_chisq_upper(x, df);
    ASSERT_FALSE(is_dot(got)) << "x=" << x << " df=" << df;
    const double err = probability_error(got, r[2]);
    worst.add(err, x);
    EXPECT_LE(err, 1e-9) << "x=" << x << " df=" << df;
  }
  // Measured: 4.8e-14 (df 150001).
  EXPECT_LE(worst.error, 1e-13) << worst.at;
}

TEST(FarRegions, TQuantileAndDistributionFunction) {
  reference::WorstError worst_quantile;
  reference::WorstError worst_quantile_small_df;
  reference::WorstError worst_cdf;
  for (const auto& r : reference::read_table("far_regions/t_quantile.csv")) {
    const double p = r[0], df = r[1], t = r[2], lower = r[3], upper = r[4];
    double q = 0;
    ASSERT_EQ(prob_t_quantile(p, df, &q), 0) << "p=" << p << " df=" << df;
    const double err = reference::relative_error(q, t);
    (df < 0.1 ? worst_quantile_small_df : worst_quantile).add(err, df);
    EXPECT_LE(err, 1e-9) << "p=" << p << " df=" << df;
    // The distribution function at the recorded t, both tails.
    double got = 0;
    ASSERT_EQ(prob_nct_cdf(t, df, 0.0, &got), 0) << "t=" << t << " df=" << df;
    const double cdf_err = probability_error(got, lower);
    worst_cdf.add(cdf_err, df);
    EXPECT_LE(cdf_err, 1e-9) << "t=" << t << " df=" << df;
    // The two-sided tail at whole df within the int range.
    if (df == std::floor(df) && df < 2147483647.0 && df >= 1 && std::isfinite(t * t)) {
      const double two = prob_t_two_sided(t * t, static_cast<int32_t>(df));
      const double want = 2 * std::min(lower, upper);
      EXPECT_LE(probability_error(two, want), 1e-9) << "t=" << t << " df=" << df;
    }
  }
  // Measured: quantiles 5.0e-13 (the Cauchy distribution at p = 1e-300, where
  // ln t = 690 carries 690 eps), and for df 0.004 and 0.02 2.8e-11 (t = -9.7e97
  // at df 0.004, where the tail falls as t^-df, so that its relative error of
  // about 1e-13 becomes 1e-13/df in t; 1.4e-9 at p = 0.52 before the Newton
  // polish between the quartiles); the distribution function 1.1e-13 up to df 1e3
  // and 9.9e-11 at df 1e10, t = -9.26 (P = 1e-20, the continued fraction of
  // I_y(1/2, 5e9) with y q = 43; within the 1e-9 goal, not traced further).
  EXPECT_LE(worst_quantile.error, 1e-12) << "df " << worst_quantile.at;
  EXPECT_LE(worst_quantile_small_df.error, 5e-11) << "df " << worst_quantile_small_df.at;
  EXPECT_LE(worst_cdf.error, 2e-10) << "df " << worst_cdf.at;
}

TEST(FarRegions, FUpperTail) {
  reference::WorstError worst;
  for (const auto& r : reference::read_table("far_regions/f_upper.csv")) {
    const double f = r[0], ndf = r[1], ddf = r[2];
    const double got = prob_f_upper(f, ndf, ddf);
    const double err = probability_error(got, r[3]);
    worst.add(err, f);
    EXPECT_LE(err, 1e-9) << "f=" << f << " ndf=" << ndf << " ddf=" << ddf;
  }
  // Measured: 7.6e-12 (F(5e9, 5e9) at 1.00001).
  EXPECT_LE(worst.error, 1e-11) << worst.at;
}

TEST(FarRegions, FQuantiles) {
  reference::WorstError worst;
  for (const auto& r : reference::read_table("far_regions/f_upper_quantile.csv")) {
    const double got = prob_f_upper_quantile(r[0], r[1], r[2]);
    const double err = reference::relative_error(got, r[3]);
    worst.add(err, r[0]);
    EXPECT_LE(err, 1e-9) << "alpha=" << r[0] << " ndf=" << r[1] << " ddf=" << r[2];
  }
  for (const auto& r : reference::read_table("far_regions/f_lower_quantile.csv")) {
    double got = 0;
    ASSERT_EQ(prob_f_quantile(r[0], r[1], r[2], &got), 0)
        << "p=" << r[0] << " ndf=" << r[1] << " ddf=" << r[2];
    const double err = reference::relative_error(got, r[3]);
    worst.add(err, r[0]);
    EXPECT_LE(err, 1e-9) << "p=" << r[0] << " ndf=" << r[1] << " ddf=" << r[2];
  }
  // Measured: 1.4e-13.
  EXPECT_LE(worst.error, 3e-13) << worst.at;
}

// Inputs at the ends of the double range: a sound value, or the missing value
// with a failure status, never a plain NaN reported as a success.
TEST(FarRegions, QuantilesAtTinyTailsWithOneLargeDf) {
  // tests/reference/far_regions/far_quantiles.csv (make_far_quantiles.py):
  // the F upper-tail quantile at alpha from 1e-50 to 1e-290 with ddf 1e6 and
  // 8.95e7, the F lower quantile at p down to 1e-260 with ndf 7.19e8, the t
  // quantile at p from 1e-120 to 1e-280 with df 723 to 9109, and the
  // incomplete beta with one shape next to 0 and the other large or next to
  // 0 too. Before: -1 from the F quantiles and status 1 from the t quantile
  // (the tail falls faster than the Newton steps on the log of the point
  // assume, a step overshot into a tail that underflows and the search gave
  // up); status -1 from the beta at x = 6.33e-6, a = 0.00349, b = 25692 (the
  // continued fraction on the side chosen does not settle) and 2.5e-7 off at
  // x = 0.99999611, a = 6.77e-5, b = 1.65e-13 (1 less a tail next to 1).
  int seen[5] = {};
  for (const auto& r : reference::read_table("far_regions/far_quantiles.csv")) {
    const int kind = static_cast<int>(r[0]);
    const double p = r[1], u = r[2], v = r[3], want = r[4];
    double got = 0;
    double d = 0;
    int32_t status = 0;
    switch (kind) {
      case 1:
        got = prob_f_upper_quantile(p, u, v);
        status = got < 0 ? 1 : 0;
        break;
      case 2:
        status = prob_f_quantile(p, u, v, &got);
        break;
      case 3:
        status = prob_t_quantile(p, u, &got);
        break;
      default:
        status = incomplete_beta(p, u, v, &got, &d);
        break;
    }
    ++seen[kind];
    ASSERT_EQ(status, 0) << kind << " " << p << " " << u << " " << v;
    EXPECT_LE(std::fabs(got - want), 1e-9 * std::fabs(want))
        << kind << " " << p << " " << u << " " << v << " got " << got << " want " << want;
  }
  for (int kind = 1; kind <= 4; ++kind) {
    EXPECT_GE(seen[kind], 2) << kind;
  }
}

TEST(FarRegions, SpecialInputs) {
  // Both shapes at the smallest normal double: ln B is finite and the
  // incomplete beta is b/(a + b) = 1/2 to double precision inside (0, 1).
  const double tiny = DBL_MIN;
  EXPECT_NEAR(log_beta(tiny, tiny), std::log(2.0 / tiny), 1e-12 * std::log(2.0 / tiny));
  double i = 0, d = 0;
  ASSERT_EQ(incomplete_beta(0.3, tiny, tiny, &i, &d), 0);
  EXPECT_NEAR(i, 0.5, 1e-12);
  // trigamma(-inf): the missing value and status 1; trigamma(+inf) = 0.
  int32_t status = 0;
  EXPECT_TRUE(is_dot(trigamma(-std::numeric_limits<double>::infinity(), &status)));
  EXPECT_EQ(status, 1);
  EXPECT_EQ(trigamma(std::numeric_limits<double>::infinity(), &status), 0.0);
  EXPECT_EQ(status, 0);
  // F quantiles with an infinite or NaN df fail.
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(prob_f_upper_quantile(0.05, 3, inf), -1.0);
  EXPECT_EQ(prob_f_upper_quantile(0.05, inf, 3), -1.0);
  EXPECT_EQ(prob_f_upper_quantile(std::nan(""), 3, 4), -1.0);
  double q = 0;
  EXPECT_EQ(prob_f_quantile(0.95, 3, inf, &q), 1);
  EXPECT_EQ(q, -1.0);
  // The incomplete gamma at the largest double: P(a, a) = 1/2 - 1/(3 sqrt(2 pi a))
  // to double precision 1/2; infinite arguments fail.
  double p = 0;
  double upper = 0;
  ASSERT_EQ(incomplete_gamma(DBL_MAX, DBL_MAX, &p, &upper, &d), 0);
  EXPECT_NEAR(p, 0.5, 1e-15);
  EXPECT_NEAR(upper, 0.5, 1e-15);
  for (const auto& [x, a] :
       {std::pair{inf, 2.0}, std::pair{2.0, inf}, std::pair{std::nan(""), 1.0}}) {
    EXPECT_EQ(incomplete_gamma(x, a, &p, &upper, &d), 1) << x << " " << a;
    EXPECT_EQ(p, -2.0);
  }
  // The noncentral t request at delta = 0 with |t| below 1e-160 (t^2
  // underflows): both tails 1/2.
  for (const double t : {1e-170, -1e-200, 4.9e-324}) {
    NoncentralTRequest r{};
    r.flags = kDistributionTails;
    r.x = t;
    r.df = 7.5;
    ASSERT_EQ(prob_nct_eval(&r), 0) << t;
    EXPECT_NEAR(r.log_cdf, -std::log(2.0), 1e-15) << t;
    EXPECT_NEAR(r.log_upper, -std::log(2.0), 1e-15) << t;
  }
  // Shapes above 2^31 - 1 in the F tail and the t quantile.
  EXPECT_NEAR(prob_f_upper(1.0, 5e9, 5e9), 0.5, 1e-9);
  q = 0;
  ASSERT_EQ(prob_t_quantile(0.975, 8e9, &q), 0);
  EXPECT_NEAR(q, 1.959963985, 1e-8);
}

}  // namespace
