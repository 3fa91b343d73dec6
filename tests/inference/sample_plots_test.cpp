// The posterior-sample plots of ESTIMATE on the builder's Gibbs-sampled fit:
// the long "EstPanelData" of the box plot (one row per estimate and sample,
// Sample counting within each group) and the wide one of the distribution
// panels (one column per estimate, one row per sample) hold the same values.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/fitted_model_builder.h"
#include "tests/support/host_fixture.h"
#include "tests/support/output_document.h"

namespace {

using kelvorin_test::DocumentView;

class SamplePlots : public kelvorin_test::HostFixture {};

TEST_F(SamplePlots, LongAndWideDataAgree) {
  const kelvorin_test::FittedModelFixture f =
      kelvorin_test::load_fitted_model(kelvorin_test::PostfitFit::kGibbsSamples);
  kelvorin_test::BuildRequest request;
  request.statements = "estimate 'slope' x 1, 'at two' intercept 1 x 2 / plots=(boxplot distplot);";
  const size_t pending = message_args(505, 991).size();
  ASSERT_EQ(kelvorin_test::build_fitted_model(
                session(), f, request,
                [](EngineContext* ctx) { ctx->methods->run_statements(ctx, nullptr); }),
            0);
  EXPECT_EQ(message_args(505, 991).size(), pending);
  const DocumentView doc = kelvorin_test::captured_document(session());
  const auto data = doc.tables("EstPanelData");
  ASSERT_EQ(data.size(), 2u);
  // The distribution panels come first, then the box plot.
  const auto& wide = data[0];
  const auto& longer = data[1];
  const size_t samples = wide.row_count();
  ASSERT_GT(samples, 1u);
  EXPECT_EQ(wide.column_names(), (std::vector<std::string>{"Est1", "Est2"}));
  ASSERT_EQ(longer.row_count(), 2 * samples);
  const std::vector<std::string> groups = longer.texts("Group");
  const std::vector<double> values = longer.numbers("Estimate");
  const std::vector<double> counts = longer.numbers("Sample");
  for (size_t g = 0; g < 2; ++g) {
    const std::vector<double> est = wide.numbers(g == 0 ? "Est1" : "Est2");
    for (size_t s = 0; s < samples; ++s) {
      const size_t r = g * samples + s;
      EXPECT_EQ(groups[r], g == 0 ? "slope" : "at two");
      EXPECT_EQ(counts[r], static_cast<double>(s + 1));
      EXPECT_EQ(values[r], est[s]);
    }
  }
}

}  // namespace
