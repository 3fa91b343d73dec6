// tests/programs/lsm_at_constructed.qor through the JSON document of qor: AT
// values of a covariate that a spline effect is built from hold for their
// own statement. The LS-means of cyl beside a truncated-power spline of wt
// are R's L b (tests/reference/lsmeans/make_lsm_at_constructed.R) at the
// basis means without AT and at wt = 2.5 with it, whatever statements with
// AT came before them: LSMEANS, LSMESTIMATE and SLICE, in the fitting step
// and in a later step that reads the stored model.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/support/json_tables.h"
#include "tests/support/program_suite.h"

namespace {

using kelvorin_test::JsonTableView;

class AtConstructedProgram : public kelvorin_test::ProgramSuite<AtConstructedProgram> {
 protected:
  static void SetUpTestSuite() {
    run_program_suite("lsm_at_constructed", "lsmeans/lsm_at_constructed.csv");
  }
  // The rows c4, c6, c8 of an LSMeans table against R's <prefix>_<level>.
  static void expect_means(const JsonTableView& t, const std::string& prefix) {
    ASSERT_EQ(t.row_count(), 3u);
    const char* levels[] = {"c4", "c6", "c8"};
    for (size_t i = 0; i < 3; ++i) {
      const std::string k = prefix + "_" + levels[i];
      SCOPED_TRACE(k);
      EXPECT_NEAR(t.number(i, "Estimate"), ref(k + "_est"), 1e-9);
      EXPECT_NEAR(t.number(i, "StdErr"), ref(k + "_se"), 1e-9);
      EXPECT_EQ(t.number(i, "DF"), ref("df"));
    }
  }
};

TEST_F(AtConstructedProgram, LsmeansAfterStatementsWithAtAreAtTheBasisMeans) {
  ASSERT_EQ(steps_->size(), 3u) << *output_;
  const auto means = tables(0, "LSMeans");
  ASSERT_EQ(means.size(), 4u) << *output_;
  expect_means(means[0], "mean");
  expect_means(means[1], "at");
  expect_means(means[2], "mean");  // after LSMEANS ... AT
  expect_means(means[3], "mean");  // after LSMESTIMATE ... AT
}

TEST_F(AtConstructedProgram, LsmestimateAtTakesItsOwnValues) {
  const auto rows = tables(0, "LSMEstimates");
  ASSERT_EQ(rows.size(), 1u) << *output_;
  ASSERT_EQ(rows[0].row_count(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    const std::string k = "lsme" + std::to_string(i + 1);
    SCOPED_TRACE(k);
    EXPECT_NEAR(rows[0].number(i, "Estimate"), ref(k + "_est"), 1e-9);
    EXPECT_NEAR(rows[0].number(i, "StdErr"), ref(k + "_se"), 1e-9);
    EXPECT_NEAR(rows[0].number(i, "tValue"), ref(k + "_t"), 1e-8);
    EXPECT_NEAR(rows[0].number(i, "Probt"), ref(k + "_p"), 1e-7 * ref(k + "_p"));
  }
}

// The stored model keeps the basis means whatever the fitting step's AT
// values were, and takes AT values without input buffers of its own.
TEST_F(AtConstructedProgram, StoredModelTakesAtValuesAndKeepsItsMeans) {
  const auto means = tables(1, "LSMeans");
  ASSERT_EQ(means.size(), 2u) << *output_;
  expect_means(means[0], "at");
  expect_means(means[1], "mean");
}

// SLICE ... AT leaves the LS-means of the next statement as they were: c4
// and c6 average their three gear cells, c8 (no car with 4 gears) is not
// estimable.
TEST_F(AtConstructedProgram, LsmeansAfterSliceWithAtAreAtTheBasisMeans) {
  const auto means = tables(2, "LSMeans");
  ASSERT_EQ(means.size(), 2u) << *output_;
  for (const JsonTableView& t : means) {
    ASSERT_EQ(t.row_count(), 3u);
    const char* levels[] = {"c4", "c6"};
    for (size_t i = 0; i < 2; ++i) {
      const std::string k = std::string("cg_") + levels[i];
      SCOPED_TRACE(k);
      EXPECT_NEAR(t.number(i, "Estimate"), ref(k + "_est"), 1e-9);
      EXPECT_NEAR(t.number(i, "StdErr"), ref(k + "_se"), 1e-9);
      EXPECT_EQ(t.number(i, "DF"), ref("cg_df"));
    }
    EXPECT_TRUE(std::isnan(t.number(2, "Estimate")));
  }
  EXPECT_EQ(tables(2, "SliceTests").size(), 3u);  // one per gear
}

}  // namespace
