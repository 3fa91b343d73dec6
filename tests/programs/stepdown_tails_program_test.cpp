// tests/programs/stepdown_tails_oats.qor through the JSON document of qor:
// step-down adjusted p-values are formed as tails. The six differences of
// the oats' nitrogen LS-means (raw p-values down to 3.07e-11) against the
// 25-digit references of tests/reference/multcomp/make_oats_stepdown.R and
// make_oats_stepdown.py: Tukey's step-down and GT-2's keep their digits (the
// pairs 0.0-0.4 and 0.0-0.6 once had Adj P 0); the simulated step-down with
// its subset report lies within four of its standard errors of the exact
// tails and gives the same values without the report; Tukey's step-down with
// logical constraints starts from the same tail; the single-step simulated
// adjustment keeps its far tails. No adjusted p-value is 0, below the raw
// p-value or below the previous step's.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/support/json_tables.h"
#include "tests/support/program_suite.h"

namespace {

using kelvorin_test::JsonTableView;

class StepDownTails : public kelvorin_test::ProgramSuite<StepDownTails> {
 protected:
  static void SetUpTestSuite() {
    run_program_suite("stepdown_tails_oats", "multcomp/oats_stepdown.csv");
  }
  // The Diffs table of the n-th LSMEANS statement.
  static JsonTableView diffs(size_t n) {
    const auto all = tables(0, "Diffs");
    EXPECT_EQ(all.size(), 6u) << *output_;
    return all.size() == 6u ? all[n] : JsonTableView(nullptr);
  }
  // The reference row by row, in the order of the table.
  struct Row {
    double t, raw_p, step, tukey_step, tukey, smm, tukey_single;
  };
  static std::vector<Row> reference() {
    std::vector<Row> rows;
    for (const auto& r : expected_->rows) {
      const auto at = [&](const char* name) { return cell(r, name); };
      // The table's order: the pairs of the levels 1..4 ascending.
      EXPECT_EQ(at("level1") * 10 + at("level2"), kPairs[rows.size() % 6]);
      rows.push_back({at("t"), at("raw_p"), at("step"), at("tukey_step"), at("tukey"), at("smm"),
                      at("tukey_single")});
    }
    EXPECT_EQ(rows.size(), 6u);
    return rows;
  }
  static constexpr double kPairs[6] = {12, 13, 14, 23, 24, 34};
  // Every adjusted p-value is above 0, at least the raw p-value and at least
  // that of every earlier step.
  static void expect_step_down_order(const JsonTableView& t, const std::vector<Row>& ref) {
    ASSERT_EQ(t.row_count(), ref.size());
    for (size_t i = 0; i < ref.size(); ++i) {
      const double p = t.number(i, "Adjp");
      EXPECT_GT(p, 0.0) << i;
      // The raw p-value as the engine computes it, to its rounding.
      EXPECT_GE(p, t.number(i, "Probt") * (1 - 1e-13)) << i;
      for (size_t j = 0; j < ref.size(); ++j) {
        if (ref[j].step < ref[i].step) {
          EXPECT_GE(p, t.number(j, "Adjp")) << i << " " << j;
        }
      }
    }
  }
};

TEST_F(StepDownTails, TukeyAndGt2StepDownKeepTheirDigits) {
  const std::vector<Row> ref = reference();
  ASSERT_EQ(ref.size(), 6u);
  const JsonTableView tukey = diffs(0);
  const JsonTableView smm = diffs(1);
  ASSERT_EQ(tukey.row_count(), 6u) << *output_;
  ASSERT_EQ(smm.row_count(), 6u) << *output_;
  for (size_t i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(tukey.number(i, "tValue"), ref[i].t, 1e-10);
    EXPECT_NEAR(tukey.number(i, "Probt"), ref[i].raw_p, 1e-10 * ref[i].raw_p);
    EXPECT_NEAR(tukey.number(i, "Adjp"), ref[i].tukey, 1e-10 * ref[i].tukey);
    EXPECT_NEAR(smm.number(i, "Adjp"), ref[i].smm, 1e-10 * ref[i].smm);
  }
  expect_step_down_order(tukey, ref);
  expect_step_down_order(smm, ref);
}

// Per step of the report, the simulated tail (the share where enough samples
// reach the statistic, else the tail drawn beyond it) lies within four of its
// standard errors of the exact tail of the step's set; the step-down without
// the report, on the same seed and samples, gives the same values.
TEST_F(StepDownTails, SimulatedStepDownIsTheTailOfEachStep) {
  const std::vector<Row> ref = reference();
  ASSERT_EQ(ref.size(), 6u);
  const auto reports = tables(0, "SubsetSim");
  ASSERT_EQ(reports.size(), 1u) << *output_;
  const JsonTableView& sub = reports[0];
  ASSERT_EQ(sub.row_count(), 6u);
  for (size_t s = 0; s < 6; ++s) {
    const double step = sub.number(s, "Step");
    for (const Row& r : ref) {
      if (r.step != step) continue;
      SCOPED_TRACE(step);
      EXPECT_NEAR(sub.number(s, "tObs"), std::fabs(r.t), 1e-10);
      EXPECT_GT(sub.number(s, "SEAdjP"), 0.0);
      EXPECT_NEAR(sub.number(s, "AdjP"), r.tukey_step, 4 * sub.number(s, "SEAdjP"));
    }
  }
  const JsonTableView reported = diffs(2);
  const JsonTableView plain = diffs(3);
  expect_step_down_order(reported, ref);
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(plain.number(i, "Adjp"), reported.number(i, "Adjp")) << i;
  }
}

// The logical step-down tests the most significant difference over all six,
// as the free one does; its later steps are never 0 nor below their raw
// p-values.
TEST_F(StepDownTails, LogicalStepDownKeepsItsTail) {
  const std::vector<Row> ref = reference();
  ASSERT_EQ(ref.size(), 6u);
  const JsonTableView logical = diffs(4);
  expect_step_down_order(logical, ref);
  for (size_t i = 0; i < 6; ++i) {
    if (ref[i].step == 1) {
      EXPECT_NEAR(logical.number(i, "Adjp"), ref[i].tukey, 1e-10 * ref[i].tukey);
    }
  }
}

// The single-step simulated adjustment estimates the tail of all six at each
// difference's statistic; where few of its 20000 samples reach it (0.0-0.4,
// 0.0-0.6, 0.2-0.6) it is drawn beyond the statistic, whose relative standard
// error is at most 2.5 / sqrt(20000) (1 / C lies between 1/6 and 1), and
// lies between the raw p-value and Bonferroni's.
TEST_F(StepDownTails, SingleStepSimulatedKeepsItsFarTails) {
  const std::vector<Row> ref = reference();
  ASSERT_EQ(ref.size(), 6u);
  const JsonTableView single = diffs(5);
  ASSERT_EQ(single.row_count(), 6u) << *output_;
  const double relative = 4 * 2.5 / std::sqrt(20000.0);
  for (size_t i = 0; i < 6; ++i) {
    if (ref[i].tukey_single > 1e-3) continue;
    SCOPED_TRACE(i);
    const double p = single.number(i, "Adjp");
    EXPECT_NEAR(p, ref[i].tukey_single, relative * ref[i].tukey_single);
    EXPECT_GE(p, ref[i].raw_p);
    EXPECT_LE(p, 6 * ref[i].raw_p);
  }
}

}  // namespace
