// The graph renderer: reading captured graphs (dynamics, columns named by
// dynamics, grouped graphs split by their grouping column), the family of each
// template, the scenes of the LS-means and posterior-sample families, the
// painter's SVG and PNG, and the bad-input rules.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "qorhost/render/families.h"
#include "qorhost/render/graph_data.h"
#include "qorhost/render/painter.h"
#include "qorhost/render/plot_stats.h"
#include "tests/qorhost/render_support.h"
#include "tests/support/reference_csv.h"

namespace kelvorin_test {
namespace {

using namespace qor::render;
using qor::output::Node;
using qor::output::Value;

// Compares the stroke alone, so a mark that has the colour as its fill does not count, and sums
// over all panels of the scene. A count of 2 may therefore be two marks in one panel or one mark
// in each of two.
size_t count_marks(const Scene& s, MarkKind kind, const Color& c) {
  size_t n = 0;
  for (const Panel& p : s.panels) {
    for (const Mark& m : p.marks) n += m.kind == kind && m.stroke == c ? 1 : 0;
  }
  return n;
}

std::string svg_of(const Scene& s) { return paint_scene(s, ImageFormat::Svg); }

// Two data nodes under one graph become one table. Columns are the union in order of first
// appearance, here Est and Grp from A and then Other from B, and the rows of B follow those of A
// with the cells they lack left null.
TEST(RenderGraphData, DynamicsColumnsAndMergedData) {
  GraphDocument d;
  const Node* a = d.data("A", {"Est", "Grp"}, {{num(1), txt("x")}},
                         {dyn("_TITLE", txt("data title")), dyn("_YVAR", txt("Old"))});
  const Node* b = d.data("B", {"Grp", "Other"}, {{txt("y"), num(5)}});
  // The graph's dynamics must win over those of the data: A sets _TITLE and _YVAR too, yet "last"
  // is the title expected. _YVAR needs two steps, from _VALUE to Est to column 0, so a lookup that
  // stops after one step fails here.
  const Node* g = d.graph("G", "T", {a, b},
                          {dyn("_YVAR", txt("_VALUE")), dyn("_VALUE", txt("Est")),
                           dyn("_GHOST", txt("NoSuchColumn")), dyn("_TITLE", txt("last"))});
  const std::vector<GraphData> gd = read_graph(*g);
  ASSERT_EQ(gd.size(), 1u);
  const GraphData& x = gd[0];
  EXPECT_EQ(x.columns, (std::vector<std::string>{"Est", "Grp", "Other"}));
  ASSERT_EQ(x.rows.size(), 2u);
  EXPECT_TRUE(x.rows[0][2].is_null()) << "a column the first data lack is empty there";
  // Row 1 comes from B, where Grp is the first column; in the merged table it has to land under
  // index 1, so cells are placed by column name and not by their position in the source.
  EXPECT_EQ(x.cell_text(1, 1), "y");
  EXPECT_EQ(x.title(), "last") << "the last occurrence of a dynamic wins";
  EXPECT_EQ(x.column("_YVAR"), 0) << "a text naming a dynamic that names a column";
  EXPECT_EQ(x.column("_GHOST"), -1) << "a dynamic naming no column is ignored";
  EXPECT_EQ(x.column("Other"), 2);
}

// Texts of numbers read through their column's format, as the listing shows
// them: a legend of slices by a continuous variable reads 6.38, not
// 6.380000000000001; a BEST12. column whose decimals read 0 still shows the
// digits a fraction needs; the columns' labels are kept.
TEST(RenderGraphData, NumbersReadThroughTheirFormat) {
  GraphDocument d;
  // The pointer is kept non-const because the label and format of the columns are set after the
  // node is built; read_graph must run after that to pick them up.
  Node* data = d.data(
      "PhantomFit", {"_GROUP", "_FIXED", "_Z"},
      {{num(6.380000000000001), num(2.5), num(0.007)}, {num(1.0 / 3), num(-0.126), num(0.989)}});
  // This column gets a label but no format. Its cells then show at most twelve characters: 1/3
  // reads 0.3333333333, and the binary noise at the end of 6.380000000000001 drops out.
  data->columns[0].label = "Weight (1000 lbs)";
  // Width 8 with 2 decimals pads as well as rounds: 2.5 becomes 2.50 and -0.126 becomes -0.13.
  data->columns[1].format = "F";
  data->columns[1].format_width = 8;
  data->columns[1].decimals = 2;
  // With BEST, a decimals value of 0 must not be taken as "round to whole numbers", or 0.007 would
  // read 0 and 0.989 would read 1.
  data->columns[2].format = "BEST";
  data->columns[2].format_width = 12;
  data->columns[2].decimals = 0;
  const GraphData g = read_graph(*d.graph("G", "T", {data}))[0];
  EXPECT_EQ(g.cell_text(0, 2), "0.007");
  EXPECT_EQ(g.cell_text(1, 2), "0.989");
  EXPECT_EQ(g.cell_text(0, 0), "6.38");
  EXPECT_EQ(g.cell_text(1, 0), "0.3333333333");
  EXPECT_EQ(g.cell_text(0, 1), "2.50");
  EXPECT_EQ(g.cell_text(1, 1), "-0.13");
  EXPECT_EQ(g.column_label("_GROUP"), "Weight (1000 lbs)");
  EXPECT_EQ(g.column_label("_NONE"), "");
}

// The five groups first appear in the order e, b, d, a, c, which is neither sorted nor contiguous
// in the rows. With two groups per graph they split into e b, d a and a last, shorter graph with
// c. A limit of zero or below, or one that is not exceeded, keeps everything in one graph.
TEST(RenderGraphData, GroupedGraphsSplitInOrderOfFirstAppearance) {
  struct Case {
    int per_graph;
    std::vector<std::vector<std::string>> graphs;
  };
  const Case cases[] = {
      {2, {{"e", "b"}, {"d", "a"}, {"c"}}},     {5, {{"e", "b", "d", "a", "c"}}},
      {0, {{"e", "b", "d", "a", "c"}}},         {-1, {{"e", "b", "d", "a", "c"}}},
      {1, {{"e"}, {"b"}, {"d"}, {"a"}, {"c"}}},
  };
  GraphDocument d;
  std::vector<std::vector<Value>> rows;
  for (const char* grp : {"e", "b", "e", "d", "a", "b", "c", "a"}) {
    // The row count is read before the push, so the estimates run 0 to 7 and every row is
    // distinct.
    rows.push_back({num(static_cast<double>(rows.size())), txt(grp)});
  }
  const Node* data = d.data("EstPanelData", {"Estimate", "Group"}, rows);
  for (const Case& c : cases) {
    // Each case adds a fresh graph node over the same data node, so the grouping set for one case
    // cannot carry over into the next.
    Node* g = d.graph("BoxPlot", "Stat.Graphics.SampleBoxPlot", {data});
    g->group_column = "Group";
    g->groups_per_graph = c.per_graph;
    const std::vector<GraphData> parts = read_graph(*g);
    // Has to be an ASSERT: the loop below indexes c.graphs by the part number and would run past
    // its end if there were more parts than expected.
    ASSERT_EQ(parts.size(), c.graphs.size()) << c.per_graph;
    size_t total = 0;
    for (size_t i = 0; i < parts.size(); ++i) {
      // Collects the groups of this part in order of first appearance, so the comparison checks
      // both which groups are present and their order. Repeated rows of a group, such as the two
      // of e, count once.
      std::vector<std::string> seen;
      for (size_t r = 0; r < parts[i].rows.size(); ++r) {
        const std::string grp = parts[i].cell_text(r, 1);
        if (std::find(seen.begin(), seen.end(), grp) == seen.end()) seen.push_back(grp);
      }
      EXPECT_EQ(seen, c.graphs[i]) << c.per_graph << " graph " << i;
      total += parts[i].rows.size();
    }
    // The group lists alone would not notice a dropped or doubled row, since a group shows up
    // there as soon as one of its rows does. The total over the parts must come back to the eight
    // input rows.
    EXPECT_EQ(total, rows.size());
  }
}

// The table fixes the matching rule: letter case is ignored, whatever stands before the ending
// does not matter, and the ending must be complete, so MeanPlotX finds nothing. SampleBoxPlot and
// SampleBoxPlotHoriz must stay apart although one name contains the other. A null routine means no
// family, as for the empty name.
TEST(RenderFamilies, ChosenByTemplateEnding) {
  struct Case {
    const char* name;
    FamilyRoutine routine;
  };
  const Case cases[] = {
      {"Stat.Graphics.MeanPlot", mean_plot_scene},
      {"Stat.Graphics.DiffPlot", diff_plot_scene},
      {"Stat.Graphics.ControlPlot", control_plot_scene},
      {"Stat.Graphics.AnomPlot", control_plot_scene},
      {"Stat.KVL.Graphics.LSMLinesPlot", lines_plot_scene},
      {"Stat.QPO.Graphics.SampleBoxPlot", sample_box_plot_scene},
      {"Stat.QPO.Graphics.SampleBoxPlotHoriz", sample_box_plot_horiz_scene},
      {"Stat.QPO.Graphics.DistPanel", dist_panel_scene},
      {"Stat.QPO.Graphics.DistPlot", dist_panel_scene},
      {"stat.graphics.meanplot", mean_plot_scene},
      {"Stat.Graphics.MeanPlotX", nullptr},
      {"QPO.Graphics.NoSuchPlot", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(family_for_template(c.name), c.routine) << c.name;
  }
}

// The diffogram of emmeans(lm(breaks ~ wool * tension), ~tension) with Tukey
// intervals, its data laid out as the LS-means plots write them: per pair the
// two segment ends and a separator row, group 2 (interval covers zero) first,
// then the reference rows of each level.
TEST(RenderFamilies, DiffogramSegmentsCrossTheDiagonalAsTheIntervalsSay) {
  const ReferenceTable ref = read_reference_csv("plots/diffogram.csv");
  // The loops below fill est from these rows; with three pairs of three levels every entry gets a
  // value. The array is not initialised, so fewer rows must stop the test here.
  ASSERT_EQ(ref.rows.size(), 3u);
  const char* labels[] = {"L", "M", "H"};
  double est[3];
  const std::vector<std::string> cols = {"Index", "Level", "lsm",  "lsm_", "yvl", "xvl",
                                         "yhl",   "xhl",   "lsm1", "lsm2", "min", "max"};
  std::vector<std::vector<Value>> rows;
  // NaN stands for a missing coordinate. A row with both missing separates one pair's segment from
  // the next; without it the end of one pair could be joined to the start of the following one.
  auto row = [&](int index, double x, double y) {
    std::vector<Value> r(cols.size(), missing());
    r[0] = num(index);
    r[1] = txt("");
    r[2] = std::isnan(x) ? missing() : num(x);
    r[3] = std::isnan(y) ? missing() : num(y);
    rows.push_back(r);
  };
  size_t covering = 0;
  double lo = 1e300, hi = -1e300;
  // The reference rows are read twice, once per group, and the filter on covers lets each pair
  // through in exactly one pass. That puts the covering pairs first without sorting.
  for (int group : {2, 1}) {
    for (const auto& p : ref.rows) {
      // The reference file numbers levels from 1, while est and labels are indexed from 0.
      const int a = static_cast<int>(p[0]) - 1, b = static_cast<int>(p[1]) - 1;
      est[a] = p[2];
      est[b] = p[3];
      const double L = p[4], U = p[5];
      const bool covers = L < 0 && U >= 0;
      if ((group == 2) != covers) continue;
      covering += covers ? 1 : 0;
      // h is half the width of the interval, and each end moves by h/2 in x and the opposite way
      // in y, so x - y changes by h on either side of the centre. With estimates 10 and 8 and
      // limits -1 and 5, h is 3 and the ends are (8.5, 9.5) and (11.5, 6.5): x - y is -1 and 5,
      // the limits themselves. The segment therefore meets the diagonal x = y when the interval
      // reaches zero.
      const double h = (U - L) * 0.5;
      row(group, est[a] - 0.5 * h, est[b] + 0.5 * h);
      row(group, est[a] + 0.5 * h, est[b] - 0.5 * h);
      row(group, std::nan(""), std::nan(""));
      // One range is gathered from both coordinates of the ends, since the plot uses the same
      // scale for x and y.
      lo = std::min({lo, est[a] - 0.5 * h, est[b] - 0.5 * h});
      hi = std::max({hi, est[b] + 0.5 * h, est[a] + 0.5 * h});
    }
  }
  ASSERT_EQ(covering, 1u) << "only M - H covers zero";
  // Four rows per level. The first two give the ends of a vertical line at the estimate (xvl, yvl)
  // and of a horizontal one (yhl, xhl), both running from lo to hi; the third is an empty
  // separator; the fourth holds the level's label and its point on the diagonal. Index is 1 as for
  // the non-covering pairs, but lsm and lsm_ stay missing, so these rows must add nothing to the
  // two blue segments counted below.
  for (int i = 0; i < 3; ++i) {
    std::vector<Value> r(cols.size(), missing());
    r[0] = num(1);
    r[1] = txt("");
    r[10] = num(lo);
    r[11] = num(hi);
    std::vector<Value> r1 = r, r2 = r, r3 = r, r4 = r;
    r1[5] = num(est[i]);
    r1[4] = num(lo);
    r1[6] = num(est[i]);
    r1[7] = num(lo);
    r2[5] = num(est[i]);
    r2[4] = num(hi);
    r2[6] = num(est[i]);
    r2[7] = num(hi);
    r4[8] = num(est[i]);
    r4[9] = num(est[i]);
    r4[1] = txt(labels[i]);
    for (auto* x : {&r1, &r2, &r3, &r4}) rows.push_back(*x);
  }
  GraphDocument d;
  const Node* data = d.data("DiffPlotData", cols, rows);
  const Node* g = d.graph("DiffPlot", "Stat.QPO.Graphics.DiffPlot", {data},
                          {dyn("_Title", txt("breaks & tension <Tukey>")),
                           dyn("_cpoint", Value::of_int(0)), dyn("_lines", Value::of_int(1))});
  const Scene s = graph_scene(read_graph(*g)[0]);
  ASSERT_EQ(s.panels.size(), 1u);
  const Panel& p = s.panels[0];
  EXPECT_EQ(count_marks(s, MarkKind::Segment, colors::kRed), 1u);
  EXPECT_EQ(count_marks(s, MarkKind::Segment, colors::kBlue), 2u);
  EXPECT_EQ(count_marks(s, MarkKind::Segment, colors::kGrey), 6u) << "two lines per level";
  EXPECT_EQ(count_marks(s, MarkKind::Segment, colors::kDarkGrey), 1u) << "the diagonal";
  for (const Mark& m : p.marks) {
    if (m.stroke != colors::kRed && m.stroke != colors::kBlue) continue;
    // x - y at each end is the signed offset from the diagonal. Opposite signs, or a zero, give a
    // product of at most 0, which must hold for the red segment and fail for the blue ones. This
    // ties the colour to the geometry and not just to the Index value.
    const double d0 = m.points[0].first - m.points[0].second;
    const double d1 = m.points[1].first - m.points[1].second;
    EXPECT_EQ(d0 * d1 <= 0, m.stroke == colors::kRed) << "crosses the diagonal";
  }
  EXPECT_LE(p.x.min, lo);
  EXPECT_GE(p.x.max, hi);
  // One numeric scale on both axes, the levels at their estimates over and
  // right of the square plot.
  EXPECT_EQ(p.x.min, p.y.min);
  EXPECT_EQ(p.x.max, p.y.max);
  EXPECT_TRUE(p.square);
  EXPECT_TRUE(p.x2.shown && p.y2.shown);
  EXPECT_EQ(p.x2.tick_labels, (std::vector<std::string>{"L", "M", "H"}));
  EXPECT_EQ(p.y2.tick_labels, p.x2.tick_labels);
  EXPECT_EQ(p.x2.ticks, (std::vector<double>{est[0], est[1], est[2]}));
  // The same counts are taken again from the painted SVG, so a mark that is in the scene but lost
  // or split in painting is noticed too.
  const std::string svg = svg_of(s);
  EXPECT_TRUE(xmllint_accepts(svg));
  EXPECT_EQ(count_stroke(svg, colors::kRed), 1u);
  EXPECT_EQ(count_stroke(svg, colors::kBlue), 2u);
  EXPECT_EQ(count_stroke(svg, colors::kGrey), 6u);
}

// Means are 11 to 13 for A and 21 to 23 for B, with limits 2 to either side. The cases switch
// limits, band and lines separately: limits give one segment per mean, six in all, while bands and
// lines come one per group. Markers stay at six whatever the switches say.
TEST(RenderFamilies, MeanPlotBarsBandsLinesAndSeries) {
  GraphDocument d;
  const std::vector<std::string> cols = {"Group", "Index", "Position", "Level",
                                         "mean",  "lcl",   "ucl"};
  std::vector<std::vector<Value>> rows;
  for (int g = 1; g <= 2; ++g) {
    for (int p = 1; p <= 3; ++p) {
      const double m = 10.0 * g + p;
      rows.push_back({txt(g == 1 ? "A" : "B"), num(g), num(p), txt("L" + std::to_string(p)), num(m),
                      num(m - 2), num(m + 2)});
    }
  }
  // A fourth position with nothing to draw. Its level must still get a tick, so the axis reads L1
  // to L4 while the marker count stays at 6.
  rows.push_back({txt("B"), num(2), num(4), txt("L4"), missing(), missing(), missing()});
  const Node* data = d.data("MeanPlotData", cols, rows);
  struct Case {
    int limits, band, lines;
    size_t segments, bands, line_marks;
  };
  const Case cases[] = {{1, 0, 1, 6, 0, 2}, {0, 1, 0, 0, 2, 0}, {0, 0, 0, 0, 0, 0}};
  for (const Case& c : cases) {
    const Node* g =
        d.graph("MeanPlot", "Stat.Graphics.MeanPlot", {data},
                {dyn("_Title", txt("Means")), dyn("_climits", Value::of_int(c.limits)),
                 dyn("_cband", Value::of_int(c.band)), dyn("_Lines", Value::of_int(c.lines)),
                 dyn("_Legend", Value::of_int(1)), dyn("_trans", num(0.7)),
                 dyn("_VIEWMIN", num(-5)), dyn("_VIEWMAX", num(50))});
    const Scene s = graph_scene(read_graph(*g)[0]);
    const Panel& p = s.panels.at(0);
    EXPECT_EQ(p.count(MarkKind::Marker), 6u) << "a missing mean draws nothing";
    EXPECT_EQ(p.count(MarkKind::Segment), c.segments);
    EXPECT_EQ(p.count(MarkKind::Band), c.bands);
    EXPECT_EQ(p.count(MarkKind::Line), c.line_marks);
    // Index starts at 1 and the series colours at 0, so group B with Index 2 is drawn in
    // series(1).
    EXPECT_EQ(count_marks(s, MarkKind::Marker, colors::series(1)), 3u) << "series by Index";
    // The limits in the data reach only from 9 to 25, so an axis covering -5 to 50 can come only
    // from _VIEWMIN and _VIEWMAX.
    EXPECT_LE(p.y.min, -5);
    EXPECT_GE(p.y.max, 50) << "the shared view range";
    EXPECT_EQ(p.x.tick_labels, (std::vector<std::string>{"L1", "L2", "L3", "L4"}));
    ASSERT_EQ(s.legend.size(), 2u);
    EXPECT_EQ(s.legend[1].text, "B");
    EXPECT_TRUE(xmllint_accepts(svg_of(s)));
  }
}

// One estimate lies above the reference of 10 and one below it, so a needle is drawn in both
// directions. Both template names share a routine and must give the same marks.
TEST(RenderFamilies, ControlPlotNeedlesFromTheReferenceAndLimitSteps) {
  // Control 10; levels with estimates 12 and 9 and decision limits (7, 13).
  GraphDocument d;
  const Node* data = d.data(
      "ControlPlotData", {"Position", "Level", "Mean", "LDL", "UDL"},
      {{num(1), txt("b"), num(12), num(7), num(13)}, {num(2), txt("c"), num(9), num(7), num(13)}});
  for (const char* t : {"Stat.Graphics.ControlPlot", "Stat.Graphics.AnomPlot"}) {
    const Node* g = d.graph("ControlPlot", t, {data},
                            {dyn("_reference", num(10)), dyn("_Title", txt("Control"))});
    const Scene s = graph_scene(read_graph(*g)[0]);
    const Panel& p = s.panels.at(0);
    EXPECT_EQ(count_marks(s, MarkKind::Segment, colors::kBlue), 2u) << t;
    for (const Mark& m : p.marks) {
      if (m.kind == MarkKind::Segment && m.stroke == colors::kBlue) {
        // Fixes the order of the points as well: the first is the foot at the reference, the
        // second the estimate.
        EXPECT_EQ(m.points[0].second, 10.0) << "a needle starts at the reference";
      }
    }
    EXPECT_EQ(count_marks(s, MarkKind::Line, colors::kRed), 2u) << "LDL and UDL steps";
    EXPECT_EQ(count_marks(s, MarkKind::Segment, colors::kDarkGrey), 1u) << "reference line";
    // The estimates span only 9 to 12; the axis has to take in the decision limits 7 and 13 too,
    // or the steps would fall outside the plot.
    EXPECT_LE(p.y.min, 7);
    EXPECT_GE(p.y.max, 13);
    const std::string svg = svg_of(s);
    EXPECT_TRUE(xmllint_accepts(svg));
    EXPECT_EQ(count_stroke(svg, colors::kRed), 2u);
  }
}

TEST(RenderFamilies, LinesPlotMeansBarsAndSize) {
  GraphDocument d;
  const std::vector<std::string> cols = {"_Class1", "_LSMeanNumber", "_Row",      "_LSMean",
                                         "_Line",   "_LineStart",    "_LineStop", "_LineColumn"};
  // Rows count from 0 and a bar reaches 0.4 beyond the rows it joins: -0.4 to 0.4 covers L alone,
  // 0.6 to 2.4 covers M and H. H has no bar values of its own, so three rows give three markers
  // but two segments.
  const Node* data =
      d.data("LSMLinePhantom", cols,
             {{txt("L"), num(1), num(0), num(36.39), num(1), num(-0.4), num(0.4), num(1)},
              {txt("M"), num(2), num(1), num(26.39), num(2), num(0.6), num(2.4), num(2)},
              {txt("H"), num(3), num(2), num(21.67), missing(), missing(), missing(), missing()}});
  const Node* g =
      d.graph("LinesPlot", "Stat.KVL.Graphics.LSMLinesPlot", {data},
              {dyn("_Width", Value::of_int(600)), dyn("_Height", Value::of_int(316)),
               dyn("_Title", txt("Tukey Grouping")), dyn("Note1", txt("note <1> & more"))});
  const Scene s = graph_scene(read_graph(*g)[0]);
  ASSERT_EQ(s.panels.size(), 2u);
  EXPECT_EQ(s.panels[0].count(MarkKind::Marker), 3u);
  EXPECT_EQ(s.panels[1].count(MarkKind::Segment), 2u);
  EXPECT_EQ(s.panels[0].y.tick_labels, (std::vector<std::string>{"L", "M", "H"}));
  EXPECT_EQ(s.panels[1].x.shown, s.panels[0].x.shown) << "the two panels' rows line up";
  EXPECT_TRUE(s.panels[1].x.ticks.empty());
  EXPECT_EQ(s.width, 600);
  EXPECT_EQ(s.height, 316);
  EXPECT_EQ(s.notes, (std::vector<std::string>{"note <1> & more"}));
  EXPECT_TRUE(xmllint_accepts(svg_of(s)));
  const std::string png = paint_scene(s, ImageFormat::Png);
  // The checks below read up to byte 23. A PNG opens with an 8-byte signature, followed by the
  // IHDR chunk: length at 8, type at 12, width at 16 and height at 20.
  ASSERT_GE(png.size(), 24u);
  EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  // PNG integers are big-endian. Each byte passes through uint8_t first, because a plain char may
  // be signed and a byte of 0x80 or more would then spread ones into the higher bits. Width 600 is
  // stored as 00 00 02 58, that is 2 * 256 + 88.
  auto be32 = [&](size_t at) {
    return (static_cast<uint32_t>(static_cast<uint8_t>(png[at])) << 24) |
           (static_cast<uint32_t>(static_cast<uint8_t>(png[at + 1])) << 16) |
           (static_cast<uint32_t>(static_cast<uint8_t>(png[at + 2])) << 8) |
           static_cast<uint32_t>(static_cast<uint8_t>(png[at + 3]));
  };
  EXPECT_EQ(png.substr(12, 4), "IHDR");
  EXPECT_EQ(be32(16), 600u);
  EXPECT_EQ(be32(20), 316u);
}

// A cumulative response's lines plot: each "_LevMean<c>" column is a series
// of its own colour, named in the legend by "_LevName<c>".
TEST(RenderFamilies, LinesPlotOfACumulativeResponse) {
  GraphDocument d;
  const std::vector<std::string> cols = {"_Class1",    "_Row",      "_LevMean1",  "_LevMean2",
                                         "_LineStart", "_LineStop", "_LineColumn"};
  // There is no _LSMean column here, so the series have to come from the numbered _LevMean
  // columns. The last row lacks its second mean, which leaves three markers in the first colour
  // and two in the second.
  const Node* data =
      d.data("LSMLinePhantom", cols,
             {{txt("L"), num(0), num(0.2), num(0.6), num(-0.4), num(1.4), num(1)},
              {txt("M"), num(1), num(0.3), num(0.7), missing(), missing(), missing()},
              {txt("H"), num(2), num(0.5), missing(), missing(), missing(), missing()}});
  const Node* g = d.graph("LinesPlot", "Stat.KVL.Graphics.LSMLinesPlot", {data},
                          {dyn("_LevName1", txt("Low")), dyn("_LevName2", txt("Medium"))});
  const Scene s = graph_scene(read_graph(*g)[0]);
  ASSERT_EQ(s.panels.size(), 2u);
  EXPECT_EQ(count_marks(s, MarkKind::Marker, colors::series(0)), 3u);
  EXPECT_EQ(count_marks(s, MarkKind::Marker, colors::series(1)), 2u)
      << "the missing mean is skipped";
  ASSERT_EQ(s.legend.size(), 2u);
  EXPECT_EQ(s.legend[0].text, "Low");
  EXPECT_EQ(s.legend[1].text, "Medium");
  // The first series spans 0.2 to 0.5 and the second 0.6 to 0.7, so an axis fitted to either one
  // alone would fail one of these two checks.
  EXPECT_LE(s.panels[0].x.min, 0.2);
  EXPECT_GE(s.panels[0].x.max, 0.7) << "both series in the range";
  EXPECT_TRUE(xmllint_accepts(svg_of(s)));
}

TEST(RenderFamilies, SampleBoxPlotsVerticalAndHorizontal) {
  GraphDocument d;
  std::vector<std::vector<Value>> rows;
  std::vector<double> a, b;
  for (int i = 0; i < 40; ++i) {
    // Group a stays within 7 to 13 and group b within 1 to 3, so the 40 added to b below lies far
    // outside its box. The rows alternate between the groups, which means the values must be
    // collected by name.
    const double va = std::sin(i * 1.3) * 3 + 10, vb = std::cos(i * 0.7) + 2;
    a.push_back(va);
    b.push_back(vb);
    rows.push_back({num(va), txt("a"), num(i + 1)});
    rows.push_back({num(vb), txt("b - c"), num(i + 1)});
  }
  rows.push_back({num(40), txt("b - c"), num(41)});  // an outlier of b
  b.push_back(40);
  rows.push_back({num(HUGE_VAL), txt("a"), num(41)});   // skipped
  rows.push_back({missing(), txt("none"), num(1)});     // a group without values
  // The difference of these two values is 3.4e308, which overflows a double to infinity. A scale
  // or a box computed from max - min without care would turn into infinities or NaN; the test asks
  // for exact finite axis ends and an SVG that still parses.
  rows.push_back({num(1.7e308), txt("huge"), num(1)});  // values at the ends of the doubles
  rows.push_back({num(-1.7e308), txt("huge"), num(2)});
  const Node* data = d.data("EstPanelData", {"Estimate", "Group", "Sample"}, rows);
  for (const char* t :
       {"Stat.QPO.Graphics.SampleBoxPlot", "Stat.QPO.Graphics.SampleBoxPlotHoriz"}) {
    const bool horiz = std::strstr(t, "Horiz") != nullptr;
    const Node* g = d.graph("BoxPlot", t, {data},
                            {dyn("_TITLE", txt("Samples")), dyn("_XVAR", txt("Group")),
                             dyn("_YVAR", txt("Estimate")), dyn("_DATALABEL", txt("SampleNo"))});
    const Scene s = graph_scene(read_graph(*g)[0]);
    const Panel& p = s.panels.at(0);
    // Boxes for a, b - c and huge. The group none has no values and so no box, but it keeps its
    // place among the category ticks below.
    EXPECT_EQ(p.count(MarkKind::Rect), 3u) << t;
    EXPECT_EQ(p.count(MarkKind::Marker), 1u) << t << ": the one outlier";
    // The horizontal form swaps the roles of the axes, so categories lie on y and values on x.
    // Choosing the axes here lets both templates share the same expectations.
    const Axis& cat = horiz ? p.y : p.x;
    const Axis& val = horiz ? p.x : p.y;
    EXPECT_EQ(cat.tick_labels, (std::vector<std::string>{"a", "b - c", "none", "huge"}));
    EXPECT_EQ(val.min, -1.7e308);
    EXPECT_EQ(val.max, 1.7e308);
    // The vector a was filled without the infinite row, so equal hinges also show that the plot
    // left that value out.
    const BoxStats want = box_stats(a);
    // Relies on the first group's box being the first mark of the panel, with its low corner
    // before its high one. Drawing anything ahead of the boxes would break this lookup.
    const Mark& box = p.marks[0];
    const double low = horiz ? box.points[0].first : box.points[0].second;
    const double high = horiz ? box.points[1].first : box.points[1].second;
    EXPECT_EQ(low, want.hinge_low);
    EXPECT_EQ(high, want.hinge_high);
    EXPECT_TRUE(xmllint_accepts(svg_of(s)));
  }
}

// Distribution panels: the layout of the slots, each with a histogram, the
// kernel and normal densities and, with "_BOX", a box beneath.
TEST(RenderFamilies, DistributionPanels) {
  GraphDocument d;
  std::vector<std::vector<Value>> rows;
  std::vector<double> est1;
  for (int i = 0; i < 300; ++i) {
    const double v = std::sin(i * 0.37) + 0.01 * i;
    est1.push_back(v);
    rows.push_back({num(v), num(-v), num(2 * v)});
  }
  const Node* data = d.data("EstPanelData", {"Est1", "Est2", "Est3"}, rows);
  struct Case {
    int box;
    size_t panels;
  };
  // Four plots are announced in a 2 by 2 grid, but only three slots get variables, and the fourth
  // adds no panel. With boxes each slot yields a histogram and a box, hence 6 panels and twice the
  // rows, 4; without them it is 3 panels in 2 rows.
  for (const Case& c : {Case{1, 6}, Case{0, 3}}) {
    std::vector<qor::output::Dynamic> dyns = {dyn("_TITLE", txt("Distribution")),
                                              dyn("_NPLOTS", Value::of_int(4)),
                                              dyn("_NROWS", Value::of_int(2)),
                                              dyn("_NCOLS", Value::of_int(2)),
                                              dyn("_LEGEND", Value::of_int(1)),
                                              dyn("_BOX", Value::of_int(c.box)),
                                              dyn("_ROWWEIGHTS", txt(c.box ? "0.7 0.3 " : "1 0 ")),
                                              dyn("_VIEWMIN", num(-5)),
                                              dyn("_VIEWMAX", num(7))};
    for (int slot = 1; slot <= 3; ++slot) {
      const std::string s = std::to_string(slot);
      // Each slot's dynamics carry its number as a suffix, so slot 2 reads Est2 through _BVAR2,
      // _HVAR2, _KVAR2 and _NVAR2.
      for (const char* k : {"_BVAR", "_HVAR", "_KVAR", "_NVAR"}) {
        dyns.push_back(dyn(k + s, txt("Est" + s)));
      }
      dyns.push_back(dyn("_NAM" + s, txt("level " + s)));
    }
    const Node* g = d.graph("DistPanel", "Stat.QPO.Graphics.DistPanel", {data}, dyns);
    const Scene s = graph_scene(read_graph(*g)[0]);
    EXPECT_EQ(s.panels.size(), c.panels);
    EXPECT_EQ(s.rows, c.box ? 4 : 2);
    EXPECT_EQ(s.cols, 2);
    const Histogram h = histogram_sturges(est1);
    size_t density_panels = 0;
    for (const Panel& p : s.panels) {
      // Picks the histogram panel of slot 1, the one that est1 can be compared with. The counter
      // checked after the loop makes sure that exactly one such panel was found, since otherwise
      // these expectations could be skipped unnoticed.
      if (p.title != "level 1") continue;
      ++density_panels;
      EXPECT_EQ(p.count(MarkKind::Rect), h.counts.size());
      EXPECT_EQ(count_marks(s, MarkKind::Line, colors::kRed), 3u) << "a kernel curve per slot";
      EXPECT_EQ(count_marks(s, MarkKind::Line, colors::kGreen), 3u) << "a normal curve per slot";
      EXPECT_LE(p.x.min, -5);
      EXPECT_GE(p.x.max, 7) << "the panels' shared range";
      for (size_t i = 0; i < h.counts.size(); ++i) {
        // The bars must be the first marks of the panel, in bin order, ahead of the density
        // curves. The second corner is the top of a bar, and its height is the bin's density, not
        // its count, so bars and curves share one scale.
        EXPECT_DOUBLE_EQ(p.marks[i].points[1].second, h.density[i]);
      }
    }
    EXPECT_EQ(density_panels, 1u);
    EXPECT_EQ(s.legend.size(), 3u);
    EXPECT_TRUE(xmllint_accepts(svg_of(s)));
    // With boxes, each box sits under its histogram on its scale and carries
    // the axis, titled by the estimate.
    for (size_t i = 0; c.box && i < s.panels.size(); ++i) {
      const Panel& p = s.panels[i];
      if (p.title.empty()) {
        EXPECT_TRUE(p.x.shown);
        EXPECT_FALSE(p.y.shown);
        EXPECT_FALSE(p.x.label.empty());
      } else {
        EXPECT_FALSE(p.x.shown) << "the box under it carries the axis";
      }
    }
  }
}

// Panels share the view range only when it suits every plot: estimates far
// apart (a difference near 0 beside means near 40) keep their own ranges,
// where a shared one would squeeze each histogram into a spike.
TEST(RenderFamilies, DistributionPanelsShareARangeThatSuitsThem) {
  GraphDocument d;
  std::vector<std::vector<Value>> rows;
  for (int i = 0; i < 200; ++i) {
    const double e = std::sin(i * 0.71);
    // Est1 lies within 39 to 41, Est2 within 39 to 43 and Est3 within -0.1 to 0.1. The first two
    // fit one range of 39 to 43; adding the third stretches it to 43.1, of which Est3 would fill
    // about 0.2.
    rows.push_back({num(40 + e), num(41 + 2 * e), num(0.1 * e)});
  }
  const Node* data = d.data("EstPanelData", {"Est1", "Est2", "Est3"}, rows);
  for (int slots : {2, 3}) {
    SCOPED_TRACE(slots);
    std::vector<qor::output::Dynamic> dyns = {
        dyn("_NPLOTS", Value::of_int(slots)), dyn("_NROWS", Value::of_int(1)),
        dyn("_NCOLS", Value::of_int(slots)), dyn("_VIEWMIN", num(slots == 2 ? 39 : -0.1)),
        dyn("_VIEWMAX", num(43))};
    for (int k = 1; k <= slots; ++k) {
      dyns.push_back(dyn("_HVAR" + std::to_string(k), txt("Est" + std::to_string(k))));
      dyns.push_back(dyn("_NAM" + std::to_string(k), txt("estimate " + std::to_string(k))));
    }
    // The template is named Q.DistPanel, so the family is found by its ending alone.
    const Scene s = graph_scene(read_graph(*d.graph("DistPanel", "Q.DistPanel", {data}, dyns))[0]);
    ASSERT_EQ(s.panels.size(), static_cast<size_t>(slots));
    for (const Panel& p : s.panels) {
      EXPECT_EQ(p.x.label, p.title);
      if (slots == 2) {
        EXPECT_LE(p.x.min, 39);
        EXPECT_GE(p.x.max, 43) << "the shared range";
      } else {
        EXPECT_GT(p.x.max - p.x.min, 0) << p.title;
        // The widest estimate spans at most 4, so 4.5 leaves some room for padding while staying
        // far below the shared 43.1.
        EXPECT_LT(p.x.max - p.x.min, 4.5) << p.title << ": its own range";
      }
    }
  }
}

// Empty or all-missing data: every family draws its axes and a "no data" note;
// texts with markup characters and bytes that are not UTF-8 stay valid SVG.
TEST(RenderFamilies, NoDataAndEscapedTexts) {
  const char* templates[] = {"Stat.Graphics.MeanPlot",          "Stat.Graphics.DiffPlot",
                             "Stat.Graphics.ControlPlot",       "Stat.KVL.Graphics.LSMLinesPlot",
                             "Stat.QPO.Graphics.SampleBoxPlot", "Stat.QPO.Graphics.DistPanel",
                             "Stat.QPO.Graphics.DistPlot"};
  GraphDocument d;
  // Two ways of having nothing to draw: a table with columns but no rows, and one whose row names
  // a group but has no values. The second carries both mean and Mean because the mean plot and the
  // control plot tests use different spellings.
  const Node* empty = d.data("Empty", {"mean", "Estimate", "Est1"}, {});
  const Node* missing_rows = d.data(
      "Missing", {"Position", "mean", "Mean", "Estimate", "Group", "Est1", "lsm", "lsm_"},
      {{num(1), missing(), missing(), missing(), txt("g"), missing(), missing(), missing()}});
  for (const char* t : templates) {
    for (const Node* data : {empty, missing_rows}) {
      const Node* g = d.graph(
          "G", t, {data},
          {dyn("_Title", txt("a < b & \"c\" \xe9")), dyn("_XVAR", txt("Group")),
           dyn("_YVAR", txt("Estimate")), dyn("_HVAR", txt("Est1")), dyn("_NVAR", txt("Est1")),
           dyn("_NPLOTS", Value::of_int(1)), dyn("_HVAR1", txt("Est1"))});
      const Scene s = graph_scene(read_graph(*g)[0]);
      bool noted = false;
      for (const Panel& p : s.panels) noted = noted || p.note == "no data";
      EXPECT_TRUE(noted) << t << " " << data->name;
      EXPECT_TRUE(xmllint_accepts(svg_of(s))) << t;
    }
  }
}

TEST(RenderFamilies, OtherTemplatesGetThePlainPage) {
  GraphDocument d;
  // The second column holds a number in one row and a text in the next, so the page has to print
  // cells of either type.
  const Node* data =
      d.data("PhantomFit", {"_XCONT1", "_PREDICTED"}, {{num(1), num(2)}, {num(2), txt("<&>")}});
  const Node* g = d.graph("FitPlot", "QPO.Graphics.NoSuchPlot", {data},
                          {dyn("_XVAR", txt("_XCONT1")), dyn("_LABEL", txt("x < y & z"))});
  const Scene s = graph_scene(read_graph(*g)[0]);
  EXPECT_TRUE(s.panels.empty());
  // Must stop the test when it fails, since the first and last lines are read directly below.
  ASSERT_GE(s.lines.size(), 6u);
  EXPECT_EQ(s.lines[0], "Graph FitPlot (template QPO.Graphics.NoSuchPlot)");
  // The lines keep their texts raw; markup is escaped when the SVG is painted, which the xmllint
  // check then confirms. Escaping here already would show the entities themselves on the page and
  // in the PNG.
  EXPECT_NE(std::find(s.lines.begin(), s.lines.end(), "  _LABEL = x < y & z"), s.lines.end());
  EXPECT_EQ(s.lines.back(), "  2  <&>");
  EXPECT_TRUE(xmllint_accepts(svg_of(s)));
  // A scene without panels must paint as PNG too. The signature's first byte is not a letter, so
  // the name starts at offset 1.
  EXPECT_EQ(paint_scene(s, ImageFormat::Png).substr(1, 3), "PNG");
}

}  // namespace
}  // namespace kelvorin_test
