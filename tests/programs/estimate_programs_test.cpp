// The ESTIMATE programs of this folder end to end, against R
// (tests/reference/estimate/make_estimate.R): the warpbreaks contrast with
// its coefficients in the fitting step; three rows with their joint F test,
// covariance and correlation, and an upper-tailed row against a test value
// in the later step that reads the store; the exponentiated rate ratio of
// the Poisson fit; rows that name an effect more than once
// (make_repeated_effects.R).
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "host/message_numbers.h"
#include "qorhost/data/data_host.h"
#include "qorhost/output/output_system.h"
#include "qorhost/step.h"
#include "tests/support/command.h"
#include "tests/support/host_fixture.h"
#include "tests/support/output_document.h"
#include "tests/support/reference_csv.h"

namespace {

using kelvorin_test::DocumentView;
using kelvorin_test::TableView;

class EstimatePrograms : public kelvorin_test::HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    ASSERT_EQ(qor::assign_library(session(), "ref",
                                  std::string(KELVORIN_REFERENCE_DIR) + "/korvel/programs"),
              "");
    qor::register_builtin_procedures();
    expected_ = kelvorin_test::read_reference_csv("estimate/estimate_expected.csv");
  }
  // Runs tests/programs/<name>.qor; the documents of its steps.
  std::vector<DocumentView> run(const std::string& name) {
    const size_t first = session().output().documents().size();
    qor::run_program(session(), kelvorin_test::read_file(std::string(KELVORIN_SOURCE_DIR) +
                                                         "/tests/programs/" + name + ".qor"));
    std::vector<DocumentView> out;
    const auto& docs = session().output().documents();
    for (size_t i = first; i < docs.size(); ++i) out.emplace_back(docs[i].get());
    return out;
  }
  double ref(const std::string& key) const {
    const int c = expected_.column(key);
    EXPECT_GE(c, 0) << key;
    return c < 0 || expected_.rows.empty() ? NAN : expected_.rows[0][static_cast<size_t>(c)];
  }
  // The cell against the reference, relative tolerance rel (absolute below 1).
  void expect(const TableView& t, size_t row, const std::string& column, const std::string& key,
              double rel = 1e-9) const {
    const double e = ref(key);
    EXPECT_NEAR(t.number(row, column), e, rel * std::max(1.0, std::fabs(e)))
        << column << " row " << row << " (" << key << ")";
  }

  kelvorin_test::ReferenceTable expected_;
};

TEST_F(EstimatePrograms, WarpbreaksAgreesWithR) {
  const std::vector<DocumentView> steps = run("estimate_warpbreaks");
  ASSERT_EQ(steps.size(), 2u);

  // Fitting step: 'L vs H' with limits and its coefficients.
  const TableView lh = steps[0].table("Estimates");
  EXPECT_EQ(lh.texts("Label"), (std::vector<std::string>{"L vs H"}));
  for (const auto& [column, key] :
       std::vector<std::pair<std::string, std::string>>{{"Estimate", "lh_estimate"},
                                                        {"StdErr", "lh_se"},
                                                        {"DF", "lh_df"},
                                                        {"tValue", "lh_t"},
                                                        {"Probt", "lh_p"},
                                                        {"Lower", "lh_lower"},
                                                        {"Upper", "lh_upper"}}) {
    expect(lh, 0, column, key);
  }
  EXPECT_TRUE(steps[0].has_table("Coef"));

  // The later step: three rows, the joint test, covariance and correlation.
  const std::vector<TableView> est = steps[1].tables("Estimates");
  ASSERT_EQ(est.size(), 2u);
  const TableView& rows = est[0];
  ASSERT_EQ(rows.row_count(), 3u);
  EXPECT_EQ(rows.texts("Label"), (std::vector<std::string>{"A-B", "L-M", "L-H"}));
  for (size_t i = 0; i < 3; ++i) {
    const std::string k = "joint" + std::to_string(i + 1) + "_";
    expect(rows, i, "Estimate", k + "estimate");
    expect(rows, i, "StdErr", k + "se");
    expect(rows, i, "tValue", k + "t");
    expect(rows, i, "Probt", k + "p");
    expect(rows, i, "Lower", k + "lower");
    expect(rows, i, "Upper", k + "upper");
    for (size_t j = 0; j < 3; ++j) {
      const std::string at = std::to_string(i + 1) + "_" + std::to_string(j + 1);
      // R's off-diagonal covariance of A-B is rounding (1e-15); the engine
      // zeroes elements below its singularity tolerance.
      expect(rows, i, "Cov" + std::to_string(j + 1), "cov_" + at, 1e-9);
      expect(rows, i, "Corr" + std::to_string(j + 1), "corr_" + at, 1e-9);
    }
  }
  const TableView joint = steps[1].table("Contrasts");
  expect(joint, 0, "NumDF", "joint_numdf");
  expect(joint, 0, "DenDF", "joint_dendf");
  expect(joint, 0, "FValue", "joint_f");
  expect(joint, 0, "ProbF", "joint_p");

  // 'M-L' upper-tailed against 2 at alpha 0.1.
  const TableView& ml = est[1];
  expect(ml, 0, "Estimate", "ml_estimate");
  expect(ml, 0, "StdErr", "ml_se");
  expect(ml, 0, "tValue", "ml_t");
  expect(ml, 0, "Probt", "ml_p");
  expect(ml, 0, "Lower", "ml_lower");
  EXPECT_TRUE(std::isnan(ml.number(0, "Upper")));
  EXPECT_DOUBLE_EQ(ml.number(0, "Alpha"), 0.1);
  EXPECT_DOUBLE_EQ(ml.number(0, "TestValue"), 2.0);
  EXPECT_EQ(ml.texts("Tails"), (std::vector<std::string>{"Upper"}));
}

TEST_F(EstimatePrograms, PoissonRateRatioAgreesWithR) {
  const std::vector<DocumentView> steps = run("estimate_poisson");
  ASSERT_EQ(steps.size(), 1u);
  const TableView t = steps[0].table("Estimates");
  expect(t, 0, "Estimate", "ba_estimate");
  expect(t, 0, "StdErr", "ba_se");
  expect(t, 0, "Lower", "ba_lower");
  expect(t, 0, "Upper", "ba_upper");
  expect(t, 0, "ExpEstimate", "ba_exp");
  expect(t, 0, "LowerExp", "ba_exp_lower");
  expect(t, 0, "UpperExp", "ba_exp_upper");
  // A known scale: z inference, as the p-value and limits are; no DF column.
  EXPECT_TRUE(t.has_column("zValue"));
  EXPECT_TRUE(t.has_column("Probz"));
  EXPECT_FALSE(t.has_column("DF"));
  EXPECT_FALSE(t.has_column("tValue"));
}

// Rows that name an effect again, against R
// (tests/reference/estimate/make_repeated_effects.R): brackets after
// brackets add, as the brackets of one occurrence do; any other repeat
// replaces what the effect was given before. Each repeat is warned of by
// the name the statement wrote, p and not its first term wt.
TEST_F(EstimatePrograms, RepeatedEffectsAddInBracketsElseReplaceAndAgreeWithR) {
  expected_ = kelvorin_test::read_reference_csv("estimate/repeated_effects.csv");
  const std::vector<DocumentView> steps = run("estimate_repeated_effects");
  ASSERT_EQ(steps.size(), 2u);
  const std::vector<std::string> labels = {"cyl_twice",
                                           "cyl_once",
                                           "p_twice",
                                           "p_once",
                                           "interleaved",
                                           "bracket_then_values",
                                           "values_then_bracket",
                                           "values_twice",
                                           "p_bracket_then_value",
                                           "p_value_then_bracket"};
  for (size_t s = 0; s < steps.size(); ++s) {
    SCOPED_TRACE(s == 0 ? "fitting step" : "from the store");
    const TableView t = steps[s].table("Estimates");
    ASSERT_EQ(t.texts("Label"), labels);
    for (size_t i = 0; i < labels.size(); ++i) {
      expect(t, i, "Estimate", labels[i] + "_estimate");
      expect(t, i, "StdErr", labels[i] + "_se");
      expect(t, i, "DF", "error_df");
    }
  }
  // The effect and row of each repeat, in each step.
  const std::vector<std::pair<std::string, int>> repeats = {{"cyl", 1}, {"p", 3},   {"cyl", 5},
                                                            {"p", 5},   {"cyl", 6}, {"cyl", 7},
                                                            {"cyl", 8}, {"p", 9},   {"p", 10}};
  std::vector<std::string> want;
  for (int step = 0; step < 2; ++step) {
    for (const auto& [effect, row] : repeats) {
      want.push_back("The effect " + effect + " occurs again in row " + std::to_string(row) +
                     "; its coefficients replace those given before, unless both are given in "
                     "brackets.");
    }
  }
  std::vector<std::string> said;
  for (const auto& m : log().find(kMessageGroupEngine, kMsgEffectRepeated)) said.push_back(m.text);
  EXPECT_EQ(said, want);
}

// An adjustment that belongs to another family of differences sets DIFF=
// right, and the warning names the DIFF= word the statement wrote.
TEST_F(EstimatePrograms, AFamilySetRightByItsAdjustmentIsNamedByItsDiffWord) {
  ASSERT_EQ(qor::run_program(session(), R"(proc korvel data=ref.warpbreaks_lm;
  class wool tension;
  model breaks = wool tension;
  lsmeans tension / diff=control adjust=nelson;
  lsmeans tension / diff=anom adjust=dunnett;
  lsmeans tension / diff=controlu adjust=tukey;
run;)"),
            0);
  const struct {
    int32_t number;
    const char* text;
  } cases[] = {
      {kMsgTypeAnom,
       "DIFF=CONTROL does not fit the adjustment for analysis of means; analysis-of-means "
       "differences are used."},
      {kMsgTypeControl,
       "DIFF=ANOM does not fit the control adjustment; differences with a control are used."},
      {kMsgTypeAllPairs,
       "DIFF=CONTROLU does not fit Tukey's adjustment; all pairwise differences are used."},
  };
  for (const auto& c : cases) {
    const auto found = log().find(kMessageGroupEngine, c.number);
    ASSERT_EQ(found.size(), 1u) << c.text;
    EXPECT_EQ(found[0].text, c.text);
  }
}

}  // namespace
