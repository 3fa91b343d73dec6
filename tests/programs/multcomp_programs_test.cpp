// Adjusted families end to end through the qor command and its JSON
// document: tests/programs/estimate_adjust.qor, one family of three tension
// differences of the warpbreaks two-way model adjusted by each method,
// against R's multcomp and the closed forms
// (tests/reference/multcomp/make_multcomp.R); and
// tests/programs/anom_nelson_oats.qor, the analysis of means of MASS's oats
// far in its tail, against the references of
// tests/reference/multcomp/make_anom_tail.R and make_anom_tail.py.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/command.h"
#include "tests/support/json_tables.h"
#include "tests/support/program_suite.h"
#include "tests/support/reference_csv.h"

namespace {

using kelvorin_test::JsonDocumentView;
using kelvorin_test::JsonTableView;

TEST(MultCompPrograms, EstimateAdjustAgreesWithR) {
  const std::string dir = kelvorin_test::fresh_directory("test_estimate_adjust");
  const std::string json_path = dir + "/doc.json";
  const auto run = kelvorin_test::run_command(
      std::string(QOR_BINARY) + " --library REF=" + KELVORIN_REFERENCE_DIR +
      "/korvel/programs --json " + json_path + " " + KELVORIN_SOURCE_DIR +
      "/tests/programs/estimate_adjust.qor 2>&1");
  ASSERT_EQ(run.status, 0) << run.output;
  const auto docs = kelvorin_test::read_json_documents(json_path);
  ASSERT_EQ(docs.size(), 1u);
  const JsonDocumentView step(&docs[0]);
  const auto tables = step.tables("Estimates");
  ASSERT_EQ(tables.size(), 8u);
  const auto ref = kelvorin_test::read_reference_csv("multcomp/program_expected.csv");
  const auto r = [&](const std::string& key) {
    const int c = ref.column(key);
    EXPECT_GE(c, 0) << key;
    return c < 0 ? NAN : ref.rows[0][static_cast<size_t>(c)];
  };
  struct Case {
    const char* key;    // prefix of the reference names
    const char* title;  // the table's label after "Estimates, Adjustment for Multiplicity: "
    bool limits;
  };
  const Case cases[] = {
      {"bon", "Bonferroni", true},
      {"sidak", "Sidak", true},
      {"scheffe", "Scheffe", true},
      {"smm", "SMM", true},
      {"t", "None", true},
      {"holm", "Step-Down Bonferroni", false},
      {"holmsidak", "Step-Down Sidak", false},
      {"shaffer", "Step-Down Bonferroni (Logical)", false},
  };
  for (size_t n = 0; n < 8; ++n) {
    const Case& c = cases[n];
    const JsonTableView& t = tables[n];
    EXPECT_EQ(t.label(), std::string("Estimates, Adjustment for Multiplicity: ") + c.title);
    // T adjusts nothing: the rows' own p-values and limits, and no column
    // that calls them adjusted.
    const bool none = std::string(c.key) == "t";
    EXPECT_EQ(t.has_column("Adjp"), !none) << c.key;
    const std::string p_column = none ? "Probt" : "Adjp";
    const std::string limit = none ? "" : "Adj";
    for (size_t i = 0; i < 3; ++i) {
      const std::string k = std::string(c.key) + "_";
      const std::string at = std::to_string(i + 1);
      EXPECT_NEAR(t.number(i, "Estimate"), r("estimate" + at), 1e-9);
      EXPECT_NEAR(t.number(i, p_column), r(k + "p" + at), 1e-9) << c.key << " row " << i;
      if (!c.limits) continue;
      EXPECT_NEAR(t.number(i, limit + "Lower"), r(k + "lower" + at), 1e-9) << c.key << " row " << i;
      EXPECT_NEAR(t.number(i, limit + "Upper"), r(k + "upper" + at), 1e-9) << c.key << " row " << i;
    }
  }
  // The report of the logical step-down: per step the comparison tested and
  // the largest set that can still be true (H-L first: none of the others
  // can be true with it false; then M-L alone, then H-M alone).
  const auto subsets = step.tables("Subsets");
  ASSERT_EQ(subsets.size(), 1u);
  const JsonTableView& s = subsets[0];
  ASSERT_EQ(s.row_count(), 3u);
  const double expected[3][6] = {
      // Subset, Step, Comparison, Size, Cmp1..
      {1, 1, 2, 3, 1, 1},
      {2, 2, 1, 1, 1, 0},
      {3, 3, 3, 1, 0, 0},
  };
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(s.number(i, "Subset"), expected[i][0]);
    EXPECT_EQ(s.number(i, "Step"), expected[i][1]);
    EXPECT_EQ(s.number(i, "Comparison"), expected[i][2]);
    EXPECT_EQ(s.number(i, "Size"), expected[i][3]);
    EXPECT_EQ(s.number(i, "Cmp1"), expected[i][4]);
    EXPECT_EQ(s.number(i, "Cmp2"), expected[i][5]);
  }
}

// Nelson's adjusted p-values of the oats' nitrogen levels are the upper tail
// of the largest of four t statistics against their mean, correlation -1/3
// and 55 df, formed as a tail: the two far levels keep their digits
// (1.87e-9 and 7.29e-7, where 1 - P(max < x) gave 0 and a value 22% low),
// and no adjusted p-value of a finite statistic is 0.
class OatsAnomProgram : public kelvorin_test::ProgramSuite<OatsAnomProgram> {
 protected:
  // The 30-digit tails of four means (anom_tail.csv) as the fixture.
  static void SetUpTestSuite() { run_program_suite("anom_nelson_oats", "multcomp/anom_tail.csv"); }
};

TEST_F(OatsAnomProgram, AnalysisOfMeansKeepsItsTail) {
  const auto diffs = tables(0, "Diffs");
  ASSERT_EQ(diffs.size(), 1u) << *output_;
  const JsonTableView& t = diffs[0];
  // Per level: R's estimate, standard error, t and raw p (oats_anom.csv).
  const auto lm =
      kelvorin_test::read_text_csv(std::string(KELVORIN_REFERENCE_DIR) + "/multcomp/oats_anom.csv");
  ASSERT_EQ(lm.rows.size(), 4u);
  ASSERT_EQ(t.row_count(), 4u);
  const auto tail_at = [&](double x) -> double {
    for (const auto& row : expected_->rows) {
      const auto at = [&](const char* name) {
        return row[static_cast<size_t>(expected_->column(name))];
      };
      if (at("k") == 4 && at("df") == 55 && std::fabs(at("x") - x) <= 1e-12 * x) return at("p");
    }
    ADD_FAILURE() << "no reference tail at " << x;
    return NAN;
  };
  const auto cell = [&](size_t i, const char* name) {
    return std::strtod(lm.rows[i][static_cast<size_t>(lm.column(name))].c_str(), nullptr);
  };
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(lm.rows[i][static_cast<size_t>(lm.column("level"))]);
    EXPECT_NEAR(t.number(i, "Estimate"), cell(i, "estimate"), 1e-10);
    EXPECT_NEAR(t.number(i, "StdErr"), cell(i, "stderr"), 1e-10);
    EXPECT_NEAR(t.number(i, "tValue"), cell(i, "t"), 1e-10);
    EXPECT_NEAR(t.number(i, "Probt"), cell(i, "raw_p"), 1e-12 * cell(i, "raw_p"));
    const double adj = t.number(i, "Adjp");
    const double exact = tail_at(std::fabs(cell(i, "t")));
    EXPECT_GT(adj, 0.0);
    EXPECT_NEAR(adj, exact, 1e-10 * exact);
  }
}

}  // namespace
