// The layout of the posterior-sample distribution panels and sample values
// put on a plot scale.
#include "inference/sample_plot_layout.h"

#include <gtest/gtest.h>

#include <cmath>

#include "host/missing.h"

namespace {

struct LayoutCase {
  int32_t k, rows_option, columns_option;
  int32_t rows, columns, per_graph, graphs;
};

// Without options: 6 in one 2 x 3 graph, 7 in two 2 x 2 graphs (4 and 3),
// 10 in two 2 x 3 graphs (6 and 4), 2 in one 1 x 2 graph. Rows above 3 are
// taken as 3 (3 x 3); columns alone give 3 rows.
TEST(SamplePanelLayout, CasesOfTheCountAndOptions) {
  const LayoutCase cases[] = {
      {1, 0, 0, 1, 1, 1, 1},  {2, 0, 0, 1, 2, 2, 1}, {3, 0, 0, 2, 2, 4, 1},  {6, 0, 0, 2, 3, 6, 1},
      {7, 0, 0, 2, 2, 4, 2},  {8, 0, 0, 2, 2, 4, 2}, {9, 0, 0, 2, 3, 6, 2},  {10, 0, 0, 2, 3, 6, 2},
      {12, 0, 0, 2, 3, 6, 2}, {7, 5, 0, 3, 3, 9, 1}, {10, 5, 0, 3, 3, 9, 2}, {7, 0, 2, 3, 2, 6, 2},
      {6, 0, 2, 3, 2, 6, 1},  {4, 1, 2, 1, 2, 2, 2}, {5, 2, 7, 2, 3, 6, 1},
  };
  for (const LayoutCase& c : cases) {
    const SamplePanelLayout l = sample_panel_layout(c.k, c.rows_option, c.columns_option);
    SCOPED_TRACE(testing::Message()
                 << "K=" << c.k << " r=" << c.rows_option << " c=" << c.columns_option);
    EXPECT_EQ(l.rows, c.rows);
    EXPECT_EQ(l.columns, c.columns);
    EXPECT_EQ(l.per_graph, c.per_graph);
    EXPECT_EQ(l.graphs, c.graphs);
    // Every estimate has a slot and no graph is empty.
    EXPECT_GE(l.per_graph * l.graphs, c.k);
    EXPECT_LT(l.per_graph * (l.graphs - 1), c.k);
  }
}

// The exponentiated scales: overflow gives ".I", underflow 0, a missing value
// "."; the linear scale leaves every value as it is.
TEST(SampleValueOnScale, ExponentiatedAndLinear) {
  struct Case {
    int32_t scale;
    double in;
    double out;  // NaN: compare bits with missing
    double missing_out;
  };
  const double dot = missing::ordinary();
  const double big = missing::overflow();
  const Case cases[] = {
      {2, 710.0, NAN, big},
      {3, 710.0, NAN, big},
      {2, -709.0, 0.0, 0.0},
      {2, 1.0, std::exp(1.0), 0.0},
      {3, -0.5, std::exp(-0.5), 0.0},
      {2, missing::underscore(), NAN, dot},
      {2, dot, NAN, dot},
      {0, 710.0, 710.0, 0.0},
      {0, -2.5, -2.5, 0.0},
  };
  for (const Case& c : cases) {
    const double v = sample_value_on_scale(nullptr, nullptr, c.scale, c.in);
    if (std::isnan(c.out)) {
      EXPECT_EQ(missing::bits_of(v), missing::bits_of(c.missing_out)) << c.scale << " " << c.in;
    } else {
      EXPECT_NEAR(v, c.out, 1e-15 * std::fabs(c.out)) << c.scale << " " << c.in;
    }
  }
}

}  // namespace
