// Analysis of means that cannot be made: a multinomial response has no
// weights (505/745 for a cumulative logit, 505/744 for a generalized logit),
// and the statement's differences are switched off; the LS-means themselves
// are still written. The fits are the builder's MASS::polr and nnet::multinom
// fits of the housing data.
#include <gtest/gtest.h>

#include "host/message_numbers.h"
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

}  // namespace
