// The posterior-sample graph families: box plots of the sample values by group
// and panels of histograms, kernel and normal densities and boxes.
#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>

#include "qorhost/render/families.h"
#include "qorhost/render/plot_stats.h"

namespace qor::render {

using family::add_box;
using family::segment;
using family::widen;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

Scene box_plot(const GraphData& g, bool horizontal) {
  Scene s;
  s.title = g.title();
  Panel p;
  const int xcol = g.column("_XVAR"), ycol = g.column("_YVAR");
  std::vector<std::string> groups;
  std::vector<std::vector<double>> values;
  double lo = kNaN, hi = kNaN;
  for (size_t r = 0; r < g.rows.size(); ++r) {
    const std::string key = g.cell_text(r, xcol);
    size_t k = 0;
    while (k < groups.size() && groups[k] != key) ++k;
    if (k == groups.size()) {
      groups.push_back(key);
      values.emplace_back();
    }
    const double v = g.cell(r, ycol);
    if (std::isfinite(v)) {
      values[k].push_back(v);
      widen(&lo, &hi, v);
    }
  }
  Axis& cat = horizontal ? p.y : p.x;
  Axis& val = horizontal ? p.x : p.y;
  category_axis(&cat, groups);
  cat.reversed = horizontal;  // the first group at the top
  fit_axis(&val, lo, hi);
  val.label = g.text("_YVAR");
  // The groups' axis: the label of their column, else its name.
  cat.label = g.column_label("_XVAR");
  if (cat.label.empty()) cat.label = g.text("_XVAR");
  for (size_t k = 0; k < groups.size(); ++k) {
    if (!values[k].empty()) {
      add_box(&p, box_stats(values[k]), static_cast<double>(k + 1), 0.3, horizontal, colors::kBlue);
    }
  }
  if (p.marks.empty()) family::no_data(&p);
  s.panels.push_back(std::move(p));
  return s;
}

// A density curve over the panel's horizontal range, raising *top to its
// highest point.
template <class Density>
void add_curve(Panel* p, Color c, Density density, double* top) {
  constexpr int kGrid = 101;
  Mark curve;
  curve.kind = MarkKind::Line;
  curve.stroke = c;
  curve.width = 1.5;
  for (int i = 0; i < kGrid; ++i) {
    const double x = p->x.min + (p->x.max - p->x.min) * i / (kGrid - 1);
    const double d = density(x);
    curve.points.emplace_back(x, d);
    *top = std::max(*top, d);
  }
  p->marks.push_back(std::move(curve));
}

// "_ROWWEIGHTS": the numbers of the text ("0.7 0.3 ").
std::vector<double> weights_of(const std::string& text) {
  std::vector<double> out;
  std::istringstream in(text);
  double w;
  while (in >> w) out.push_back(w > 0 ? w : 0.0);
  return out;
}

}  // namespace

Scene sample_box_plot_scene(const GraphData& g) { return box_plot(g, false); }
Scene sample_box_plot_horiz_scene(const GraphData& g) { return box_plot(g, true); }

// Distribution panels ("_NROWS" x "_NCOLS" plots; a single plot without
// them): plot slot s draws the histogram of "_HVAR<s>" (density scale, bins by
// Sturges' rule), the kernel density of "_KVAR<s>" (Gaussian, rule-of-thumb
// bandwidth), the normal density of "_NVAR<s>" (the sample's mean and standard
// deviation), and with "_BOX" the box of "_BVAR<s>" under it ("_ROWWEIGHTS"
// share the height); "_NAM<s>" labels it. Panels share "_VIEWMIN" to
// "_VIEWMAX" as their horizontal range when given.
Scene dist_panel_scene(const GraphData& g) {
  Scene s;
  s.title = g.title();
  const bool single = g.dynamic("_NPLOTS") == nullptr;
  const int nplots = single ? 1 : std::clamp(static_cast<int>(g.number("_NPLOTS", 1)), 1, 64);
  const int ncols = single ? 1 : std::clamp(static_cast<int>(g.number("_NCOLS", 1)), 1, 16);
  const int nrows =
      single
          ? 1
          : std::clamp(static_cast<int>(g.number("_NROWS", (nplots + ncols - 1) / ncols)), 1, 16);
  const bool with_box = g.number("_BOX", 0) != 0;
  std::vector<double> weights = weights_of(g.text("_ROWWEIGHTS"));
  if (weights.size() < 2 || weights[0] <= 0) weights = {0.7, 0.3};
  s.rows = nrows * (with_box ? 2 : 1);
  s.cols = ncols;
  for (int r = 0; r < nrows; ++r) {
    if (with_box) {
      s.row_weights.push_back(weights[0]);
      s.row_weights.push_back(weights[1] > 0 ? weights[1] : 0.3);
    } else {
      s.row_weights.push_back(1.0);
    }
  }
  if (g.number("_HEIGHT", 0) > 0) s.height = g.number("_HEIGHT", 480);
  // The range of each plot's own values.
  struct Slot {
    int h = -1, k = -1, n = -1, b = -1;  // the columns of each curve
    double lo = kNaN, hi = kNaN;
  };
  std::vector<Slot> slots;
  for (int slot = 1; slot <= nplots; ++slot) {
    const std::string n = single ? std::string() : std::to_string(slot);
    Slot c;
    c.h = g.column("_HVAR" + n);
    c.k = g.column("_KVAR" + n);
    c.n = g.column("_NVAR" + n);
    c.b = g.column("_BVAR" + n);
    for (int col : {c.h, c.k, c.n, c.b}) {
      for (double v : family::finite_values(g, col)) widen(&c.lo, &c.hi, v);
    }
    slots.push_back(c);
  }
  // The panels share the range "_VIEWMIN" to "_VIEWMAX" when it is given and
  // every plot's own values span at least a quarter of it; plots of
  // quantities far apart keep their own ranges, where a shared one would
  // squeeze each into a spike.
  const double vmin = g.number("_VIEWMIN", kNaN), vmax = g.number("_VIEWMAX", kNaN);
  bool shared = std::isfinite(vmin) && std::isfinite(vmax) && vmin < vmax;
  for (const Slot& c : slots) {
    if (std::isfinite(c.lo) && c.hi - c.lo < 0.25 * (vmax - vmin)) shared = false;
  }
  bool legend[3] = {false, false, false};
  for (int slot = 1; slot <= nplots; ++slot) {
    const std::string n = single ? std::string() : std::to_string(slot);
    const Slot& c = slots[static_cast<size_t>(slot - 1)];
    const int hcol = c.h, kcol = c.k, ncol = c.n, bcol = c.b;
    if (hcol < 0 && kcol < 0 && ncol < 0 && bcol < 0) continue;
    Panel p;
    p.row = ((slot - 1) / ncols) * (with_box ? 2 : 1);
    p.col = (slot - 1) % ncols;
    // The estimate's label titles the value axis, and each plot of a panel.
    p.x.label = g.text(single ? "_XLABEL" : "_NAM" + n);
    if (p.x.label.empty() && single) p.x.label = g.label2;
    if (!single) p.title = p.x.label;
    const std::string label = p.x.label;
    if (shared) {
      fit_axis(&p.x, vmin, vmax);
    } else {
      fit_axis(&p.x, c.lo, c.hi);
    }
    p.x.label = label;
    double top = 0.0;
    const std::vector<double> hv = family::finite_values(g, hcol);
    if (!hv.empty()) {
      const Histogram h = histogram_sturges(hv);
      family::add_histogram(&p, h, &top);
      legend[0] = true;
    }
    const std::vector<double> kv = family::finite_values(g, kcol);
    if (!kv.empty()) {
      const double bw = bandwidth_nrd0(kv);
      add_curve(
          &p, colors::kRed, [&](double x) { return kernel_density(kv, bw, x); }, &top);
      legend[1] = true;
    }
    const std::vector<double> nv = family::finite_values(g, ncol);
    const double sd = sample_sd(nv);
    if (nv.size() >= 2 && sd > 0) {
      double mean = 0.0;
      for (double v : nv) mean += v;
      mean /= static_cast<double>(nv.size());
      add_curve(
          &p, colors::kGreen, [&](double x) { return normal_density(x, mean, sd); }, &top);
      legend[2] = true;
    }
    fit_axis(&p.y, 0.0, top > 0 ? top * 1.04 : 1.0, false);
    p.y.label = "Density";
    const std::vector<double> bv = family::finite_values(g, bcol);
    const bool empty = hv.empty() && kv.empty() && nv.empty() && bv.empty();
    if (with_box) {
      // The box under the histogram, on its horizontal scale, carries the
      // axis for both.
      Panel b;
      b.row = p.row + 1;
      b.col = p.col;
      b.x = p.x;
      b.y.min = 0.0;
      b.y.max = 1.0;
      b.y.shown = false;
      p.x.shown = false;
      if (!bv.empty()) add_box(&b, box_stats(bv), 0.5, 0.3, true, colors::kBlue);
      s.panels.push_back(std::move(b));
    }
    if (empty) family::no_data(&p);
    s.panels.push_back(std::move(p));
  }
  if (s.panels.empty()) {
    Panel p;
    fit_axis(&p.x, kNaN, kNaN);
    fit_axis(&p.y, kNaN, kNaN);
    family::no_data(&p);
    s.rows = s.cols = 1;
    s.row_weights.clear();
    s.panels.push_back(std::move(p));
  }
  if (g.number("_LEGEND", 0) != 0) {
    if (legend[0]) s.legend.push_back({"Histogram", colors::kBlue});
    if (legend[1]) s.legend.push_back({"Kernel", colors::kRed});
    if (legend[2]) s.legend.push_back({"Normal", colors::kGreen});
  }
  return s;
}

}  // namespace qor::render
