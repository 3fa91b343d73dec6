// The statistics the graphs draw, against R (tests/reference/plots/, made by
// make_plots.R there): box statistics against boxplot.stats, histogram counts
// and densities against hist on the same Sturges breaks, the rule-of-thumb
// bandwidth and the Gaussian kernel density, the normal density against dnorm.
#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "qorhost/render/plot_stats.h"
#include "tests/support/reference_csv.h"

namespace kelvorin_test {
namespace {

using namespace qor::render;

// The tolerance against R's reference values. expect_near_rel scales it, so it is relative only
// for values above 1 in size.
constexpr double kRel = 1e-9;

// The bound is kRel times the larger of 1 and |want|: a wanted 250 allows 2.5e-7, while a wanted
// 0.001 still allows 1e-9. The floor of 1 keeps a reference value of zero from demanding exact
// equality.
void expect_near_rel(double got, double want, const std::string& what) {
  EXPECT_NEAR(got, want, kRel * std::max(1.0, std::fabs(want))) << what;
}

// Groups the samples by the set number in column 0. Values keep their file order within a set,
// which the outlier comparison in BoxStatisticsMatchR relies on.
std::map<int, std::vector<double>> sample_sets() {
  const ReferenceTable t = read_reference_csv("plots/samples.csv");
  std::map<int, std::vector<double>> sets;
  for (const auto& row : t.rows) sets[static_cast<int>(row[0])].push_back(row[1]);
  return sets;
}

TEST(RenderStats, BoxStatisticsMatchR) {
  const auto sets = sample_sets();
  const ReferenceTable box = read_reference_csv("plots/box.csv");
  const ReferenceTable out = read_reference_csv("plots/outliers.csv");
  ASSERT_EQ(box.rows.size(), 4u);
  for (const auto& row : box.rows) {
    const int set = static_cast<int>(row[0]);
    const BoxStats b = box_stats(sets.at(set));
    const std::string what = "set " + std::to_string(set);
    EXPECT_EQ(b.n, static_cast<size_t>(row[1])) << what;
    expect_near_rel(b.whisker_low, row[2], what + " lower whisker");
    expect_near_rel(b.hinge_low, row[3], what + " lower hinge");
    expect_near_rel(b.median, row[4], what + " median");
    expect_near_rel(b.hinge_high, row[5], what + " upper hinge");
    expect_near_rel(b.whisker_high, row[6], what + " upper whisker");
    std::vector<double> want;
    // The outliers of every set share one table, so those of this set are picked out in file
    // order.
    for (const auto& o : out.rows) {
      if (static_cast<int>(o[0]) == set) want.push_back(o[1]);
    }
    ASSERT_EQ(b.outliers.size(), static_cast<size_t>(row[7])) << what;
    // Compared exactly and in order, without kRel: an outlier is a value of the sample itself, not
    // a computed one.
    EXPECT_EQ(b.outliers, want) << what << ": outliers in data order";
  }
}

TEST(RenderStats, HistogramMatchesROnSturgesBreaks) {
  const auto sets = sample_sets();
  const ReferenceTable h = read_reference_csv("plots/hist.csv");
  // Whole reference rows are kept per set, one row for each bin, so the row's position in its
  // group is the bin index.
  std::map<int, std::vector<std::vector<double>>> bins;
  for (const auto& row : h.rows) bins[static_cast<int>(row[0])].push_back(row);
  ASSERT_EQ(bins.size(), 4u);
  for (const auto& [set, want] : bins) {
    const Histogram got = histogram_sturges(sets.at(set));
    const std::string what = "set " + std::to_string(set);
    // This has to stop the test on a mismatch, since the loop below indexes the result by the
    // reference's bin count. There is one more break than counts, hence breaks[i + 1] for the last
    // bin.
    ASSERT_EQ(got.counts.size(), want.size()) << what;
    for (size_t i = 0; i < want.size(); ++i) {
      expect_near_rel(got.breaks[i], want[i][2], what + " lower break");
      expect_near_rel(got.breaks[i + 1], want[i][3], what + " upper break");
      EXPECT_EQ(got.counts[i], want[i][4]) << what << " bin " << i + 1;
      expect_near_rel(got.density[i], want[i][5], what + " density");
    }
  }
}

TEST(RenderStats, KernelAndNormalDensitiesMatchR) {
  const auto sets = sample_sets();
  const ReferenceTable d = read_reference_csv("plots/density.csv");
  ASSERT_EQ(d.rows.size(), 100u);
  for (const auto& row : d.rows) {
    const std::vector<double>& x = sets.at(static_cast<int>(row[0]));
    const std::string what = "set " + std::to_string(static_cast<int>(row[0]));
    const double bw = bandwidth_nrd0(x);
    expect_near_rel(bw, row[2], what + " bandwidth");
    // The bandwidth just computed is used here, not the reference one, so an error in
    // bandwidth_nrd0 also shows up in the density.
    expect_near_rel(kernel_density(x, bw, row[1]), row[3], what + " kernel density");
    double mean = 0;
    for (double v : x) mean += v;
    mean /= static_cast<double>(x.size());
    // The normal curve is the one fitted to the sample, with its own mean and sample_sd.
    expect_near_rel(normal_density(row[1], mean, sample_sd(x)), row[4], what + " normal");
  }
}

TEST(RenderStats, DegenerateSamples) {
  // One distinct value: a single bin of width 1 around it holding every value;
  // the box collapses to the value with no outliers; the bandwidth falls back
  // to |x1| and then to 1.
  const Histogram h = histogram_sturges({2, 2, 2, 2});
  ASSERT_EQ(h.counts.size(), 1u);
  EXPECT_EQ(h.breaks, (std::vector<double>{1.5, 2.5}));
  EXPECT_EQ(h.counts[0], 4.0);
  // Density is count / (n * width), here 4 / (4 * 1) = 1.
  EXPECT_DOUBLE_EQ(h.density[0], 1.0);
  const BoxStats b = box_stats({2, 2, 2});
  EXPECT_EQ(b.whisker_low, 2.0);
  EXPECT_EQ(b.whisker_high, 2.0);
  EXPECT_TRUE(b.outliers.empty());
  // Three equal values have no spread, so |-3| = 3 stands in for it, with n = 3 in the power.
  EXPECT_DOUBLE_EQ(bandwidth_nrd0({-3, -3, -3}), 0.9 * 3 * std::pow(3.0, -0.2));
  // Here |x1| is zero too, so the spread becomes 1 and only 0.9 * 2^-0.2 remains.
  EXPECT_DOUBLE_EQ(bandwidth_nrd0({0, 0}), 0.9 * std::pow(2.0, -0.2));
  EXPECT_TRUE(histogram_sturges({}).counts.empty());
}

// Ticks reach outward to whole steps: 21.6..36.4 with step 5 runs from 20 to 40. A range of zero
// width is widened first, 5..5 giving 4..6. In the last case hi - lo exceeds the largest double,
// and just the two ends are expected.
TEST(RenderStats, NiceTicksCoverTheRange) {
  struct Case {
    double lo, hi;
    std::vector<double> ticks;
  };
  const Case cases[] = {
      {0.0, 1.0, {0, 0.2, 0.4, 0.6, 0.8, 1.0}},           {21.6, 36.4, {20, 25, 30, 35, 40}},
      {-0.7, 0.3, {-0.8, -0.6, -0.4, -0.2, 0, 0.2, 0.4}}, {5.0, 5.0, {4, 4.5, 5, 5.5, 6}},
      {-1.7e308, 1.7e308, {-1.7e308, 1.7e308}},
  };
  for (const Case& c : cases) {
    const std::vector<double> t = nice_ticks(c.lo, c.hi);
    ASSERT_EQ(t.size(), c.ticks.size()) << c.lo << ".." << c.hi;
    for (size_t i = 0; i < t.size(); ++i) EXPECT_NEAR(t[i], c.ticks[i], 1e-12);
  }
}

}  // namespace
}  // namespace kelvorin_test
