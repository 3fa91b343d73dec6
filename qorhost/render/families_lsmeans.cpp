// The LS-means graph families: the mean plot, the diffogram, the control and
// analysis-of-means plots, and the lines plot.
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>

#include "qorhost/render/families.h"

namespace qor::render {

using family::widen;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

Mark segment(double x0, double y0, double x1, double y1, Color c, double width = 1.0) {
  return family::segment({x0, y0}, {x1, y1}, c, width);
}

Mark marker(double x, double y, Color c) {
  Mark m;
  m.kind = MarkKind::Marker;
  m.points = {{x, y}};
  m.stroke = c;
  m.fill = c;
  return m;
}

bool finite(double v) { return std::isfinite(v); }

// The labels of the positions 1..n of a categorical axis: the first text of
// the label column in a row at that position.
std::vector<std::string> position_labels(const GraphData& g, int position, int label) {
  std::map<long, std::string> by_position;
  long last = 0;
  for (size_t r = 0; r < g.rows.size(); ++r) {
    const double p = g.cell(r, position);
    if (!finite(p) || p < 1 || p > 100000) continue;
    const long k = std::lround(p);
    by_position.emplace(k, g.cell_text(r, label));
    last = std::max(last, k);
  }
  std::vector<std::string> labels(static_cast<size_t>(last));
  for (const auto& [k, text] : by_position) labels[static_cast<size_t>(k - 1)] = text;
  return labels;
}

}  // namespace

// Means by position, one series per group ("Index", labelled by "Group"):
// confidence limits as bars ("_climits") or a band ("_cband", transparency
// "_trans"), means joined ("_Lines"); the vertical range is "_VIEWMIN" to
// "_VIEWMAX" when given (paneled mean plots share it).
Scene mean_plot_scene(const GraphData& g) {
  Scene s;
  s.title = g.title();
  Panel p;
  const int pos = g.column("Position"), lev = g.column("Level"), mean = g.column("mean");
  const int lcl = g.column("lcl"), ucl = g.column("ucl");
  const int index = g.column("Index"), group = g.column("Group");
  category_axis(&p.x, position_labels(g, pos, lev));
  p.x.label = g.column_label("Level");
  p.y.label = g.text("_Ylabel");
  const bool bars = g.number("_climits", 0) != 0 && lcl >= 0 && ucl >= 0;
  const bool band = g.number("_cband", 0) != 0 && lcl >= 0 && ucl >= 0;
  const bool join = g.number("_Lines", 0) != 0;
  const double trans = std::clamp(g.number("_trans", 0.5), 0.0, 1.0);

  std::vector<std::string> keys;
  std::vector<std::string> names;
  std::vector<std::vector<std::array<double, 4>>> series;  // x, mean, lcl, ucl
  double lo = kNaN, hi = kNaN;
  for (size_t r = 0; r < g.rows.size(); ++r) {
    const std::string key = index >= 0 ? g.cell_text(r, index) : g.cell_text(r, group);
    size_t k = 0;
    while (k < keys.size() && keys[k] != key) ++k;
    if (k == keys.size()) {
      keys.push_back(key);
      names.push_back(group >= 0 ? g.cell_text(r, group) : key);
      series.emplace_back();
    }
    const std::array<double, 4> point{g.cell(r, pos), g.cell(r, mean), g.cell(r, lcl),
                                      g.cell(r, ucl)};
    if (!finite(point[0]) || !finite(point[1])) continue;
    series[k].push_back(point);
    widen(&lo, &hi, point[1]);
    if (bars || band) {
      widen(&lo, &hi, point[2]);
      widen(&lo, &hi, point[3]);
    }
  }
  const double vmin = g.number("_VIEWMIN", kNaN), vmax = g.number("_VIEWMAX", kNaN);
  if (finite(vmin) && finite(vmax) && vmin <= vmax) {
    lo = vmin;
    hi = vmax;
  }
  fit_axis(&p.y, lo, hi);
  // Several series with limit bars stand side by side around each position,
  // as grouped error bars do, so that no series' bars cover another's.
  constexpr double kSideBySide = 0.4;
  const double n = static_cast<double>(series.size());
  // Every band first, then every bar, line and marker, so that no
  // translucent band covers another series' line.
  bool any = false;
  std::vector<Mark> bands, others;
  for (size_t k = 0; k < series.size(); ++k) {
    const Color c = colors::series(k);
    auto& pts = series[k];
    if (bars && series.size() > 1) {
      const double offset = (static_cast<double>(k) - (n - 1) / 2) * kSideBySide / n;
      for (auto& q : pts) q[0] += offset;
    }
    any = any || !pts.empty();
    if (band) {
      Mark b;
      b.kind = MarkKind::Band;
      b.fill = c;
      b.fill.alpha = 1.0 - trans;
      b.stroke.alpha = 0.0;
      for (const auto& q : pts) {
        if (finite(q[2]) && finite(q[3])) b.points.emplace_back(q[0], q[2]);
      }
      for (auto it = pts.rbegin(); it != pts.rend(); ++it) {
        if (finite((*it)[2]) && finite((*it)[3])) b.points.emplace_back((*it)[0], (*it)[3]);
      }
      if (b.points.size() >= 4) bands.push_back(std::move(b));
    }
    if (bars) {
      for (const auto& q : pts) {
        if (finite(q[2]) && finite(q[3])) others.push_back(segment(q[0], q[2], q[0], q[3], c));
      }
    }
    if (join && pts.size() > 1) {
      Mark line;
      line.kind = MarkKind::Line;
      line.stroke = c;
      for (const auto& q : pts) line.points.emplace_back(q[0], q[1]);
      others.push_back(std::move(line));
    }
    for (const auto& q : pts) others.push_back(marker(q[0], q[1], c));
    if (g.number("_Legend", 0) != 0) s.legend.push_back({names[k], c});
  }
  for (std::vector<Mark>* marks : {&bands, &others}) {
    for (Mark& m : *marks) p.marks.push_back(std::move(m));
  }
  if (!any) family::no_data(&p);
  s.legend_title = g.text("_LegTitle");
  if (!g.text("_clstr").empty()) s.notes.push_back(g.text("_clstr"));
  s.panels.push_back(std::move(p));
  return s;
}

// The diffogram, square, both axes on one scale of the LS-means ("lsm1"
// and "lsm2" name it) with the levels marked at their estimates over and
// right of it: the diagonal, a horizontal and a vertical reference line per
// level, a segment per pair of levels coloured by its group ("Index" 2: the
// interval covers zero; 1: it does not), and with "_cpoint" the centre
// points.
Scene diff_plot_scene(const GraphData& g) {
  Scene s;
  s.title = g.title();
  s.legend_title = g.text("_LegTitle");
  Panel p;
  p.square = true;
  const int index = g.column("Index");
  const int sx = g.column("lsm"), sy = g.column("lsm_");
  const int yvl = g.column("yvl"), xvl = g.column("xvl"), yhl = g.column("yhl"),
            xhl = g.column("xhl");
  const int l1 = g.column("lsm1"), l2 = g.column("lsm2"), level = g.column("Level");
  const int mn = g.column("min"), mx = g.column("max");
  const int cx = g.column("lsm_x"), cy = g.column("lsm_y");
  // One range for both axes: the data's range and every segment end and
  // centre point.
  double lo = kNaN, hi = kNaN;
  for (int c : {mn, mx, sx, sy, cx, cy}) {
    for (size_t r = 0; r < g.rows.size(); ++r) widen(&lo, &hi, g.cell(r, c));
  }
  p.x.label = g.column_label("lsm1");
  p.y.label = g.column_label("lsm2");
  if (!finite(lo)) {
    fit_axis(&p.x, lo, hi);
    fit_axis(&p.y, lo, hi);
    family::no_data(&p);
    s.panels.push_back(std::move(p));
    return s;
  }
  fit_axis(&p.x, lo, hi);
  fit_axis(&p.y, lo, hi);
  p.marks.push_back(segment(p.x.min, p.x.min, p.x.max, p.x.max, colors::kDarkGrey));
  // The levels at their estimates, on the second axes.
  p.x2 = p.x;
  p.x2.shown = true;
  p.x2.label.clear();
  p.x2.ticks.clear();
  for (size_t r = 0; r < g.rows.size(); ++r) {
    const double a = g.cell(r, l1);
    if (finite(a) && finite(g.cell(r, l2))) {
      p.x2.ticks.push_back(a);
      p.x2.tick_labels.push_back(g.cell_text(r, level));
    }
  }
  p.y2 = p.x2;
  // Reference lines: consecutive rows with both coordinates present.
  for (const auto& [cx_, cy_] : {std::pair{xvl, yvl}, std::pair{xhl, yhl}}) {
    for (size_t r = 0; r + 1 < g.rows.size(); ++r) {
      const double x0 = g.cell(r, cx_), y0 = g.cell(r, cy_);
      const double x1 = g.cell(r + 1, cx_), y1 = g.cell(r + 1, cy_);
      if (finite(x0) && finite(y0) && finite(x1) && finite(y1)) {
        p.marks.push_back(segment(x0, y0, x1, y1, colors::kGrey));
      }
    }
  }
  // Pair segments: consecutive rows with both ends present.
  bool seen[3] = {false, false, false};
  for (size_t r = 0; r + 1 < g.rows.size(); ++r) {
    const double x0 = g.cell(r, sx), y0 = g.cell(r, sy);
    const double x1 = g.cell(r + 1, sx), y1 = g.cell(r + 1, sy);
    if (finite(x0) && finite(y0) && finite(x1) && finite(y1)) {
      const bool covers = g.cell(r, index) == 2.0;
      p.marks.push_back(segment(x0, y0, x1, y1, covers ? colors::kRed : colors::kBlue, 1.5));
      seen[covers ? 2 : 1] = true;
      ++r;
    }
  }
  if (g.number("_cpoint", 0) != 0) {
    for (size_t r = 0; r < g.rows.size(); ++r) {
      const double x = g.cell(r, cx), y = g.cell(r, cy);
      if (finite(x) && finite(y)) {
        p.marks.push_back(marker(x, y, g.cell(r, index) == 2.0 ? colors::kRed : colors::kBlue));
      }
    }
  }
  if (seen[1]) s.legend.push_back({"Significant", colors::kBlue});
  if (seen[2]) s.legend.push_back({"Not significant", colors::kRed});
  s.panels.push_back(std::move(p));
  return s;
}

// The control and analysis-of-means plots: a needle from the reference value
// ("_reference") to each mean at its position, the lower and upper decision
// limits ("LDL", "UDL") as steps around the positions, the reference as a
// line.
Scene control_plot_scene(const GraphData& g) {
  Scene s;
  s.title = g.title();
  Panel p;
  const int pos = g.column("Position"), lev = g.column("Level"), mean = g.column("Mean");
  const int ldl = g.column("LDL"), udl = g.column("UDL");
  const double ref = g.number("_reference", kNaN);
  p.y.label = g.text("_Ylabel");
  double lo = kNaN, hi = kNaN, xlo = kNaN, xhi = kNaN;
  widen(&lo, &hi, ref);
  // The levels at their positions; a row without a level text (before a
  // single compared level) carries only the decision limits.
  for (size_t r = 0; r < g.rows.size(); ++r) {
    for (int c : {mean, ldl, udl}) widen(&lo, &hi, g.cell(r, c));
    const double x = g.cell(r, pos);
    if (!finite(x)) continue;
    widen(&xlo, &xhi, x);
    if (!g.cell_text(r, lev).empty()) {
      p.x.ticks.push_back(x);
      p.x.tick_labels.push_back(g.cell_text(r, lev));
    }
  }
  p.x.min = finite(xlo) ? xlo - 0.5 : 0.5;
  p.x.max = finite(xhi) ? xhi + 0.5 : 1.5;
  p.x.label = g.column_label("Level");
  fit_axis(&p.y, lo, hi);
  bool any = false;
  if (finite(ref)) {
    p.marks.push_back(segment(p.x.min, ref, p.x.max, ref, colors::kDarkGrey));
  }
  for (int limit : {ldl, udl}) {
    Mark step;
    step.kind = MarkKind::Line;
    step.stroke = colors::kRed;
    for (size_t r = 0; r < g.rows.size(); ++r) {
      const double x = g.cell(r, pos), v = g.cell(r, limit);
      if (!finite(x) || !finite(v)) {
        step.points.emplace_back(kNaN, kNaN);
        continue;
      }
      step.points.emplace_back(x - 0.5, v);
      step.points.emplace_back(x + 0.5, v);
    }
    bool has = false;
    for (const auto& q : step.points) has = has || finite(q.first);
    if (has) p.marks.push_back(std::move(step));
  }
  for (size_t r = 0; r < g.rows.size(); ++r) {
    const double x = g.cell(r, pos), m = g.cell(r, mean);
    if (!finite(x) || !finite(m) || g.cell_text(r, lev).empty()) continue;
    any = true;
    if (finite(ref)) p.marks.push_back(segment(x, ref, x, m, colors::kBlue));
    p.marks.push_back(marker(x, m, colors::kBlue));
  }
  if (!any) family::no_data(&p);
  for (const char* note : {"_refstr", "_clstr"}) {
    if (!g.text(note).empty()) s.notes.push_back(g.text(note));
  }
  s.panels.push_back(std::move(p));
  return s;
}

// The lines plot: the means in their order from the top (one row each,
// labelled by the levels), and beside them the lines: a bar in column
// "_LineColumn" from "_LineStart" to "_LineStop" for each line entry; the page
// is "_Width" by "_Height"; the notes of pairs the lines do not show go under.
Scene lines_plot_scene(const GraphData& g) {
  Scene s;
  s.title = g.title();
  s.width = std::clamp(g.number("_Width", 640), 200.0, 4000.0);
  s.height = std::clamp(g.number("_Height", 480), 150.0, 4000.0);
  s.cols = 2;
  s.col_weights = {0.7, 0.3};
  // The means: "_LSMean", or one "_LevMean<c>" column per response level
  // (a series each, named by "_LevName<c>" in the legend when there are
  // several).
  std::vector<int> means_columns;
  if (const int c = g.column("_LSMean"); c >= 0) {
    means_columns.push_back(c);
  } else {
    for (int k = 1; k < 100; ++k) {
      const int c = g.column("_LevMean" + std::to_string(k));
      if (c < 0) break;
      means_columns.push_back(c);
    }
  }
  const int row = g.column("_Row");
  const int start = g.column("_LineStart"), stop = g.column("_LineStop");
  const int column = g.column("_LineColumn");
  // Level labels: the "_Class%d" columns joined.
  std::vector<int> classes;
  for (int k = 1; k < 100; ++k) {
    const int c = g.column("_Class" + std::to_string(k));
    if (c < 0) break;
    classes.push_back(c);
  }
  Panel means, lines;
  lines.col = 1;
  double lo = kNaN, hi = kNaN;
  size_t nrows = 0;
  std::vector<std::string> labels;
  for (size_t r = 0; r < g.rows.size(); ++r) {
    const double j = row >= 0 ? g.cell(r, row) : static_cast<double>(r);
    if (!finite(j) || j < 0 || j > 100000) continue;
    const size_t k = static_cast<size_t>(std::lround(j));
    nrows = std::max(nrows, k + 1);
    labels.resize(nrows);
    std::string label;
    for (int c : classes) label += (label.empty() ? "" : " ") + g.cell_text(r, c);
    labels[k] = label;
    for (size_t e = 0; e < means_columns.size(); ++e) {
      const double m = g.cell(r, means_columns[e]);
      if (!finite(m)) continue;
      widen(&lo, &hi, m);
      const Color c = means_columns.size() > 1 ? colors::series(e) : colors::kBlue;
      means.marks.push_back(marker(m, static_cast<double>(k + 1), c));
    }
  }
  if (means_columns.size() > 1) {
    for (size_t e = 0; e < means_columns.size(); ++e) {
      s.legend.push_back({g.text("_LevName" + std::to_string(e + 1)), colors::series(e)});
    }
  }
  category_axis(&means.y, labels);
  means.y.reversed = true;
  // The level axis names the effect ("effect", else its classifications).
  means.y.label = g.text("effect");
  if (means.y.label.empty()) {
    for (size_t k = 1; k <= classes.size(); ++k) {
      const std::string part = g.text("_ClassName" + std::to_string(k));
      if (!part.empty()) means.y.label += (means.y.label.empty() ? "" : "*") + part;
    }
  }
  means.x.label = g.text("_MeanName");
  fit_axis(&means.x, lo, hi);
  lines.y = means.y;
  lines.y.tick_labels.assign(lines.y.ticks.size(), "");
  lines.y.label.clear();
  double columns = 0;
  constexpr double kLineEnd = 0.25;
  for (size_t r = 0; r < g.rows.size(); ++r) {
    const double c = g.cell(r, column), a = g.cell(r, start), b = g.cell(r, stop);
    if (!finite(c) || !finite(a) || !finite(b)) continue;
    columns = std::max(columns, c);
    // A line covers the rows from ceil(a) to floor(b) (the ends lie within
    // half a row of them); it ends a quarter row past them, so that lines of
    // one column that meet leave half a row between them.
    const double top = std::ceil(a) + 1.0 - kLineEnd, bottom = std::floor(b) + 1.0 + kLineEnd;
    if (top <= bottom) lines.marks.push_back(segment(c, top, c, bottom, colors::kBlue, 3.0));
  }
  // The lines' panel keeps the room of an axis below it (without ticks) so
  // that its rows line up with the means'.
  lines.x.ticks.clear();
  lines.x.tick_labels.clear();
  lines.x.label.clear();
  lines.x.min = 0.5;
  lines.x.max = std::max(columns, 1.0) + 0.5;
  if (means.marks.empty()) family::no_data(&means);
  for (const char* note : {"Note1", "Note2"}) {
    if (!g.text(note).empty()) s.notes.push_back(g.text(note));
  }
  s.panels.push_back(std::move(means));
  s.panels.push_back(std::move(lines));
  return s;
}

}  // namespace qor::render
