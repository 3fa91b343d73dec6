#include "qorhost/render/layout.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace qor::render {

bool Box::overlaps(const Box& o) const {
  constexpr double kEdge = 0.01;
  return x < o.right() - kEdge && o.x < right() - kEdge && y < o.bottom() - kEdge &&
         o.y < bottom() - kEdge;
}

bool Box::inside(const Box& o) const {
  constexpr double kHalf = 0.5;
  return x >= o.x - kHalf && y >= o.y - kHalf && right() <= o.right() + kHalf &&
         bottom() <= o.bottom() + kHalf;
}

bool is_tick_label(TextRole role) {
  return role == TextRole::XTick || role == TextRole::YTick || role == TextRole::X2Tick ||
         role == TextRole::Y2Tick;
}

double axis_fraction(const Axis& axis, double v) {
  const double lo = axis.min;
  const double hi = axis.max > axis.min ? axis.max : axis.min + 1.0;
  // Computed on halves so that a range as wide as the doubles does not
  // overflow.
  const double t = (v / 2 - lo / 2) / (hi / 2 - lo / 2);
  return axis.reversed ? 1.0 - t : t;
}

namespace {

constexpr double kMaxPage = 8000.0;
constexpr double kMargin = 8.0;     // around the page
constexpr double kTick = 4.0;       // a tick mark's length
constexpr double kTickGap = 2.0;    // between a tick mark and its label
constexpr double kLeader = 8.0;     // across the axis, a leader line from a tick to its label
constexpr double kGap = 3.0;        // between neighbouring labels, and around titles
constexpr double kPad = 6.0;        // between a panel's texts and its cell's edge
constexpr double kWrapRoom = 60.0;  // tick spacing from which long labels wrap
constexpr double kTitleSize = 13.0;
constexpr double kByLineSize = 11.0;
constexpr double kPanelTitleSize = 10.0;
constexpr double kTickSize = 9.0;
constexpr double kAxisTitleSize = 10.0;
constexpr double kLegendSize = 10.0;
constexpr double kNoteSize = 9.0;
constexpr double kLineSize = 10.0;
constexpr double kPanelNoteSize = 12.0;
constexpr double kMarkSize = 9.0;
constexpr double kSwatch = 10.0;
constexpr double kSwatchGap = 4.0;
constexpr double kEntryGap = 14.0;

std::string tick_text(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.6g", std::fabs(v) < 1e-12 ? 0.0 : v);
  return buf;
}

bool is_number(const std::string& s) {
  if (s.empty()) return false;
  char* end = nullptr;
  std::strtod(s.c_str(), &end);
  return end != s.c_str() && *end == '\0';
}

bool blank(const std::string& s) { return s.find_first_not_of(' ') == std::string::npos; }

TextRun run_of(const std::string& text, double size, double limit = 0.0, int lines = 1,
               bool vertical = false, bool bold = false) {
  TextRun s;
  s.text = text;
  s.size = size;
  s.limit = limit;
  s.max_lines = lines;
  s.vertical = vertical;
  s.bold = bold;
  return s;
}

// --- tick labels ---

struct TickLabel {
  size_t tick = 0;   // the axis tick
  double pos = 0.0;  // the label's centre along the axis, pixels from its start
  double at = 0.0;   // the tick's place: pos, unless the label was moved to clear others
  TextRun run;
  TextExtent extent;
};

// The labels an axis would draw along `length` pixels: its ticks inside its
// range with a non-blank label (the tick's own text, else its value).
std::vector<TickLabel> tick_labels(const Axis& a, double length) {
  std::vector<TickLabel> out;
  const double lo = std::min(a.min, a.max), hi = std::max(a.min, a.max);
  const double slack = (hi - lo) * 1e-9;
  for (size_t i = 0; i < a.ticks.size(); ++i) {
    const double t = a.ticks[i];
    if (!std::isfinite(t) || t < lo - slack || t > hi + slack) continue;
    const std::string text = i < a.tick_labels.size() ? a.tick_labels[i] : tick_text(t);
    if (blank(text)) continue;
    TickLabel l;
    l.tick = i;
    l.pos = axis_fraction(a, t) * length;
    l.at = l.pos;
    l.run = run_of(text, kTickSize);
    out.push_back(std::move(l));
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const TickLabel& x, const TickLabel& y) { return x.pos < y.pos; });
  return out;
}

// Whether neighbours (in order along the axis) collide, each taking
// along(label) pixels centred on its position, with `gap` between them.
template <class Along>
bool collide(const TickLabel& a, const TickLabel& b, Along along, double gap) {
  return b.pos - a.pos < (along(a) + along(b)) / 2 + gap;
}

// Whether the labels lie evenly along the axis (a categorical axis).
bool evenly_spaced(const std::vector<TickLabel>& labels) {
  if (labels.size() < 3) return true;
  const double step = labels[1].pos - labels[0].pos;
  for (size_t i = 2; i < labels.size(); ++i) {
    if (std::fabs(labels[i].pos - labels[i - 1].pos - step) > 0.01 * std::fabs(step) + 0.01) {
      return false;
    }
  }
  return true;
}

// Uneven labels (levels at their values, as the diffogram's) moved apart
// along the axis of `length` pixels so that none collides with the next:
// each as little as it can in the least-squares sense, their order kept,
// their centres within the axis. False, and nothing moved, when they cannot
// all have their room.
template <class Along>
bool spread(std::vector<TickLabel>* labels, Along along, double gap, double length) {
  std::vector<TickLabel>& v = *labels;
  const size_t n = v.size();
  // Centre i sits offset[i] past centre 0 when the labels are packed.
  std::vector<double> offset(n, 0.0);
  for (size_t i = 1; i < n; ++i) {
    offset[i] = offset[i - 1] + (along(v[i - 1]) + along(v[i])) / 2 + gap;
  }
  if (n == 0 || offset[n - 1] > length) return false;
  // Centre 0 of each label's wish (its tick less its offset), made
  // non-decreasing by pooling adjacent violators, then kept on the axis.
  std::vector<double> mean;
  std::vector<size_t> count;
  for (size_t i = 0; i < n; ++i) {
    mean.push_back(v[i].at - offset[i]);
    count.push_back(1);
    while (mean.size() > 1 && mean[mean.size() - 2] > mean.back()) {
      const size_t k = mean.size() - 1;
      const double c = static_cast<double>(count[k - 1] + count[k]);
      mean[k - 1] = (mean[k - 1] * static_cast<double>(count[k - 1]) +
                     mean[k] * static_cast<double>(count[k])) /
                    c;
      count[k - 1] += count[k];
      mean.pop_back();
      count.pop_back();
    }
  }
  size_t i = 0;
  for (size_t b = 0; b < mean.size(); ++b) {
    const double start = std::clamp(mean[b], 0.0, length - offset[n - 1]);
    for (size_t k = 0; k < count[b]; ++k, ++i) v[i].pos = start + offset[i];
  }
  return true;
}

// The labels kept so that no two collide: every k-th for the least k when
// they lie evenly, else all of them moved apart when the axis has room for
// them, else each label that clears the last one kept.
template <class Along>
std::vector<TickLabel> thinned(std::vector<TickLabel> labels, Along along, double gap,
                               double length) {
  if (labels.size() < 2) return labels;
  if (evenly_spaced(labels)) {
    for (size_t k = 1; k < labels.size(); ++k) {
      bool clear = true;
      for (size_t i = k; i < labels.size() && clear; i += k) {
        clear = !collide(labels[i - k], labels[i], along, gap);
      }
      if (!clear) continue;
      std::vector<TickLabel> kept;
      for (size_t i = 0; i < labels.size(); i += k) kept.push_back(std::move(labels[i]));
      return kept;
    }
    labels.resize(1);
    return labels;
  }
  if (spread(&labels, along, gap, length)) return labels;
  std::vector<TickLabel> kept;
  for (TickLabel& l : labels) {
    if (kept.empty() || !collide(kept.back(), l, along, gap)) kept.push_back(std::move(l));
  }
  return kept;
}

struct AxisPlan {
  std::vector<TickLabel> labels;  // the labels drawn
  double depth = 0.0;             // the room they take across the axis
  double leader = 0.0;            // the room of the lines to labels moved off their ticks
};

// Labels moved off their ticks are joined to them by leader lines, which
// take kLeader across the axis.
void plan_leaders(AxisPlan* plan) {
  for (const TickLabel& l : plan->labels) {
    if (std::fabs(l.pos - l.at) > 0.5) plan->leader = kLeader;
  }
}

void measure_all(std::vector<TickLabel>* labels, TextSetter* ts) {
  for (TickLabel& l : *labels) l.extent = ts->measure(l.run);
}

// The labels of a horizontal axis of `length` pixels: side by side on one
// line when they fit; numbers thinned; categories on up to three lines each
// when there is room across, else turned upright (cut at depth_limit) and
// thinned when even those collide.
AxisPlan plan_horizontal(const Axis& a, double length, double depth_limit, TextSetter* ts) {
  AxisPlan plan;
  std::vector<TickLabel> labels = tick_labels(a, length);
  if (labels.empty()) return plan;
  measure_all(&labels, ts);
  const auto width = [](const TickLabel& l) { return l.extent.w; };
  const auto height = [](const TickLabel& l) { return l.extent.h; };
  bool clear = true;
  bool numbers = true;
  for (size_t i = 0; i < labels.size(); ++i) {
    if (i > 0 && collide(labels[i - 1], labels[i], width, kGap)) clear = false;
    numbers = numbers && is_number(labels[i].run.text);
  }
  if (!clear && !numbers) {
    double spacing = length;
    for (size_t i = 1; i < labels.size(); ++i) {
      spacing = std::min(spacing, labels[i].pos - labels[i - 1].pos);
    }
    if (spacing >= kWrapRoom) {
      for (TickLabel& l : labels) {
        l.run.limit = spacing - 2 * kGap;
        l.run.max_lines = 3;
        l.run.centred = true;
      }
    } else {
      for (TickLabel& l : labels) {
        l.run.vertical = true;
        l.run.limit = depth_limit;
      }
    }
    measure_all(&labels, ts);
  }
  // Side by side, labels keep a gap; upright ones (their line height holds
  // its own leading) need none.
  const double gap = labels.front().run.vertical ? 0.0 : kGap;
  plan.labels = thinned(std::move(labels), width, gap, length);
  for (const TickLabel& l : plan.labels) plan.depth = std::max(plan.depth, height(l));
  plan_leaders(&plan);
  return plan;
}

// The labels of a vertical axis of `length` pixels: horizontal, at most
// width_limit wide (on up to three lines when the ticks leave room), thinned
// when they collide.
AxisPlan plan_vertical(const Axis& a, double length, double width_limit, double line_height,
                       TextSetter* ts) {
  AxisPlan plan;
  std::vector<TickLabel> labels = tick_labels(a, length);
  if (labels.empty()) return plan;
  double spacing = length;
  for (size_t i = 1; i < labels.size(); ++i) {
    spacing = std::min(spacing, labels[i].pos - labels[i - 1].pos);
  }
  const int lines = std::clamp(static_cast<int>((spacing - kGap) / line_height), 1, 3);
  for (TickLabel& l : labels) {
    l.run.limit = width_limit;
    l.run.max_lines = lines;
  }
  measure_all(&labels, ts);
  // One over the other: a line's height holds its own leading.
  plan.labels = thinned(
      std::move(labels), [](const TickLabel& l) { return l.extent.h; }, 0.0, length);
  for (const TickLabel& l : plan.labels) plan.depth = std::max(plan.depth, l.extent.w);
  plan_leaders(&plan);
  return plan;
}

// --- panels ---

struct Sides {
  double left = 0.0, right = 0.0, top = 0.0, bottom = 0.0;
};

// What one panel's texts need around its plot area.
struct PanelPlan {
  AxisPlan x, y, x2, y2;
  TextRun title, x_title, y_title, x2_title, y2_title;
  TextExtent title_e, x_title_e, y_title_e, x2_title_e, y2_title_e;
  Sides need;
};

Box inner(const Box& cell, const Sides& m) {
  return {cell.x + m.left, cell.y + m.top, std::max(cell.w - m.left - m.right, 10.0),
          std::max(cell.h - m.top - m.bottom, 10.0)};
}

PanelPlan plan_panel(const Panel& p, const Box& cell, const Box& area, double line_height,
                     TextSetter* ts) {
  PanelPlan pl;
  const double across_limit = std::max(30.0, 0.3 * cell.h);  // upright x labels
  const double width_limit = std::max(40.0, 0.35 * cell.w);  // y labels
  if (p.x.shown) pl.x = plan_horizontal(p.x, area.w, across_limit, ts);
  if (p.x2.shown) pl.x2 = plan_horizontal(p.x2, area.w, across_limit, ts);
  if (p.y.shown) pl.y = plan_vertical(p.y, area.h, width_limit, line_height, ts);
  if (p.y2.shown) pl.y2 = plan_vertical(p.y2, area.h, width_limit, line_height, ts);
  const auto title = [&](const std::string& text, double limit, bool vertical, TextRun* run,
                         TextExtent* e) {
    *run = run_of(text, kAxisTitleSize, limit, 1, vertical);
    *e = ts->measure(*run);
  };
  // Horizontal titles may take the cell's width, vertical ones the area's
  // height.
  const double across = cell.w - 2 * kPad;
  if (p.x.shown) title(p.x.label, across, false, &pl.x_title, &pl.x_title_e);
  if (p.x2.shown) title(p.x2.label, across, false, &pl.x2_title, &pl.x2_title_e);
  if (p.y.shown) title(p.y.label, area.h, true, &pl.y_title, &pl.y_title_e);
  if (p.y2.shown) title(p.y2.label, area.h, true, &pl.y2_title, &pl.y2_title_e);
  pl.title = run_of(p.title, kPanelTitleSize, cell.w - 2 * kPad, 2);
  pl.title.centred = true;
  pl.title_e = ts->measure(pl.title);

  // An axis needs its ticks, their labels and its title.
  const auto room = [](bool shown, const AxisPlan& a, const TextExtent& t, bool vertical) {
    if (!shown) return 0.0;
    const double labels = a.labels.empty() ? 0.0 : a.leader + kTickGap + a.depth;
    const double thickness = vertical ? t.w : t.h;
    return kTick + labels + (thickness > 0 ? kGap + thickness : 0.0);
  };
  pl.need.left = kPad + room(p.y.shown, pl.y, pl.y_title_e, true);
  pl.need.right = kPad + room(p.y2.shown, pl.y2, pl.y2_title_e, true);
  pl.need.bottom = kPad + room(p.x.shown, pl.x, pl.x_title_e, false);
  pl.need.top = kPad + room(p.x2.shown, pl.x2, pl.x2_title_e, false) +
                (pl.title_e.h > 0 ? pl.title_e.h + kGap : 0.0);
  // Horizontal labels at the ends of a horizontal axis reach past the area.
  for (const AxisPlan* a : {&pl.x, &pl.x2}) {
    if (a->labels.empty() || a->labels.front().run.vertical) continue;
    const TickLabel& first = a->labels.front();
    const TickLabel& last = a->labels.back();
    pl.need.left = std::max(pl.need.left, first.extent.w / 2 - first.pos + 2);
    pl.need.right = std::max(pl.need.right, last.extent.w / 2 - (area.w - last.pos) + 2);
  }
  return pl;
}

// Where a text w wide starts when centred over the area, kept inside the
// cell.
double centred_in(const Box& cell, const Box& area, double w) {
  return std::clamp(area.x + (area.w - w) / 2, cell.x, std::max(cell.x, cell.right() - w));
}

// The places of the panels' cells on the grid area.
std::vector<double> starts_of(const std::vector<double>& weights, int n) {
  std::vector<double> w(static_cast<size_t>(n), 1.0);
  for (size_t i = 0; i < w.size() && i < weights.size(); ++i) w[i] = std::max(weights[i], 0.0);
  double total = 0.0;
  for (double v : w) total += v;
  if (total <= 0) {
    w.assign(w.size(), 1.0);
    total = static_cast<double>(n);
  }
  std::vector<double> starts{0.0};
  for (double v : w) starts.push_back(starts.back() + v / total);
  return starts;
}

class Builder {
 public:
  Builder(const Scene& s, TextSetter* ts) : s_(s), ts_(ts) {
    line_height_ = ts_->measure(run_of("Ag", kTickSize)).h;
  }

  Layout run() {
    l_.width = std::clamp(s_.width, 100.0, kMaxPage);
    l_.height = std::clamp(s_.height, 100.0, kMaxPage);
    double top = kMargin;
    // The BY line first, as the listing puts it over each BY group's tables.
    if (!blank(s_.by_line)) {
      TextRun t = run_of(s_.by_line, kByLineSize, l_.width - 2 * kMargin, 2);
      t.centred = true;
      const TextExtent e = ts_->measure(t);
      place(TextRole::ByLine, -1, -1, t, e, (l_.width - e.w) / 2, top);
      top += e.h + kGap;
    }
    if (!s_.title.empty()) {
      TextRun t = run_of(s_.title, kTitleSize, l_.width - 2 * kMargin, 3, false, true);
      t.centred = true;
      const TextExtent e = ts_->measure(t);
      place(TextRole::Title, -1, -1, t, e, (l_.width - e.w) / 2, top);
      top += e.h + 2 * kGap;
    }
    if (!s_.lines.empty()) {
      lines_page(top);
      return finish();
    }
    // Footnotes under everything, the legend over them.
    std::vector<std::pair<TextRun, TextExtent>> notes;
    double notes_h = 0.0;
    for (const std::string& n : s_.notes) {
      if (blank(n)) continue;
      const TextRun t = run_of(n, kNoteSize, l_.width - 2 * kMargin, 3);
      notes.emplace_back(t, ts_->measure(t));
      notes_h += notes.back().second.h + 2;
    }
    legend(top, notes_h);
    const double bottom = l_.height - kMargin - notes_h - legend_bottom_h_;
    const Box grid{kMargin, top, std::max(l_.width - 2 * kMargin - legend_side_w_, 40.0),
                   std::max(bottom - top, 40.0)};
    panels(grid);
    place_legend(grid, bottom);
    double y = l_.height - kMargin - notes_h;
    for (size_t i = 0; i < notes.size(); ++i) {
      place(TextRole::Note, -1, static_cast<int>(i), notes[i].first, notes[i].second, kMargin, y);
      y += notes[i].second.h + 2;
    }
    return finish();
  }

 private:
  void place(TextRole role, int panel, int item, const TextRun& run, const TextExtent& e, double x,
             double y) {
    PlacedText t;
    t.role = role;
    t.panel = panel;
    t.item = item;
    t.run = run;
    t.box = {x, y, e.w, e.h};
    t.shortened = e.shortened;
    l_.texts.push_back(std::move(t));
  }

  // A plain page: one line under the other, the page as long as they need.
  void lines_page(double top) {
    double y = top + kGap;
    for (size_t i = 0; i < s_.lines.size(); ++i) {
      const TextRun t = run_of(s_.lines[i], kLineSize, l_.width - 2 * kMargin - 8);
      const TextExtent e = ts_->measure(t);
      place(TextRole::Line, -1, static_cast<int>(i), t, e, kMargin + 8, y);
      y += std::max(e.h, line_height_) + 2;
    }
    l_.height = std::clamp(std::max(l_.height, y + kMargin), 100.0, kMaxPage);
  }

  // The legend's plan: rows under the panels, or columns beside them when
  // the rows would take more than a quarter of the page's height.
  void legend(double top, double notes_h) {
    if (s_.legend.empty()) return;
    const double full = l_.width - 2 * kMargin;
    legend_title_ = run_of(s_.legend_title, kLegendSize, full, 1, false, true);
    legend_title_e_ = ts_->measure(legend_title_);
    row_h_ = std::max(ts_->measure(run_of("Ag", kLegendSize)).h, kSwatch) + 4;
    const auto measure_entries = [&](double limit) {
      entries_.clear();
      for (const LegendEntry& e : s_.legend) {
        const TextRun t = run_of(e.text.empty() ? " " : e.text, kLegendSize, limit);
        entries_.emplace_back(t, ts_->measure(t));
      }
    };
    measure_entries(full - kSwatch - kSwatchGap);
    // Rows: the title first, then the entries while they fit.
    int rows = 1;
    double x = legend_title_e_.w > 0 ? legend_title_e_.w + kEntryGap : 0.0;
    for (const auto& [run, e] : entries_) {
      const double w = kSwatch + kSwatchGap + e.w;
      if (x > 0 && x + w > full) {
        ++rows;
        x = 0;
      }
      x += w + kEntryGap;
    }
    const double rows_h = rows * row_h_ + kGap;
    const double room = l_.height - top - notes_h - kMargin;
    if (rows <= 2 || rows_h <= 0.25 * room) {
      legend_bottom_h_ = rows_h;
      return;
    }
    // Columns beside the panels, at most 45% of the width; the page grows
    // until every entry has its place.
    side_ = true;
    double widest = 0.0;
    for (const auto& [run, e] : entries_) widest = std::max(widest, e.w);
    const double text_w = std::min(widest, 0.28 * l_.width - kSwatch - kSwatchGap - kEntryGap);
    measure_entries(text_w);
    column_w_ = kSwatch + kSwatchGap + text_w + kEntryGap;
    const int most = std::max(1, static_cast<int>(0.45 * l_.width / column_w_));
    const double title_h = legend_title_e_.h > 0 ? legend_title_e_.h + kGap : 0.0;
    const size_t n = entries_.size();
    per_column_ = std::max<size_t>(1, static_cast<size_t>((room - title_h) / row_h_));
    if ((n + per_column_ - 1) / per_column_ > static_cast<size_t>(most)) {
      per_column_ = (n + most - 1) / static_cast<size_t>(most);
      const double grown = per_column_ * row_h_ + title_h + top + notes_h + kMargin + 1;
      l_.height = std::min(std::max(l_.height, grown), kMaxPage);
    }
    const size_t columns = (n + per_column_ - 1) / per_column_;
    legend_side_w_ = static_cast<double>(columns) * column_w_ + kGap;
    legend_title_ =
        run_of(s_.legend_title, kLegendSize, std::max(legend_side_w_ - kGap, 40.0), 2, false, true);
    legend_title_e_ = ts_->measure(legend_title_);
  }

  void place_legend(const Box& grid, double bottom) {
    if (entries_.empty()) return;
    const auto entry = [&](size_t i, double x, double y) {
      const auto& [run, e] = entries_[i];
      l_.swatches.push_back(
          {static_cast<int>(i), {x, y + (row_h_ - kSwatch) / 2, kSwatch, kSwatch}});
      place(TextRole::LegendEntry, -1, static_cast<int>(i), run, e, x + kSwatch + kSwatchGap,
            y + (row_h_ - e.h) / 2);
    };
    if (side_) {
      const double x0 = grid.right() + kGap;
      double y0 = grid.y;
      if (legend_title_e_.h > 0) {
        place(TextRole::LegendTitle, -1, -1, legend_title_, legend_title_e_, x0, y0);
        y0 += legend_title_e_.h + kGap;
      }
      for (size_t i = 0; i < entries_.size(); ++i) {
        entry(i, x0 + static_cast<double>(i / per_column_) * column_w_,
              y0 + static_cast<double>(i % per_column_) * row_h_);
      }
      return;
    }
    const double full = l_.width - 2 * kMargin;
    double x = 0.0, y = bottom + kGap;
    if (legend_title_e_.w > 0) {
      place(TextRole::LegendTitle, -1, -1, legend_title_, legend_title_e_, kMargin,
            y + (row_h_ - legend_title_e_.h) / 2);
      x = legend_title_e_.w + kEntryGap;
    }
    for (size_t i = 0; i < entries_.size(); ++i) {
      const double w = kSwatch + kSwatchGap + entries_[i].second.w;
      if (x > 0 && x + w > full) {
        x = 0;
        y += row_h_;
      }
      entry(i, kMargin + x, y);
      x += w + kEntryGap;
    }
  }

  void panels(const Box& grid) {
    const int rows = std::max(s_.rows, 1), cols = std::max(s_.cols, 1);
    const std::vector<double> rs = starts_of(s_.row_weights, rows);
    const std::vector<double> cs = starts_of(s_.col_weights, cols);
    const size_t n = s_.panels.size();
    std::vector<Box> cells(n);
    std::vector<int> r0(n), r1(n), c0(n), c1(n);  // first and last row and column
    for (size_t i = 0; i < n; ++i) {
      const Panel& p = s_.panels[i];
      r0[i] = std::clamp(p.row, 0, rows - 1);
      c0[i] = std::clamp(p.col, 0, cols - 1);
      r1[i] = std::clamp(p.row + std::max(p.row_span, 1) - 1, r0[i], rows - 1);
      c1[i] = std::clamp(p.col + std::max(p.col_span, 1) - 1, c0[i], cols - 1);
      const auto ci = [](int k) { return static_cast<size_t>(k); };
      cells[i] = {grid.x + cs[ci(c0[i])] * grid.w, grid.y + rs[ci(r0[i])] * grid.h,
                  (cs[ci(c1[i]) + 1] - cs[ci(c0[i])]) * grid.w,
                  (rs[ci(r1[i]) + 1] - rs[ci(r0[i])]) * grid.h};
    }
    // Margins, aligned along the grid so that the areas of a column share
    // their left and right edges and those of a row their top and bottom;
    // recomputed until the tick labels' needs settle.
    std::vector<Sides> margins(n, Sides{50, 12, 24, 40});
    std::vector<PanelPlan> plans(n);
    for (int pass = 0; pass < 4; ++pass) {
      for (size_t i = 0; i < n; ++i) {
        plans[i] =
            plan_panel(s_.panels[i], cells[i], inner(cells[i], margins[i]), line_height_, ts_);
      }
      std::vector<Sides> aligned(n);
      for (size_t i = 0; i < n; ++i) {
        for (size_t j = 0; j < n; ++j) {
          if (c0[j] == c0[i]) aligned[i].left = std::max(aligned[i].left, plans[j].need.left);
          if (c1[j] == c1[i]) aligned[i].right = std::max(aligned[i].right, plans[j].need.right);
          if (r0[j] == r0[i]) aligned[i].top = std::max(aligned[i].top, plans[j].need.top);
          if (r1[j] == r1[i]) {
            aligned[i].bottom = std::max(aligned[i].bottom, plans[j].need.bottom);
          }
        }
      }
      bool settled = pass > 0;
      for (size_t i = 0; i < n; ++i) {
        const Sides& a = aligned[i];
        Sides& m = margins[i];
        settled = settled && std::fabs(a.left - m.left) < 0.5 &&
                  std::fabs(a.right - m.right) < 0.5 && std::fabs(a.top - m.top) < 0.5 &&
                  std::fabs(a.bottom - m.bottom) < 0.5;
        // From the second pass on the margins only grow, so the passes settle.
        m = pass == 0 ? a
                      : Sides{std::max(m.left, a.left), std::max(m.right, a.right),
                              std::max(m.top, a.top), std::max(m.bottom, a.bottom)};
      }
      if (settled) break;
    }
    l_.areas.resize(n);
    for (size_t i = 0; i < n; ++i) {
      Box area = inner(cells[i], margins[i]);
      if (s_.panels[i].square) {
        const double side = std::min(area.w, area.h);
        area = {area.x + (area.w - side) / 2, area.y + (area.h - side) / 2, side, side};
      }
      l_.areas[i] = area;
      // The final plan on the area as placed.
      const PanelPlan pl = plan_panel(s_.panels[i], cells[i], area, line_height_, ts_);
      place_panel(static_cast<int>(i), cells[i], area, pl);
    }
  }

  void place_panel(int index, const Box& cell, const Box& a, const PanelPlan& pl) {
    const Panel& p = s_.panels[static_cast<size_t>(index)];
    // Tick labels, centred on their ticks (or where they were moved to, a
    // leader line from the tick to each), then the axes' titles beyond them.
    const auto leader = [&](const AxisPlan& plan, double x0, double y0, double x1, double y1) {
      if (plan.leader > 0) l_.leaders.push_back({index, x0, y0, x1, y1});
    };
    const auto horizontal = [&](const AxisPlan& plan, TextRole role, bool under) {
      for (const TickLabel& l : plan.labels) {
        const double x = a.x + l.pos - l.extent.w / 2;
        const double near = kTick + plan.leader;
        const double y = under ? a.bottom() + near + kTickGap : a.y - near - kTickGap - l.extent.h;
        place(role, index, static_cast<int>(l.tick), l.run, l.extent, x, y);
        const double edge = under ? a.bottom() : a.y, out = under ? 1.0 : -1.0;
        leader(plan, a.x + l.at, edge + out * kTick, a.x + l.pos, edge + out * near);
      }
    };
    const auto vertical = [&](const AxisPlan& plan, TextRole role, bool left) {
      for (const TickLabel& l : plan.labels) {
        const double y = a.bottom() - l.pos - l.extent.h / 2;
        const double near = kTick + plan.leader;
        const double x = left ? a.x - near - kTickGap - l.extent.w : a.right() + near + kTickGap;
        place(role, index, static_cast<int>(l.tick), l.run, l.extent, x, y);
        const double edge = left ? a.x : a.right(), out = left ? -1.0 : 1.0;
        leader(plan, edge + out * kTick, a.bottom() - l.at, edge + out * near, a.bottom() - l.pos);
      }
    };
    const auto labels_depth = [](const AxisPlan& plan) {
      return kTick + (plan.labels.empty() ? 0.0 : plan.leader + kTickGap + plan.depth) + kGap;
    };
    double over = a.y;
    if (p.x.shown) {
      horizontal(pl.x, TextRole::XTick, true);
      if (pl.x_title_e.w > 0) {
        place(TextRole::XTitle, index, -1, pl.x_title, pl.x_title_e,
              centred_in(cell, a, pl.x_title_e.w), a.bottom() + labels_depth(pl.x));
      }
    }
    if (p.x2.shown) {
      horizontal(pl.x2, TextRole::X2Tick, false);
      over = a.y - labels_depth(pl.x2);
      if (pl.x2_title_e.w > 0) {
        over -= pl.x2_title_e.h;
        place(TextRole::X2Title, index, -1, pl.x2_title, pl.x2_title_e,
              centred_in(cell, a, pl.x2_title_e.w), over);
      }
    }
    if (p.y.shown) {
      vertical(pl.y, TextRole::YTick, true);
      if (pl.y_title_e.h > 0) {
        place(TextRole::YTitle, index, -1, pl.y_title, pl.y_title_e,
              a.x - labels_depth(pl.y) - pl.y_title_e.w, a.y + (a.h - pl.y_title_e.h) / 2);
      }
    }
    if (p.y2.shown) {
      vertical(pl.y2, TextRole::Y2Tick, false);
      if (pl.y2_title_e.h > 0) {
        place(TextRole::Y2Title, index, -1, pl.y2_title, pl.y2_title_e,
              a.right() + labels_depth(pl.y2), a.y + (a.h - pl.y2_title_e.h) / 2);
      }
    }
    if (pl.title_e.w > 0) {
      place(TextRole::PanelTitle, index, -1, pl.title, pl.title_e,
            centred_in(cell, a, pl.title_e.w), over - kGap - pl.title_e.h);
    }
    if (!p.note.empty()) {
      const TextRun t = run_of(p.note, kPanelNoteSize, a.w, 2);
      const TextExtent e = ts_->measure(t);
      place(TextRole::PanelNote, index, -1, t, e, a.x + (a.w - e.w) / 2, a.y + (a.h - e.h) / 2);
    }
    inset(index, a, p);
    // Texts at data points, centred there and kept inside the area.
    for (size_t m = 0; m < p.marks.size(); ++m) {
      const Mark& mark = p.marks[m];
      if (mark.kind != MarkKind::Text || mark.points.empty() || mark.text.empty()) continue;
      const auto [vx, vy] = mark.points[0];
      if (!std::isfinite(vx) || !std::isfinite(vy)) continue;
      const TextRun t = run_of(mark.text, kMarkSize, a.w);
      const TextExtent e = ts_->measure(t);
      const double cx = a.x + axis_fraction(p.x, vx) * a.w;
      const double cy = a.bottom() - axis_fraction(p.y, vy) * a.h;
      place(TextRole::MarkText, index, static_cast<int>(m), t, e,
            std::clamp(cx - e.w / 2, a.x, std::max(a.x, a.right() - e.w)),
            std::clamp(cy - e.h / 2, a.y, std::max(a.y, a.bottom() - e.h)));
    }
  }

  // The inset's lines, one under the other in a corner of the area, as wide
  // as the area allows.
  void inset(int index, const Box& a, const Panel& p) {
    if (p.inset.empty()) return;
    std::vector<std::pair<TextRun, TextExtent>> lines;
    double w = 0.0, h = 0.0;
    for (const std::string& text : p.inset) {
      const TextRun t = run_of(text, kMarkSize, std::max(a.w - 4 * kGap, 10.0));
      lines.emplace_back(t, ts_->measure(t));
      w = std::max(w, lines.back().second.w);
      h += lines.back().second.h;
    }
    const bool right = p.inset_corner == Corner::TopRight || p.inset_corner == Corner::BottomRight;
    const bool low = p.inset_corner == Corner::BottomLeft || p.inset_corner == Corner::BottomRight;
    const double x = right ? a.right() - 2 * kGap - w : a.x + 2 * kGap;
    double y = low ? a.bottom() - 2 * kGap - h : a.y + 2 * kGap;
    for (size_t i = 0; i < lines.size(); ++i) {
      place(TextRole::Inset, index, static_cast<int>(i), lines[i].first, lines[i].second, x, y);
      y += lines[i].second.h;
    }
  }

  // Every text inside the page: one reaching past an edge moves in.
  Layout finish() {
    const Box page{0, 0, l_.width, l_.height};
    for (PlacedText& t : l_.texts) {
      t.box.x = std::clamp(t.box.x, page.x, std::max(page.x, page.right() - t.box.w));
      t.box.y = std::clamp(t.box.y, page.y, std::max(page.y, page.bottom() - t.box.h));
    }
    return std::move(l_);
  }

  const Scene& s_;
  TextSetter* ts_;
  Layout l_;
  double line_height_ = 11.0;
  // The legend's plan.
  TextRun legend_title_;
  TextExtent legend_title_e_;
  std::vector<std::pair<TextRun, TextExtent>> entries_;
  double row_h_ = 14.0;
  bool side_ = false;
  double legend_bottom_h_ = 0.0;
  double legend_side_w_ = 0.0;
  double column_w_ = 0.0;
  size_t per_column_ = 1;
};

}  // namespace

Layout layout_scene(const Scene& scene, TextSetter* setter) { return Builder(scene, setter).run(); }

}  // namespace qor::render
