// The scoring code run by PROC RUNCODE, end to end. The builder fits: the whole program CODE writes
// for the generalized-logit (nnet::multinom), cumulative-logit (MASS::polr) and zero-inflated
// Poisson (pscl::zeroinfl) fits of the fitted-model builder is saved to a file and run by PROC
// RUNCODE on the data the fit came from; the OUT= rows must hold R's predictions
// (tests/reference/scoring/runcode_*.csv, made by make_code_runcode.R). Then
// tests/programs/score_runcode.qor: SCORE and CODE with RUNCODE on the same KORVEL fit and data
// give the same values.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "qorhost/data/data_host.h"
#include "qorhost/program.h"
#include "qorhost/step.h"
#include "scoring/code_writer.h"
#include "tests/scoring/code_test_support.h"
#include "tests/support/command.h"
#include "tests/support/csv_table.h"
#include "tests/support/fitted_model_builder.h"
#include "tests/support/reference_csv.h"

namespace kelvorin_test {
namespace {

class CodeBuilderRuncode : public CodeFixture {
 protected:
  void SetUp() override {
    CodeFixture::SetUp();
    qor::register_builtin_procedures();
    dir_ = fresh_directory(std::string("code_builder_") +
                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    ASSERT_EQ(qor::assign_library(session(), "LAB", dir_), "");
    ASSERT_EQ(
        qor::assign_library(session(), "POST", std::string(KELVORIN_REFERENCE_DIR) + "/postfit"),
        "");
  }

  // The whole program the CODE statement writes for the builder fit.
  std::string program_of(PostfitFit fit, bool residual) {
    std::string text;
    const FittedModelFixture f = load_fitted_model(fit);
    bool ready = false;
    const int failed = build_fitted_model(session(), f, {}, [&](EngineContext* ctx) {
      ready = true;
      ASSERT_EQ(ctx->methods->prepare_model(ctx), 0);
      seen = document_lines(session()).size();
      std::memset(options.label_prefix, ' ', sizeof options.label_prefix);
      options.residual = residual ? 1 : 0;
      options.error = residual ? 1 : 0;
      work.registration_result = 1;
      ASSERT_EQ(code_write_program(ctx, &work), 0);
      for (const std::string& line : take_lines()) text += line + "\n";
    });
    EXPECT_TRUE(ready);
    EXPECT_EQ(failed, 0);
    return text;
  }

  // Runs the one step of the program text.
  qor::StepOutcome run(const std::string& text) {
    for (const qor::ProgramItem& item : qor::parse_program(text)) {
      if (const auto* step = std::get_if<qor::ProcStep>(&item))
        return qor::run_step(session(), *step);
    }
    ADD_FAILURE() << "no step in " << text;
    return {};
  }

  std::string dir_;
};

// Per fit, the OUT= columns against the fixture's columns (1e-12 relative). The multinomial
// residuals are the observed level's indicator less each probability, made from the fixture's
// probabilities.
TEST_F(CodeBuilderRuncode, BuilderFitsThroughRuncodeAgreeWithR) {
  const struct {
    PostfitFit fit;
    const char* data;
    const char* fixture;
    bool residual;
    std::vector<std::pair<std::string, std::string>> columns;  // OUT= column, fixture column
    const char* response;  // the response whose residuals are checked, or null
  } cases[] = {
      {PostfitFit::kGeneralizedLogit,
       "housing_data",
       "housing_multinom",
       true,
       {{"P_sat1", "p1"}, {"P_sat2", "p2"}, {"P_sat3", "p3"}, {"E_sat", "e"}},
       "sat"},
      {PostfitFit::kCumulativeLogit,
       "housing_data",
       "housing_polr",
       true,
       {{"P_sat1", "p1"}, {"P_sat2", "p2"}, {"P_sat3", "p3"}, {"E_sat", "e"}},
       "sat"},
      {PostfitFit::kZeroInflated,
       "biochemists_data",
       "biochemists_zeroinfl",
       false,
       {{"P_art", "p"}, {"pZero", "pzero"}},
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    const std::string program = program_of(c.fit, c.residual);
    ASSERT_FALSE(program.empty());
    const std::string file = dir_ + "/" + c.fixture + ".txt";
    std::ofstream(file) << program;
    const qor::StepOutcome out = run("proc runcode code='" + file + "' data=post." + c.data +
                                     " out=lab." + c.fixture + "; run;");
    ASSERT_FALSE(out.failed) << c.fixture;
    const TextTable got = read_text_csv(dir_ + "/" + c.fixture + ".csv");
    const ReferenceTable want =
        read_reference_csv(std::string("scoring/runcode_") + c.fixture + ".csv");
    ASSERT_EQ(got.rows.size(), want.rows.size());
    ASSERT_GT(got.rows.size(), 10U);
    const auto value = [&](size_t row, const std::string& name) {
      const int j = got.column(name);
      EXPECT_GE(j, 0) << name;
      return j < 0 ? std::nan("") : std::stod(got.rows[row][static_cast<size_t>(j)]);
    };
    for (const auto& [out_column, ref_column] : c.columns) {
      const int w = want.column(ref_column);
      ASSERT_GE(w, 0) << ref_column;
      for (size_t i = 0; i < got.rows.size(); ++i) {
        const double b = want.rows[i][static_cast<size_t>(w)];
        EXPECT_NEAR(value(i, out_column), b, 1e-12 * std::fabs(b))
            << out_column << " row " << i + 1;
      }
    }
    if (c.response == nullptr) continue;
    for (size_t i = 0; i < got.rows.size(); ++i) {
      const double observed = value(i, c.response);
      for (int k = 1; k <= 3; ++k) {
        const std::string level = std::to_string(k);
        const double p = want.rows[i][static_cast<size_t>(want.column("p" + level))];
        const double r = (observed == k ? 1.0 : 0.0) - p;
        EXPECT_NEAR(value(i, std::string("R_") + c.response + level), r, 1e-12)
            << "residual " << level << " row " << i + 1;
      }
    }
  }
}

// tests/programs/score_runcode.qor through qor: per KORVEL fit (weighted
// least squares, Poisson, binomial logit, probit, complementary log-log and
// log-log: the event probability of each link), SCORE's OUT= and the OUT= of
// RUNCODE running the fit's CODE on the same data agree row by row to 1e-12
// relative: the prediction on the mean scale and the residual (relative to
// the prediction). Both are also checked against R elsewhere (score.qor,
// code_runcode.qor); here they are checked against each other.
TEST(ScoreEqualsRuncode, SameFitSameDataSamePredictions) {
  const std::string dir = fresh_directory("score_runcode_program");
  const CommandResult r =
      run_command(std::string(QOR_BINARY) + " --library REF=" + KELVORIN_REFERENCE_DIR +
                  "/korvel/programs --library OUT=" + dir + " " + KELVORIN_SOURCE_DIR +
                  "/tests/programs/score_runcode.qor 2>&1");
  ASSERT_EQ(r.status, 0) << r.output;
  const struct {
    const char* fit;
    std::vector<std::pair<std::string, std::string>> columns;  // SCORE column, code column
  } cases[] = {
      {"wlm", {{"Predicted", "P_mpg"}, {"Residual", "R_mpg"}}},
      {"sprays", {{"Predicted", "P_count"}, {"Residual", "R_count"}}},
      {"logit", {{"Predicted", "P_EVENT"}}},
      {"probit", {{"Predicted", "P_EVENT"}}},
      {"cloglog", {{"Predicted", "P_EVENT"}}},
      {"loglog", {{"Predicted", "P_EVENT"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fit);
    const CsvTable score = read_csv_table(dir + "/" + c.fit + "_score.csv");
    const CsvTable code = read_csv_table(dir + "/" + c.fit + "_code.csv");
    ASSERT_GT(score.rows.size(), 10U);
    ASSERT_EQ(score.rows.size(), code.rows.size());
    for (const auto& [scored, coded] : c.columns) {
      ASSERT_GE(score.column(scored), 0) << scored;
      ASSERT_GE(code.column(coded), 0) << coded;
      for (size_t i = 0; i < score.rows.size(); ++i) {
        const double a = score.number(i, scored);
        const double b = code.number(i, coded);
        ASSERT_FALSE(std::isnan(a) || std::isnan(b)) << scored << " row " << i + 1;
        // A residual is the response less the prediction: its rounding is
        // the prediction's.
        const double scale = scored == "Residual" ? score.number(i, "Predicted") : b;
        EXPECT_NEAR(a, b, 1e-12 * std::fabs(scale)) << scored << " row " << i + 1;
      }
    }
  }
}

}  // namespace
}  // namespace kelvorin_test
