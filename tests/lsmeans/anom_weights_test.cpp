// Analysis of means that cannot be made: a multinomial response has no
// weights (505/745 for a cumulative logit, 505/744 for a generalized logit),
// and the statement's differences are switched off; the LS-means themselves
// are still written. The fits are the builder's MASS::polr and nnet::multinom
// fits of the housing data.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/fit/cache/fit_matrix_cache.h"
#include "engine/fit/fit_quantities.h"
#include "host/binding.h"
#include "host/message_numbers.h"
#include "host/missing.h"
#include "host/store_records.h"
#include "inference/estimate_work.h"
#include "lsmeans/anom_weights.h"
#include "store/analysis_state.h"
#include "tests/support/fitted_model_builder.h"
#include "tests/support/host_fixture.h"
#include "tests/support/output_document.h"

namespace {

using kelvorin_test::PostfitFit;

class AnomWeights : public kelvorin_test::HostFixture {};

TEST_F(AnomWeights, MultinomialResponsesHaveNone) {
  const struct {
    PostfitFit fit;
    int number;
  } cases[] = {{PostfitFit::kCumulativeLogit, 745}, {PostfitFit::kGeneralizedLogit, 744}};
  for (const auto& c : cases) {
    SCOPED_TRACE(kelvorin_test::postfit_fit_name(c.fit));
    const auto f = kelvorin_test::load_fitted_model(c.fit);
    kelvorin_test::BuildRequest request;
    request.statements = "lsmeans infl / diff=anom;";
    ASSERT_EQ(kelvorin_test::build_fitted_model(
                  session(), f, request,
                  [&](EngineContext* ctx) { ctx->methods->run_statements(ctx, nullptr); }),
              0);
    EXPECT_EQ(message_args(kMessageGroupEngine, c.number).size(), 1u);
    const auto doc = kelvorin_test::captured_document(session());
    EXPECT_TRUE(doc.has_table("LSMeans"));
    EXPECT_FALSE(doc.has_table("Diffs"));
  }
}

// The weights themselves and the roads that make none, on a hand-made fit of
// three columns whose generalized inverse of X'X is diag(1, 2, 4): the rows
// (1 1 0), (1 0 1) and (1 .5 .5) have the variance factors 3, 5 and 2.5, so
// their weights are 1/3, 1/5 and 1/2.5 over their sum. A row with a missing
// coefficient or a variance factor of 0 gives note 505/106 (the effect's
// name); no inverse gives 505/105 (the store's name) only for a fit read
// from a store; every one of those switches the analysis of means, its plot
// and the differences off. With equal weights (a row not estimable) the
// centre row is not estimable where the basis drops the third column: the
// plot goes (505/746), the analysis of means stays.
class AnomWeightRoads : public kelvorin_test::HostFixture {};

TEST_F(AnomWeightRoads, WeightsOrTheNoteThatSaysWhyNone) {
  const double kMissing = missing::ordinary();
  const struct Case {
    const char* name;
    std::vector<double> rows;  // 3 columns each
    std::vector<int32_t> row_missing;
    int32_t n_nonestimable;
    bool inverse;
    bool from_store;
    bool basis_drops_third;
    int32_t result;
    int32_t message;  // 0: none
    std::vector<double> weights;
    uint8_t anom_after;
    uint8_t plot_after;
  } cases[] = {
      {"weights from the variance factors", {1, 1, 0, 1, 0, 1, 1, .5, .5}, {}, 0, true, false,
       false, 1, 0, {1 / 3.0, 1 / 5.0, 1 / 2.5}, 1, 1},
      {"equal weights, the centre not estimable", {1, 1, 0, 1, 0, 1, 1, .5, .5}, {}, 1, true,
       false, true, 1, 746, {1, 1, 1}, 1, 0},
      {"equal weights, the centre estimable", {1, 1, 0, 1, 0, 0, 1, .5, 0}, {}, 1, true, false,
       true, 1, 0, {1, 1, 1}, 1, 1},
      {"a row with a missing coefficient", {1, 1, 0, 1, kMissing, 1, 1, .5, .5}, {0, 1, 0}, 0,
       true, false, false, 0, 106, {}, 0, 0},
      {"a variance factor of 0", {1, 1, 0, 0, 0, 0, 1, .5, .5}, {}, 0, true, false, false, 0,
       106, {}, 0, 0},
      {"no inverse, the fit read from a store", {1, 1, 0, 1, 0, 1, 1, .5, .5}, {}, 0, false,
       true, false, 0, 105, {}, 0, 0},
      {"no inverse, a fit of this step", {1, 1, 0, 1, 0, 1, 1, .5, .5}, {}, 0, false, false,
       false, 0, 0, {}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ModelDescription md{};
    md.column_count = 3;
    double xpxi[6] = {1, 0, 2, 0, 0, 4};  // packed by rows
    double parameters[3] = {10, 2, -4};
    double hermite[9] = {1, 0, 0, 0, 1, 0, 0, 0, c.basis_drops_third ? 0.0 : 1.0};
    EstimabilityBasis basis{&md, hermite, nullptr, 1e-8};
    uint8_t available[kAvailableFlagCount] = {};
    available[kFitXpXI] = c.inverse ? 1 : 0;
    AnalysisState as{};
    as.model_description = &md;
    as.parm_count = 3;
    as.available = available;
    as.xpxi = c.inverse ? xpxi : nullptr;
    as.parameters = parameters;
    as.estimability = &basis;
    ItemStoreHandle store{};
    std::strcpy(store.full_name, "WORK.FITS");
    store.name_length = 9;
    FittedModel model{};
    model.in_store = c.from_store ? &store : nullptr;
    EngineContext* ctx = new_context();
    ctx->analysis = &as;
    ctx->model = &model;
    std::vector<double> rows = c.rows;
    LBlock block{&md, 3, 0, rows.data()};
    char name[] = "tension";
    ModelEffect effect{};
    effect.name = name;
    std::vector<int32_t> row_missing = c.row_missing;
    EstimateWork work{};
    work.pool = host_required("test")->default_pool;
    work.lblock = &block;
    work.cur_effect = &effect;
    work.row_missing = row_missing.empty() ? nullptr : row_missing.data();
    work.n_nonestimable = c.n_nonestimable;
    work.max_effect_levels = 3;
    work.sing_tol = 1e-8;
    work.anom = work.plot_anom = work.diffs = 1;
    work.diff_type = -5;
    const size_t notes_before = message_args(kMessageGroupEngine, c.message).size();
    EXPECT_EQ(lsmeans_anom_weights(ctx, &work), c.result);
    for (int32_t number : {105, 106, 746}) {
      const auto args = message_args(kMessageGroupEngine, number);
      const size_t before = number == c.message ? notes_before : args.size();
      ASSERT_EQ(args.size(), before + (number == c.message ? 1 : 0)) << number;
      if (number != c.message || args.empty()) continue;
      const std::vector<std::string> want =
          number == 106 ? std::vector<std::string>{"tension"}
                        : (number == 105 ? std::vector<std::string>{"WORK.FITS"}
                                         : std::vector<std::string>{});
      EXPECT_EQ(args.back(), want);
    }
    EXPECT_EQ(ctx->worst_status >= 4, c.message == 105);
    EXPECT_EQ(work.anom, c.anom_after);
    EXPECT_EQ(work.plot_anom, c.plot_after);
    EXPECT_EQ(work.diffs, c.result);
    if (c.weights.empty()) continue;
    double total = 0;
    for (double w : c.weights) total += w;
    std::vector<double> centre(3, 0.0);
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_NEAR(work.anom_weights[i], c.weights[i] / total, 1e-15) << i;
      for (size_t j = 0; j < 3; ++j) centre[j] += c.weights[i] / total * rows[i * 3 + j];
    }
    for (size_t j = 0; j < 3; ++j) EXPECT_NEAR(work.anom_centre[j], centre[j], 1e-15) << j;
    if (c.plot_after != 0) {
      EXPECT_NEAR(work.control_estimate, 10 * centre[0] + 2 * centre[1] - 4 * centre[2], 1e-13);
    }
  }
}

}  // namespace
