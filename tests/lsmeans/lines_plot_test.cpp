// The size of the lines plot and the pairs its lines cannot show.
#include "lsmeans/lines_plot.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct SizeCase {
  int32_t vars, lines, means, npair1, npair2;
  double width_factor, height_factor;
  int32_t width, height;
};

// 25 per level variable, line and note column plus 325; npair1 + npair2 + 12
// per mean + 24 per note + 280; factors scale and truncate, -1 leaves.
TEST(LinesPlotSize, CasesOfNotesAndFactors) {
  const SizeCase cases[] = {
      {1, 2, 3, 0, 0, -1.0, -1.0, 400, 316},  // no note: no note column
      {1, 2, 3, 0, 0, 1.5, -1.0, 600, 316},   // width 400 times 1.5
      {1, 2, 3, 0, 0, -1.0, 1.5, 400, 474},   // height 316 times 1.5
      {1, 2, 3, 1, 0, -1.0, -1.0, 425, 341},  // one note: a column and 24
      {1, 2, 3, 1, 2, -1.0, -1.0, 425, 367},  // two notes
      {2, 1, 4, 0, 0, 0.333, 0.0, 133, 328},  // 400 * 0.333 truncated; 0 leaves
  };
  for (const SizeCase& c : cases) {
    const LinesPlotOptions o{c.width_factor, c.height_factor};
    const LinesPlotSize s = lines_plot_size(c.vars, c.lines, c.means, c.npair1, c.npair2, &o);
    EXPECT_EQ(s.width, c.width) << c.width_factor;
    EXPECT_EQ(s.height, c.height) << c.height_factor;
  }
}

// Four means sorted as input 2, 0, 3, 1 (positions 0..3). The letters say
// positions 0-1 share a line and 2-3 share one (reach 1, 1, 3, 3).
// p-values (all pairs, row order (0,1) (0,2) (0,3) (1,2) (1,3) (2,3)) where
// the pair of inputs 2 and 0 differs although it shares a line, and the pair
// of inputs 0 and 3 does not differ although it shares none.
TEST(LinesPlotPairs, PairsWhereTestsAndLinesDisagree) {
  MultCompRequest mc{};
  mc.family = -1;
  mc.estimate_count = 4;
  mc.alpha = 0.05;
  //                    (0,1) (0,2) (0,3) (1,2) (1,3) (2,3)
  std::vector<double> p = {0.001, 0.01, 0.30, 0.001, 0.001, 0.001};
  mc.adjusted_p = p.data();
  mc.comparison_count = 6;
  std::vector<int32_t> order = {2, 0, 3, 1};
  std::vector<int32_t> reach = {1, 1, 3, 3};
  LinesDisplay d{};
  d.order = order.data();
  d.reach = reach.data();
  std::string list1;
  std::string list2;
  int32_t n1 = -1;
  int32_t n2 = -1;
  lines_plot_pairs(&mc, &d, 4, &list1, &list2, &n1, &n2);
  // Positions 0,1 = inputs 2,0: p(0,2) = 0.01 differs, shares a line.
  // Positions 2,3 = inputs 3,1: p(1,3) = 0.001 differs, shares a line.
  EXPECT_EQ(n1, 2);
  EXPECT_EQ(list1, " (3,1) (4,2)");
  // Positions 1,2 = inputs 0,3: p(0,3) = 0.30, no common line.
  EXPECT_EQ(n2, 1);
  EXPECT_EQ(list2, " (1,4)");

  // Lines that show every test: no pair.
  std::vector<double> q = {0.001, 0.30, 0.001, 0.001, 0.30, 0.001};
  mc.adjusted_p = q.data();
  list1.clear();
  list2.clear();
  lines_plot_pairs(&mc, &d, 4, &list1, &list2, &n1, &n2);
  EXPECT_EQ(n1 + n2, 0);
  EXPECT_TRUE(list1.empty() && list2.empty());
}

}  // namespace
