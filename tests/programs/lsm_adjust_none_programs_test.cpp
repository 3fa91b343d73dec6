// tests/programs/lsm_adjust_none.qor through the JSON document of qor:
// ADJUST=T and NONE on LSMEANS (with LINES, a step-down and the diffogram),
// LSMESTIMATE and ESTIMATE give the comparisons' own t tests, equal to R's
// unadjusted pairs() (tests/reference/lsmeans/make_lsm_diffs.R, d_none), and
// nothing in the document calls them adjusted: the titles and the Adjustment
// column say "None", no Adjp or adjusted-limit column, the lines are those
// of the unadjusted p-values and their plot names no method, the diffogram is
// titled as unadjusted.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/json_tables.h"
#include "tests/support/program_suite.h"

namespace {

using kelvorin_test::JsonDocumentView;
using kelvorin_test::JsonTableView;
using kelvorin_test::trimmed;

class AdjustNoneProgram : public kelvorin_test::ProgramSuite<AdjustNoneProgram> {
 protected:
  static void SetUpTestSuite() {
    run_program_suite("lsm_adjust_none", "lsmeans/lsm_diffs_expected.csv");
  }
  // The unadjusted statistics of rows (L-M, L-H, M-H) of R's pairs().
  static void expect_unadjusted(const JsonTableView& t, size_t rows, bool limits) {
    ASSERT_EQ(t.row_count(), rows);
    for (size_t i = 0; i < rows; ++i) {
      const std::string k = "d_none" + std::to_string(i + 1);
      SCOPED_TRACE(k);
      EXPECT_NEAR(t.number(i, "Estimate"), ref(k + "_est"), 1e-10);
      EXPECT_NEAR(t.number(i, "tValue"), ref(k + "_t"), 1e-10);
      EXPECT_NEAR(t.number(i, "Probt"), ref(k + "_p"), 1e-12 * ref(k + "_p"));
      if (!limits) continue;
      EXPECT_NEAR(t.number(i, "Lower"), ref(k + "_lower"), 1e-9);
      EXPECT_NEAR(t.number(i, "Upper"), ref(k + "_upper"), 1e-9);
    }
  }
  // The Adjustment column says "None" in every row; no column holds an
  // adjusted value.
  static void expect_named_none(const JsonTableView& t) {
    for (const std::string& text : t.texts("Adjustment")) EXPECT_EQ(trimmed(text), "None");
    for (const char* name : {"Adjp", "AdjLower", "AdjUpper", "AdjLowerMu", "AdjUpperMu"}) {
      EXPECT_FALSE(t.has_column(name)) << name;
    }
  }
};

TEST_F(AdjustNoneProgram, LsmeansDifferencesAreTheirOwnTestsNamedNone) {
  ASSERT_EQ(steps_->size(), 1u) << *output_;
  const auto diffs = tables(0, "Diffs");
  ASSERT_EQ(diffs.size(), 2u) << *output_;
  for (size_t n = 0; n < 2; ++n) {
    SCOPED_TRACE(n);
    const JsonTableView& t = diffs[n];
    const nlohmann::json* title = t.dynamic("Title");
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->get<std::string>(),
              "Differences of tension Least Squares Means;Adjustment for Multiple Comparisons: "
              "None");
    expect_unadjusted(t, 3, n == 0);
    expect_named_none(t);
  }
}

TEST_F(AdjustNoneProgram, LinesAndPlotsShowTheUnadjustedTests) {
  const JsonDocumentView doc(&(*steps_)[0]);
  const auto lines = tables(0, "LSMLines");
  ASSERT_EQ(lines.size(), 2u) << *output_;
  for (const JsonTableView& t : lines) {
    // No method is named where none is used.
    EXPECT_EQ(t.label(), "Lines of Comparisons of tension LS-Means (Alpha = 0.05)");
    for (const std::string& m : t.texts("Method")) EXPECT_EQ(trimmed(m), "None");
    // L (p 0.0086 against M, 0.0002 against H) stands alone at alpha 0.05;
    // M and H (p 0.20) share a line. Rows: L, between, M, between, H.
    EXPECT_EQ(t.numbers("EqLS1"), (std::vector<double>{1, 1, 0, 0, 0}));
    EXPECT_EQ(t.numbers("EqLS2"), (std::vector<double>{0, 0, 1, 1, 1}));
  }
  const auto phantoms = doc.items("plot_data", "LSMLinePhantom");
  ASSERT_EQ(phantoms.size(), 2u);
  for (const nlohmann::json* p : phantoms) EXPECT_EQ((*p)["dynamics"]["comp"], "None");
  const auto graphs = doc.items("graph", "DiffPlot");
  ASSERT_EQ(graphs.size(), 2u);
  for (const nlohmann::json* g : graphs) {
    EXPECT_EQ((*g)["label"], "Differences of breaks Means for tension, Alpha = 0.05");
    EXPECT_EQ((*g)["dynamics"]["_LegTitle"], "Decision limits at alpha = 0.05");
  }
}

TEST_F(AdjustNoneProgram, EstimateStatementsAreTheirOwnTestsNamedNone) {
  const JsonTableView lsme = JsonDocumentView(&(*steps_)[0]).table("LSMEstimates");
  EXPECT_EQ(lsme.label(), "Least Squares Means Estimates, Adjustment for Multiplicity: None");
  expect_unadjusted(lsme, 2, true);
  expect_named_none(lsme);
  const JsonTableView est = JsonDocumentView(&(*steps_)[0]).table("Estimates");
  EXPECT_EQ(est.label(), "Estimates, Adjustment for Multiplicity: None");
  expect_unadjusted(est, 2, true);
  expect_named_none(est);
}

// Nowhere in the document (labels, titles, columns, plot texts) is a value
// called adjusted.
TEST_F(AdjustNoneProgram, NothingIsCalledAdjusted) {
  const std::string all = (*steps_)[0].dump();
  EXPECT_EQ(all.find("Adjusted"), std::string::npos);
  EXPECT_EQ(all.find("Adj P"), std::string::npos);
  EXPECT_EQ(all.find("Step-Down"), std::string::npos);
}

}  // namespace
