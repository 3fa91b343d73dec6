// The LSMESTIMATE statement: the product of its coefficients with the
// LS-means rows (the missing-value rule, tolerance zeroing), its divisors,
// its failures, the margins data sets (refused sets refused again, another
// set noted once, no data at all) and the AT values, run in real sessions
// on the warpbreaks and mtcars models. The numbers come from R
// (tests/reference/estimate/make_estimate.R and
// tests/reference/lsmeans/make_lsmeans.R).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/statements/statements.h"
#include "host/missing.h"
#include "host/statements.h"
#include "inference/lsmestimate_statement.h"
#include "qorhost/data/data_host.h"
#include "qorhost/step.h"
#include "store/analysis_state.h"
#include "tests/support/command.h"
#include "tests/support/fitted_model_builder.h"
#include "tests/support/host_fixture.h"
#include "tests/support/output_document.h"
#include "tests/support/reference_csv.h"

namespace {

using kelvorin_test::captured_document;
using kelvorin_test::DocumentView;

// --- the product with the LS-means rows --------------------------------------------

struct ProductCase {
  const char* what;
  std::vector<double> coefficients;  // 1 x 2
  std::vector<double> lsm_rows;      // 2 x 3
  std::vector<double> expected;      // 1 x 3 (NaN for the missing value)
  int missing_rows;
};

TEST(LsmeRowsProduct, MissingValuesAndTolerance) {
  const double dot = missing::ordinary();
  const double nan = NAN;
  const ProductCase cases[] = {
      {"plain", {1, -1}, {1, .5, 0, 1, 0, .5}, {0, .5, -.5}, 0},
      // 0 times a missing LS-means coefficient adds nothing: the row is whole.
      {"zero times missing", {1, 0}, {1, .5, 0, 1, dot, .5}, {1, .5, 0}, 0},
      // A non-zero coefficient times a missing one: that element is missing.
      {"non-zero times missing", {1, 1}, {1, .5, 0, 1, dot, .5}, {2, nan, .5}, 1},
      // A missing statement coefficient against 0 stays out; against a
      // non-zero LS-means coefficient the element is missing.
      {"missing coefficient", {dot, 1}, {0, 1, 0, 1, 0, .5}, {1, nan, .5}, 1},
      // Sums below the coefficient tolerance become exactly 0.
      {"tolerance", {1, -1}, {1, 0.3, 2e-9, 1, 0.1 + 0.2, 0}, {0, 0, 0}, 0},
  };
  for (const ProductCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<double> out(3, -7.0);
    EXPECT_EQ(
        lsme_rows_product(c.coefficients.data(), 1, 2, c.lsm_rows.data(), 3, 1e-8, out.data()),
        c.missing_rows);
    for (size_t k = 0; k < 3; ++k) {
      if (std::isnan(c.expected[k])) {
        EXPECT_TRUE(missing::is_missing(out[k])) << k;
      } else {
        EXPECT_EQ(out[k], c.expected[k]) << k;
      }
    }
  }
}

// --- the statement in a session -----------------------------------------------------

const char* kWarpbreaks =
    "proc korvel data=ref.warpbreaks_lm;\n"
    "  class wool tension(order=data);\n"
    "  model breaks = wool tension wool*tension;\n";
const char* kMtcars =
    "proc korvel data=ref.mtcars_classes;\n"
    "  class cyl gear;\n"
    "  model mpg = cyl gear wt;\n";

// The LS-mean difference L - H and its standard error (R: emmeans).
constexpr double kLminusH = 14.722222222222225;
constexpr double kSeLH = 3.6467613457364054;

class LsmestimateStatement : public kelvorin_test::HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    ASSERT_EQ(qor::assign_library(session(), "ref",
                                  std::string(KELVORIN_REFERENCE_DIR) + "/korvel/programs"),
              "");
    qor::register_builtin_procedures();
  }
  DocumentView run(const std::string& statements, const char* model = kWarpbreaks) {
    qor::run_program(session(), std::string(model) + statements + "\nrun;\n");
    return captured_document(session());
  }
  size_t said(int number) const { return message_args(505, number).size(); }
};

TEST_F(LsmestimateStatement, DivisorsOfTheRows) {
  struct Case {
    const char* options;
    std::vector<double> divisors;
  };
  const Case cases[] = {
      {"", {1, 1, 1}},
      {"divisor=2", {2, 2, 2}},
      // A short list: the rows past it take its last value.
      {"divisor=(2 4)", {2, 4, 4}},
      {"divisor=(2 4 5 8)", {2, 4, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    const DocumentView doc = run(
        std::string("lsmestimate tension 'a' 1 0 -1, 'b' 1 0 -1, 'c' 1 0 -1 / ") + c.options + ";");
    const auto t = doc.table("LSMEstimates");
    ASSERT_EQ(t.row_count(), 3u);
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_NEAR(t.number(i, "Estimate"), kLminusH / c.divisors[i], 1e-9) << i;
      EXPECT_NEAR(t.number(i, "StdErr"), kSeLH / c.divisors[i], 1e-9) << i;
    }
  }
  // An in-row divisor divides its own row only.
  const auto t = run("lsmestimate tension 'a' 1 0 -1 divisor=2, 'b' 1 0 -1;").table("LSMEstimates");
  EXPECT_NEAR(t.number(0, "Estimate"), kLminusH / 2, 1e-9);
  EXPECT_NEAR(t.number(1, "Estimate"), kLminusH, 1e-9);
}

TEST_F(LsmestimateStatement, FailuresEndTheStatementOnly) {
  struct Case {
    const char* statement;
    int message;
  };
  const Case cases[] = {
      {"lsmestimate tension 1 0 -1 / divisor=0;", 233},
      {"lsmestimate tension 1 0 -1, 1 -1 0 / divisor=(1 1e-20);", 233},
      {"lsmestimate tension 1 0 -1 / divisor=0 joint(label='LH');", 258},
      {"lsmestimate nosuch 1 0 -1;", 74},
      {"lsmestimate nosuch 1 0 -1 / joint(label='LH');", 727},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.statement);
    const size_t before = said(c.message);
    const DocumentView doc =
        run(std::string(c.statement) + "\nlsmestimate tension 'after' 1 0 -1;");
    EXPECT_EQ(said(c.message) - before, 1u);
    const auto tables = doc.tables("LSMEstimates");
    ASSERT_EQ(tables.size(), 1u);
    EXPECT_EQ(tables[0].texts("Label"), (std::vector<std::string>{"after"}));
  }
}

// The adjusted titles name the table and the method; the message after the
// table's own title is a column label, so they have their own heads.
TEST_F(LsmestimateStatement, Titles) {
  struct Case {
    const char* statement;
    const char* title;
  };
  const Case cases[] = {
      {"lsmestimate tension 1 0 -1, 1 -1 0;", "Least Squares Means Estimates"},
      {"lsmestimate tension 1 0 -1;", "Least Squares Means Estimate"},
      {"lsmestimate tension 1 0 -1, 1 -1 0 / adjust=bon;",
       "Least Squares Means Estimates, Adjustment for Multiplicity: Bonferroni"},
      {"lsmestimate tension 1 0 -1 / adjust=bon cl;",
       "Least Squares Means Estimate, Adjustment for Multiplicity: Bonferroni"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.statement);
    EXPECT_EQ(run(c.statement).table("LSMEstimates").label(), c.title);
  }
}

TEST_F(LsmestimateStatement, CoefficientTableHoldsTheDividedCoefficients) {
  const DocumentView doc = run("lsmestimate tension 'a' 1 1 1, 'b' 1 0 -1 / divisor=(3 1) e;");
  const auto coef = doc.table("Coef");
  EXPECT_EQ(coef.label(), "Coefficients");
  EXPECT_EQ(coef.texts("tension"), (std::vector<std::string>{"L", "M", "H"}));
  for (double v : coef.numbers("Row1")) EXPECT_DOUBLE_EQ(v, 1.0 / 3);
  EXPECT_EQ(coef.numbers("Row2"), (std::vector<double>{1, 0, -1}));
  EXPECT_FALSE(coef.has_column("Row3"));
}

TEST_F(LsmestimateStatement, MarginsDataSets) {
  // A set without the model's variables is refused, and refused again (with
  // its message) in a later statement; another set holding them is noted
  // once and used.
  const size_t refused = said(722);
  const size_t other = said(723);
  const DocumentView doc =
      run("lsmestimate tension 'r1' 1 0 -1 / om=ref.mtcars_classes;\n"
          "lsmestimate tension 'r2' 1 0 -1 / om=ref.mtcars_classes;\n"
          "lsmestimate tension 'o1' 1 0 -1 / om=ref.warpbreaks_unbal;\n"
          "lsmestimate tension 'o2' 1 0 -1 / om=ref.warpbreaks_unbal;");
  EXPECT_EQ(said(722) - refused, 2u);
  EXPECT_EQ(said(723) - other, 1u);
  const auto tables = doc.tables("LSMEstimates");
  ASSERT_EQ(tables.size(), 2u);
  EXPECT_EQ(tables[0].texts("Label"), (std::vector<std::string>{"o1"}));
  EXPECT_EQ(tables[1].texts("Label"), (std::vector<std::string>{"o2"}));
}

TEST_F(LsmestimateStatement, MarginsNeedSomeData) {
  const std::string dir = kelvorin_test::fresh_directory("lsme_store");
  ASSERT_EQ(qor::assign_library(session(), "out", dir), "");
  const size_t before = said(351);
  qor::run_program(session(),
                   "proc korvel data=ref.warpbreaks_lm store=out.wb;\n"
                   "  class wool tension(order=data);\n"
                   "  model breaks = wool tension wool*tension;\n"
                   "run;\n"
                   "proc qpo instore=out.wb;\n"
                   "  lsmestimate tension 'om' 1 0 -1 / om;\n"
                   "  lsmestimate tension 'named' 1 0 -1 / om=ref.warpbreaks_lm;\n"
                   "run;\n");
  EXPECT_EQ(said(351) - before, 1u);
  const auto tables = captured_document(session()).tables("LSMEstimates");
  ASSERT_EQ(tables.size(), 1u);
  EXPECT_EQ(tables[0].texts("Label"), (std::vector<std::string>{"named"}));
  EXPECT_NEAR(tables[0].number(0, "Estimate"), kLminusH, 1e-9);
}

TEST_F(LsmestimateStatement, AtValues) {
  const kelvorin_test::ReferenceTable lsm =
      kelvorin_test::read_reference_csv("lsmeans/lsmeans_expected.csv");
  const auto ref = [&](const std::string& key) {
    return lsm.rows[0][static_cast<size_t>(lsm.column(key))];
  };
  struct Case {
    const char* options;
    const char* model;
    int message;     // 0 for none
    bool table;      // an LSMEstimates table is made
    const char* at;  // the reference key of the first LS-mean, or null
  };
  const Case cases[] = {
      {"at wt=3", kMtcars, 0, true, "mt_at1_est"},
      {"", kMtcars, 0, true, "mt_cyl1_est"},
      // A name that is no variable of the model is an error; the statement
      // makes nothing.
      {"at nosuch=3", kMtcars, kMsgAtNotInModel, false, nullptr},
      {"at x=1", kWarpbreaks, kMsgAtNotInModel, false, nullptr},
      // A classification variable is no covariate.
      {"at gear=1", kMtcars, 89, false, nullptr},
      // No continuous variable in the model: the AT values are ignored.
      {"at wool=1", kWarpbreaks, 87, true, nullptr},
      // With margins by level AT is ignored too.
      {"bylevel at wt=3", kMtcars, 86, true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    const size_t before = c.message != 0 ? said(c.message) : 0;
    const bool mt = c.model == kMtcars;
    const DocumentView doc =
        run(std::string(mt ? "lsmestimate cyl 'first' 1 0 0" : "lsmestimate tension 'L-H' 1 0 -1") +
                " / " + c.options + ";",
            c.model);
    if (c.message != 0) {
      EXPECT_EQ(said(c.message) - before, 1u);
    }
    ASSERT_EQ(doc.has_table("LSMEstimates"), c.table);
    if (!c.table) continue;
    const double got = doc.table("LSMEstimates").number(0, "Estimate");
    if (c.at != nullptr) {
      EXPECT_NEAR(got, ref(c.at), 1e-9 * std::fabs(ref(c.at)));
    } else if (!mt) {
      EXPECT_NEAR(got, kLminusH, 1e-9);
    }
  }
}

// A generalized-logit fit (nnet::multinom on the housing data): the rows are
// expanded over the response functions for the estimability check and the
// model's column count is given back; the difference of two infl LS-means of
// this additive model is ESTIMATE's infl row at the first response function
// (R: tests/reference/estimate/make_multinomial.R).
TEST_F(LsmestimateStatement, GeneralizedLogitKeepsTheColumnCount) {
  const auto ref = kelvorin_test::read_reference_csv("estimate/estimate_multinomial.csv");
  const size_t fit_col = static_cast<size_t>(ref.column("fit"));
  const size_t est_col = static_cast<size_t>(ref.column("estimate"));
  const size_t se_col = static_cast<size_t>(ref.column("stderr"));
  const std::vector<double>* infl = nullptr;
  for (const auto& row : ref.rows) {
    if (row[fit_col] == 2 && infl == nullptr) infl = &row;
  }
  ASSERT_NE(infl, nullptr);
  const auto f = kelvorin_test::load_fitted_model(kelvorin_test::PostfitFit::kGeneralizedLogit);
  kelvorin_test::BuildRequest request;
  request.statements = "lsmestimate infl 'H-L' 1 -1 0;";
  int32_t status = -1;
  int32_t before = -1;
  int32_t after = -2;
  ASSERT_EQ(kelvorin_test::build_fitted_model(session(), f, request,
                                              [&](EngineContext* ctx) {
                                                before = ctx->model->design->model->column_count;
                                                status = ctx->methods->run_statements(ctx, nullptr);
                                                after =
                                                    ctx->analysis->model_description->column_count;
                                              }),
            0);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(after, before);
  const auto t = captured_document(session()).table("LSMEstimates");
  const double est = (*infl)[est_col];
  const double se = (*infl)[se_col];
  EXPECT_NEAR(t.number(0, "Estimate"), est, 1e-9 * std::fabs(est));
  EXPECT_NEAR(t.number(0, "StdErr"), se, 1e-9 * se);
}

// Posterior samples are summarised, never adjusted or tested jointly: each
// request is refused with its note (the continuous effect then carries no
// LS-means).
TEST_F(LsmestimateStatement, SamplesRefuseAdjustmentAndJointTest) {
  const kelvorin_test::FittedModelFixture f =
      kelvorin_test::load_fitted_model(kelvorin_test::PostfitFit::kGibbsSamples);
  kelvorin_test::BuildRequest request;
  request.statements = "lsmestimate x 1 / adjust=bon; lsmestimate x 1 / joint;";
  const size_t adjusted = said(279);
  const size_t joint = said(281);
  const size_t no_lsmeans = said(265);
  ASSERT_EQ(kelvorin_test::build_fitted_model(
                session(), f, request,
                [](EngineContext* ctx) { ctx->methods->run_statements(ctx, nullptr); }),
            0);
  EXPECT_EQ(said(279) - adjusted, 1u);
  EXPECT_EQ(said(281) - joint, 1u);
  EXPECT_EQ(said(265) - no_lsmeans, 2u);
}

// Cases the statement parser refuses before the engine sees them: an
// LSMESTIMATE statement names exactly one effect ("an effect" first, then a
// label or a coefficient), and AT (names)=(values) must give as many values
// as names. The engine's own checks of these cases are reached by changing
// the parsed statement before the statements run: the effect list emptied or
// doubled (505/243, or 505/242 when the statement is labelled) and the value
// list shortened (505/88 with the two counts, the worst status 3000). Each
// ends its own statement only; the statement after it runs.
TEST_F(LsmestimateStatement, CasesTheParserRefusesFirst) {
  struct Case {
    const char* statement;
    int32_t slot;   // the slot changed
    int32_t count;  // its new element count
    int message;
    std::vector<std::string> args;
    int32_t worst;  // the worst status at least
  };
  const Case cases[] = {
      {"lsmestimate Variety 'a' 1 -1 0;", 6, 0, 243, {}, 4},
      {"lsmestimate Variety 'a' 1 -1 0;", 6, 2, 243, {}, 4},
      {"lsmestimate Variety 'a' 1 -1 0 / joint(label='VV');", 6, 0, 242, {}, 4},
      {"lsmestimate Variety 'a' 1 -1 0 / at (nitro nitro)=(0.2 0.4);", 8, 1, 88, {"2", "1"}, 3000},
      {"lsmeans Variety / at (nitro nitro)=(0.2 0.4);", 8, 1, 88, {"2", "1"}, 3000},
      {"lsmeans Variety / at nitro=0.2;", 8, 0, 88, {"1", "0"}, 3000},
  };
  const kelvorin_test::FittedModelFixture f =
      kelvorin_test::load_fitted_model(kelvorin_test::PostfitFit::kOatsKRSat);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.statement);
    kelvorin_test::BuildRequest request;
    request.statements = std::string(c.statement) + " lsmestimate Variety 'after' 1 0 -1;";
    const size_t before = said(c.message);
    int32_t worst = -1;
    // A worst status of 3000 marks the step as failed; its statements still ran.
    EXPECT_EQ(kelvorin_test::build_fitted_model(
                  session(), f, request,
                  [&](EngineContext* ctx) {
                    // The first statement of the case's kind.
                    const std::string word = std::string(c.statement).rfind("lsmestimate", 0) == 0
                                                 ? "LSMESTIMATE"
                                                 : "LSMEANS";
                    StatementNode* node = stmt_list_first();
                    const auto is = [&](const StatementNode* n) {
                      const char after = n->keyword[word.size()];
                      return std::memcmp(n->keyword, word.data(), word.size()) == 0 &&
                             (after == ' ' || after == '\0');
                    };
                    while (node != nullptr && !is(node)) {
                      node = node->next;
                    }
                    ASSERT_NE(node, nullptr);
                    ASSERT_LT(c.slot, node->slot_count);
                    StatementOptionSlot& s = node->options[c.slot];
                    ASSERT_NE(s.present, 0);
                    const int32_t count = s.count;
                    void* const list = s.list;
                    // Two effects: the one written, twice.
                    void* twice[2] = {nullptr, nullptr};
                    if (c.slot == 6 && c.count == 2) {
                      twice[0] = twice[1] = static_cast<void**>(list)[0];
                      s.list = twice;
                    }
                    s.count = c.count;
                    ctx->worst_status = 0;
                    ctx->methods->run_statements(ctx, nullptr);
                    worst = ctx->worst_status;
                    s.count = count;
                    s.list = list;
                  }),
              c.worst >= 3000 ? 1 : 0);
    const auto said_now = message_args(505, c.message);
    ASSERT_EQ(said_now.size() - before, 1u);
    EXPECT_EQ(said_now.back(), c.args);
    EXPECT_GE(worst, c.worst);
    const auto tables = captured_document(session()).tables("LSMEstimates");
    ASSERT_EQ(tables.size(), 1u);
    EXPECT_EQ(tables[0].texts("Label"), (std::vector<std::string>{"after"}));
  }
}

}  // namespace
