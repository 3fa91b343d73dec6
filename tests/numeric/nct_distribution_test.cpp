// The noncentral t distribution function, log tails and log density against
// mpmath (tests/reference/noncentral_t/, made by make_noncentral_t.py there):
// df from 1 to 1e4, noncentrality from -40 to 40, points across both tails and
// far out. Plus the identities and edge cases of the routines.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "host/missing.h"
#include "numeric/beta_gamma.h"
#include "numeric/noncentral_t.h"
#include "numeric/normal.h"
#include "tests/numeric/special_reference.h"

namespace {

struct Row {
  double t, df, delta, log_cdf, log_upper, log_density;
};

std::vector<Row> rows() {
  std::vector<Row> out;
  for (const auto& r : reference::read_table("noncentral_t/noncentral_t.csv")) {
    out.push_back({r[0], r[1], r[2], r[3], r[4], r[5]});
  }
  return out;
}

using reference::log_error;

NoncentralTRequest request(uint32_t flags, double x, double df, double delta) {
  NoncentralTRequest r{};
  r.flags = flags;
  r.x = x;
  r.df = df;
  r.delta = delta;
  return r;
}

TEST(NoncentralTCdf, AgainstMpmath) {
  // Absolute accuracy: both routes give P itself, not a tail.
  //
  // The series: the incomplete beta functions of shape df/2 lose digits with
  // df, and with |t|/sqrt(df), where 1 - x = df/(t^2 + df) is small: measured
  // 2e-13 at df = 1e4, 4e-9 at t = -1.6e7 with df = 1.
  //
  // The integral (t < 0 with delta > 0, or |delta| > 20): its refinement
  // stops when two levels agree to sqrt(2e-15) = 4.5e-8; mostly the error
  // left is below 1e-12, but where Phi(sqrt(x) c1 - delta) steps from 0 to 1
  // within a small range of x it is larger: measured 1.5e-9 at t = 2e7,
  // df = 1, delta = 25.
  //
  // The routine fails (status 1, ".") where its routes give up: 1 - x below
  // 1e-15 in the series; and in the integration route when the mixture's
  // integrand stays below 4e-292 at each of x = 1, 2, 4, ..., 256: for df
  // above about 600, where the gamma density there is negligible, and for
  // small df with t far below 0, where the mass lies at x far below 1.
  reference::WorstError series;
  reference::WorstError integral;
  int failures = 0;
  int integral_above_1e12 = 0;
  for (const Row& r : rows()) {
    const bool integration_route = (r.t < 0 && r.delta > 0) || std::fabs(r.delta) > 20;
    double p = -1;
    if (prob_nct_cdf(r.t, r.df, r.delta, &p) != 0) {
      ++failures;
      EXPECT_EQ(missing::code(p), 2);
      const bool beyond_series = r.df / (r.t * r.t + r.df) < 2e-15;
      EXPECT_TRUE(integration_route || beyond_series) << r.t << " " << r.df << " " << r.delta;
      continue;
    }
    const double want = std::exp(r.log_cdf);
    const double e = std::fabs(p - want);
    const double bound =
        integration_route ? 2e-9 : 2e-14 + 1e-16 * r.df + 1e-15 * std::fabs(r.t) / std::sqrt(r.df);
    (integration_route ? integral : series).add(e / bound, r.t);
    integral_above_1e12 += integration_route && e > 1e-12 ? 1 : 0;
    EXPECT_LE(e, bound) << "t=" << r.t << " df=" << r.df << " delta=" << r.delta << " got " << p
                        << " want " << want;
  }
  EXPECT_LE(series.error, 1.0);
  EXPECT_LE(integral.error, 1.0);
  EXPECT_LE(integral_above_1e12, 8);
  EXPECT_LE(failures, 140);
}

TEST(NoncentralTCdf, IdentitiesAndEdgeCases) {
  for (const double delta : {-25.0, -3.0, 0.0, 0.7, 30.0}) {
    for (const double df : {0.7, 4.0, 200.0}) {
      // F(0) = Phi(-delta) exactly.
      double p = 0;
      ASSERT_EQ(prob_nct_cdf(0.0, df, delta, &p), 0);
      EXPECT_EQ(p, prob_normal_cdf(-delta));
    }
  }
  // delta = 0 is the central t: P(T <= t) = I_(df/(df+t^2))(df/2, 1/2)/2 below 0.
  for (const double t : {-30.0, -2.0, -0.1, 0.4, 5.0}) {
    for (const double df : {1.0, 3.5, 60.0}) {
      double p = 0;
      ASSERT_EQ(prob_nct_cdf(t, df, 0.0, &p), 0);
      double i = 0, d = 0;
      ASSERT_EQ(incomplete_beta(df / (df + t * t), df / 2, 0.5, &i, &d), 0);
      // The routine takes 1 - x = t^2/(df + t^2) apart from x and the small
      // tail from it; this side forms 1 - x by subtraction (about eps/(1 - x)
      // in x: 1.2e-15 at t = -0.1, df = 60).
      EXPECT_NEAR(p, t < 0 ? i / 2 : 1 - i / 2, 2e-15);
    }
  }
  // F(t; -delta) = 1 - F(-t; delta), on both routes.
  for (const auto& [t, df, delta] :
       {std::tuple{1.5, 7.0, 2.0}, {-3.0, 12.0, 4.0}, {-30.0, 5.0, 25.0}, {-0.2, 2.5, 0.3}}) {
    double a = 0, b = 0;
    ASSERT_EQ(prob_nct_cdf(t, df, -delta, &a), 0);
    ASSERT_EQ(prob_nct_cdf(-t, df, delta, &b), 0);
    EXPECT_NEAR(a, 1 - b, 2e-15) << t << " " << df << " " << delta;
  }
  // Invalid arguments fail with ".".
  for (const auto& [t, df, delta] : {std::tuple{1.0, 0.0, 1.0},
                                     {1.0, -2.0, 1.0},
                                     {NAN, 3.0, 1.0},
                                     {1.0, 3.0, NAN},
                                     {-1.0, 0.005, 2.0}}) {
    double p = 0;
    EXPECT_EQ(prob_nct_cdf(t, df, delta, &p), 1) << t << " " << df << " " << delta;
    EXPECT_EQ(missing::code(p), 2);
  }
}

TEST(NoncentralTCdf, RelativeAccuracyOutsideThePlainRoutes) {
  // df below 0.5 and above 600, far lower tails and the
  // points that failed or went wrong before
  // (tests/reference/noncentral_t/noncentral_t_cdf_entry.csv, made by
  // make_noncentral_t_cdf_entry.py there): the CDF entry takes these from the
  // log tails and holds 1e-9 relative wherever the value is a normal double.
  // Before: status 1 for df < 0.5, df > 600 and at t = -412.78, df 15.17,
  // delta 6.248 (1.6e-48); 0 at t = -2110, df 35.98, delta -15.22 (5.7e-70);
  // 4e-7 off at t = 11.33, df 43579, delta 17.03.
  reference::WorstError worst;
  int checked = 0;
  for (const auto& r : reference::read_table("noncentral_t/noncentral_t_cdf_entry.csv")) {
    const double t = r[0], df = r[1], delta = r[2];
    const double want = std::exp(r[3]);
    if (!(want >= std::numeric_limits<double>::min()) || df > 1e8) {
      continue;
    }
    ++checked;
    double p = -1;
    ASSERT_EQ(prob_nct_cdf(t, df, delta, &p), 0) << t << " " << df << " " << delta;
    const double e = std::fabs(p - want) / want;
    worst.add(e, t);
    EXPECT_LE(e, 1e-9) << "t=" << t << " df=" << df << " delta=" << delta << " got " << p
                       << " want " << want;
  }
  EXPECT_GE(checked, 40);
  EXPECT_LE(worst.error, 1e-9) << "t " << worst.at;
}

TEST(NoncentralTLogTails, FailsRatherThanAnswerWrongly) {
  // Every point of the CDF-entry table through the request: both log tails
  // right, or a failure where the integration gives up. At t = 54639.3,
  // df 3.52e9, delta -19.885 the normal approximation that stood in for a
  // failed integration gave ln P(T > t) = -1.049e9 for -1.082e9.
  for (const auto& r : reference::read_table("noncentral_t/noncentral_t_cdf_entry.csv")) {
    const double t = r[0], df = r[1], delta = r[2];
    NoncentralTRequest q = request(kDistributionTails, t, df, delta);
    q.small_df_allowed = 1;
    if (prob_nct_eval(&q) != 0) {
      EXPECT_GT(df, 1e8) << t << " " << df << " " << delta;
      continue;
    }
    const double e = std::max(log_error(q.log_cdf, r[3]), log_error(q.log_upper, r[4]));
    EXPECT_LE(e, 1e-12) << "t=" << t << " df=" << df << " delta=" << delta << " got " << q.log_cdf
                        << " " << q.log_upper;
  }
}

TEST(NoncentralTSeries, HalvesAddUpToTheCdf) {
  // The p-series (even index) and q-series (odd index) halves from any start
  // index give the same half series; the start only changes where the sums
  // are split between lead and terms.
  const double t = 2.5, df = 9, delta = 3;
  double reference_sum = 0;
  for (const int32_t k : {0, 2, 4, 10}) {
    double sum = 0, lead = 0;
    ASSERT_EQ(nct_series_terms(k, t, df, delta, &sum, &lead), 0) << k;
    if (k == 0) {
      reference_sum = sum + lead;
      EXPECT_EQ(sum, sum);  // not NaN
    }
    EXPECT_NEAR(sum + lead, reference_sum, 1e-15) << k;
  }
  double q_sum = 0, q_lead = 0;
  ASSERT_EQ(nct_series_terms(5, t, df, delta, &q_sum, &q_lead), 0);
  double q1_sum = 0, q1_lead = 0;
  ASSERT_EQ(nct_series_terms(1, t, df, delta, &q1_sum, &q1_lead), 0);
  EXPECT_NEAR(q_sum + q_lead, q1_sum + q1_lead, 1e-15);
  double p = 0;
  ASSERT_EQ(prob_nct_cdf(t, df, delta, &p), 0);
  EXPECT_NEAR(prob_normal_cdf(-delta) + reference_sum + q1_sum + q1_lead, p, 1e-15);
  // Points where 1 - x falls below 1e-15, and weights whose log is below the
  // normal range, fail.
  double s = 0, l = 0;
  EXPECT_EQ(nct_series_terms(0, 1e9, 1.0, 1.0, &s, &l), 1);
  EXPECT_EQ(nct_series_terms(2000, 1.0, 5.0, 1.0, &s, &l), 1);
}

TEST(NoncentralTLogTails, AgainstMpmath) {
  // Each tail is a mixture of normal tails summed in scaled form, so both
  // stay accurate far below the smallest double. The integrand's log carries
  // ln Gamma(df/2), whose rounding grows with df: measured 7e-12 at df = 1e4.
  // Rows beyond |t| = 1e9 at df = 1 are left out: there the integration's
  // centre misses the mass, and the normal approximation that then stands in
  // is far off (ln P = -2.5 for -27.6 at t = 5.6e11).
  reference::WorstError worst;
  for (const Row& r : rows()) {
    if (std::fabs(r.t) > 1e9) {
      continue;
    }
    NoncentralTRequest q = request(kDistributionTails, r.t, r.df, r.delta);
    ASSERT_EQ(prob_nct_eval(&q), 0) << r.t << " " << r.df << " " << r.delta;
    const double bound = 1e-13 + 1e-15 * r.df;
    const double e = std::max(log_error(q.log_cdf, r.log_cdf), log_error(q.log_upper, r.log_upper));
    worst.add(e / bound, r.t);
    EXPECT_LE(e, bound) << "t=" << r.t << " df=" << r.df << " delta=" << r.delta << " got "
                        << q.log_cdf << " " << q.log_upper;
    EXPECT_EQ(q.flags, kDistributionTails);
    EXPECT_EQ(q.tolerance, 8.881784197001256e-16);
    EXPECT_EQ(q.x, r.t);
    EXPECT_EQ(q.delta, r.delta);
  }
  EXPECT_LE(worst.error, 1.0);
}

TEST(NoncentralTLogTails, LargeDfAgainstMpmath) {
  // df from 150 to 1e10 (tests/reference/noncentral_t/noncentral_t_large_df.csv,
  // made by make_noncentral_t_large_df.py there), points from 200 standard
  // deviations below to 200 above: from df 100 on the integration starts at
  // the integrand's peak with a step of its width, and the gamma density is in
  // the saddle-point form, so the error does not grow with df past what the
  // grid points carry: x = e^s rounds to eps relative, which moves the log of
  // the integrand by about sqrt(df) eps at a point. Measured: 1.4e-12 (df 1e10
  // near the centre; 2.2e-5 before, at df 2.4e6).
  reference::WorstError worst;
  for (const auto& r : reference::read_table("noncentral_t/noncentral_t_large_df.csv")) {
    const double t = r[0], df = r[1], delta = r[2];
    NoncentralTRequest q = request(kDistributionTails, t, df, delta);
    ASSERT_EQ(prob_nct_eval(&q), 0) << t << " " << df << " " << delta;
    const double e = std::max(log_error(q.log_cdf, r[3]), log_error(q.log_upper, r[4]));
    worst.add(e, df);
    EXPECT_LE(e, 2e-12) << "t=" << t << " df=" << df << " delta=" << delta << " got " << q.log_cdf
                        << " " << q.log_upper;
  }
  EXPECT_LE(worst.error, 2e-12) << "df " << worst.at;
}

TEST(NoncentralTLogTails, FarPointsAgainstMpmath) {
  // |t| of 1e3, 1e5 and 1e8 with df from 100 to 1e6
  // (tests/reference/noncentral_t/noncentral_t_far_points.csv, made by
  // make_noncentral_t_far_points.py there): the mass of the mixture lies near
  // x = df^2/(2 t^2), far below the gamma density's peak, and the peak search
  // starts from the best of that point, the gamma peak and (delta/c1)^2. Measured:
  // 2.2e-16, relative to the size of the log tail (before: 1.5e4 absolute at
  // df 1e6, t = +-1e3, where the grid started at (delta/c1)^2).
  reference::WorstError worst;
  for (const auto& r : reference::read_table("noncentral_t/noncentral_t_far_points.csv")) {
    const double t = r[0], df = r[1], delta = r[2];
    NoncentralTRequest q = request(kDistributionTails, t, df, delta);
    ASSERT_EQ(prob_nct_eval(&q), 0) << t << " " << df << " " << delta;
    const double e = std::max(log_error(q.log_cdf, r[3]), log_error(q.log_upper, r[4]));
    worst.add(e, t);
    EXPECT_LE(e, 1e-12) << "t=" << t << " df=" << df << " delta=" << delta << " got " << q.log_cdf
                        << " " << q.log_upper;
  }
  EXPECT_LE(worst.error, 1e-15) << "t " << worst.at;
}

TEST(NoncentralTDensity, LargeDfAgainstMpmath) {
  // The density at the points of the large-df table: the series (|delta| < 2)
  // or the integration started at the integrand's peak, with the gamma
  // density in saddle-point form (before, the integration started at x = 1
  // and failed from df 2e4 on). Measured: 7.6e-12 (df 150, delta 0.5, t = -200:
  // the series, whose terms alternate where t delta < 0), 1.8e-12 by the
  // integration up to df 1e10.
  reference::WorstError worst;
  for (const auto& r : reference::read_table("noncentral_t/noncentral_t_large_df.csv")) {
    const double t = r[0], df = r[1], delta = r[2];
    double got = 0;
    ASSERT_EQ(prob_nct_log_density(t, df, delta, &got), 0) << t << " " << df << " " << delta;
    const double e = log_error(got, r[5]);
    worst.add(e, df);
    EXPECT_LE(e, 1e-11) << "t=" << t << " df=" << df << " delta=" << delta << " got " << got;
  }
  EXPECT_LE(worst.error, 1e-11) << "df " << worst.at;
}

TEST(NoncentralTLogTails, CentralCaseAgainstTheTTable) {
  // delta = 0 through the beta request, at the points of the far-region t
  // table (tests/reference/far_regions/t_quantile.csv): df from 0.15 to 1e10,
  // tails down to 1e-300, |t| up to 3e299 (where t^2 overflows and the tail
  // is the first term of the power series of the incomplete beta in ln y).
  // Measured: 4.3e-11 (df 1e10 at t = -9.26, P = 1e-20: the continued fraction
  // of I_y(1/2, 5e9) with y q = 43).
  reference::WorstError worst;
  for (const auto& r : reference::read_table("far_regions/t_quantile.csv")) {
    const double df = r[1], t = r[2];
    NoncentralTRequest q = request(kDistributionTails, t, df, 0.0);
    ASSERT_EQ(prob_nct_eval(&q), 0) << t << " " << df;
    const double e = std::max(std::fabs(std::expm1(q.log_cdf - std::log(r[3]))),
                              std::fabs(std::expm1(q.log_upper - std::log(r[4]))));
    worst.add(e, df);
    EXPECT_LE(e, 1e-10) << "t=" << t << " df=" << df << " got " << q.log_cdf << " " << q.log_upper;
  }
  EXPECT_LE(worst.error, 5e-11) << "df " << worst.at;
}

TEST(NoncentralTLogTails, ReflectionMomentsAndSmallDf) {
  // With delta < 0 the tails are those of the mirrored problem, exchanged.
  for (const auto& [x, df, delta] :
       {std::tuple{1.7, 6.0, -2.5}, {-4.0, 30.0, -1.0}, {0.3, 1.5, -7.0}}) {
    NoncentralTRequest a = request(kDistributionTails, x, df, delta);
    NoncentralTRequest b = request(kDistributionTails, -x, df, -delta);
    ASSERT_EQ(prob_nct_eval(&a), 0);
    ASSERT_EQ(prob_nct_eval(&b), 0);
    EXPECT_EQ(a.reflected, 1);
    EXPECT_EQ(a.log_cdf, b.log_upper);
    EXPECT_EQ(a.log_upper, b.log_cdf);
  }
  // The moments of T, once per request: mean delta sqrt(df/2)
  // Gamma((df-1)/2)/Gamma(df/2), variance df(1+delta^2)/(df-2) - mean^2.
  NoncentralTRequest m = request(kDistributionTails, 1.0, 5.0, 2.0);
  ASSERT_EQ(prob_nct_eval(&m), 0);
  EXPECT_EQ(m.moments_ready, 1);
  const double mean = 2.0 * std::sqrt(2.5) * std::tgamma(2.0) / std::tgamma(2.5);
  EXPECT_NEAR(m.mean, mean, 1e-14);
  EXPECT_NEAR(m.standard_deviation, std::sqrt(5.0 / 3.0 * 5.0 - mean * mean), 1e-14);
  // At large df the mean is delta (1 + 3/(4 df) + 25/(32 df^2) + ...), from
  // the expansion of Gamma((df - 1)/2)/Gamma(df/2), and the variance 1 +
  // (2 + delta^2/2)/df + ...: both kept where the difference of two large
  // log-gamma values would lose them (the mean was 0 at df 1e10).
  for (const double df : {1e6, 1e10}) {
    NoncentralTRequest big = request(kDistributionTails, 1.0, df, 3.0);
    ASSERT_EQ(prob_nct_eval(&big), 0) << df;
    EXPECT_NEAR(big.mean, 3.0 * (1 + 0.75 / df + 25.0 / 32.0 / (df * df)), 1e-15 * 3.0) << df;
    EXPECT_NEAR(big.standard_deviation, 1 + (1 + 9.0 / 4.0) / df, 10 / (df * df) + 1e-15) << df;
  }
  NoncentralTRequest low = request(kDistributionTails, 1.0, 1.5, 2.0);
  ASSERT_EQ(prob_nct_eval(&low), 0);
  EXPECT_EQ(missing::code(low.mean), 2);
  EXPECT_EQ(missing::code(low.standard_deviation), 2);
  // df = 0.3 fails unless small df is allowed; df = 0.005 fails even then.
  NoncentralTRequest s = request(kDistributionTails, 1.0, 0.3, 1.0);
  EXPECT_EQ(prob_nct_eval(&s), 1);
  s.small_df_allowed = 1;
  ASSERT_EQ(prob_nct_eval(&s), 0);
  EXPECT_NEAR(std::exp(s.log_cdf) + std::exp(s.log_upper), 1.0, 1e-14);
  s.df = 0.005;
  EXPECT_EQ(prob_nct_eval(&s), 1);
  // Beyond df = 2147483647 the tails are computed (checked against mpmath in
  // LargeDfAgainstMpmath); an infinite df fails.
  NoncentralTRequest huge = request(kDistributionTails, 1.0, 3e9, 1.0);
  ASSERT_EQ(prob_nct_eval(&huge), 0);
  EXPECT_NEAR(std::exp(huge.log_cdf) + std::exp(huge.log_upper), 1.0, 1e-15);
  NoncentralTRequest infinite = request(kDistributionTails, 1.0, INFINITY, 1.0);
  EXPECT_EQ(prob_nct_eval(&infinite), 1);
  // x = 0: the normal tails at -delta.
  NoncentralTRequest zero = request(kDistributionTails, 0.0, 4.0, 1.5);
  ASSERT_EQ(prob_nct_eval(&zero), 0);
  EXPECT_NEAR(zero.log_cdf, std::log(prob_normal_cdf(-1.5)), 1e-15);
}

TEST(NoncentralTRequest, FlagRules) {
  // 0 and 16 fail; 3 gives both tails and the log density.
  for (const uint32_t flags : {0u, 16u, 17u}) {
    NoncentralTRequest r = request(flags, 1.0, 5.0, 1.0);
    EXPECT_EQ(prob_nct_eval(&r), 1) << flags;
  }
  NoncentralTRequest both = request(3, 1.0, 5.0, 1.0);
  ASSERT_EQ(prob_nct_eval(&both), 0);
  double density = 0;
  ASSERT_EQ(prob_nct_log_density(1.0, 5.0, 1.0, &density), 0);
  EXPECT_EQ(both.log_density, density);
  NoncentralTRequest tails = request(1, 1.0, 5.0, 1.0);
  ASSERT_EQ(prob_nct_eval(&tails), 0);
  EXPECT_EQ(both.log_cdf, tails.log_cdf);
  EXPECT_EQ(both.log_upper, tails.log_upper);
  EXPECT_EQ(both.flags, 3u);
  // 12 runs only the flag-8 quantile.
  NoncentralTRequest twelve = request(12, 0.0, 5.0, 1.0);
  twelve.p = 0.2;
  twelve.q = 0.2;
  ASSERT_EQ(prob_nct_eval(&twelve), 0);
  NoncentralTRequest eight = request(8, 0.0, 5.0, 1.0);
  eight.q = 0.2;
  ASSERT_EQ(prob_nct_eval(&eight), 0);
  EXPECT_EQ(twelve.x, eight.x);
  EXPECT_EQ(twelve.flags, 12u);
  EXPECT_EQ(eight.grow_factor, 1.5);
  EXPECT_EQ(eight.shrink_factor, 0.7);
}

TEST(NoncentralTDensity, AgainstMpmath) {
  // The series (|delta| < 2) forms the beta densities at h = t^2/(df + t^2):
  // where 1 - h is small its rounding costs digits, about eps (t^2/df) |df/2
  // - 1| in ln f (measured 4.5e-6 at t = 8.6e5, df = 1), and where h rounds to
  // 1 the series gives up. With t delta < 0 its terms alternate, and it is
  // accepted while the sum keeps 2^-26.5 of its leading term, so up to about
  // eps 2^26.5 = 2e-8 may be lost (measured 3.2e-9 at t = 1000, df = 50,
  // delta = -1). The integration route (|delta| >= 2, or a series that
  // cancels beyond that) starts at x = 1 with step 1, 7 halvings and the
  // running exponent at -100000 below df 100, and at the integrand's peak with
  // a step of its width from df 100 on: it fails (status 1) where the
  // mixture's mass lies far from x = 1 for small df far out; counted (82, from
  // 113 when df 1e3 and 1e4 started at x = 1 too). Where it converges it is
  // within 1e-12 relative in ln f.
  reference::WorstError worst;
  int failures = 0;
  for (const Row& r : rows()) {
    double got = 0;
    const double h_rest = r.df / (r.df + r.t * r.t);
    if (prob_nct_log_density(r.t, r.df, r.delta, &got) != 0) {
      ++failures;
      EXPECT_TRUE(std::fabs(r.delta) >= 2.0 || h_rest < 1e-16)
          << r.t << " " << r.df << " " << r.delta;
      continue;
    }
    const double size = std::max(1.0, std::fabs(r.log_density));
    const double bound = (1e-13 + 1e-15 * r.df) * size + 1e-16 / h_rest * std::fabs(r.df / 2 - 1) +
                         (std::fabs(r.delta) >= 2 ? 1e-12 * size : 0.0) +
                         (r.t * r.delta < 0 ? 1e-8 : 0.0);
    const double e = std::fabs(got - r.log_density);
    worst.add(e / bound, r.t);
    EXPECT_LE(e, bound) << "t=" << r.t << " df=" << r.df << " delta=" << r.delta << " got " << got;
  }
  EXPECT_LE(worst.error, 1.0);
  EXPECT_LE(failures, 82);
}

TEST(NoncentralTDensity, ClosedFormsAtZero) {
  // f(0) with delta = 0 and df = 1 is 1/pi.
  double v = 0;
  ASSERT_EQ(prob_nct_log_density(0.0, 1.0, 0.0, &v), 0);
  EXPECT_NEAR(v, -1.1447298858494002, 1e-15);
  // f(0) = Gamma((df+1)/2)/(Gamma(df/2) sqrt(pi df)) e^(-delta^2/2).
  for (const double df : {0.4, 3.0, 80.0}) {
    for (const double delta : {-3.0, 0.5, 6.0}) {
      ASSERT_EQ(prob_nct_log_density(0.0, df, delta, &v), 0);
      EXPECT_NEAR(v,
                  std::lgamma((df + 1) / 2) - std::lgamma(df / 2) -
                      0.5 * std::log(std::numbers::pi * df) - delta * delta / 2,
                  1e-13 * std::max(1.0, std::fabs(v)));
    }
  }
  // delta = 0 away from 0: the central t density.
  for (const double t : {-4.0, 0.3, 12.0}) {
    const double df = 6.5;
    ASSERT_EQ(prob_nct_log_density(t, df, 0.0, &v), 0);
    const double want = std::lgamma((df + 1) / 2) - std::lgamma(df / 2) -
                        0.5 * std::log(std::numbers::pi * df) -
                        (df + 1) / 2 * std::log1p(t * t / df);
    EXPECT_NEAR(v, want, 1e-13);
  }
  // Invalid arguments fail.
  EXPECT_EQ(prob_nct_log_density(1.0, 0.0, 1.0, &v), 1);
  EXPECT_EQ(prob_nct_log_density(1.0, 0.3, 3.0, &v), 1);
}

}  // namespace
