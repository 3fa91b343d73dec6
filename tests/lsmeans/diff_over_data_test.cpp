// diff_over_data on the fixtures' Gibbs fit (y = b0 + b1 x, 200 posterior
// samples): a difference of two rows, and a row against the analysis-of-
// means centre, over every sample in sample order, against R
// (tests/reference/lsmeans/make_diff_over_data.R).
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/fit/cache/fit_matrix_cache.h"
#include "engine/fit/fit_quantities.h"
#include "inference/estimate_work.h"
#include "inference/inference_record.h"
#include "inference/sample_estimates.h"
#include "store/analysis_state.h"
#include "tests/support/fitted_model_builder.h"
#include "tests/support/host_fixture.h"
#include "tests/support/reference_csv.h"

namespace {

using kelvorin_test::PostfitFit;

class DiffOverData : public kelvorin_test::HostFixture {};

TEST_F(DiffOverData, DifferencesOverTheSamplesMatchR) {
  const auto ref = kelvorin_test::read_reference_csv("lsmeans/diff_over_data.csv");
  ASSERT_EQ(ref.rows.size(), 2u);
  const auto f = kelvorin_test::load_fitted_model(PostfitFit::kGibbsSamples);
  // Each case calls for row 0 against either row 1 or the centre; the case's position is also its
  // row in the reference file.
  struct Case {
    double rows[4];  // two rows of (intercept, x)
    int32_t second;  // -1: the centre
    double centre[2];
  };
  // The intercepts are equal in both cases, so b0 cancels: x is 2.5 against 0.5 in the first, a
  // distance of 2 b1 per sample, and 1 against the centre's 2.5 in the second, where the row (1,
  // 3) is not the one compared.
  const Case cases[] = {{{1, 2.5, 1, 0.5}, 1, {0, 0}}, {{1, 1, 1, 3}, -1, {1, 2.5}}};
  std::vector<std::vector<double>> got(2);
  // An ASSERT inside the callback leaves only the callback, so a count still at -1 makes the check
  // after the build fail.
  std::vector<int32_t> counts(2, -1);
  ASSERT_EQ(kelvorin_test::build_fitted_model(
                session(), f, {},
                [&](EngineContext* ctx) {
                  fit_quantity_ensure(ctx, kCodeHermite, true);
                  AnalysisState* as = ctx->analysis;
                  ASSERT_NE(as, nullptr);
                  ASSERT_EQ(as->parm_count, 2);
                  for (size_t c = 0; c < 2; ++c) {
                    std::vector<double> area(4, 0.0);
                    InferenceRecord record{};
                    record.work = area.data();
                    // The block takes a pointer to writable data, so the constant case is copied;
                    // the block and the call share this one copy, which must outlive both.
                    std::vector<double> rows(cases[c].rows, cases[c].rows + 4);
                    LBlock block{as->model_description, 2, 0, rows.data()};
                    std::vector<double> centre(cases[c].centre, cases[c].centre + 2);
                    EstimateWork work{};
                    work.infer = &record;
                    work.lblock = &block;
                    work.anom_centre = centre.data();
                    work.sing_tol = 1e-4;
                    // A sample left unwritten stays NaN, and EXPECT_NEAR fails on NaN.
                    got[c].assign(200, NAN);
                    counts[c] =
                        diff_over_data(ctx, &work, 0, cases[c].second, rows.data(), got[c].data());
                  }
                }),
            0);
  for (size_t c = 0; c < 2; ++c) {
    SCOPED_TRACE(c);
    ASSERT_EQ(counts[c], 200);
    for (size_t s = 0; s < 200; ++s) {
      // Column s holds sample s, so values in another order fail too. The tolerance is relative
      // above 1 and absolute below: 1e-12 for 0.3, 5e-12 for 5.
      const double r = ref.rows[c][s];
      EXPECT_NEAR(got[c][s], r, 1e-12 * std::max(1.0, std::fabs(r))) << s;
    }
  }
}

}  // namespace
