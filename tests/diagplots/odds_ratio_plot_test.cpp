// The odds-ratio plot: the panel arithmetic, the grid, cluster, legend and
// tick dynamics of a graph, the growth of the second dynamics list and the
// graph of the one-graph road.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "diagplots/diag_support.h"
#include "diagplots/fit_diagnostics.h"
#include "diagplots/odds_ratio_plot.h"
#include "host/missing.h"
#include "host/output.h"
#include "host/services.h"
#include "tests/diagplots/diagnostics_support.h"

namespace {

using kelvorin_test::DiagnosticsTest;
using Strings = std::vector<std::string>;

// Value initialisation sets the other fields to zero. The axis limits and the reference line have
// to be missing instead, because 0 would count as a given value. A bar size of -1 asks for the
// automatic size; it is also what a refused 0 is turned into.
OddsRatioPlotRequest base_request() {
  OddsRatioPlotRequest r{};
  r.axis_min = r.axis_max = r.reference_line = missing::ordinary();
  r.bar_size = -1;
  r.cluster_width = 0.5;
  return r;
}

// The second list as "name=value" texts.
Strings panel_list(const PlotBuilder* b) {
  // Names and values alternate in the list, so entry i is a name and entry i + 1 its value. The
  // bound i + 1 < count keeps a name without a value from being read past the end.
  Strings out;
  for (int32_t i = 0; i + 1 < b->num_dynamics_count; i += 2) {
    const auto* name = static_cast<const HostString*>(outattr::pointer_value(b->num_dynamics[i]));
    const OutputAttribute& v = b->num_dynamics[i + 1];
    std::string value;
    if (v.type == kAttrDouble) {
      const double d = outattr::double_value(v);
      // std::to_string gives six decimals, so trailing zeros are cut and then a bare point:
      // 0.500000 becomes "0.5" and 10.000000 becomes "10." and then "10". The point stops the cut
      // before it reaches the zeros of a whole number.
      value = std::to_string(d);
      value.erase(value.find_last_not_of('0') + 1);
      if (value.back() == '.') value.pop_back();
    } else {
      // A null text is shown as empty, so an unset cluster variable reads "_CLUSTER=".
      const auto* s = static_cast<const HostString*>(outattr::pointer_value(v));
      value = s != nullptr ? s->text : "";
    }
    out.push_back(std::string(name->text) + "=" + value);
  }
  return out;
}

// The unit is half a row's share of a panel, 1 / (2 x rows), but 0 for a single row. 25 rows by 10
// need 3 panels and give 1/20; balancing spreads them as 9 a panel, the ceiling of 25 / 3, and
// gives 1/18. A request of 0 rows puts all 25 in one panel, and a request of 10 for 5 rows is cut
// to 5. With strata, the number of strata sets the panels and the 12 rows stay the rows per panel.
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
    // The call also writes to the request: 0 becomes 25 and 10 becomes 5 when only 5 rows exist.
    // Balancing leaves the requested 10 in place although the panels hold 9, and strata set it to
    // 1.
    EXPECT_EQ(r.rows_per_panel, c.rows_after);
  }
}

class OddsRatioPlotTest : public DiagnosticsTest {};

TEST_F(OddsRatioPlotTest, AxisGridClusterAndLegendDynamics) {
  // The two titles lie on either side of the length at which the legend moves: 42 characters stay
  // at the right, 43 go to the bottom. The width has a similar edge, since 42 characters with
  // width 32 stay at the right and with width 33 go to the bottom.
  const std::string t42(42, 'T'), t43(43, 'T');
  const struct {
    const char* what;
    int32_t grid, orientation, ticks_between;
    bool cluster;
    std::string legend_title;
    int32_t width;
    // The whole list is compared, so the order of the dynamics counts as well as their values, and
    // an extra one fails the case.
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
      // The request holds a pointer to this array, not to c.width, so the array must live until
      // orplot_axis_dynamics returns.
      int32_t widths[1] = {c.width};
      r.panel_legend_width = widths;
      if (!c.legend_title.empty()) r.legend_title = str(c.legend_title.c_str());
      orplot_axis_dynamics(&r, b, 0);
      EXPECT_EQ(panel_list(b), c.want);
      // All cases share one builder. Without this clear, the next case would find the dynamics of
      // this one in front of its own. The list is given up as well as emptied, hence the null
      // pointer expected below.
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
    // The last dynamic is a text after twenty numbers, so the check also covers a list of mixed
    // value types across the growth.
    plot_numdyn_add_object(b, str("_LAST"), str("text"));
    const Strings list = panel_list(b);
    // This must be an ASSERT, because the lines below index up to list[20].
    ASSERT_EQ(list.size(), 21u);
    EXPECT_EQ(list[0], "_N0=0");
    EXPECT_EQ(list[19], "_N19=19");
    EXPECT_EQ(list[20], "_LAST=text");
  });
}

// One graph: the plot's dynamics, the automatic bar size after a refused 0
// (a given one, with the common odds ratio's bar six times as wide), the
// axis range when only its minimum is given, the base of a log axis.
TEST_F(OddsRatioPlotTest, OneGraph) {
  // With only a minimum, _ORMIN is sent and _ORMAX left out. A minimum of 2 above a maximum of 1
  // sends neither. The given bar size 0.25 makes the common bar 6 x 0.25 = 1.5.
  const struct {
    double axis_min, axis_max;
    int32_t count;
    bool common;
    double bar_size;
    int32_t log_base;
    Strings present, absent;
  } cases[] = {
      {0.5, missing::ordinary(), 10, false, 0, 10,
       Strings{"_ORMIN=0.5", "_TYPE=LOG", "_BASE=10", "_CLDISPLAY=BAR", "_USESIZE=1",
               "_ORLABEL=Odds Ratio", "_DISPLAYLABEL=TICKVALUES"},
       Strings{"_ORMAX"}},
      {2, 1, 6, true, 0, 10, Strings{"_MARKERSIZE=9", "_COMMONMARKERSIZE=13"},
       Strings{"_ORMIN", "_ORMAX"}},
      {missing::ordinary(), missing::ordinary(), 6, true, 0.25, 2,
       Strings{"_TYPE=LOG", "_BASE=2", "_SIZE=0.25", "_COMMONSIZE=1.5"}, Strings{"_ORMIN"}},
  };
  for (const auto& c : cases) {
    fit("model mpg = wt;", [&](PlotBuilder* b) {
      // A registered data object stands in for the odds ratios.
      ASSERT_EQ(build_phantom_diagnostics(b), 0);
      OddsRatioPlotRequest r = base_request();
      r.output = b->parent;
      // The request takes the address of a data handle, not the handle itself; here that is the
      // first entry of the builder's cell objects.
      r.data = b->cell_objects;
      r.template_root = str("Stat.Test");
      r.title = str("Odds Ratios");
      r.odds_ratio_count = c.count;
      r.limit_style = 2;
      r.bar_size = c.bar_size;
      r.log_base = c.log_base;
      r.axis_min = c.axis_min;
      r.axis_max = c.axis_max;
      r.odds_ratio = str("OddsRatioEst");
      r.lower = str("LowerCL");
      r.upper = str("UpperCL");
      r.effect = str("Effect");
      if (c.common) r.common_odds_ratio = str("CommonOR");
      orplot_draw(&r);
      EXPECT_EQ(r.bar_size, c.bar_size == 0 ? -1 : c.bar_size);
      // The count passed in includes the common odds ratio. Drawing takes it off in the request
      // itself, so 6 becomes 5, and the row count further down has to do the same.
      EXPECT_EQ(r.odds_ratio_count, c.common ? c.count - 1 : c.count);
    });
    const auto g = graphs();
    ASSERT_EQ(g.size(), 1u);
    EXPECT_EQ(g[0]->name, "ORPlot");
    EXPECT_EQ(g[0]->template_name, "Stat.Test.Graphics.ORPlot");
    EXPECT_EQ(g[0]->label, "Fit: Odds Ratios");
    const Strings d = dynamics(g[0]);
    // Absent dynamics are looked up by name alone, since the texts in d carry "=value" and a bare
    // name would not match them.
    const Strings names = dynamic_names(g[0]);
    for (const auto& p : c.present) {
      EXPECT_NE(std::find(d.begin(), d.end(), p), d.end()) << p;
    }
    for (const auto& a : c.absent) {
      EXPECT_EQ(std::find(names.begin(), names.end(), a), names.end()) << a;
    }
    const int32_t rows = c.common ? c.count - 1 : c.count;
    // The size is compared as a number, not as text, because 7 x 10 / 386 has no short decimal
    // form. The ASSERT comes before the index, which would be out of range if the name were not
    // found.
    const auto size = std::find(names.begin(), names.end(), "_SIZE");
    ASSERT_NE(size, names.end());
    EXPECT_EQ(g[0]->dynamics[static_cast<size_t>(size - names.begin())].value.as_number(),
              c.bar_size == 0 ? std::min(0.75, 7.0 * rows / 386) : c.bar_size);
    // A single graph counts as its own last panel. _ROWS is 2 with a common odds ratio, which
    // takes a row of its own, and 1 without.
    EXPECT_NE(std::find(d.begin(), d.end(), "_LASTPANEL=1"), d.end());
    EXPECT_NE(std::find(d.begin(), d.end(), std::string("_ROWS=") + (c.common ? "2" : "1")),
              d.end());
  }
  // This check follows the loop, so it shows that the message was issued at least once in the
  // runs, not once for each case.
  EXPECT_FALSE(message_args(kMessageGroupFitPlots, 531).empty());
}

// Registered odds ratios of a test: one row per odds ratio, with a stratum
// number ("Group") and an effect text; a common odds ratio, when given, is
// the last row (its value in "CommonOR", missing elsewhere).
struct OddsRows {
  // The stratum numbers are either empty, which puts every row in stratum 0, or as many as the
  // odds ratios, since both are read with the same index.
  std::vector<double> odds;
  std::vector<double> group;
  double common = missing::ordinary();
};

// The panel graphs' data, by graph: the odds ratios in row order.
std::vector<std::vector<double>> graph_odds(const std::vector<const qor::output::Node*>& g) {
  std::vector<std::vector<double>> out;
  for (const auto* graph : g) {
    // A graph without data still gets an empty entry, so that entry k of the result belongs to
    // graph k.
    out.emplace_back();
    if (graph->data.empty()) continue;
    const qor::output::Node* d = graph->data[0];
    const int j = d->column_index("OddsRatioEst");
    for (const auto& row : d->rows) out.back().push_back(row[static_cast<size_t>(j)].as_number());
  }
  return out;
}

// An absent dynamic comes back as missing rather than 0, so it cannot pass for a real zero such as
// _LASTPANEL=0 on an inner panel.
double dynamic_number(const qor::output::Node* g, const std::string& name) {
  const qor::output::Value* v = g->dynamic(name);
  return v != nullptr ? v->as_number() : missing::ordinary();
}

// The order of use is fixed: inside fit(), register_odds comes before orplot_draw, with the
// settings from request() in between; odds_graphs() reads the result once fit() has returned.
class OddsRatioPanelTest : public DiagnosticsTest {
 protected:
  // Registers the rows as plot data of the step and returns its handle.
  OutputObject* register_odds(PlotBuilder* b, const OddsRows& rows) {
    OutputAttribute c[] = {
        outattr::text(kKeyCategory, "rvt", 3),         outattr::text(kKeyKind, "data", 4),
        outattr::object(kKeyChild, nullptr),           outattr::object(kKeyObjectOut, nullptr),
        outattr::integer(kKeyCreateFlag, -1),          outattr::string(kKeyName, str("OddsRatios")),
        outattr::string(kKeyLabel, str("Odds Ratios"))};
    diag::call(b->parent, kMethodCreate, 7, c);
    // The create call returns the new object through the child attribute, which is the third in
    // the array. Reordering the attributes means changing this index.
    auto* data = static_cast<OutputObject*>(outattr::pointer_value(c[2]));
    const char* names[] = {"OddsRatioEst", "LowerCL", "UpperCL", "Group", "CommonOR"};
    // Column i is bound to the address of values_[i], so the order of the names must match the
    // order in which the row loop fills the values.
    for (int i = 0; i < 5; ++i) {
      OutputAttribute a[] = {outattr::integer(kKeyColumnType, kColumnDouble),
                             outattr::string(kKeyName, str(names[i])),
                             outattr::address(kKeyValueAddress, &values_[i])};
      diag::call(data, kMethodDefineColumn, 3, a);
    }
    OutputAttribute e[] = {outattr::integer(kKeyColumnType, kColumnString),
                           outattr::string(kKeyName, str("Effect")),
                           outattr::address(kKeyValueAddress, &effect_)};
    diag::call(data, kMethodDefineColumn, 3, e);
    diag::call(data, kMethodEndColumns, 0, nullptr);
    handle_ = nullptr;
    void* reg = diag::register_data(b, data, "OddsRatios", &handle_);
    const size_t n = rows.odds.size();
    // The loop makes one turn more than there are odds ratios, for the common row, and leaves
    // early when there is none. Four odds ratios and a common 1.5 give five rows; the fifth has
    // missing odds and limits, 1.5 in CommonOR and the text "effect 5".
    for (size_t i = 0; i <= n; ++i) {
      if (i == n && missing::is_missing(rows.common)) break;
      const bool common_row = i == n;
      values_[0] = common_row ? missing::ordinary() : rows.odds[i];
      // The limits are half and double the odds ratio, so 2.0 gets 1.0 and 4.0.
      values_[1] = common_row ? missing::ordinary() : rows.odds[i] / 2;
      values_[2] = common_row ? missing::ordinary() : rows.odds[i] * 2;
      values_[3] = common_row || rows.group.empty() ? 0 : rows.group[i];
      values_[4] = common_row ? rows.common : missing::ordinary();
      effect_ = wqStringFormat("effect %d", -1, static_cast<int32_t>(i + 1));
      // The row is taken from the bound addresses at this moment, so every value and the effect
      // text must be set before it.
      diag::emit_row(data);
    }
    diag::close_data(data);
    diag::publish(b, reg);
    return handle_;
  }

  OddsRatioPlotRequest request(PlotBuilder* b, const OddsRows& rows) {
    OddsRatioPlotRequest r = base_request();
    r.output = b->parent;
    // The request points at the fixture's handle, which register_odds fills; drawing before that
    // would find a null handle.
    r.data = &handle_;
    r.template_root = str("Stat.Test");
    r.title = str("Odds Ratios");
    // The common row is counted here, because orplot_draw expects it in the count and takes it off
    // itself.
    r.odds_ratio_count =
        static_cast<int32_t>(rows.odds.size()) + (missing::is_missing(rows.common) ? 0 : 1);
    r.odds_ratio = str("OddsRatioEst");
    r.lower = str("LowerCL");
    r.upper = str("UpperCL");
    r.effect = str("Effect");
    if (!missing::is_missing(rows.common)) r.common_odds_ratio = str("CommonOR");
    return r;
  }

  // The graphs of the step after the fixture's own.
  std::vector<const qor::output::Node*> odds_graphs() {
    std::vector<const qor::output::Node*> out;
    for (const auto* g : graphs()) {
      if (g->name == "ORPlot") out.push_back(g);
    }
    return out;
  }

  // These are members, not locals, because the data object's columns and the request keep their
  // addresses after the methods return.
  double values_[5] = {};
  HostString* effect_ = nullptr;
  OutputObject* handle_ = nullptr;
};

// The odds ratios 1 to n are their own row numbers, so a panel's values tell which rows it
// received.
std::vector<double> sequence(int n) {
  std::vector<double> v;
  for (int i = 1; i <= n; ++i) v.push_back(i);
  return v;
}

// Panels from views of the rows in data order: the rows of each panel, its
// offsets and last-panel value, its labels; a common odds ratio joins every
// panel through OUTMERGE.
TEST_F(OddsRatioPanelTest, PanelsFromViews) {
  // The last panel's upper offset grows by two units for each row it lacks. With 5 of 10 rows it
  // is (2 x 5 + 1) / 20 = 11/20, and balanced with 7 of 9 it is (2 x 2 + 1) / 18 = 5/18. A last
  // panel of a single row is marked 2 instead of 1 and has no offsets.
  const struct {
    const char* what;
    int32_t count, per_panel, balance;
    bool common;
    std::vector<size_t> rows;
    std::vector<double> last_panel;
    double last_offset_max, last_offset_min;
  } cases[] = {
      {"25 by 10", 25, 10, 0, false, {10, 10, 5}, {0, 0, 1}, 11.0 / 20, 1.0 / 20},
      {"25 by 10 balanced", 25, 10, 1, false, {9, 9, 7}, {0, 0, 1}, 5.0 / 18, 1.0 / 18},
      {"21 by 10: a last panel of one row",
       21,
       10,
       0,
       false,
       {10, 10, 1},
       {0, 0, 2},
       missing::ordinary(),
       missing::ordinary()},
      {"4 and a common row by 2", 4, 2, 0, true, {3, 3}, {0, 1}, 1.0 / 4, 1.0 / 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    OddsRows rows{sequence(c.count), {}, c.common ? 1.5 : missing::ordinary()};
    fit("model mpg = wt;", [&](PlotBuilder* b) {
      register_odds(b, rows);
      OddsRatioPlotRequest r = request(b, rows);
      r.rows_per_panel = c.per_panel;
      r.balance = c.balance;
      orplot_draw(&r);
    });
    const auto g = odds_graphs();
    ASSERT_EQ(g.size(), c.rows.size());
    const auto odds = graph_odds(g);
    // The counter runs on across the panels, so a row that is lost, repeated or out of order fails
    // at its place.
    double next = 1;
    for (size_t k = 0; k < g.size(); ++k) {
      SCOPED_TRACE("panel " + std::to_string(k + 1));
      ASSERT_EQ(odds[k].size(), c.rows[k]);
      // The merged common row comes last and is not part of the sequence: panels of 2 hold 3 rows,
      // of which 2 are their own.
      const size_t own = c.common ? c.rows[k] - 1 : c.rows[k];
      for (size_t i = 0; i < own; ++i) EXPECT_EQ(odds[k][i], next++);
      if (c.common) {
        const qor::output::Node* d = g[k]->data[0];
        EXPECT_EQ(d->rows.back()[static_cast<size_t>(d->column_index("CommonOR"))].as_number(),
                  1.5);
        EXPECT_EQ(d->rows.back()[static_cast<size_t>(d->column_index("Effect"))].as_text(),
                  "effect 5");
        EXPECT_EQ(dynamic_number(g[k], "_ROWS"), 2);
        EXPECT_EQ(dynamic_number(g[k], "_MARKERSIZE"), 9);
        EXPECT_EQ(dynamic_number(g[k], "_COMMONMARKERSIZE"), 13);
      }
      EXPECT_EQ(dynamic_number(g[k], "_LASTPANEL"), c.last_panel[k]);
      EXPECT_EQ(g[k]->label, "Fit: Odds Ratios: Panel " + std::to_string(k + 1));
      EXPECT_EQ(g[k]->label2, "Panel " + std::to_string(k + 1));
      ASSERT_NE(g[k]->parent, nullptr);
      EXPECT_EQ(g[k]->parent->name, "OddsRatioPlot");
    }
    if (!missing::is_missing(c.last_offset_max)) {
      EXPECT_DOUBLE_EQ(dynamic_number(g.back(), "_OFFSETMAX"), c.last_offset_max);
      EXPECT_DOUBLE_EQ(dynamic_number(g.back(), "_OFFSETMIN"), c.last_offset_min);
    } else {
      EXPECT_EQ(g.back()->dynamic("_OFFSETMAX"), nullptr);
    }
  }
}

// Limit style 2 with an automatic bar size sizes the bars by the rows of a
// panel, min(0.75, 7 x rows / 386), and a common odds ratio's bar six times
// as wide: ten rows a panel; five rows and a common one in one graph; fifty
// and a common one, where the size reaches its cap.
TEST_F(OddsRatioPanelTest, AutomaticBarSizeOfPanels) {
  // All three graphs of the first case take the size for ten rows, 70/386, even the last one with
  // five. Fifty rows would give 350/386, about 0.91, so the cap of 0.75 applies and the common bar
  // is 4.5.
  const struct {
    int count, per_panel;
    double common;
    size_t graphs;
    double size;
  } cases[] = {
      {25, 10, missing::ordinary(), 3, 70.0 / 386},
      {5, 0, 1.5, 1, 35.0 / 386},
      {50, 0, 1.5, 1, 0.75},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    OddsRows rows{sequence(c.count), {}, c.common};
    fit("model mpg = wt;", [&](PlotBuilder* b) {
      register_odds(b, rows);
      OddsRatioPlotRequest r = request(b, rows);
      r.rows_per_panel = c.per_panel;
      r.limit_style = 2;
      orplot_draw(&r);
    });
    const auto g = odds_graphs();
    ASSERT_EQ(g.size(), c.graphs);
    for (const auto* graph : g) {
      EXPECT_DOUBLE_EQ(dynamic_number(graph, "_SIZE"), c.size);
      if (missing::is_missing(c.common)) {
        EXPECT_EQ(graph->dynamic("_COMMONSIZE"), nullptr);
      } else {
        EXPECT_DOUBLE_EQ(dynamic_number(graph, "_COMMONSIZE"), 6 * c.size);
      }
    }
  }
}

// One panel per stratum: through views with a where clause in data order,
// and through the sorted copy; each panel holds exactly its stratum's rows.
// Sorted panels are in the order R's order() gives the odds ratios
// (ascending, ties in data order); sort mode -1 puts them in descending order.
TEST_F(OddsRatioPanelTest, StrataAndSortedPanels) {
  // Stratum 0 holds rows 1, 4 and 7, stratum 1 rows 2, 5 and 8, and stratum 2 rows 3 and 6. The
  // uneven sizes and the mixed order show whether rows are chosen by stratum and not by position.
  const OddsRows rows{{3.5, 0.8, 2.0, 1.25, 0.8, 4.0, 0.5, 3.0}, {0, 1, 2, 0, 1, 2, 0, 1}};
  const struct {
    const char* what;
    int32_t sort_mode, strata, per_panel;
    std::vector<std::vector<double>> want;
  } cases[] = {
      {"strata, data order", 0, 3, 0, {{3.5, 1.25, 0.5}, {0.8, 0.8, 3.0}, {2.0, 4.0}}},
      {"strata, sorted", 1, 3, 0, {{0.5, 1.25, 3.5}, {0.8, 0.8, 3.0}, {2.0, 4.0}}},
      {"strata, sorted descending", -1, 3, 0, {{3.5, 1.25, 0.5}, {3.0, 0.8, 0.8}, {4.0, 2.0}}},
      {"sorted, one panel", 1, 0, 0, {{0.5, 0.8, 0.8, 1.25, 2.0, 3.0, 3.5, 4.0}}},
      {"sorted, panels of 3", 1, 0, 3, {{0.5, 0.8, 0.8}, {1.25, 2.0, 3.0}, {3.5, 4.0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fit("model mpg = wt;", [&](PlotBuilder* b) {
      register_odds(b, rows);
      OddsRatioPlotRequest r = request(b, rows);
      r.sort_mode = c.sort_mode;
      r.strata = c.strata;
      r.rows_per_panel = c.per_panel;
      // The stratum variable is set in every case. With strata 0 it has no effect, and the panels
      // follow from the rows per panel alone.
      r.stratum_variable = str("Group");
      orplot_draw(&r);
    });
    const auto g = odds_graphs();
    // Comparing the nested lists checks the number of panels, the rows in each and their order at
    // once.
    EXPECT_EQ(graph_odds(g), c.want);
    if (c.want.size() > 1) {
      for (const auto* graph : g) EXPECT_EQ(graph->parent->name, "OddsRatioPlot");
    }
  }
}

// Where a panel road cannot go on, one graph of the whole data is drawn: a
// stratum variable that is not a valid name (never put into a where clause),
// a first stratum without rows.
TEST_F(OddsRatioPanelTest, FallBackToOneGraph) {
  const struct {
    const char* what;
    const char* stratum;
    std::vector<double> group;
  } cases[] = {
      {"not a name", "Group = 0) or (1", {0, 1, 0, 1}},
      {"empty first stratum", "Group", {1, 2, 1, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const OddsRows rows{{1, 2, 3, 4}, c.group};
    fit("model mpg = wt;", [&](PlotBuilder* b) {
      register_odds(b, rows);
      OddsRatioPlotRequest r = request(b, rows);
      r.strata = 2;
      r.stratum_variable = str(c.stratum);
      orplot_draw(&r);
    });
    const auto g = odds_graphs();
    ASSERT_EQ(g.size(), 1u);
    // The extra parentheses keep the macro from splitting the braced list at its commas.
    EXPECT_EQ(graph_odds(g)[0], (std::vector<double>{1, 2, 3, 4}));
    // The label has no panel number, which tells this graph from a first panel that happens to
    // hold all the rows.
    EXPECT_EQ(g[0]->label, "Fit: Odds Ratios");
  }
}

}  // namespace
