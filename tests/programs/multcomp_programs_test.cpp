// tests/programs/estimate_adjust.qor through the qor command and its JSON
// document: one family of three tension differences of the warpbreaks
// two-way model adjusted by each method, against R's multcomp and the
// closed forms (tests/reference/multcomp/make_multcomp.R).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/support/command.h"
#include "tests/support/json_tables.h"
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

}  // namespace
