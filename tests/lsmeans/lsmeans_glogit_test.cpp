// LSMEANS on the builder's generalized-logit fit (nnet::multinom on the
// housing data, level 3 of sat the reference): one row per LS-mean of infl
// and response function, on the linear scale and, with ILINK, as the
// probability of the function's category at the LS-mean's linear predictors
// of every function, with its delta-method standard error and Wald limits
// (tests/reference/lsmeans/make_lsmeans_glogit.R).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "host/message_numbers.h"
#include "host/services.h"
#include "tests/support/fitted_model_builder.h"
#include "tests/support/host_fixture.h"
#include "tests/support/output_document.h"
#include "tests/support/reference_csv.h"

namespace {

using kelvorin_test::PostfitFit;

class LsmeansGlogit : public kelvorin_test::HostFixture {};

// The fixture's row of a level of infl and a response function, or null.
const std::vector<double>* fixture_row(const kelvorin_test::ReferenceTable& ref, size_t level,
                                       size_t function) {
  for (const auto& r : ref.rows) {
    if (r[static_cast<size_t>(ref.column("infl"))] == static_cast<double>(level) &&
        r[static_cast<size_t>(ref.column("function"))] == static_cast<double>(function)) {
      return &r;
    }
  }
  return nullptr;
}

TEST_F(LsmeansGlogit, CategoryProbabilitiesAtTheLsmeansAgreeWithR) {
  const auto ref = kelvorin_test::read_reference_csv("lsmeans/lsmeans_glogit.csv");
  ASSERT_EQ(ref.rows.size(), 6u);
  const auto f = kelvorin_test::load_fitted_model(PostfitFit::kGeneralizedLogit);
  const int32_t status =
      kelvorin_test::run_statements_on_fit(session(), f, "lsmeans infl / ilink cl;");
  EXPECT_EQ(status, 0);
  const auto doc = kelvorin_test::captured_document(session());
  ASSERT_TRUE(doc.has_table("LSMeans"));
  const auto t = doc.table("LSMeans");
  ASSERT_EQ(t.numbers("Estimate").size(), 6u);
  const std::pair<const char*, const char*> columns[] = {
      {"Estimate", "estimate"}, {"StdErr", "stderr"},   {"Lower", "lower"},
      {"Upper", "upper"},       {"Mu", "mu"},           {"StdErrMu", "stderr_mu"},
      {"LowerMu", "lower_mu"},  {"UpperMu", "upper_mu"}};
  // The table holds function 1's rows of the three levels, then function 2's.
  for (size_t row = 0; row < 6; ++row) {
    const size_t level = row % 3 + 1;
    const size_t function = row / 3 + 1;
    const std::vector<double>* expected = fixture_row(ref, level, function);
    ASSERT_NE(expected, nullptr);
    for (const auto& [column, key] : columns) {
      const double e = (*expected)[static_cast<size_t>(ref.column(key))];
      EXPECT_NEAR(t.number(row, column), e, 1e-9 * std::max(1e-3, std::fabs(e)))
          << column << " level " << level << " function " << function;
    }
  }
  // The response column names each function's category, never the reference.
  const std::vector<std::string> categories = t.texts("sat");
  ASSERT_EQ(categories.size(), 6u);
  EXPECT_EQ(categories[0], "1");
  EXPECT_EQ(categories[3], "2");
}

// The calling procedure's settings seen by LSMEANS: its second title line
// goes on the statement's tables; a caller that
// shows fixed effects only notes it once per table kind, in the first
// LSMEANS statement only. The Diffs table's template is the one callers
// named TORQA and KORVEL share.
TEST_F(LsmeansGlogit, CallerTitleAndFixedEffectsNotes) {
  const auto f = kelvorin_test::load_fitted_model(PostfitFit::kGeneralizedLogit);
  const struct {
    const char* caller;
    size_t notes;
  } cases[] = {{"TASKEN", 3}, {"KORVEL", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.caller);
    const size_t before = log().count(kMessageGroupEngine, 717);
    kelvorin_test::BuildRequest request;
    request.statements = "lsmeans infl / e diff; lsmeans type / e diff;";
    ASSERT_EQ(kelvorin_test::build_fitted_model(
                  session(), f, request,
                  [&](EngineContext* ctx) {
                    ASSERT_NE(ctx->caller, nullptr);
                    std::memcpy(ctx->caller->procedure_name, c.caller, 6);
                    ctx->caller->procedure_name_length = 6;
                    ctx->caller->title2 = wqStringFromText("Second line", 11);
                    EXPECT_EQ(ctx->methods->run_statements(ctx, nullptr), 0);
                    ctx->caller->title2 = nullptr;
                  }),
              0);
    // The first statement's Coef, LSMeans and Diffs tables, never the second's.
    const auto notes = log().find(kMessageGroupEngine, 717);
    ASSERT_EQ(notes.size() - before, c.notes);
    if (c.notes == 3) {
      EXPECT_NE(notes[before].text.find("Coef"), std::string::npos) << notes[before].text;
      EXPECT_NE(notes[before + 1].text.find("LSMeans"), std::string::npos);
      EXPECT_NE(notes[before + 2].text.find("Diffs"), std::string::npos);
    }
    const auto doc = kelvorin_test::captured_document(session());
    const auto diffs = doc.tables("Diffs");
    ASSERT_EQ(diffs.size(), 2u);
    const bool shared = std::string(c.caller) == "KORVEL";
    EXPECT_EQ(diffs[0].node().template_name == "Stat.PQT.Diffs", shared)
        << diffs[0].node().template_name;
    for (const auto& t : doc.tables("LSMeans")) EXPECT_NE(t.dynamic("Title2"), nullptr);
    ASSERT_EQ(doc.tables("LSMeans").size(), 2u);
  }
}

// The mean plot of a generalized logit: one plot per response function, its
// category in the response texts; the means and limits are the function's
// LS-means on the linear scale, or with the plot's ILINK the category
// probabilities and their limits (the same R fixture), at 1e-9.
TEST_F(LsmeansGlogit, MeanPlotPerResponseFunctionAgreesWithR) {
  const auto ref = kelvorin_test::read_reference_csv("lsmeans/lsmeans_glogit.csv");
  const auto f = kelvorin_test::load_fitted_model(PostfitFit::kGeneralizedLogit);
  const struct {
    const char* statements;
    const char* mean;
    const char* lower;
    const char* upper;
    const char* axis;   // the vertical axis label before the category
    const char* scale;  // and after it: the linear predictor, or nothing on the mean scale
  } cases[] = {
      {"lsmeans infl / plots=meanplot(cl);", "estimate", "lower", "upper", "sat",
       " LS-Mean (Linear Predictor)"},
      {"lsmeans infl / plots=meanplot(ilink cl);", "mu", "lower_mu", "upper_mu",
       "Probability of sat", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.statements);
    kelvorin_test::BuildRequest request;
    request.statements = c.statements;
    ASSERT_EQ(
        kelvorin_test::build_fitted_model(
            session(), f, request,
            [&](EngineContext* ctx) { EXPECT_EQ(ctx->methods->run_statements(ctx, nullptr), 0); }),
        0);
    const auto doc = kelvorin_test::captured_document(session());
    const auto data = doc.tables("MeanPlotData");
    ASSERT_EQ(data.size(), 2u);
    std::vector<const qor::output::Node*> graphs;
    for (const auto* g : doc.document().nodes(qor::output::Node::Kind::Graph)) {
      if (g->name == "MeanPlot") graphs.push_back(g);
    }
    ASSERT_EQ(graphs.size(), 2u);
    for (size_t function = 1; function <= 2; ++function) {
      const auto& t = data[function - 1];
      ASSERT_EQ(t.row_count(), 3u);
      for (size_t level = 1; level <= 3; ++level) {
        const std::vector<double>* expected = fixture_row(ref, level, function);
        ASSERT_NE(expected, nullptr);
        const std::pair<const char*, const char*> columns[] = {
            {"mean", c.mean}, {"lcl", c.lower}, {"ucl", c.upper}};
        for (const auto& [column, key] : columns) {
          const double e = (*expected)[static_cast<size_t>(ref.column(key))];
          EXPECT_NEAR(t.number(level - 1, column), e, 1e-9 * std::max(1e-3, std::fabs(e)))
              << column << " level " << level << " function " << function;
        }
      }
      const qor::output::Value* y = graphs[function - 1]->dynamic("_Ylabel");
      ASSERT_NE(y, nullptr);
      EXPECT_EQ(y->text, std::string(c.axis) + ": " + std::to_string(function) + c.scale);
      EXPECT_EQ(graphs[function - 1]->data.size(), 1u);
      EXPECT_EQ(graphs[function - 1]->data[0], &t.node());
    }
  }
}

}  // namespace
