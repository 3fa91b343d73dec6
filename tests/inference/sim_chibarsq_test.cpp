// The simulated chi-bar-square test: the statistic against an exact box QP
// (quadprog), the simulated p-value against closed forms (the one-sided
// chi-square half, the two-dimensional orthant mixture, the Wald chi-square
// without bounds), the same result for 1 and 4 threads, the sample-size rule,
// dropped vectors, ties, and the requests and set-ups that cannot run.
// Reference values: tests/reference/simulate/make_chibarsq.R.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "host/missing.h"
#include "inference/chibarsq_simulate.h"
#include "qorhost/box_minimiser.h"
#include "qorhost/threads.h"
#include "tests/support/host_fixture.h"
#include "tests/support/reference_csv.h"

namespace {

bool is_dot(double x) { return missing::bits_of(x) == missing::bits_of(missing::ordinary()); }

// One problem: estimates, packed covariance and box.
struct Problem {
  std::vector<double> y;
  std::vector<double> V;
  std::vector<double> lo;
  std::vector<double> up;
};

class ChiBarSq : public kelvorin_test::HostFixture {
 protected:
  void TearDown() override {
    qor::minimiser_host().reset_switches();
    qor::thread_host().reset_switches();
    HostFixture::TearDown();
  }
  // The request for p, with the defaults of the sample-size rule.
  ChiBarSqRequest request(const Problem& p, int32_t threads, int32_t seed = 20261215) {
    ChiBarSqRequest r{};
    r.estimates = p.y.data();
    r.covariance = p.V.data();
    r.lower = p.lo.empty() ? nullptr : p.lo.data();
    r.upper = p.up.empty() ? nullptr : p.up.data();
    r.tolerance = 1e-12;
    r.alpha = 0.05;
    r.eps = 0.01;
    r.acc = 0.005;
    r.seed = seed;
    r.q = static_cast<int32_t>(p.y.size());
    r.threads = threads;
    return r;
  }
};

// The fixture's problems, with their statistic and closed-form p-value.
struct Case {
  Problem problem;
  double T;
  double p;
};
std::vector<Case> reference_cases() {
  const auto t = kelvorin_test::read_reference_csv("simulate/chibarsq_cases.csv");
  auto at = [&](const std::vector<double>& row, const std::string& name) {
    return row[static_cast<size_t>(t.column(name))];
  };
  auto bound = [](double b) { return std::isinf(b) ? std::copysign(DBL_MAX, b) : b; };
  std::vector<Case> out;
  for (const auto& row : t.rows) {
    const int q = static_cast<int>(at(row, "q"));
    Case c;
    for (int i = 1; i <= q; ++i) {
      c.problem.y.push_back(at(row, "y" + std::to_string(i)));
      c.problem.lo.push_back(bound(at(row, "lo" + std::to_string(i))));
      c.problem.up.push_back(bound(at(row, "up" + std::to_string(i))));
      for (int j = 1; j <= i; ++j) {
        c.problem.V.push_back(at(row, "v" + std::to_string(i) + std::to_string(j)));
      }
    }
    c.T = at(row, "T");
    c.p = at(row, "p_ref");
    out.push_back(c);
  }
  return out;
}

TEST_F(ChiBarSq, StatisticAndPValueAgreeWithRForOneAndFourThreads) {
  const std::vector<Case> cases = reference_cases();
  ASSERT_EQ(cases.size(), 8u);
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE("case " + std::to_string(i + 1));
    const Case& c = cases[i];
    ChiBarSqRequest one = request(c.problem, 1);
    ASSERT_EQ(contrast_chibarsq_simulate(&one), 0);
    EXPECT_NEAR(one.chibarsq, c.T, 1e-9 * std::max(1.0, c.T));
    if (!std::isnan(c.p)) {
      EXPECT_NEAR(one.p_value, c.p, 3 * 0.005);
    }
    EXPECT_EQ(one.seed, 20261215);
    ChiBarSqRequest four = request(c.problem, 4);
    ASSERT_EQ(contrast_chibarsq_simulate(&four), 0);
    // The same vectors in the same order: the same counts.
    EXPECT_EQ(four.chibarsq, one.chibarsq);
    EXPECT_EQ(four.p_value, one.p_value);
  }
  EXPECT_EQ(qor::minimiser_host().live_objects.load(), 0);
}

TEST_F(ChiBarSq, DefaultBoundsAreThePositiveOrthant) {
  const Case c = reference_cases()[2];  // q = 2 on the orthant
  ChiBarSqRequest given = request(c.problem, 1);
  ChiBarSqRequest defaults = request(c.problem, 1);
  defaults.lower = nullptr;
  defaults.upper = nullptr;
  ASSERT_EQ(contrast_chibarsq_simulate(&given), 0);
  ASSERT_EQ(contrast_chibarsq_simulate(&defaults), 0);
  EXPECT_EQ(defaults.chibarsq, given.chibarsq);
  EXPECT_EQ(defaults.p_value, given.p_value);
}

TEST_F(ChiBarSq, EstimatesInsideTheBoxNeedNoMinimisation) {
  const Case c = reference_cases()[3];  // both estimates inside the orthant
  ChiBarSqRequest r = request(c.problem, 1);
  r.sample_size = 0.5 * 1000;
  const int64_t runs = qor::minimiser_host().runs.load();
  ASSERT_EQ(contrast_chibarsq_simulate(&r), 0);
  EXPECT_NEAR(r.chibarsq, c.T, 1e-12 * c.T);
  // Only simulated vectors outside the orthant were minimised: fewer runs
  // than vectors.
  const int64_t used = qor::minimiser_host().runs.load() - runs;
  EXPECT_GT(used, 0);
  EXPECT_LT(used, 500);
}

// The sample-size rule and its defaults.
TEST(ChiBarSqSampleSize, RuleAndDefaults) {
  const double dot = missing::ordinary();
  struct Row {
    double size, alpha, eps, acc, expected_whole;
  };
  const Row rows[] = {
      {0, 0.05, 0.01, 0.005, 12605}, {0, dot, dot, dot, 12605},      {0, 0, 0, 0, 12605},
      {0, 1, -1, -0.5, 12605},       {0, 0.05, 0.001, 0.005, 20571}, {0, 0.5, 0.01, 0.01, 16586},
      {2.5, 0.05, 0.01, 0.005, 3},   {40, dot, dot, dot, 40},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(std::ceil(chibarsq_sample_size(r.size, r.alpha, r.eps, r.acc)), r.expected_whole)
        << r.size << " " << r.alpha << " " << r.eps << " " << r.acc;
  }
}

TEST_F(ChiBarSq, ANonIntegerSampleSizeDrawsTheNextWholeNumber) {
  // No bounds: no vector is dropped, so the p-value is a share of 3.
  Problem p{{0.3, -0.2}, {1, 0.1, 1}, {-DBL_MAX, -DBL_MAX}, {DBL_MAX, DBL_MAX}};
  for (int32_t threads : {1, 4}) {
    ChiBarSqRequest r = request(p, threads);
    r.sample_size = 2.5;
    ASSERT_EQ(contrast_chibarsq_simulate(&r), 0);
    const double k = r.p_value * 3;
    EXPECT_NEAR(k, std::round(k), 1e-12) << r.p_value;
  }
}

// A long run reports its progress on the drawing thread: with an interval
// of 0 seconds at every stride of vectors, then once at its end; with 1 or 4
// threads alike, and not at all without a reporter.
std::vector<std::vector<double>> g_progress;
void record_progress(double elapsed, double done, double total) {
  g_progress.push_back({elapsed, done, total});
}

TEST_F(ChiBarSq, ALongRunReportsItsProgressAndItsEnd) {
  Problem p{{0.3, -0.2}, {1, 0.1, 1}, {-DBL_MAX, -DBL_MAX}, {DBL_MAX, DBL_MAX}};
  const double n = 2 * kChiBarSqProgressStride + 5;
  for (int32_t threads : {1, 4}) {
    SCOPED_TRACE(threads);
    g_progress.clear();
    ChiBarSqRequest r = request(p, threads);
    r.sample_size = n;
    r.progress = &record_progress;
    r.progress_seconds = 0.0;
    ASSERT_EQ(contrast_chibarsq_simulate(&r), 0);
    ASSERT_EQ(g_progress.size(), 3u);
    const double done[3] = {kChiBarSqProgressStride, 2 * kChiBarSqProgressStride, n};
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(g_progress[i][1], done[i]) << i;
      EXPECT_EQ(g_progress[i][2], n) << i;
      EXPECT_GE(g_progress[i][0], 0.0) << i;
    }
  }
  g_progress.clear();
  ChiBarSqRequest quiet = request(p, 1);
  quiet.sample_size = n;
  quiet.progress_seconds = 0.0;
  ASSERT_EQ(contrast_chibarsq_simulate(&quiet), 0);
  EXPECT_TRUE(g_progress.empty());
}

TEST_F(ChiBarSq, TiesCountAsExceeding) {
  // y = 0 gives T = 0, and every simulated statistic is at least 0.
  Problem p{{0.0, 0.0}, {1, 0.2, 1}, {}, {}};
  ChiBarSqRequest r = request(p, 1);
  r.sample_size = 200;
  ASSERT_EQ(contrast_chibarsq_simulate(&r), 0);
  EXPECT_EQ(r.chibarsq, 0.0);
  EXPECT_EQ(r.p_value, 1.0);
}

TEST_F(ChiBarSq, DroppedVectorsLowerTheDenominator) {
  // Every simulated vector lies outside the tiny box; the second run fails.
  Problem p{{0.0}, {1.0}, {0.0}, {1e-300}};
  ChiBarSqRequest r = request(p, 1);
  r.sample_size = 10;
  qor::minimiser_host().fail_run_at = 1;
  ASSERT_EQ(contrast_chibarsq_simulate(&r), 0);
  EXPECT_NEAR(r.p_value * 9, std::round(r.p_value * 9), 1e-12);
  EXPECT_EQ(r.p_value, 1.0);  // T = 0: every counted statistic ties or exceeds
}

TEST_F(ChiBarSq, EveryVectorDroppedLeavesTheStatisticWithoutPValue) {
  Problem p{{0.0}, {1.0}, {0.0}, {1e-300}};
  ChiBarSqRequest r = request(p, 1);
  r.sample_size = 5;
  qor::minimiser_host().fail_every_run = true;
  EXPECT_EQ(contrast_chibarsq_simulate(&r), 1);
  EXPECT_EQ(r.chibarsq, 0.0);
  EXPECT_TRUE(is_dot(r.p_value));
  EXPECT_EQ(r.seed, 20261215);
}

TEST_F(ChiBarSq, FailedObservedMinimisationGivesStatusOneAndTheSeedBack) {
  Problem p{{-1.0, 2.0}, {1, 0.3, 1}, {}, {}};  // outside the orthant
  ChiBarSqRequest r = request(p, 1, 4242);
  qor::minimiser_host().fail_run_at = 1;
  EXPECT_EQ(contrast_chibarsq_simulate(&r), 1);
  EXPECT_TRUE(is_dot(r.chibarsq));
  EXPECT_TRUE(is_dot(r.p_value));
  EXPECT_EQ(r.seed, 4242);
}

TEST_F(ChiBarSq, InvalidRequestsAndFailedSetUpsGiveStatusTwo) {
  Problem p{{0.5, 0.2}, {1, 0.1, 1}, {}, {}};
  struct Row {
    const char* what;
    std::function<void(ChiBarSqRequest&)> change;
  };
  const Row rows[] = {
      {"q = 0", [](ChiBarSqRequest& r) { r.q = 0; }},
      {"no covariance", [](ChiBarSqRequest& r) { r.covariance = nullptr; }},
      {"size below 2", [](ChiBarSqRequest& r) { r.sample_size = 1.5; }},
      {"derived size below 2",
       [](ChiBarSqRequest& r) {
         r.acc = 0.9;
         r.eps = 0.9;
       }},
      {"no extension", [](ChiBarSqRequest&) { qor::minimiser_host().present = false; }},
      {"an optimiser not made",
       [](ChiBarSqRequest& r) {
         r.threads = 4;
         qor::minimiser_host().fail_create_at = 3;
       }},
  };
  const int64_t live = qor::minimiser_host().live_objects.load();
  const int64_t pools = session().resources().pools;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ChiBarSqRequest r = request(p, 1, 99);
    row.change(r);
    EXPECT_EQ(contrast_chibarsq_simulate(&r), 2);
    EXPECT_TRUE(is_dot(r.chibarsq));
    EXPECT_TRUE(is_dot(r.p_value));
    EXPECT_EQ(r.seed, 99);  // not written back
    qor::minimiser_host().reset_switches();
  }
  EXPECT_EQ(qor::minimiser_host().live_objects.load(), live);
  EXPECT_EQ(session().resources().pools, pools);
}

TEST_F(ChiBarSq, AFailedThreadPoolRunsAloneOverFreshVectors) {
  const Case c = reference_cases()[2];
  ChiBarSqRequest one = request(c.problem, 1);
  ASSERT_EQ(contrast_chibarsq_simulate(&one), 0);
  // No thread starts: no vector was drawn for the pool, so the single-thread
  // run draws the same vectors.
  qor::thread_host().fail_thread_at = 1;
  ChiBarSqRequest four = request(c.problem, 4);
  ASSERT_EQ(contrast_chibarsq_simulate(&four), 0);
  EXPECT_EQ(four.p_value, one.p_value);
}

}  // namespace
