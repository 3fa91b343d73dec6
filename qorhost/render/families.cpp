/*
 * Picks the routine that draws a graph by the ending of its template name and gives the building
 * blocks those routines share. graph_scene looks the name up in a table, falls back to the
 * odds-ratio plot or a page of text lines, and then adds the BY line. The shared helpers append
 * marks to a panel or notes to a scene the caller owns, and treat values that are not finite as
 * absent. BeyondEnds is the one helper with state: markers are held back while a panel is filled
 * and placed once the fitted range is known.
 */
#include "qorhost/render/families.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "qorhost/ascii.h"
#include "qorhost/render/plot_stats.h"

namespace qor::render {

namespace {

// The ending points at a string literal, so the table owns nothing.
struct FamilyEntry {
  const char* ending;  // the end of the template name, compared without case
  FamilyRoutine routine;
};

// The leading dot makes an ending match the whole last part of a name: "X.BoxFitPlot" matches
// ".BoxFitPlot" but not ".FitPlot". "LSMLinesPlot" has no dot and so also matches names with more
// letters before it. The first match wins, which matters if an ending is added that is itself the
// end of another.
constexpr FamilyEntry kFamilies[] = {
    {".MeanPlot", mean_plot_scene},
    {".DiffPlot", diff_plot_scene},
    {".ControlPlot", control_plot_scene},
    {".AnomPlot", control_plot_scene},
    {"LSMLinesPlot", lines_plot_scene},
    {".SampleBoxPlotHoriz", sample_box_plot_horiz_scene},
    {".SampleBoxPlot", sample_box_plot_scene},
    {".DistPanel", dist_panel_scene},
    {".DistPlot", dist_panel_scene},
    {".ConditionalFit", conditional_fit_scene},
    {".ContourFit", contour_fit_scene},
    {".ContourFitPanel", contour_fit_panel_scene},
    {".ContourFitMatrix", contour_fit_panel_scene},
    {".ANCOVAPlot", ancova_scene},
    {".FitBoxPlot", fit_box_plot_scene},
    {".IntPlot", int_plot_scene},
    {".NestPlot", nest_plot_scene},
    {".Fit", fit_scene},
    {".FitSummary", fit_summary_scene},
    {".ResidualByPredicted", diagnostics_cell_scene},
    {".RStudentByPredicted", diagnostics_cell_scene},
    {".RStudentByLeverage", diagnostics_cell_scene},
    {".QQ", diagnostics_cell_scene},
    {".ObservedByPredicted", diagnostics_cell_scene},
    {".CooksD", diagnostics_cell_scene},
    {".ResidualHistogram", diagnostics_cell_scene},
    {".RF", diagnostics_cell_scene},
    {".ResidualBoxplot", diagnostics_cell_scene},
    {".AbsoluteResidual", diagnostics_cell_scene},
    {".Residual", residual_scene},
    {".ResidualPanel", residual_scene},
    {".ORPlot", or_plot_scene},
    {".FitPlot", fit_plot_scene},
    {".FitPanel", fit_plot_scene},
    {".FitMatrix", fit_plot_scene},
    {".SLICEFITPlot", fit_plot_scene},
    {".SLICEFITPanel", fit_plot_scene},
    {".SLICEFITMatrix", fit_plot_scene},
    {".BoxFitPlot", box_fit_plot_scene},
    {".IntPanel", interaction_panel_scene},
    {".IntMatrix", interaction_panel_scene},
    {".MosaicFitPlot", mosaic_fit_scene},
    {".MosaicFitPanel", mosaic_fit_scene},
    {".MosaicFitMatrix", mosaic_fit_scene},
};

}  // namespace

FamilyRoutine family_for_template(const std::string& template_name) {
  for (const FamilyEntry& f : kFamilies) {
    if (family::ends_with_nocase(template_name, f.ending)) return f.routine;
  }
  return nullptr;
}

Scene graph_scene(const GraphData& graph) {
  const FamilyRoutine routine = family_for_template(graph.template_name);
  // Odds ratios are drawn as such whatever the template.
  Scene s = routine != nullptr                       ? routine(graph)
            : graph.dynamic("_ODDSRATIO") != nullptr ? or_plot_scene(graph)
                                                     : plain_page_scene(graph);
  // Set here for all three cases, so a routine need not copy the BY line itself.
  s.by_line = graph.by_line;
  return s;
}

Scene plain_page_scene(const GraphData& graph) {
  Scene s;
  s.title = graph.title();
  s.lines.push_back("Graph " + graph.name + " (template " + graph.template_name + ")");
  s.lines.push_back("Dynamics:");
  for (const output::Dynamic& d : graph.dynamics) {
    s.lines.push_back("  " + d.name + " = " + d.value.as_text());
  }
  s.lines.push_back("Data: " + std::to_string(graph.rows.size()) + " rows");
  std::string header;
  for (const std::string& c : graph.columns) header += (header.empty() ? "" : "  ") + c;
  s.lines.push_back("  " + header);
  // With 40 rows all are shown; from the 41st on, one line of dots stands for the rest.
  constexpr size_t kShownRows = 40;
  for (size_t r = 0; r < graph.rows.size() && r < kShownRows; ++r) {
    std::string line;
    for (const output::Value& v : graph.rows[r]) line += (line.empty() ? "" : "  ") + v.as_text();
    s.lines.push_back("  " + line);
  }
  if (graph.rows.size() > kShownRows) s.lines.push_back("  ...");
  // The page grows with its text: 27 lines need 472 and get the minimum of 480, while 45 lines (41
  // rows and no dynamics) get 760.
  s.height = std::max(480.0, 40.0 + 16.0 * static_cast<double>(s.lines.size()));
  return s;
}

namespace family {

// The comparison is exact, and the first copy keeps its place, so the notes stay in the order they
// were added.
void add_note(Scene* s, const std::string& text) {
  if (text.find_first_not_of(' ') == std::string::npos) return;
  if (std::find(s->notes.begin(), s->notes.end(), text) == s->notes.end()) {
    s->notes.push_back(text);
  }
}

void titles(const GraphData& g, Scene* s) {
  s->title = g.title();
  // Pairs of a switch and the text it turns on. A switch the graph does not carry reads as 0, so
  // its text is left out; the order here is the order of the notes.
  static constexpr const char* kSwitched[][2] = {{"_doTitle2", "_TITLE2"},
                                                 {"_doFixedAtTitle", "_FIXEDATTITLE"},
                                                 {"_doAtTitle", "_ATTITLE"},
                                                 {"_doPlotbyTitle", "_PLOTBYTITLE"}};
  for (const auto& [on, text] : kSwitched) {
    if (g.number(on, 0) != 0) add_note(s, g.text(text));
  }
  add_note(s, g.text("_FOOTNOTE"));
}

// A negative column gives an empty list. Dropped values leave no gap, so a position in the result
// is not a row number.
std::vector<double> finite_values(const GraphData& graph, int column) {
  std::vector<double> out;
  if (column < 0) return out;
  for (size_t r = 0; r < graph.rows.size(); ++r) {
    const double v = graph.cell(r, column);
    if (std::isfinite(v)) out.push_back(v);
  }
  return out;
}

// Ends that are not finite count as unset, so a range may start as NaN: 3 makes it [3, 3], then 5
// makes it [3, 5]. The explicit tests are needed because a comparison with NaN is false.
void widen(double* lo, double* hi, double value) {
  if (!std::isfinite(value)) return;
  if (!std::isfinite(*lo) || value < *lo) *lo = value;
  if (!std::isfinite(*hi) || value > *hi) *hi = value;
}

Mark segment(std::pair<double, double> a, std::pair<double, double> b, Color c, double width) {
  Mark m;
  m.kind = MarkKind::Segment;
  m.points = {a, b};
  m.stroke = c;
  m.width = width;
  return m;
}

bool ends_with_nocase(const std::string& text, const std::string& ending) {
  // Keeps the subtraction below from wrapping round. An empty ending matches every text.
  if (ending.size() > text.size()) return false;
  for (size_t i = 0; i < ending.size(); ++i) {
    if (ascii_upper(text[text.size() - ending.size() + i]) != ascii_upper(ending[i])) {
      return false;
    }
  }
  return true;
}

void add_box(Panel* p, const BoxStats& b, double position, double half, bool horizontal, Color c) {
  // Point (position, value), swapped when the boxes lie horizontally.
  const auto at = [horizontal](double pos, double value) {
    return horizontal ? std::pair{value, pos} : std::pair{pos, value};
  };
  Mark box;
  box.kind = MarkKind::Rect;
  box.points = {at(position - half, b.hinge_low), at(position + half, b.hinge_high)};
  box.stroke = c;
  box.fill = c;
  // Only the fill's copy of the colour is made translucent; the outline keeps the colour as given.
  box.fill.alpha = 0.25;
  p->marks.push_back(std::move(box));
  p->marks.push_back(segment(at(position - half, b.median), at(position + half, b.median), c));
  p->marks.push_back(segment(at(position, b.hinge_low), at(position, b.whisker_low), c));
  p->marks.push_back(segment(at(position, b.hinge_high), at(position, b.whisker_high), c));
  for (double w : {b.whisker_low, b.whisker_high}) {
    // The caps are half as wide as the box: at position 2 with half 0.4 the box runs from 1.6 to
    // 2.4 and each cap from 1.8 to 2.2.
    p->marks.push_back(segment(at(position - half / 2, w), at(position + half / 2, w), c));
  }
  for (double o : b.outliers) {
    Mark m;
    m.kind = MarkKind::Marker;
    m.points = {at(position, o)};
    m.stroke = c;
    p->marks.push_back(std::move(m));
  }
}

// Bar i spans breaks[i] to breaks[i + 1], so there must be one more break than counts, and a
// density for each count. *top is only ever raised: the caller sets its start and can carry it
// over several histograms.
void add_histogram(Panel* p, const Histogram& h, double* top) {
  for (size_t i = 0; i < h.counts.size(); ++i) {
    Mark bar;
    bar.kind = MarkKind::Rect;
    bar.points = {{h.breaks[i], 0.0}, {h.breaks[i + 1], h.density[i]}};
    bar.stroke = colors::kDarkGrey;
    bar.fill = colors::kBlue;
    bar.fill.alpha = 0.35;
    p->marks.push_back(std::move(bar));
    *top = std::max(*top, h.density[i]);
  }
}

// Also removes marks added so far, so it must come after any drawing into the panel.
void no_data(Panel* panel) {
  panel->note = "no data";
  panel->marks.clear();
}

// A reference value the graph lacks becomes NaN, which leaves that end open.
BeyondEnds::BeyondEnds(const GraphData& graph)
    : lo_(graph.number("_YMINREF", std::numeric_limits<double>::quiet_NaN())),
      hi_(graph.number("_YMAXREF", std::numeric_limits<double>::quiet_NaN())) {}

// A value equal to a reference is not beyond it, and neither is NaN.
bool BeyondEnds::beyond(double y) const {
  return (std::isfinite(lo_) && y < lo_) || (std::isfinite(hi_) && y > hi_);
}

// True means that the marker was taken and the caller must not draw it as well. The marker needs
// at least one point, since the first one is read.
bool BeyondEnds::keep(const Mark& marker) {
  if (!beyond(marker.points.front().second)) return false;
  kept_.push_back(marker);
  return true;
}

// With references -5 and 5 and a fitted range of [-2, 3], a marker at -9 moves to -2 and one at 9
// to 3; its horizontal position stays. If either fitted end is not finite, both are replaced by
// the references.
void BeyondEnds::place(Panel* panel, double lo, double hi) {
  if (!std::isfinite(lo) || !std::isfinite(hi)) {
    lo = lo_;
    hi = hi_;
  }
  for (Mark& m : kept_) {
    // One test is enough: keep took only markers beyond an end, so one that is not below the lower
    // reference is above the upper.
    m.points.front().second = std::isfinite(lo_) && m.points.front().second < lo_ ? lo : hi;
    panel->marks.push_back(std::move(m));
  }
  // The markers have been moved from; emptying the list makes a second call add nothing.
  kept_.clear();
}

}  // namespace family

}  // namespace qor::render
