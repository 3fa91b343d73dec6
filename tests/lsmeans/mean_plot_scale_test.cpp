// The mean plot of LS-means on the scale it is asked for: with the plot's
// ILINK the means and their limits are both on the mean scale (also when the
// statement itself does not ask for the Mu columns), else both on the linear
// scale. The Poisson fit count ~ spray on InsectSprays against R's emmeans
// (tests/reference/lsmeans/make_lsmeans.R: "ins" on the link scale, type =
// "response" for the rates).
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "qorhost/data/data_host.h"
#include "qorhost/step.h"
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
