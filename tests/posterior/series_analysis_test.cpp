// The series analysis object: against R's acf, pacf, Box.test and the
// inverse autocorrelations written out with ar.yw and ARMAacf; trimming,
// missing values, clamping and the argument checks.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "host/missing.h"
#include "posterior/series_analysis.h"
#include "tests/support/host_fixture.h"
#include "tests/support/reference_data.h"

namespace {

using kelvorin_test::read_reference_rows;

// Every analysis in these tests is created in the task pool of the session the host fixture
// supplies.
class SeriesAnalysisTest : public kelvorin_test::HostFixture {
 protected:
  HostPool* pool() { return &session().task_pool()->header; }
  // EXPECT_EQ does not stop the test, so after a failed creation s is still returned; a test that
  // goes on to read the object can guard with ASSERT_NE.
  SeriesAnalysis* create(int32_t capacity, int32_t centre, const SeriesAnalysisOptions* o) {
    SeriesAnalysis* s = nullptr;
    EXPECT_EQ(seriesAnalysisCreate(pool(), capacity, centre, o, &s), 0);
    return s;
  }
};

TEST_F(SeriesAnalysisTest, AgreesWithR) {
  std::vector<double> chain;
  for (const auto& r : read_reference_rows("posterior/chains/chain2.txt")) {
    chain.push_back(r[0]);
  }
  // Cuts the chain to the length passed to the run, which is also the n behind the 1 / sqrt(200)
  // standard error below.
  chain.resize(200);
  const auto ref = read_reference_rows("posterior/series_chain2.txt");
  // One row for each lag from 0 to 10: column 1 acf, 2 pacf, 3 iacf, 4 the white noise statistic,
  // 5 and 6 its p-value with 0 and 2 fitted parameters.
  ASSERT_EQ(ref.size(), 11u);
  // The fitted count selects only the p-value column; the statistic must match column 4 both
  // times.
  for (int32_t fitted : {0, 2}) {
    SeriesAnalysis* s = create(4, 1, nullptr);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(seriesAnalysisRun(s, chain.data(), 200, fitted, 10), 0);
    EXPECT_EQ(s->capacity, 10) << "a larger lag re-allocates";
    for (int j = 0; j <= 10; ++j) {
      const auto& r = ref[j];
      EXPECT_EQ(s->lag_numbers[j], j);
      EXPECT_NEAR(s->acf[j], r[1], 1e-13) << j;
      if (j > 0) {
        EXPECT_NEAR(s->pacf[j], r[2], 1e-12) << j;
        EXPECT_NEAR(s->white_noise[j], r[4], 1e-10 * r[4]) << j;
        const double p = fitted == 0 ? r[5] : r[6];
        // EXPECT_NEAR cannot succeed against NaN, so a NaN in the table is checked as a missing
        // value instead.
        if (std::isnan(p)) {
          EXPECT_TRUE(missing::is_missing(s->white_noise_p[j])) << j;
        } else {
          // Relative tolerance, so that tiny p-values are compared by their digits too; 1e-300
          // keeps it above zero when p is 0.
          EXPECT_NEAR(s->white_noise_p[j], p, 1e-9 * p + 1e-300) << j;
        }
        EXPECT_NEAR(s->pacf_se[j], 1 / std::sqrt(200.0), 1e-15);
      }
      EXPECT_NEAR(s->iacf[j], r[3], 1e-12) << j;
    }
    EXPECT_TRUE(missing::is_missing(s->pacf[0]));
    EXPECT_EQ(s->status, 0);
  }
}

TEST_F(SeriesAnalysisTest, TrimmingInteriorMissingValuesAndShortSeries) {
  const double dot = missing::ordinary();
  // Trimming drops two leading and one trailing missing value, leaving 1 3 2 . 5 4 6 2: eight
  // places, seven values, sum 23.
  std::vector<double> x = {dot, dot, 1, 3, 2, dot, 5, 4, 6, 2, dot};
  SeriesAnalysis* s = create(3, 1, nullptr);
  ASSERT_EQ(seriesAnalysisRun(s, x.data(), 11, 0, 3), 0);
  // Trimmed length 8 with one interior gap: nv = 7, weights by pair counts.
  EXPECT_EQ(s->pair_counts[0], 7);
  EXPECT_NEAR(s->mean, 23.0 / 7, 1e-15);
  // The statistic accumulates over lags, each adding its pair count times the squared
  // autocorrelation, so lag 2 must hold both terms.
  const double term1 = s->pair_counts[1] * s->acf[1] * s->acf[1];
  const double term2 = s->pair_counts[2] * s->acf[2] * s->acf[2];
  EXPECT_NEAR(s->white_noise[1], term1, 1e-14);
  EXPECT_NEAR(s->white_noise[2], term1 + term2, 1e-14);
  EXPECT_NEAR(s->acf_se[1], 1 / std::sqrt(8.0), 1e-15) << "the trimmed length";

  std::vector<double> y = {1, 2, 4, 3};
  // Four values allow lags up to 3 only; asking for 6 is cut down and reported by the positive
  // result 1, not refused.
  ASSERT_EQ(seriesAnalysisRun(s, y.data(), 4, 0, 6), 1);
  EXPECT_EQ(s->lags_computed, 3);
  EXPECT_EQ(s->status, 1);

  std::vector<double> c(20, 5.0);
  // A constant series has zero variance to divide by, hence an error here but success below, where
  // no autocorrelations are kept.
  EXPECT_EQ(seriesAnalysisRun(s, c.data(), 20, 0, 3), -12);
  std::vector<double> none = {dot, dot};
  EXPECT_EQ(seriesAnalysisRun(s, none.data(), 2, 0, 1), -10);
  EXPECT_EQ(seriesAnalysisRun(s, nullptr, 2, 0, 1), -99);
  EXPECT_EQ(seriesAnalysisRun(s, y.data(), 0, 0, 1), -99);
  EXPECT_EQ(seriesAnalysisRun(s, y.data(), 4, 0, -1), -99);

  SeriesAnalysisOptions autocov_only{};
  autocov_only.bytes[0] = 1;
  autocov_only.bytes[2] = 1;
  SeriesAnalysis* a = create(3, 1, &autocov_only);
  EXPECT_EQ(a->acf, nullptr);
  EXPECT_EQ(seriesAnalysisRun(a, c.data(), 20, 0, 3), 0) << "without autocorrelations";
  EXPECT_EQ(a->autocov[0], 0.0);
}

TEST_F(SeriesAnalysisTest, ArgumentsAndSignificance) {
  SeriesAnalysis* s = nullptr;
  EXPECT_EQ(seriesAnalysisCreate(nullptr, 3, 0, nullptr, &s), -99);
  // Three times 715827883 is 2147483649, just past the int32_t maximum of 2147483647; one less
  // would still fit.
  EXPECT_EQ(seriesAnalysisCreate(pool(), 715827883, 0, nullptr, &s), -2);
  EXPECT_EQ(seriesAnalysisCreate(pool(), -1, 0, nullptr, &s), -2);
  EXPECT_EQ(seriesAnalysisAllocate(nullptr, 3), -99);
  // An allocation failing partway through creation must give -1 and leave s null, not pointing at
  // a partly built object.
  session().pools().fail_allocation_at(3);
  EXPECT_EQ(seriesAnalysisCreate(pool(), 3, 0, nullptr, &s), -1);
  EXPECT_EQ(s, nullptr);
  double mark[3], z[3], p[3], lp[3];
  // The lag is also the index written in the four arrays: lag 1 fills slot 1, with z = 0.5 / 0.1 =
  // 5.
  lagSignificance(0.5, 0.1, 1, mark, z, p, lp);
  EXPECT_EQ(mark[1], 1.0);
  EXPECT_DOUBLE_EQ(z[1], 5.0);
  EXPECT_NEAR(p[1], 5.733031437583878e-07, 1e-15);  // 2 (1 - Phi(5)) as written
  EXPECT_NEAR(lp[1], -std::log10(p[1]), 1e-12);
  // With a zero standard error there is no ratio to form, so z and p are missing while the mark
  // still shows the sign.
  lagSignificance(1.0, 0.0, 0, mark, z, p, lp);  // lag 0 of the autocorrelations
  EXPECT_EQ(mark[0], 1.0);
  EXPECT_TRUE(missing::is_missing(z[0]));
  EXPECT_TRUE(missing::is_missing(p[0]));
  lagSignificance(-0.3, 0.1, 2, mark, z, p, lp);
  EXPECT_EQ(mark[2], -1.0);
}

}  // namespace
