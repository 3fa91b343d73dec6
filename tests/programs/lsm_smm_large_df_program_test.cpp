// tests/programs/lsm_smm_large_df.qor through the JSON document of qor: the
// ten differences of the five experiments of michelson adjusted by the
// studentized maximum modulus at fixed degrees of freedom far above the error
// df, ADJUST=SMM at DF=1e6 and ADJUST=GT2 at DF=1e7, against R's integrals
// (tests/reference/multcomp/make_smm.R, smm_michelson.csv): per pair the
// estimate, standard error, t, adjusted p-value and adjusted limits. At such
// df the quadrature over the chi-square once never settled (the program ran
// for minutes). The adjusted p-values of the two dfs differ from each other
// (and from the normal limit) in the sixth digit, so a value taken from the
// limit, or from the other df, fails too.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "tests/support/json_tables.h"
#include "tests/support/program_suite.h"

namespace {

using kelvorin_test::JsonTableView;

class SmmLargeDf : public kelvorin_test::ProgramSuite<SmmLargeDf> {
 protected:
  static void SetUpTestSuite() {
    run_program_suite("lsm_smm_large_df", "multcomp/smm_michelson.csv");
  }
};

TEST_F(SmmLargeDf, AdjustedPValuesAndLimitsAgreeWithR) {
  const auto diffs = tables(0, "Diffs");
  ASSERT_EQ(diffs.size(), 2u) << *output_;
  ASSERT_EQ(expected_->rows.size(), 20u);
  // The fixture's rows: the ten pairs at df 1e6, then at df 1e7, in the
  // table's order.
  for (size_t n = 0; n < 2; ++n) {
    const JsonTableView& t = diffs[n];
    ASSERT_EQ(t.row_count(), 10u) << n;
    for (size_t i = 0; i < 10; ++i) {
      const auto& row = expected_->rows[n * 10 + i];
      const auto near = [&](const char* column, const char* name) {
        const double want = cell(row, name);
        EXPECT_NEAR(t.number(i, column), want, 1e-10 * std::fabs(want))
            << column << " df " << cell(row, "df") << " pair " << cell(row, "level1") << "-"
            << cell(row, "level2");
      };
      EXPECT_EQ(t.number(i, "DF"), cell(row, "df")) << n;
      EXPECT_EQ(t.number(i, "Expt"), cell(row, "level1")) << n;
      EXPECT_EQ(t.number(i, "_Expt"), cell(row, "level2")) << n;
      // SMM and GT2 name one method.
      EXPECT_EQ(kelvorin_test::trimmed(t.text(i, "Adjustment")), "SMM") << n;
      near("Estimate", "estimate");
      near("StdErr", "stderr");
      near("tValue", "t");
      near("Adjp", "adjp");
      near("AdjLower", "lower");
      near("AdjUpper", "upper");
    }
  }
}

}  // namespace
