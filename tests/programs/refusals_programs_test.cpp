// Statements that cannot do what was asked say so, on birthwt of R's MASS
// package and npk of R's datasets package
// (tests/reference/refusals/make_refusals.R): a name the model does not
// know is an error wherever a statement takes one; SCORE without OUT= is an
// error; of several EFFECTPLOT statements the refused one says which and
// why, and the others are drawn or named; requests the statement changes
// are said. The covariates of the LS-means and the analysis-of-means centre
// are where the statement reference says, against R.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/command.h"
#include "tests/support/json_tables.h"
#include "tests/support/reference_csv.h"

namespace {

using Json = nlohmann::json;
using kelvorin_test::count_of;
using kelvorin_test::JsonDocumentView;
using kelvorin_test::JsonTableView;

// One run of a program: the exit status, each step's log (the lines up to
// its "PROCEDURE ... ended" note), its JSON documents and the folder of the
// library RES.
struct ProgramRun {
  int status = -1;
  std::vector<std::string> logs;
  Json documents = Json::array();
  std::string results;
};

ProgramRun run_program(const std::string& name) {
  ProgramRun run;
  run.results = kelvorin_test::fresh_directory("refusals_" + name);
  const std::string json = run.results + "/doc.json";
  const std::string log = run.results + "/log.txt";
  const auto result = kelvorin_test::run_command(
      "(" + std::string(QOR_BINARY) + " --library RF=" + KELVORIN_REFERENCE_DIR +
      "/refusals --library RES=" + run.results + " --json " + json + " " + KELVORIN_SOURCE_DIR +
      "/tests/programs/refusals_" + name + ".qor >/dev/null 2>" + log + ")");
  run.status = result.status;
  run.logs = kelvorin_test::step_logs(kelvorin_test::read_file(log));
  const std::string text = kelvorin_test::read_file(json);
  if (!text.empty()) run.documents = Json::parse(text)["documents"];
  return run;
}

JsonDocumentView step_document(const ProgramRun& run, size_t step) {
  return JsonDocumentView(step < run.documents.size() ? &run.documents[step] : nullptr);
}

bool ended_with_errors(const std::string& log) {
  return log.find("ended with errors") != std::string::npos;
}

class Refusals : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    expected_ = new kelvorin_test::ReferenceTable(
        kelvorin_test::read_reference_csv("refusals/refusals_expected.csv"));
  }
  static void TearDownTestSuite() { delete expected_; }
  static double ref(const std::string& key) {
    return kelvorin_test::reference_value(*expected_, key);
  }
  static void expect_near(double ours, const std::string& key, double tolerance = 1e-9) {
    const double r = ref(key);
    EXPECT_NEAR(ours, r, tolerance * std::max(1.0, std::fabs(r))) << key;
  }
  // The three race rows of an LSMeans table (black, other, white) against
  // the reference values prefix_black, prefix_other, prefix_white.
  static void expect_race_lsmeans(const JsonTableView& t, const std::string& prefix) {
    ASSERT_EQ(t.row_count(), 3u) << prefix;
    const char* levels[] = {"black", "other", "white"};
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(t.text(i, "race"), levels[i]) << prefix;
      expect_near(t.number(i, "Estimate"), prefix + "_" + levels[i]);
    }
  }

 private:
  static kelvorin_test::ReferenceTable* expected_;
};
kelvorin_test::ReferenceTable* Refusals::expected_ = nullptr;

// A name that is no variable or effect of the model is an error naming it,
// in SLICEBY=, AT, the mean plot's SLICEBY= and PLOTBY=, and EFFECTPLOT's
// X=, SLICEBY= and PLOTBY=: the step ends with errors and makes no output.
// A classification variable in AT keeps its warning; a slice-by effect of
// the model that is not contained keeps its note, and a SLICE statement
// left without slice-by effects says it gives no table.
TEST_F(Refusals, ANameTheModelDoesNotKnowIsAnErrorThatNamesIt) {
  struct Step {
    const char* message;
    bool error;
  };
  const Step steps[] = {
      {"NOTE: The KORVEL procedure saved its model in the item store RES.BW.", false},
      {"ERROR: The SLICEBY= effect rac of the SLICE statement is not in the model.", true},
      {"ERROR: The AT variable lwtt of the LSMEANS statement is not a variable of the model.",
       true},
      {"ERROR: The AT variable lwtt of the LSMESTIMATE statement is not a variable of the model.",
       true},
      {"ERROR: The MEANPLOT SLICEBY= effect smok of the LSMEANS statement is not in the model.",
       true},
      {"ERROR: The MEANPLOT PLOTBY= effect smok of the LSMEANS statement is not in the model.",
       true},
      {"ERROR: The X= variable or effect lwtt is not in the model.", true},
      {"ERROR: The SLICEBY= variable or effect smok is not in the model.", true},
      {"ERROR: The PLOTBY= variable or effect smok is not in the model.", true},
      {"ERROR: The X= variable or effect rac is not in the model.", true},
      {"WARNING: The AT variable smoke of the LSMEANS statement is not a continuous variable of "
       "the model; AT takes continuous variables only.",
       false},
      {"", false},
      {"NOTE: The slice-by effect ht is not contained in the sliced effect race*smoke; it is "
       "dropped.\nNOTE: No slice-by effect is left: the SLICE statement gives no table.",
       false},
  };
  const ProgramRun run = run_program("names");
  EXPECT_EQ(run.status, 1);
  ASSERT_EQ(run.logs.size(), std::size(steps));
  for (size_t k = 0; k < std::size(steps); ++k) {
    const std::string& log = run.logs[k];
    if (*steps[k].message != '\0') {
      EXPECT_EQ(count_of(log, steps[k].message), 1u) << "step " << k + 1 << ":\n" << log;
    }
    EXPECT_EQ(ended_with_errors(log), steps[k].error) << "step " << k + 1 << ":\n" << log;
    // A refused statement makes nothing.
    if (steps[k].error) {
      EXPECT_TRUE(step_document(run, k).tables().empty()) << "step " << k + 1;
      EXPECT_TRUE(step_document(run, k).items("graph").empty()) << "step " << k + 1;
    }
  }
  // The old note of an unknown slice-by name is gone.
  EXPECT_EQ(run.logs[1].find("is not contained"), std::string::npos) << run.logs[1];
  // The names of the model run: the slices of race*smoke by smoke, the
  // LS-means at lwt=120 and the mean plot sliced by race.
  const JsonDocumentView named = step_document(run, 11);
  EXPECT_EQ(named.tables("SliceTests").size(), 2u);
  EXPECT_EQ(named.tables("LSMeans").size(), 2u);
  EXPECT_EQ(named.items("graph").size(), 2u);
  // The SLICE statement without slice-by effects makes no table of its own.
  EXPECT_TRUE(step_document(run, 12).tables("SliceTests").empty());
}

// SCORE without OUT= names the statement and its line, scores nothing and
// ends its step with errors; the other statements of the step still run.
// With OUT= the scores are written.
TEST_F(Refusals, ScoreWithoutOutIsAnError) {
  const ProgramRun run = run_program("score");
  EXPECT_EQ(run.status, 1);
  ASSERT_EQ(run.logs.size(), 4u);
  const std::string needs =
      " needs OUT= to name the data set its scores are written to; nothing is scored.";
  EXPECT_EQ(count_of(run.logs[1], "ERROR: The SCORE statement at line 8" + needs), 1u)
      << run.logs[1];
  EXPECT_TRUE(ended_with_errors(run.logs[1]));
  EXPECT_EQ(step_document(run, 1).tables("LSMeans").size(), 1u);
  EXPECT_EQ(count_of(run.logs[2], "ERROR: The SCORE statement at line 14" + needs), 1u)
      << run.logs[2];
  EXPECT_TRUE(ended_with_errors(run.logs[2]));
  EXPECT_FALSE(ended_with_errors(run.logs[3])) << run.logs[3];
  const kelvorin_test::TextTable scored = kelvorin_test::read_text_csv(run.results + "/scored.csv");
  EXPECT_EQ(scored.rows.size(), 189u);
  EXPECT_GE(scored.column("Predicted"), 0);
}

// A box plot of a stored model is refused by its type and line, with the
// reason; the interaction and fit plots after it are drawn, with R's
// predictions. A refusal that ends the effect plots of its BY group (a box
// plot of a weighted fit) is followed by a note for each statement not
// drawn.
TEST_F(Refusals, TheRefusedEffectPlotSaysWhichAndTheOthersAreDrawnOrNamed) {
  const ProgramRun run = run_program("effectplots");
  EXPECT_EQ(run.status, 0);
  ASSERT_EQ(run.logs.size(), 3u);
  EXPECT_EQ(count_of(run.logs[1],
                     "WARNING: The BOX plot of the EFFECTPLOT statement at line 10 cannot be "
                     "drawn: a box plot needs the observations, which a stored model does not "
                     "keep."),
            1u)
      << run.logs[1];
  EXPECT_EQ(run.logs[1].find("The effect plot cannot be drawn."), std::string::npos);
  EXPECT_EQ(run.logs[1].find("is not drawn"), std::string::npos) << run.logs[1];
  const JsonDocumentView stored = step_document(run, 1);
  ASSERT_EQ(stored.items("graph").size(), 2u);
  EXPECT_EQ(stored.items("graph")[0]->at("name"), "InteractionPlot");
  EXPECT_EQ(stored.items("graph")[1]->at("name"), "FitPlot");
  const std::vector<JsonTableView> data = stored.plot_data("PhantomFit");
  ASSERT_EQ(data.size(), 2u);
  // The interaction plot: every race and smoke at the mean lwt.
  const JsonTableView& cells = data[0];
  ASSERT_EQ(cells.row_count(), 6u);
  for (size_t i = 0; i < cells.row_count(); ++i) {
    expect_near(cells.number(i, "_PREDICTED"),
                "int_" + kelvorin_test::trimmed(cells.text(i, "_XCLAS")) + "_" +
                    kelvorin_test::trimmed(cells.text(i, "_GROUP")));
  }
  // The fit plot's first point, lwt = 80, at white and yes.
  const JsonTableView& fit = data[1];
  ASSERT_GT(fit.row_count(), 0u);
  EXPECT_DOUBLE_EQ(fit.number(0, "_XCONT1"), 80.0);
  expect_near(fit.number(0, "_PREDICTED"), "fit80_pred");
  expect_near(fit.number(0, "_LCLM"), "fit80_lclm");
  expect_near(fit.number(0, "_UCLM"), "fit80_uclm");
  expect_near(fit.number(0, "_LCL"), "fit80_lcl");
  expect_near(fit.number(0, "_UCL"), "fit80_ucl");

  // The weighted fit: the box plot is refused and the two after it are named.
  const std::string& weighted = run.logs[2];
  EXPECT_EQ(count_of(weighted,
                     "WARNING: Box plots are not made for a model with a weight "
                     "variable."),
            1u)
      << weighted;
  for (const char* note :
       {"NOTE: The INTERACTION plot of the EFFECTPLOT statement at line 19 is not drawn: no "
        "EFFECTPLOT statement runs after the one refused at line 18.",
        "NOTE: The FIT plot of the EFFECTPLOT statement at line 20 is not drawn: no EFFECTPLOT "
        "statement runs after the one refused at line 18."}) {
    EXPECT_EQ(count_of(weighted, note), 1u) << note << "\n" << weighted;
  }
  EXPECT_TRUE(step_document(run, 2).items("graph").empty());
}

// ODDSRATIO without DIFF says that odds ratios are of differences; with
// DIFF they are R's. DIFF alone with Nelson's or Dunnett's adjustment warns
// as DIFF=ALL does, and gives the family the adjustment takes (the analysis
// of means as R's effects of K); the adjustment alone asks for its family
// without a word.
TEST_F(Refusals, RequestsChangedAreSaid) {
  const ProgramRun run = run_program("requests");
  EXPECT_EQ(run.status, 0);
  ASSERT_EQ(run.logs.size(), 2u);
  EXPECT_EQ(count_of(run.logs[0],
                     "NOTE: Odds ratios are of differences of LS-means: ODDSRATIO of the LSMEANS "
                     "statement needs DIFF; no odds ratios are shown."),
            1u)
      << run.logs[0];
  const std::vector<JsonTableView> or_diffs = step_document(run, 0).tables("Diffs");
  ASSERT_EQ(or_diffs.size(), 1u);
  ASSERT_EQ(or_diffs[0].row_count(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    expect_near(or_diffs[0].number(i, "OddsRatio"),
                "or_" + or_diffs[0].text(i, "race") + "_" + or_diffs[0].text(i, "_race"));
  }

  const std::string& npk = run.logs[1];
  EXPECT_EQ(count_of(npk,
                     "WARNING: DIFF=ALL does not fit the adjustment for analysis of means; "
                     "analysis-of-means differences are used."),
            1u)
      << npk;
  EXPECT_EQ(count_of(npk,
                     "WARNING: DIFF=ALL does not fit the control adjustment; differences "
                     "with a control are used."),
            1u)
      << npk;
  const std::vector<JsonTableView> diffs = step_document(run, 1).tables("Diffs");
  ASSERT_EQ(diffs.size(), 4u);
  for (size_t s : {0u, 2u}) {
    ASSERT_EQ(diffs[s].row_count(), 2u);
    EXPECT_EQ(diffs[s].text(0, "Adjustment"), "Nelson");
    expect_near(diffs[s].number(0, "Estimate"), "anom_k0");
    expect_near(diffs[s].number(1, "Estimate"), "anom_k1");
    expect_near(diffs[s].number(0, "StdErr"), "anom_k_se");
  }
  for (size_t s : {1u, 3u}) {
    ASSERT_EQ(diffs[s].row_count(), 1u);
    EXPECT_EQ(diffs[s].text(0, "Adjustment"), "Dunnett");
  }
}

// Without AT the covariates stand at their means over the observations the
// fit used (not weighted by WEIGHT); with AT the others stand at their means
// over every observation, a missing response included, weighted by WEIGHT;
// OM= of other data weighs the levels by those data and keeps the fit's
// covariate means. The analysis of means compares each LS-mean with their
// mean weighted by the inverse of their variances.
TEST_F(Refusals, CovariatesAndTheAnalysisOfMeansCentreAreWhereTheReferenceSays) {
  const ProgramRun run = run_program("covariates");
  EXPECT_EQ(run.status, 0);
  const std::vector<JsonTableView> plain = step_document(run, 0).tables("LSMeans");
  ASSERT_EQ(plain.size(), 3u);
  expect_race_lsmeans(plain[0], "noat");
  expect_race_lsmeans(plain[1], "at");
  expect_near(plain[1].number(0, "age"), "at_age");
  expect_race_lsmeans(plain[2], "om");
  const std::vector<JsonTableView> weighted = step_document(run, 1).tables("LSMeans");
  ASSERT_EQ(weighted.size(), 2u);
  expect_race_lsmeans(weighted[0], "noat_w");
  expect_race_lsmeans(weighted[1], "at_w");
  expect_near(weighted[1].number(0, "age"), "at_age_w");

  const std::vector<JsonTableView> anom = step_document(run, 2).tables("Diffs");
  ASSERT_EQ(anom.size(), 1u);
  ASSERT_EQ(anom[0].row_count(), 3u);
  const char* levels[] = {"black", "other", "white"};
  for (size_t i = 0; i < 3; ++i) {
    expect_near(anom[0].number(i, "Estimate"), std::string("centre_") + levels[i]);
  }
  // Not the plain mean of the LS-means: their variances differ here.
  EXPECT_GT(std::fabs(anom[0].number(0, "Estimate") - ref("plain_mean_black")), 1.0);

  // The statement reference says so, beside AT and OM= and in DIFF=ANOM.
  const std::string reference =
      kelvorin_test::run_command(std::string(QOR_BINARY) + " --statements").output;
  for (const char* said :
       {"Without AT each covariate effect stands at its mean over the observations the fit used "
        "(weighted by FREQ only). With AT the covariates it does not name stand at their means "
        "over every observation with usable covariates, weight and frequency, a missing response "
        "included, weighted by WEIGHT and FREQ",
        "the covariates and the columns of SPLINE and POLYNOMIAL effects stay at their means "
        "over the fit's data (see AT), also with another data set",
        "ANOM: analysis of means: each level against the centre, the mean of the LS-means "
        "weighted by the inverse of their variances"}) {
    EXPECT_GE(count_of(reference, said), 2u) << said;  // LSMEANS and SLICE at least
  }
  EXPECT_EQ(count_of(reference, "the mean of all levels"), 0u);
}

}  // namespace
