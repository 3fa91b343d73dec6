// Naming the terms of split polynomials in ESTIMATE and TEST, a whole
// polynomial given a setting of its inputs, TEST, LSMEANS and SLICE after an
// effect they cannot find, and LSMESTIMATE rows with more coefficients than LS-means, against
// R's values (tests/reference/terms/make_term_names.R and
// make_poly_settings.R) on datasets::trees, MASS::crabs and lme4::cake.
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

// One run of a program: the exit status, the listing and log together, and
// the JSON documents of its steps.
struct ProgramRun {
  int status = -1;
  std::string output;
  Json documents = Json::array();
};

ProgramRun run_program(const std::string& name) {
  ProgramRun run;
  const std::string dir = kelvorin_test::fresh_directory(name);
  const std::string json = dir + "/doc.json";
  const auto result = kelvorin_test::run_command(
      std::string(QOR_BINARY) + " --library TR=" + KELVORIN_REFERENCE_DIR +
      "/terms --library REF=" + KELVORIN_REFERENCE_DIR + "/korvel/programs --library RES=" + dir +
      " --json " + json + " " + KELVORIN_SOURCE_DIR + "/tests/programs/" + name + ".qor 2>&1");
  run.status = result.status;
  run.output = result.output;
  const std::string text = kelvorin_test::read_file(json);
  if (!text.empty()) run.documents = Json::parse(text)["documents"];
  return run;
}

std::vector<JsonTableView> tables(const ProgramRun& run, size_t step, const std::string& name) {
  if (step >= run.documents.size()) return {};
  return JsonDocumentView(&run.documents[step]).tables(name);
}

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class Terms : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    expected_ = new kelvorin_test::ReferenceTable(
        kelvorin_test::read_reference_csv("terms/terms_expected.csv"));
  }
  static void TearDownTestSuite() {
    delete expected_;
    expected_ = nullptr;
  }
  static double ref(const std::string& key) {
    const int c = expected_->column(key);
    EXPECT_GE(c, 0) << key;
    return c < 0 ? NAN : expected_->rows[0][static_cast<size_t>(c)];
  }
  static void expect_near(double ours, const std::string& key) {
    const double r = ref(key);
    EXPECT_NEAR(ours, r, 1e-8 * std::max(1.0, std::fabs(r))) << key;
  }
  // A p-value, to its relative precision.
  static void expect_p(double ours, const std::string& key) {
    const double r = ref(key);
    EXPECT_NEAR(ours, r, 1e-7 * r) << key;
  }
  static inline kelvorin_test::ReferenceTable* expected_ = nullptr;
};

// Each step's estimates and Type III tests name the terms alone: every row's
// estimate and test equal R's for that coefficient of the fit.
TEST_F(Terms, EstimateAndTestNameEachTermOfASplitPolynomial) {
  const ProgramRun run = run_program("terms_poly_names");
  ASSERT_EQ(run.status, 0) << run.output;
  ASSERT_EQ(run.documents.size(), 6u) << run.output;
  EXPECT_EQ(run.output.find("ERROR"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("WARNING"), std::string::npos) << run.output;
  struct Step {
    const char* what;
    size_t step;
    const char* prefix;  // of the reference keys
    std::vector<std::string> terms;
    std::vector<std::string> effects;  // the Effect column of the Tests3 rows
  };
  const Step steps[] = {
      {"raw", 0, "tr", {"Girth", "Height"}, {"Girth", "Height"}},
      {"standardized", 1, "trs", {"Girth", "Height"}, {"s_Girth", "s_Height"}},
      {"effect name prefix", 2, "tr", {"Girth", "Height"}, {"p_Girth", "p_Height"}},
      {"from the store", 3, "tr", {"Girth", "Height"}, {"Girth", "Height"}},
      {"degree 2",
       4,
       "tr2",
       {"Girth", "GirthHeight", "Height2"},
       {"Girth", "Girth*Height", "Height^2"}},
      {"beside a second polynomial", 5, "cr", {"RW"}, {"RW"}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    const std::string df = std::string(s.prefix) + "_df";
    const auto estimates = tables(run, s.step, "Estimates");
    ASSERT_EQ(estimates.size(), 1u);
    ASSERT_EQ(estimates[0].row_count(), s.terms.size());
    const auto tests = tables(run, s.step, "Tests3");
    ASSERT_GE(tests.size(), 1u);
    ASSERT_EQ(tests[0].row_count(), s.terms.size());
    for (size_t i = 0; i < s.terms.size(); ++i) {
      const std::string key = std::string(s.prefix) + "_" + s.terms[i];
      EXPECT_EQ(estimates[0].text(i, "Label"), s.terms[i]);
      expect_near(estimates[0].number(i, "Estimate"), key + "_est");
      expect_near(estimates[0].number(i, "StdErr"), key + "_se");
      expect_near(estimates[0].number(i, "tValue"), key + "_t");
      EXPECT_EQ(estimates[0].number(i, "DF"), ref(df));
      expect_p(estimates[0].number(i, "Probt"), key + "_p");
      EXPECT_EQ(kelvorin_test::trimmed(tests[0].text(i, "Effect")), s.effects[i]);
      EXPECT_EQ(tests[0].number(i, "NumDF"), 1.0);
      EXPECT_EQ(tests[0].number(i, "DenDF"), ref(df));
      expect_near(tests[0].number(i, "FValue"), key + "_f");
      expect_p(tests[0].number(i, "ProbF"), key + "_fp");
    }
  }
  // The first step's later tests: Height alone, then the effect's own name
  // for both terms.
  const auto first = tables(run, 0, "Tests3");
  ASSERT_EQ(first.size(), 3u);
  ASSERT_EQ(first[1].row_count(), 1u);
  EXPECT_EQ(kelvorin_test::trimmed(first[1].text(0, "Effect")), "Height");
  expect_near(first[1].number(0, "FValue"), "tr_Height_f");
  ASSERT_EQ(first[2].row_count(), 2u);
  expect_near(first[2].number(0, "FValue"), "tr_Girth_f");
  expect_near(first[2].number(1, "FValue"), "tr_Height_f");
}

// A whole polynomial given a setting of its inputs in brackets, or as its
// one input value, makes every term take its value there: products and
// powers, standardized terms with the fit's centres and scales, split or kept
// whole, crossed with a classification variable, in the fitting step and
// from the store; so do the columns of a spline split into one effect per
// column. Each row equals R's combination of the coefficients at that setting
// (predict or the model matrix's row). Only the first term of a split
// polynomial once took the setting (at Girth 15, Height 80 the polynomial
// alone gave Girth's part, 70.62, for 97.76), and a split spline's first
// column alone (the value of its 12 was 0); the crossed terms after the first
// were also filled from the polynomial's own coefficients on top of their
// values, and the rows were not estimable. The terms written by position
// fill every crossed term the row does not name, as the whole polynomial
// does: only the first term's did.
TEST_F(Terms, EstimateEvaluatesEveryTermOfAPolynomialAtASetting) {
  const ProgramRun run = run_program("terms_poly_settings");
  ASSERT_EQ(run.status, 0) << run.output;
  ASSERT_EQ(run.documents.size(), 18u) << run.output;
  EXPECT_EQ(run.output.find("ERROR"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("WARNING"), std::string::npos) << run.output;
  const kelvorin_test::TextTable want = kelvorin_test::read_text_csv(
      std::string(KELVORIN_REFERENCE_DIR) + "/terms/poly_settings.csv");
  const auto cell = [&](size_t row, const char* name) {
    return want.rows[row].at(static_cast<size_t>(want.column(name)));
  };
  const struct {
    size_t step;
    const char* fit;  // of the reference rows
    std::vector<std::string> labels;
  } cases[] = {
      {0, "d1", {"at", "terms", "change"}},
      {1, "d2", {"at", "terms", "change"}},
      {2, "d2", {"at", "terms", "change"}},
      {3, "s2", {"at", "terms", "change"}},
      {4, "g2", {"at", "at", "terms2"}},
      {5, "sp", {"at", "at", "change"}},
      {6, "cx", {"atB", "atO", "change", "fill"}},
      {7, "cx", {"atB", "atO", "change", "fill"}},
      {8, "sp2", {"at", "change"}},
  };
  for (const size_t from_store : {0u, 9u}) {
    for (const auto& c : cases) {
      const size_t step = c.step + from_store;
      SCOPED_TRACE(std::string(c.fit) + ", step " + std::to_string(step + 1) +
                   (from_store != 0 ? ", from the store" : ", fit"));
      const auto estimates = tables(run, step, "Estimates");
      ASSERT_EQ(estimates.size(), 1u);
      ASSERT_EQ(estimates[0].row_count(), c.labels.size());
      for (size_t i = 0; i < c.labels.size(); ++i) {
        EXPECT_EQ(estimates[0].text(i, "Label"), c.labels[i]);
        size_t found = want.rows.size();
        for (size_t r = 0; r < want.rows.size(); ++r) {
          if (cell(r, "fit") == c.fit && cell(r, "row") == c.labels[i]) found = r;
        }
        ASSERT_LT(found, want.rows.size()) << c.labels[i];
        const double estimate = std::stod(cell(found, "estimate"));
        const double se = std::stod(cell(found, "se"));
        EXPECT_NEAR(estimates[0].number(i, "Estimate"), estimate,
                    1e-8 * std::max(1.0, std::fabs(estimate)))
            << c.labels[i];
        EXPECT_NEAR(estimates[0].number(i, "StdErr"), se, 1e-8 * std::max(1.0, se)) << c.labels[i];
        EXPECT_EQ(estimates[0].number(i, "DF"), std::stod(cell(found, "df"))) << c.labels[i];
      }
    }
  }
}

// TEST with an effect that is not in the model: the error names it, the
// statement fails, and no Tests table is written for the effect it found.
TEST_F(Terms, TestWithAnEffectNotInTheModelLeavesNoTable) {
  const ProgramRun run = run_program("terms_test_error");
  ASSERT_EQ(run.documents.size(), 1u) << run.output;
  EXPECT_EQ(count_of(run.output,
                     "ERROR: The effect nosuch of the TEST statement is not in the "
                     "model."),
            1u)
      << run.output;
  EXPECT_EQ(count_of(run.output, "ERROR: The TEST statement (line 6) ended with an error."), 1u)
      << run.output;
  EXPECT_TRUE(tables(run, 0, "Tests3").empty()) << run.output;
  EXPECT_EQ(run.output.find("Type III Tests"), std::string::npos) << run.output;
}

// LSMEANS and SLICE with a list of effects of which some are not in the
// model: every such name is an error, and the statement leaves no table and
// no plot, as TEST, ESTIMATE and LSMESTIMATE do. LSMEANS once printed the
// LS-means of the effects it found after its error, and SLICE said nothing
// of a name after its first. An effect of the model that has no LS-means is
// only a warning: the statement goes on with the others.
TEST_F(Terms, LsmeansAndSliceWithAnEffectNotInTheModelLeaveNoTable) {
  const ProgramRun run = run_program("terms_lsmeans_error");
  ASSERT_EQ(run.documents.size(), 2u) << run.output;
  const struct {
    const char* line;
    size_t count;
  } lines[] = {
      {"ERROR: The effect nosuch of the LSMEANS statement is not in the model.", 2},
      {"ERROR: The effect other of the LSMEANS statement is not in the model.", 1},
      {"ERROR: The effect nosuch of the SLICE statement is not in the model.", 1},
      {"ERROR: The LSMEANS statement (line 8) ended with an error.", 1},
      {"ERROR: The LSMEANS statement (line 9) ended with an error.", 1},
      {"ERROR: The SLICE statement (line 10) ended with an error.", 1},
      {"WARNING: The effect temp cannot carry LS-means in the LSMEANS statement; no LSMEANS "
       "result is made for it.",
       1},
  };
  for (const auto& l : lines) {
    EXPECT_EQ(count_of(run.output, l.line), l.count) << l.line << "\n" << run.output;
  }
  EXPECT_EQ(count_of(run.output, "ERROR:"), 7u) << run.output;
  const auto names = [&](size_t step) {
    std::vector<std::string> out;
    for (const Json& item : run.documents[step]["items"]) out.push_back(item.value("name", ""));
    return out;
  };
  // The fit's own tables, and nothing of the three statements.
  EXPECT_EQ(names(0), (std::vector<std::string>{"ModelInfo", "ClassLevels", "NObs",
                                                "ParameterEstimates", "FitStatistics"}));
  const auto means = tables(run, 1, "LSMeans");
  ASSERT_EQ(means.size(), 1u) << run.output;
  EXPECT_EQ(means[0].row_count(), 3u);
  EXPECT_FALSE(JsonDocumentView(&run.documents[1]).items("graph", "MeanPlot").empty());
}

// LSMESTIMATE rows longer than the LS-means of recipe: zeros beyond them
// are ignored with a warning per row and the rows estimate A - B as R does;
// anything else beyond them is an error naming the row, and the statement
// writes no table.
TEST_F(Terms, LsmestimateRefusesCoefficientsBeyondTheLsmeansUnlessZero) {
  const ProgramRun run = run_program("terms_lsmestimate");
  ASSERT_EQ(run.documents.size(), 3u) << run.output;
  // Each line once: the warnings of the first step, the errors of the others.
  const char* const lines[] = {
      "WARNING: The coefficients of row 2 (zeros) of the LSMESTIMATE statement beyond the 3 "
      "LS-means of recipe are 0 and are ignored.",
      "WARNING: The coefficients of row 3 of the LSMESTIMATE statement beyond the 3 LS-means of "
      "recipe are 0 and are ignored.",
      "ERROR: Row 1 (x) of the LSMESTIMATE statement has coefficients that are not 0 beyond the "
      "3 LS-means of recipe.",
      "ERROR: Row 2 of the LSMESTIMATE statement has coefficients that are not 0 beyond the 3 "
      "LS-means of recipe.",
  };
  for (const char* l : lines) EXPECT_EQ(count_of(run.output, l), 1u) << l << "\n" << run.output;
  const auto rows = tables(run, 0, "LSMEstimates");
  ASSERT_EQ(rows.size(), 1u);
  ASSERT_EQ(rows[0].row_count(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    expect_near(rows[0].number(i, "Estimate"), "ck_ab_est");
    expect_near(rows[0].number(i, "StdErr"), "ck_ab_se");
    expect_near(rows[0].number(i, "tValue"), "ck_ab_t");
    EXPECT_EQ(rows[0].number(i, "DF"), ref("ck_df"));
    expect_p(rows[0].number(i, "Probt"), "ck_ab_p");
  }
  EXPECT_EQ(count_of(run.output, "not 0 beyond"), 2u) << run.output;
  for (size_t step : {1u, 2u}) {
    EXPECT_TRUE(tables(run, step, "LSMEstimates").empty()) << step;
  }
  EXPECT_EQ(count_of(run.output, "ERROR: The LSMESTIMATE statement"), 2u) << run.output;
}

}  // namespace
