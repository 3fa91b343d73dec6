// The TEST statement's Wald tests where the inference is asymptotic (a
// Poisson fit of KORVEL) or the response is multinomial (the builder's
// cumulative-logit and generalized-logit housing fits, which hand their
// Hessian): the Type III tests of a main-effects model against the Wald
// chi-squares of R's fits (tests/reference/test/make_wald.R).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "qorhost/data/data_host.h"
#include "qorhost/step.h"
#include "tests/support/fitted_model_builder.h"
#include "tests/support/host_fixture.h"
#include "tests/support/output_document.h"
#include "tests/support/reference_csv.h"

namespace {

using kelvorin_test::PostfitFit;

struct Wald {
  double df, chisq, p;
};

// The rows of wald_tests.csv of one fit, in term order.
std::vector<Wald> wald_rows(double fit) {
  const auto ref = kelvorin_test::read_reference_csv("test/wald_tests.csv");
  std::vector<Wald> out;
  for (const auto& row : ref.rows) {
    if (row[static_cast<size_t>(ref.column("fit"))] != fit) continue;
    out.push_back({row[static_cast<size_t>(ref.column("df"))],
                   row[static_cast<size_t>(ref.column("chisq"))],
                   row[static_cast<size_t>(ref.column("p"))]});
  }
  return out;
}

class TestStatementWald : public kelvorin_test::HostFixture {};

// Asymptotic inference: the Tests table has StmtNo, Effect, NumDF, ChiSq and
// ProbChiSq only, with or without CHISQ.
TEST_F(TestStatementWald, AsymptoticTablesShowChiSquareOnly) {
  ASSERT_EQ(qor::assign_library(session(), "ref",
                                std::string(KELVORIN_REFERENCE_DIR) + "/korvel/programs"),
            "");
  qor::register_builtin_procedures();
  qor::run_program(session(),
                   "proc korvel data=ref.insectsprays_poisson;\n"
                   "  class spray;\n"
                   "  model count = spray / dist=poisson;\n"
                   "  test spray / htype=3;\n"
                   "  test spray / htype=3 chisq;\n"
                   "run;\n");
  const auto tables = kelvorin_test::captured_document(session()).tables("Tests3");
  ASSERT_EQ(tables.size(), 2u);
  const Wald r = wald_rows(1).at(0);
  for (const auto& t : tables) {
    EXPECT_EQ(t.column_names(),
              (std::vector<std::string>{"StmtNo", "Effect", "NumDF", "ChiSq", "ProbChiSq"}));
    EXPECT_EQ(t.number(0, "NumDF"), r.df);
    EXPECT_NEAR(t.number(0, "ChiSq"), r.chisq, 1e-9 * r.chisq);
    EXPECT_NEAR(t.number(0, "ProbChiSq"), r.p, 1e-7 * r.p);
  }
}

// Multinomial responses (distribution code 11): the effects' Type III
// tests are the Wald tests of their coefficients over every response
// function.
TEST_F(TestStatementWald, MultinomialTypeThreeTestsAgreeWithR) {
  const struct {
    PostfitFit fit;
    double code;
  } cases[] = {{PostfitFit::kCumulativeLogit, 2}, {PostfitFit::kGeneralizedLogit, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(kelvorin_test::postfit_fit_name(c.fit));
    const auto f = kelvorin_test::load_fitted_model(c.fit);
    const int32_t status =
        kelvorin_test::run_statements_on_fit(session(), f, "test infl type cont / htype=3 chisq;");
    EXPECT_EQ(status, 0);
    const auto t = kelvorin_test::captured_document(session()).table("Tests3");
    const std::vector<Wald> expected = wald_rows(c.code);
    ASSERT_EQ(t.row_count(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(t.number(i, "NumDF"), expected[i].df) << i;
      EXPECT_NEAR(t.number(i, "ChiSq"), expected[i].chisq, 1e-9 * expected[i].chisq) << i;
    }
  }
}

}  // namespace

namespace {

// An unbalanced mixed model (lmer on Oats without six rows, the builder's
// KRSatInfo fit). Kenward-Roger (DDF method 5): the fit hands the adjusted
// covariance of the fixed effects, as a fit with that method reports it, and
// pbkrtest's data; F and DenDF of the Type III tests against lmerTest's
// anova(type = 3, ddf = "Kenward-Roger"). Satterthwaite (method 4): the fit
// hands its covariance and lmerTest's covariance-parameter data (first
// derivatives only); against anova(type = 3, ddf = "Satterthwaite"), the
// one-df nitro to 1e-9, Variety's two rows to 1e-3 (their df depends on the
// basis the rows are written in).
TEST_F(TestStatementWald, MixedModelKenwardRogerAndSatterthwaite) {
  const auto base = kelvorin_test::load_fitted_model(PostfitFit::kOatsKRSat);
  const auto ref = [&base](const std::string& key) { return base.reference.at(key); };
  const struct {
    int32_t ddf_method;
    const char* dendf;
    const char* fvalue;
    double variety_tolerance;
  } cases[] = {{5, "reference_kr_dendf", "reference_kr_f", 1e-9},
               {4, "reference_sat_dendf", "reference_sat_f", 1e-3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ddf_method);
    auto f = base;
    f.ddf_method = c.ddf_method;
    f.kr->method = c.ddf_method;
    if (c.ddf_method == 5) {
      f.covariance = ref("kr_covariance");
    } else {
      f.kr->wij = ref("sat_wij");
      f.kr->first_der.clear();
      for (int i = 1; base.reference.count("sat_first_der_" + std::to_string(i)) != 0; ++i) {
        f.kr->first_der.push_back(ref("sat_first_der_" + std::to_string(i)));
      }
      f.kr->second_der.clear();
    }
    kelvorin_test::BuildRequest request;
    request.statements = "test Variety nitro / htype=3;";
    ASSERT_EQ(kelvorin_test::build_fitted_model(
                  session(), f, request,
                  [&](EngineContext* ctx) { ctx->methods->run_statements(ctx, nullptr); }),
              0);
    const auto t = kelvorin_test::captured_document(session()).table("Tests3");
    ASSERT_EQ(t.row_count(), 2u);
    const std::vector<double> numdf = ref("reference_kr_numdf");
    const std::vector<double> dendf = ref(c.dendf);
    const std::vector<double> fvalue = ref(c.fvalue);
    for (size_t i = 0; i < 2; ++i) {
      const double tol = i == 0 ? c.variety_tolerance : 1e-9;
      EXPECT_EQ(t.number(i, "NumDF"), numdf[i]) << i;
      EXPECT_NEAR(t.number(i, "DenDF"), dendf[i], tol * dendf[i]) << i;
      EXPECT_NEAR(t.number(i, "FValue"), fvalue[i], tol * fvalue[i]) << i;
    }
  }
}

}  // namespace
