// The ESTIMATE statement run in a real session on the warpbreaks two-way
// model (KORVEL's GLM coding, tension in the order L, M, H): its options
// (significance level, limits, test values, sides, divisors), its row
// labels and table titles, the Tails column of a step, its failures, rows
// without coefficients, the coefficient table, and the routines of later subsystems saying that
// they are not available yet instead of showing results.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "host/statement_options.h"
#include "inference/estimate_tables.h"
#include "qorhost/data/data_host.h"
#include "qorhost/step.h"
#include "tests/support/host_fixture.h"
#include "tests/support/output_document.h"
#include "tests/support/reference_csv.h"

namespace {

using kelvorin_test::captured_document;
using kelvorin_test::DocumentView;

const char* kModel =
    "proc korvel data=ref.warpbreaks_lm;\n"
    "  class wool tension(order=data);\n"
    "  model breaks = wool tension wool*tension;\n";

// The LS-mean difference L - H and its standard error (R: emmeans, see
// tests/reference/estimate/make_estimate.R).
constexpr double kLminusH = 14.722222222222225;
constexpr double kSeLH = 3.6467613457364054;

class EstimateStatement : public kelvorin_test::HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    ASSERT_EQ(qor::assign_library(session(), "ref",
                                  std::string(KELVORIN_REFERENCE_DIR) + "/korvel/programs"),
              "");
    qor::register_builtin_procedures();
  }

  // Runs the model's step with the statements; the step's document.
  DocumentView run(const std::string& statements) {
    qor::run_program(session(), std::string(kModel) + statements + "\nrun;\n");
    return captured_document(session());
  }
  size_t said(int number) const { return message_args(505, number).size(); }
  std::vector<std::string> not_available() const {
    std::vector<std::string> out;
    for (const auto& args : message_args(505, 991)) out.push_back(args.empty() ? "" : args[0]);
    return out;
  }
};

struct AlphaCase {
  const char* options;
  bool warned;  // 505/389
  double alpha;
  bool limits;
};

TEST_F(EstimateStatement, SignificanceLevelAndLimits) {
  const AlphaCase cases[] = {
      {"cl", false, 0.05, true},     {"alpha=0.1", false, 0.1, true}, {"alpha=0", true, 0.05, true},
      {"alpha=1", true, 0.05, true}, {"", false, 0.05, false},
  };
  for (const AlphaCase& c : cases) {
    const size_t before = said(389);
    const DocumentView doc = run(std::string("estimate 'L-H' tension 1 0 -1 / ") + c.options + ";");
    SCOPED_TRACE(c.options);
    EXPECT_EQ(said(389) - before, c.warned ? 1u : 0u);
    const auto t = doc.table("Estimates");
    EXPECT_NEAR(t.number(0, "Estimate"), kLminusH, 1e-9 * kLminusH);
    EXPECT_NEAR(t.number(0, "StdErr"), kSeLH, 1e-9 * kSeLH);
    EXPECT_EQ(t.has_column("Lower"), c.limits);
    if (!c.limits) continue;
    EXPECT_DOUBLE_EQ(t.number(0, "Alpha"), c.alpha);
    // Symmetric t limits: the half width over the standard error is the
    // t quantile of 48 df (R: qt(c(0.95, 0.975), 48)).
    const double q = c.alpha == 0.1 ? 1.6772241961243388 : 2.0106347576242318;
    EXPECT_NEAR((t.number(0, "Upper") - t.number(0, "Estimate")) / kSeLH, q, 1e-9);
    EXPECT_NEAR((t.number(0, "Estimate") - t.number(0, "Lower")) / kSeLH, q, 1e-9);
  }
}

TEST_F(EstimateStatement, TestValuesFillTheRowsFromTheLastOne) {
  struct Case {
    const char* values;
    std::vector<double> expected;
  };
  const Case cases[] = {{"(1 2)", {1, 2, 2}}, {"(1 2 3 4)", {1, 2, 3}}, {"3", {3, 3, 3}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.values);
    const DocumentView doc =
        run(std::string("estimate 'a' tension 1 0 -1, 'b' tension 1 0 -1, 'c' tension 1 0 -1 / "
                        "testvalue=") +
            c.values + ";");
    const auto t = doc.table("Estimates");
    ASSERT_EQ(t.row_count(), 3u);
    EXPECT_EQ(t.numbers("TestValue"), c.expected);
    for (size_t i = 0; i < 3; ++i) {
      // The estimate stays L b; the statistic tests L b = test value.
      EXPECT_NEAR(t.number(i, "Estimate"), kLminusH, 1e-9 * kLminusH);
      EXPECT_NEAR(t.number(i, "tValue"), (kLminusH - c.expected[i]) / kSeLH, 1e-9);
    }
  }
}

TEST_F(EstimateStatement, LabelsAndTitles) {
  DocumentView one = run("estimate tension 1 0 -1;");
  EXPECT_EQ(one.table("Estimates").label(), "Estimate");
  EXPECT_EQ(one.table("Estimates").texts("Label"), (std::vector<std::string>{"Row 1"}));

  DocumentView two = run("estimate 'L-H' tension 1 0 -1, tension 1 -1 0, ' ' tension 0 1 -1;");
  const auto t = two.table("Estimates");
  EXPECT_EQ(t.label(), "Estimates");
  // A blank label text is replaced like a missing one.
  EXPECT_EQ(t.texts("Label"), (std::vector<std::string>{"L-H", "Row 2", "Row 3"}));
  EXPECT_FALSE(t.has_column("Tails"));
  EXPECT_EQ(t.column("Probt").label, "Pr > |t|");
}

TEST_F(EstimateStatement, OneSidedStatementGivesEveryTableOfTheStepTails) {
  const DocumentView doc =
      run("estimate 'two' tension 1 0 -1;\n"
          "estimate 'up' tension -1 1 0 / upper cl;\n"
          "estimate 'down' tension -1 1 0 / lower cl;");
  const auto tables = doc.tables("Estimates");
  ASSERT_EQ(tables.size(), 3u);
  EXPECT_EQ(tables[0].texts("Tails"), (std::vector<std::string>{"Two"}));
  EXPECT_EQ(tables[1].texts("Tails"), (std::vector<std::string>{"Upper"}));
  EXPECT_EQ(tables[2].texts("Tails"), (std::vector<std::string>{"Lower"}));
  EXPECT_EQ(tables[1].column("Probt").label, "Pr > t");
  EXPECT_EQ(tables[2].column("Probt").label, "Pr < t");
  // One-sided limits: the open side is infinite.
  EXPECT_TRUE(std::isnan(tables[1].number(0, "Upper")));
  EXPECT_TRUE(std::isnan(tables[2].number(0, "Lower")));
  EXPECT_FALSE(std::isnan(tables[1].number(0, "Lower")));
  // M - L = -10: upper-tailed p = P(T > -10/SE), lower-tailed its complement.
  EXPECT_NEAR(tables[1].number(0, "Probt") + tables[2].number(0, "Probt"), 1.0, 1e-12);
}

TEST_F(EstimateStatement, DivisorsScaleTheRow) {
  const DocumentView doc =
      run("estimate 'half' tension 1 0 -1 / divisor=2;\n"
          "estimate 'one' tension 1 0 -1 / divisor=1;");
  const auto tables = doc.tables("Estimates");
  ASSERT_EQ(tables.size(), 2u);
  EXPECT_NEAR(tables[0].number(0, "Estimate"), kLminusH / 2, 1e-9);
  EXPECT_NEAR(tables[0].number(0, "StdErr"), kSeLH / 2, 1e-9);
  // A divisor of 1 leaves the row as it is.
  EXPECT_DOUBLE_EQ(tables[1].number(0, "Estimate"),
                   run("estimate tension 1 0 -1;").table("Estimates").number(0, "Estimate"));
}

TEST_F(EstimateStatement, FailuresEndTheStatementOnly) {
  struct Case {
    const char* statement;
    int message;
  };
  const Case cases[] = {
      {"estimate 'tiny' tension 1 0 -1 / divisor=1e-20;", 233},
      {"estimate 'tiny' tension 1 0 -1 / divisor=1e-13;", 233},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.statement);
    const size_t before = said(c.message);
    const DocumentView doc = run(std::string(c.statement) + "\nestimate 'after' tension 1 0 -1;");
    EXPECT_EQ(said(c.message) - before, 1u);
    // The failing statement has no table; the next one runs.
    const auto tables = doc.tables("Estimates");
    ASSERT_EQ(tables.size(), 1u);
    EXPECT_EQ(tables[0].texts("Label"), (std::vector<std::string>{"after"}));
  }
}

TEST_F(EstimateStatement, NonEstimableRowShowsMissingValuesAndOthersStay) {
  const DocumentView doc = run(
      "estimate 'wool A' wool 1, 'L-H' tension 1 0 -1 wool*tension .5 0 -.5 .5 0 -.5 / cl nofill;");
  const auto t = doc.table("Estimates");
  ASSERT_EQ(t.row_count(), 2u);
  for (const char* column : {"Estimate", "StdErr", "tValue", "Probt", "Lower", "Upper"}) {
    EXPECT_TRUE(std::isnan(t.number(0, column))) << column;
  }
  EXPECT_NEAR(t.number(1, "Estimate"), kLminusH, 1e-9 * kLminusH);
}

// A row that names effects but gives them no coefficient estimates nothing:
// one note names it (and no note calls it not estimable), it is not shown,
// and the family of the other rows (adjustment, joint test) leaves it out.
// A statement of such rows only shows no table.
TEST_F(EstimateStatement, RowsWithoutCoefficientsEstimateNothingAndAreNotShown) {
  const auto notes = [this] { return message_args(505, 1042); };
  const DocumentView alone = run("estimate 'x' wool; estimate 'i' intercept, 'w' wool tension;");
  EXPECT_FALSE(alone.has_table("Estimates"));
  ASSERT_EQ(notes().size(), 2u);
  EXPECT_EQ(notes()[0], (std::vector<std::string>{"ESTIMATE", "1", "x"}));
  EXPECT_EQ(notes()[1], (std::vector<std::string>{"ESTIMATE", "2", "i, w"}));
  EXPECT_EQ(said(749), 0u);

  const DocumentView doc =
      run("estimate 'x' wool, 'L-H' tension 1 0 -1 wool*tension .5 0 -.5 .5 0 -.5, 'y' tension"
          " / adjust=bon cl joint;");
  ASSERT_EQ(notes().size(), 3u);
  EXPECT_EQ(notes()[2], (std::vector<std::string>{"ESTIMATE", "2", "x, y"}));
  EXPECT_EQ(said(749), 0u);
  const auto t = doc.table("Estimates");
  EXPECT_EQ(t.texts("Label"), (std::vector<std::string>{"L-H"}));
  EXPECT_NEAR(t.number(0, "Estimate"), kLminusH, 1e-9 * kLminusH);
  EXPECT_NEAR(t.number(0, "StdErr"), kSeLH, 1e-9 * kSeLH);
  // A family of one: Bonferroni's p is the row's own.
  EXPECT_NEAR(t.number(0, "Adjp"), t.number(0, "Probt"), 1e-15);
  const auto joint = doc.table("Contrasts");
  EXPECT_EQ(joint.number(0, "NumDF"), 1.0);
  EXPECT_NEAR(joint.number(0, "FValue"), t.number(0, "tValue") * t.number(0, "tValue"), 1e-9);
}

TEST_F(EstimateStatement, CoefficientTableShowsTheRowsOverTheModelColumns) {
  const DocumentView doc =
      run("estimate 'L vs H' tension 1 0 -1 wool*tension .5 0 -.5 .5 0 -.5 / e;");
  const auto coef = doc.table("Coef");
  EXPECT_EQ(coef.label(), "Coefficients of the Estimates");
  // Intercept, wool A B, tension L M H, wool*tension A L .. B H.
  const std::vector<double> expected = {0, 0, 0, 1, 0, -1, .5, 0, -.5, .5, 0, -.5};
  EXPECT_EQ(coef.numbers("Row1"), expected);

  // A coefficient below the display tolerance (1e-8) is shown as 0; the
  // estimate still uses it.
  const DocumentView tiny = run("estimate 'tiny' tension 1 0 -1 wool 3e-9 -3e-9 / e;");
  const std::vector<double> shown = tiny.table("Coef").numbers("Row1");
  ASSERT_EQ(shown.size(), 12u);
  EXPECT_EQ(shown[1], 0.0);
  EXPECT_EQ(shown[2], 0.0);
}

TEST_F(EstimateStatement, FamilyOfOneEstimate) {
  const auto t = run("estimate 'L-H' tension 1 0 -1 wool*tension .5 0 -.5 .5 0 -.5 / cov corr;")
                     .table("Estimates");
  EXPECT_NEAR(t.number(0, "Cov1"), kSeLH * kSeLH, 1e-9);
  EXPECT_DOUBLE_EQ(t.number(0, "Corr1"), 1.0);
  EXPECT_FALSE(t.has_column("Cov2"));
}

TEST_F(EstimateStatement, CovarianceAndCorrelationColumnsOfTheFamily) {
  const DocumentView doc =
      run("estimate 'L-M' tension 1 -1 0, 'L-H' tension 1 0 -1, 'M-H' tension 0 1 -1 / cov corr;");
  const auto t = doc.table("Estimates");
  for (const char* name : {"Cov1", "Cov2", "Cov3", "Corr1", "Corr2", "Corr3"}) {
    EXPECT_TRUE(t.has_column(name)) << name;
  }
  // Identities of differences of three LS-means with equal variances v:
  // Var = 2v, Cov(L-M, L-H) = v, Cov(L-M, M-H) = -v; correlations 1/2, -1/2.
  const double v = kSeLH * kSeLH / 2;
  EXPECT_NEAR(t.number(0, "Cov1"), 2 * v, 1e-9);
  EXPECT_NEAR(t.number(0, "Cov2"), v, 1e-9);
  EXPECT_NEAR(t.number(0, "Cov3"), -v, 1e-9);
  EXPECT_NEAR(t.number(2, "Cov1"), -v, 1e-9);
  EXPECT_DOUBLE_EQ(t.number(1, "Corr2"), 1.0);
  EXPECT_NEAR(t.number(1, "Corr1"), 0.5, 1e-12);
  EXPECT_NEAR(t.number(2, "Corr1"), -0.5, 1e-12);
}

TEST_F(EstimateStatement, AdjustedFamiliesAndBoundedJointTestsRun) {
  const size_t before = not_available().size();
  const DocumentView doc =
      run("estimate 'L-M' tension 1 -1 0, 'L-H' tension 1 0 -1 / adjust=bon cl;\n"
          "estimate 'L-M' tension 1 -1 0, 'L-H' tension 1 0 -1 / joint(bounds=(2 0 -1));");
  const std::vector<std::string> notes = not_available();
  // Both the adjustment and the bounded joint test run now: nothing says it is not available.
  EXPECT_EQ(notes.size() - before, 0u);
  const auto tables = doc.tables("Estimates");
  ASSERT_EQ(tables.size(), 2u);
  EXPECT_EQ(tables[0].label(), "Estimates, Adjustment for Multiplicity: Bonferroni");
  EXPECT_EQ(tables[0].texts("Adjustment")[0], "Bonferroni");
  // The adjustment ran: two rows, Bonferroni's p = 2 p, capped at 1.
  EXPECT_NEAR(tables[0].number(0, "Adjp"), std::min(1.0, 2 * tables[0].number(0, "Probt")), 1e-12);
  EXPECT_FALSE(std::isnan(tables[0].number(1, "AdjLower")));
  // The bounded joint test has its simulated chi-bar-square test.
  const auto joint = doc.table("Contrasts");
  EXPECT_GE(joint.number(0, "ChiBarSq"), 0.0);
  EXPECT_GE(joint.number(0, "ProbChiBarSq"), 0.0);
  EXPECT_LE(joint.number(0, "ProbChiBarSq"), 1.0);
  // The F test itself keeps its denominator df.
  const auto ref = kelvorin_test::read_reference_csv("estimate/estimate_expected.csv");
  EXPECT_DOUBLE_EQ(joint.number(0, "DenDF"), 48.0);
  EXPECT_NEAR(joint.number(0, "FValue"), ref.rows[0][ref.column("lm_lh_f")], 1e-9);
  EXPECT_NEAR(joint.number(0, "ProbF"), ref.rows[0][ref.column("lm_lh_p")], 1e-12);
}

}  // namespace

namespace {

// NIST StRD Longley: the certified estimate and standard deviation of the
// x1 coefficient. The data set's response is employment in thousands (the
// certified one counts persons), so both are the certified values / 1000.
// The fit reaches them to about 1e-7 (its accuracy on this ill-conditioned
// design), so the comparison is to 1e-6.
TEST_F(EstimateStatement, OneCoefficientOfLongleyAgreesWithTheCertifiedValues) {
  ASSERT_EQ(qor::assign_library(session(), "nist", std::string(KELVORIN_REFERENCE_DIR) + "/korvel"),
            "");
  qor::run_program(session(),
                   "proc korvel data=nist.longley_lm_data;\n"
                   "  model y = x1 x2 x3 x4 x5 x6;\n"
                   "  estimate 'x1' x1 1;\n"
                   "run;\n");
  const auto t = captured_document(session()).table("Estimates");
  const double estimate = 15.0618722713733 / 1000;
  const double std_err = 84.9149257747669 / 1000;
  EXPECT_NEAR(t.number(0, "Estimate"), estimate, 1e-6 * estimate);
  EXPECT_NEAR(t.number(0, "StdErr"), std_err, 1e-6 * std_err);
  EXPECT_DOUBLE_EQ(t.number(0, "DF"), 9.0);
}

// A spline EFFECT's member texts label the coefficient tables of ESTIMATE
// and TEST: each table has the constructed effect's column, after the
// parameter label, and its rows carry the spline columns' texts.
TEST_F(EstimateStatement, CoefficientTablesShowTheConstructedEffectColumn) {
  qor::run_program(session(),
                   "proc korvel data=ref.mtcars_spline;\n"
                   "  class cyl;\n"
                   "  effect sx = spline(x / knotmethod=equal(3));\n"
                   "  model y = cyl sx;\n"
                   "  estimate 'first' sx 1 / e;\n"
                   "  test sx / e3;\n"
                   "run;\n");
  const auto doc = captured_document(session());
  const auto tables = doc.tables("Coef");
  ASSERT_EQ(tables.size(), 2u);
  for (const auto& coef : tables) {
    SCOPED_TRACE(coef.label());
    const std::vector<std::string> names = coef.column_names();
    const auto at = [&names](const std::string& n) {
      return std::find(names.begin(), names.end(), n) - names.begin();
    };
    ASSERT_LT(static_cast<size_t>(at("sx")), names.size());
    EXPECT_LT(at("Effect"), at("sx"));
    EXPECT_LT(at("sx"), at("Row1"));
    // Intercept, three levels of cyl, seven spline columns; the spline
    // rows name their basis column, the others none.
    const std::vector<std::string> texts = coef.texts("sx");
    ASSERT_EQ(texts.size(), 11u);
    EXPECT_EQ(texts[0], "");
    EXPECT_NE(texts[4], "");
    EXPECT_NE(texts[4], texts[5]);
  }
}

struct TitleCase {
  Adjustment method;
  uint8_t stepdown, type2, limits;
  int32_t message;
};

// The adjustment's name in the title and the Adjustment column of the rows'
// family by method, step-down, its type and limits.
TEST(EstimateTitles, FamilyTitleMessage) {
  using A = Adjustment;
  const TitleCase cases[] = {
      {A::Bonferroni, 0, 0, 0, 178},    {A::Bonferroni, 1, 0, 1, 203},
      {A::Bonferroni, 1, 1, 1, 202},    {A::Bonferroni, 1, 0, 0, 177},
      {A::Bonferroni, 1, 1, 0, 176},    {A::Sidak, 0, 0, 1, 182},
      {A::Sidak, 1, 1, 1, 205},         {A::Smm, 1, 1, 1, 211},
      {A::Smm, 0, 0, 0, 190},           {A::Simulate, 1, 0, 0, 193},
      {A::Simulate, 0, 0, 0, 194},      {A::None, 1, 1, 1, 220},
      {A::None, 0, 0, 0, 220},          {A::Scheffe, 0, 0, 0, 186},
      {A::Scheffe, 1, 0, 1, 209},       {A::Scheffe, 1, 1, 0, 184},
      {A::FamilyDefault, 1, 1, 1, 195},
  };
  for (const TitleCase& c : cases) {
    AdjustmentFamily f;
    f.family = lsmeans_opt::kDiffRows;
    f.stepdown = c.stepdown != 0;
    f.stepdown_type2 = c.type2 != 0;
    f.conf_limits = c.limits != 0;
    EXPECT_EQ(adjustment_label(c.method, AdjustmentUse::Table, f).number, c.message)
        << static_cast<int>(c.method) << " " << int(c.stepdown) << int(c.type2) << int(c.limits);
  }
}

}  // namespace
