// The fit-plot, diagnostics and odds-ratio families of the graph renderer:
// for each family a captured graph over observation and fit data, its marks
// by kind, its axis ranges, a valid SVG document and a PNG; the graph without
// rows, non-finite values and escaped texts; the Q-Q positions against R
// (tests/reference/fitplots/make_fitplots.R).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "qorhost/render/families.h"
#include "qorhost/render/graph_data.h"
#include "qorhost/render/painter.h"
#include "qorhost/render/plot_stats.h"
#include "tests/qorhost/render_support.h"
#include "tests/support/reference_csv.h"

namespace kelvorin_test {
namespace {

using namespace qor::render;
using qor::output::Dynamic;
using qor::output::Node;
using qor::output::Value;

const double kInf = std::numeric_limits<double>::infinity();

// Observation data (x, y, class, group, residual statistics) and fit data
// (a grid with limits, class levels) as the fit plots register them.
struct FitDocument {
  GraphDocument d;
  const Node* obs;
  const Node* fit;

  FitDocument() {
    std::vector<std::vector<Value>> o;
    const char* classes[] = {"a", "b", "c"};
    for (int i = 0; i < 12; ++i) {
      const double x = i, y = 2 + 0.5 * i + ((i % 3) - 1) * 0.3;
      o.push_back({num(x), num(y), txt(classes[i % 3]), txt(i < 6 ? "g1" : "g2"), num(i + 1),
                   num(y - 0.2), num(0.1 * (i % 4) - 0.15), num(0.05 + 0.01 * i),
                   num(0.2 * (i % 5) - 0.4), num(0.01 * i), num(x + 1),
                   txt(i == 11 ? "Outlier" : "")});
    }
    // A row with a non-finite response is skipped.
    o.push_back({num(3), num(kInf), txt("a"), txt("g1"), num(13), num(1), num(kInf), num(0.1),
                 num(0.1), num(0.1), num(4), missing()});
    obs = d.data("PhantomObs",
                 {"_X3", "_YVAR", "_XCLAS_OBS", "_GROUP_OBS", "Observation", "Predicted",
                  "Residual", "Leverage", "RStudent", "CooksD", "_X4", "_RsByLevGroup"},
                 o, {dyn("_NOBS", num(12)), dyn("_RSQUARE", num(0.9))});
    std::vector<std::vector<Value>> f;
    for (int g = 0; g < 2; ++g) {
      for (int k = 0; k <= 10; ++k) {
        const double x = 1.1 * k, p = 2 + 0.5 * x + g;
        f.push_back({num(x), num(0.3 * (k % 3)), num(p), num(p - 0.5), num(p + 0.5), num(p - 1),
                     num(p + 1), txt(g == 0 ? "g1" : "g2"),
                     txt(k % 3 == 0   ? "a"
                         : k % 3 == 1 ? "b"
                                      : "c")});
      }
    }
    fit = d.data("PhantomFit",
                 {"_XCONT1", "_XCONT2", "_Predicted_FIT", "_LCLM_FIT", "_UCLM_FIT", "_LCL_FIT",
                  "_UCL_FIT", "_GROUP_FIT", "_XCLAS"},
                 f);
  }
};

struct FamilyCase {
  const char* graph_template;
  std::vector<Dynamic> dynamics;
  bool with_fit;
  // The least marks of each kind: lines, bands, rects, markers, segments.
  size_t lines, bands, rects, markers, segments;
  int panels;
  // Every panel's x and y range covers these values (NaN: not checked).
  double x_lo, x_hi, y_lo, y_hi;
};

std::vector<Dynamic> curve_dynamics(std::vector<Dynamic> more = {}) {
  std::vector<Dynamic> d = {dyn("_XVAR", txt("_XCONT1")),   dyn("_Y", txt("_Predicted_FIT")),
                            dyn("_XVAR_OBS", txt("_X3")),   dyn("_Y_OBS", txt("_YVAR")),
                            dyn("_LCLM", txt("_LCLM_FIT")), dyn("_UCLM", txt("_UCLM_FIT")),
                            dyn("_LCL", txt("_LCL_FIT")),   dyn("_UCL", txt("_UCL_FIT"))};
  d.insert(d.end(), more.begin(), more.end());
  return d;
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();

class RenderFitFamilies : public ::testing::TestWithParam<FamilyCase> {};

size_t count_all(const Scene& s, MarkKind kind) {
  size_t n = 0;
  for (const Panel& p : s.panels) n += p.count(kind);
  return n;
}

TEST_P(RenderFitFamilies, MarksAxesSvgAndPng) {
  const FamilyCase c = GetParam();
  FitDocument doc;
  std::vector<const Node*> data = {doc.obs};
  if (c.with_fit) data.push_back(doc.fit);
  const Node* g =
      doc.d.graph("G", std::string("Stat.Reg.Graphics") + c.graph_template, data, c.dynamics);
  const std::vector<GraphData> parts = read_graph(*g);
  ASSERT_EQ(parts.size(), 1u);
  ASSERT_NE(family_for_template(g->template_name), nullptr);
  const Scene s = graph_scene(parts[0]);
  EXPECT_EQ(static_cast<int>(s.panels.size()), c.panels);
  EXPECT_GE(count_all(s, MarkKind::Line), c.lines);
  EXPECT_GE(count_all(s, MarkKind::Band), c.bands);
  EXPECT_GE(count_all(s, MarkKind::Rect), c.rects);
  EXPECT_GE(count_all(s, MarkKind::Marker), c.markers);
  EXPECT_GE(count_all(s, MarkKind::Segment), c.segments);
  if (!std::isnan(c.x_lo)) {
    const Panel& p = s.panels[0];
    EXPECT_LE(p.x.min, c.x_lo);
    EXPECT_GE(p.x.max, c.x_hi);
    EXPECT_LE(p.y.min, c.y_lo);
    EXPECT_GE(p.y.max, c.y_hi);
    EXPECT_TRUE(std::isfinite(p.y.max)) << "the infinite response is skipped";
  }
  for (const Panel& p : s.panels) EXPECT_EQ(p.note, "") << c.graph_template;
  const std::string svg = paint_scene(s, ImageFormat::Svg);
  EXPECT_TRUE(xmllint_accepts(svg));
  const std::string png = paint_scene(s, ImageFormat::Png);
  ASSERT_GE(png.size(), 8u);
  EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
}

INSTANTIATE_TEST_SUITE_P(
    Families, RenderFitFamilies,
    ::testing::Values(
        // One curve: the fit line, the CLM band, the two CLI lines, the
        // observations; y covers the prediction limits (1 .. 8.5).
        FamilyCase{".Fit", curve_dynamics(), true, 3, 1, 0, 1, 0, 1, 0, 11, 1, 8.5},
        FamilyCase{".ANCOVAPlot",
                   curve_dynamics({dyn("_GROUP", txt("_GROUP_FIT")),
                                   dyn("_GROUP_OBS", txt("_GROUP_OBS"))}),
                   true, 6, 2, 0, 2, 0, 1, 0, 11, 1, 9.5},
        FamilyCase{".ConditionalFit",
                   {dyn("_XVAR1", txt("_XCONT1")), dyn("_XVAR2", txt("_XCONT2")),
                    dyn("_Y", txt("_Predicted_FIT")), dyn("_XVAR_OBS1", txt("_X3")),
                    dyn("_Y_OBS", txt("_YVAR")), dyn("_LCLM", txt("_LCLM_FIT")),
                    dyn("_UCLM", txt("_UCLM_FIT"))},
                   true,
                   3,
                   3,
                   0,
                   1,
                   0,
                   1,
                   0,
                   11,
                   1.5,
                   9},
        FamilyCase{".ContourFit",
                   {dyn("_XVAR1", txt("_XCONT1")), dyn("_XVAR2", txt("_XCONT2")),
                    dyn("_Y", txt("_Predicted_FIT")), dyn("_XVAR_OBS1", txt("_X3")),
                    dyn("_XVAR_OBS2", txt("Leverage")), dyn("_Y_OBS", txt("_YVAR")),
                    dyn("_SHOWMARKER", num(1)), dyn("_YMIN", num(0)), dyn("_YMAX", num(10))},
                   true,
                   0,
                   0,
                   22,
                   12,
                   0,
                   1,
                   0,
                   11,
                   0,
                   0.6},
        FamilyCase{
            ".FitBoxPlot",
            {dyn("_XVAR_OBS", txt("_XCLAS_OBS")), dyn("_Y_OBS", txt("_YVAR")),
             dyn("_SHOWINSET", num(1)), dyn("_OVERALLF", num(12.5)), dyn("_OVERALLP", num(0.001))},
            false,
            0,
            0,
            3,
            0,
            9,
            1,
            0.5,
            3.5,
            2,
            7.5},
        FamilyCase{".IntPlot",
                   {dyn("_XVAR", txt("_XCLAS")), dyn("_Y", txt("_Predicted_FIT")),
                    dyn("_XVAR_OBS", txt("_XCLAS_OBS")), dyn("_Y_OBS", txt("_YVAR")),
                    dyn("_GROUP", txt("_GROUP_FIT")), dyn("_GROUP_OBS", txt("_GROUP_OBS")),
                    dyn("_LCLM", txt("_LCLM_FIT")), dyn("_UCLM", txt("_UCLM_FIT"))},
                   true,
                   2,
                   0,
                   0,
                   12,
                   22,
                   1,
                   0.5,
                   3.5,
                   1.5,
                   9.0},
        FamilyCase{".NestPlot",
                   {dyn("_XVAR_OBS", txt("_XCLAS_OBS")), dyn("_Y_OBS", txt("_YVAR")),
                    dyn("_GROUP_OBS", txt("_GROUP_OBS"))},
                   false,
                   2,
                   0,
                   0,
                   12,
                   0,
                   1,
                   0.5,
                   3.5,
                   2,
                   7.5},
        FamilyCase{".FitSummary",
                   {dyn("Residual", txt("Residual")), dyn("Predicted", txt("Predicted")),
                    dyn("Dependent", txt("_YVAR")), dyn("CooksD", txt("CooksD"))},
                   false,
                   2,
                   0,
                   4,
                   7,
                   12,
                   10,  // the residual-fit spread in two halves
                   kNaN,
                   0,
                   0,
                   0},
        FamilyCase{".ResidualByPredicted", {}, false, 0, 0, 0, 1, 1, 1, 1.8, 7.3, -0.15, 0.15},
        FamilyCase{".RStudentByPredicted", {}, false, 0, 0, 0, 1, 1, 1, 1.8, 7.3, -0.4, 0.4},
        FamilyCase{".RStudentByLeverage", {}, false, 0, 0, 0, 2, 0, 1, 0.05, 0.16, -0.4, 0.4},
        FamilyCase{".QQ", {}, false, 0, 0, 0, 1, 0, 1, -1.6, 1.6, -0.15, 0.15},
        FamilyCase{".ObservedByPredicted",
                   {dyn("Dependent", txt("_YVAR"))},
                   false,
                   0,
                   0,
                   0,
                   1,
                   1,
                   1,
                   1.8,
                   7.3,
                   1.7,
                   7.5},
        FamilyCase{".CooksD", {}, false, 0, 0, 0, 0, 12, 1, 1, 12, 0, 0.11},
        FamilyCase{".ResidualHistogram", {}, false, 2, 0, 4, 0, 0, 1, -0.15, 0.15, 0, 1},
        FamilyCase{".RF", {}, false, 0, 0, 0, 2, 0, 2, 0, 1, -2.7, 2.7},
        FamilyCase{".ResidualBoxplot", {}, false, 0, 0, 1, 0, 4, 1, 1, 1, -0.15, 0.15},
        FamilyCase{".AbsoluteResidual", {}, false, 0, 0, 0, 1, 0, 1, 1.8, 7.3, 0.05, 0.15},
        FamilyCase{
            ".Residual", {dyn("_XVAR1", txt("_X3"))}, false, 0, 0, 0, 1, 1, 1, 0, 11, -0.15, 0.15},
        FamilyCase{".ResidualPanel",
                   {dyn("_XVAR1", txt("_X3")), dyn("_XVAR2", txt("_X4")), dyn("_MAKEPLOT1", num(1)),
                    dyn("_MAKEPLOT2", num(1)), dyn("_MAKEPLOT3", missing()), dyn("_NPLOTS", num(2)),
                    dyn("_NROWS", num(1)), dyn("_NCOLS", num(2))},
                   false,
                   0,
                   0,
                   0,
                   2,
                   2,
                   2,
                   0,
                   11,
                   -0.15,
                   0.15}),
    [](const auto& info) {
      std::string n = info.param.graph_template + 1;
      return n;
    });

// The odds-ratio plot: one marker and one limit per row, on a log axis
// labelled by the ratios, bars or serifs by the limit style, the reference
// line; chosen for any template when the graph names _ODDSRATIO.
TEST(RenderFitFamilies, OddsRatioPlot) {
  const struct {
    const char* graph_template;
    std::vector<Dynamic> style;
    size_t rects, segments;  // limits as bars, or lines (with two serifs each)
    bool log_axis;
  } cases[] = {
      {"Stat.Logistic.Graphics.ORPlot",
       {dyn("_CLDISPLAY", txt("LINE")), dyn("_SERIF", txt("SERIF")), dyn("_TYPE", txt("LOG"))},
       0,
       3 * 3 + 1,
       true},
      {"Stat.Logistic.Graphics.ORPlot",
       {dyn("_CLDISPLAY", txt("BAR")), dyn("_SERIF", txt("NONE")), dyn("_TYPE", txt("LINEAR"))},
       3,
       1,
       false},
      {"Stat.Logistic.Graphics.OddsPanels",
       {dyn("_CLDISPLAY", txt("LINE")), dyn("_SERIF", txt("NONE")), dyn("_TYPE", txt("LOG"))},
       0,
       3 + 1,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.graph_template);
    GraphDocument d;
    const Node* data = d.data("ORData", {"Effect", "OddsRatioEst", "LowerCL", "UpperCL"},
                              {{txt("dose 1 vs 2"), num(2), num(1.2), num(4)},
                               {txt("age <&> 5"), num(0.5), num(0.2), num(0.9)},
                               {txt("sex"), num(1.5), num(0.8), num(3)},
                               {txt("bad"), num(-kInf), num(1), num(2)}});
    std::vector<Dynamic> dyns = {dyn("_ODDSRATIO", txt("OddsRatioEst")),
                                 dyn("_LOWER", txt("LowerCL")),
                                 dyn("_UPPER", txt("UpperCL")),
                                 dyn("_EFFECT", txt("Effect")),
                                 dyn("_REFLINE", num(1)),
                                 dyn("_ORLABEL", txt("Odds Ratio"))};
    dyns.insert(dyns.end(), c.style.begin(), c.style.end());
    const Node* g = d.graph("ORPlot", c.graph_template, {data}, dyns);
    const Scene s = graph_scene(read_graph(*g)[0]);
    ASSERT_EQ(s.panels.size(), 1u);
    const Panel& p = s.panels[0];
    EXPECT_EQ(p.count(MarkKind::Rect), c.rects);
    EXPECT_EQ(p.count(MarkKind::Segment), c.segments);
    ASSERT_EQ(p.count(MarkKind::Marker), 1u);
    size_t centres = 0;
    for (const Mark& m : p.marks) centres += m.kind == MarkKind::Marker ? m.points.size() : 0;
    EXPECT_EQ(centres, 3u) << "the non-finite ratio is skipped";
    EXPECT_EQ(p.y.tick_labels.size(), 3u);
    EXPECT_TRUE(p.y.reversed);
    if (c.log_axis) {
      EXPECT_LE(p.x.min, std::log10(0.2));
      EXPECT_GE(p.x.max, std::log10(4));
      // Ticks at readable ratios: 1, 2 and 5 times the powers of ten.
      EXPECT_EQ(p.x.tick_labels, (std::vector<std::string>{"0.2", "0.5", "1", "2"}));
      ASSERT_EQ(p.x.ticks.size(), 4u);
      EXPECT_DOUBLE_EQ(p.x.ticks[0], std::log10(0.2));
    } else {
      EXPECT_LE(p.x.min, 0.2);
      EXPECT_GE(p.x.max, 4);
    }
    // The effect texts hold markup characters; the document stays valid.
    EXPECT_TRUE(xmllint_accepts(paint_scene(s, ImageFormat::Svg)));
  }
}

// A log odds-ratio axis over decades is ticked at the powers of ten; over
// less than a decade at every whole multiple of one.
TEST(RenderFitFamilies, OddsRatioAxisTicksAtReadableRatios) {
  const struct {
    double lower, upper;
    std::vector<std::string> labels;
  } cases[] = {
      {1e-6, 0.5, {"1e-06", "1e-05", "0.0001", "0.001", "0.01", "0.1"}},
      {1.25, 1.85, {"1.3", "1.4", "1.5", "1.6", "1.7", "1.8"}},
  };
  for (const auto& c : cases) {
    GraphDocument d;
    const Node* data =
        d.data("ORData", {"Effect", "OddsRatioEst", "LowerCL", "UpperCL"},
               {{txt("x"), num(std::sqrt(c.lower * c.upper)), num(c.lower), num(c.upper)}});
    const Node* g = d.graph(
        "ORPlot", "Stat.Logistic.Graphics.ORPlot", {data},
        {dyn("_ODDSRATIO", txt("OddsRatioEst")), dyn("_LOWER", txt("LowerCL")),
         dyn("_UPPER", txt("UpperCL")), dyn("_EFFECT", txt("Effect")), dyn("_TYPE", txt("LOG"))});
    const Scene s = graph_scene(read_graph(*g)[0]);
    EXPECT_EQ(s.panels.at(0).x.tick_labels, c.labels) << c.lower << " to " << c.upper;
  }
}

// Without rows every family draws its axes and says "no data".
TEST(RenderFitFamilies, NoRowsNoData) {
  const char* templates[] = {".Fit",        ".ConditionalFit", ".ContourFit", ".ANCOVAPlot",
                             ".FitBoxPlot", ".IntPlot",        ".NestPlot",   ".QQ",
                             ".CooksD",     ".Residual",       ".ORPlot"};
  for (const char* t : templates) {
    SCOPED_TRACE(t);
    GraphDocument d;
    const Node* data = d.data("PhantomObs", {"_YVAR", "Residual"}, {});
    const Node* g = d.graph("G", std::string("Stat.Reg.Graphics") + t, {data},
                            {dyn("_Y_OBS", txt("_YVAR")), dyn("_XVAR1", txt("Residual"))});
    const Scene s = graph_scene(read_graph(*g)[0]);
    ASSERT_FALSE(s.panels.empty());
    EXPECT_EQ(s.panels[0].note, "no data");
    EXPECT_LT(s.panels[0].x.min, s.panels[0].x.max);
    EXPECT_TRUE(xmllint_accepts(paint_scene(s, ImageFormat::Svg)));
  }
}

std::vector<const Mark*> red_segments(const Panel& p) {
  std::vector<const Mark*> out;
  for (const Mark& m : p.marks) {
    if (m.kind == MarkKind::Segment && m.stroke == colors::kRed) out.push_back(&m);
  }
  return out;
}

// The diagnostics panel reads as a report: the fit statistics as an inset;
// the residual-fit spread as two halves on one scale; the outlier cutoffs at
// plus and minus 2, the leverage cutoff at 2p/n, Cook's D's at 4/n; the Q-Q
// line of the residuals' mean and standard deviation; the observation axis
// over the observations; the leverage groups named in the legend.
TEST(RenderFitFamilies, DiagnosticsPanelCutoffsInsetAndSpread) {
  FitDocument doc;
  const Node* g = doc.d.graph("DiagnosticsPanel", "Stat.Reg.Graphics.FitSummary", {doc.obs},
                              {dyn("Residual", txt("Residual")), dyn("Predicted", txt("Predicted")),
                               dyn("Dependent", txt("_YVAR")), dyn("CooksD", txt("CooksD")),
                               dyn("_NPARM", num(2)), dyn("_DEPLABEL", txt("Yield"))});
  const Scene s = graph_scene(read_graph(*g)[0]);
  ASSERT_EQ(s.panels.size(), 10u);
  const Panel& stats = s.panels[9];
  EXPECT_FALSE(stats.x.shown || stats.y.shown);
  EXPECT_EQ(stats.inset,
            (std::vector<std::string>{"Observations  12", "Parameters  2", "R-Square  0.9"}));
  // The spread: two halves of one cell, each proportion over [0, 1], one
  // vertical scale, the right half's ticks unlabelled.
  const Panel& fit = s.panels[7];
  const Panel& res = s.panels[8];
  EXPECT_EQ(fit.row, res.row);
  EXPECT_EQ(res.col, fit.col + 1);
  for (const Panel* h : {&fit, &res}) {
    EXPECT_LE(h->x.min, 0.0);
    EXPECT_GE(h->x.max, 1.0);
    EXPECT_LT(h->x.max - h->x.min, 1.2);
    EXPECT_EQ(h->y.min, fit.y.min);
    EXPECT_EQ(h->y.max, fit.y.max);
  }
  for (const std::string& t : res.y.tick_labels) EXPECT_EQ(t, "");
  // Cutoffs.
  const auto heights = [](const std::vector<const Mark*>& m) {
    std::vector<double> out;
    for (const Mark* k : m) {
      if (k->points[0].second == k->points[1].second) out.push_back(k->points[0].second);
    }
    return out;
  };
  EXPECT_EQ(heights(red_segments(s.panels[1])), (std::vector<double>{-2, 2}));
  const auto leverage = red_segments(s.panels[2]);
  EXPECT_EQ(heights(leverage), (std::vector<double>{-2, 2}));
  ASSERT_EQ(leverage.size(), 3u);
  EXPECT_DOUBLE_EQ(leverage[2]->points[0].first, 2.0 * 2 / 12) << "2p/n";
  EXPECT_EQ(heights(red_segments(s.panels[5])), (std::vector<double>{4.0 / 12}));
  // The observation axis spans the observations, not a round range around them.
  EXPECT_GT(s.panels[5].x.min, 0.0);
  EXPECT_LT(s.panels[5].x.max, 14.0);  // 13 observations
  // The Q-Q line: slope the residuals' standard deviation.
  std::vector<double> residuals;
  for (int i = 0; i < 12; ++i) residuals.push_back(0.1 * (i % 4) - 0.15);
  const auto qq = red_segments(s.panels[3]);
  ASSERT_EQ(qq.size(), 1u);
  const auto& [a, b] = std::pair{qq[0]->points[0], qq[0]->points[1]};
  EXPECT_NEAR((b.second - a.second) / (b.first - a.first), sample_sd(residuals), 1e-12);
  EXPECT_EQ(s.panels[4].y.label, "Yield");
  // The leverage groups: the labelled one in the legend, in its colour; the
  // histogram's curves beside it.
  const auto has = [&](const std::string& text) {
    for (const LegendEntry& e : s.legend) {
      if (e.text == text) return true;
    }
    return false;
  };
  EXPECT_TRUE(has("Outlier"));
  EXPECT_TRUE(has("Normal") && has("Kernel"));
}

// The Q-Q positions are R's qnorm(ppoints(n, a = 3/8)).
TEST(RenderFitFamilies, QQPositionsMatchR) {
  const auto ref = read_reference_csv("fitplots/qq.csv");
  ASSERT_EQ(ref.rows.size(), 10u);
  std::vector<double> values = {5, 3, 9, 1, 7, 2, 8, 4, 10, 6};
  const auto points = qq_points(values);
  ASSERT_EQ(points.size(), 10u);
  for (size_t i = 0; i < 10; ++i) {
    EXPECT_NEAR(points[i].first, ref.rows[i][0], 1e-9 * std::fabs(ref.rows[i][0])) << i;
    EXPECT_EQ(points[i].second, static_cast<double>(i + 1));
  }
}

}  // namespace
}  // namespace kelvorin_test
