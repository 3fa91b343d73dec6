// Differences of LS-means adjusted with degrees of freedom per comparison
// (ADJDFE=ROW) on the builder's unbalanced mixed model (lmer on Oats without
// six rows): each difference's Satterthwaite or Kenward-Roger df, and the
// Tukey and Bonferroni adjustments taking each difference's own df, against
// emmeans (tests/reference/lsmeans/make_lsm_adjdfe.R). Also what the Diffs
// rows hand a result-row filter, and the response column of a generalized
// logit's differences and tests when its reference level is not the last.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "design/design_records.h"
#include "host/datasets.h"
#include "host/missing.h"
#include "inference/inference_record.h"
#include "tests/support/fitted_model_builder.h"
#include "tests/support/host_fixture.h"
#include "tests/support/output_document.h"
#include "tests/support/reference_csv.h"

namespace {

using kelvorin_test::FittedModelFixture;
using kelvorin_test::PostfitFit;

class AdjdfeDiffs : public kelvorin_test::HostFixture {
 protected:
  // The Oats fit with the data of DDF method 4 (lmerTest's Satterthwaite
  // data and the fit's covariance) or 5 (pbkrtest's data and the adjusted
  // covariance).
  static FittedModelFixture oats(int32_t method) {
    FittedModelFixture f = kelvorin_test::load_fitted_model(PostfitFit::kOatsKRSat);
    f.ddf_method = method;
    f.kr->method = method;
    if (method == 5) {
      f.covariance = f.reference.at("kr_covariance");
    } else {
      f.kr->wij = f.reference.at("sat_wij");
      f.kr->first_der.clear();
      for (int i = 1; f.reference.count("sat_first_der_" + std::to_string(i)) != 0; ++i) {
        f.kr->first_der.push_back(f.reference.at("sat_first_der_" + std::to_string(i)));
      }
      f.kr->second_der.clear();
    }
    return f;
  }
};

// Each difference has its own df (9.13, 9.42 and 9.29 by Satterthwaite): the
// adjusted p-values and limits take them, as emmeans' do.
TEST_F(AdjdfeDiffs, AdjustmentsTakeEachDifferencesOwnDfAsR) {
  const auto ref = kelvorin_test::read_reference_csv("lsmeans/lsm_adjdfe.csv");
  ASSERT_EQ(ref.rows.size(), 12u);
  const std::pair<const char*, const char*> columns[] = {
      {"Estimate", "estimate"}, {"StdErr", "stderr"},    {"DF", "df"},
      {"tValue", "t"},          {"Probt", "p"},          {"Adjp", "adjp"},
      {"AdjLower", "adjlower"}, {"AdjUpper", "adjupper"}};
  for (const int32_t method : {4, 5}) {
    const FittedModelFixture f = oats(method);
    ASSERT_EQ(
        kelvorin_test::run_statements_on_fit(session(), f,
                                             "lsmeans Variety / diff adjust=tukey adjdfe=row cl;"
                                             "lsmeans Variety / diff adjust=bon adjdfe=row cl;"),
        0);
    const auto diffs = kelvorin_test::captured_document(session()).tables("Diffs");
    ASSERT_EQ(diffs.size(), 2u);
    for (size_t a = 0; a < 2; ++a) {
      const double adjust = a == 0 ? 0 : -1;
      SCOPED_TRACE("method " + std::to_string(method) + " adjust " + std::to_string(adjust));
      ASSERT_EQ(diffs[a].row_count(), 3u);
      for (const auto& row : ref.rows) {
        if (row[static_cast<size_t>(ref.column("method"))] != method ||
            row[static_cast<size_t>(ref.column("adjust"))] != adjust) {
          continue;
        }
        const size_t i = static_cast<size_t>(row[static_cast<size_t>(ref.column("pair"))]) - 1;
        for (const auto& [column, key] : columns) {
          const double e = row[static_cast<size_t>(ref.column(key))];
          EXPECT_NEAR(diffs[a].number(i, column), e, 1e-7 * std::max(1.0, std::fabs(e)))
              << column << " pair " << i + 1;
        }
      }
    }
  }
}

// Without ADJDFE= the family shares one df, so the same comparisons give
// other adjusted p-values; with it and a step-down adjustment the adjusted
// limits are the single-step method's with each comparison's df (a
// step-down used to leave them ".").
TEST_F(AdjdfeDiffs, CommonDfAndStepDownLimits) {
  const FittedModelFixture f = oats(4);
  ASSERT_EQ(kelvorin_test::run_statements_on_fit(
                session(), f,
                "lsmeans Variety / diff adjust=tukey cl;"
                "lsmeans Variety / diff adjust=bon stepdown adjdfe=row cl;"
                "lsmeans Variety / diff adjust=bon adjdfe=row cl;"),
            0);
  const auto ref = kelvorin_test::read_reference_csv("lsmeans/lsm_adjdfe.csv");
  const auto diffs = kelvorin_test::captured_document(session()).tables("Diffs");
  ASSERT_EQ(diffs.size(), 3u);
  // Row 1 of the reference: method 4, Tukey, the first pair.
  const double per_row = ref.rows[0][static_cast<size_t>(ref.column("adjp"))];
  EXPECT_GT(std::fabs(diffs[0].number(0, "Adjp") - per_row), 1e-3);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_FALSE(std::isnan(diffs[1].number(i, "Adjp"))) << i;
    for (const char* limit : {"AdjLower", "AdjUpper"}) {
      EXPECT_FALSE(std::isnan(diffs[1].number(i, limit))) << limit << i;
      EXPECT_EQ(diffs[1].number(i, limit), diffs[2].number(i, limit)) << limit << i;
    }
  }
}

// A result-row filter that keeps what each row hands it and passes the
// rows whose adjusted p-value is below 0.5, and those without one (the
// LS-means themselves).
struct KeepAdjusted : RowFilter {
  std::vector<std::vector<double>> seen;
};
int32_t keep_adjusted(RowFilter* filter, const void* row, void*) {
  auto* self = static_cast<KeepAdjusted*>(filter);
  const auto* r = static_cast<const InferenceRecord*>(row);
  self->seen.push_back({r->estimate, r->adj_p, r->adj_lower, r->adj_upper});
  return missing::is_missing(r->adj_p) || r->adj_p < 0.5 ? 1 : 0;
}

// The filter sees every difference with its adjusted p-value and limits
// (those the unfiltered table shows) and decides which rows are shown.
TEST_F(AdjdfeDiffs, ResultRowFilterReceivesTheAdjustedColumns) {
  const FittedModelFixture f = oats(4);
  const std::string statement = "lsmeans Variety / diff adjust=tukey adjdfe=row cl;";
  ASSERT_EQ(kelvorin_test::run_statements_on_fit(session(), f, statement), 0);
  const auto all = kelvorin_test::captured_document(session()).table("Diffs");
  ASSERT_EQ(all.row_count(), 3u);

  KeepAdjusted filter;
  filter.evaluate = keep_adjusted;
  kelvorin_test::BuildRequest request;
  request.statements = statement;
  ASSERT_EQ(kelvorin_test::build_fitted_model(session(), f, request,
                                              [&](EngineContext* ctx) {
                                                ctx->model->row_filter = &filter;
                                                ctx->methods->run_statements(ctx, nullptr);
                                                ctx->model->row_filter = nullptr;
                                              }),
            0);
  // The three LS-means, then the three differences.
  ASSERT_EQ(filter.seen.size(), 6u);
  std::vector<double> kept;
  for (size_t i = 0; i < 3; ++i) {
    const std::vector<double>& seen = filter.seen[3 + i];
    EXPECT_EQ(seen[0], all.number(i, "Estimate")) << i;
    EXPECT_EQ(seen[1], all.number(i, "Adjp")) << i;
    EXPECT_EQ(seen[2], all.number(i, "AdjLower")) << i;
    EXPECT_EQ(seen[3], all.number(i, "AdjUpper")) << i;
    if (all.number(i, "Adjp") < 0.5) kept.push_back(all.number(i, "Estimate"));
  }
  // Of the adjusted p-values 0.59, 0.81 and 0.29 only the last passes.
  ASSERT_EQ(kept.size(), 1u);
  const auto shown = kelvorin_test::captured_document(session()).table("Diffs");
  EXPECT_EQ(shown.numbers("Estimate"), kept);
}

// A generalized logit whose response's reference level is the first: its
// response functions stand for levels 2 and 3, and every table of LSMEANS
// names them so (differences and tests included).
TEST_F(AdjdfeDiffs, GeneralizedLogitFunctionsSkipTheReferenceLevel) {
  const FittedModelFixture f = kelvorin_test::load_fitted_model(PostfitFit::kGeneralizedLogit);
  kelvorin_test::BuildRequest request;
  request.statements = "lsmeans infl / diff joint;";
  ASSERT_EQ(kelvorin_test::build_fitted_model(
                session(), f, request,
                [&](EngineContext* ctx) {
                  ModelDescription* md = ctx->model->design->model;
                  ModelVariable* sat = nullptr;
                  for (int32_t v = 0; v < md->class_var_count; ++v) {
                    const VariableDescriptor* d = md->class_vars[v].descriptor;
                    if (d != nullptr && std::string(d->name, d->name_length) == "sat") {
                      sat = &md->class_vars[v];
                    }
                  }
                  ASSERT_NE(sat, nullptr);
                  const int32_t keep = sat->reference_level;
                  EXPECT_EQ(keep, 2);
                  sat->reference_level = 0;
                  ctx->methods->run_statements(ctx, nullptr);
                  sat->reference_level = keep;
                }),
            0);
  const auto doc = kelvorin_test::captured_document(session());
  const auto means = doc.table("LSMeans");
  ASSERT_EQ(means.row_count(), 6u);
  EXPECT_EQ(means.text(0, "sat"), "2");
  EXPECT_EQ(means.text(3, "sat"), "3");
  const auto diffs = doc.table("Diffs");
  ASSERT_EQ(diffs.row_count(), 6u);  // three pairs per function
  EXPECT_EQ(diffs.texts("sat"), (std::vector<std::string>{"2", "2", "2", "3", "3", "3"}));
  const auto tests = doc.table("LSMeansTests");
  ASSERT_EQ(tests.row_count(), 2u);
  EXPECT_EQ(tests.texts("sat"), (std::vector<std::string>{"2", "3"}));
}

}  // namespace
