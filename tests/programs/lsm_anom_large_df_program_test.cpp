// tests/programs/lsm_anom_large_df.qor through the JSON document of qor: the
// analysis of means of mtcars's three cylinder classes (mpg = cyl wt) adjusted
// by Nelson's method at fixed degrees of freedom far above the error df,
// DF=1e6 and DF=1e7, against R's integrals
// (tests/reference/multcomp/make_anom_large_df.R, anom_large_df.csv): per
// level the estimate against the weighted centre, standard error, t, adjusted
// p-value and adjusted limits. At such df the quadrature over the chi-square
// once chased the rounding noise of its density and the program ran for
// minutes. The adjusted values of the two dfs differ from each other (and
// from the normal limit) in the sixth digit, so a value taken from the limit,
// or from the other df, fails too.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "tests/support/json_tables.h"
#include "tests/support/program_suite.h"

namespace {

using kelvorin_test::JsonTableView;

class AnomLargeDf : public kelvorin_test::ProgramSuite<AnomLargeDf> {
 protected:
  static void SetUpTestSuite() {
    run_program_suite("lsm_anom_large_df", "multcomp/anom_large_df.csv");
  }
};

TEST_F(AnomLargeDf, AdjustedPValuesAndLimitsAgreeWithR) {
  const auto diffs = tables(0, "Diffs");
  ASSERT_EQ(diffs.size(), 2u) << *output_;
  ASSERT_EQ(expected_->rows.size(), 6u);
  // The fixture's rows: the three levels at df 1e6, then at df 1e7, in the
  // table's order.
  for (size_t n = 0; n < 2; ++n) {
    const JsonTableView& t = diffs[n];
    ASSERT_EQ(t.row_count(), 3u) << n;
    for (size_t i = 0; i < 3; ++i) {
      const auto& row = expected_->rows[n * 3 + i];
      const auto near = [&](const char* column, const char* name, double tolerance) {
        const double want = cell(row, name);
        EXPECT_NEAR(t.number(i, column), want, tolerance * std::fabs(want))
            << column << " df " << cell(row, "df") << " cyl " << cell(row, "cyl");
      };
      EXPECT_EQ(t.number(i, "DF"), cell(row, "df")) << n;
      EXPECT_EQ(kelvorin_test::trimmed(t.text(i, "cyl")),
                "c" + std::to_string(static_cast<int>(cell(row, "cyl"))))
          << n;
      EXPECT_EQ(kelvorin_test::trimmed(t.text(i, "Adjustment")), "Nelson-Hsu") << n;
      near("Estimate", "estimate", 1e-10);
      near("StdErr", "stderr", 1e-10);
      near("tValue", "t", 1e-10);
      // The quadrature's own error is near 1e-12 in the probability: 1e-9
      // of the smallest p-value (4.2e-4).
      near("Adjp", "adjp", 1e-9);
      near("AdjLower", "lower", 1e-9);
      near("AdjUpper", "upper", 1e-9);
    }
  }
}

}  // namespace
