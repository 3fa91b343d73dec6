// The LSMESTIMATE program tests/programs/lsme.qor end to end through the
// JSON document of qor, against R (tests/reference/lsmestimate/
// make_lsmestimate.R): contrasts of emmeans' tension LS-means with
// Bonferroni-adjusted p-values (summary) and limits (confint), their joint
// F test (test(joint = TRUE)), a row over a divisor; margins by level
// against weights = "cells" and over the data against weights =
// "proportional" on unequal cells.
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/command.h"
#include "tests/support/json_tables.h"
#include "tests/support/reference_csv.h"

namespace {

using Json = nlohmann::json;

using kelvorin_test::JsonDocumentView;
using kelvorin_test::JsonTableView;

// Runs one program through the qor binary and compares the tables of its JSON document with a
// one-row reference table, whose column names encode the table row and statistic. Each test calls
// run, stops if the number of steps is not the expected one, picks tables by name, and passes them
// to expect_rows, which builds the keys that ref looks up.
class LsmestimatePrograms : public ::testing::Test {
 protected:
  void SetUp() override {
    expected_ = kelvorin_test::read_reference_csv("lsmestimate/lsmestimate_expected.csv");
  }
  // A failed run is recorded without ending the test, since EXPECT does not return. The log is
  // filled before the status is tested, and the empty array then makes the caller's check of the
  // step count stop the test with that log. The command's 2>&1 puts the error messages into the
  // log.
  Json run(const std::string& name, std::string* log) {
    const std::string out_dir = kelvorin_test::fresh_directory("lsme_" + name);
    const std::string json_path = out_dir + "/doc.json";
    const auto result = kelvorin_test::run_command(
        std::string(QOR_BINARY) + " --library REF=" + KELVORIN_REFERENCE_DIR +
        "/korvel/programs --json " + json_path + " " + KELVORIN_SOURCE_DIR + "/tests/programs/" +
        name + ".qor 2>&1");
    EXPECT_EQ(result.status, 0) << result.output;
    *log = result.output;
    if (result.status != 0) return Json::array();
    return kelvorin_test::read_json_documents(json_path);
  }
  // The view takes the address of step, so callers pass an element of a named local rather than a
  // temporary.
  static std::vector<JsonTableView> tables(const Json& step, const std::string& name) {
    return JsonDocumentView(&step).tables(name);
  }
  // An unknown key fails here and yields NAN, which avoids indexing with a negative column and
  // makes the comparison in expect fail as well.
  double ref(const std::string& key) const {
    const int c = expected_.column(key);
    EXPECT_GE(c, 0) << key;
    return c < 0 ? NAN : expected_.rows[0][static_cast<size_t>(c)];
  }
  void expect(double got, const std::string& key) const {
    // The tolerance is absolute up to magnitude 1 and relative above it: an expected 0.02 allows
    // 1e-9, an expected 25 allows 2.5e-8.
    const double e = ref(key);
    EXPECT_NEAR(got, e, 1e-9 * std::max(1.0, std::fabs(e))) << key;
  }
  // Every row's columns against prefix<row>_<key>.
  void expect_rows(const JsonTableView& table, const std::string& prefix,
                   const std::vector<std::pair<std::string, std::string>>& columns) const {
    for (size_t i = 0; i < table.row_count(); ++i) {
      for (const auto& [column, key] : columns) {
        // Reference rows count from 1: prefix "wb", table row 0 and key "est" give "wb1_est".
        expect(table.number(i, column), prefix + std::to_string(i + 1) + "_" + key);
      }
    }
  }
  static const std::vector<std::pair<std::string, std::string>>& t_columns() {
    static const std::vector<std::pair<std::string, std::string>> c{
        {"Estimate", "est"}, {"StdErr", "se"},   {"DF", "df"},      {"tValue", "t"},
        {"Probt", "p"},      {"Lower", "lower"}, {"Upper", "upper"}};
    return c;
  }

  kelvorin_test::ReferenceTable expected_;
};

TEST_F(LsmestimatePrograms, ContrastsAdjustedJointAndDivided) {
  std::string log;
  const Json steps = run("lsme", &log);
  ASSERT_EQ(steps.size(), 2u) << log;
  const auto est = tables(steps[0], "LSMEstimates");
  ASSERT_EQ(est.size(), 2u);
  const JsonTableView& two = est[0];
  ASSERT_EQ(two.row_count(), 2u);
  EXPECT_EQ(two.text(0, "Label"), "L-M");
  EXPECT_EQ(two.text(1, "Label"), "L-H");
  EXPECT_EQ(two.text(0, "Effect"), "tension");
  EXPECT_EQ(two.label(), "Least Squares Means Estimates, Adjustment for Multiplicity: Bonferroni");
  expect_rows(two, "wb", t_columns());
  // The same two rows again, now for the adjusted columns, which t_columns leaves out.
  expect_rows(two, "wb", {{"Adjp", "adjp"}, {"AdjLower", "adjlower"}, {"AdjUpper", "adjupper"}});

  const auto joint = tables(steps[0], "Contrasts");
  ASSERT_EQ(joint.size(), 1u);
  expect(joint[0].number(0, "NumDF"), "wb_joint_df1");
  expect(joint[0].number(0, "DenDF"), "wb_joint_df2");
  expect(joint[0].number(0, "FValue"), "wb_joint_f");
  expect(joint[0].number(0, "ProbF"), "wb_joint_p");

  // E: one row per tension level, one column per statement row.
  const auto coef = tables(steps[0], "Coef");
  ASSERT_EQ(coef.size(), 1u);
  ASSERT_EQ(coef[0].row_count(), 3u);
  // Indexed by level, then by statement row, so each contrast reads down a column: L-M is 1, -1, 0
  // and L-H is 1, 0, -1.
  const double rows[3][2] = {{1, 1}, {-1, 0}, {0, -1}};
  for (size_t l = 0; l < 3; ++l) {
    EXPECT_EQ(coef[0].number(l, "Row1"), rows[l][0]) << l;
    EXPECT_EQ(coef[0].number(l, "Row2"), rows[l][1]) << l;
  }
  EXPECT_EQ(coef[0].text(0, "tension"), "L");

  ASSERT_EQ(est[1].row_count(), 1u);
  expect_rows(est[1], "wb_avg", t_columns());
}

TEST_F(LsmestimatePrograms, MarginsByLevelAndOverTheData) {
  std::string log;
  const Json steps = run("lsme", &log);
  ASSERT_EQ(steps.size(), 2u) << log;
  const auto est = tables(steps[1], "LSMEstimates");
  ASSERT_EQ(est.size(), 2u);
  expect_rows(est[0], "wu_bylevel", t_columns());
  expect_rows(est[1], "wu_om", t_columns());
}

}  // namespace
