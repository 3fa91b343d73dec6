// The simulated maximum-t adjustment of the multiple-comparison extension:
// coverage of the reference critical value and adjusted p-values within 3
// standard errors of the studentized range and mvtnorm's pmvt/qmvt (fixture
// tests/reference/simulate/max_t_cases.csv, script make_max_t.R), the same
// sample for 1 and 4 workers, seeds that differ give other samples, and
// requests that cannot run.
#include <gtest/gtest.h>

#include <cmath>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "numeric/t_f_chisq.h"
#include "qorhost/max_t_simulation.h"
#include "tests/qorhost/all_pairs_request.h"
#include "tests/support/reference_csv.h"

namespace {

// The request of a fixture row: k, df, the correlations r21, r31, r32, and
// 200000 samples.
qor::MaxTRequest request_of(const kelvorin_test::ReferenceTable& t, size_t c, uint64_t seed) {
  auto at = [&](const std::string& n) { return t.rows[c][static_cast<size_t>(t.column(n))]; };
  qor::MaxTRequest r;
  r.k = static_cast<int32_t>(at("k"));
  r.df = at("df");
  r.samples = 200000;
  r.seed = seed;
  r.correlation.assign(static_cast<size_t>(r.k * r.k), 0.0);
  const char* names[3][3] = {{"", "", ""}, {"r21", "", ""}, {"r31", "r32", ""}};
  for (int32_t i = 0; i < r.k; ++i) {
    r.correlation[i * r.k + i] = 1.0;
    for (int32_t j = 0; j < i; ++j) {
      r.correlation[i * r.k + j] = r.correlation[j * r.k + i] = at(names[i][j]);
    }
  }
  return r;
}

TEST(MaxTSimulation, AgreesWithTheStudentizedRangeAndMvtnorm) {
  const auto t = kelvorin_test::read_reference_csv("simulate/max_t_cases.csv");
  ASSERT_EQ(t.rows.size(), 4u);
  for (size_t c = 0; c < t.rows.size(); ++c) {
    SCOPED_TRACE("case " + std::to_string(c + 1));
    auto at = [&](const std::string& n) { return t.rows[c][static_cast<size_t>(t.column(n))]; };
    qor::MaxTRequest r = request_of(t, c, 20261215 + c);
    r.sides = at("sides") == 0 ? 'B' : 'U';
    qor::MaxTSample s;
    ASSERT_TRUE(qor::simulate_max_t(r, &s));
    ASSERT_EQ(s.size(), 200000);
    const double se95 = std::sqrt(0.95 * 0.05 / 200000.0);
    EXPECT_NEAR(s.coverage(at("c_ref")), 0.95, 3 * se95);
    const double cover = s.coverage(at("c_ref"));
    EXPECT_DOUBLE_EQ(s.coverage_variance(at("c_ref")), cover * (1 - cover) / 200000.0);
    for (int32_t i = 1; i <= r.k; ++i) {
      const double p = at("p" + std::to_string(i));
      const double tv = at("t" + std::to_string(i));
      const double statistic = r.sides == 'B' ? std::fabs(tv) : tv;
      EXPECT_NEAR(s.share_at_or_above(statistic), p, 3 * std::sqrt(p * (1 - p) / 200000.0) + 1e-5)
          << "t" << i;
    }
    // The quantile is the order statistic at 95%.
    const double q = s.quantile(0.05);
    EXPECT_EQ(s.maxima()[189999], q);
    EXPECT_NEAR(q, at("c_ref"), 0.05);

    // The control variate: the same coverage within its (smaller) error.
    qor::ControlledCoverage cv;
    ASSERT_TRUE(qor::controlled_coverage(r, at("c_ref"), &cv));
    EXPECT_EQ(cv.plain_coverage, s.coverage(at("c_ref")));
    EXPECT_NEAR(cv.coverage, 0.95, 3 * std::sqrt(cv.variance) + 1e-5);
    EXPECT_LT(cv.variance, cv.plain_variance);

    // Four workers: the same samples.
    qor::MaxTRequest four = r;
    four.workers = 4;
    qor::MaxTSample s4;
    ASSERT_TRUE(qor::simulate_max_t(four, &s4));
    EXPECT_EQ(s4.maxima(), s.maxima());
  }
}

// One comparison: the control is the complement of the coverage, so the
// controlled estimate is the exact t (or normal) probability.
TEST(MaxTSimulation, OneComparisonsControlGivesTheExactCoverage) {
  struct Row {
    double df;
    char sides;
    double c;
    double exact;  // R: 1 - 2 pt(-c, df); pt(c, df); pnorm
  };
  const Row rows[] = {{48, 'B', 2.0106347576242318, 0.95},
                      {12, 'U', 1.7822875556493196, 0.95},
                      {HUGE_VAL, 'B', 1.9599639845400536, 0.95}};
  for (const Row& row : rows) {
    qor::MaxTRequest r;
    r.k = 1;
    r.correlation = {1};
    r.df = row.df;
    r.sides = row.sides;
    r.samples = 5000;
    r.seed = 3;
    qor::ControlledCoverage cv;
    ASSERT_TRUE(qor::controlled_coverage(r, row.c, &cv));
    EXPECT_NEAR(cv.coverage, row.exact, 1e-9) << row.df;
    EXPECT_NEAR(cv.variance, 0.0, 1e-15);
  }
}

TEST(MaxTSimulation, StepDownAgreesWithMvtnorm) {
  const auto t = kelvorin_test::read_reference_csv("simulate/stepdown_cases.csv");
  ASSERT_EQ(t.rows.size(), 3u);
  for (size_t c = 0; c < t.rows.size(); ++c) {
    SCOPED_TRACE("case " + std::to_string(c + 1));
    auto at = [&](const std::string& n) { return t.rows[c][static_cast<size_t>(t.column(n))]; };
    const qor::MaxTRequest r = request_of(t, c, 99 + c);
    std::vector<double> tv;
    for (int32_t i = 0; i < r.k; ++i) tv.push_back(at("t" + std::to_string(i + 1)));
    std::vector<double> p;
    ASSERT_TRUE(qor::stepdown_adjusted_p(r, tv, &p));
    for (int32_t i = 0; i < r.k; ++i) {
      const double ref = at("p" + std::to_string(i + 1));
      EXPECT_NEAR(p[i], ref, 3 * std::sqrt(ref * (1 - ref) / 200000.0) + 1e-5) << "p" << i + 1;
    }
    // Four workers: the same counts.
    qor::MaxTRequest four = r;
    four.workers = 4;
    std::vector<double> p4;
    ASSERT_TRUE(qor::stepdown_adjusted_p(four, tv, &p4));
    EXPECT_EQ(p4, p);
  }
  qor::MaxTRequest r;
  r.k = 2;
  r.correlation = {1, 0, 0, 1};
  r.samples = 10;
  std::vector<double> p;
  EXPECT_FALSE(qor::stepdown_adjusted_p(r, {1.0}, &p));  // the wrong count
}

// The last step of a step-down is the comparison alone, and every step's set
// holds its comparison: no adjusted p-value lies below the comparison's own
// p-value (the t tail), however few samples estimate it. With 400 samples the
// share of the last step falls on either side of it, seed by seed.
TEST(MaxTSimulation, StepDownIsNeverBelowTheRawPValue) {
  qor::MaxTRequest r;
  r.k = 3;
  r.df = 20;
  r.correlation = {1, 0.5, 0.5, 0.5, 1, 0.5, 0.5, 0.5, 1};
  r.samples = 400;
  const std::vector<double> t = {2.9, -1.4, 0.25};
  for (uint64_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(seed);
    r.seed = seed;
    std::vector<double> p;
    ASSERT_TRUE(qor::stepdown_adjusted_p(r, t, &p));
    for (size_t i = 0; i < t.size(); ++i) {
      const double raw = prob_f_upper(t[i] * t[i], 1.0, r.df);
      EXPECT_GE(p[i], raw) << "comparison " << i;
      EXPECT_DOUBLE_EQ(qor::single_tail(r, std::fabs(t[i])), raw);
    }
    EXPECT_LE(p[1], p[2]);  // the steps never go down
  }
}

TEST(MaxTSimulation, TheSeedChoosesTheSamples) {
  qor::MaxTRequest r;
  r.k = 2;
  r.correlation = {1, 0.2, 0.2, 1};
  r.samples = 1000;
  r.seed = 1;
  qor::MaxTSample a, b, c;
  ASSERT_TRUE(qor::simulate_max_t(r, &a));
  ASSERT_TRUE(qor::simulate_max_t(r, &b));
  r.seed = 2;
  ASSERT_TRUE(qor::simulate_max_t(r, &c));
  EXPECT_EQ(a.maxima(), b.maxima());
  EXPECT_NE(a.maxima(), c.maxima());
}

TEST(MaxTSimulation, RequestsThatCannotRun) {
  qor::MaxTSample s;
  qor::MaxTRequest r;
  EXPECT_FALSE(qor::simulate_max_t(r, &s));  // k = 0
  r.k = 2;
  r.correlation = {1, 0, 0, 1};
  EXPECT_FALSE(qor::simulate_max_t(r, &s));  // no samples
  r.samples = 10;
  r.correlation = {1};
  EXPECT_FALSE(qor::simulate_max_t(r, &s));  // the wrong size
}

TEST(MaxTSimulation, ConservativeCriticalValuesAgreeWithR) {
  const auto t = kelvorin_test::read_reference_csv("simulate/conservative_cases.csv");
  ASSERT_EQ(t.rows.size(), 5u);
  for (size_t c = 0; c < t.rows.size(); ++c) {
    SCOPED_TRACE("case " + std::to_string(c + 1));
    auto at = [&](const std::string& n) { return t.rows[c][static_cast<size_t>(t.column(n))]; };
    qor::ConservativeCriticalValues v;
    ASSERT_TRUE(qor::conservative_critical_values(static_cast<int32_t>(at("k")), at("df"),
                                                  at("sides") == 0 ? 'B' : 'U', at("alpha"),
                                                  static_cast<int32_t>(at("rank")), &v));
    EXPECT_NEAR(v.t, at("t"), 1e-9 * at("t"));
    EXPECT_NEAR(v.bonferroni, at("bonferroni"), 1e-9 * at("bonferroni"));
    EXPECT_NEAR(v.sidak, at("sidak"), 1e-9 * at("sidak"));
    EXPECT_NEAR(v.scheffe, at("scheffe"), 1e-9 * at("scheffe"));
    EXPECT_NEAR(v.gt2, at("gt2"), 1e-8 * at("gt2"));
    // Sharing the scale estimate makes the comparisons' maxima less extreme
    // than independent ones: GT-2 does not exceed Sidak (equal for infinite df).
    EXPECT_LE(v.gt2, v.sidak + 1e-9);
  }
  qor::ConservativeCriticalValues v;
  EXPECT_FALSE(qor::conservative_critical_values(0, 10, 'B', 0.05, 1, &v));
  EXPECT_FALSE(qor::conservative_critical_values(2, 10, 'B', 0.05, 0, &v));
  EXPECT_FALSE(qor::conservative_critical_values(2, 10, 'B', 1.0, 1, &v));
}

// The comparisons given as rows on estimates with the estimates' covariance:
// all pairs of 4 independent means with unequal variances (pair (i, j) is
// e_i - e_j) and their correlation written out for the first form.
struct PairsOfMeans {
  std::vector<double> variances;
  qor::MaxTRequest rows() const {
    const auto n = static_cast<int32_t>(variances.size());
    std::vector<double> packed(static_cast<size_t>(n * (n + 1) / 2), 0.0);
    for (int32_t i = 0; i < n; ++i) packed[static_cast<size_t>(i * (i + 1) / 2 + i)] = variances[i];
    return kelvorin_test::all_pairs_request(n, packed);
  }
  qor::MaxTRequest correlation() const {
    qor::MaxTRequest r = rows();
    std::vector<std::pair<int32_t, int32_t>> pairs;
    const auto n = static_cast<int32_t>(variances.size());
    for (int32_t i = 0; i < n; ++i)
      for (int32_t j = i + 1; j < n; ++j) pairs.emplace_back(i, j);
    r.correlation.assign(static_cast<size_t>(r.k * r.k), 0.0);
    for (int32_t a = 0; a < r.k; ++a) {
      for (int32_t b = 0; b < r.k; ++b) {
        const auto [i, j] = pairs[a];
        const auto [u, v] = pairs[b];
        const double cov = (i == u ? variances[i] : 0) - (i == v ? variances[i] : 0) -
                           (j == u ? variances[j] : 0) + (j == v ? variances[j] : 0);
        r.correlation[static_cast<size_t>(a * r.k + b)] =
            cov / std::sqrt((variances[i] + variances[j]) * (variances[u] + variances[v]));
      }
    }
    return r;
  }
};

// Six pairs of four means: the comparisons outnumber the rank (4) of the
// means' covariance, so each sample draws the 4 means, not 6 comparisons;
// the rank of the pairs' covariance is 3. The sample's law is that of the
// pairs drawn from their correlation: both agree with the studentized-range
// based reference (max_t_cases.csv has no unequal pairs, so the check is
// between the two forms, each within its binomial error at the same
// critical values); with 4 workers the samples are the same.
TEST(MaxTSimulation, PairsDrawTheMeansThemselves) {
  const PairsOfMeans family{{0.5, 1.0, 0.25, 2.0}};
  qor::MaxTRequest by_rows = family.rows();
  qor::MaxTRequest by_corr = family.correlation();
  for (qor::MaxTRequest* r : {&by_rows, &by_corr}) {
    r->df = 12;
    r->samples = 200000;
    r->seed = 20261216;
  }
  EXPECT_EQ(qor::max_t_draw_dimension(by_rows), 4);
  EXPECT_EQ(qor::max_t_draw_dimension(by_corr), 6);
  EXPECT_EQ(qor::max_t_comparison_rank(by_rows), 3);
  EXPECT_EQ(qor::max_t_comparison_rank(by_corr), 3);
  qor::MaxTSample a, b;
  ASSERT_TRUE(qor::simulate_max_t(by_rows, &a));
  ASSERT_TRUE(qor::simulate_max_t(by_corr, &b));
  for (double c : {2.0, 2.9, 3.6, 4.5}) {
    const double p = b.share_at_or_above(c);
    EXPECT_NEAR(a.share_at_or_above(c), p, 4 * std::sqrt(2 * p * (1 - p) / 200000.0) + 1e-5) << c;
  }
  qor::MaxTRequest four = by_rows;
  four.workers = 4;
  qor::MaxTSample a4;
  ASSERT_TRUE(qor::simulate_max_t(four, &a4));
  EXPECT_EQ(a4.maxima(), a.maxima());
}

// Comparisons no more than the estimates' rank are drawn themselves, from
// their correlation: given as rows on the estimates they give the very
// samples of the first form (the draws are the same).
TEST(MaxTSimulation, FewComparisonsGiveTheSameSamplesInBothForms) {
  const PairsOfMeans family{{0.5, 1.0, 0.25}};  // 3 pairs of 3 means
  qor::MaxTRequest by_rows = family.rows();
  qor::MaxTRequest by_corr = family.correlation();
  for (qor::MaxTRequest* r : {&by_rows, &by_corr}) {
    r->df = 30;
    r->sides = 'U';
    r->samples = 2000;
    r->seed = 7;
  }
  EXPECT_EQ(qor::max_t_draw_dimension(by_rows), 3);
  qor::MaxTSample a, b;
  ASSERT_TRUE(qor::simulate_max_t(by_rows, &a));
  ASSERT_TRUE(qor::simulate_max_t(by_corr, &b));
  ASSERT_EQ(a.size(), b.size());
  for (int64_t i = 0; i < a.size(); ++i) {
    ASSERT_NEAR(a.maxima()[static_cast<size_t>(i)], b.maxima()[static_cast<size_t>(i)], 1e-12) << i;
  }
}

// The second form's shape is checked: rows outside the estimates, a start
// list of the wrong length, a covariance of the wrong size.
TEST(MaxTSimulation, RowRequestsThatCannotRun) {
  const qor::MaxTRequest good = PairsOfMeans{{1, 1, 1}}.rows();
  qor::MaxTSample s;
  qor::MaxTRequest r = good;
  r.samples = 10;
  EXPECT_TRUE(qor::simulate_max_t(r, &s));
  r.row_index[1] = 3;
  EXPECT_FALSE(qor::simulate_max_t(r, &s));
  r = good;
  r.samples = 10;
  r.row_start.pop_back();
  EXPECT_FALSE(qor::simulate_max_t(r, &s));
  r = good;
  r.samples = 10;
  r.covariance.pop_back();
  EXPECT_FALSE(qor::simulate_max_t(r, &s));
  EXPECT_EQ(qor::max_t_comparison_rank(r), -1);
}

// The tail of a subset drawn beyond its threshold: three comparisons with a
// control (groups of 5, 8 and 12 against one of 10, a one-factor
// correlation) down to 3e-14, where no sample of a simulation reaches the
// threshold, within four of its standard errors of the 30-digit tails of
// tests/reference/multcomp/control_tail.csv (make_anom_tail.R and .py),
// between the comparison's own p-value and Bonferroni's.
TEST(MaxTSimulation, SubsetTailsKeepTheirDigitsFarOut) {
  const auto table = kelvorin_test::read_reference_csv("multcomp/control_tail.csv");
  ASSERT_EQ(table.rows.size(), 7u);
  std::vector<double> v;
  for (const double n : {5.0, 8.0, 12.0}) v.push_back(std::sqrt(n / (n + 10.0)));
  qor::MaxTRequest r;
  r.k = 3;
  r.samples = 20000;
  r.seed = 20261217;
  r.correlation.assign(9, 0.0);
  for (size_t i = 0; i < 3; ++i) {
    for (size_t j = 0; j < 3; ++j) r.correlation[i * 3 + j] = i == j ? 1.0 : v[i] * v[j];
  }
  const std::vector<int32_t> all = {0, 1, 2};
  for (const auto& row : table.rows) {
    auto at = [&](const char* name) { return row[static_cast<size_t>(table.column(name))]; };
    r.df = std::isfinite(at("df")) ? at("df") : 0.0;
    SCOPED_TRACE(testing::Message() << "df " << at("df") << " x " << at("x"));
    std::vector<qor::SubsetTail> tails;
    ASSERT_TRUE(qor::subset_tails(r, {all}, {at("x")}, {0}, &tails));
    ASSERT_EQ(tails.size(), 1u);
    EXPECT_TRUE(tails[0].drawn);
    // Where no draw saw two statistics reach the threshold (the standard
    // error 0), their share is below 3 / 20000 by the rule of three, and so
    // is the relative error.
    const double exact = at("p");
    const double se = std::sqrt(tails[0].variance);
    EXPECT_LT(se, 0.01 * exact);
    EXPECT_NEAR(tails[0].p, exact, 4 * se + 3.0 / 20000 * exact);
    // The comparison's own two-sided p-value.
    const double own =
        r.df > 0 ? prob_f_upper(at("x") * at("x"), 1, r.df) : std::erfc(at("x") / std::sqrt(2.0));
    EXPECT_GE(tails[0].p, own);
    EXPECT_LE(tails[0].p, 3 * own);
  }
  // A threshold not above 0 has no tail to draw.
  std::vector<qor::SubsetTail> tails;
  EXPECT_FALSE(qor::subset_tails(r, {all}, {0.0}, {0}, &tails));
}

// Tails beyond the budget (kTailLeastWork statistics here, each sample
// counting kTailSampleWork more than its subset's size) keep what the
// simulation's samples said: Bonferroni's bound where none reached the
// threshold, else the share kept between the comparison's own p-value and
// Bonferroni's.
TEST(MaxTSimulation, SubsetTailsBeyondTheBudgetKeepTheSimulationsShare) {
  qor::MaxTRequest r;
  r.k = 2;
  r.df = 30;
  r.samples = 100000;
  r.seed = 5;
  r.correlation = {1.0, 0.5, 0.5, 1.0};
  const std::vector<int32_t> both = {0, 1};
  // Each set costs 100000 x 102 statistics: the budget of 5e7 holds 4.
  std::vector<std::span<const int32_t>> subsets(7, both);
  std::vector<double> thresholds(7, 3.0);
  std::vector<int64_t> reached = {0, 0, 0, 0, 0, 800, 100};
  std::vector<qor::SubsetTail> tails;
  ASSERT_TRUE(qor::subset_tails(r, subsets, thresholds, reached, &tails));
  ASSERT_EQ(tails.size(), 7u);
  const double own = prob_f_upper(9.0, 1, 30);  // 0.0054
  for (size_t j = 0; j < 4; ++j) {
    EXPECT_TRUE(tails[j].drawn) << j;
    EXPECT_NEAR(tails[j].p, tails[0].p, 8 * std::sqrt(tails[0].variance)) << j;
  }
  for (size_t j = 4; j < 7; ++j) EXPECT_FALSE(tails[j].drawn) << j;
  EXPECT_DOUBLE_EQ(tails[4].p, 2 * own);
  EXPECT_DOUBLE_EQ(tails[5].p, 0.008);
  EXPECT_DOUBLE_EQ(tails[6].p, own);  // a share of 0.001 is raised to it
}

TEST(MaxTSimulation, SampleSizeRule) {
  EXPECT_EQ(qor::max_t_sample_size(200000, 0.05, 0.01, 0.005), 200000);
  EXPECT_EQ(qor::max_t_sample_size(2.5, 0.05, 0.01, 0.005), 3);
  EXPECT_EQ(qor::max_t_sample_size(0, 0.05, 0.01, 0.005), 12605);
  EXPECT_EQ(qor::max_t_sample_size(0, 0.05, 0.001, 0.005), 20571);
  // Sizes beyond any int64: counted as doubles, bounded as whole numbers.
  EXPECT_EQ(qor::max_t_sample_count(1e30, 0.05, 0.01, 0.005), 1e30);
  EXPECT_GT(qor::max_t_sample_count(0, 0.05, 0.01, 1e-12), 1e22);
  EXPECT_EQ(qor::max_t_sample_size(1e30, 0.05, 0.01, 0.005), 2147483647);
  EXPECT_EQ(qor::max_t_sample_size(0, 0.05, 0.01, 1e-12), 2147483647);
  EXPECT_DOUBLE_EQ(qor::max_t_sample_bytes(1e12, false), 8e12);
  EXPECT_DOUBLE_EQ(qor::max_t_sample_bytes(1e12, true), 24e12);
}

}  // namespace
