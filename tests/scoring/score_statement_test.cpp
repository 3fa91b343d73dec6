// The SCORE statement in a real session: OUT= of KORVEL fits against R's
// predictions (tests/reference/score/make_score.R), the statistics a model
// refuses, role variables the scored data lack, variables that do not fit,
// and BY groups without a stored model.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "qorhost/data/data_host.h"
#include "qorhost/program.h"
#include "qorhost/step.h"
#include "tests/support/command.h"
#include "tests/support/csv_table.h"
#include "tests/support/fitted_model_builder.h"
#include "tests/support/host_fixture.h"
#include "tests/support/reference_csv.h"

namespace {

namespace fs = std::filesystem;

using Table = kelvorin_test::CsvTable;

bool close_to(double got, double want, double tol) {
  if (std::isnan(want)) return std::isnan(got);
  return std::fabs(got - want) <= tol * std::max(1.0, std::fabs(want));
}

class ScoreStatement : public kelvorin_test::LibraryFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    open_libraries("score_");
  }
  void run(const std::string& program) { qor::run_program(session(), program); }
  Table out(const std::string& member) {
    return kelvorin_test::read_csv_table(dir_ + "/" + member + ".csv");
  }
  bool exists(const std::string& member) { return fs::exists(dir_ + "/" + member + ".csv"); }
  size_t said(int group, int number) const { return message_args(group, number).size(); }
  void write(const std::string& member, const std::string& text) {
    std::ofstream(dir_ + "/" + member + ".csv") << text;
  }
};

// OUT= against R: weighted least squares (limits of the mean and of an
// observation of its own weight), Poisson on both scales with z limits,
// events out of trials (the residual is events / trials minus the mean), and
// a two-way model with its interaction.
TEST_F(ScoreStatement, StatisticsAgreeWithR) {
  const struct {
    const char* program;
    const char* member;
    const char* fixture;
    std::vector<std::pair<std::string, std::string>> columns;  // OUT= column, fixture column
    double tolerance;                                          // relative
  } cases[] = {
      {"proc korvel data=ref.mtcars_wlm; class cyl; model mpg = wt cyl; weight w;\n"
       "score out=lab.wlm predicted stderr lcl ucl lclm uclm residual; run;",
       "wlm",
       "score/mtcars_wlm_score.csv",
       {{"Predicted", "Predicted"},
        {"StdErr", "StdErr"},
        {"Residual", "Residual"},
        {"LCL", "LCL"},
        {"UCL", "UCL"},
        {"LCLM", "LCLM"},
        {"UCLM", "UCLM"}},
       1e-9},
      {"proc korvel data=ref.insectsprays_poisson; class spray;\n"
       "model count = spray / dist=poisson;\n"
       "score out=lab.lin predicted stderr lclm uclm; run;",
       "lin",
       "score/insectsprays_poisson_score.csv",
       {{"Predicted", "Predicted"}, {"StdErr", "StdErr"}, {"LCLM", "LCLM"}, {"UCLM", "UCLM"}},
       1e-9},
      {"proc korvel data=ref.insectsprays_poisson; class spray;\n"
       "model count = spray / dist=poisson;\n"
       "score out=lab.mean predicted stderr lclm uclm residual ilink; run;",
       "mean",
       "score/insectsprays_poisson_score.csv",
       {{"Predicted", "Mean"},
        {"StdErr", "StdErrMean"},
        {"LCLM", "LCLMMean"},
        {"UCLM", "UCLMMean"},
        {"Residual", "Residual"}},
       1e-9},
      {"proc korvel data=ref.esoph_trials; class agegp alcgp;\n"
       "model ncases/n = agegp alcgp / link=probit;\n"
       "score out=lab.trials predicted stderr residual ilink; run;",
       "trials",
       "score/esoph_trials_score.csv",
       {{"Predicted", "Mean"}, {"StdErr", "StdErrMean"}, {"Residual", "Residual"}},
       // The probit fit's standard errors agree with R's to 4e-8 in one
       // cell (rows 11 to 14), to 1e-9 elsewhere.
       1e-7},
      // Rows of many zero columns (4 nonzero of 12): the variance runs over
      // the nonzero ones.
      {"proc korvel data=ref.warpbreaks_unbal; class wool tension;\n"
       "model breaks = wool tension wool*tension;\n"
       "score out=lab.wb predicted stderr lcl ucl lclm uclm; run;",
       "wb",
       "score/warpbreaks_unbal_score.csv",
       {{"Predicted", "Predicted"},
        {"StdErr", "StdErr"},
        {"LCL", "LCL"},
        {"UCL", "UCL"},
        {"LCLM", "LCLM"},
        {"UCLM", "UCLM"}},
       1e-9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.member);
    run(c.program);
    const Table t = out(c.member);
    const kelvorin_test::ReferenceTable ref = kelvorin_test::read_reference_csv(c.fixture);
    ASSERT_EQ(t.rows.size(), ref.rows.size());
    for (const auto& [mine, theirs] : c.columns) {
      ASSERT_GE(t.column(mine), 0) << mine;
      const int rc = ref.column(theirs);
      ASSERT_GE(rc, 0) << theirs;
      for (size_t i = 0; i < ref.rows.size(); ++i) {
        const double want = ref.rows[i][static_cast<size_t>(rc)];
        EXPECT_TRUE(close_to(t.number(i, mine), want, c.tolerance))
            << mine << " row " << i << ": " << t.number(i, mine) << " vs " << want;
      }
    }
  }
}

// Which statistics a model writes, what it refuses (each refusal noted once
// per model even with two statements) and the labels.
TEST_F(ScoreStatement, StatisticsDefinedAndRefused) {
  const struct {
    const char* model;
    const char* statements;
    std::vector<std::string> columns;  // the statistics' columns of the first OUT=
    std::vector<int> notes;            // 505 notes given once each
  } cases[] = {
      {"model mpg = wt cyl;", "score out=lab.s1;", {"Predicted"}, {}},
      {"model mpg = wt cyl;",
       "score out=lab.s1 pzero stderr; score out=lab.s2 pzero;",
       {"StdErr"},
       {887}},
      {"model am = wt / dist=poisson;",
       "score out=lab.s1 lcl ucl lclm; score out=lab.s2 ucl;",
       {"LCLM"},
       {482}},
      {"model mpg = wt cyl;", "score out=lab.s1 predicted=yhat residual=r;", {"yhat", "r"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.statements);
    const size_t n887 = said(505, 887), n482 = said(505, 482);
    run(std::string("proc korvel data=ref.mtcars_wlm; class cyl; ") + c.model + "\n" +
        c.statements + "\nrun;");
    const Table t = out("s1");
    const std::vector<std::string> stats(t.names.begin() + 8, t.names.end());
    EXPECT_EQ(stats, c.columns);
    for (int number : c.notes) {
      EXPECT_EQ(said(505, number) - (number == 887 ? n887 : n482), 1u) << number;
    }
    fs::remove(dir_ + "/s1.csv");
    fs::remove(dir_ + "/s2.csv");
  }
}

// The scored data set lacks or mistypes something: the table of outcomes.
TEST_F(ScoreStatement, ScoredDataThatDoesNotFit) {
  // mtcars_wlm's first rows with one change each.
  write("noweight", "mpg,wt,cyl\n21,2.62,c6\n22.8,2.32,c4\n");
  write("nowt", "mpg,cyl\n21,c6\n22.8,c4\n");
  write("newlevel", "mpg,wt,cyl\n21,2.62,c6\n22.8,2.32,c5\n");
  write("numcyl", "mpg,wt,cyl\n21,2.62,6\n22.8,2.32,4\n");
  write("nooffset", "mpg,wt,cyl\n21,2.62,c6\n");
  write("noresponse", "wt,cyl\n2.62,c6\n");
  const struct {
    const char* model;
    const char* data;
    bool written;
    int group;
    int message;                  // 0: none
    std::vector<bool> predicted;  // per row: a predicted value
  } cases[] = {
      {"model mpg = wt cyl; weight w;", "noweight", true, 505, 379, {true, true}},
      {"model mpg = wt cyl;", "nowt", true, 505, 728, {false, false}},
      {"model mpg = wt cyl;", "newlevel", true, 0, 0, {true, false}},
      {"model mpg = wt cyl;", "numcyl", false, 183, 291, {}},
      {"model mpg = wt cyl / offset=w;", "nooffset", false, 505, 880, {}},
      {"model mpg = wt cyl;", "noresponse", true, 0, 0, {true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data);
    const size_t before = c.message != 0 ? said(c.group, c.message) : 0;
    run(std::string("proc korvel data=ref.mtcars_wlm; class cyl; ") + c.model + " score data=lab." +
        c.data + " out=lab.o predicted residual; run;");
    EXPECT_EQ(exists("o"), c.written);
    if (c.message != 0) {
      EXPECT_EQ(said(c.group, c.message), before + 1);
    }
    if (!c.written) continue;
    const Table t = out("o");
    ASSERT_EQ(t.rows.size(), c.predicted.size());
    for (size_t i = 0; i < c.predicted.size(); ++i) {
      EXPECT_EQ(!std::isnan(t.number(i, "Predicted")), c.predicted[i]) << "row " << i;
    }
    fs::remove(dir_ + "/o.csv");
  }
}

// A classification variable whose format in the scored data differs from
// the model's is reported and read with the model's format, so its values
// find the levels they were fitted with; a value of no level scores missing.
TEST_F(ScoreStatement, FormatThatDiffersReadsWithTheModelsFormat) {
  write("amdata", "wt,am\n2.62,1\n3.0,0\n3.0,2\n");
  const size_t before = said(505, 883);
  run("proc korvel data=ref.mtcars_wlm; format am 4.1; class am; model mpg = wt am;\n"
      "score data=lab.amdata out=lab.o predicted; run;");
  EXPECT_EQ(said(505, 883), before + 1);
  const Table t = out("o");
  ASSERT_EQ(t.rows.size(), 3u);
  EXPECT_FALSE(std::isnan(t.number(0, "Predicted")));
  EXPECT_FALSE(std::isnan(t.number(1, "Predicted")));
  EXPECT_TRUE(std::isnan(t.number(2, "Predicted")));
}

// KORVEL with BY groups and no store: SCORE on data that carry the BY
// variables scores each group's observations with that group's model; data
// without them are scored in every group.
TEST_F(ScoreStatement, ByGroupsWithoutAStore) {
  const size_t before = said(505, 1240);
  run("proc korvel data=ref.toothgrowth_by; by supp; class dose; model len = dose;\n"
      "score out=lab.tg predicted; run;");
  EXPECT_EQ(said(505, 1240), before);
  // Each group's observations, with its own model: every observation once.
  EXPECT_EQ(out("tg").rows.size(), 60u);

  write("doses", "dose,len\nd050,10\nd200,20\n");
  const size_t no_by = said(505, 422);
  run("proc korvel data=ref.toothgrowth_by; by supp; class dose; model len = dose;\n"
      "score data=lab.doses out=lab.tg predicted; run;");
  EXPECT_EQ(said(505, 422), no_by + 1);
  // Two groups, two rows each.
  EXPECT_EQ(out("tg").rows.size(), 4u);
}

// A store with one model per BY group and scored data whose BY variable has
// another type: the values cannot be matched (183/291, then 505/423 naming
// the data set), the statement ends and writes no row.
TEST_F(ScoreStatement, ByValuesOfAnotherTypeCannotBeMatched) {
  write("numsupp", "supp,dose,len\n1,d050,10\n2,d200,20\n");
  const size_t type = said(183, 291);
  const size_t unmatched = said(505, 423);
  run("proc korvel data=ref.toothgrowth_by store=work.tgby noprint; by supp; class dose;\n"
      "model len = dose; run;\n"
      "proc qpo instore=work.tgby; score data=lab.numsupp out=lab.ns predicted; run;");
  EXPECT_EQ(said(183, 291), type + 1);
  EXPECT_EQ(said(505, 423), unmatched + 1);
  EXPECT_TRUE(!exists("ns") || out("ns").rows.empty());
}

}  // namespace

namespace {

// A zero-inflated Poisson fit (the builder's pscl fit on bioChemists) scored
// on its own data: PZero and the zero-inflated mean against R's
// predict(type = "zero") and predict(type = "response"); an observation
// without its zero part's input gets missing zero-inflation results.
TEST_F(ScoreStatement, ZeroInflationAgreesWithR) {
  using namespace kelvorin_test;
  const FittedModelFixture f = load_fitted_model(PostfitFit::kZeroInflated);
  write("zmiss", "art,fem,ment\n1,Men,\n2,Women,5\n");
  BuildRequest request;
  request.statements =
      "score data=pfdata.biochemists_data out=lab.zi predicted pzero ilink;"
      "score data=lab.zmiss out=lab.zmiss_out predicted pzero ilink;";
  int status = -1;
  const int failed = build_fitted_model(session(), f, request, [&](EngineContext* ctx) {
    status = ctx->methods->run_statements(ctx, nullptr);
  });
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(status, 0);
  const Table t = out("zi");
  const ReferenceTable ref = read_reference_csv("score/biochemists_zeroinfl_score.csv");
  ASSERT_EQ(t.rows.size(), ref.rows.size());
  const std::pair<const char*, const char*> columns[] = {{"PZero", "PZero"}, {"Predicted", "Mean"}};
  for (const auto& [mine, theirs] : columns) {
    const int rc = ref.column(theirs);
    ASSERT_GE(rc, 0) << theirs;
    ASSERT_GE(t.column(mine), 0) << mine;
    for (size_t i = 0; i < ref.rows.size(); ++i) {
      const double want = ref.rows[i][static_cast<size_t>(rc)];
      EXPECT_TRUE(close_to(t.number(i, mine), want, 1e-9))
          << mine << " row " << i << ": " << t.number(i, mine) << " vs " << want;
    }
  }
  const Table m = out("zmiss_out");
  ASSERT_EQ(m.rows.size(), 2U);
  EXPECT_TRUE(std::isnan(m.number(0, "PZero")));
  EXPECT_TRUE(std::isnan(m.number(0, "Predicted")));
  EXPECT_FALSE(std::isnan(m.number(1, "PZero")));
  EXPECT_FALSE(std::isnan(m.number(1, "Predicted")));
  EXPECT_EQ(status, 0);
}

// The multinomial builder fits scored on their own data with ILINK: a
// generalized logit writes one row per level (its probability), a cumulative
// logit one row per level but the last (the cumulative probability), against
// nnet::multinom and MASS::polr predict(type = "probs") (the fixtures of the
// CODE checks, tests/reference/scoring).
TEST_F(ScoreStatement, MultinomialFitsAgreeWithR) {
  using namespace kelvorin_test;
  const struct {
    PostfitFit fit;
    const char* fixture;
    bool cumulative;
  } cases[] = {{PostfitFit::kGeneralizedLogit, "housing_multinom", false},
               {PostfitFit::kCumulativeLogit, "housing_polr", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    const FittedModelFixture f = load_fitted_model(c.fit);
    BuildRequest request;
    request.statements =
        std::string("score data=pfdata.housing_data out=lab.") + c.fixture + " predicted ilink;";
    int status = -1;
    const int failed = build_fitted_model(session(), f, request, [&](EngineContext* ctx) {
      status = ctx->methods->run_statements(ctx, nullptr);
    });
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(status, 0);
    const Table t = out(c.fixture);
    const ReferenceTable ref =
        read_reference_csv(std::string("scoring/runcode_") + c.fixture + ".csv");
    const size_t rows = c.cumulative ? 2 : 3;
    ASSERT_GT(ref.rows.size(), 10u);
    ASSERT_EQ(t.rows.size(), rows * ref.rows.size());
    for (size_t i = 0; i < ref.rows.size(); ++i) {
      double cumulative = 0;
      for (size_t l = 0; l < rows; ++l) {
        const double p = ref.rows[i][static_cast<size_t>(ref.column("p" + std::to_string(l + 1)))];
        cumulative += p;
        const double want = c.cumulative ? cumulative : p;
        EXPECT_TRUE(close_to(t.number(rows * i + l, "Predicted"), want, 1e-9))
            << "row " << i + 1 << " level " << l + 1 << ": " << t.number(rows * i + l, "Predicted")
            << " vs " << want;
      }
    }
  }
}

}  // namespace
