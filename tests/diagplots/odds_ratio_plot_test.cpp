// The odds-ratio plot: the panel arithmetic, the grid, cluster, legend and
// tick dynamics of a graph, the growth of the second dynamics list and the
// graph of the one-graph road.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "diagplots/fit_diagnostics.h"
#include "diagplots/odds_ratio_plot.h"
#include "host/missing.h"
#include "host/services.h"
#include "tests/diagplots/diagnostics_support.h"

namespace {

using kelvorin_test::DiagnosticsTest;
using Strings = std::vector<std::string>;

HostString* str(const char* t) { return wqStringFromText(t, static_cast<int32_t>(strlen(t))); }

OddsRatioPlotRequest base_request() {
  OddsRatioPlotRequest r{};
  r.axis_min = r.axis_max = r.reference_line = missing::ordinary();
  r.bar_size = -1;
  r.cluster_width = 0.5;
  return r;
}

// The second list as "name=value" texts.
Strings panel_list(const PlotBuilder* b) {
  Strings out;
  for (int32_t i = 0; i + 1 < b->num_dynamics_count; i += 2) {
    const auto* name = static_cast<const HostString*>(outattr::pointer_value(b->num_dynamics[i]));
    const OutputAttribute& v = b->num_dynamics[i + 1];
    std::string value;
    if (v.type == kAttrDouble) {
      const double d = outattr::double_value(v);
      value = std::to_string(d);
      value.erase(value.find_last_not_of('0') + 1);
      if (value.back() == '.') value.pop_back();
    } else {
      const auto* s = static_cast<const HostString*>(outattr::pointer_value(v));
      value = s != nullptr ? s->text : "";
    }
    out.push_back(std::string(name->text) + "=" + value);
  }
  return out;
}

TEST(OddsRatioPanelsTest, RowsPerPanelAndUnit) {
  const struct {
    int32_t n, rows, balance, strata;
    int32_t panels, per_panel, first_end;
    double unit;
    int32_t rows_after;
  } cases[] = {
      {25, 10, 0, 0, 3, 10, 10, 1.0 / 20, 10},
      {25, 10, 1, 0, 3, 9, 9, 1.0 / 18, 10},
      {25, 0, 0, 0, 1, 25, 25, 1.0 / 50, 25},
      {5, 10, 0, 0, 1, 5, 5, 1.0 / 10, 5},
      {1, 0, 0, 0, 1, 1, 1, 0, 1},
      {12, 4, 0, 3, 3, 12, 12, 1.0 / 24, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.n) + " rows " + std::to_string(c.rows));
    OddsRatioPlotRequest r = base_request();
    r.rows_per_panel = c.rows;
    r.balance = c.balance;
    r.strata = c.strata;
    const OddsRatioPanels p = orplot_panels(&r, c.n);
    EXPECT_EQ(p.panels, c.panels);
    EXPECT_EQ(p.rows_per_panel, c.per_panel);
    EXPECT_EQ(p.first_end, c.first_end);
    EXPECT_DOUBLE_EQ(p.unit, c.unit);
    EXPECT_EQ(r.rows_per_panel, c.rows_after);
  }
}

class OddsRatioPlotTest : public DiagnosticsTest {};

TEST_F(OddsRatioPlotTest, AxisGridClusterAndLegendDynamics) {
  const std::string t42(42, 'T'), t43(43, 'T');
  const struct {
    const char* what;
    int32_t grid, orientation, ticks_between;
    bool cluster;
    std::string legend_title;
    int32_t width;
    Strings want;
  } cases[] = {
      {"no clusters, one graph",
       0,
       0,
       0,
       false,
       "",
       0,
       {"_YGRIDDISPLAY=auto_on", "_XGRIDDISPLAY=auto_on", "_CLUSTER=", "_doClusterAndCommon=0",
        "_doCluster=0", "_TICKTYPE=MIDPOINT"}},
      {"vertical, grid, cluster, ticks between",
       1,
       1,
       1,
       true,
       "",
       0,
       {"_YGRIDDISPLAY=auto_off", "_XGRIDDISPLAY=auto_on", "_CLUSTER=site", "_CLUSTERWIDTH=0.5",
        "_doCluster=1", "_LEGENDLOCATION=BOTTOM", "_TICKTYPE=INBETWEEN",
        "_GRIDCOLOR=GraphAxisLines:Color"}},
      {"horizontal, no grid, cluster, no ticks between",
       0,
       0,
       0,
       true,
       "",
       0,
       {"_YGRIDDISPLAY=off", "_XGRIDDISPLAY=auto_on", "_CLUSTER=site", "_CLUSTERWIDTH=0.5",
        "_doCluster=1", "_LEGENDLOCATION=RIGHT", "_TICKTYPE=MIDPOINT"}},
      {"legend title of 43 characters",
       0,
       0,
       0,
       true,
       t43,
       0,
       {"_YGRIDDISPLAY=off", "_XGRIDDISPLAY=auto_on", "_CLUSTER=site", "_CLUSTERWIDTH=0.5",
        "_doCluster=1", "_LEGENDLOCATION=BOTTOM", "_LEGENDTITLE=" + t43, "_TICKTYPE=MIDPOINT"}},
      {"42 characters, width 32",
       0,
       0,
       0,
       true,
       t42,
       32,
       {"_YGRIDDISPLAY=off", "_XGRIDDISPLAY=auto_on", "_CLUSTER=site", "_CLUSTERWIDTH=0.5",
        "_doCluster=1", "_LEGENDLOCATION=RIGHT", "_LEGENDTITLE=" + t42, "_TICKTYPE=MIDPOINT"}},
      {"42 characters, width 33",
       0,
       0,
       0,
       true,
       t42,
       33,
       {"_YGRIDDISPLAY=off", "_XGRIDDISPLAY=auto_on", "_CLUSTER=site", "_CLUSTERWIDTH=0.5",
        "_doCluster=1", "_LEGENDLOCATION=BOTTOM", "_LEGENDTITLE=" + t42, "_TICKTYPE=MIDPOINT"}},
      {"grid, vertical block",
       1,
       2,
       0,
       false,
       "",
       0,
       {"_YGRIDDISPLAY=auto_off", "_XGRIDDISPLAY=auto_on", "_CLUSTER=", "_doClusterAndCommon=0",
        "_doCluster=0", "_TICKTYPE=MIDPOINT"}},
  };
  fit("model mpg = wt;", [&](PlotBuilder* b) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      OddsRatioPlotRequest r = base_request();
      r.grid = c.grid;
      r.orientation = c.orientation;
      r.ticks_between = c.ticks_between;
      if (c.cluster) r.cluster_variable = str("site");
      int32_t widths[1] = {c.width};
      r.panel_legend_width = widths;
      if (!c.legend_title.empty()) r.legend_title = str(c.legend_title.c_str());
      orplot_axis_dynamics(&r, b, 0);
      EXPECT_EQ(panel_list(b), c.want);
      plot_numdyn_clear(b);
      EXPECT_EQ(b->num_dynamics_count, 0);
      EXPECT_EQ(b->num_dynamics, nullptr);
    }
  });
}

// The second list grows by 20 entries: the 21st dynamic keeps the 20 before.
TEST_F(OddsRatioPlotTest, TwentyFirstDynamicKeepsTheList) {
  fit("model mpg = wt;", [&](PlotBuilder* b) {
    for (int i = 0; i < 20; ++i) plot_numdyn_add(b, str(("_N" + std::to_string(i)).c_str()), i);
    plot_numdyn_add_object(b, str("_LAST"), str("text"));
    const Strings list = panel_list(b);
    ASSERT_EQ(list.size(), 21u);
    EXPECT_EQ(list[0], "_N0=0");
    EXPECT_EQ(list[19], "_N19=19");
    EXPECT_EQ(list[20], "_LAST=text");
  });
}

// One graph: the plot's dynamics, the automatic bar size after a refused 0,
// the axis range when only its minimum is given.
TEST_F(OddsRatioPlotTest, OneGraph) {
  const struct {
    double axis_min, axis_max;
    int32_t count;
    bool common;
    Strings present, absent;
  } cases[] = {
      {0.5, missing::ordinary(), 10, false,
       Strings{"_ORMIN=0.5", "_TYPE=LOG", "_BASE=10", "_CLDISPLAY=BAR", "_USESIZE=1",
               "_ORLABEL=Odds Ratio", "_DISPLAYLABEL=TICKVALUES"},
       Strings{"_ORMAX"}},
      {2, 1, 6, true, Strings{"_MARKERSIZE=9", "_COMMONMARKERSIZE=13"},
       Strings{"_ORMIN", "_ORMAX"}},
  };
  for (const auto& c : cases) {
    fit("model mpg = wt;", [&](PlotBuilder* b) {
      // A registered data object stands in for the odds ratios.
      ASSERT_EQ(build_phantom_diagnostics(b), 0);
      OddsRatioPlotRequest r = base_request();
      r.output = b->parent;
      r.data = b->cell_objects;
      r.template_root = str("Stat.Test");
      r.title = str("Odds Ratios");
      r.odds_ratio_count = c.count;
      r.limit_style = 2;
      r.bar_size = 0;
      r.log_base = 10;
      r.axis_min = c.axis_min;
      r.axis_max = c.axis_max;
      r.odds_ratio = str("OddsRatioEst");
      r.lower = str("LowerCL");
      r.upper = str("UpperCL");
      r.effect = str("Effect");
      if (c.common) r.common_odds_ratio = str("CommonOR");
      orplot_draw(&r);
      EXPECT_EQ(r.bar_size, -1);
      EXPECT_EQ(r.odds_ratio_count, c.common ? c.count - 1 : c.count);
    });
    const auto g = graphs();
    ASSERT_EQ(g.size(), 1u);
    EXPECT_EQ(g[0]->name, "ORPlot");
    EXPECT_EQ(g[0]->template_name, "Stat.Test.Graphics.ORPlot");
    EXPECT_EQ(g[0]->label, "Fit: Odds Ratios");
    const Strings d = dynamics(g[0]);
    const Strings names = dynamic_names(g[0]);
    for (const auto& p : c.present) {
      EXPECT_NE(std::find(d.begin(), d.end(), p), d.end()) << p;
    }
    for (const auto& a : c.absent) {
      EXPECT_EQ(std::find(names.begin(), names.end(), a), names.end()) << a;
    }
    const int32_t rows = c.common ? c.count - 1 : c.count;
    const auto size = std::find(names.begin(), names.end(), "_SIZE");
    ASSERT_NE(size, names.end());
    EXPECT_EQ(g[0]->dynamics[static_cast<size_t>(size - names.begin())].value.as_number(),
              std::min(0.75, 7.0 * rows / 386));
    EXPECT_NE(std::find(d.begin(), d.end(), "_LASTPANEL=1"), d.end());
    EXPECT_NE(std::find(d.begin(), d.end(), std::string("_ROWS=") + (c.common ? "2" : "1")),
              d.end());
  }
  EXPECT_FALSE(message_args(kMessageGroupFitPlots, 531).empty());
}

}  // namespace
