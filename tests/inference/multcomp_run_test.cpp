// The multiple-comparison engine in a real session with the host's
// extension: results read back into the request, the status of a severity,
// the thread switch symbol, an extension that cannot be loaded or made (the
// results are cleared and a warning given, never the previous family's), and
// the per-comparison statistic routines.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "host/message_numbers.h"
#include "host/missing.h"
#include "inference/multcomp.h"
#include "qorhost/mclsm/mclsm.h"
#include "qorhost/session.h"
#include "tests/support/host_fixture.h"

namespace {

class MultCompRun : public kelvorin_test::HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    qor::mclsm::mc_host().reset_switches();
  }
  void TearDown() override {
    qor::mclsm::mc_host().reset_switches();
    HostFixture::TearDown();
  }
  // Three independent rows with variances 1, 4, 0.25 and df 12.
  MultCompRequest request(Adjustment method) {
    MultCompRequest r{};
    r.estimate_count = 3;
    r.adjust_code = method;
    r.family = -6;
    r.sides = 'B';
    r.df = 12.0;
    r.covariance = cov_.data();
    r.estimates = est_.data();
    r.alpha = 0.05;
    r.scale = 1.0;
    r.stepdown_int2 = 60;
    r.critical_value = 123.0;
    return r;
  }
  std::vector<double> cov_{1.0, 0.0, 4.0, 0.0, 0.0, 0.25};
  std::vector<double> est_{2.0, -3.0, 0.1};
};

TEST_F(MultCompRun, ReadsResultsBackIntoTheRequest) {
  start_engine();
  MultCompRequest r = request(Adjustment::Bonferroni);
  std::vector<McComparisonResult> results(3);
  r.results = results.data();
  multcomp_run(&r);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.comparison_count, 3);
  EXPECT_EQ(r.exact_kind, 1);  // uncorrelated, unequal variances
  ASSERT_NE(r.adjusted_p, nullptr);
  // Bonferroni: 3 times the two-sided t probability; the limits from it.
  const double t0 = 2.0;
  const double p0 = 2.0 * (1.0 - 0.96567249298095703);  // R: pt(2, 12)
  EXPECT_NEAR(r.adjusted_p[0], std::min(1.0, 3 * p0), 1e-9);
  EXPECT_GT(r.critical_value, 2.0);
  EXPECT_NEAR(results[0].element[kMcResultLower], t0 - r.critical_value, 1e-12);
  EXPECT_NEAR(results[1].element[kMcResultUpper], -3.0 + 2.0 * r.critical_value, 1e-12);
  EXPECT_DOUBLE_EQ(results[2].element[kMcResultAdjustedP], r.adjusted_p[2]);
  // The extension's object is gone, the extension unloaded.
  EXPECT_EQ(qor::mclsm::mc_host().live_objects.load(), 0);
  EXPECT_EQ(qor::mclsm::mc_host().loads.load(), qor::mclsm::mc_host().unloads.load());
}

TEST_F(MultCompRun, PerRowDegreesOfFreedomGiveOneCriticalValueEach) {
  start_engine();
  MultCompRequest r = request(Adjustment::None);
  std::vector<double> dfs{5.0, 12.0, 1e9};
  r.df_each = dfs.data();
  multcomp_run(&r);
  ASSERT_NE(r.critical_values, nullptr);
  EXPECT_DOUBLE_EQ(r.critical_value, 123.0);                     // kept: the per-row values serve
  EXPECT_NEAR(r.critical_values[0], 2.5705818356363137, 1e-10);  // R: qt(.975, 5)
  EXPECT_NEAR(r.critical_values[1], 2.1788128296672284, 1e-10);  // qt(.975, 12)
  EXPECT_NEAR(r.critical_values[2], 1.959963984540054, 1e-7);
}

TEST_F(MultCompRun, SeverityGivesTheStatus) {
  struct Case {
    int32_t severity;
    int32_t status;
  };
  for (const Case& c : {Case{0, 0}, Case{2, 0}, Case{3, 4}, Case{4, 1012}, Case{9, 1012}}) {
    EXPECT_EQ(multcomp_status_of_severity(c.severity), c.status) << c.severity;
  }
}

TEST_F(MultCompRun, UnusableExtensionClearsTheResultsAndWarns) {
  start_engine();
  for (const bool loadable : {false, true}) {
    qor::mclsm::mc_host().present = loadable;
    qor::mclsm::mc_host().create_fails = loadable;
    MultCompRequest r = request(Adjustment::Bonferroni);
    std::vector<McComparisonResult> results(3);
    r.results = results.data();
    // What an earlier family left in the request.
    double old_p[3] = {0.0, 0.0, 0.0};
    r.adjusted_p = old_p;
    r.comparison_count = 3;
    r.exact_kind = 0;
    const size_t before = log().count(kMessageGroupEngine, kMsgMultCompUnavailable);
    multcomp_run(&r);
    EXPECT_EQ(log().count(kMessageGroupEngine, kMsgMultCompUnavailable), before + 1);
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.adjusted_p, nullptr);
    EXPECT_EQ(r.comparison_count, 0);
    EXPECT_EQ(r.exact_kind, -1);
    EXPECT_TRUE(missing::is_missing(r.critical_value));
    EXPECT_TRUE(missing::is_missing(results[1].element[kMcResultAdjustedP]));
  }
  EXPECT_EQ(qor::mclsm::mc_host().loads.load(), qor::mclsm::mc_host().unloads.load());
}

TEST_F(MultCompRun, FailedComputationLeavesNoResults) {
  start_engine();
  MultCompRequest r = request(Adjustment::Bonferroni);
  r.estimate_count = 0;  // nothing to compare: exact_kind negative
  multcomp_run(&r);
  EXPECT_LT(r.exact_kind, 0);
  EXPECT_EQ(r.comparison_count, 0);
  EXPECT_EQ(r.adjusted_p, nullptr);
}

// A simulation that cannot run (a sample size below 2) leaves missing
// results and a warning's status (its WARNING says why), not the note that
// results may be less accurate; one that runs reads its p-values, critical
// value and the seed it used back into the request.
TEST_F(MultCompRun, SimulationThatCannotRunLeavesMissingResults) {
  start_engine();
  MultCompRequest r = request(Adjustment::Simulate);
  r.simulate = 1;
  r.nsamp = 1;
  multcomp_run(&r);
  EXPECT_EQ(r.adjusted_p, nullptr);
  EXPECT_EQ(r.comparison_count, 0);
  EXPECT_EQ(log().count(kMessageGroupDesign, kMsgMultCompProblem), 0u);
  EXPECT_EQ(r.status, 4);
}

TEST_F(MultCompRun, SimulationReadsItsResultsBack) {
  start_engine();
  MultCompRequest r = request(Adjustment::Simulate);
  r.simulate = 1;
  r.nsamp = 20000;
  multcomp_run(&r);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.comparison_count, 3);
  ASSERT_NE(r.adjusted_p, nullptr);
  EXPECT_GT(r.seed, 0);  // none given: the one the clock gave, handed back
  EXPECT_EQ(log().count(kMessageGroupDesign, kMsgMultCompProblem), 0u);
  // Three uncorrelated comparisons sharing the variance estimate: the
  // critical value is the studentized maximum modulus (GT-2) up to the
  // simulation's error. The seed is the clock's, so the bound is about five
  // standard errors of 20000 samples (one is about 0.017): at 0.05 one run
  // in a few hundred failed.
  EXPECT_NEAR(r.critical_value, qor::mclsm::smm_quantile(3, 12, 0.95, true), 0.08);
  for (int32_t i = 0; i < 3; ++i) {
    EXPECT_GE(r.adjusted_p[i], 0.0);
    EXPECT_LE(r.adjusted_p[i], 1.0);
  }
}

TEST_F(MultCompRun, ThreadSymbolTurnsThreadsOn) {
  start_engine();
  auto& symbols = session().symbols().values;
  struct Case {
    const char* value;  // null: unset
    int32_t threads;
  };
  for (const Case& c : {Case{nullptr, 0}, Case{".", 0}, Case{"0", 0}, Case{"1", 1}}) {
    symbols.erase("_TESTTHREADLSMSIM");
    if (c.value != nullptr) symbols["_TESTTHREADLSMSIM"] = c.value;
    MultCompRequest r = request(Adjustment::Bonferroni);
    multcomp_run(&r);
    EXPECT_EQ(r.threads, c.threads) << (c.value ? c.value : "unset");
    EXPECT_NE(r.adjusted_p, nullptr);
  }
  // The request's own setting stays when the symbol is not set.
  symbols.erase("_TESTTHREADLSMSIM");
  MultCompRequest r = request(Adjustment::Bonferroni);
  r.threads = 1;
  multcomp_run(&r);
  EXPECT_EQ(r.threads, 1);
}

// --- the per-comparison statistics ---

TEST_F(MultCompRun, StatisticsFollowTheSides) {
  start_engine();
  MultCompRequest r = request(Adjustment::FamilyDefault);
  McComparisonStats stats{};
  r.comparison_stats = &stats;
  struct Case {
    uint8_t sides;
    double pair01;   // (2 - -3) / sqrt(5)
    double single1;  // -3 / 2
  };
  const double z = 5.0 / std::sqrt(5.0);
  for (const Case& c : {Case{'B', z, 1.5}, Case{'U', -z, 1.5}, Case{'L', z, -1.5}}) {
    r.sides = c.sides;
    EXPECT_NEAR(multcomp_pair_statistic(&r, 0, 1), c.pair01, 1e-14) << c.sides;
    EXPECT_NEAR(multcomp_single_statistic(&r, 1), c.single1, 1e-14) << c.sides;
    EXPECT_EQ(stats.usable, 1);
    EXPECT_DOUBLE_EQ(stats.std_err, 2.0);
    EXPECT_TRUE(missing::is_missing(stats.first));
  }
}

TEST_F(MultCompRun, ZeroVarianceComparisonIsMissing) {
  start_engine();
  std::vector<double> cov{1.0, 1.0, 1.0, 0.0, 0.0, 0.25};  // rows 0 and 1 the same
  MultCompRequest r = request(Adjustment::FamilyDefault);
  r.covariance = cov.data();
  std::vector<double> est{1.0, 1.0 + 1e-14, 0.5};
  r.estimates = est.data();
  McComparisonStats stats{};
  r.comparison_stats = &stats;
  EXPECT_TRUE(missing::is_missing(multcomp_pair_statistic(&r, 0, 1)));
  EXPECT_TRUE(missing::is_missing(stats.std_err));
  EXPECT_EQ(stats.estimate, 0.0);  // below 1.11e-13: zero
  EXPECT_EQ(stats.usable, 0);
}

TEST_F(MultCompRun, AnalysisOfMeansAgainstTheWeightedMean) {
  start_engine();
  MultCompRequest r = request(Adjustment::FamilyDefault);
  // Weights 1/V: 1, 0.25, 4 (sum 5.25); level 2 against the weighted mean.
  const double w[3] = {1.0, 0.25, 4.0};
  const double s = 5.25;
  double c[3];
  for (int j = 0; j < 3; ++j) c[j] = (j == 2 ? 1.0 : 0.0) - w[j] / s;
  const double est = c[0] * 2.0 + c[1] * -3.0 + c[2] * 0.1;
  const double var = c[0] * c[0] * 1.0 + c[1] * c[1] * 4.0 + c[2] * c[2] * 0.25;
  EXPECT_NEAR(multcomp_anom_statistic(&r, 2), std::fabs(est / std::sqrt(var)), 1e-13);
  // With the option word set, equal weights.
  r.anom_option = 1;
  double e = 0.1 - (2.0 - 3.0 + 0.1) / 3;
  double v = 0.25 * (4.0 / 9) + (1.0 + 4.0) / 9;
  EXPECT_NEAR(multcomp_anom_statistic(&r, 2), std::fabs(e / std::sqrt(v)), 1e-13);
}

}  // namespace
