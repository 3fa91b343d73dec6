// The effect-plot graph families: fit and sliced-fit plots (curves, limit
// bands, observations, groups), box plots of the observations with the
// predictions, interaction panels, mosaic plots and contour panels. Every family draws a
// single graph, a panel or a matrix: the rows are split into cells by the
// "_PLOTBY" and "_AT" columns (first appearance), a panel shows "_NROWS" x
// "_NCOLS" of them ("_PANELNUMBER" picks which), a matrix places them by the
// "_ROWVAR" and "_COLVAR" columns.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>

#include "qorhost/render/families.h"
#include "qorhost/render/plot_stats.h"

namespace qor::render {

using family::segment;
using family::widen;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

bool finite(double v) { return std::isfinite(v); }

bool on(const GraphData& g, const char* name) { return g.number(name, 0) != 0; }

// Whether the row has a value in the column: neither null nor missing, nor
// a blank text (the missing value of a text column, which the fit rows of a
// merged box-plot data set hold in the observation category column).
bool present(const GraphData& g, size_t row, int column) {
  if (column < 0) return false;
  const output::Value& v = g.rows[row][static_cast<size_t>(column)];
  if (v.kind == output::Value::Kind::Text) {
    return v.text.find_first_not_of(' ') != std::string::npos;
  }
  return v.kind != output::Value::Kind::Null && v.kind != output::Value::Kind::Missing;
}

// The distinct texts of a column over some rows, in order of first appearance,
// and the position of each row's text among them.
struct Levels {
  std::vector<std::string> texts;
  std::vector<int> of_row;  // -1: no column
};
Levels levels_of(const GraphData& g, int column, const std::vector<size_t>& rows) {
  Levels out;
  for (size_t r : rows) {
    if (column < 0) {
      out.of_row.push_back(-1);
      continue;
    }
    const std::string t = g.cell_text(r, column);
    size_t k = 0;
    while (k < out.texts.size() && out.texts[k] != t) ++k;
    if (k == out.texts.size()) out.texts.push_back(t);
    out.of_row.push_back(static_cast<int>(k));
  }
  return out;
}

// One cell of a graph: its rows, its place on the page and its title.
struct Cell {
  std::vector<size_t> rows;
  std::string title;
  int row = 0, col = 0;
};

int clamped(double v, int lo, int hi) {
  return finite(v) ? std::clamp(static_cast<int>(v), lo, hi) : lo;
}

// The cells the graph's page shows and the page's grid.
std::vector<Cell> page_cells(const GraphData& g, int* rows, int* cols) {
  std::vector<size_t> all(g.rows.size());
  for (size_t r = 0; r < all.size(); ++r) all[r] = r;
  *rows = *cols = 1;
  const bool panel = family::ends_with_nocase(g.template_name, "Panel");
  const bool matrix = family::ends_with_nocase(g.template_name, "Matrix");
  if (!panel && !matrix) return {Cell{all, "", 0, 0}};

  const int nrows = clamped(g.number("_NROWS", 1), 1, 16);
  const int ncols = clamped(g.number("_NCOLS", 1), 1, 16);
  const int page = clamped(g.number("_PANELNUMBER", 1), 1, 1 << 20) - 1;
  if (matrix) {
    const int rcol = g.column("_ROWVAR"), ccol = g.column("_COLVAR");
    const Levels rv = levels_of(g, rcol, all), cv = levels_of(g, ccol, all);
    const int nr = std::max<int>(1, static_cast<int>(rv.texts.size()));
    const int nc = std::max<int>(1, static_cast<int>(cv.texts.size()));
    const int col_blocks = (nc + ncols - 1) / ncols;
    const int r0 = page / col_blocks * nrows, c0 = page % col_blocks * ncols;
    *rows = std::min(nrows, std::max(1, nr - r0));
    *cols = std::min(ncols, std::max(1, nc - c0));
    std::vector<Cell> cells(static_cast<size_t>(*rows * *cols));
    for (int i = 0; i < *rows * *cols; ++i) {
      Cell& c = cells[static_cast<size_t>(i)];
      c.row = i / *cols;
      c.col = i % *cols;
      const size_t ri = static_cast<size_t>(r0 + c.row), ci = static_cast<size_t>(c0 + c.col);
      const std::string rt = ri < rv.texts.size() ? rv.texts[ri] : "";
      const std::string ct = ci < cv.texts.size() ? cv.texts[ci] : "";
      c.title = rt.empty() || ct.empty() ? rt + ct : rt + ", " + ct;
    }
    for (size_t k = 0; k < all.size(); ++k) {
      const int r = std::max(rv.of_row[k], 0) - r0, c = std::max(cv.of_row[k], 0) - c0;
      if (r >= 0 && r < *rows && c >= 0 && c < *cols) {
        cells[static_cast<size_t>(r * *cols + c)].rows.push_back(all[k]);
      }
    }
    return cells;
  }
  // Panels: cells by PLOTBY, then AT, in order of first appearance.
  const int pcol = g.column("_PLOTBY"), acol = g.column("_AT");
  std::vector<std::string> keys;
  std::vector<Cell> cells;
  for (size_t r : all) {
    const std::string p = pcol >= 0 ? g.cell_text(r, pcol) : "";
    const std::string a = acol >= 0 ? g.cell_text(r, acol) : "";
    const std::string key = p + '\x1f' + a;
    size_t k = 0;
    while (k < keys.size() && keys[k] != key) ++k;
    if (k == keys.size()) {
      keys.push_back(key);
      cells.push_back(Cell{{}, p.empty() || a.empty() ? p + a : p + ", " + a, 0, 0});
    }
    cells[k].rows.push_back(r);
  }
  const size_t per = static_cast<size_t>(nrows * ncols);
  const size_t first = static_cast<size_t>(page) * per;
  std::vector<Cell> shown;
  for (size_t k = first; k < cells.size() && k < first + per; ++k) {
    Cell c = std::move(cells[k]);
    c.row = static_cast<int>((k - first) / static_cast<size_t>(ncols));
    c.col = static_cast<int>((k - first) % static_cast<size_t>(ncols));
    shown.push_back(std::move(c));
  }
  *rows = nrows;
  *cols = ncols;
  return shown;
}

// The vertical range: "_VIEWMIN" and "_VIEWMAX" where given, else the data.
void value_axis(const GraphData& g, Axis* axis, double lo, double hi) {
  const double vmin = g.number("_VIEWMIN", kNaN), vmax = g.number("_VIEWMAX", kNaN);
  if (finite(vmin)) lo = vmin;
  if (finite(vmax)) hi = vmax;
  if (finite(lo) && finite(hi) && lo > hi) std::swap(lo, hi);
  fit_axis(axis, lo, hi);
  axis->label = g.text("_YLABEL");
}

// The series of a cell's rows by the group column (one series without it).
Levels groups_of(const GraphData& g, const std::vector<size_t>& rows) {
  const int gcol = on(g, "_doGroup") ? g.column("_GROUP") : -1;
  Levels l = levels_of(g, gcol, rows);
  if (l.texts.empty()) l.texts.push_back("");
  for (int& k : l.of_row) k = std::max(k, 0);
  return l;
}

void add_legend(Scene* s, const GraphData& g, const Levels& groups) {
  if (groups.texts.size() < 2) return;
  s->legend_title = g.text("_LEGENDTITLE");
  for (size_t k = 0; k < groups.texts.size(); ++k) {
    bool known = false;
    for (const LegendEntry& e : s->legend) known = known || e.text == groups.texts[k];
    if (!known) s->legend.push_back({groups.texts[k], colors::series(k)});
  }
}

Mark marker(double x, double y, Color c) {
  Mark m;
  m.kind = MarkKind::Marker;
  m.points = {{x, y}};
  m.stroke = c;
  return m;
}

// Limit bands between two columns along x: one polygon per run of rows whose
// x and both limits are finite.
void add_bands(Panel* p, const std::vector<std::array<double, 3>>& pts, Color c, double alpha) {
  size_t i = 0;
  while (i < pts.size()) {
    while (i < pts.size() && !(finite(pts[i][1]) && finite(pts[i][2]))) ++i;
    size_t j = i;
    while (j < pts.size() && finite(pts[j][1]) && finite(pts[j][2])) ++j;
    if (j - i >= 2) {
      Mark b;
      b.kind = MarkKind::Band;
      b.fill = c;
      b.fill.alpha = alpha;
      b.stroke.alpha = 0.0;
      for (size_t k = i; k < j; ++k) b.points.emplace_back(pts[k][0], pts[k][1]);
      for (size_t k = j; k > i; --k) b.points.emplace_back(pts[k - 1][0], pts[k - 1][2]);
      p->marks.push_back(std::move(b));
    }
    i = j;
  }
}

// A fit or sliced-fit cell: the curve of "_YVAR" over "_XVAR" per group, the
// CLM and CLI bands, the observations at their display columns. The
// observations come first, then every band, then every curve, so that no
// translucent band or marker covers a curve drawn before it.
Panel fit_panel(const GraphData& g, const Cell& cell, Scene* s) {
  Panel p;
  p.title = cell.title;
  const int x = g.column("_XVAR"), y = g.column("_YVAR");
  int xo = g.column("_XVAR_OBS_DISPLAY"), yo = g.column("_YVAR_OBS_DISPLAY");
  if (xo < 0) xo = g.column("_XVAR_OBS");
  if (yo < 0) yo = g.column("_YVAR_OBS");
  const int lclm = g.column("_LCLM"), uclm = g.column("_UCLM");
  const int lcl = g.column("_LCL"), ucl = g.column("_UCL");
  const double alpha = 1.0 - std::clamp(g.number("_TRANSPARENCY", 0.5), 0.0, 1.0);
  const Levels groups = groups_of(g, cell.rows);
  family::BeyondEnds beyond(g);
  double xlo = kNaN, xhi = kNaN, ylo = kNaN, yhi = kNaN;
  Panel bands, curves;
  std::vector<Mark> observed;
  for (size_t k = 0; k < groups.texts.size(); ++k) {
    const Color c = colors::series(k);
    std::vector<std::array<double, 3>> clm, cli;
    Mark curve;
    curve.kind = MarkKind::Line;
    curve.stroke = c;
    curve.width = 1.5;
    for (size_t i = 0; i < cell.rows.size(); ++i) {
      if (static_cast<size_t>(groups.of_row[i]) != k) continue;
      const size_t r = cell.rows[i];
      const double xv = g.cell(r, x);
      if (finite(xv)) {
        const double yv = g.cell(r, y);
        curve.points.emplace_back(xv, yv);
        widen(&xlo, &xhi, xv);
        widen(&ylo, &yhi, yv);
        clm.push_back({xv, g.cell(r, lclm), g.cell(r, uclm)});
        cli.push_back({xv, g.cell(r, lcl), g.cell(r, ucl)});
        for (double v : {clm.back()[1], clm.back()[2], cli.back()[1], cli.back()[2]}) {
          widen(&ylo, &yhi, v);
        }
      }
      const double ox = g.cell(r, xo), oy = g.cell(r, yo);
      if (finite(ox) && finite(oy)) {
        widen(&xlo, &xhi, ox);
        if (beyond.keep(marker(ox, oy, c))) continue;
        observed.push_back(marker(ox, oy, c));
        widen(&ylo, &yhi, oy);
      }
    }
    if (lcl >= 0 && ucl >= 0) add_bands(&bands, cli, c, alpha / 2);
    if (lclm >= 0 && uclm >= 0) add_bands(&bands, clm, c, alpha);
    if (!curve.points.empty()) curves.marks.push_back(std::move(curve));
  }
  const double crowd = family::crowd_alpha(observed.size());
  for (Mark& m : observed) {
    m.stroke.alpha = crowd;
    p.marks.push_back(std::move(m));
  }
  beyond.place(&p, ylo, yhi);
  for (Mark& m : bands.marks) p.marks.push_back(std::move(m));
  for (Mark& m : curves.marks) p.marks.push_back(std::move(m));
  add_legend(s, g, groups);
  fit_axis(&p.x, xlo, xhi);
  p.x.label = g.text("_XLABEL");
  value_axis(g, &p.y, ylo, yhi);
  return p;
}

// The categories of a cell's rows along "_XVAR_OBS" and "_XVAR" (first
// appearance over both).
std::vector<std::string> categories(const GraphData& g, const std::vector<size_t>& rows,
                                    std::initializer_list<int> columns) {
  std::vector<std::string> out;
  for (size_t r : rows) {
    for (int c : columns) {
      if (!present(g, r, c)) continue;
      const std::string t = g.cell_text(r, c);
      if (std::find(out.begin(), out.end(), t) == out.end()) out.push_back(t);
    }
  }
  return out;
}

size_t position(const std::vector<std::string>& cats, const std::string& t) {
  return static_cast<size_t>(std::find(cats.begin(), cats.end(), t) - cats.begin());
}

// The offset of group k of n within a category of cluster width w.
double cluster_offset(size_t k, size_t n, double w) {
  if (n < 2) return 0.0;
  return (static_cast<double>(k) - (static_cast<double>(n) - 1) / 2) * w / static_cast<double>(n);
}

// A box-plot cell: boxes of "_YVAR_OBS" per category of "_XVAR_OBS" (per group
// and category, side by side, when grouped), the predictions at "_XVAR" with
// their limits, and the F and p inset.
Panel box_panel(const GraphData& g, const Cell& cell, Scene* s) {
  Panel p;
  p.title = cell.title;
  const int xo = g.column("_XVAR_OBS"), yo = g.column("_YVAR_OBS");
  const int x = g.column("_XVAR"), y = g.column("_YVAR");
  const int lclm = g.column("_LCLM"), uclm = g.column("_UCLM");
  const std::vector<std::string> cats = categories(g, cell.rows, {xo, x});
  category_axis(&p.x, cats);
  p.x.label = g.text("_XLABEL");
  const Levels groups = groups_of(g, cell.rows);
  const size_t ng = groups.texts.size();
  const double width = std::clamp(g.number("_CLUSTERWIDTH", 0.6), 0.05, 1.0);
  const double box_width = std::clamp(g.number("_BOXWIDTH", 0.6), 0.05, 1.0);
  const double half = (ng > 1 ? width / static_cast<double>(ng) : 0.6) * box_width / 2;
  std::vector<std::vector<std::vector<double>>> values(
      ng, std::vector<std::vector<double>>(cats.size()));
  double lo = kNaN, hi = kNaN;
  std::vector<Mark> predictions;
  // A binomial response on the linear-predictor scale: an event or a
  // non-event has no finite value and is left out of the boxes.
  const family::BeyondEnds beyond(g);
  // Grouped boxes take the series colours, red among them: the predictions
  // are then black, so that none reads as another group's.
  const Color predicted = ng > 1 ? colors::kBlack : colors::kRed;
  for (size_t i = 0; i < cell.rows.size(); ++i) {
    const size_t r = cell.rows[i], k = static_cast<size_t>(groups.of_row[i]);
    const double off = cluster_offset(k, ng, width);
    const double v = g.cell(r, yo);
    if (finite(v) && !beyond.beyond(v) && present(g, r, xo)) {
      values[k][position(cats, g.cell_text(r, xo))].push_back(v);
      widen(&lo, &hi, v);
    }
    const double pv = g.cell(r, y);
    if (finite(pv) && present(g, r, x)) {
      const double at = static_cast<double>(position(cats, g.cell_text(r, x)) + 1) + off;
      predictions.push_back(marker(at, pv, predicted));
      predictions.back().fill = predicted;
      widen(&lo, &hi, pv);
      const double l = g.cell(r, lclm), u = g.cell(r, uclm);
      if (finite(l) && finite(u)) {
        predictions.push_back(segment({at, l}, {at, u}, predicted, 1.5));
        widen(&lo, &hi, l);
        widen(&lo, &hi, u);
      }
    }
  }
  for (size_t k = 0; k < ng; ++k) {
    for (size_t c = 0; c < cats.size(); ++c) {
      if (values[k][c].empty()) continue;
      family::add_box(&p, box_stats(values[k][c]),
                      static_cast<double>(c + 1) + cluster_offset(k, ng, width), half, false,
                      colors::series(k));
    }
  }
  for (Mark& m : predictions) p.marks.push_back(std::move(m));
  add_legend(s, g, groups);
  value_axis(g, &p.y, lo, hi);
  if (on(g, "_SHOWINSET") && g.dynamic("_OVERALLF") != nullptr) {
    char inset[96];
    std::snprintf(inset, sizeof inset, "F = %.4g, p = %.4g", g.number("_OVERALLF", kNaN),
                  g.number("_OVERALLP", kNaN));
    Mark t;
    t.kind = MarkKind::Text;
    t.points = {{p.x.min + 0.05 * (p.x.max - p.x.min), p.y.max - 0.05 * (p.y.max - p.y.min)}};
    t.text = inset;
    p.marks.push_back(std::move(t));
  }
  return p;
}

// An interaction cell: the predictions at the categories of "_XVAR" per group,
// joined when "_CONNECT" is on, with limit bars and side by side when
// clustered; the observations at "_XVAR_OBS".
Panel interaction_panel(const GraphData& g, const Cell& cell, Scene* s) {
  Panel p;
  p.title = cell.title;
  const int xo = g.column("_XVAR_OBS"), x = g.column("_XVAR"), y = g.column("_YVAR");
  int yo = g.column("_YVAR_OBS_DISPLAY");
  if (yo < 0) yo = g.column("_YVAR_OBS");
  const int lclm = g.column("_LCLM"), uclm = g.column("_UCLM");
  const int lcl = g.column("_LCL"), ucl = g.column("_UCL");
  const std::vector<std::string> cats = categories(g, cell.rows, {x, xo});
  category_axis(&p.x, cats);
  p.x.label = g.text("_XLABEL");
  const Levels groups = groups_of(g, cell.rows);
  const size_t ng = groups.texts.size();
  const double width =
      g.dynamic("_CLUSTER") != nullptr ? std::clamp(g.number("_CLUSTERWIDTH", 0.5), 0.0, 1.0) : 0.0;
  const bool join = g.number("_CONNECT", 1) > 0;
  family::BeyondEnds beyond(g);
  double lo = kNaN, hi = kNaN;
  for (size_t k = 0; k < ng; ++k) {
    const Color c = colors::series(k);
    const double off = cluster_offset(k, ng, width);
    Mark line;
    line.kind = MarkKind::Line;
    line.stroke = c;
    for (size_t i = 0; i < cell.rows.size(); ++i) {
      if (static_cast<size_t>(groups.of_row[i]) != k) continue;
      const size_t r = cell.rows[i];
      const double pv = g.cell(r, y);
      if (finite(pv) && present(g, r, x)) {
        const double at = static_cast<double>(position(cats, g.cell_text(r, x)) + 1) + off;
        p.marks.push_back(marker(at, pv, c));
        line.points.emplace_back(at, pv);
        widen(&lo, &hi, pv);
        for (auto [lc, uc] : {std::pair{lclm, uclm}, std::pair{lcl, ucl}}) {
          const double l = g.cell(r, lc), u = g.cell(r, uc);
          if (finite(l) && finite(u)) {
            p.marks.push_back(segment({at, l}, {at, u}, c));
            widen(&lo, &hi, l);
            widen(&lo, &hi, u);
          }
        }
      }
      const double ov = g.cell(r, yo);
      if (finite(ov) && present(g, r, xo)) {
        const double at = static_cast<double>(position(cats, g.cell_text(r, xo)) + 1) + off;
        Mark m = marker(at, ov, c);
        m.stroke.alpha = 0.5;
        if (beyond.keep(m)) continue;
        p.marks.push_back(std::move(m));
        widen(&lo, &hi, ov);
      }
    }
    if (join && line.points.size() >= 2) p.marks.push_back(std::move(line));
  }
  beyond.place(&p, lo, hi);
  add_legend(s, g, groups);
  value_axis(g, &p.y, lo, hi);
  return p;
}

// The colour of a value on a ramp from blue (lo) through white to red (hi).
Color ramp(double v, double lo, double hi) {
  const double t = hi > lo && finite(v) ? std::clamp((v - lo) / (hi - lo), 0.0, 1.0) : 0.5;
  const auto mix = [](uint8_t a, uint8_t b, double f) {
    return static_cast<uint8_t>(std::lround(a + (b - a) * f));
  };
  const Color low = colors::kBlue, high = colors::kRed, mid{255, 255, 255};
  return t < 0.5
             ? Color{mix(low.r, mid.r, 2 * t), mix(low.g, mid.g, 2 * t), mix(low.b, mid.b, 2 * t)}
             : Color{mix(mid.r, high.r, 2 * t - 1), mix(mid.g, high.g, 2 * t - 1),
                     mix(mid.b, high.b, 2 * t - 1)};
}

// The colour legend of a mosaic graph, once per scene: "_LEGENDTITLE" over
// the lowest, middle and highest "_ZVAR" of the graph, in plain decimals.
void mosaic_legend(const GraphData& g, double lo, double hi, Scene* s) {
  if (s == nullptr || !finite(lo) || !finite(hi) || !s->legend.empty()) return;
  s->legend_title = g.text("_LEGENDTITLE");
  std::vector<double> values{lo};
  if (hi > lo) values.insert(values.end(), {lo + (hi - lo) / 2, hi});
  const std::vector<std::string> texts = family::scale_texts(values);
  for (size_t i = 0; i < values.size(); ++i) {
    s->legend.push_back({texts[i], ramp(values[i], lo, hi)});
  }
}

// A mosaic cell: a column per category of "_XVAR" as wide as its share of
// "_COUNT", labelled under it by its level, split into tiles per category of
// "_YVAR" by their share within it, each coloured by "_ZVAR" on the scale of
// the whole graph; the legend gives that scale. The levels of "_YVAR" are
// named beside the first column at its tiles; a level without a tile there
// is named inside its tile of the first column that has one.
Panel mosaic_panel(const GraphData& g, const Cell& cell, Scene* s) {
  Panel p;
  p.title = cell.title;
  const int x = g.column("_XVAR"), y = g.column("_YVAR");
  const int count = g.column("_COUNT"), z = g.column("_ZVAR");
  const Levels xl = levels_of(g, x, cell.rows), yl = levels_of(g, y, cell.rows);
  const size_t nx = std::max<size_t>(xl.texts.size(), 1), ny = std::max<size_t>(yl.texts.size(), 1);
  std::vector<double> n(nx * ny, 0.0), zsum(nx * ny, 0.0), zn(nx * ny, 0.0);
  double zlo = kNaN, zhi = kNaN;
  for (size_t i = 0; i < cell.rows.size(); ++i) {
    const size_t r = cell.rows[i];
    const double w = g.cell(r, count);
    if (!finite(w) || w <= 0) continue;
    const size_t k = static_cast<size_t>(std::max(xl.of_row[i], 0)) * ny +
                     static_cast<size_t>(std::max(yl.of_row[i], 0));
    n[k] += w;
    const double zv = g.cell(r, z);
    if (finite(zv)) {
      zsum[k] += zv * w;
      zn[k] += w;
    }
  }
  // One colour scale for every cell of the graph: the values of its drawn
  // rows.
  for (size_t r = 0; r < g.rows.size(); ++r) {
    const double w = g.cell(r, count);
    if (finite(w) && w > 0) widen(&zlo, &zhi, g.cell(r, z));
  }
  double total = 0.0;
  for (double v : n) total += v;
  p.x.min = p.y.min = 0.0;
  p.x.max = p.y.max = 1.0;
  p.x.label = g.text("_XLABEL");
  p.y.label = g.text("_YLABEL");
  p.x.ticks.clear();
  p.y.ticks.clear();
  if (total <= 0) {
    family::no_data(&p);
    return p;
  }
  // Where each level of "_YVAR" is named: at the first column's tiles, or in
  // a tile of a later column.
  std::vector<bool> named(ny, false);
  std::vector<Mark> names;
  bool first = true;
  double left = 0.0;
  for (size_t a = 0; a < nx; ++a) {
    double column = 0.0;
    for (size_t b = 0; b < ny; ++b) column += n[a * ny + b];
    if (column <= 0) continue;
    const double right = left + column / total;
    double bottom = 0.0;
    for (size_t b = 0; b < ny; ++b) {
      const double v = n[a * ny + b];
      if (v <= 0) continue;
      const double top = bottom + v / column;
      const std::string level = b < yl.texts.size() ? yl.texts[b] : "";
      if (first) {
        p.y.ticks.push_back((bottom + top) / 2);
        p.y.tick_labels.push_back(level);
        named[b] = true;
      } else if (!named[b]) {
        Mark name;
        name.kind = MarkKind::Text;
        name.points = {{(left + right) / 2, (bottom + top) / 2}};
        name.text = level;
        names.push_back(std::move(name));
        named[b] = true;
      }
      Mark tile;
      tile.kind = MarkKind::Rect;
      tile.points = {{left, bottom}, {right, top}};
      tile.stroke = on(g, "_NOBORDER") ? Color{0, 0, 0, 0.0} : colors::kBlack;
      const double zv = zn[a * ny + b] > 0 ? zsum[a * ny + b] / zn[a * ny + b] : kNaN;
      tile.fill = ramp(zv, zlo, zhi);
      p.marks.push_back(std::move(tile));
      bottom = top;
    }
    p.x.ticks.push_back((left + right) / 2);
    p.x.tick_labels.push_back(a < xl.texts.size() ? xl.texts[a] : "");
    left = right;
    first = false;
  }
  // Over the tiles, so that no tile hides a name.
  for (Mark& m : names) p.marks.push_back(std::move(m));
  mosaic_legend(g, zlo, zhi, s);
  return p;
}

// A contour cell: the colour grid of "_ZVAR" over "_XVAR1" and "_XVAR2" with
// the observations, on the colour scale of the whole graph.
Panel contour_panel(const GraphData& g, const Cell& cell, Scene* s) {
  Panel p;
  p.title = cell.title;
  const auto [lo, hi] = family::contour_value_range(g);
  family::contour_cell(g, cell.rows, lo, hi, &p);
  family::contour_legend(g, lo, hi, s);
  return p;
}

using CellRoutine = Panel (*)(const GraphData&, const Cell&, Scene*);

Scene effect_scene(const GraphData& g, CellRoutine draw) {
  Scene s;
  family::titles(g, &s);
  std::vector<Cell> cells = page_cells(g, &s.rows, &s.cols);
  for (const Cell& c : cells) {
    Panel p = draw(g, c, &s);
    p.row = c.row;
    p.col = c.col;
    if (c.rows.empty()) family::no_data(&p);
    s.panels.push_back(std::move(p));
  }
  if (s.panels.empty()) {
    Panel p = draw(g, Cell{}, &s);
    family::no_data(&p);
    s.panels.push_back(std::move(p));
  }
  return s;
}

}  // namespace

Scene fit_plot_scene(const GraphData& g) { return effect_scene(g, fit_panel); }
Scene box_fit_plot_scene(const GraphData& g) { return effect_scene(g, box_panel); }
Scene interaction_panel_scene(const GraphData& g) { return effect_scene(g, interaction_panel); }
Scene mosaic_fit_scene(const GraphData& g) { return effect_scene(g, mosaic_panel); }
Scene contour_fit_panel_scene(const GraphData& g) { return effect_scene(g, contour_panel); }

}  // namespace qor::render
