// tests/programs/stepdown_families.qor through the JSON document of qor:
// step-down adjusted p-values of families of more than six comparisons
// against tests/reference/stepdown_families/make_stepdown_families.R
// (mvtnorm's pmvt for each step's set, ptukey for the studentized range).
// Every step-down p-value lies between the comparison's raw p-value and its
// single-step p-value, rises along the steps, and at the first step is the
// single-step tail (for all pairs the studentized range's, never
// Bonferroni's count of the raw p-value); each agrees with R within R's
// stated error and five significant digits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "tests/support/json_tables.h"
#include "tests/support/program_suite.h"

namespace {

using kelvorin_test::JsonTableView;

class StepDownFamilies : public kelvorin_test::ProgramSuite<StepDownFamilies> {
 protected:
  static void SetUpTestSuite() {
    run_program_suite("stepdown_families", "stepdown_families/stepdown_families.csv");
  }
  struct Row {
    double t, raw_p, single_p, step_p, step, step_error;
  };
  // The reference rows of a case, in the order of its Diffs table.
  static std::vector<Row> reference(int case_number) {
    std::vector<Row> rows;
    for (const auto& r : expected_->rows) {
      const auto at = [&](const char* name) { return cell(r, name); };
      if (at("case") != case_number) continue;
      rows.push_back(
          {at("t"), at("raw_p"), at("single_p"), at("step_p"), at("step"), at("step_error")});
    }
    return rows;
  }
};

TEST_F(StepDownFamilies, StepsLieBetweenRawAndSingleStepAndAgreeWithR) {
  struct Case {
    size_t step;      // the procedure step of the program
    size_t stepdown;  // its Diffs tables: the step-down one
    size_t single;    // and the single-step one
    int reference;    // the case of the fixture
  };
  const Case cases[] = {
      {0, 0, 1, 1},  // michelson, Tukey, 10 pairs
      {0, 2, 1, 1},  // the same with ADJUST=DEFAULT
      {1, 0, 1, 4},  // nine levels, Dunnett two-sided, 8
      {1, 2, 3, 5},  // nine levels, Dunnett upper-tailed, 8
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "case " << c.reference << " table " << c.stepdown);
    const auto all = tables(c.step, "Diffs");
    ASSERT_GT(all.size(), std::max(c.stepdown, c.single)) << *output_;
    const JsonTableView& step = all[c.stepdown];
    const JsonTableView& single = all[c.single];
    const std::vector<Row> ref = reference(c.reference);
    ASSERT_EQ(step.row_count(), ref.size());
    ASSERT_EQ(single.row_count(), ref.size());
    for (size_t i = 0; i < ref.size(); ++i) {
      SCOPED_TRACE(testing::Message() << "row " << i << " step " << ref[i].step);
      const double p = step.number(i, "Adjp");
      const double raw = step.number(i, "Probt");
      const double one = single.number(i, "Adjp");
      EXPECT_NEAR(step.number(i, "tValue"), ref[i].t, 1e-9 * std::fabs(ref[i].t));
      EXPECT_GE(p, raw * (1 - 1e-12));
      EXPECT_LE(p, one * (1 + 1e-12));
      if (ref[i].step == 1) EXPECT_EQ(p, one);
      for (size_t j = 0; j < ref.size(); ++j) {
        if (ref[j].step < ref[i].step) EXPECT_GE(p, step.number(j, "Adjp")) << j;
      }
      // R's values: ptukey to its ten digits; pmvt's 1 - P, for Dunnett's
      // single-step values and each later step, within its stated error
      // (about 1e-6 at 5e6 points, the fixture's for the steps), which
      // leaves the far tails no digits to check.
      const double r_error = 3 * std::max(ref[i].step_error, 1e-6);
      EXPECT_NEAR(one, ref[i].single_p, r_error + 2e-5 * ref[i].single_p);
      EXPECT_NEAR(p, ref[i].step_p, r_error + 2e-5 * ref[i].step_p);
    }
  }
}

}  // namespace
