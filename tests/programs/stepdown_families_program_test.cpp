// The programs tests/programs/stepdown_families_*.qor through the JSON
// document of qor: step-down adjusted p-values of families of more than six
// comparisons against tests/reference/stepdown_families/
// make_stepdown_families.R (the studentized range's tail and mvtnorm's
// pmvnorm, both formed as tails, so that the far tails keep their digits).
// Every step-down p-value lies between the comparison's raw p-value and its
// single-step p-value, rises along the steps, and at the first step is the
// single-step tail (for all pairs the studentized range's, never
// Bonferroni's count of the raw p-value); each single-step and step-down
// p-value agrees with R's in relative digits, within R's stated error and
// what the family's tails can claim.
//
// Each program is run by a suite of its own, so that ctest runs them side
// by side: the step-down over the 36 pairs of nine levels alone takes most
// of the time, the 15 pairs of cake most of the rest.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "tests/support/json_tables.h"
#include "tests/support/program_suite.h"

namespace {

using kelvorin_test::JsonTableView;

constexpr const char* kFixture = "stepdown_families/stepdown_families.csv";

struct Case {
  size_t stepdown;  // the Diffs tables of the program's step: the step-down one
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

// The suite of one program, tests/programs/<kProgram>.qor: each program its
// own instance, with its own run.
template <const char* kProgram>
class StepDownFamily : public kelvorin_test::ProgramSuite<StepDownFamily<kProgram>> {
 protected:
  using Base = kelvorin_test::ProgramSuite<StepDownFamily<kProgram>>;
  static void SetUpTestSuite() { Base::run_program_suite(kProgram, kFixture); }
  struct Row {
    double t, single_p, single_error, step, step_p, step_p_error;
  };
  // The reference rows of a case, in the order of its Diffs table.
  static std::vector<Row> reference(int case_number) {
    std::vector<Row> rows;
    for (const auto& r : Base::expected_->rows) {
      const auto at = [&](const char* name) { return Base::cell(r, name); };
      if (at("case") != case_number) continue;
      rows.push_back({at("t"), at("single_p"), at("single_error"), at("step"), at("step_p"),
                      at("step_p_error")});
    }
    return rows;
  }

  static void check(const Case& c) {
    SCOPED_TRACE(testing::Message() << "case " << c.reference << " table " << c.stepdown);
    const auto all = Base::tables(0, "Diffs");
    ASSERT_GT(all.size(), std::max(c.stepdown, c.single)) << *Base::output_;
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
};

constexpr char kMichelson[] = "stepdown_families_michelson";
constexpr char kNineLevelsControl[] = "stepdown_families_nine_levels_control";
constexpr char kNineLevelsPairs[] = "stepdown_families_nine_levels_pairs";
constexpr char kCake[] = "stepdown_families_cake";

// michelson's five experiments: Tukey's 10 pairs, also as ADJUST=DEFAULT.
using StepDownFamiliesMichelson = StepDownFamily<kMichelson>;
TEST_F(StepDownFamiliesMichelson, StepsLieBetweenRawAndSingleStepAndAgreeWithR) {
  check({0, 1, 1, 2e-5});
  check({2, 1, 1, 2e-5});
}

// Nine unbalanced levels: Dunnett's 8 differences with the last level,
// two-sided and upper-tailed.
using StepDownFamiliesNineLevelsControl = StepDownFamily<kNineLevelsControl>;
TEST_F(StepDownFamiliesNineLevelsControl, StepsLieBetweenRawAndSingleStepAndAgreeWithR) {
  check({0, 1, 4, 2e-5});
  check({2, 3, 5, 2e-5});
}

// The same nine levels: Tukey-Kramer's 36 pairs.
using StepDownFamiliesNineLevelsPairs = StepDownFamily<kNineLevelsPairs>;
TEST_F(StepDownFamiliesNineLevelsPairs, StepsLieBetweenRawAndSingleStepAndAgreeWithR) {
  check({0, 1, 3, 5e-4});
}

// cake's six temperatures: Tukey's 15 pairs.
using StepDownFamiliesCake = StepDownFamily<kCake>;
TEST_F(StepDownFamiliesCake, StepsLieBetweenRawAndSingleStepAndAgreeWithR) {
  check({0, 1, 2, 2e-4});
}

}  // namespace
