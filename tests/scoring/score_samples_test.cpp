// SCORE over posterior samples and on the multinomial fits, checked against
// R (tests/reference/score/make_score_samples.R):
// - the Gibbs fit's draws summarised per observation (mean, sd and the
//   quantile(type = 2) equal-tail limits of x'b_i, or of exp(x'b_i) under a
//   log link, over the same draws), and the statistics a run with samples
//   refuses or notes;
// - the generalized logit's probabilities with their delta-method standard
//   errors and limits of the mean (cut to [0, 1]), and its linear
//   predictors; the cumulative logit's linear predictors and cumulative
//   probabilities with their standard errors and limits;
// - the generalized logit over posterior draws: the linear predictors'
//   summaries and the probabilities from the draws;
// - the cumulative logit over posterior draws: the summaries of the linear
//   predictors and of the cumulative probabilities over the draws, and with
//   OBSCAT the observed level's row, the level read from the scored data
//   set's own response variable.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "numeric/links.h"
#include "qorhost/data/data_host.h"
#include "qorhost/procs/korvel_fit.h"
#include "qorhost/program.h"
#include "qorhost/step.h"
#include "tests/support/command.h"
#include "tests/support/csv_table.h"
#include "tests/support/fitted_model_builder.h"
#include "tests/support/host_fixture.h"
#include "tests/support/reference_csv.h"

namespace {

using kelvorin_test::FittedModelFixture;
using kelvorin_test::PostfitFit;
using Table = kelvorin_test::CsvTable;

constexpr double kRel = 1e-9;

// Relative agreement; values within 1e-15 of zero (a cut limit, the
// reference level's linear predictor) must be within 1e-15.
bool close_to(double got, double want, double tol) {
  if (std::isnan(want)) return std::isnan(got);
  return std::fabs(got - want) <= std::max(tol * std::fabs(want), 1e-15);
}

// One SCORE statement of a table of cases: its OUT= member, its options and
// the OUT= columns checked against the fixture's.
struct ScoreCase {
  const char* member;
  const char* options;
  std::vector<std::pair<std::string, std::string>> columns;  // OUT= column, fixture column
};

class ScoreSamples : public kelvorin_test::HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    qor::register_builtin_procedures();
    dir_ = kelvorin_test::fresh_directory(
        std::string("score_samples_") +
        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    ASSERT_EQ(qor::assign_library(session(), "LAB", dir_), "");
    ASSERT_EQ(qor::assign_library(session(), "REF",
                                  std::string(KELVORIN_REFERENCE_DIR) + "/korvel/programs"),
              "");
  }
  // Builds the fit, runs the statements on it; returns their status.
  int build(const FittedModelFixture& f, const std::string& statements) {
    const int32_t status = kelvorin_test::run_statements_on_fit(session(), f, statements);
    return status;
  }
  Table out(const std::string& member) {
    return kelvorin_test::read_csv_table(dir_ + "/" + member + ".csv");
  }
  size_t said(int group, int number) const { return message_args(group, number).size(); }
  std::vector<Table> score_multinomial(const FittedModelFixture& f, const char* fixture,
                                       size_t levels, const std::vector<ScoreCase>& cases);
  std::string dir_;
};

// The statements of the cases, each scoring DATA=PFDATA.<data>.
std::string score_statements(const std::vector<ScoreCase>& cases, const std::string& data) {
  std::string statements;
  for (const auto& c : cases) {
    statements += "score data=pfdata." + data + " out=lab." + c.member + " " + c.options + ";";
  }
  return statements;
}

// Every listed column of OUT= against its fixture column, row by row.
void expect_columns(const Table& t, const kelvorin_test::ReferenceTable& ref,
                    const std::vector<std::pair<std::string, std::string>>& columns) {
  for (const auto& [mine, theirs] : columns) {
    ASSERT_GE(t.column(mine), 0) << mine;
    const int rc = ref.column(theirs);
    ASSERT_GE(rc, 0) << theirs;
    for (size_t i = 0; i < ref.rows.size(); ++i) {
      const double want = ref.rows[i][static_cast<size_t>(rc)];
      EXPECT_TRUE(close_to(t.number(i, mine), want, kRel))
          << mine << " row " << i << ": " << t.number(i, mine) << " vs " << want;
    }
  }
}

// Each observation's predictions x'b_i over the 200 stored draws: their
// mean, sd and the equal-tail limits at alpha / 2 and 1 - alpha / 2, on the
// linear scale and with ILINK. At alpha 0.05 the tails hold 5 draws exactly
// and the limits average two order statistics; at 0.0333 they take the next
// one. Under the identity link the mean-scale path gives the linear
// numbers; the same draws handed with a log link give, with ILINK, the
// summaries of exp(x'b_i), and without it the residual y - exp(mean x'b_i).
TEST_F(ScoreSamples, DrawsSummarisedPerObservationAsR) {
  const FittedModelFixture identity = kelvorin_test::load_fitted_model(PostfitFit::kGibbsSamples);
  ASSERT_EQ(identity.samples.size(), 200u);
  FittedModelFixture log = identity;
  log.distribution = korvel::kDistPoisson;
  log.link = static_cast<int32_t>(kLinkLog);
  log.linear_model = 0;
  const struct {
    const FittedModelFixture& fit;
    std::vector<ScoreCase> cases;
  } fits[] = {
      {identity,
       {{"lin",
         "predicted stderr lclm uclm sample",
         {{"Predicted", "Mean"}, {"StdErr", "SD"}, {"LCLM", "Lower"}, {"UCLM", "Upper"}}},
        {"mean",
         "predicted stderr lclm uclm sample ilink",
         {{"Predicted", "Mean"}, {"StdErr", "SD"}, {"LCLM", "Lower"}, {"UCLM", "Upper"}}},
        {"alpha",
         "alpha=0.0333 lclm uclm sample",
         {{"LCLM", "Lower0333"}, {"UCLM", "Upper0333"}}}}},
      {log,
       {{"logmean",
         "predicted stderr lclm uclm sample ilink",
         {{"Predicted", "MeanExp"},
          {"StdErr", "SDExp"},
          {"LCLM", "LowerExp"},
          {"UCLM", "UpperExp"}}},
        {"loglin",
         "predicted stderr residual sample",
         {{"Predicted", "Mean"}, {"StdErr", "SD"}, {"Residual", "ResidualLog"}}}}},
  };
  const auto ref = kelvorin_test::read_reference_csv("score/gibbs_samples_score.csv");
  ASSERT_EQ(ref.rows.size(), 30u);
  for (const auto& f : fits) {
    EXPECT_EQ(build(f.fit, score_statements(f.cases, "gibbs_data")), 0);
    for (const auto& c : f.cases) {
      SCOPED_TRACE(c.member);
      const Table t = out(c.member);
      ASSERT_EQ(t.rows.size(), ref.rows.size());
      // The statistics asked for and nothing else: x, y, then these.
      ASSERT_EQ(t.names.size(), 2 + c.columns.size());
      expect_columns(t, ref, c.columns);
    }
  }
}

// What a run with samples refuses or notes, and what it writes then:
// - LCL and UCL are refused (505/482, once for the model's two statements)
//   and the limits of the mean stay;
// - SAMPLE on a fit without samples notes 505/708 and scores with the
//   estimates (least squares: the same predictions as without SAMPLE);
// - samples present but SAMPLE not given: note 505/709.
TEST_F(ScoreSamples, RefusalsAndNotes) {
  const FittedModelFixture f = kelvorin_test::load_fitted_model(PostfitFit::kGibbsSamples);
  const size_t refused = said(505, 482);
  EXPECT_EQ(build(f,
                  "score data=pfdata.gibbs_data out=lab.s1 lcl ucl lclm sample;"
                  "score data=pfdata.gibbs_data out=lab.s2 ucl uclm sample;"),
            0);
  EXPECT_EQ(said(505, 482) - refused, 1u);
  const Table s1 = out("s1");
  const Table s2 = out("s2");
  const std::vector<std::string> s1_names = {"x", "y", "LCLM"};
  const std::vector<std::string> s2_names = {"x", "y", "UCLM"};
  EXPECT_EQ(s1.names, s1_names);
  EXPECT_EQ(s2.names, s2_names);
  const auto ref = kelvorin_test::read_reference_csv("score/gibbs_samples_score.csv");
  expect_columns(s1, ref, {{"LCLM", "Lower"}});
  expect_columns(s2, ref, {{"UCLM", "Upper"}});

  const size_t no_samples = said(505, 708);
  qor::run_program(session(),
                   "proc korvel data=ref.mtcars_wlm; class cyl; model mpg = wt cyl;\n"
                   "score out=lab.plain predicted; score out=lab.asked predicted sample; run;");
  EXPECT_EQ(said(505, 708) - no_samples, 1u);
  const Table plain = out("plain");
  const Table asked = out("asked");
  ASSERT_EQ(plain.rows.size(), 32u);
  ASSERT_EQ(asked.rows.size(), plain.rows.size());
  for (size_t i = 0; i < plain.rows.size(); ++i) {
    EXPECT_FALSE(std::isnan(asked.number(i, "Predicted"))) << i;
    EXPECT_EQ(asked.number(i, "Predicted"), plain.number(i, "Predicted")) << i;
  }

  const size_t unused = said(505, 709);
  build(f, "score data=pfdata.gibbs_data out=lab.unused predicted;");
  EXPECT_EQ(said(505, 709) - unused, 1u);
}

// The multinomial fits scored on their own data (72 observations), each
// case's OUT= against the fixture: rows by observation then level, the
// level text, the columns. Returns the OUT= tables in the cases' order.
std::vector<Table> ScoreSamples::score_multinomial(const FittedModelFixture& f, const char* fixture,
                                                   size_t levels,
                                                   const std::vector<ScoreCase>& cases) {
  EXPECT_EQ(build(f, score_statements(cases, "housing_data")), 0);
  const auto ref = kelvorin_test::read_reference_csv(std::string("score/") + fixture);
  EXPECT_EQ(ref.rows.size(), 72u * levels);
  const int level = ref.column("Level");
  std::vector<Table> tables;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.member);
    tables.push_back(out(c.member));
    const Table& t = tables.back();
    EXPECT_EQ(t.rows.size(), ref.rows.size());
    if (t.rows.size() != ref.rows.size() || level < 0) continue;
    for (size_t i = 0; i < ref.rows.size(); ++i) {
      EXPECT_EQ(t.number(i, "_LEVEL_"), ref.rows[i][static_cast<size_t>(level)]) << i;
    }
    expect_columns(t, ref, c.columns);
  }
  return tables;
}

// The generalized logit (nnet::multinom, level 3 the reference): K = 3 rows
// per observation. With ILINK the level probabilities, their delta-method
// standard errors sqrt(g' S g) and the limits max(0, p - q se),
// min(1, p + q se); without it the linear predictors, the reference level's
// standard error and limits missing. With DF=1 (Student's t, 12.7) limits
// are cut at both 0 and 1.
TEST_F(ScoreSamples, GeneralizedLogitDeltaMethodAsR) {
  const std::vector<ScoreCase> cases = {
      {"prob",
       "predicted stderr lclm uclm ilink",
       {{"Predicted", "Prob"},
        {"StdErr", "StdErrProb"},
        {"LCLM", "LCLMProb"},
        {"UCLM", "UCLMProb"}}},
      {"df1",
       "df=1 predicted lclm uclm ilink",
       {{"Predicted", "Prob"}, {"LCLM", "LCLMProbDF1"}, {"UCLM", "UCLMProbDF1"}}},
      {"eta",
       "predicted stderr lclm uclm",
       {{"Predicted", "Eta"}, {"StdErr", "StdErrEta"}, {"LCLM", "LCLMEta"}, {"UCLM", "UCLMEta"}}},
  };
  const std::vector<Table> tables =
      score_multinomial(kelvorin_test::load_fitted_model(PostfitFit::kGeneralizedLogit),
                        "housing_multinom_score.csv", 3, cases);
  ASSERT_EQ(tables.size(), 3u);
  // The probabilities' limits never leave [0, 1]; with DF=1 some are cut.
  for (size_t k = 0; k < 2; ++k) {
    SCOPED_TRACE(cases[k].member);
    const Table& t = tables[k];
    size_t cut_low = 0, cut_high = 0;
    for (size_t i = 0; i < t.rows.size(); ++i) {
      const double lo = t.number(i, "LCLM"), hi = t.number(i, "UCLM");
      EXPECT_TRUE(lo >= 0 && lo <= t.number(i, "Predicted")) << i;
      EXPECT_TRUE(hi <= 1 && hi >= t.number(i, "Predicted")) << i;
      cut_low += lo == 0 ? 1 : 0;
      cut_high += hi == 1 ? 1 : 0;
    }
    EXPECT_EQ(cut_low > 0 && cut_high > 0, k == 1);
  }
}

// The cumulative logit (MASS::polr): K - 1 = 2 rows per observation; the
// linear predictors alpha_l + x'b with their standard errors and z limits,
// and with ILINK the cumulative probabilities, their standard errors
// through the logistic density and the limits mapped from the linear ones.
TEST_F(ScoreSamples, CumulativeLogitAsR) {
  score_multinomial(
      kelvorin_test::load_fitted_model(PostfitFit::kCumulativeLogit), "housing_polr_score.csv", 2,
      {{"eta",
        "predicted stderr lclm uclm",
        {{"Predicted", "Eta"}, {"StdErr", "StdErrEta"}, {"LCLM", "LCLMEta"}, {"UCLM", "UCLMEta"}}},
       {"prob",
        "predicted stderr lclm uclm ilink",
        {{"Predicted", "Prob"},
         {"StdErr", "StdErrProb"},
         {"LCLM", "LCLMProb"},
         {"UCLM", "UCLMProb"}}}});
}

// A multinomial fit handed as a sample-based fit: the draws of
// tests/reference/postfit/<draws> stand in for its estimates and covariance.
FittedModelFixture with_draws(PostfitFit fit, const std::string& draws) {
  FittedModelFixture f = kelvorin_test::load_fitted_model(fit);
  f.sample_based = 1;
  f.samples = kelvorin_test::read_reference_csv("postfit/" + draws).rows;
  f.percentiles = {0.025, 0.25, 0.5, 0.75, 0.975};
  return f;
}

// The generalized logit over 997 posterior draws (a sample-based fit keeps
// no estimates). Without ILINK each level's linear predictor is summarised
// over the draws (the reference level's spread and limits missing); with
// ILINK the probability of a level is its share of the levels' sample means
// of exp(x'b), the three summing to 1, and no spread or limits are written
// for it (the summary of exp(x'b) over one level's row is no probability's).
TEST_F(ScoreSamples, GeneralizedLogitOverSamplesAsR) {
  const std::vector<Table> tables = score_multinomial(
      with_draws(PostfitFit::kGeneralizedLogit, "housing_multinom_samples.csv"),
      "housing_multinom_samples_score.csv", 3,
      {{"eta",
        "predicted stderr lclm uclm sample",
        {{"Predicted", "Eta"}, {"StdErr", "SDEta"}, {"LCLM", "LowerEta"}, {"UCLM", "UpperEta"}}},
       {"prob", "predicted stderr lclm uclm sample ilink", {{"Predicted", "Prob"}}}});
  ASSERT_EQ(tables.size(), 2u);
  const Table& prob = tables[1];
  ASSERT_EQ(prob.rows.size(), 72u * 3);
  for (size_t i = 0; i < prob.rows.size(); ++i) {
    EXPECT_TRUE(std::isnan(prob.number(i, "StdErr"))) << i;
    EXPECT_TRUE(std::isnan(prob.number(i, "LCLM"))) << i;
    EXPECT_TRUE(std::isnan(prob.number(i, "UCLM"))) << i;
  }
  for (size_t o = 0; o < 72; ++o) {
    const double sum = prob.number(3 * o, "Predicted") + prob.number(3 * o + 1, "Predicted") +
                       prob.number(3 * o + 2, "Predicted");
    EXPECT_NEAR(sum, 1.0, 1e-14) << o;
  }
}

// The cumulative logit over 997 posterior draws: K - 1 = 2 rows per
// observation, row l from the draws' intercept of level l and their slopes.
// Without ILINK the linear predictors zeta_l + x'b over the draws (mean, sd,
// equal-tail limits); with ILINK the same summaries of the draws' cumulative
// probabilities F(zeta_l + x'b), at alpha 0.05 and 0.1. The summaries of the
// probabilities are not those of the linear predictors mapped by F (the
// mean and sd differ), so a run that summarised the wrong scale fails here.
TEST_F(ScoreSamples, CumulativeLogitOverSamplesAsR) {
  score_multinomial(
      with_draws(PostfitFit::kCumulativeLogit, "housing_polr_samples.csv"),
      "housing_polr_samples_score.csv", 2,
      {{"eta",
        "predicted stderr lclm uclm sample",
        {{"Predicted", "Eta"}, {"StdErr", "SDEta"}, {"LCLM", "LowerEta"}, {"UCLM", "UpperEta"}}},
       {"prob",
        "predicted stderr lclm uclm sample ilink",
        {{"Predicted", "Prob"},
         {"StdErr", "SDProb"},
         {"LCLM", "LowerProb"},
         {"UCLM", "UpperProb"}}},
       {"prob10",
        "alpha=0.1 predicted lclm uclm sample ilink",
        {{"Predicted", "Prob"}, {"LCLM", "LowerProb10"}, {"UCLM", "UpperProb10"}}}});
}

// OBSCAT over the draws: each observation gets the row of its observed
// level only (none at the last level, which has no cumulative row), read
// from the scored data set's own response variable wherever it stands.
// Scored: the first six observations of the housing data (satisfaction 1,
// 2, 3, 1, 2, 3), with the response moved, with another variable where the
// fitted data had the response, and without the response (no level is
// observed: no rows). The rows written are R's rows of the same
// observations and levels.
TEST_F(ScoreSamples, CumulativeObservedLevelOverSamples) {
  const std::map<std::string, std::vector<std::string>> values = {
      {"sat", {"1", "2", "3", "1", "2", "3"}},
      {"infl", {"Low", "Low", "Low", "Medium", "Medium", "Medium"}},
      {"type", {"Tower", "Tower", "Tower", "Tower", "Tower", "Tower"}},
      {"cont", {"Low", "Low", "Low", "Low", "Low", "Low"}},
      {"other", {"2", "3", "1", "2", "3", "1"}},
  };
  const auto write = [&](const std::string& member, const std::vector<std::string>& names) {
    std::ofstream csv(dir_ + "/" + member + ".csv");
    for (size_t c = 0; c < names.size(); ++c) csv << (c ? "," : "") << names[c];
    csv << "\n";
    for (size_t o = 0; o < 6; ++o) {
      for (size_t c = 0; c < names.size(); ++c) csv << (c ? "," : "") << values.at(names[c])[o];
      csv << "\n";
    }
  };
  // Rows of the fixture: observation o, level l at 2 o + l - 1.
  const std::vector<size_t> observed = {0, 3, 6, 9};
  const struct {
    const char* member;
    std::vector<std::string> names;
    std::vector<size_t> rows;
  } cases[] = {
      {"fitted", {"sat", "infl", "type", "cont"}, observed},
      {"moved", {"infl", "type", "cont", "sat"}, observed},
      {"shadowed", {"other", "infl", "type", "cont", "sat"}, observed},
      {"absent", {"other", "infl", "type", "cont"}, {}},
  };
  std::string statements;
  for (const auto& c : cases) {
    write(std::string("in_") + c.member, c.names);
    statements += std::string("score data=lab.in_") + c.member + " out=lab." + c.member +
                  " predicted stderr lclm uclm sample ilink obscat;";
  }
  EXPECT_EQ(build(with_draws(PostfitFit::kCumulativeLogit, "housing_polr_samples.csv"), statements),
            0);
  const auto ref = kelvorin_test::read_reference_csv("score/housing_polr_samples_score.csv");
  const int level = ref.column("Level");
  ASSERT_GE(level, 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.member);
    const Table t = out(c.member);
    EXPECT_EQ(t.rows.size(), c.rows.size());
    if (t.rows.size() != c.rows.size()) continue;
    kelvorin_test::ReferenceTable want = ref;
    want.rows.clear();
    for (const size_t r : c.rows) want.rows.push_back(ref.rows[r]);
    for (size_t i = 0; i < want.rows.size(); ++i) {
      EXPECT_EQ(t.number(i, "_LEVEL_"), want.rows[i][static_cast<size_t>(level)]) << i;
    }
    expect_columns(t, want,
                   {{"Predicted", "Prob"},
                    {"StdErr", "SDProb"},
                    {"LCLM", "LowerProb"},
                    {"UCLM", "UpperProb"}});
  }
}

}  // namespace
