// The fit-plot, diagnostics and odds-ratio graph families. Their data are the
// observation data "PhantomObs" (one row per observation) and the fit data
// "PhantomFit" (one row per grid point or level combination) merged under
// one set of columns; the dynamics name the columns each mark reads, so a
// family finds its columns by dynamic name and skips the rows where they are
// missing.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <limits>
#include <map>

#include "numeric/normal.h"
#include "qorhost/render/families.h"
#include "qorhost/render/plot_stats.h"

namespace qor::render {

using family::number_text;
using family::widen;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
using Point = std::pair<double, double>;

bool finite(double v) { return std::isfinite(v); }

// The range of the marks, widened as they are added.
struct Range {
  double xlo = kNaN, xhi = kNaN, ylo = kNaN, yhi = kNaN;
  void add(double x, double y) {
    widen(&xlo, &xhi, x);
    widen(&ylo, &yhi, y);
  }
};

Mark line(std::vector<Point> points, Color c, double width = 1.5) {
  Mark m;
  m.kind = MarkKind::Line;
  m.points = std::move(points);
  m.stroke = c;
  m.width = width;
  return m;
}

Mark markers(std::vector<Point> points, Color c) {
  Mark m;
  m.kind = MarkKind::Marker;
  m.points = std::move(points);
  m.stroke = c;
  return m;
}

// A band between two curves over the same x values.
Mark band(const std::vector<Point>& lower, const std::vector<Point>& upper, Color c, double alpha) {
  Mark m;
  m.kind = MarkKind::Band;
  m.fill = c;
  m.fill.alpha = alpha;
  m.stroke.alpha = 0.0;
  m.points = lower;
  m.points.insert(m.points.end(), upper.rbegin(), upper.rend());
  return m;
}

// The rows with finite x and y, as points, with the row of each.
std::vector<Point> points_of(const GraphData& g, int x, int y, Range* range,
                             std::vector<size_t>* rows = nullptr) {
  std::vector<Point> out;
  if (x < 0 || y < 0) return out;
  for (size_t r = 0; r < g.rows.size(); ++r) {
    const double a = g.cell(r, x), b = g.cell(r, y);
    if (!finite(a) || !finite(b)) continue;
    out.emplace_back(a, b);
    if (rows != nullptr) rows->push_back(r);
    if (range != nullptr) range->add(a, b);
  }
  return out;
}

// The distinct texts of a column over the given rows (all rows when null),
// in order of first appearance, and the index of each row's text.
std::vector<std::string> keys_of(const GraphData& g, int column, const std::vector<size_t>& rows,
                                 std::vector<size_t>* index) {
  std::vector<std::string> keys;
  for (size_t r : rows) {
    const std::string k = column >= 0 ? g.cell_text(r, column) : std::string();
    size_t i = 0;
    while (i < keys.size() && keys[i] != k) ++i;
    if (i == keys.size()) keys.push_back(k);
    index->push_back(i);
  }
  return keys;
}

// The groups of the rows by a column: by value, named by value_texts and in
// ascending order, when the column holds a number in every row (the slices of
// a conditional fit); else by text in order of first appearance. The index
// of each row's group.
std::vector<std::string> groups_of(const GraphData& g, int column, const std::vector<size_t>& rows,
                                   std::vector<size_t>* index) {
  bool numeric = column >= 0 && !rows.empty();
  for (size_t r : rows) numeric = numeric && finite(g.cell(r, column));
  if (!numeric) return keys_of(g, column, rows, index);
  std::vector<double> values;
  for (size_t r : rows) values.push_back(g.cell(r, column));
  std::sort(values.begin(), values.end());
  values.erase(std::unique(values.begin(), values.end()), values.end());
  for (size_t r : rows) {
    const double v = g.cell(r, column);
    index->push_back(
        static_cast<size_t>(std::lower_bound(values.begin(), values.end(), v) - values.begin()));
  }
  return family::value_texts(values);
}

// The points of the rows with finite x and y (named columns), their rows,
// and their groups by the group column (null: one group): by value when
// `by_value` (see groups_of), else by text.
struct Grouped {
  std::vector<Point> points;
  std::vector<size_t> rows, index;
  std::vector<std::string> keys;
};
Grouped grouped_points(const GraphData& g, const char* x, const char* y, const char* group,
                       bool by_value, Range* range) {
  Grouped out;
  out.points = points_of(g, g.column(x), g.column(y), range, &out.rows);
  const int column = group != nullptr ? g.column(group) : -1;
  out.keys = by_value ? groups_of(g, column, out.rows, &out.index)
                      : keys_of(g, column, out.rows, &out.index);
  return out;
}

// Fitted curves: one per group (see groups_of; named in the legend when
// `legend`), each with the band of the mean limits and the lines of the
// prediction limits (their names, "_CONFLABEL" and "_PREDLABEL", as
// footnotes), over the observations as markers, coloured by their own group
// column. The observations come first, then every band, then every line, so
// that no translucent band or marker covers a curve drawn before it.
struct CurveColumns {
  const char* x;
  const char* y;
  const char* group;  // null: one curve
  const char* x_obs;
  const char* y_obs;
  const char* group_obs;
};

void add_curves(const GraphData& g, const CurveColumns& c, Panel* p, Range* range, Scene* s,
                bool legend) {
  const auto [fit, rows, index, keys] = grouped_points(g, c.x, c.y, c.group, true, range);
  const auto [obs, orows, oindex, okeys] =
      grouped_points(g, c.x_obs, c.y_obs, c.group_obs, false, range);
  const double alpha = family::crowd_alpha(obs.size());
  for (size_t k = 0; k < okeys.size(); ++k) {
    std::vector<Point> pts;
    for (size_t i = 0; i < obs.size(); ++i) {
      if (oindex[i] == k) pts.push_back(obs[i]);
    }
    // Observations take the colour of the curve of their group.
    size_t ck = 0;
    while (ck < keys.size() && keys[ck] != okeys[k]) ++ck;
    Color color = keys.size() > 1 && ck < keys.size() ? colors::series(ck) : colors::kBlack;
    color.alpha = alpha;
    p->marks.push_back(markers(std::move(pts), color));
  }

  const int lclm = g.column("_LCLM"), uclm = g.column("_UCLM");
  const int lcl = g.column("_LCL"), ucl = g.column("_UCL");
  std::vector<Mark> bands, limits, curves;
  for (size_t k = 0; k < keys.size(); ++k) {
    const Color color = keys.size() > 1 ? colors::series(k) : colors::kBlue;
    std::vector<Point> curve, lm, um, li, ui;
    for (size_t i = 0; i < rows.size(); ++i) {
      if (index[i] != k) continue;
      const size_t r = rows[i];
      curve.push_back(fit[i]);
      const double a = fit[i].first;
      const double v[4] = {g.cell(r, lclm), g.cell(r, uclm), g.cell(r, lcl), g.cell(r, ucl)};
      if (finite(v[0]) && finite(v[1])) {
        lm.emplace_back(a, v[0]);
        um.emplace_back(a, v[1]);
        range->add(a, v[0]);
        range->add(a, v[1]);
      }
      if (finite(v[2]) && finite(v[3])) {
        li.emplace_back(a, v[2]);
        ui.emplace_back(a, v[3]);
        range->add(a, v[2]);
        range->add(a, v[3]);
      }
    }
    if (lm.size() >= 2) {
      bands.push_back(band(lm, um, color, 0.25));
      family::add_note(s, g.text("_CONFLABEL"));
    }
    if (li.size() >= 2) {
      limits.push_back(line(li, color, 1.0));
      limits.push_back(line(ui, color, 1.0));
      family::add_note(s, g.text("_PREDLABEL"));
    }
    curves.push_back(line(std::move(curve), color));
    if (legend && keys.size() > 1) s->legend.push_back({keys[k], color});
  }
  for (std::vector<Mark>* marks : {&bands, &limits, &curves}) {
    for (Mark& m : *marks) p->marks.push_back(std::move(m));
  }
}

void finish_panel(Panel* p, const Range& r) {
  fit_axis(&p->x, r.xlo, r.xhi);
  fit_axis(&p->y, r.ylo, r.yhi);
  size_t drawn = 0;
  for (const Mark& m : p->marks) drawn += m.points.size();
  if (drawn == 0) family::no_data(p);
}

// A page of one panel with the graph's title lines.
Scene one_panel(const GraphData& g) {
  Scene s;
  family::titles(g, &s);
  s.panels.emplace_back();
  return s;
}

// The first non-empty text among the dynamics.
std::string first_text(const GraphData& g, std::initializer_list<const char*> names) {
  for (const char* n : names) {
    std::string t = g.text(n);
    if (!t.empty()) return t;
  }
  return {};
}

// A categorical axis; without categories the axis of an empty range.
void categories(Axis* axis, const std::vector<std::string>& labels) {
  if (labels.empty()) {
    fit_axis(axis, kNaN, kNaN);
  } else {
    category_axis(axis, labels);
  }
}

// A colour between blue (0) and red (1).
Color gradient(double t) {
  t = std::clamp(finite(t) ? t : 0.5, 0.0, 1.0);
  const auto mix = [t](uint8_t a, uint8_t b) {
    return static_cast<uint8_t>(std::lround(a + (b - a) * t));
  };
  return {mix(colors::kBlue.r, colors::kRed.r), mix(colors::kBlue.g, colors::kRed.g),
          mix(colors::kBlue.b, colors::kRed.b)};
}

// --- the diagnostics cells: each draws one panel from the observation data ---

using Cell = void (*)(const GraphData& g, Panel* p, Scene* s);

// The cutoffs the observation pass sorts observations by: |RStudent| over 2,
// leverage over 2p/n, Cook's D over 4/n (p parameters, n observations, from
// the fit statistics); NaN when the statistics are not there.
constexpr double kRstudentCutoff = 2.0;
double leverage_cutoff(const GraphData& g) {
  const double p = g.number("_NPARM", kNaN), n = g.number("_NOBS", kNaN);
  return n > 0 ? 2.0 * p / n : kNaN;
}
double cooksd_cutoff(const GraphData& g) {
  const double n = g.number("_NOBS", kNaN);
  return n > 0 ? 4.0 / n : kNaN;
}

// A horizontal reference line across the panel at y, when y is in its range.
void horizontal_line(Panel* p, double y, Color c = colors::kGrey) {
  if (finite(y) && y >= p->y.min && y <= p->y.max) {
    p->marks.push_back(family::segment({p->x.min, y}, {p->x.max, y}, c));
  }
}
void vertical_line(Panel* p, double x, Color c = colors::kGrey) {
  if (finite(x) && x >= p->x.min && x <= p->x.max) {
    p->marks.push_back(family::segment({x, p->y.min}, {x, p->y.max}, c));
  }
}

void scatter_cell(const GraphData& g, Panel* p, const char* x, const char* y) {
  Range r;
  p->marks.push_back(markers(points_of(g, g.column(x), g.column(y), &r), colors::kBlue));
  finish_panel(p, r);
  p->x.label = x;
  p->y.label = y;
}

void residual_by_predicted(const GraphData& g, Panel* p, Scene*) {
  scatter_cell(g, p, "Predicted", "Residual");
  if (p->note.empty()) horizontal_line(p, 0.0);
}
// With the outlier cutoffs at plus and minus 2.
void rstudent_by_predicted(const GraphData& g, Panel* p, Scene*) {
  Range r;
  r.add(kNaN, -kRstudentCutoff);
  r.add(kNaN, kRstudentCutoff);
  p->marks.push_back(
      markers(points_of(g, g.column("Predicted"), g.column("RStudent"), &r), colors::kBlue));
  finish_panel(p, r);
  p->x.label = "Predicted";
  p->y.label = "RStudent";
  if (!p->note.empty()) return;
  horizontal_line(p, 0.0);
  for (double c : {-kRstudentCutoff, kRstudentCutoff}) horizontal_line(p, c, colors::kRed);
}
void observed_by_predicted(const GraphData& g, Panel* p, Scene*) {
  scatter_cell(g, p, "Predicted", "Dependent");
  if (!g.text("_DEPLABEL").empty()) p->y.label = g.text("_DEPLABEL");
  if (p->note.empty()) {
    const double lo = std::max(p->x.min, p->y.min), hi = std::min(p->x.max, p->y.max);
    if (lo < hi) p->marks.push_back(family::segment({lo, lo}, {hi, hi}, colors::kGrey));
  }
}
void absolute_residual(const GraphData& g, Panel* p, Scene*) {
  Range r;
  std::vector<Point> pts = points_of(g, g.column("Predicted"), g.column("Residual"), nullptr);
  for (Point& q : pts) {
    q.second = std::fabs(q.second);
    r.add(q.first, q.second);
  }
  p->marks.push_back(markers(std::move(pts), colors::kBlue));
  finish_panel(p, r);
  p->x.label = "Predicted";
  p->y.label = "Absolute Residual";
}

// RStudent by leverage, one colour per leverage group (_RsByLevGroup, named
// in the legend), with the outlier and leverage cutoffs.
void rstudent_by_leverage(const GraphData& g, Panel* p, Scene* s) {
  Range r;
  std::vector<size_t> rows;
  const std::vector<Point> pts =
      points_of(g, g.column("Leverage"), g.column("RStudent"), &r, &rows);
  std::vector<size_t> index;
  const std::vector<std::string> keys = keys_of(g, g.column("_RsByLevGroup"), rows, &index);
  for (size_t k = 0; k < keys.size(); ++k) {
    std::vector<Point> part;
    for (size_t i = 0; i < pts.size(); ++i) {
      if (index[i] == k) part.push_back(pts[i]);
    }
    const Color c = keys[k].empty() ? colors::kBlue : colors::series(k + 1);
    p->marks.push_back(markers(std::move(part), c));
    if (!keys[k].empty()) s->legend.push_back({keys[k], c});
  }
  const double lev = leverage_cutoff(g);
  if (!pts.empty()) {
    r.add(lev, -kRstudentCutoff);
    r.add(kNaN, kRstudentCutoff);
  }
  finish_panel(p, r);
  p->x.label = "Leverage";
  p->y.label = "RStudent";
  if (!p->note.empty()) return;
  for (double c : {-kRstudentCutoff, kRstudentCutoff}) horizontal_line(p, c, colors::kRed);
  vertical_line(p, lev, colors::kRed);
}

// Residuals against normal quantiles at (i - 0.375) / (n + 0.25), with the
// line of the normal distribution of the residuals' mean and standard
// deviation.
void qq_cell(const GraphData& g, Panel* p, Scene*) {
  Range r;
  const std::vector<double> v = family::finite_values(g, g.column("Residual"));
  std::vector<Point> pts = qq_points(v);
  for (const Point& q : pts) r.add(q.first, q.second);
  const double sd = sample_sd(v);
  double mean = 0;
  for (double x : v) mean += x;
  if (!v.empty()) mean /= static_cast<double>(v.size());
  p->marks.push_back(markers(std::move(pts), colors::kBlue));
  finish_panel(p, r);
  p->x.label = "Quantile";
  p->y.label = "Residual";
  if (p->note.empty() && sd > 0) {
    p->marks.push_back(family::segment({p->x.min, mean + sd * p->x.min},
                                       {p->x.max, mean + sd * p->x.max}, colors::kRed));
  }
}

// Cook's D as needles from zero by observation number, with the cutoff.
void cooksd_cell(const GraphData& g, Panel* p, Scene*) {
  Range r;
  const std::vector<Point> pts = points_of(g, g.column("Observation"), g.column("CooksD"), &r);
  for (const Point& q : pts) {
    p->marks.push_back(family::segment({q.first, 0}, q, colors::kBlue));
    r.add(q.first, 0);
  }
  const double cut = cooksd_cutoff(g);
  if (!pts.empty()) r.add(kNaN, cut);
  finish_panel(p, r);
  p->x.label = "Observation";
  p->y.label = "Cook's D";
  if (p->note.empty()) horizontal_line(p, cut, colors::kRed);
}

// The residual histogram with the normal and kernel densities, named in the
// legend.
void histogram_cell(const GraphData& g, Panel* p, Scene* s) {
  const std::vector<double> v = family::finite_values(g, g.column("Residual"));
  if (v.empty()) {
    finish_panel(p, Range{});
    return;
  }
  const Histogram h = histogram_sturges(v);
  double top = 0;
  family::add_histogram(p, h, &top);
  const double lo = h.breaks.front(), hi = h.breaks.back();
  double mean = 0;
  for (double x : v) mean += x;
  mean /= static_cast<double>(v.size());
  const double sd = sample_sd(v), bw = bandwidth_nrd0(v);
  std::vector<Point> normal, kernel;
  for (int i = 0; i <= 60; ++i) {
    const double x = lo + (hi - lo) * i / 60.0;
    if (sd > 0) normal.emplace_back(x, normal_density(x, mean, sd));
    kernel.emplace_back(x, kernel_density(v, bw, x));
  }
  for (const auto* curve : {&normal, &kernel}) {
    for (const Point& q : *curve) top = std::max(top, q.second);
  }
  p->marks.push_back(line(std::move(normal), colors::kGreen));
  p->marks.push_back(line(std::move(kernel), colors::kRed));
  s->legend.push_back({"Normal", colors::kGreen});
  s->legend.push_back({"Kernel", colors::kRed});
  fit_axis(&p->x, lo, hi);
  fit_axis(&p->y, 0.0, top > 0 ? top * 1.04 : 1.0, false);
  p->x.label = "Residual";
  p->y.label = "Density";
}

// The residual-fit spread: two panels side by side on one vertical scale,
// the centred fitted values and the residuals, each against its proportion
// less (i - 0.5) / n.
std::pair<Panel, Panel> spread_panels(const GraphData& g) {
  std::vector<double> fit = family::finite_values(g, g.column("Predicted"));
  std::vector<double> res = family::finite_values(g, g.column("Residual"));
  double mean = 0;
  for (double x : fit) mean += x;
  if (!fit.empty()) mean /= static_cast<double>(fit.size());
  for (double& x : fit) x -= mean;
  Panel halves[2];
  double lo = kNaN, hi = kNaN;
  for (int k = 0; k < 2; ++k) {
    std::vector<double>& v = k == 0 ? fit : res;
    std::sort(v.begin(), v.end());
    std::vector<Point> pts;
    const double n = static_cast<double>(v.size());
    for (size_t i = 0; i < v.size(); ++i) {
      pts.emplace_back((static_cast<double>(i) + 0.5) / n, v[i]);
      widen(&lo, &hi, v[i]);
    }
    halves[k].marks.push_back(markers(std::move(pts), colors::kBlue));
    fit_axis(&halves[k].x, 0.0, 1.0);
    halves[k].x.label = "Proportion Less";
    halves[k].title = k == 0 ? "Fit-Mean" : "Residual";
  }
  for (Panel& h : halves) fit_axis(&h.y, lo, hi);
  halves[0].y.label = g.text("_DEPNAME");
  // The right half shares the left's scale: its ticks without labels.
  halves[1].y.tick_labels.assign(halves[1].y.ticks.size(), "");
  if (fit.empty() && res.empty()) {
    family::no_data(&halves[0]);
    family::no_data(&halves[1]);
  }
  return {std::move(halves[0]), std::move(halves[1])};
}

void residual_box_cell(const GraphData& g, Panel* p, Scene*) {
  const std::vector<double> v = family::finite_values(g, g.column("Residual"));
  Range r;
  for (double x : v) r.add(1, x);
  if (!v.empty()) family::add_box(p, box_stats(v), 1.0, 0.3, false, colors::kBlue);
  finish_panel(p, r);
  category_axis(&p->x, {"Residual"});
}

// A count or a number of degrees of freedom: a whole number in all its
// digits, a fraction (degrees of freedom of an approximation) to two decimals
// without trailing zeros.
std::string count_text(double v) {
  if (!finite(v) || std::fabs(v) >= 1e15) return number_text(v);
  char buf[32];
  if (v == std::round(v)) {
    std::snprintf(buf, sizeof buf, "%.0f", v);
  } else {
    std::snprintf(buf, sizeof buf, "%.2f", v);
    std::string t = buf;
    t.erase(t.find_last_not_of('0') + 1);
    if (t.back() == '.') t.pop_back();
    return t;
  }
  return buf;
}

// The fit statistics of the second dynamics list as an inset: the counts
// whole, the statistics to four significant digits.
void statistics_cell(const GraphData& g, Panel* p, Scene*) {
  static constexpr struct {
    const char* dynamic;
    const char* label;
    bool count;
  } kShown[] = {{"_NOBS", "Observations", true}, {"_NPARM", "Parameters", true},
                {"_EDF", "Error DF", true},      {"_MSE", "MSE", false},
                {"_RSQUARE", "R-Square", false}, {"_ADJRSQ", "Adj R-Square", false}};
  p->x.shown = p->y.shown = false;
  for (const auto& s : kShown) {
    if (g.dynamic(s.dynamic) == nullptr) continue;
    const double v = g.number(s.dynamic, kNaN);
    p->inset.push_back(std::string(s.label) + "  " + (s.count ? count_text(v) : number_text(v)));
  }
}

struct CellEntry {
  const char* ending;
  Cell cell;
};
constexpr CellEntry kCells[] = {
    {".ResidualByPredicted", residual_by_predicted},
    {".RStudentByPredicted", rstudent_by_predicted},
    {".RStudentByLeverage", rstudent_by_leverage},
    {".QQ", qq_cell},
    {".ObservedByPredicted", observed_by_predicted},
    {".CooksD", cooksd_cell},
    {".ResidualHistogram", histogram_cell},
    {".ResidualBoxplot", residual_box_cell},
    {".AbsoluteResidual", absolute_residual},
};

Scene cell_scene(const GraphData& g, Cell cell) {
  Scene s = one_panel(g);
  cell(g, &s.panels[0], &s);
  return s;
}

// The position of a text among texts, appended when new.
size_t text_index(std::vector<std::string>* texts, const std::string& t) {
  const size_t i = static_cast<size_t>(std::find(texts->begin(), texts->end(), t) - texts->begin());
  if (i == texts->size()) texts->push_back(t);
  return i;
}

}  // namespace

// Categorical X with the fitted values and limits per level and group
// (interaction and one-way fit plots). The observations are drawn first, in
// their group's colour when there are groups (grey otherwise), then the
// limits, the fitted values and their lines.
Scene int_plot_scene(const GraphData& g) {
  Scene s = one_panel(g);
  Panel& p = s.panels[0];
  const int xo = g.column("_XVAR_OBS"), yo = g.column("_Y_OBS");
  // The fitted values: "_Y" of the fit plots, "_YVAR" of the effect plots.
  const int xf = g.column("_XVAR");
  const int yf = g.column("_Y") >= 0 ? g.column("_Y") : g.column("_YVAR");
  // The fit plots name the observations' group column apart; the effect
  // plots' one group column serves both.
  const int gf = g.column("_GROUP");
  const int go = g.column("_GROUP_OBS") >= 0 ? g.column("_GROUP_OBS") : gf;
  // Levels: the fitted rows' X texts, then any observed text not among them.
  std::vector<std::string> levels, groups;
  // The effect plots set "_CLUSTER" to the text "CLUSTER" and join the points
  // of a group only when "_CONNECT" is on.
  const bool clustered = g.number("_CLUSTER", 0) != 0 || g.text("_CLUSTER") == "CLUSTER";
  const bool join = g.dynamic("_CONNECT") == nullptr || g.number("_CONNECT", 1) > 0;
  Range r;
  struct Fitted {
    size_t group;
    double level, y, lo, hi;
  };
  std::vector<Fitted> fits;
  const int lclm = g.column("_LCLM"), uclm = g.column("_UCLM");
  const int lcl = g.column("_LCL"), ucl = g.column("_UCL");
  for (size_t row = 0; row < g.rows.size() && xf >= 0; ++row) {
    const double y = g.cell(row, yf);
    const std::string xt = g.cell_text(row, xf);
    if (!finite(y) || xt.empty()) continue;
    // The mean's limits, else the prediction limits; the footnote names
    // the limits drawn.
    const bool mean_limits = finite(g.cell(row, lclm)) && finite(g.cell(row, uclm));
    const double lo = mean_limits ? g.cell(row, lclm) : g.cell(row, lcl);
    const double hi = mean_limits ? g.cell(row, uclm) : g.cell(row, ucl);
    if (finite(lo) && finite(hi)) {
      family::add_note(&s, g.text(mean_limits ? "_CONFLABEL" : "_PREDLABEL"));
    }
    fits.push_back({text_index(&groups, gf >= 0 ? g.cell_text(row, gf) : ""),
                    static_cast<double>(text_index(&levels, xt) + 1), y, lo, hi});
  }
  struct Observed {
    size_t group;
    double level, y;
  };
  std::vector<Observed> obs;
  for (size_t row = 0; row < g.rows.size(); ++row) {
    const double y = g.cell(row, yo);
    const std::string xt = g.cell_text(row, xo);
    if (!finite(y) || xt.empty()) continue;
    obs.push_back({text_index(&groups, go >= 0 ? g.cell_text(row, go) : ""),
                   static_cast<double>(text_index(&levels, xt) + 1), y});
  }
  const double width = std::clamp(g.number("_CLUSTERWIDTH", 0.4), 0.0, 0.9);
  auto offset = [&](size_t group) {
    if (groups.size() < 2 || !clustered) return 0.0;
    return width * (static_cast<double>(group) / static_cast<double>(groups.size() - 1) - 0.5);
  };
  family::BeyondEnds beyond(g);
  for (const Observed& o : obs) {
    const double x = o.level + offset(o.group);
    Color c = groups.size() > 1 ? colors::series(o.group) : colors::kGrey;
    c.alpha = groups.size() > 1 ? 0.5 : 1.0;
    const Mark m = markers({{x, o.y}}, c);
    if (beyond.keep(m)) continue;
    p.marks.push_back(m);
    r.add(x, o.y);
  }
  std::vector<std::vector<Point>> joined(groups.size());
  for (const Fitted& f : fits) {
    const double x = f.level + offset(f.group);
    joined[f.group].emplace_back(x, f.y);
    r.add(x, f.y);
  }
  beyond.place(&p, r.ylo, r.yhi);
  for (const Fitted& f : fits) {
    if (!finite(f.lo) || !finite(f.hi)) continue;
    const double x = f.level + offset(f.group);
    p.marks.push_back(family::segment({x, f.lo}, {x, f.hi}, colors::series(f.group)));
    r.add(x, f.lo);
    r.add(x, f.hi);
  }
  for (size_t k = 0; k < joined.size(); ++k) {
    std::sort(joined[k].begin(), joined[k].end());
    Mark fitted = markers(joined[k], colors::series(k));
    fitted.fill = colors::series(k);
    p.marks.push_back(std::move(fitted));
    if (join) p.marks.push_back(line(std::move(joined[k]), colors::series(k)));
    if (groups.size() > 1) s.legend.push_back({groups[k], colors::series(k)});
  }
  if (groups.size() > 1) s.legend_title = g.text("_LEGENDTITLE");
  categories(&p.x, levels);
  fit_axis(&p.y, r.ylo, r.yhi);
  p.x.label = g.text("_XLABEL");
  p.y.label = g.text("_YLABEL");
  if (fits.empty() && obs.empty()) family::no_data(&p);
  return s;
}

// The nested plot: every cell (a level of the nested classification
// "_GROUP_OBS" within a level of the outer one "_XVAR_OBS") at a position of
// its own, ticked with its nested level, the cells of an outer level side by
// side; the outer levels named over the panel across their cells, with a grey
// line between them. Each cell shows its observations in its nested level's
// colour and their mean as a filled marker; the means are joined within an
// outer level, never across.
Scene nest_plot_scene(const GraphData& g) {
  Scene s = one_panel(g);
  Panel& p = s.panels[0];
  const int xo = g.column("_XVAR_OBS"), yo = g.column("_Y_OBS"), go = g.column("_GROUP_OBS");
  // The levels in the order the data name them (their first rows carry the
  // levels in the model's order), and the observations by cell.
  std::vector<std::string> outers, inners;
  std::map<std::pair<size_t, size_t>, std::vector<double>> cells;
  for (size_t row = 0; row < g.rows.size() && xo >= 0; ++row) {
    const std::string ot = g.cell_text(row, xo);
    if (ot.empty()) continue;
    const size_t o = text_index(&outers, ot);
    const size_t i = text_index(&inners, go >= 0 ? g.cell_text(row, go) : "");
    const double y = g.cell(row, yo);
    if (finite(y)) cells[{o, i}].push_back(y);
  }
  Range r;
  std::vector<std::string> ticks;
  std::vector<double> separators;
  std::vector<Mark> joins, means;
  std::vector<Point> joined;
  double first = 1;  // the position of the outer level's first cell
  const auto close_outer = [&](size_t outer) {
    if (joined.size() > 1) joins.push_back(line(joined, colors::kDarkGrey, 1.0));
    joined.clear();
    const double last = static_cast<double>(ticks.size());
    p.x2.ticks.push_back((first + last) / 2);
    p.x2.tick_labels.push_back(outers[outer]);
  };
  for (auto it = cells.begin(); it != cells.end(); ++it) {
    const auto [outer, inner] = it->first;
    if (it != cells.begin() && std::prev(it)->first.first != outer) {
      close_outer(std::prev(it)->first.first);
      separators.push_back(static_cast<double>(ticks.size()) + 0.5);
      first = static_cast<double>(ticks.size()) + 1;
    }
    ticks.push_back(inners[inner]);
    const double x = static_cast<double>(ticks.size());
    Color c = colors::series(inner);
    double sum = 0;
    std::vector<Point> pts;
    for (double y : it->second) {
      pts.emplace_back(x, y);
      sum += y;
      r.add(x, y);
    }
    const Point mean{x, sum / static_cast<double>(it->second.size())};
    joined.push_back(mean);
    means.push_back(markers({mean}, c));
    means.back().fill = c;
    c.alpha = 0.5;
    p.marks.push_back(markers(std::move(pts), c));
  }
  if (!cells.empty()) close_outer(std::prev(cells.end())->first.first);
  categories(&p.x, ticks);
  fit_axis(&p.y, r.ylo, r.yhi);
  for (double x : separators) {
    p.marks.push_back(family::segment({x, p.y.min}, {x, p.y.max}, colors::kGrey));
  }
  for (std::vector<Mark>* marks : {&joins, &means}) {
    for (Mark& m : *marks) p.marks.push_back(std::move(m));
  }
  p.x.label = g.text("_LEGENDTITLE");
  p.y.label = g.text("_YLABEL");
  p.x2.shown = true;
  p.x2.min = p.x.min;
  p.x2.max = p.x.max;
  p.x2.label = g.text("_XLABEL");
  if (cells.empty()) family::no_data(&p);
  return s;
}

std::vector<Point> qq_points(std::vector<double> sorted) {
  std::sort(sorted.begin(), sorted.end());
  std::vector<Point> out;
  const double n = static_cast<double>(sorted.size());
  for (size_t i = 0; i < sorted.size(); ++i) {
    out.emplace_back(prob_normal_quantile((static_cast<double>(i + 1) - 0.375) / (n + 0.25)),
                     sorted[i]);
  }
  return out;
}

Scene fit_scene(const GraphData& g) {
  Scene s = one_panel(g);
  Range r;
  add_curves(g, {"_XVAR", "_Y", nullptr, "_XVAR_OBS", "_Y_OBS", nullptr}, &s.panels[0], &r, &s,
             false);
  finish_panel(&s.panels[0], r);
  s.panels[0].x.label = first_text(g, {"_INDLABEL", "_XLABEL"});
  s.panels[0].y.label = first_text(g, {"_DEPLABEL", "_YLABEL"});
  return s;
}

// Nine curves over the first variable, one per value of the second.
Scene conditional_fit_scene(const GraphData& g) {
  Scene s = one_panel(g);
  Range r;
  add_curves(g, {"_XVAR1", "_Y", "_XVAR2", "_XVAR_OBS1", "_Y_OBS", nullptr}, &s.panels[0], &r, &s,
             true);
  finish_panel(&s.panels[0], r);
  s.legend_title = g.text("_XLABEL2");
  s.panels[0].x.label = g.text("_XLABEL1");
  s.panels[0].y.label = g.text("_DEPLABEL");
  return s;
}

Scene ancova_scene(const GraphData& g) {
  Scene s = one_panel(g);
  Range r;
  add_curves(g, {"_XVAR", "_Y", "_GROUP", "_XVAR_OBS", "_Y_OBS", "_GROUP_OBS"}, &s.panels[0], &r,
             &s, true);
  finish_panel(&s.panels[0], r);
  s.legend_title = g.text("_LEGENDTITLE");
  s.panels[0].x.label = g.text("_XLABEL");
  s.panels[0].y.label = g.text("_YLABEL");
  return s;
}

namespace {

// The value with that many decimals, trailing zeros dropped when `trim`; a
// value that reads as zero has no minus sign.
std::string fixed_text(double v, int decimals, bool trim) {
  char buf[400];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  std::string t = buf;
  if (trim && t.find('.') != std::string::npos) {
    while (t.back() == '0') t.pop_back();
    if (t.back() == '.') t.pop_back();
  }
  if (t[0] == '-' && t.find_first_not_of("-0.") == std::string::npos) t.erase(0, 1);
  return t;
}

// The least count of decimals from `decimals` on at which the finite values
// read apart (at most 17), and their texts with that many.
std::vector<std::string> texts_apart(const std::vector<double>& values, int decimals, bool trim) {
  std::vector<double> sorted;
  for (double v : values) {
    if (finite(v)) sorted.push_back(v);
  }
  std::sort(sorted.begin(), sorted.end());
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  constexpr int kMostDecimals = 17;
  decimals = std::clamp(decimals, 0, kMostDecimals);
  for (;; ++decimals) {
    bool apart = true;
    for (size_t i = 1; i < sorted.size() && apart; ++i) {
      apart = fixed_text(sorted[i], decimals, trim) != fixed_text(sorted[i - 1], decimals, trim);
    }
    if (apart || decimals == kMostDecimals) break;
  }
  std::vector<std::string> out;
  for (double v : values) out.push_back(finite(v) ? fixed_text(v, decimals, trim) : number_text(v));
  return out;
}

}  // namespace

namespace family {

std::string number_text(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.4g", v);
  return buf;
}

std::vector<std::string> value_texts(const std::vector<double>& values) {
  std::vector<double> sorted;
  for (double v : values) {
    if (finite(v)) sorted.push_back(v);
  }
  std::sort(sorted.begin(), sorted.end());
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  if (sorted.size() < 2) {
    std::vector<std::string> out;
    for (double v : values) out.push_back(number_text(v));
    return out;
  }
  double gap = sorted.back() - sorted.front();
  for (size_t i = 1; i < sorted.size(); ++i) gap = std::min(gap, sorted[i] - sorted[i - 1]);
  return texts_apart(values, static_cast<int>(std::ceil(-std::log10(gap / 10))), true);
}

std::vector<std::string> scale_texts(const std::vector<double>& values) {
  double largest = 0.0;
  for (double v : values) {
    if (finite(v)) largest = std::max(largest, std::fabs(v));
  }
  // Four significant digits of the largest: 3 decimals at 1, 4 at 0.1.
  const int decimals = largest > 0 ? 3 - static_cast<int>(std::floor(std::log10(largest))) : 0;
  return texts_apart(values, decimals, false);
}

double crowd_alpha(size_t n) {
  constexpr double kFew = 1000;
  return n <= kFew ? 1.0 : std::max(0.15, std::sqrt(kFew / static_cast<double>(n)));
}

// The colour range of a contour graph: [_YMIN, _YMAX] when given, else the
// range of the fitted surface over every row, so that the cells of a panel
// share one scale.
std::pair<double, double> contour_value_range(const GraphData& g) {
  const int x1 = g.column("_XVAR1"), x2 = g.column("_XVAR2");
  // The fitted surface: "_Y" of the fit plots, "_ZVAR" of the effect plots.
  const int y = g.column("_Y") >= 0 ? g.column("_Y") : g.column("_ZVAR");
  double vlo = kNaN, vhi = kNaN;
  for (size_t r = 0; r < g.rows.size() && x1 >= 0 && x2 >= 0 && y >= 0; ++r) {
    const double a = g.cell(r, x1), b = g.cell(r, x2), v = g.cell(r, y);
    if (finite(a) && finite(b) && finite(v)) widen(&vlo, &vhi, v);
  }
  const double ymin = g.number("_YMIN", kNaN), ymax = g.number("_YMAX", kNaN);
  if (finite(ymin) && finite(ymax) && ymin < ymax) return {ymin, ymax};
  return {vlo, vhi};
}

// A colour grid of the fitted surface of the rows over the two variables,
// coloured over [vlo, vhi], with the observations on top.
void contour_cell(const GraphData& g, const std::vector<size_t>& rows, double vlo, double vhi,
                  Panel* panel) {
  Panel& p = *panel;
  const int x1 = g.column("_XVAR1"), x2 = g.column("_XVAR2");
  const int y = g.column("_Y") >= 0 ? g.column("_Y") : g.column("_ZVAR");
  std::vector<double> xs, ys;
  struct Cell {
    double a, b, v;
  };
  std::vector<Cell> cells;
  for (size_t r : rows) {
    if (x1 < 0 || x2 < 0 || y < 0) break;
    const double a = g.cell(r, x1), b = g.cell(r, x2), v = g.cell(r, y);
    if (!finite(a) || !finite(b) || !finite(v)) continue;
    cells.push_back({a, b, v});
    xs.push_back(a);
    ys.push_back(b);
  }
  auto distinct = [](std::vector<double>& v) {
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
  };
  distinct(xs);
  distinct(ys);
  // Half steps of the grid around each point.
  auto half_step = [](const std::vector<double>& v) {
    return v.size() > 1 ? (v.back() - v.front()) / (2.0 * static_cast<double>(v.size() - 1)) : 0.5;
  };
  const double hx = half_step(xs), hy = half_step(ys);
  Range r;
  for (const Cell& c : cells) {
    Mark m;
    m.kind = MarkKind::Rect;
    m.points = {{c.a - hx, c.b - hy}, {c.a + hx, c.b + hy}};
    m.fill = gradient(vhi > vlo ? (c.v - vlo) / (vhi - vlo) : 0.5);
    // Outlined in its own colour, so that neighbouring tiles leave no seam.
    m.stroke = m.fill;
    m.width = 1.0;
    p.marks.push_back(std::move(m));
    r.add(c.a - hx, c.b - hy);
    r.add(c.a + hx, c.b + hy);
  }
  if (g.number("_SHOWMARKER", 1) != 0) {
    const bool resid = g.number("_SHOWRESID", 0) != 0;
    const bool shade = g.number("_GRADIENTMARKER", 1) != 0;
    const bool outline = g.number("_OUTLINEMARKER", 1) != 0;
    // The effect plots name the observations' colour column in "_ZVAR_OBS".
    const int zobs = g.column("_ZVAR_OBS");
    const int ob = zobs >= 0 ? zobs : resid ? g.column("_RESIDUAL") : g.column("_Y_OBS");
    // The effect plots name the displayed (possibly jittered) positions.
    int o1 = g.column("_XVAR_OBS1_DISPLAY"), o2 = g.column("_XVAR_OBS2_DISPLAY");
    if (o1 < 0) o1 = g.column("_XVAR_OBS1");
    if (o2 < 0) o2 = g.column("_XVAR_OBS2");
    double lo = vlo, hi = vhi;
    if (resid) {
      lo = hi = kNaN;
      for (double v : family::finite_values(g, ob)) widen(&lo, &hi, v);
    }
    for (size_t row : rows) {
      if (o1 < 0 || o2 < 0) break;
      const double a = g.cell(row, o1), b = g.cell(row, o2), v = g.cell(row, ob);
      if (!finite(a) || !finite(b)) continue;
      Mark m = markers({{a, b}}, outline ? colors::kBlack : colors::kDarkGrey);
      if (shade && finite(v)) m.fill = gradient(hi > lo ? (v - lo) / (hi - lo) : 0.5);
      p.marks.push_back(std::move(m));
      r.add(a, b);
    }
  }
  fit_axis(&p.x, r.xlo, r.xhi, false);
  fit_axis(&p.y, r.ylo, r.yhi, false);
  p.x.label = g.text("_XLABEL1");
  p.y.label = g.text("_XLABEL2");
  if (cells.empty() && p.marks.empty()) family::no_data(&p);
}

// The colour scale of a contour graph: its two ends and the readable values
// between them, each with its colour, so that the legend reads as the ramp
// the tiles are coloured by.
void contour_legend(const GraphData& g, double vlo, double vhi, Scene* s) {
  if (!finite(vlo) || !finite(vhi) || !s->legend.empty()) return;
  s->legend_title = first_text(g, {"_DEPLABEL", "_LEGENDTITLE", "_YLABEL", "_RESPONSELABEL"});
  s->legend.push_back({number_text(vlo), gradient(0)});
  if (!(vhi > vlo)) return;
  // Inner values no closer to an end than a tenth of the range, whose
  // labels would crowd it.
  const double keep = 0.1 * (vhi - vlo);
  for (double t : nice_ticks(vlo, vhi, 6)) {
    if (t - vlo < keep || vhi - t < keep) continue;
    s->legend.push_back({number_text(t), gradient((t - vlo) / (vhi - vlo))});
  }
  s->legend.push_back({number_text(vhi), gradient(1)});
}

}  // namespace family

// A colour grid of the fitted surface over the two variables, coloured over
// [_YMIN, _YMAX] (else the fitted range), with the observations on top.
Scene contour_fit_scene(const GraphData& g) {
  Scene s = one_panel(g);
  std::vector<size_t> all(g.rows.size());
  for (size_t r = 0; r < all.size(); ++r) all[r] = r;
  const auto [vlo, vhi] = family::contour_value_range(g);
  family::contour_cell(g, all, vlo, vhi, &s.panels[0]);
  family::contour_legend(g, vlo, vhi, &s);
  return s;
}

// Boxes of the observed responses per level of the X classification, with
// the overall F test as an inset when it is given.
Scene fit_box_plot_scene(const GraphData& g) {
  Scene s = one_panel(g);
  Panel& p = s.panels[0];
  const int x = g.column("_XVAR_OBS"), y = g.column("_Y_OBS");
  std::vector<std::string> levels;
  std::vector<std::vector<double>> values;
  Range r;
  for (size_t row = 0; row < g.rows.size() && y >= 0; ++row) {
    const double v = g.cell(row, y);
    if (!finite(v)) continue;
    const std::string key = g.cell_text(row, x);
    size_t k = 0;
    while (k < levels.size() && levels[k] != key) ++k;
    if (k == levels.size()) {
      levels.push_back(key);
      values.emplace_back();
    }
    values[k].push_back(v);
    r.add(static_cast<double>(k + 1), v);
  }
  for (size_t k = 0; k < levels.size(); ++k) {
    family::add_box(&p, box_stats(values[k]), static_cast<double>(k + 1), 0.3, false,
                    colors::kBlue);
  }
  categories(&p.x, levels);
  fit_axis(&p.y, r.ylo, r.yhi);
  p.x.label = g.text("_XLABEL");
  p.y.label = g.text("_YLABEL");
  if (levels.empty()) family::no_data(&p);
  if (g.number("_SHOWINSET", 0) != 0 && g.dynamic("_OVERALLF") != nullptr) {
    s.notes.push_back("F " + number_text(g.number("_OVERALLF", kNaN)) + "  Prob > F " +
                      number_text(g.number("_OVERALLP", kNaN)));
  }
  return s;
}

// The diagnostics panel: 3 x 3 cells, the residual-fit spread as two halves
// of its cell, the last cell the fit statistics. The grid has six columns,
// each cell two of them.
Scene fit_summary_scene(const GraphData& g) {
  Scene s;
  family::titles(g, &s);
  s.rows = 3;
  s.cols = 6;
  s.height = 720;
  s.width = 720;
  constexpr Cell kPanel[9] = {
      residual_by_predicted, rstudent_by_predicted, rstudent_by_leverage, qq_cell,
      observed_by_predicted, cooksd_cell,           histogram_cell,       nullptr,
      statistics_cell};
  for (int i = 0; i < 9; ++i) {
    const int row = i / 3, col = 2 * (i % 3);
    if (kPanel[i] == nullptr) {
      auto [fit, res] = spread_panels(g);
      fit.row = res.row = row;
      fit.col = col;
      res.col = col + 1;
      s.panels.push_back(std::move(fit));
      s.panels.push_back(std::move(res));
      continue;
    }
    Panel p;
    p.row = row;
    p.col = col;
    p.col_span = 2;
    kPanel[i](g, &p, &s);
    s.panels.push_back(std::move(p));
  }
  return s;
}

Scene diagnostics_cell_scene(const GraphData& g) {
  if (family::ends_with_nocase(g.template_name, ".RF")) {
    Scene s = one_panel(g);
    s.cols = 2;
    auto [fit, res] = spread_panels(g);
    res.col = 1;
    s.panels = {std::move(fit), std::move(res)};
    return s;
  }
  for (const CellEntry& e : kCells) {
    if (family::ends_with_nocase(g.template_name, e.ending)) return cell_scene(g, e.cell);
  }
  return plain_page_scene(g);
}

// Residuals by each regressor: the cells _MAKEPLOT1.. of a panel (_NROWS by
// _NCOLS), or the one regressor of a single graph (_XVAR1).
Scene residual_scene(const GraphData& g) {
  Scene s;
  s.title = g.title();
  const int cells = std::clamp(static_cast<int>(g.number("_NPLOTS", 1)), 1, 16);
  s.cols = std::clamp(static_cast<int>(g.number("_NCOLS", 1)), 1, 4);
  s.rows = std::clamp(static_cast<int>(g.number("_NROWS", (cells + s.cols - 1) / s.cols)), 1, 4);
  for (int c = 1; c <= cells; ++c) {
    const std::string n = std::to_string(c);
    if (g.dynamic("_MAKEPLOT" + n) != nullptr && g.number("_MAKEPLOT" + n, 0) != 1) continue;
    const int x = g.column("_XVAR" + n);
    if (x < 0) continue;
    Panel p;
    p.row = (c - 1) / s.cols;
    p.col = (c - 1) % s.cols;
    Range r;
    p.marks.push_back(markers(points_of(g, x, g.column("Residual"), &r), colors::kBlue));
    finish_panel(&p, r);
    if (p.note.empty()) {
      p.marks.push_back(family::segment({p.x.min, 0}, {p.x.max, 0}, colors::kGrey));
    }
    p.x.label = g.text("_SHORTXAXISLABEL" + n);
    p.y.label = "Residual";
    s.panels.push_back(std::move(p));
  }
  if (s.panels.empty()) {
    Panel p;
    finish_panel(&p, Range{});
    s.rows = s.cols = 1;
    s.panels.push_back(std::move(p));
  }
  s.height = std::max(480.0, 300.0 * s.rows);
  return s;
}

namespace {

// The ticks of an axis of log10 ratios at readable ratios, labelled by the
// ratios: the powers of ten where the readable ticks of the logarithms are
// whole, else 1, 2 and 5 times the powers of ten in the range (every whole
// multiple where those are fewer than three, every tenth where even those
// are; the readable ticks of the logarithms where even those are).
void ratio_ticks(Axis* axis) {
  bool whole = axis->ticks.size() >= 2;
  for (double t : axis->ticks) whole = whole && t == std::round(t);
  if (!whole && finite(axis->min) && finite(axis->max)) {
    // Multiples of a power of ten, in tenths.
    std::vector<int> tenths;
    for (int m = 10; m < 100; ++m) tenths.push_back(m);
    for (const std::vector<int>& multiples :
         {std::vector<int>{10, 20, 50}, std::vector<int>{10, 20, 30, 40, 50, 60, 70, 80, 90},
          tenths}) {
      std::vector<double> ticks;
      for (double k = std::floor(axis->min) - 1; k <= std::ceil(axis->max); ++k) {
        for (int m : multiples) {
          const double t = k + std::log10(static_cast<double>(m));
          if (t >= axis->min && t <= axis->max) ticks.push_back(t);
        }
      }
      if (ticks.size() >= 3) {
        axis->ticks = std::move(ticks);
        break;
      }
    }
  }
  axis->tick_labels.clear();
  for (double t : axis->ticks) axis->tick_labels.push_back(number_text(std::pow(10, t)));
}

}  // namespace

// The odds ratios with their limits, one row per effect (_EFFECT), along an
// odds-ratio axis that is logarithmic when _TYPE is "LOG" (drawn as log10 with
// the ratios as tick labels); limits as lines with or without serifs, or as
// bars (_CLDISPLAY, _SERIF); a reference line at _REFLINE; the axis range
// _ORMIN to _ORMAX when given; the effect axis titled by _EFFECTAXISLABEL,
// the second title and the footnote under the plot. Horizontal unless
// _ORIENT is vertical.
Scene or_plot_scene(const GraphData& g) {
  Scene s = one_panel(g);
  Panel& p = s.panels[0];
  const bool log_axis = g.text("_TYPE") == "LOG";
  const bool vertical = g.text("_ORIENT").rfind("VERTICAL", 0) == 0;
  const bool bars = g.text("_CLDISPLAY") == "BAR";
  const bool serif = g.text("_SERIF") == "SERIF";
  auto scaled = [log_axis](double v) {
    if (!finite(v)) return kNaN;
    if (!log_axis) return v;
    return v > 0 ? std::log10(v) : kNaN;
  };
  auto at = [vertical](double position, double value) {
    return vertical ? Point{position, value} : Point{value, position};
  };
  const int orc = g.column("_ODDSRATIO"), lo = g.column("_LOWER"), hi = g.column("_UPPER");
  const int eff = g.column("_EFFECT");
  std::vector<std::string> labels;
  double vlo = kNaN, vhi = kNaN;
  std::vector<Point> centres;
  for (size_t r = 0; r < g.rows.size() && orc >= 0; ++r) {
    const double v = scaled(g.cell(r, orc));
    if (!finite(v)) continue;
    labels.push_back(g.cell_text(r, eff));
    const double pos = static_cast<double>(labels.size());
    centres.push_back(at(pos, v));
    widen(&vlo, &vhi, v);
    const double a = scaled(g.cell(r, lo)), b = scaled(g.cell(r, hi));
    if (!finite(a) || !finite(b)) continue;
    widen(&vlo, &vhi, a);
    widen(&vlo, &vhi, b);
    if (bars) {
      Mark m;
      m.kind = MarkKind::Rect;
      m.points = {at(pos - 0.25, a), at(pos + 0.25, b)};
      m.stroke = colors::kBlue;
      m.fill = colors::kBlue;
      m.fill.alpha = 0.3;
      p.marks.push_back(std::move(m));
    } else {
      p.marks.push_back(family::segment(at(pos, a), at(pos, b), colors::kBlue));
      if (serif) {
        for (double c : {a, b}) {
          p.marks.push_back(family::segment(at(pos - 0.15, c), at(pos + 0.15, c), colors::kBlue));
        }
      }
    }
  }
  p.marks.push_back(markers(std::move(centres), colors::kBlue));
  const double ormin = scaled(g.number("_ORMIN", kNaN)), ormax = scaled(g.number("_ORMAX", kNaN));
  if (finite(ormin)) vlo = ormin;
  if (finite(ormax)) vhi = ormax;
  Axis& value_axis = vertical ? p.y : p.x;
  Axis& effect_axis = vertical ? p.x : p.y;
  const double ref = scaled(g.number("_REFLINE", kNaN));
  if (finite(ref)) widen(&vlo, &vhi, ref);
  fit_axis(&value_axis, vlo, vhi);
  if (log_axis) ratio_ticks(&value_axis);
  value_axis.label = g.text("_ORLABEL");
  categories(&effect_axis, labels);
  effect_axis.label = g.text("_EFFECTAXISLABEL");
  family::add_note(&s, g.text("_TITLE2"));
  family::add_note(&s, g.text("_FOOTNOTE"));
  effect_axis.reversed = !vertical;  // the first effect at the top
  if (finite(ref) && !labels.empty()) {
    p.marks.push_back(family::segment(at(0.5, ref), at(labels.size() + 0.5, ref), colors::kGrey));
  }
  if (labels.empty()) family::no_data(&p);
  return s;
}

}  // namespace qor::render
