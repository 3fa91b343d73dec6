// tests/programs/tiny_alpha.qor through the JSON document of qor: ALPHA= so
// small that 1 - ALPHA/2 rounds to 1 (1e-300, 1e-320, 1e-16) on warpbreaks'
// wool A rows, against R (tests/reference/multcomp/make_tiny_alpha.R,
// tiny_alpha.csv): the limits of ESTIMATE, LSMESTIMATE and LSMEANS at the
// error df, at one df and at DF=1e300, two- and one-sided, come from the
// quantile of the tail itself; at one df and ALPHA=1e-320 the quantile (about
// 6e319) is beyond the largest double, and the LS-means' limits are missing
// with one warning that says so. Once every one of these limits was missing,
// with no message.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/command.h"
#include "tests/support/json_tables.h"
#include "tests/support/program_suite.h"
#include "tests/support/reference_csv.h"

namespace {

using kelvorin_test::JsonTableView;

class TinyAlpha : public kelvorin_test::ProgramSuite<TinyAlpha> {
 protected:
  static void SetUpTestSuite() { run_program_suite("tiny_alpha", "multcomp/tiny_alpha.csv"); }

  // The fixture's rows of a case (a statement of the program), in row order.
  static std::vector<std::vector<double>> case_rows(int c) {
    std::vector<std::vector<double>> out;
    for (const auto& row : expected_->rows) {
      if (cell(row, "case") == c) out.push_back(row);
    }
    return out;
  }
  // The limits of row i of t against the case's row: R's to 1e-13 (the
  // quantile's own accuracy, measured 7e-15), a missing upper limit of a
  // one-sided row the infinity (".I") the table shows there.
  static void expect_limits(const JsonTableView& t, size_t i, const std::vector<double>& row) {
    SCOPED_TRACE(testing::Message() << "case " << cell(row, "case") << " row " << i);
    EXPECT_EQ(t.number(i, "DF"), cell(row, "df"));
    EXPECT_NEAR(t.number(i, "Estimate"), cell(row, "estimate"), 1e-13);
    for (const char* side : {"Lower", "Upper"}) {
      const std::string name = side == std::string("Lower") ? "lower" : "upper";
      const double want = cell(row, name.c_str());
      if (std::isnan(want)) {
        EXPECT_EQ(t.text(i, side), ".I") << t.text(i, side);
      } else {
        EXPECT_NEAR(t.number(i, side), want, 1e-13 * std::fabs(want)) << side;
      }
    }
  }
};

TEST_F(TinyAlpha, LimitsComeFromTheTailItself) {
  ASSERT_EQ(steps_->size(), 1u) << *output_;
  const auto estimates = tables(0, "Estimates");
  const auto lsm_estimates = tables(0, "LSMEstimates");
  const auto means = tables(0, "LSMeans");
  ASSERT_EQ(estimates.size(), 5u);
  ASSERT_EQ(lsm_estimates.size(), 1u);
  ASSERT_EQ(means.size(), 2u);
  // The ESTIMATE statements are cases 1, 2, 5, 6 and 7 of the fixture.
  const int estimate_cases[] = {1, 2, 5, 6, 7};
  for (size_t n = 0; n < 5; ++n) {
    const auto want = case_rows(estimate_cases[n]);
    ASSERT_EQ(want.size(), 1u);
    ASSERT_EQ(estimates[n].row_count(), 1u);
    expect_limits(estimates[n], 0, want[0]);
  }
  const auto lsmestimate = case_rows(3);
  ASSERT_EQ(lsmestimate.size(), 1u);
  expect_limits(lsm_estimates[0], 0, lsmestimate[0]);
  const auto lsmeans = case_rows(4);
  ASSERT_EQ(lsmeans.size(), 3u);
  ASSERT_EQ(means[0].row_count(), 3u);
  for (size_t i = 0; i < 3; ++i) expect_limits(means[0], i, lsmeans[i]);
}

// One df at ALPHA=1e-320: no double holds the quantile, so the LS-means keep
// their estimates and p-values and have no limits, and the statement says
// why, once; no other statement warns.
TEST_F(TinyAlpha, LimitsBeyondTheLargestDoubleAreMissingWithAWarning) {
  const auto means = tables(0, "LSMeans");
  ASSERT_EQ(means.size(), 2u);
  const JsonTableView& t = means[1];
  ASSERT_EQ(t.row_count(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(t.number(i, "DF"), 1.0);
    EXPECT_GT(t.number(i, "Probt"), 0.0) << i;
    EXPECT_TRUE(std::isnan(t.number(i, "Lower"))) << t.text(i, "Lower");
    EXPECT_TRUE(std::isnan(t.number(i, "Upper"))) << t.text(i, "Upper");
  }
  EXPECT_EQ(kelvorin_test::count_of(*output_, "WARNING"), 1u) << *output_;
  EXPECT_EQ(kelvorin_test::count_of(
                *output_,
                "WARNING: Confidence limits of the LSMEANS statement are missing where, at "
                "ALPHA=1e-320, the quantile of the t distribution with their degrees of freedom "
                "or the limit itself is beyond the largest double; a larger ALPHA= gives them."),
            1u)
      << *output_;
}

// SCORE (tests/programs/tiny_alpha_score.qor): each observation's limits of
// the mean at ALPHA=1e-300 are its tension's LS-mean limits of the fixture
// (case 4); at one df and ALPHA=1e-320 they are missing (NA), and the
// statement says why, once.
TEST(TinyAlphaScore, LimitsOfTheMeanFromTheTailItselfOrAWarning) {
  const std::string dir = kelvorin_test::fresh_directory("tiny_alpha_score");
  const auto run = kelvorin_test::run_command(
      std::string(QOR_BINARY) + " --library REF=" + KELVORIN_REFERENCE_DIR +
      "/korvel/programs --library OUT=" + dir + " " + KELVORIN_SOURCE_DIR +
      "/tests/programs/tiny_alpha_score.qor 2>&1");
  ASSERT_EQ(run.status, 0) << run.output;
  const auto fixture = kelvorin_test::read_reference_csv("multcomp/tiny_alpha.csv");
  const auto at = [&](const std::vector<double>& row, const char* name) {
    return row[static_cast<size_t>(fixture.column(name))];
  };
  // The LS-means' limits by level: H, L, M are rows 1 to 3 of case 4.
  std::map<std::string, std::pair<double, double>> limits;
  const char* const levels[] = {"H", "L", "M"};
  for (const auto& row : fixture.rows) {
    if (at(row, "case") != 4) continue;
    limits[levels[static_cast<size_t>(at(row, "row")) - 1]] = {at(row, "lower"), at(row, "upper")};
  }
  ASSERT_EQ(limits.size(), 3u);
  const auto tiny = kelvorin_test::read_text_csv(dir + "/tiny.csv");
  const auto beyond = kelvorin_test::read_text_csv(dir + "/beyond.csv");
  ASSERT_EQ(tiny.rows.size(), 27u) << run.output;
  ASSERT_EQ(beyond.rows.size(), 27u) << run.output;
  const int tension = tiny.column("tension");
  const int lower = tiny.column("LCLM");
  const int upper = tiny.column("UCLM");
  ASSERT_GE(std::min({tension, lower, upper}), 0);
  for (size_t i = 0; i < tiny.rows.size(); ++i) {
    const auto& row = tiny.rows[i];
    const auto& want = limits.at(row[static_cast<size_t>(tension)]);
    const double lo = std::stod(row[static_cast<size_t>(lower)]);
    const double hi = std::stod(row[static_cast<size_t>(upper)]);
    EXPECT_NEAR(lo, want.first, 1e-13 * std::fabs(want.first)) << i;
    EXPECT_NEAR(hi, want.second, 1e-13 * std::fabs(want.second)) << i;
    EXPECT_EQ(beyond.rows[i][static_cast<size_t>(lower)], "NA") << i;
    EXPECT_EQ(beyond.rows[i][static_cast<size_t>(upper)], "NA") << i;
  }
  EXPECT_EQ(kelvorin_test::count_of(run.output, "WARNING"), 1u) << run.output;
  EXPECT_EQ(kelvorin_test::count_of(run.output,
                                    "WARNING: Confidence limits of the SCORE statement are "
                                    "missing where, at ALPHA=1e-320,"),
            1u)
      << run.output;
}

}  // namespace
