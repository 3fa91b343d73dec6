// The mean plot of LS-means on the scale it is asked for: with the plot's
// ILINK the means and their limits are both on the mean scale (also when the
// statement itself does not ask for the Mu columns), else both on the linear
// scale. The Poisson fit count ~ spray on InsectSprays against R's emmeans
// (tests/reference/lsmeans/make_lsmeans.R: "ins" on the link scale, type =
// "response" for the rates).
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "engine/output/output_table.h"
#include "host/missing.h"
#include "inference/inference_record.h"
#include "lsmeans/lsmeans_statement.h"
#include "qorhost/data/data_host.h"
#include "qorhost/step.h"
#include "store/analysis_state.h"
#include "tests/support/host_fixture.h"
#include "tests/support/output_document.h"
#include "tests/support/reference_csv.h"

namespace {

class MeanPlotScale : public kelvorin_test::HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    ASSERT_EQ(qor::assign_library(session(), "ref",
                                  std::string(KELVORIN_REFERENCE_DIR) + "/korvel/programs"),
              "");
    qor::register_builtin_procedures();
  }
};

TEST_F(MeanPlotScale, MeansAndLimitsShareTheScaleOfThePlot) {
  const auto ref = kelvorin_test::read_reference_csv("lsmeans/lsmeans_expected.csv");
  ASSERT_EQ(ref.rows.size(), 1u);
  auto r = [&](const std::string& name) {
    const int k = ref.column(name);
    EXPECT_GE(k, 0) << name;
    return k < 0 ? std::nan("") : ref.rows[0][static_cast<size_t>(k)];
  };
  struct Case {
    const char* options;
    const char* mean;  // the fixture's names of the mean and the two limits
    const char* lower;
    const char* upper;
  };
  const Case cases[] = {
      {"cl ilink plots=meanplot(ilink cl)", "mu", "lowermu", "uppermu"},
      {"plots=meanplot(ilink cl)", "mu", "lowermu", "uppermu"},
      {"ilink plots=meanplot(cl)", "est", "lower", "upper"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    qor::run_program(session(), std::string("proc korvel data=ref.insectsprays_poisson;"
                                            " class spray; model count = spray / dist=poisson;"
                                            " lsmeans spray / ") +
                                    c.options + "; run;");
    const auto t = kelvorin_test::captured_document(session()).table("MeanPlotData");
    ASSERT_EQ(t.row_count(), 6u);
    for (size_t i = 0; i < 6; ++i) {
      const std::string key = "ins" + std::to_string(i + 1) + "_";
      const auto near = [&](const char* column, const char* name) {
        const double expected = r(key + name);
        EXPECT_NEAR(t.number(i, column), expected, 1e-6 * std::fabs(expected)) << key << name;
      };
      near("mean", c.mean);
      near("lcl", c.lower);
      near("ucl", c.upper);
    }
  }
}

}  // namespace

// What each LSMeans row leaves for the mean plot: its limits on the plot's
// scale and, when the plot shows the mean scale, its mean. Over posterior
// samples the limits are the summary's interval, known only with CL (else
// "."): no stale limits of an earlier row reach the plot.
TEST(MeanPlotRows, LimitsAndMeansOnThePlotsScale) {
  OutputTable table{};
  table.parent = reinterpret_cast<OutputObject*>(&table);
  table.path = reinterpret_cast<HostString*>(&table);
  AnalysisState as{};
  as.out_table = &table;
  EngineContext ctx{};
  ctx.analysis = &as;
  InferenceRecord r{};
  r.lower = 1.0;
  r.upper = 2.0;
  r.lower_mu = 10.0;
  r.upper_mu = 20.0;
  r.mu = 15.0;
  int16_t plot_options[8] = {1};
  const double dot = missing::ordinary();
  struct Case {
    const char* what;
    bool plot;           // the statement draws the mean plot
    uint8_t mean_scale;  // the plot's ILINK
    bool limits_known;
    double lower, upper, mean;  // what row 1 leaves (mean: NaN for none kept)
  };
  const double none = NAN;
  const Case cases[] = {
      {"linear scale", true, 0, true, 1.0, 2.0, none},
      {"mean scale", true, 1, true, 10.0, 20.0, 15.0},
      {"samples without CL", true, 1, false, dot, dot, 15.0},
      {"no mean plot", false, 1, true, -7.0, -7.0, none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EstimateWork work{};
    work.infer = &r;
    work.plot_graph_opts = c.plot ? plot_options : nullptr;
    work.plot_flag = c.mean_scale;
    double limits[4] = {-7.0, -7.0, -7.0, -7.0};
    work.plot_limits = limits;
    double means[2] = {-7.0, -7.0};
    lsmeans_keep_plot_row(&ctx, &work, 1, c.mean_scale != 0 ? means : nullptr, c.limits_known);
    EXPECT_EQ(limits[0], -7.0);
    EXPECT_EQ(limits[1], -7.0);
    for (int i = 0; i < 2; ++i) {
      const double want = i == 0 ? c.lower : c.upper;
      if (missing::is_missing(want)) {
        EXPECT_TRUE(missing::is_missing(limits[2 + i])) << i;
      } else {
        EXPECT_EQ(limits[2 + i], want) << i;
      }
    }
    if (c.mean_scale != 0) {
      EXPECT_EQ(means[0], -7.0);
      EXPECT_EQ(means[1], c.plot ? c.mean : -7.0);
    }
  }
}
