// ESTIMATE on the builder's multinomial fits (MASS::polr, a cumulative logit,
// and nnet::multinom, a generalized logit, on the housing data): the
// statement's rows are written over the model's own columns and evaluated at
// the first response function; estimate and standard error against R
// (tests/reference/estimate/make_multinomial.R). The fits hand their Hessian,
// which the engine sweeps for the estimability basis.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "host/services.h"
#include "tests/support/fitted_model_builder.h"
#include "tests/support/host_fixture.h"
#include "tests/support/output_document.h"
#include "tests/support/reference_csv.h"

namespace {

using kelvorin_test::PostfitFit;

// Columns: Intercept, infl High Low Medium, type Apartment Atrium Terrace
// Tower, cont High Low (the rows of make_multinomial.R), then one level of
// infl alone, which is not estimable.
const char* kStatements =
    "estimate 'infl H-L' infl 1 -1 0, 'Apartment-Tower' type 1 0 0 -1,"
    " 'cell' intercept 1 infl 0 1 0 type 0 1 0 0 cont 0 1, 'High' infl 1 0 0 / e;";

class EstimateMultinomial : public kelvorin_test::HostFixture {};

TEST_F(EstimateMultinomial, RowsAtTheFirstResponseFunctionAgreeWithR) {
  const auto ref = kelvorin_test::read_reference_csv("estimate/estimate_multinomial.csv");
  const int fit_col = ref.column("fit");
  const int est_col = ref.column("estimate");
  const int se_col = ref.column("stderr");
  ASSERT_GE(se_col, 0);
  const struct {
    PostfitFit fit;
    double code;
  } cases[] = {{PostfitFit::kCumulativeLogit, 1}, {PostfitFit::kGeneralizedLogit, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(kelvorin_test::postfit_fit_name(c.fit));
    const auto f = kelvorin_test::load_fitted_model(c.fit);
    const int32_t status = kelvorin_test::run_statements_on_fit(session(), f, kStatements);
    EXPECT_EQ(status, 0);
    const auto doc = kelvorin_test::captured_document(session());
    ASSERT_TRUE(doc.has_table("Estimates"));
    const auto t = doc.table("Estimates");
    std::vector<std::vector<double>> expected;
    for (const auto& row : ref.rows) {
      if (row[static_cast<size_t>(fit_col)] == c.code) expected.push_back(row);
    }
    ASSERT_EQ(expected.size(), 3u);
    ASSERT_EQ(t.numbers("Estimate").size(), 4u);
    for (size_t i = 0; i < expected.size(); ++i) {
      const double est = expected[i][static_cast<size_t>(est_col)];
      const double se = expected[i][static_cast<size_t>(se_col)];
      EXPECT_NEAR(t.number(i, "Estimate"), est, 1e-9 * std::fabs(est)) << i;
      EXPECT_NEAR(t.number(i, "StdErr"), se, 1e-9 * se) << i;
    }
    // The basis swept from the Hessian knows the design's dependencies.
    EXPECT_TRUE(std::isnan(t.number(3, "Estimate")));
    EXPECT_TRUE(std::isnan(t.number(3, "StdErr")));
    // The coefficient table: the statement's rows over the model's columns,
    // spread over the response functions by each row's category (here the
    // first): the cumulative intercept gives one table row per function,
    // every other column one; the generalized logit gives every column one
    // row per non-reference level.
    const auto coef = doc.table("Coef");
    EXPECT_EQ(coef.column_names().back(), "Row4");
    const std::vector<double> row1 = coef.numbers("Row1");
    const std::vector<double> row3 = coef.numbers("Row3");
    if (c.fit == PostfitFit::kCumulativeLogit) {
      ASSERT_EQ(row1.size(), 11u);
      EXPECT_EQ(row3[0], 1.0);
      EXPECT_EQ(row3[1], 0.0);
      EXPECT_EQ(row1[2], 1.0);
      EXPECT_EQ(row1[3], -1.0);
    } else {
      ASSERT_EQ(row1.size(), 20u);
      EXPECT_EQ(row3[0], 1.0);
      EXPECT_EQ(row3[1], 0.0);
      EXPECT_EQ(row1[2], 1.0);
      EXPECT_EQ(row1[3], 0.0);
      EXPECT_EQ(row1[4], -1.0);
    }
  }
}

}  // namespace

namespace {

// The calling procedure's settings seen by ESTIMATE on the builder's mixed
// model (Reaction = Days): its second title line goes on the statement's
// tables; with the intercept hidden the
// coefficient table leaves out the intercept's row.
TEST_F(EstimateMultinomial, CallerTitleAndHiddenIntercept) {
  const auto f = kelvorin_test::load_fitted_model(PostfitFit::kMixedDenDF);
  const struct {
    uint8_t hide;
    size_t coef_rows;
  } cases[] = {{0, 2}, {1, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.hide));
    kelvorin_test::BuildRequest request;
    request.statements = "estimate 'slope' Days 1 / e;";
    ASSERT_EQ(kelvorin_test::build_fitted_model(
                  session(), f, request,
                  [&](EngineContext* ctx) {
                    ASSERT_NE(ctx->caller, nullptr);
                    ctx->separate_intercepts = c.hide;
                    ctx->caller->title2 = wqStringFromText("Second line", 11);
                    EXPECT_EQ(ctx->methods->run_statements(ctx, nullptr), 0);
                    ctx->caller->title2 = nullptr;
                  }),
              0);
    const auto doc = kelvorin_test::captured_document(session());
    const auto est = doc.table("Estimates");
    ASSERT_NE(est.dynamic("Title2"), nullptr);
    const auto coef = doc.table("Coef");
    ASSERT_NE(coef.dynamic("Title2"), nullptr);
    const std::vector<double> shown = coef.numbers("Row1");
    ASSERT_EQ(shown.size(), c.coef_rows);
    EXPECT_EQ(shown.back(), 1.0);
  }
}

}  // namespace
