// The graph gallery, drawn by the renderer's own layout step and read back
// from it: every graph of tests/programs/graph_gallery.qor (the LS-means and
// effect-plot families over classifications of 2, 12 and 120 levels, level
// texts of 200 characters and non-ASCII texts, the odds-ratio plot of a
// logistic fit), the fit plots, diagnostics
// and residual plots drawn through the plot builder on KORVEL fits of the
// same data, and the posterior-sample plots on the builder's sampled fit.
// For each graph: every text lies inside the page, no two tick labels overlap
// each other nor any text outside the plot areas, every legend entry has its
// text and swatch, each axis drawn with tick labels has its title, and the
// footnotes the engine handed over are drawn; no translucent band is drawn
// over a line, and a fitted curve is drawn over the observations. Cases of
// the program are then read for what their pictures must show: the slices of
// a conditional fit named by their values, the cells of a nested model apart,
// zero counts of a Poisson fit at the end of the fitted range, observations
// and bars in their series' colours and places, the lines of 60 levels apart;
// plot requests drawn as asked or left out with a note in the statement's
// words (and silence for graphs nobody asked for), the value axis of LS-means
// by the scale it shows, the title of a logistic fit by group, the colour
// scale of a contour plot, the diffogram's level labels and segments, the
// BY line of every graph of a BY group, every level of a mosaic's second
// variable named at its tiles, and the plots of a fit with an offset but
// without RATE, which say why no fit is drawn and name no limits.
// With KELVORIN_GALLERY_PNG set to a directory, the graphs are also written
// there as PNG files, to be looked at.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "effectplot/plot_builder.h"
#include "host/message_numbers.h"
#include "host/services.h"
#include "qorhost/data/data_host.h"
#include "qorhost/output/output_system.h"
#include "qorhost/output/render.h"
#include "qorhost/render/families.h"
#include "qorhost/render/graph_data.h"
#include "qorhost/render/layout.h"
#include "qorhost/render/painter.h"
#include "qorhost/step.h"
#include "tests/support/command.h"
#include "tests/support/fitted_model_builder.h"
#include "tests/support/host_fixture.h"
#include "tests/support/korvel_driver.h"
#include "tests/support/reference_csv.h"

namespace {

using qor::output::Node;
using namespace qor::render;

// The texts placed inside a plot area, which tick labels never reach.
bool inside_area(TextRole r) {
  return r == TextRole::Inset || r == TextRole::MarkText || r == TextRole::PanelNote;
}

std::string describe(const PlacedText& t) {
  return "\"" + t.run.text.substr(0, 40) + "\" (panel " + std::to_string(t.panel) + ", role " +
         std::to_string(static_cast<int>(t.role)) + ")";
}

// The footnotes the engine hands over: texts always shown under the graph,
// and texts a switch dynamic turns on.
struct Footnote {
  const char* text;
  const char* switched_by;  // null: always
};
constexpr Footnote kFootnotes[] = {
    {"_clstr", nullptr},
    {"_refstr", nullptr},
    {"Note1", nullptr},
    {"Note2", nullptr},
    {"_FOOTNOTE", nullptr},
    {"_TITLE2", "_doTitle2"},
    {"_FIXEDATTITLE", "_doFixedAtTitle"},
    {"_ATTITLE", "_doAtTitle"},
    {"_PLOTBYTITLE", "_doPlotbyTitle"},
};

// The checks of one graph's layout.
void check_layout(const GraphData& g, const Scene& s, const Layout& l) {
  SCOPED_TRACE(g.name + " (" + g.template_name + ")");
  const Box page{0, 0, l.width, l.height};
  for (const PlacedText& t : l.texts) {
    EXPECT_TRUE(t.box.inside(page)) << describe(t) << " reaches outside the page";
    EXPECT_GT(t.box.w, 0) << describe(t);
    if (inside_area(t.role) && t.panel >= 0) {
      EXPECT_TRUE(t.box.inside(l.areas[static_cast<size_t>(t.panel)]))
          << describe(t) << " reaches outside its plot area";
    }
  }
  // No tick label overlaps another text outside the plot areas.
  for (size_t i = 0; i < l.texts.size(); ++i) {
    const PlacedText& a = l.texts[i];
    if (!is_tick_label(a.role)) continue;
    for (size_t j = 0; j < l.texts.size(); ++j) {
      const PlacedText& b = l.texts[j];
      if (j == i || inside_area(b.role) || (is_tick_label(b.role) && j < i)) continue;
      EXPECT_FALSE(a.box.overlaps(b.box)) << describe(a) << " overlaps " << describe(b);
    }
  }
  // Every legend entry: its text and its swatch.
  for (size_t e = 0; e < s.legend.size(); ++e) {
    bool text = false, swatch = false;
    for (const PlacedText& t : l.texts) {
      text = text || (t.role == TextRole::LegendEntry && t.item == static_cast<int>(e));
    }
    for (const PlacedSwatch& w : l.swatches) {
      swatch = swatch || (w.entry == static_cast<int>(e) && w.box.inside(page));
    }
    EXPECT_TRUE(text && swatch) << "legend entry " << e << " \"" << s.legend[e].text << "\"";
    EXPECT_FALSE(s.legend[e].text.empty()) << "legend entry " << e;
  }
  // An axis drawn with tick labels has its title.
  for (size_t p = 0; p < s.panels.size(); ++p) {
    if (!s.panels[p].note.empty()) continue;
    const auto has = [&](TextRole role) {
      for (const PlacedText& t : l.texts) {
        if (t.panel == static_cast<int>(p) && t.role == role) return true;
      }
      return false;
    };
    if (has(TextRole::XTick)) {
      EXPECT_TRUE(has(TextRole::XTitle)) << "x axis of panel " << p;
    }
    if (has(TextRole::YTick)) {
      EXPECT_TRUE(has(TextRole::YTitle)) << "y axis of panel " << p;
    }
  }
  // The engine's footnotes.
  for (const Footnote& f : kFootnotes) {
    const std::string text = g.text(f.text);
    if (text.find_first_not_of(' ') == std::string::npos) continue;
    if (f.switched_by != nullptr && g.number(f.switched_by, 0) == 0) continue;
    bool drawn = false;
    for (const PlacedText& t : l.texts)
      drawn = drawn || (t.role == TextRole::Note && t.run.text == text);
    EXPECT_TRUE(drawn) << "footnote " << f.text << " \"" << text << "\"";
  }
}

// The order of the marks: no translucent band after a line (it would grey
// the line), and in the fitted-curve families no observation marker after a
// band or a line (the markers would hide the fit).
void check_layers(const GraphData& g, const Scene& s) {
  SCOPED_TRACE(g.name + " (" + g.template_name + ")");
  const FamilyRoutine f = family_for_template(g.template_name);
  const bool curves =
      f == fit_plot_scene || f == fit_scene || f == conditional_fit_scene || f == ancova_scene;
  for (size_t p = 0; p < s.panels.size(); ++p) {
    bool line = false, fitted = false;
    for (const Mark& m : s.panels[p].marks) {
      if (m.kind == MarkKind::Band) {
        EXPECT_FALSE(line) << "a band after a line in panel " << p;
      }
      if (curves && m.kind == MarkKind::Marker) {
        EXPECT_FALSE(fitted) << "an observation over the fit in panel " << p;
      }
      line = line || m.kind == MarkKind::Line;
      fitted = fitted || m.kind == MarkKind::Line || m.kind == MarkKind::Band;
    }
  }
}

// A graph as drawn: its data, its scene and the layout of the scene.
struct Drawn {
  GraphData g;
  Scene s;
  Layout l;
};

// The drawn graph of the template ending whose scene passes the test; fails
// when there is none.
const Drawn* find_graph(const std::vector<Drawn>& drawn, const std::string& ending,
                        const std::function<bool(const Scene&)>& test) {
  for (const Drawn& d : drawn) {
    if (family::ends_with_nocase(d.g.template_name, ending) && test(d.s)) return &d;
  }
  ADD_FAILURE() << "no graph " << ending;
  return nullptr;
}

// The colour without its opacity.
bool same_rgb(Color a, Color b) { return a.r == b.r && a.g == b.g && a.b == b.b; }

// The slices of a conditional fit, one curve each over the whole X range
// (no zig-zag between slices), named by their values in the legend: z from
// 0.019 to 0.994 in eighths of its range, Sepal_Width from 2 to 4.4.
void check_conditional_fits(const std::vector<Drawn>& drawn) {
  const struct {
    const char* variable;
    std::vector<std::string> slices;
  } cases[] = {
      {"z", {"0.02", "0.14", "0.26", "0.38", "0.51", "0.63", "0.75", "0.87", "0.99"}},
      {"Sepal_Width", {"2", "2.3", "2.6", "2.9", "3.2", "3.5", "3.8", "4.1", "4.4"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.variable);
    const Drawn* d = find_graph(drawn, ".ConditionalFit",
                                [&](const Scene& s) { return s.legend_title == c.variable; });
    if (d == nullptr) continue;
    std::vector<std::string> names;
    for (const LegendEntry& e : d->s.legend) names.push_back(e.text);
    EXPECT_EQ(names, c.slices);
    size_t curves = 0;
    for (const Mark& m : d->s.panels[0].marks) {
      if (m.kind != MarkKind::Line || m.width != 1.5) continue;  // not a limit
      ++curves;
      EXPECT_EQ(m.points.size(), 200u);
      for (size_t i = 1; i < m.points.size(); ++i) {
        EXPECT_GT(m.points[i].first, m.points[i - 1].first) << "curve " << curves;
      }
    }
    EXPECT_EQ(curves, c.slices.size());
  }
}

// The nested model of CO2: a tick per cell, named by its treatment, the
// types over the panel; the cells' means are joined within a type only.
void check_nested(const std::vector<Drawn>& drawn) {
  const Drawn* d = find_graph(drawn, ".NestPlot", [](const Scene&) { return true; });
  if (d == nullptr) return;
  const Panel& p = d->s.panels[0];
  EXPECT_EQ(p.x.tick_labels,
            (std::vector<std::string>{"chilled", "nonchilled", "chilled", "nonchilled"}));
  EXPECT_EQ(p.x.ticks, (std::vector<double>{1, 2, 3, 4}));
  EXPECT_EQ(p.x2.tick_labels, (std::vector<std::string>{"Mississippi", "Quebec"}));
  EXPECT_EQ(p.x2.ticks, (std::vector<double>{1.5, 3.5}));
  size_t joins = 0, means = 0, observations = 0;
  for (const Mark& m : p.marks) {
    if (m.kind == MarkKind::Line) {
      ++joins;
      for (const auto& q : m.points) {
        EXPECT_EQ(q.first <= 2, m.points.front().first <= 2) << "a line across the types";
      }
    }
    if (m.kind != MarkKind::Marker) continue;
    (m.fill.alpha > 0 ? means : observations) += m.points.size();
    for (const auto& q : m.points) {
      EXPECT_EQ(q.first, std::round(q.first)) << "off the tick of its cell";
    }
  }
  EXPECT_EQ(joins, 2u);
  EXPECT_EQ(means, 4u);
  EXPECT_EQ(observations, 84u);
}

// The lowest and highest value the marks of a kind reach in a panel.
std::pair<double, double> reach(const Panel& p, std::initializer_list<MarkKind> kinds) {
  double lo = INFINITY, hi = -INFINITY;
  for (const Mark& m : p.marks) {
    if (std::find(kinds.begin(), kinds.end(), m.kind) == kinds.end()) continue;
    for (const auto& q : m.points) {
      lo = std::min(lo, q.second);
      hi = std::max(hi, q.second);
    }
  }
  return {lo, hi};
}

// Zero counts of the Poisson fits have no finite log: the box plot of
// InsectSprays leaves its two out of spray C's box, the fit plot of the
// simulated counts draws its 50 at the lower end of the fitted range; the
// axes span the data, not log(tol) - 1 = -28.5.
void check_zero_counts(const std::vector<Drawn>& drawn) {
  const Drawn* box = find_graph(drawn, ".BoxFitPlot",
                                [](const Scene& s) { return s.panels[0].x.label == "spray"; });
  if (box != nullptr) {
    const Panel& p = box->s.panels[0];
    EXPECT_EQ(p.count(MarkKind::Rect), 6u);
    EXPECT_GT(p.y.min, -1.0);
  }
  const Drawn* fit = find_graph(drawn, ".FitPlot", [](const Scene& s) {
    return s.panels[0].x.label == "x" && s.panels[0].y.label != "y";
  });
  if (fit == nullptr) return;
  const Panel& p = fit->s.panels[0];
  const auto [lo, hi] = reach(p, {MarkKind::Line, MarkKind::Band});
  size_t at_end = 0;
  for (const Mark& m : p.marks) {
    if (m.kind != MarkKind::Marker) continue;
    for (const auto& q : m.points) {
      EXPECT_GE(q.second, lo) << "below the fitted range";
      at_end += q.second == lo ? 1 : 0;
    }
  }
  EXPECT_EQ(at_end, 50u);
  EXPECT_GT(p.y.min, lo - (hi - lo) / 10);
}

// 30000 observations under the fit of x1: they shade by their density
// (translucent markers), the fit and its band over them.
void check_crowd(const std::vector<Drawn>& drawn) {
  const Drawn* d =
      find_graph(drawn, ".FitPlot", [](const Scene& s) { return s.panels[0].x.label == "x1"; });
  if (d == nullptr) return;
  size_t observations = 0;
  for (const Mark& m : d->s.panels[0].marks) {
    if (m.kind != MarkKind::Marker) continue;
    observations += m.points.size();
    EXPECT_LT(m.stroke.alpha, 0.5);
  }
  EXPECT_EQ(observations, 30000u);
}

// The slices of CO2's treatments: the interaction plot's observations in
// their slice's colour, named in the legend; the mean plot's limit bars of
// the two treatments side by side, not on each other.
void check_slices(const std::vector<Drawn>& drawn) {
  const Drawn* d =
      find_graph(drawn, ".IntPlot", [](const Scene& s) { return s.legend_title == "Treatment"; });
  if (d != nullptr) {
    std::vector<std::string> names;
    for (const LegendEntry& e : d->s.legend) names.push_back(e.text);
    EXPECT_EQ(names, (std::vector<std::string>{"chilled", "nonchilled"}));
    size_t observations = 0;
    for (const Mark& m : d->s.panels[0].marks) {
      if (m.kind != MarkKind::Marker || m.fill.alpha > 0) continue;
      observations += m.points.size();
      EXPECT_TRUE(same_rgb(m.stroke, d->s.legend[0].color) ||
                  same_rgb(m.stroke, d->s.legend[1].color));
    }
    EXPECT_EQ(observations, 84u);
  }
  d = find_graph(drawn, ".MeanPlot", [](const Scene& s) { return s.legend_title == "Treatment"; });
  if (d == nullptr) return;
  std::vector<std::pair<double, Color>> bars;
  for (const Mark& m : d->s.panels[0].marks) {
    if (m.kind == MarkKind::Segment && m.points[0].first == m.points[1].first) {
      bars.emplace_back(m.points[0].first, m.stroke);
    }
  }
  EXPECT_EQ(bars.size(), 4u);
  for (size_t i = 0; i < bars.size(); ++i) {
    for (size_t j = 0; j < i; ++j) {
      if (!same_rgb(bars[i].second, bars[j].second)) {
        EXPECT_GT(std::fabs(bars[i].first - bars[j].first), 0.1) << "bars on each other";
      }
    }
  }
}

// The lines of 60 levels: lines of one column that follow each other leave
// half a row between them.
void check_lines(const std::vector<Drawn>& drawn) {
  const Drawn* d = find_graph(drawn, "LSMLinesPlot", [](const Scene& s) {
    return s.panels.size() == 2 && s.panels[0].y.ticks.size() == 60;
  });
  if (d == nullptr) return;
  std::map<double, std::vector<std::pair<double, double>>> columns;
  for (const Mark& m : d->s.panels[1].marks) {
    const auto [a, b] = std::minmax(m.points[0].second, m.points[1].second);
    columns[m.points[0].first].emplace_back(a, b);
  }
  size_t met = 0;
  for (auto& [column, spans] : columns) {
    std::sort(spans.begin(), spans.end());
    for (size_t i = 1; i < spans.size(); ++i) {
      EXPECT_GE(spans[i].first - spans[i - 1].second, 0.5 - 1e-9) << "column " << column;
      met += spans[i].first - spans[i - 1].second < 1 ? 1 : 0;
    }
  }
  EXPECT_GT(met, 0u) << "no lines that meet: the case shows nothing";
}

// The texts of a role in the layout.
std::vector<std::string> texts_of(const Layout& l, TextRole role) {
  std::vector<std::string> out;
  for (const PlacedText& t : l.texts) {
    if (t.role == role) out.push_back(t.run.text);
  }
  return out;
}

// The one text of a role (empty when there is none or more than one).
std::string text_of(const Layout& l, TextRole role) {
  const std::vector<std::string> all = texts_of(l, role);
  return all.size() == 1 ? all[0] : std::string();
}

// The graphs named `name` whose label is `label`.
std::vector<const Drawn*> graphs_labelled(const std::vector<Drawn>& drawn, const std::string& name,
                                          const std::string& label) {
  std::vector<const Drawn*> out;
  for (const Drawn& d : drawn) {
    if (d.g.name == name && d.g.label == label) out.push_back(&d);
  }
  return out;
}

// The BY groups of birthwt by smoke: every graph of a group, of every kind
// (fit plot, effect plot, LS-means, diagnostics), shows the group's BY line
// over its title, as the listing shows it over the group's tables, and its
// JSON item names it; no graph outside a BY group shows one. The effect
// plots of the two groups have the same title and footnotes: only the BY
// line tells them apart.
void check_by_lines(const std::vector<Drawn>& drawn, const nlohmann::json& documents) {
  const std::set<std::string> kinds{"ANCOVAPlot", "DiagnosticsPanel", "FitPlot", "MeanPlot"};
  std::map<std::string, std::set<std::string>> shown;  // graphs by the BY line they show
  std::vector<const Drawn*> fits;
  for (const Drawn& d : drawn) {
    const std::vector<std::string> lines = texts_of(d.l, TextRole::ByLine);
    if (d.g.by_line.empty()) {
      EXPECT_TRUE(lines.empty()) << d.g.name << " outside BY groups shows " << lines.at(0);
      continue;
    }
    ASSERT_EQ(lines, std::vector<std::string>{d.g.by_line}) << d.g.name;
    for (const PlacedText& t : d.l.texts) {
      if (t.role != TextRole::ByLine) continue;
      for (const PlacedText& title : d.l.texts) {
        if (title.role != TextRole::Title) continue;
        EXPECT_LE(t.box.bottom(), title.box.y) << d.g.name;
      }
    }
    shown[d.g.by_line].insert(d.g.name);
    if (d.g.name == "FitPlot") fits.push_back(&d);
  }
  EXPECT_EQ(shown,
            (std::map<std::string, std::set<std::string>>{{"smoke=0", kinds}, {"smoke=1", kinds}}));
  ASSERT_EQ(fits.size(), 2u);
  EXPECT_EQ(fits[0]->s.title, fits[1]->s.title);
  EXPECT_EQ(fits[0]->s.notes, fits[1]->s.notes);
  EXPECT_EQ(texts_of(fits[0]->l, TextRole::ByLine), std::vector<std::string>{"smoke=0"});
  EXPECT_EQ(texts_of(fits[1]->l, TextRole::ByLine), std::vector<std::string>{"smoke=1"});

  std::map<std::string, std::multiset<std::string>> items;  // graph items by their BY line
  const std::function<void(const nlohmann::json&)> walk = [&](const nlohmann::json& item) {
    if (item.value("type", "") == "graph") {
      items[item.at("by_line").get<std::string>()].insert(item.at("name").get<std::string>());
    }
    if (item.contains("items")) {
      for (const nlohmann::json& c : item["items"]) walk(c);
    }
  };
  for (const nlohmann::json& d : documents.at("documents")) walk(d);
  for (const char* line : {"smoke=0", "smoke=1"}) {
    EXPECT_EQ(items[line], std::multiset<std::string>(kinds.begin(), kinds.end())) << line;
  }
}

// The mosaic of Cars93 by air bags and type: no Small or Van car has both
// air bags, so the first column has no tile of theirs. Every type is named
// once: beside the first column at its tile there, or written inside a tile
// of its own in a later column. The legend prints the probability scale in
// plain decimals, as R's fit gives it.
void check_mosaic_levels(const std::vector<Drawn>& drawn) {
  const Drawn* d = find_graph(drawn, ".MosaicFitPlot",
                              [](const Scene& s) { return s.panels.at(0).x.label == "AirBags"; });
  if (d == nullptr) return;
  const Panel& p = d->s.panels.at(0);
  std::vector<std::string> named = texts_of(d->l, TextRole::YTick);
  EXPECT_EQ(named, (std::vector<std::string>{"Compact", "Large", "Midsize", "Sporty"}));
  for (const std::string& t : texts_of(d->l, TextRole::MarkText)) named.push_back(t);
  std::sort(named.begin(), named.end());
  EXPECT_EQ(named,
            (std::vector<std::string>{"Compact", "Large", "Midsize", "Small", "Sporty", "Van"}));
  size_t inside = 0;
  for (const Mark& m : p.marks) {
    if (m.kind != MarkKind::Text) continue;
    const auto [x, y] = m.points.at(0);
    for (const Mark& tile : p.marks) {
      if (tile.kind != MarkKind::Rect) continue;
      const bool in = x > tile.points[0].first && x < tile.points[1].first &&
                      y > tile.points[0].second && y < tile.points[1].second;
      inside += in ? 1 : 0;
    }
  }
  EXPECT_EQ(inside, 2u) << "each name inside one tile";
  const kelvorin_test::TextTable legend = kelvorin_test::read_text_csv(
      std::string(KELVORIN_REFERENCE_DIR) + "/gallery/cars93_legend.csv");
  std::vector<std::string> expected;
  for (const auto& row : legend.rows) expected.push_back(row.at(0));
  std::vector<std::string> texts;
  for (const LegendEntry& e : d->s.legend) texts.push_back(e.text);
  EXPECT_EQ(texts, expected);
  EXPECT_EQ(expected.size(), 3u);
}

// The footnote of a plot of a fit on a model with an offset, without RATE.
constexpr const char* kOffsetFootnote =
    "No fit is drawn: the fitted values of a model with an offset depend on each observation's "
    "offset. RATE draws the rates of a Poisson model with the log link.";

// The plots of a Poisson fit with an offset, without RATE: the
// observations only, and neither the graph's label nor its footnotes name
// limits; a footnote says why no fit is drawn.
void check_offset_plots(const std::vector<Drawn>& drawn) {
  const struct {
    const char* name;
    const char* label;
  } plots[] = {
      {"InteractionPlot", "Interaction Plot for cnt by zone"},
      {"FitPlot", "Fit Plot for cnt by x"},
      {"SliceFitPlot", "Sliced Fit Plot for cnt by x sliced by zone"},
  };
  for (const auto& c : plots) {
    const auto found = graphs_labelled(drawn, c.name, c.label);
    EXPECT_EQ(found.size(), 1u) << c.label;
    if (found.size() != 1) continue;
    const Drawn& d = *found[0];
    const std::vector<std::string> notes = texts_of(d.l, TextRole::Note);
    EXPECT_EQ(notes, std::vector<std::string>{kOffsetFootnote}) << c.label;
    for (const Panel& p : d.s.panels) {
      for (const Mark& m : p.marks) {
        const bool fitted = m.kind == MarkKind::Line || m.kind == MarkKind::Band;
        EXPECT_FALSE(fitted && !m.points.empty()) << c.label << ": a fit is drawn";
      }
      EXPECT_GT(p.count(MarkKind::Marker), 0u) << c.label;
    }
  }
  for (const Drawn& d : drawn) {
    if (d.g.label.find("cnt") == std::string::npos) continue;
    EXPECT_EQ(d.g.label.find("Limits"), std::string::npos) << d.g.label;
    EXPECT_EQ(d.g.text("_TITLE2"), "") << d.g.label;
  }
}

class GraphGallery : public kelvorin_test::HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    qor::register_builtin_procedures();
    ASSERT_EQ(
        qor::assign_library(session(), "gal", std::string(KELVORIN_REFERENCE_DIR) + "/gallery"),
        "");
    ASSERT_EQ(qor::assign_library(session(), "ref",
                                  std::string(KELVORIN_REFERENCE_DIR) + "/korvel/programs"),
              "");
  }

  // The texts of the messages (group, number) issued so far.
  std::vector<std::string> notes(int32_t group, int32_t number) const {
    std::vector<std::string> out;
    for (const qor::MessageRecord& m : log().find(group, number)) out.push_back(m.text);
    return out;
  }

  // Lays out and checks every graph of the documents from the first'th on;
  // the families drawn. The graphs as drawn go to drawn_.
  std::set<FamilyRoutine> check_documents(size_t first, const std::string& prefix) {
    std::set<FamilyRoutine> families;
    const auto& docs = session().output().documents();
    const char* png_dir = std::getenv("KELVORIN_GALLERY_PNG");
    TextSetter setter;
    for (size_t d = first; d < docs.size(); ++d) {
      int k = 0;
      for (const Node* node : docs[d]->nodes(Node::Kind::Graph)) {
        for (const GraphData& g : read_graph(*node)) {
          const Scene s = graph_scene(g);
          families.insert(family_for_template(g.template_name));
          Layout l = layout_scene(s, &setter);
          check_layout(g, s, l);
          check_layers(g, s);
          drawn_.push_back({g, s, std::move(l)});
          ++graphs_;
          if (png_dir != nullptr) {
            std::filesystem::create_directories(png_dir);
            std::ofstream(std::string(png_dir) + "/" + prefix + "." + std::to_string(d) + "." +
                              std::to_string(++k) + "." + g.name + ".png",
                          std::ios::binary)
                << paint_scene(s, ImageFormat::Png);
          }
        }
      }
    }
    return families;
  }

  // Fits "proc korvel data=gal.gallery; <statements> run;" and calls body
  // with a plot builder bound to the fit.
  void on_fit(const std::string& statements, const std::function<void(PlotBuilder*)>& body) {
    const int failed = kelvorin_test::run_korvel_fit_with_builder(
        session(), "GALDATA", std::string(KELVORIN_REFERENCE_DIR) + "/gallery",
        "proc korvel data=galdata.gallery; " + statements + " run;", "Stat.Gallery", body);
    EXPECT_EQ(failed, 0) << statements;
  }

  size_t graphs_ = 0;
  std::vector<Drawn> drawn_;  // every graph checked, in order
};

TEST_F(GraphGallery, ProgramGraphsLeaveRoomForEveryText) {
  const size_t first = session().output().documents().size();
  EXPECT_EQ(
      qor::run_program(session(), kelvorin_test::read_file(std::string(KELVORIN_SOURCE_DIR) +
                                                           "/tests/programs/graph_gallery.qor")),
      0);
  const std::set<FamilyRoutine> families = check_documents(first, "program");
  for (FamilyRoutine f :
       {mean_plot_scene, diff_plot_scene, control_plot_scene, lines_plot_scene, fit_plot_scene,
        contour_fit_scene, box_fit_plot_scene, int_plot_scene, mosaic_fit_scene,
        conditional_fit_scene, nest_plot_scene, or_plot_scene}) {
    EXPECT_EQ(families.count(f), 1u);
  }
  EXPECT_GE(graphs_, 30u);
  check_conditional_fits(drawn_);
  check_nested(drawn_);
  check_zero_counts(drawn_);
  check_crowd(drawn_);
  check_slices(drawn_);
  check_lines(drawn_);
  check_by_lines(drawn_,
                 nlohmann::json::parse(qor::output::render_json(session().output().documents())));
  check_mosaic_levels(drawn_);
  check_offset_plots(drawn_);
  // The offset model's plots of a fit: a note for each says why no fit is
  // drawn.
  std::vector<std::string> offset_notes;
  for (const char* word : {"INTERACTION", "FIT", "SLICEFIT"}) {
    offset_notes.push_back(
        std::string("The ") + word +
        " plot draws no fit and no limits: the fitted values of a model with an "
        "offset depend on each observation's offset, which the plot's points do "
        "not have. A Poisson model with the log link draws its fit as rates, the "
        "offset removed, with RATE.");
  }
  EXPECT_EQ(notes(kMessageGroupEngine, kMsgOffsetFitNeedsRate), offset_notes);
  // The zero counts are noted once for the box plot and once for the fit.
  EXPECT_EQ(message_args(kMessageGroupEngine, kMsgBoxObservationsBelowLowerEnd).size(), 1u);
  EXPECT_EQ(message_args(kMessageGroupEngine, kMsgObservationsBelowLowerEnd).size(), 1u);

  // A SLICE's mean plot: one per slice, its means drawn, and no table of
  // the means, which SLICE shows only when asked.
  for (size_t d = first; d < session().output().documents().size(); ++d) {
    for (const Node* t : session().output().documents()[d]->nodes(Node::Kind::Table)) {
      EXPECT_NE(t->name, "Slices");
    }
  }
  for (const char* slice : {"two Zürich-Süd", "two Ørsted Ålborg"}) {
    const std::string label =
        std::string("Mean Plot of y for two*twelve (") + slice + ") With 95% Confidence Limits.";
    const auto plots = graphs_labelled(drawn_, "MeanPlot", label);
    EXPECT_EQ(plots.size(), 1u) << label;
    if (plots.size() != 1) continue;
    EXPECT_EQ(plots[0]->s.panels.at(0).count(MarkKind::Marker), 12u) << label;
    EXPECT_EQ(texts_of(plots[0]->l, TextRole::XTick).size(), 12u) << label;
  }
  // PLOTBY= without SLICEBY=: one mean plot of every level, and a note
  // naming the options.
  EXPECT_EQ(graphs_labelled(drawn_, "MeanPlot", "Mean Plot of y for two*twelve").size(), 1u);
  EXPECT_EQ(notes(kMessageGroupEngine, kMsgPanelWithoutSlice),
            std::vector<std::string>{"PLOTBY= of the MEANPLOT needs SLICEBY=; PLOTBY= is ignored "
                                     "and one mean plot is drawn."});
  // Posterior-sample plots on a fit without samples: named with the
  // statement; the statement's default graph (its mean plot) is drawn.
  EXPECT_EQ(notes(kMessageGroupEngine, kMsgSamplePlotsNoSamples),
            std::vector<std::string>{"The fit has no posterior samples: the BOXPLOT and DISTPLOT "
                                     "of the LSMEANS statement cannot be drawn."});
  // STEPDOWN: no confidence limits for a diffogram. Said once where a
  // DIFFPLOT was asked for, not at all where it was not; no other LS-means
  // graph of the program is left out.
  EXPECT_EQ(notes(kMessageGroupEngine, kMsgDiffogramStepdown),
            std::vector<std::string>{"The DIFFPLOT of the LSMEANS statement is not drawn: "
                                     "STEPDOWN gives the differences no confidence limits."});
  for (int32_t number : {kMsgPlotNoRowLeft, kMsgPlotNoReference, kMsgPlotNoLimits}) {
    EXPECT_EQ(log().count(kMessageGroupLevelTexts, number), 0u) << number;
  }

  // The value axis of LS-means by the scale they are on: the identity
  // scale of a normal fit; the linear predictor of a link; the mean, or the
  // probability of the event, with ILINK; events/trials by both variables.
  const struct {
    const char* label;
    const char* axis;
  } scales[] = {
      {"Mean Plot of y for twelve With 95% Confidence Limits.", "y LS-Mean"},
      {"Mean Plot of ok for two With 95% Confidence Limits.", "ok LS-Mean (Linear Predictor)"},
      {"Mean Plot of Probability of ok for two With 95% Confidence Limits.", "Probability of ok"},
      {"Mean Plot of Mean of ncases for agegp With 95% Confidence Limits.", "Mean of ncases"},
      {"Mean Plot of ncases/n for agegp With 95% Confidence Limits.",
       "ncases/n LS-Mean (Linear Predictor)"},
      {"Mean Plot of Probability of ncases for agegp With 95% Confidence Limits.",
       "Probability of ncases"},
  };
  for (const auto& c : scales) {
    const auto plots = graphs_labelled(drawn_, "MeanPlot", c.label);
    EXPECT_FALSE(plots.empty()) << c.label;
    if (plots.empty()) continue;
    EXPECT_EQ(text_of(plots[0]->l, TextRole::YTitle), c.axis) << c.label;
  }

  // The fit lines of a logistic fit by group are titled by what they show.
  const auto by_group = graphs_labelled(drawn_, "ANCOVAPlot", "Fit Plot for ok by x and two");
  EXPECT_EQ(by_group.size(), 1u);
  for (const Drawn* d : by_group) EXPECT_EQ(text_of(d->l, TextRole::Title), "Fit Plot by Group");

  // A contour plot's legend is its colour scale: the two ends and values
  // between them, rising, each in its own colour.
  bool contour = false;
  for (const Drawn& d : drawn_) {
    if (d.g.name != "ContourFitPlot") continue;
    contour = true;
    const std::vector<LegendEntry>& legend = d.s.legend;
    EXPECT_GE(legend.size(), 4u);
    for (size_t i = 1; i < legend.size(); ++i) {
      EXPECT_LT(std::stod(legend[i - 1].text), std::stod(legend[i].text));
      EXPECT_FALSE(legend[i - 1].color == legend[i].color);
    }
  }
  EXPECT_TRUE(contour);

  // Diffograms: every one of 12 levels labelled on both level axes, where
  // the room allows it (a label moved off its tick joined to it by a leader
  // line); at 12 and 120 levels every segment inside the frame.
  for (const char* effect : {"twelve", "many"}) {
    const auto plots = graphs_labelled(drawn_, "DiffPlot",
                                       std::string("Differences of y Means for ") + effect +
                                           " with Tukey-Kramer Adjustment, Alpha = 0.05");
    EXPECT_EQ(plots.size(), 1u) << effect;
    if (plots.size() != 1) continue;
    const Drawn& d = *plots[0];
    const Panel& p = d.s.panels.at(0);
    const Box& a = d.l.areas.at(0);
    if (std::string(effect) == "twelve") {
      for (TextRole role : {TextRole::X2Tick, TextRole::Y2Tick}) {
        std::vector<std::string> labels = texts_of(d.l, role);
        std::sort(labels.begin(), labels.end());
        EXPECT_EQ(labels.size(), 12u);
        if (labels.empty()) continue;
        EXPECT_EQ(labels.front(), "Group 01 μ-level");
        EXPECT_EQ(std::unique(labels.begin(), labels.end()), labels.end());
      }
      EXPECT_FALSE(d.l.leaders.empty());
    }
    size_t segments = 0;
    for (const Mark& m : p.marks) {
      if (m.kind != MarkKind::Segment || m.width < 1.5) continue;
      ++segments;
      for (const auto& [vx, vy] : m.points) {
        const double px = a.x + axis_fraction(p.x, vx) * a.w;
        const double py = a.bottom() - axis_fraction(p.y, vy) * a.h;
        EXPECT_TRUE(px >= a.x && px <= a.right() && py >= a.y && py <= a.bottom())
            << effect << " segment end (" << vx << ", " << vy << ")";
      }
    }
    EXPECT_EQ(segments, std::string(effect) == "twelve" ? 66u : 7140u) << effect;
  }
}

// The fit plots of each model shape, the diagnostics panel packed and
// unpacked, and the residual plots.
TEST_F(GraphGallery, FitAndDiagnosticsGraphsLeaveRoomForEveryText) {
  const size_t first = session().output().documents().size();
  const struct {
    const char* statements;
    bool limits;
    bool boxes;
  } fits[] = {
      {"model y = x;", true, false},                                  // fit
      {"model y = x z;", true, false},                                // conditional fit
      {"class twelve; model y = x twelve;", true, false},             // covariance, 12 groups
      {"class many; model y = many;", true, false},                   // one-way fit of 120 levels
      {"class many; model y = many;", false, true},                   // their box plot
      {"class two long; model y = two long two*long;", true, false},  // interaction
  };
  for (const auto& f : fits) {
    on_fit(f.statements, [&](PlotBuilder* b) {
      b->setters->set_max_group_levels(b, 20);
      b->setters->set_max_axis_levels(b, 200);
      if (f.limits) {
        b->setters->request_limits(b, 1);
        b->setters->request_limits(b, 2);
      }
      if (f.boxes) b->setters->set_box_flag(b);
      b->handlers->plot_run_fit_plots(b);
    });
  }
  on_fit("model y = x z;", [&](PlotBuilder* b) {
    b->setters->set_contour_display(b, 2);
    b->handlers->plot_run_fit_plots(b);
  });
  on_fit("model y = x z;", [&](PlotBuilder* b) { b->handlers->plot_run_diagnostics(b); });
  on_fit("class twelve; model y = x z twelve;", [&](PlotBuilder* b) {
    b->setters->set_option_k(b);
    b->handlers->plot_run_diagnostics(b);
  });
  const std::set<FamilyRoutine> families = check_documents(first, "fit");
  for (FamilyRoutine f :
       {fit_scene, conditional_fit_scene, contour_fit_scene, ancova_scene, fit_box_plot_scene,
        int_plot_scene, fit_summary_scene, diagnostics_cell_scene, residual_scene}) {
    EXPECT_EQ(families.count(f), 1u);
  }
}

// Writes the data of the inset case to file: n rows of y = 1 + x - z / 2 + e
// with x, z uniform on [0, 10) and e the sum of three uniforms on [-1, 1),
// from one fixed seed of the standard's 64-bit Mersenne twister (the same
// file on every run).
void write_inset_data(const std::string& file, int n) {
  std::mt19937_64 rng(12345);
  const auto uniform = [&rng] { return static_cast<double>(rng() >> 11) * 0x1p-53; };
  std::ofstream out(file);
  out << "y,x,z\n";
  char line[96];
  for (int i = 0; i < n; ++i) {
    const double x = 10 * uniform(), z = 10 * uniform();
    const double e = 2 * (uniform() + uniform() + uniform()) - 3;
    std::snprintf(line, sizeof line, "%.6f,%.6f,%.6f\n", 1 + x - z / 2 + e, x, z);
    out << line;
  }
}

// The diagnostics panel of a fit of 12,345 observations, drawn through
// PLOTS=DIAGNOSTICS: its inset prints the counts and the degrees of freedom
// whole, the statistics to four significant digits.
TEST_F(GraphGallery, DiagnosticsInsetPrintsCountsWhole) {
  const std::string dir = testing::TempDir() + "graph_gallery_inset";
  std::filesystem::create_directories(dir);
  write_inset_data(dir + "/inset.csv", 12345);
  ASSERT_EQ(qor::assign_library(session(), "galn", dir), "");
  const size_t first = session().output().documents().size();
  EXPECT_EQ(qor::run_program(session(),
                             "proc korvel data=galn.inset noprint plots=diagnostics; "
                             "model y = x z; run;"),
            0);
  EXPECT_EQ(check_documents(first, "inset"), std::set<FamilyRoutine>{fit_summary_scene});
  std::vector<std::string> inset;
  for (size_t d = first; d < session().output().documents().size(); ++d) {
    for (const Node* node : session().output().documents()[d]->nodes(Node::Kind::Graph)) {
      for (const GraphData& g : read_graph(*node)) {
        for (const Panel& p : graph_scene(g).panels) {
          inset.insert(inset.end(), p.inset.begin(), p.inset.end());
        }
      }
    }
  }
  ASSERT_EQ(inset.size(), 6u);
  EXPECT_EQ(inset[0], "Observations  12345");
  EXPECT_EQ(inset[1], "Parameters  3");
  EXPECT_EQ(inset[2], "Error DF  12342");
  // MSE 1 (the variance of e), R-square near 0.9: four significant digits.
  const std::regex four_digits(R"(([A-Za-z -]+)  (0|1)\.[0-9]{1,4})");
  for (size_t i = 3; i < 6; ++i) EXPECT_TRUE(std::regex_match(inset[i], four_digits)) << inset[i];
  EXPECT_EQ(inset[3].rfind("MSE  ", 0), 0u) << inset[3];
}

// The posterior-sample box plots and distribution panels of LS-means and
// estimates on the builder's fit of warpbreaks with R's parameter samples.
TEST_F(GraphGallery, SampleGraphsLeaveRoomForEveryText) {
  const kelvorin_test::FittedModelFixture f = kelvorin_test::warpbreaks_samples_fit();
  const size_t first = session().output().documents().size();
  EXPECT_EQ(kelvorin_test::run_statements_on_fit(
                session(), f,
                "lsmeans wool*tension / plots=(boxplot distplot);\n"
                "lsmeans tension / plots=(boxplot(orient=horizontal) distplot(normal));\n"
                "estimate 'L vs H' tension 1 0 -1, 'wool A vs B' wool 1 -1 / "
                "plots=(boxplot distplot);\n"),
            0);
  const std::set<FamilyRoutine> families = check_documents(first, "samples");
  for (FamilyRoutine f : {sample_box_plot_scene, sample_box_plot_horiz_scene, dist_panel_scene}) {
    EXPECT_EQ(families.count(f), 1u);
  }
}

}  // namespace
