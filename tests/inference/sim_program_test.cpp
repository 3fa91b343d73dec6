// The simulated tests of tests/programs/estimate_simulate.qor end to end,
// against R (tests/reference/simulate/make_chibarsq.R): the chi-bar-square
// statistic of each joint test against an exact box QP, its simulated
// p-value against the orthant's chi-square mixture; the simulated
// adjustment of a family with its report against mvtnorm; that a joint
// test whose sample size alone asks for the simulation has a seed resolved;
// and that seeded simulations give the same tables on one thread and on
// eight.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "host/message_numbers.h"
#include "qorhost/data/data_host.h"
#include "qorhost/output/output_system.h"
#include "qorhost/step.h"
#include "tests/support/command.h"
#include "tests/support/host_fixture.h"
#include "tests/support/output_document.h"
#include "tests/support/reference_csv.h"

namespace {

using kelvorin_test::DocumentView;
using kelvorin_test::TableView;

// The one row of named values of a fixture under tests/reference/.
struct NamedValues {
  kelvorin_test::ReferenceTable ref;
  explicit NamedValues(const std::string& path) : ref(kelvorin_test::read_reference_csv(path)) {}
  double operator()(const std::string& key) const {
    const int c = ref.column(key);
    EXPECT_GE(c, 0) << key;
    return c < 0 ? NAN : ref.rows[0][static_cast<size_t>(c)];
  }
};

// The simulations of the programs draw 200000 samples: the binomial
// standard error of a share p.
constexpr double kSamples = 200000;
double binomial_se(double p) { return std::sqrt(p * (1 - p) / kSamples); }

class SimulatePrograms : public kelvorin_test::HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    ASSERT_EQ(qor::assign_library(session(), "ref",
                                  std::string(KELVORIN_REFERENCE_DIR) + "/korvel/programs"),
              "");
    qor::register_builtin_procedures();
  }
  std::vector<DocumentView> run_text(const std::string& program) {
    const size_t first = session().output().documents().size();
    qor::run_program(session(), program);
    std::vector<DocumentView> out;
    const auto& docs = session().output().documents();
    for (size_t i = first; i < docs.size(); ++i) out.emplace_back(docs[i].get());
    return out;
  }
  std::vector<DocumentView> run(const std::string& name) {
    return run_text(kelvorin_test::read_file(std::string(KELVORIN_SOURCE_DIR) + "/tests/programs/" +
                                             name + ".qor"));
  }
};

TEST_F(SimulatePrograms, JointChiBarSquareTestsAgreeWithR) {
  const auto ref = kelvorin_test::read_reference_csv("simulate/chibarsq_program.csv");
  ASSERT_EQ(ref.rows.size(), 1u);
  auto value = [&](const std::string& key) {
    return ref.rows[0][static_cast<size_t>(ref.column(key))];
  };
  const std::vector<DocumentView> steps = run("estimate_simulate");
  ASSERT_EQ(steps.size(), 1u);
  const auto joint = steps[0].tables("Contrasts");
  ASSERT_EQ(joint.size(), 2u);
  // The joint accuracy 0.005 (JOINT's defaults: eps 0.001).
  const struct {
    const char* key;
    size_t table;
  } rows[] = {{"ml_hl", 0}, {"lm_lh", 1}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.key);
    const TableView& t = joint[r.table];
    const double T = value(std::string(r.key) + "_T");
    EXPECT_NEAR(t.number(0, "ChiBarSq"), T, 1e-9 * std::max(1.0, T));
    EXPECT_NEAR(t.number(0, "ProbChiBarSq"), value(std::string(r.key) + "_p"), 3 * 0.005);
  }
}

// The simulated adjustment of the three tension differences (200000
// samples): adjusted p-values within 4 binomial standard errors of pmvt's,
// the critical value behind the limits within 3 x 0.005 of qmvt's; the
// report's conservative critical values exact, their simulated coverage
// within 4 standard errors of pmvt's (tests/reference/simulate/
// make_estimate_simulate.R).
TEST_F(SimulatePrograms, SimulatedAdjustmentAgreesWithR) {
  const NamedValues r("simulate/estimate_simulate.csv");
  const std::vector<DocumentView> steps = run("estimate_simulate");
  ASSERT_EQ(steps.size(), 1u);
  const TableView est = steps[0].tables("Estimates").back();
  ASSERT_EQ(est.row_count(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const double p = r("p" + std::to_string(i + 1));
    EXPECT_NEAR(est.number(i, "Adjp"), p, 4 * binomial_se(p) + 1e-6);
    const double c =
        (est.number(i, "Estimate") - est.number(i, "AdjLower")) / est.number(i, "StdErr");
    EXPECT_NEAR(c, r("c"), 3 * 0.005);
  }
  const TableView details = steps[0].table("SimDetails");
  ASSERT_GE(details.node().values.size(), 3u);
  EXPECT_EQ(details.node().values[0].value.integer, 1);  // the seed
  EXPECT_EQ(details.node().values[1].value.text, "Rows of an Estimate Family");
  EXPECT_DOUBLE_EQ(details.node().values[2].value.number, kSamples);
  const TableView sim = steps[0].table("SimResults");
  const std::vector<std::string> methods{"Simulated", "Bonferroni", "Sidak", "Scheffe", "T"};
  ASSERT_EQ(sim.texts("Method"), methods);
  EXPECT_NEAR(sim.number(0, "Quantile"), r("c"), 3 * 0.005);
  EXPECT_NEAR(sim.number(0, "Alpha"), 0.05, 4 * binomial_se(0.05));
  const char* keys[] = {"bon", "sidak", "scheffe", "t"};
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(keys[i]);
    EXPECT_NEAR(sim.number(i + 1, "Quantile"), r(std::string(keys[i]) + "_c"), 1e-9);
    const double alpha = 1 - r(std::string(keys[i]) + "_cover");
    EXPECT_NEAR(sim.number(i + 1, "Alpha"), alpha, 4 * binomial_se(alpha));
  }
}

// The simulated step-down of the three tension differences (200000 samples)
// with the logical constraints against multcomp's adjusted("Westfall"), and
// without them against adjusted("free"), within 4 binomial standard errors
// and 3 times R's stated error (tests/reference/simulate/
// make_logical_stepdown.R). The SubsetSim reports: with the constraints the
// first step is over the three differences and each later step over the one
// tested (no two can be zero together once one is rejected); without them
// over 3, 2, 1; per row Simple, AvgCV and AvgCV2 estimate the same p (within
// 4 standard errors of the share), AdjP is the share with its standard
// error but never below the raw p-value of the difference tested (pBon over
// the set's size), and a one-difference row's control-variate estimates are
// its Bonferroni p.
TEST_F(SimulatePrograms, SimulatedLogicalStepDownAgreesWithR) {
  const NamedValues r("simulate/logical_stepdown.csv");
  const std::vector<DocumentView> steps = run("estimate_simulate_stepdown");
  ASSERT_EQ(steps.size(), 1u);
  const auto estimates = steps[0].tables("Estimates");
  const auto subset_sims = steps[0].tables("SubsetSim");
  ASSERT_EQ(estimates.size(), 2u);
  ASSERT_EQ(subset_sims.size(), 2u);
  EXPECT_EQ(steps[0].tables("Subsets").size(), 2u);
  const struct {
    const char* key;
    std::vector<double> sizes;  // the subset rows' sizes
  } cases[] = {{"westfall", {3, 1, 1}}, {"free", {3, 2, 1}}};
  for (size_t c = 0; c < 2; ++c) {
    SCOPED_TRACE(cases[c].key);
    const TableView& est = estimates[c];
    ASSERT_EQ(est.row_count(), 3u);
    for (size_t i = 0; i < 3; ++i) {
      const double want = r(std::string(cases[c].key) + "_p" + std::to_string(i + 1));
      EXPECT_NEAR(est.number(i, "Adjp"), want, 4 * binomial_se(want) + 3 * r("error")) << i;
    }
    const TableView& sub = subset_sims[c];
    ASSERT_EQ(sub.row_count(), 3u);
    for (size_t i = 0; i < 3; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(sub.number(i, "Step"), static_cast<double>(i + 1));
      EXPECT_EQ(sub.number(i, "Cmp1") + sub.number(i, "Cmp2") + sub.number(i, "Cmp3"),
                cases[c].sizes[i]);
      const double simple = sub.number(i, "Simple");
      const double se = binomial_se(simple);
      EXPECT_NEAR(sub.number(i, "AvgCV"), simple, 4 * se + 1e-12);
      EXPECT_NEAR(sub.number(i, "AvgCV2"), simple, 4 * se + 1e-12);
      const double raw = sub.number(i, "pBon") / cases[c].sizes[i];
      EXPECT_NEAR(sub.number(i, "AdjP"), std::max(simple, raw), 1e-15 + 1e-12 * raw);
      EXPECT_NEAR(sub.number(i, "SEAdjP"), se, 1e-15);
      if (cases[c].sizes[i] == 1) {
        EXPECT_NEAR(sub.number(i, "AvgCV"), sub.number(i, "pBon"), 1e-15);
        EXPECT_NEAR(sub.number(i, "AvgCV2"), sub.number(i, "pBon"), 1e-15);
      }
    }
  }
}

// The fifteen differences of the six wool x tension LS-means by the
// simulated step-down with logical constraints (200000 samples), against
// multcomp's adjusted("Westfall") within 4 binomial standard errors and 3
// times R's stated error (tests/reference/simulate/make_logical_stepdown.R).
TEST_F(SimulatePrograms, SimulatedLogicalStepDownOfAllPairsAgreesWithR) {
  const auto ref = kelvorin_test::read_reference_csv("simulate/lsm_logical_stepdown.csv");
  ASSERT_EQ(ref.rows.size(), 15u);
  auto at = [&](size_t row, const char* name) {
    return ref.rows[row][static_cast<size_t>(ref.column(name))];
  };
  const std::vector<DocumentView> steps = run("lsm_simulate_stepdown");
  ASSERT_EQ(steps.size(), 1u);
  const TableView diffs = steps[0].table("Diffs");
  ASSERT_EQ(diffs.row_count(), 15u);
  auto code = [](const std::string& level) {
    const std::string levels = "ABLMH";
    const size_t i = levels.find(level);
    return i < 2 ? static_cast<double>(i + 1) : static_cast<double>(i - 1);
  };
  size_t matched = 0;
  for (size_t i = 0; i < 15; ++i) {
    const double w1 = code(diffs.text(i, "wool")), t1 = code(diffs.text(i, "tension"));
    const double w2 = code(diffs.text(i, "_wool")), t2 = code(diffs.text(i, "_tension"));
    for (size_t j = 0; j < 15; ++j) {
      const bool same = at(j, "wool1") == w1 && at(j, "tension1") == t1 && at(j, "wool2") == w2 &&
                        at(j, "tension2") == t2;
      const bool swapped = at(j, "wool1") == w2 && at(j, "tension1") == t2 &&
                           at(j, "wool2") == w1 && at(j, "tension2") == t1;
      if (!same && !swapped) continue;
      ++matched;
      const double want = at(j, "p");
      EXPECT_NEAR(diffs.number(i, "Adjp"), want, 4 * binomial_se(want) + 3 * at(j, "error"))
          << diffs.text(i, "wool") << diffs.text(i, "tension") << " - " << diffs.text(i, "_wool")
          << diffs.text(i, "_tension");
    }
  }
  EXPECT_EQ(matched, 15u);
}

// The seeded simulations of tests/programs/lsm_simulate_threads.qor (all
// pairs, against a control, and the step-down of all pairs with their
// logical constraints) on one thread (THREADS=0) and on eight: each Diffs
// table is the same, byte for byte, in the CSV files qor writes.
TEST(SimulateThreads, DiffsAreTheSameOnOneAndOnEightThreads) {
  const char* options[2] = {"--option THREADS=0", "--option THREADS=1 --option CPUCOUNT=8"};
  std::string dirs[2];
  for (size_t i = 0; i < 2; ++i) {
    dirs[i] = kelvorin_test::fresh_directory("sim_threads_" + std::to_string(i));
    const auto run = kelvorin_test::run_command(
        std::string(QOR_BINARY) + " " + options[i] + " --library REF=" + KELVORIN_REFERENCE_DIR +
        "/korvel/programs --csv " + dirs[i] + " " + KELVORIN_SOURCE_DIR +
        "/tests/programs/lsm_simulate_threads.qor 2>&1");
    ASSERT_EQ(run.status, 0) << run.output;
  }
  const struct {
    const char* file;
    size_t rows;
    const char* adjustment;
  } tables[] = {{"1.KORVEL.Diffs.csv", 15, ",Simulated,"},
                {"1.KORVEL.Diffs.2.csv", 5, ",Simulated,"},
                {"1.KORVEL.Diffs.3.csv", 15, ",Step-Down Simulated (Logical),"}};
  for (const auto& t : tables) {
    SCOPED_TRACE(t.file);
    const std::string one = kelvorin_test::read_file(dirs[0] + "/" + t.file);
    const std::string eight = kelvorin_test::read_file(dirs[1] + "/" + t.file);
    // A header line and a line per difference, each with its adjustment.
    EXPECT_EQ(static_cast<size_t>(std::count(one.begin(), one.end(), '\n')), t.rows + 1);
    size_t adjusted = 0;
    for (size_t at = one.find(t.adjustment); at != std::string::npos;
         at = one.find(t.adjustment, at + 1))
      ++adjusted;
    EXPECT_EQ(adjusted, t.rows);
    EXPECT_EQ(one, eight);
  }
}

TEST_F(SimulatePrograms, ASampleSizeAloneMakesTheStepResolveASeed) {
  // No bounds and no side: the sample size alone asks for the simulation,
  // so the step resolves the seed in effect (and says so) before it runs.
  const std::string program =
      "proc korvel data=ref.warpbreaks_lm;\n"
      "  class wool tension(order=data);\n"
      "  model breaks = wool tension wool*tension;\n"
      "  estimate 'L-M' tension 1 -1 0, 'L-H' tension 1 0 -1 / joint(nsamp=300);\n"
      "run;\n";
  const size_t before = log().count(kMessageGroupEngine, kMsgSeedInEffect);
  const std::vector<DocumentView> steps = run_text(program);
  ASSERT_EQ(steps.size(), 1u);
  EXPECT_EQ(log().count(kMessageGroupEngine, kMsgSeedInEffect), before + 1);
  const double p = steps[0].table("Contrasts").number(0, "ProbChiBarSq");
  EXPECT_NEAR(p * 300, std::round(p * 300), 1e-9);
}

}  // namespace
