// tests/programs/df_extremes.qor through the JSON document of qor: DF= from
// 1e12 to the largest double on warpbreaks' wool A rows (breaks by tension)
// and on the two-way model's slices, against R
// (tests/reference/multcomp/make_df_extremes.R, df_extremes.csv): the
// ESTIMATE and LSMESTIMATE row, the LS-means, the differences with their
// p-values, limits and adjusted values under Tukey's, Bonferroni's, Sidak's,
// Scheffe's, the studentized maximum modulus' and Dunnett's methods, the
// simulated maximum, and the slices' F tests. Once, from 1e12 on the t
// p-values left R's (2.7e-7 of them at 1e12), from 1e18 on they and the
// limits were missing and the simulated adjusted p-values -2, Tukey's were 1
// from about 1e55 on and did not end from 1e80 on, and DF= above 1e300 was a
// syntax error.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/support/command.h"
#include "tests/support/json_tables.h"
#include "tests/support/program_suite.h"

namespace {

using kelvorin_test::JsonTableView;

// The df of the program, in its order.
const std::vector<double> kDfs = {1e12, 1e16, 1e18, 1e60, 1e80, 1e300, 1.7976931348623157e308};
// Per df, the LSMEANS statements: Tukey, Bonferroni, Sidak, Scheffe, the
// studentized maximum modulus, Dunnett's (differences with H), simulated.
constexpr size_t kLsmeansPerDf = 7;
constexpr size_t kSimulated = 6;

class DfExtremes : public kelvorin_test::ProgramSuite<DfExtremes> {
 protected:
  static void SetUpTestSuite() { run_program_suite("df_extremes", "multcomp/df_extremes.csv"); }

  // The fixture's rows of a df, kind and method, in row order.
  static std::vector<std::vector<double>> rows_of(double df, int kind, int method) {
    std::vector<std::vector<double>> out;
    for (const auto& row : expected_->rows) {
      if (cell(row, "df") == df && cell(row, "kind") == kind && cell(row, "method") == method) {
        out.push_back(row);
      }
    }
    return out;
  }
  // Row i of table t against a fixture row: column -> fixture name, within
  // a relative tolerance.
  static void expect_near(const JsonTableView& t, size_t i, const std::vector<double>& row,
                          const char* column, const char* name, double tolerance) {
    const double want = cell(row, name);
    EXPECT_NEAR(t.number(i, column), want, tolerance * std::fabs(want))
        << column << " row " << i << " df " << cell(row, "df");
  }
};

TEST_F(DfExtremes, RunsToItsEndWithoutWarnings) {
  ASSERT_EQ(steps_->size(), 2u) << *output_;
  EXPECT_EQ(output_->find("WARNING"), std::string::npos) << *output_;
  EXPECT_EQ(output_->find("ERROR"), std::string::npos) << *output_;
}

// The row H - L of ESTIMATE and LSMESTIMATE: the df as given, R's p-value
// 2 pt(-|t|, df) and limits at qt(0.975, df).
TEST_F(DfExtremes, EstimateRowsAgreeWithR) {
  const auto estimates = tables(0, "Estimates");
  const auto lsm_estimates = tables(0, "LSMEstimates");
  ASSERT_EQ(estimates.size(), kDfs.size());
  ASSERT_EQ(lsm_estimates.size(), kDfs.size());
  for (size_t n = 0; n < kDfs.size(); ++n) {
    const auto want = rows_of(kDfs[n], 1, 0);
    ASSERT_EQ(want.size(), 1u);
    for (const JsonTableView& t : {estimates[n], lsm_estimates[n]}) {
      ASSERT_EQ(t.row_count(), 1u);
      EXPECT_EQ(t.number(0, "DF"), kDfs[n]);
      expect_near(t, 0, want[0], "Estimate", "estimate", 1e-12);
      expect_near(t, 0, want[0], "tValue", "t", 1e-12);
      expect_near(t, 0, want[0], "Probt", "p", 1e-12);
      expect_near(t, 0, want[0], "Lower", "lower", 1e-12);
      expect_near(t, 0, want[0], "Upper", "upper", 1e-12);
    }
  }
}

// The LS-means of every LSMEANS statement, and the unadjusted values of
// their differences.
TEST_F(DfExtremes, LsMeansAndDifferencesAgreeWithR) {
  const auto means = tables(0, "LSMeans");
  const auto diffs = tables(0, "Diffs");
  ASSERT_EQ(means.size(), kDfs.size() * kLsmeansPerDf);
  ASSERT_EQ(diffs.size(), kDfs.size() * kLsmeansPerDf);
  for (size_t n = 0; n < kDfs.size(); ++n) {
    const auto want_means = rows_of(kDfs[n], 2, 0);
    ASSERT_EQ(want_means.size(), 3u);
    for (size_t s = 0; s < kLsmeansPerDf; ++s) {
      const JsonTableView& t = means[n * kLsmeansPerDf + s];
      ASSERT_EQ(t.row_count(), 3u);
      for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(t.number(i, "DF"), kDfs[n]);
        expect_near(t, i, want_means[i], "Estimate", "estimate", 1e-12);
        expect_near(t, i, want_means[i], "Probt", "p", 1e-12);
        expect_near(t, i, want_means[i], "Lower", "lower", 1e-12);
        expect_near(t, i, want_means[i], "Upper", "upper", 1e-12);
      }
      // Differences: the method's rows (Tukey's for the simulated family).
      const int method = s == kSimulated ? 1 : static_cast<int>(s) + 1;
      const auto want = rows_of(kDfs[n], 3, method);
      const JsonTableView& d = diffs[n * kLsmeansPerDf + s];
      ASSERT_EQ(d.row_count(), want.size());
      for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(d.number(i, "DF"), kDfs[n]);
        expect_near(d, i, want[i], "Estimate", "estimate", 1e-12);
        expect_near(d, i, want[i], "Probt", "p", 1e-12);
        expect_near(d, i, want[i], "Lower", "lower", 1e-12);
        expect_near(d, i, want[i], "Upper", "upper", 1e-12);
      }
    }
  }
}

// The adjusted p-values and limits of each method. Bonferroni, Sidak and
// Scheffe are R's own functions of t and F; Tukey's tail is integrated
// (within 1e-11 of R's at 1e12, where the scale still moves it by 3e-11,
// and 1e-12 beyond); the maximum modulus and Dunnett's are their normal
// limits in R (the df moves them by 4e-11 at 1e12).
TEST_F(DfExtremes, AdjustedValuesAgreeWithR) {
  const auto diffs = tables(0, "Diffs");
  ASSERT_EQ(diffs.size(), kDfs.size() * kLsmeansPerDf);
  const char* const names[] = {"Tukey", "Bonferroni", "Sidak", "Scheffe", "SMM", "Dunnett"};
  for (size_t n = 0; n < kDfs.size(); ++n) {
    for (int method = 1; method <= 6; ++method) {
      const auto want = rows_of(kDfs[n], 3, method);
      const JsonTableView& d = diffs[n * kLsmeansPerDf + static_cast<size_t>(method - 1)];
      ASSERT_EQ(d.row_count(), want.size()) << names[method - 1];
      SCOPED_TRACE(testing::Message() << names[method - 1] << " df " << kDfs[n]);
      for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_NE(kelvorin_test::trimmed(d.text(i, "Adjustment")).find(names[method - 1]),
                  std::string::npos)
            << d.text(i, "Adjustment");
        expect_near(d, i, want[i], "Adjp", "adjp", 1e-9);
        expect_near(d, i, want[i], "AdjLower", "adjlower", 1e-10);
        expect_near(d, i, want[i], "AdjUpper", "adjupper", 1e-10);
      }
    }
  }
}

// The simulated maximum of the pairs is the studentized range's: its
// adjusted p-values and limits near Tukey's, within the simulation's
// accuracy (ACC=0.005 of the level), never the -2 of a failed t tail.
TEST_F(DfExtremes, SimulatedAdjustmentIsNearTukeys) {
  const auto diffs = tables(0, "Diffs");
  ASSERT_EQ(diffs.size(), kDfs.size() * kLsmeansPerDf);
  for (size_t n = 0; n < kDfs.size(); ++n) {
    const auto tukey = rows_of(kDfs[n], 3, 1);
    const JsonTableView& d = diffs[n * kLsmeansPerDf + kSimulated];
    ASSERT_EQ(d.row_count(), tukey.size());
    for (size_t i = 0; i < tukey.size(); ++i) {
      SCOPED_TRACE(testing::Message() << "df " << kDfs[n] << " row " << i);
      const double p = d.number(i, "Adjp");
      EXPECT_GE(p, 0.0);
      EXPECT_LE(p, 1.0);
      EXPECT_NEAR(p, cell(tukey[i], "adjp"), 0.005);
      expect_near(d, i, tukey[i], "AdjLower", "adjlower", 0.01);
      expect_near(d, i, tukey[i], "AdjUpper", "adjupper", 0.01);
    }
  }
}

// The slices of wool*tension by wool: F with 2 and df degrees of freedom.
TEST_F(DfExtremes, SliceTestsAgreeWithR) {
  const auto slices = tables(1, "SliceTests");
  ASSERT_EQ(slices.size(), 2 * kDfs.size());
  for (size_t n = 0; n < kDfs.size(); ++n) {
    const auto want = rows_of(kDfs[n], 4, 0);
    ASSERT_EQ(want.size(), 2u);
    for (size_t w = 0; w < 2; ++w) {
      const JsonTableView& t = slices[2 * n + w];
      ASSERT_EQ(t.row_count(), 1u);
      EXPECT_EQ(t.number(0, "DenDF"), kDfs[n]);
      expect_near(t, 0, want[w], "FValue", "t", 1e-12);
      expect_near(t, 0, want[w], "ProbF", "p", 1e-12);
    }
  }
}

}  // namespace
