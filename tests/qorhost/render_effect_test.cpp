// The effect-plot families of the graph renderer: fit and sliced-fit plots
// (curves, limit bands, observations, groups), box plots of the observations
// with predictions, interaction panels, mosaic plots, and the panels and
// matrices of each. Scenes are checked by their marks and axis ranges, the
// SVG by xmllint; never by pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "qorhost/render/families.h"
#include "qorhost/render/graph_data.h"
#include "qorhost/render/painter.h"
#include "tests/qorhost/render_support.h"

namespace kelvorin_test {
namespace {

using namespace qor::render;
using qor::output::Dynamic;
using qor::output::Node;
using qor::output::Value;

size_t count(const Scene& s, MarkKind kind) {
  size_t n = 0;
  for (const Panel& p : s.panels) n += p.count(kind);
  return n;
}

std::vector<const Mark*> marks(const Panel& p, MarkKind kind) {
  std::vector<const Mark*> out;
  for (const Mark& m : p.marks) {
    if (m.kind == kind) out.push_back(&m);
  }
  return out;
}

std::string svg_of(const Scene& s) { return paint_scene(s, ImageFormat::Svg); }

Scene scene_of(const Node* g, size_t part = 0) {
  const std::vector<GraphData> parts = read_graph(*g);
  return part < parts.size() ? graph_scene(parts[part]) : Scene{};
}

// The dynamics the template choice gives a fit plot with both limit bands.
std::vector<Dynamic> fit_dynamics() {
  return {dyn("_XVAR_OBS", txt("_X_OBS1")), dyn("_XVAR_OBS_DISPLAY", txt("_X_OBS1")),
          dyn("_XVAR", txt("_XCONT1")),     dyn("_YVAR", txt("_PREDICTED")),
          dyn("_YVAR_OBS", txt("_Y_OBS")),  dyn("_YVAR_OBS_DISPLAY", txt("_Y_OBS")),
          dyn("_UCL", txt("_UCL")),         dyn("_LCL", txt("_LCL")),
          dyn("_UCLM", txt("_UCLM")),       dyn("_LCLM", txt("_LCLM")),
          dyn("_TRANSPARENCY", num(0.5)),   dyn("_TITLE2", txt("95% Confidence Limits")),
          dyn("_doTitle2", num(1)),         dyn("_XLABEL", txt("Weight")),
          dyn("_YLABEL", txt("mpg")),       dyn("_TITLE", txt("Fit for mpg"))};
}

// A fit grid of n points over [0, 10]: prediction 2x + 1, CLM +-1, CLI +-3.
const Node* fit_data(GraphDocument* d, int n, const std::string& name = "PhantomFit") {
  std::vector<std::vector<Value>> rows;
  for (int i = 0; i < n; ++i) {
    const double x = 10.0 * i / (n - 1), y = 2 * x + 1;
    rows.push_back({num(x), num(y), num(y - 1), num(y + 1), num(y - 3), num(y + 3)});
  }
  return d->data(name, {"_XCONT1", "_PREDICTED", "_LCLM", "_UCLM", "_LCL", "_UCL"},
                 std::move(rows));
}

// Predictions with confidence limits at three classes for two groups.
const Node* interaction_data(GraphDocument* d) {
  std::vector<std::vector<Value>> rows;
  for (const char* grp : {"auto", "manual"}) {
    for (int k = 0; k < 3; ++k) {
      rows.push_back({txt("c" + std::to_string(k)), num(k), num(k - 0.5), num(k + 0.5), txt(grp)});
    }
  }
  return d->data("PhantomFit", {"_XCLAS", "_PREDICTED", "_LCLM", "_UCLM", "_GROUP"}, rows);
}

TEST(RenderEffectFamilies, ChosenByTemplateEnding) {
  struct Case {
    const char* name;
    FamilyRoutine routine;
  };
  const Case cases[] = {
      {"Stat.KVL.Graphics.FitPlot", fit_plot_scene},
      {"Stat.KVL.Graphics.FitPanel", fit_plot_scene},
      {"Stat.KVL.Graphics.FitMatrix", fit_plot_scene},
      {"Stat.KVL.Graphics.SLICEFITPlot", fit_plot_scene},
      {"Stat.KVL.Graphics.SLICEFITPanel", fit_plot_scene},
      {"Stat.KVL.Graphics.SLICEFITMatrix", fit_plot_scene},
      {"Stat.KVL.Graphics.BoxFitPlot", box_fit_plot_scene},
      {"Stat.KVL.Graphics.IntPanel", interaction_panel_scene},
      {"Stat.KVL.Graphics.IntMatrix", interaction_panel_scene},
      {"Stat.KVL.Graphics.MosaicFitPlot", mosaic_fit_scene},
      {"Stat.KVL.Graphics.MosaicFitPanel", mosaic_fit_scene},
      {"Stat.KVL.Graphics.MosaicFitMatrix", mosaic_fit_scene},
      {"Stat.KVL.Graphics.SampleBoxPlot", sample_box_plot_scene},
      {"Stat.KVL.Graphics.MosaicFitPlots", nullptr},
  };
  for (const Case& c : cases) EXPECT_EQ(family_for_template(c.name), c.routine) << c.name;
}

TEST(RenderEffectFamilies, FitPlotCurveBandsObservationsAndAxes) {
  GraphDocument d;
  const Node* obs = d.data("PhantomObs", {"_X_OBS1", "_Y_OBS"},
                           {{num(1), num(4)},
                            {num(2), missing()},
                            {num(9), num(30)},
                            {num(std::nan("")), num(3)},
                            {num(5), num(11)}});
  const Node* fit = fit_data(&d, 200);
  const Node* g = d.graph("FitPlot", "Stat.KVL.Graphics.FitPlot", {obs, fit}, fit_dynamics());
  const Scene s = scene_of(g);
  ASSERT_EQ(s.panels.size(), 1u);
  const Panel& p = s.panels[0];
  const auto lines = marks(p, MarkKind::Line);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]->points.size(), 200u);
  const auto bands = marks(p, MarkKind::Band);
  ASSERT_EQ(bands.size(), 2u);  // CLI, then CLM over it
  // Each band runs along the lower limits and back along the upper ones.
  for (size_t b = 0; b < 2; ++b) {
    const double half = b == 0 ? 3 : 1;
    ASSERT_EQ(bands[b]->points.size(), 400u);
    EXPECT_DOUBLE_EQ(bands[b]->points[0].second, 1 - half);
    EXPECT_DOUBLE_EQ(bands[b]->points[399].second, 1 + half);
    EXPECT_DOUBLE_EQ(bands[b]->points[199].second, 21 - half);
    EXPECT_DOUBLE_EQ(bands[b]->points[200].second, 21 + half);
    EXPECT_NEAR(bands[b]->fill.alpha, b == 0 ? 0.25 : 0.5, 1e-12);
  }
  EXPECT_EQ(marks(p, MarkKind::Marker).size(), 3u) << "missing and non-finite observations skipped";
  // The value axis holds the curve, the limits and the observations.
  EXPECT_LE(p.y.min, -2);
  EXPECT_GE(p.y.max, 30);
  EXPECT_LE(p.x.min, 0);
  EXPECT_GE(p.x.max, 10);
  EXPECT_EQ(p.x.label, "Weight");
  EXPECT_EQ(p.y.label, "mpg");
  EXPECT_EQ(s.title, "Fit for mpg");
  EXPECT_EQ(s.notes, std::vector<std::string>{"95% Confidence Limits"});
  const std::string svg = svg_of(s);
  EXPECT_TRUE(xmllint_accepts(svg));
  // In the SVG: the curve and the observations' marker, drawn once, stroke in
  // the series colour; the marker is placed at each of the three observations.
  EXPECT_EQ(count_stroke(svg, colors::series(0)), 2u);
  EXPECT_EQ(count_marker_uses(svg, colors::series(0)), 3u);
  EXPECT_EQ(paint_scene(s, ImageFormat::Png).substr(1, 3), "PNG");
}

TEST(RenderEffectFamilies, ViewRangeAndGapsAtMissingPredictions) {
  GraphDocument d;
  const Node* fit = d.data("PhantomFit", {"_XCONT1", "_PREDICTED", "_LCLM", "_UCLM"},
                           {{num(0), num(0.1), num(0.0), num(0.2)},
                            {num(1), num(0.2), num(0.1), num(0.3)},
                            {num(2), missing(), missing(), missing()},
                            {num(3), num(0.4), num(0.3), num(0.5)},
                            {num(4), num(0.5), num(0.4), num(0.6)}});
  auto dyns = fit_dynamics();
  dyns.push_back(dyn("_VIEWMIN", num(0)));
  dyns.push_back(dyn("_VIEWMAX", num(1)));
  const Scene s = scene_of(d.graph("FitPlot", "G.FitPlot", {fit}, dyns));
  const Panel& p = s.panels[0];
  // The axis of [0, 1], not of the data's [0, 0.6].
  Axis view;
  fit_axis(&view, 0, 1);
  EXPECT_EQ(p.y.min, view.min);
  EXPECT_EQ(p.y.max, view.max);
  EXPECT_EQ(marks(p, MarkKind::Band).size(), 2u) << "the band breaks at the missing limits";
  const auto lines = marks(p, MarkKind::Line);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(std::isnan(lines[0]->points[2].second)) << "the curve keeps a gap";
  EXPECT_TRUE(xmllint_accepts(svg_of(s)));
}

TEST(RenderEffectFamilies, SlicedFitOneCurvePerGroup) {
  GraphDocument d;
  std::vector<std::vector<Value>> rows;
  for (const char* grp : {"auto", "manual", "auto"}) {
    for (int i = 0; i < 5; ++i) rows.push_back({num(i), num(i * 2.0), txt(grp)});
  }
  const Node* fit = d.data("PhantomFit", {"_XCONT1", "_PREDICTED", "_GROUP"}, rows);
  auto dyns = fit_dynamics();
  dyns.push_back(dyn("_doGroup", num(1)));
  dyns.push_back(dyn("_GROUP", txt("_GROUP")));
  dyns.push_back(dyn("_LEGENDTITLE", txt("am")));
  dyns.push_back(dyn("_TRANSPARENCY", num(0.7)));
  const Scene s = scene_of(d.graph("SliceFitPlot", "G.SLICEFITPlot", {fit}, dyns));
  const auto lines = marks(s.panels[0], MarkKind::Line);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]->points.size(), 10u);
  EXPECT_EQ(lines[1]->points.size(), 5u);
  EXPECT_NE(lines[0]->stroke, lines[1]->stroke);
  ASSERT_EQ(s.legend.size(), 2u);
  EXPECT_EQ(s.legend[0].text, "auto");
  EXPECT_EQ(s.legend_title, "am");
  EXPECT_TRUE(xmllint_accepts(svg_of(s)));
}

TEST(RenderEffectFamilies, PanelsShowTheirPageOfCells) {
  struct Case {
    std::vector<Dynamic> extra;
    size_t panels;
    std::string first_title;
  };
  const Case cases[] = {
      // 5 AT cells, 2 x 2 a panel: the last "_PANELNUMBER" (2) shows the fifth.
      {{dyn("_NROWS", num(2)), dyn("_NCOLS", num(2)), dyn("_PANELNUMBER", num(1)),
        dyn("_PANELNUMBER", num(2))},
       1,
       "hp=5"},
      {{dyn("_NROWS", num(2)), dyn("_NCOLS", num(2)), dyn("_PANELNUMBER", num(1))}, 4, "hp=1"},
      // "_PLOTBY" names no column: taken as absent.
      {{dyn("_NROWS", num(1)), dyn("_NCOLS", num(3)), dyn("_PLOTBY", txt("_PLOTBY")),
        dyn("_PANELNUMBER", num(1))},
       3,
       "hp=1"},
  };
  for (const Case& c : cases) {
    GraphDocument d;
    std::vector<std::vector<Value>> rows;
    for (int cell = 1; cell <= 5; ++cell) {
      for (int i = 0; i < 3; ++i) {
        rows.push_back({num(i), num(cell + i), txt("hp=" + std::to_string(cell))});
      }
    }
    const Node* fit = d.data("PhantomFit", {"_XCONT1", "_PREDICTED", "_AT"}, rows);
    auto dyns = fit_dynamics();
    dyns.push_back(dyn("_AT", txt("_AT")));
    dyns.insert(dyns.end(), c.extra.begin(), c.extra.end());
    const Scene s = scene_of(d.graph("FitPanel", "G.FitPanel", {fit}, dyns));
    ASSERT_EQ(s.panels.size(), c.panels);
    EXPECT_EQ(s.panels[0].title, c.first_title);
    EXPECT_EQ(count(s, MarkKind::Line), c.panels);
    for (const Panel& p : s.panels) EXPECT_EQ(marks(p, MarkKind::Line)[0]->points.size(), 3u);
    EXPECT_TRUE(xmllint_accepts(svg_of(s)));
  }
}

TEST(RenderEffectFamilies, MatrixPlacesCellsByRowAndColumnVariables) {
  GraphDocument d;
  std::vector<std::vector<Value>> rows;
  for (const char* at : {"a1", "a2", "a3"}) {
    for (const char* by : {"p1", "p2"}) {
      for (int i = 0; i < 2; ++i) rows.push_back({num(i), num(i), txt(at), txt(by)});
    }
  }
  const Node* fit = d.data("PhantomFit", {"_XCONT1", "_PREDICTED", "_AT", "_PLOTBY"}, rows);
  auto dyns = fit_dynamics();
  for (const Dynamic& x :
       {dyn("_AT", txt("_AT")), dyn("_PLOTBY", txt("_PLOTBY")), dyn("_ROWVAR", txt("_AT")),
        dyn("_COLVAR", txt("_PLOTBY")), dyn("_NROWS", num(2)), dyn("_NCOLS", num(2)),
        dyn("_PANELNUMBER", num(2))}) {
    dyns.push_back(x);
  }
  // Rows a1..a3 in blocks of 2, columns p1, p2: page 2 holds row a3 alone.
  const Scene s = scene_of(d.graph("FitPanel", "G.FitMatrix", {fit}, dyns));
  EXPECT_EQ(s.rows, 1);
  EXPECT_EQ(s.cols, 2);
  ASSERT_EQ(s.panels.size(), 2u);
  EXPECT_EQ(s.panels[0].title, "a3, p1");
  EXPECT_EQ(s.panels[1].title, "a3, p2");
  EXPECT_EQ(s.panels[1].col, 1);
  EXPECT_EQ(count(s, MarkKind::Line), 2u);
  EXPECT_TRUE(xmllint_accepts(svg_of(s)));
}

TEST(RenderEffectFamilies, BoxPlotSplitByTheGroupingColumnWithClustersAndInset) {
  GraphDocument d;
  std::vector<std::vector<Value>> rows;
  // Observations: three cylinder classes, two transmission groups; each
  // (class, group) has values 1..5 shifted by the class.
  for (int c = 0; c < 3; ++c) {
    for (const char* grp : {"auto", "manual"}) {
      for (int v = 1; v <= 5; ++v) {
        rows.push_back({txt("c" + std::to_string(c)), num(v + 10.0 * c), txt(grp), missing(),
                        missing(), missing(), missing()});
      }
    }
  }
  // Predictions with their limits, one per (class, group).
  for (int c = 0; c < 3; ++c) {
    for (const char* grp : {"auto", "manual"}) {
      const double y = 3 + 10.0 * c;
      rows.push_back({missing(), missing(), txt(grp), txt("c" + std::to_string(c)), num(y),
                      num(y - 1), num(y + 1)});
    }
  }
  const Node* all =
      d.data("PhantomAll",
             {"_XCLAS_OBS", "_Y_OBS", "_GROUP", "_XCLAS", "_PREDICTED", "_LCLM", "_UCLM"}, rows);
  Node* g = d.graph("BoxFitPlot", "Stat.KVL.Graphics.BoxFitPlot", {all},
                    {dyn("_XVAR_OBS", txt("_XCLAS_OBS")), dyn("_YVAR_OBS", txt("_Y_OBS")),
                     dyn("_XVAR", txt("_XCLAS")), dyn("_YVAR", txt("_PREDICTED")),
                     dyn("_doGroup", Value::of_int(1)), dyn("_GROUP", txt("_GROUP")),
                     dyn("_CLUSTERWIDTH", num(0.5)), dyn("_SHOWINSET", Value::of_int(1)),
                     dyn("_OVERALLF", num(12.5)), dyn("_OVERALLP", num(0.001)),
                     dyn("_TITLE", txt("Box of mpg"))});
  const Scene one = scene_of(g);
  ASSERT_EQ(one.panels.size(), 1u);
  const Panel& p = one.panels[0];
  EXPECT_EQ(p.count(MarkKind::Rect), 6u);  // a box per class and group
  EXPECT_EQ(p.x.tick_labels, (std::vector<std::string>{"c0", "c1", "c2"}));
  const auto texts = marks(p, MarkKind::Text);
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0]->text, "F = 12.5, p = 0.001");
  // The boxes of a class (group by group: rects 0 and 3) sit side by side
  // within the cluster width.
  const auto rects = marks(p, MarkKind::Rect);
  EXPECT_LT(rects[0]->points[1].first, rects[3]->points[0].first);
  const double left = rects[0]->points[0].first;
  const double right = rects[3]->points[1].first;
  EXPECT_GT(left, 1 - 0.5);
  EXPECT_LT(right, 1 + 0.5);
  EXPECT_LE(p.y.min, 1);
  EXPECT_GE(p.y.max, 25);
  // The predictions are filled in a colour of no group: one per class and
  // group.
  size_t predictions = 0;
  for (const Mark* m : marks(p, MarkKind::Marker)) {
    if (m->fill.alpha < 1) continue;
    ++predictions;
    for (size_t k = 0; k < 2; ++k) EXPECT_NE(m->fill, colors::series(k));
  }
  EXPECT_EQ(predictions, 6u);
  EXPECT_TRUE(xmllint_accepts(svg_of(one)));

  // Grouped by the observation class, two classes a graph: two graphs.
  g->group_column = "_XCLAS_OBS";
  g->groups_per_graph = 2;
  const std::vector<GraphData> parts = read_graph(*g);
  ASSERT_EQ(parts.size(), 2u);
  const Scene second = graph_scene(parts[1]);
  EXPECT_EQ(second.panels[0].count(MarkKind::Rect), 2u);
  EXPECT_TRUE(xmllint_accepts(svg_of(second)));
}

// The fit rows of a merged box-plot data set hold a blank observation
// category (the text column's missing value, blank or padded): it is no
// category, so the axis holds only the classes and each box and prediction
// sits at its own class.
TEST(RenderEffectFamilies, BlankObservationCategoryIsNoCategory) {
  for (const std::string blank : {"", "        "}) {
    SCOPED_TRACE("blank of " + std::to_string(blank.size()));
    GraphDocument d;
    std::vector<std::vector<Value>> rows;
    for (const char* c : {"c6", "c4", "c6", "c8", "c4", "c8"}) {
      rows.push_back({txt(c), num(std::atoi(c + 1)), missing(), missing()});
    }
    for (const char* c : {"c4", "c6", "c8"}) {
      rows.push_back({txt(blank), missing(), txt(c), num(std::atoi(c + 1))});
    }
    const Node* all = d.data("PhantomAll", {"_XCLAS_OBS", "_Y_OBS", "_XCLAS", "_PREDICTED"}, rows);
    const Scene s =
        scene_of(d.graph("BoxFitPlot", "Stat.KVL.Graphics.BoxFitPlot", {all},
                         {dyn("_XVAR_OBS", txt("_XCLAS_OBS")), dyn("_YVAR_OBS", txt("_Y_OBS")),
                          dyn("_XVAR", txt("_XCLAS")), dyn("_YVAR", txt("_PREDICTED"))}));
    ASSERT_EQ(s.panels.size(), 1u);
    const Panel& p = s.panels[0];
    EXPECT_EQ(p.x.tick_labels, (std::vector<std::string>{"c6", "c4", "c8"}));
    EXPECT_EQ(p.count(MarkKind::Rect), 3u);
    // Each prediction (the class's number) sits at its class's position.
    const std::pair<double, double> want[] = {{2, 4}, {1, 6}, {3, 8}};
    const auto points = marks(p, MarkKind::Marker);
    std::vector<std::pair<double, double>> predictions;
    for (const Mark* m : points) {
      if (m->fill == colors::kRed) predictions.push_back(m->points[0]);
    }
    ASSERT_EQ(predictions.size(), 3u);
    for (size_t k = 0; k < 3; ++k) EXPECT_EQ(predictions[k], want[k]);
  }
}

TEST(RenderEffectFamilies, InteractionPointsJoinedPerGroupWhenConnected) {
  struct Case {
    double connect;
    size_t lines;
  };
  const Case cases[] = {{1, 2}, {0, 0}, {-2, 0}};
  for (const Case& c : cases) {
    GraphDocument d;
    const Node* fit = interaction_data(&d);
    const Scene s = scene_of(d.graph(
        "InteractionPanel", "G.IntPanel", {fit},
        {dyn("_XVAR", txt("_XCLAS")), dyn("_YVAR", txt("_PREDICTED")), dyn("_doGroup", num(1)),
         dyn("_GROUP", txt("_GROUP")), dyn("_CONNECT", num(c.connect)),
         dyn("_CLUSTER", txt("CLUSTER")), dyn("_CLUSTERWIDTH", num(0.4)), dyn("_NROWS", num(1)),
         dyn("_NCOLS", num(1)), dyn("_PANELNUMBER", num(1))}));
    ASSERT_EQ(s.panels.size(), 1u);
    EXPECT_EQ(count(s, MarkKind::Line), c.lines);
    EXPECT_EQ(count(s, MarkKind::Marker), 6u);
    EXPECT_EQ(count(s, MarkKind::Segment), 6u);  // a limit bar per point
    const auto points = marks(s.panels[0], MarkKind::Marker);
    EXPECT_DOUBLE_EQ(points[0]->points[0].first, 1 - 0.1);  // clustered apart
    EXPECT_DOUBLE_EQ(points[3]->points[0].first, 1 + 0.1);
    EXPECT_TRUE(xmllint_accepts(svg_of(s)));
  }
}

TEST(RenderEffectFamilies, MosaicTilesSizedByCount) {
  GraphDocument d;
  // am x cyl counts: (0: 3, 4, 12), (1: 8, 3, 2).
  const double counts[2][3] = {{3, 4, 12}, {8, 3, 2}};
  std::vector<std::vector<Value>> rows;
  for (int a = 0; a < 2; ++a) {
    for (int c = 0; c < 3; ++c) {
      rows.push_back({txt(std::to_string(a)), txt(std::to_string(4 + 2 * c)), num(counts[a][c]),
                      num(counts[a][c] / 32)});
    }
  }
  rows.push_back({txt("1"), txt("8"), num(std::nan("")), num(0)});  // skipped
  const Node* fit = d.data("PhantomFit", {"_XCLAS", "_YCLAS", "_WEIGHT", "_PREDICTED"}, rows);
  const Scene s = scene_of(d.graph(
      "MosaicFitPlot", "G.MosaicFitPlot", {fit},
      {dyn("_XVAR", txt("_XCLAS")), dyn("_YVAR", txt("_YCLAS")), dyn("_COUNT", txt("_WEIGHT")),
       dyn("_ZVAR", txt("_PREDICTED")), dyn("_XLABEL", txt("am <& \"x\"")),
       dyn("_TITLE", txt("Mosaic")), dyn("_LEGENDTITLE", txt("Predicted share"))}));
  const auto tiles = marks(s.panels[0], MarkKind::Rect);
  ASSERT_EQ(tiles.size(), 6u);
  double area = 0;
  for (const Mark* t : tiles) {
    area += (t->points[1].first - t->points[0].first) * (t->points[1].second - t->points[0].second);
  }
  EXPECT_NEAR(area, 1.0, 1e-12);
  EXPECT_NEAR(tiles[0]->points[1].first, 19.0 / 32, 1e-12);  // am=0 holds 19 of 32
  EXPECT_NEAR(tiles[2]->points[0].second, 7.0 / 19, 1e-12);
  EXPECT_NE(tiles[2]->fill, tiles[5]->fill) << "coloured by the predicted share";
  // The columns are labelled under their middles by the levels of am.
  const Panel& p = s.panels[0];
  EXPECT_EQ(p.x.tick_labels, (std::vector<std::string>{"0", "1"}));
  ASSERT_EQ(p.x.ticks.size(), 2u);
  EXPECT_NEAR(p.x.ticks[0], 19.0 / 64, 1e-12);
  EXPECT_NEAR(p.x.ticks[1], (19.0 / 32 + 1) / 2, 1e-12);
  // The rows are labelled by the levels of cyl at the middles of the first
  // column's tiles (am=0: 3, 4 and 12 of 19).
  EXPECT_EQ(p.y.tick_labels, (std::vector<std::string>{"4", "6", "8"}));
  ASSERT_EQ(p.y.ticks.size(), 3u);
  EXPECT_NEAR(p.y.ticks[0], 1.5 / 19, 1e-12);
  EXPECT_NEAR(p.y.ticks[2], (7.0 / 19 + 1) / 2, 1e-12);
  // The legend: the lowest, middle and highest predicted share, each with
  // the decimals that give the highest four significant digits, in the
  // colours of the tiles that hold them.
  EXPECT_EQ(s.legend_title, "Predicted share");
  ASSERT_EQ(s.legend.size(), 3u);
  EXPECT_EQ(s.legend[0].text, "0.0625");
  EXPECT_EQ(s.legend[1].text, "0.2188");
  EXPECT_EQ(s.legend[2].text, "0.3750");
  EXPECT_EQ(s.legend[0].color, tiles[5]->fill);  // am=1, cyl=8: 2 of 32
  EXPECT_EQ(s.legend[2].color, tiles[2]->fill);  // am=0, cyl=8: 12 of 32
  EXPECT_TRUE(xmllint_accepts(svg_of(s)));
}

// The values of a colour scale in plain decimals: as many decimals as give
// the largest in magnitude four significant digits, the same for every
// value, more where two would read alike; never an exponent, never "-0".
TEST(RenderEffectFamilies, ScaleTextsArePlainDecimalsThatTellTheValuesApart) {
  const struct {
    std::vector<double> values;
    std::vector<std::string> texts;
  } cases[] = {
      {{7.085e-13, 0.3867, 0.7734}, {"0.0000", "0.3867", "0.7734"}},
      {{-3e-17, 0.25, 0.5}, {"0.0000", "0.2500", "0.5000"}},
      {{-0.5, 0.0, 0.5}, {"-0.5000", "0.0000", "0.5000"}},
      {{12, 34.56789, 57.1}, {"12.00", "34.57", "57.10"}},
      {{0.7734, 0.77341, 0.77342}, {"0.77340", "0.77341", "0.77342"}},
      {{2.5e-9, 5e-9, 7.5e-9}, {"0.000000002500", "0.000000005000", "0.000000007500"}},
      {{31000, 47000.4, 63000.8}, {"31000", "47000", "63001"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(family::scale_texts(c.values), c.texts) << c.texts[1];
  }
}

// The contour routine of the fit plots reads the effect plots' set too: the
// surface in "_ZVAR", the observations' colour in "_ZVAR_OBS".
TEST(RenderEffectFamilies, ContourFitReadsTheEffectPlotDynamics) {
  GraphDocument d;
  std::vector<std::vector<Value>> obs_rows, fit_rows;
  for (int i = 0; i < 32; ++i) {
    obs_rows.push_back({num(1.5 + 0.1 * i), num(50 + 9 * i), num(10 + i), num(i - 16.0)});
  }
  obs_rows.push_back({num(std::nan("")), num(60), num(12), num(0)});  // skipped
  for (int a = 0; a < 5; ++a) {
    for (int b = 0; b < 4; ++b) fit_rows.push_back({num(1.5 + a), num(50 + 100 * b), num(a + b)});
  }
  const Node* obs = d.data("PhantomObs", {"_X_OBS1", "_X_OBS2", "_Y_OBS", "_RESIDUAL"}, obs_rows);
  const Node* fit = d.data("PhantomFit", {"_XCONT1", "_XCONT2", "_PREDICTED"}, fit_rows);
  const Scene s = scene_of(
      d.graph("ContourFitPlot", "Stat.KVL.Graphics.ContourFit", {obs, fit},
              {dyn("_XVAR_OBS1", txt("_X_OBS1")), dyn("_XVAR1", txt("_XCONT1")),
               dyn("_XVAR_OBS2", txt("_X_OBS2")), dyn("_XVAR2", txt("_XCONT2")),
               dyn("_XLABEL1", txt("wt")), dyn("_XLABEL2", txt("hp")), dyn("_SHOWRESID", num(1)),
               dyn("_LEGENDTITLE", txt("Residual")), dyn("_ZVAR", txt("_PREDICTED")),
               dyn("_ZVAR_OBS", txt("_RESIDUAL")), dyn("_TITLE", txt("Contour of mpg"))}));
  ASSERT_EQ(s.panels.size(), 1u);
  EXPECT_EQ(s.panels[0].count(MarkKind::Rect), 20u);
  EXPECT_EQ(s.panels[0].count(MarkKind::Marker), 32u);
  EXPECT_EQ(s.legend_title, "Residual");
  EXPECT_EQ(s.panels[0].x.label, "wt");
  // Each tile is outlined in its own colour, so that neighbours leave no
  // seam between them.
  for (const Mark* t : marks(s.panels[0], MarkKind::Rect)) {
    EXPECT_EQ(t->stroke, t->fill);
    EXPECT_GT(t->width, 0);
  }
  EXPECT_TRUE(xmllint_accepts(svg_of(s)));
  // Without a legend title of its own the colour scale is named by the
  // response's label.
  const Scene plain =
      scene_of(d.graph("ContourFitPlot", "Stat.KVL.Graphics.ContourFit", {obs, fit},
                       {dyn("_XVAR1", txt("_XCONT1")), dyn("_XVAR2", txt("_XCONT2")),
                        dyn("_ZVAR", txt("_PREDICTED")), dyn("_YLABEL", txt("Miles per gallon")),
                        dyn("_FIXEDATTITLE", txt("am=1")), dyn("_doFixedAtTitle", num(1))}));
  EXPECT_EQ(plain.legend_title, "Miles per gallon");
  EXPECT_EQ(plain.notes, std::vector<std::string>{"am=1"}) << "the fixed values under the plot";
}

// Contour panels and matrices: the merged rows split into cells by "_PLOTBY"
// (panel) or placed by "_ROWVAR" x "_COLVAR" (matrix), each cell its own
// grid and observations, every cell coloured on the scale of the whole graph.
TEST(RenderEffectFamilies, ContourPanelsAndMatricesSplitTheCells) {
  struct Case {
    const char* template_name;
    size_t panels;
    int rows, cols;
  };
  const Case cases[] = {{"Stat.KVL.Graphics.ContourFitPanel", 2, 1, 2},
                        {"Stat.KVL.Graphics.ContourFitMatrix", 2, 2, 1}};
  for (const Case& c : cases) {
    GraphDocument d;
    std::vector<std::vector<Value>> obs_rows, fit_rows;
    // Cell "a" has a 3 x 3 grid and 4 observations, cell "b" a 2 x 2 grid
    // and 2 observations; the surface of "b" is "a"'s plus 10.
    for (const char* cell : {"a", "b"}) {
      const bool a = cell[0] == 'a';
      const int n = a ? 3 : 2;
      for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
          fit_rows.push_back({txt(cell), txt("at"), num(i), num(10.0 * j),
                              num(i + j + (a ? 0.0 : 10.0)), missing(), missing()});
        }
      }
      for (int k = 0; k < (a ? 4 : 2); ++k) {
        fit_rows.push_back(
            {txt(cell), txt("at"), missing(), missing(), missing(), num(0.5 * k), num(3.0 * k)});
      }
    }
    const Node* data = d.data(
        "PhantomAll", {"_PLOTBY", "_AT", "_XCONT1", "_XCONT2", "_PREDICTED", "_X_OBS1", "_X_OBS2"},
        fit_rows);
    const Scene s = scene_of(d.graph(
        "ContourFitPanel", c.template_name, {data},
        {dyn("_XVAR1", txt("_XCONT1")), dyn("_XVAR2", txt("_XCONT2")),
         dyn("_XVAR_OBS1", txt("_X_OBS1")), dyn("_XVAR_OBS2", txt("_X_OBS2")),
         dyn("_ZVAR", txt("_PREDICTED")), dyn("_ZVAR_OBS", txt("_PREDICTED")),
         dyn("_PLOTBY", txt("_PLOTBY")), dyn("_AT", txt("_AT")), dyn("_ROWVAR", txt("_PLOTBY")),
         dyn("_COLVAR", txt("_AT")), dyn("_NROWS", num(c.rows)), dyn("_NCOLS", num(c.cols)),
         dyn("_PANELNUMBER", num(1)), dyn("_XLABEL1", txt("wt")), dyn("_XLABEL2", txt("hp")),
         dyn("_LEGENDTITLE", txt("mpg")), dyn("_TITLE", txt("Contour <panel>"))}));
    ASSERT_EQ(s.panels.size(), c.panels) << c.template_name;
    EXPECT_EQ(s.rows, c.rows) << c.template_name;
    EXPECT_EQ(s.cols, c.cols) << c.template_name;
    EXPECT_EQ(s.panels[0].count(MarkKind::Rect), 9u) << c.template_name;
    EXPECT_EQ(s.panels[0].count(MarkKind::Marker), 4u) << c.template_name;
    EXPECT_EQ(s.panels[1].count(MarkKind::Rect), 4u) << c.template_name;
    EXPECT_EQ(s.panels[1].count(MarkKind::Marker), 2u) << c.template_name;
    // One colour scale over both cells: 0 (in "a") at one end, 12 (in "b")
    // at the other, the readable values between; the legend once.
    ASSERT_EQ(s.legend.size(), 7u) << c.template_name;
    const auto first = marks(s.panels[0], MarkKind::Rect),
               second = marks(s.panels[1], MarkKind::Rect);
    EXPECT_EQ(first.front()->fill, s.legend.front().color) << c.template_name;
    EXPECT_EQ(second.back()->fill, s.legend.back().color) << c.template_name;
    const char* values[] = {"0", "2", "4", "6", "8", "10", "12"};
    for (size_t i = 0; i < 7; ++i) EXPECT_EQ(s.legend[i].text, values[i]);
    EXPECT_EQ(s.panels[1].x.label, "wt");
    EXPECT_TRUE(xmllint_accepts(svg_of(s))) << c.template_name;
  }
}

// The interaction routine of the fit plots reads the effect plots' set too:
// predictions in "_YVAR", clusters by the text "CLUSTER", points joined per
// group only when "_CONNECT" is on.
TEST(RenderEffectFamilies, IntPlotReadsTheEffectPlotDynamics) {
  struct Case {
    double connect;
    size_t lines;
  };
  const Case cases[] = {{1, 2}, {0, 0}};
  for (const Case& c : cases) {
    GraphDocument d;
    const Node* fit = interaction_data(&d);
    const Scene s = scene_of(d.graph(
        "InteractionPlot", "Stat.KVL.Graphics.IntPlot", {fit},
        {dyn("_XVAR", txt("_XCLAS")), dyn("_YVAR", txt("_PREDICTED")), dyn("_doGroup", num(1)),
         dyn("_GROUP", txt("_GROUP")), dyn("_CONNECT", num(c.connect)),
         dyn("_CLUSTER", txt("CLUSTER")), dyn("_CLUSTERWIDTH", num(0.4))}));
    ASSERT_EQ(s.panels.size(), 1u);
    size_t lines = 0;
    for (const Mark& m : s.panels[0].marks) lines += m.kind == MarkKind::Line ? 1 : 0;
    EXPECT_EQ(lines, c.lines);
    EXPECT_EQ(count(s, MarkKind::Segment), 6u);  // a limit bar per prediction
    std::vector<double> xs;
    for (const Mark& m : s.panels[0].marks) {
      if (m.kind == MarkKind::Segment) xs.push_back(m.points[0].first);
    }
    EXPECT_NE(xs[0], 1.0) << "clustered apart";
    EXPECT_TRUE(xmllint_accepts(svg_of(s)));
  }
}

TEST(RenderEffectFamilies, EmptyGraphsDrawAxesAndTitles) {
  const char* templates[] = {"G.FitPlot",   "G.SLICEFITPanel", "G.BoxFitPlot",
                             "G.IntMatrix", "G.MosaicFitPlot", "G.FitMatrix"};
  for (const char* t : templates) {
    GraphDocument d;
    const Node* empty = d.data("PhantomFit", {"_XCONT1", "_PREDICTED"}, {});
    const Scene s = scene_of(d.graph("G", t, {empty},
                                     {dyn("_TITLE", txt("a < b & \"c\" \xc3\xa9")),
                                      dyn("_NROWS", num(2)), dyn("_NCOLS", num(2))}));
    ASSERT_FALSE(s.panels.empty()) << t;
    EXPECT_EQ(s.panels[0].note, "no data") << t;
    EXPECT_EQ(s.title, "a < b & \"c\" \xc3\xa9");
    EXPECT_TRUE(xmllint_accepts(svg_of(s))) << t;
  }
}

}  // namespace
}  // namespace kelvorin_test
