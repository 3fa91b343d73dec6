// tests/programs/stepdown_families.qor through the JSON document of qor:
// step-down adjusted p-values of families of more than six comparisons
// against tests/reference/stepdown_families/make_stepdown_families.R (the
// studentized range's tail and mvtnorm's pmvnorm, both formed as tails, so
// that the far tails keep their digits). Every step-down p-value lies
// between the comparison's raw p-value and its single-step p-value, rises
// along the steps, and at the first step is the single-step tail (for all
// pairs the studentized range's, never Bonferroni's count of the raw
// p-value); each single-step and step-down p-value agrees with R's in
// relative digits, within R's stated error and what the family's tails can
// claim.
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
    double t, single_p, single_error, step, step_p, step_p_error;
  };
  // The reference rows of a case, in the order of its Diffs table.
  static std::vector<Row> reference(int case_number) {
    std::vector<Row> rows;
    for (const auto& r : expected_->rows) {
      const auto at = [&](const char* name) { return cell(r, name); };
      if (at("case") != case_number) continue;
      rows.push_back({at("t"), at("single_p"), at("single_error"), at("step"), at("step_p"),
                      at("step_p_error")});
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
    // The relative error the family's tails reach (bench_stepdown's
    // BM_TailAccuracy): five digits for five means and for the differences
    // with a control (the one-factor form, near 1e-10, as are the first
    // steps' studentized range); 2e-4 for six, whose later step at p =
    // 6.7e-11 is 1.1e-4 off; a few parts in 1e4 for nine means, where the
    // lattice stops at its most points.
    double within;
  };
  const Case cases[] = {
      {0, 0, 1, 1, 2e-5},  // michelson, Tukey, 10 pairs
      {0, 2, 1, 1, 2e-5},  // the same with ADJUST=DEFAULT
      {1, 0, 1, 4, 2e-5},  // nine levels, Dunnett two-sided, 8
      {1, 2, 3, 5, 2e-5},  // nine levels, Dunnett upper-tailed, 8
      {1, 4, 5, 3, 5e-4},  // nine levels, Tukey-Kramer, 36 pairs
      {2, 0, 1, 2, 2e-4},  // cake's temperatures, Tukey, 15 pairs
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
    size_t checked = 0;
    for (size_t i = 0; i < ref.size(); ++i) {
      SCOPED_TRACE(testing::Message() << "row " << i << " step " << ref[i].step);
      const double p = step.number(i, "Adjp");
      const double raw = step.number(i, "Probt");
      const double one = single.number(i, "Adjp");
      EXPECT_NEAR(step.number(i, "tValue"), ref[i].t, 1e-9 * std::fabs(ref[i].t));
      EXPECT_GE(p, raw * (1 - 1e-12));
      EXPECT_LE(p, one * (1 + 1e-12));
      if (ref[i].step == 1) {
        EXPECT_EQ(p, one);
      }
      for (size_t j = 0; j < ref.size(); ++j) {
        if (ref[j].step < ref[i].step) {
          EXPECT_GE(p, step.number(j, "Adjp")) << j;
        }
      }
      // R's stated error counts twice; the step-down p-values whose tail R
      // cannot give to three digits (NA) are left out.
      EXPECT_NEAR(one, ref[i].single_p, 2 * ref[i].single_error + c.within * ref[i].single_p);
      if (std::isnan(ref[i].step_p)) continue;
      EXPECT_NEAR(p, ref[i].step_p, 2 * ref[i].step_p_error + c.within * ref[i].step_p);
      ++checked;
    }
    // At least a third of each family's step-down p-values have digits to
    // check (all of them but in the 36 pairs).
    EXPECT_GE(3 * checked, ref.size());
  }
}

}  // namespace
