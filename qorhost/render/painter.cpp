#include "qorhost/render/painter.h"

#include <cairo-svg.h>
#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>

#include "qorhost/wide_format.h"

namespace qor::render {

namespace {

constexpr double kTitleHeight = 32.0;
constexpr double kLegendHeight = 24.0;
constexpr double kNoteHeight = 16.0;
constexpr double kLeft = 64.0;    // room for the vertical axis
constexpr double kBottom = 44.0;  // room for the horizontal axis
constexpr double kTop = 22.0;     // room for the panel's title
constexpr double kRight = 14.0;

struct Rect {
  double x, y, w, h;
};

void set_color(cairo_t* cr, const Color& c) {
  cairo_set_source_rgba(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0, c.alpha);
}

enum class Align { Left, Centre, Right };

// Draws text (made valid UTF-8) with its reference point at (x, y): aligned
// horizontally by `align`, vertically centred; rotated by a quarter turn
// counterclockwise when `vertical`.
// A text wider than max_width (when positive) is drawn in a smaller font that
// fits it, down to 6 pixels.
void draw_text(cairo_t* cr, const std::string& text, double x, double y, double size,
               Align align = Align::Centre, bool vertical = false, bool bold = false,
               double max_width = 0.0) {
  if (text.empty()) return;
  PangoLayout* layout = pango_cairo_create_layout(cr);
  PangoFontDescription* font = pango_font_description_new();
  pango_font_description_set_family(font, "DejaVu Sans");
  pango_font_description_set_absolute_size(font, size * PANGO_SCALE);
  if (bold) pango_font_description_set_weight(font, PANGO_WEIGHT_BOLD);
  pango_layout_set_font_description(layout, font);
  const std::string utf8 = valid_utf8(text);
  pango_layout_set_text(layout, utf8.c_str(), static_cast<int>(utf8.size()));
  int w = 0, h = 0;
  pango_layout_get_pixel_size(layout, &w, &h);
  if (max_width > 0.0 && w > max_width) {
    const double fitted = std::max(6.0, size * max_width / w);
    pango_font_description_set_absolute_size(font, fitted * PANGO_SCALE);
    pango_layout_set_font_description(layout, font);
    pango_layout_get_pixel_size(layout, &w, &h);
  }
  const double dx = align == Align::Left ? 0.0 : align == Align::Centre ? -w / 2.0 : -w;
  cairo_save(cr);
  cairo_translate(cr, x, y);
  if (vertical) cairo_rotate(cr, -M_PI / 2);
  cairo_move_to(cr, dx, -h / 2.0);
  set_color(cr, colors::kBlack);
  pango_cairo_show_layout(cr, layout);
  cairo_restore(cr);
  pango_font_description_free(font);
  g_object_unref(layout);
}

std::string tick_text(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.6g", std::fabs(v) < 1e-12 ? 0.0 : v);
  return buf;
}

struct Mapping {
  Rect area;
  const Axis& x;
  const Axis& y;
  // The fraction of the axis at v, computed on halves so that a range as
  // wide as the doubles does not overflow.
  static double fraction(const Axis& a, double v) {
    const double t = (v / 2 - a.min / 2) / (a.max / 2 - a.min / 2);
    return a.reversed ? 1 - t : t;
  }
  double px(double v) const { return area.x + fraction(x, v) * area.w; }
  double py(double v) const { return area.y + area.h - fraction(y, v) * area.h; }
};

void draw_axes(cairo_t* cr, const Mapping& m, const Panel& p) {
  const Rect& a = m.area;
  cairo_set_line_width(cr, 1.0);
  set_color(cr, colors::kBlack);
  cairo_rectangle(cr, a.x, a.y, a.w, a.h);
  cairo_stroke(cr);
  if (p.x.shown) {
    for (size_t i = 0; i < p.x.ticks.size(); ++i) {
      const double t = p.x.ticks[i];
      if (t < std::min(p.x.min, p.x.max) || t > std::max(p.x.min, p.x.max)) continue;
      const double x = m.px(t);
      cairo_move_to(cr, x, a.y + a.h);
      cairo_line_to(cr, x, a.y + a.h + 4);
      cairo_stroke(cr);
      draw_text(cr, i < p.x.tick_labels.size() ? p.x.tick_labels[i] : tick_text(t), x,
                a.y + a.h + 12, 9);
    }
    draw_text(cr, p.x.label, a.x + a.w / 2, a.y + a.h + 30, 10);
  }
  if (p.y.shown) {
    for (size_t i = 0; i < p.y.ticks.size(); ++i) {
      const double t = p.y.ticks[i];
      if (t < std::min(p.y.min, p.y.max) || t > std::max(p.y.min, p.y.max)) continue;
      const double y = m.py(t);
      cairo_move_to(cr, a.x - 4, y);
      cairo_line_to(cr, a.x, y);
      cairo_stroke(cr);
      draw_text(cr, i < p.y.tick_labels.size() ? p.y.tick_labels[i] : tick_text(t), a.x - 6, y, 9,
                Align::Right);
    }
    draw_text(cr, p.y.label, a.x - kLeft + 10, a.y + a.h / 2, 10, Align::Centre, true);
  }
  draw_text(cr, p.title, a.x + a.w / 2, a.y - kTop / 2, 10);
}

void draw_mark(cairo_t* cr, const Mapping& m, const Mark& mark) {
  auto ok = [](const std::pair<double, double>& q) {
    return std::isfinite(q.first) && std::isfinite(q.second);
  };
  cairo_set_line_width(cr, mark.width);
  switch (mark.kind) {
    case MarkKind::Line: {
      bool open = false;
      for (const auto& q : mark.points) {
        if (!ok(q)) {
          open = false;
          continue;
        }
        if (open) {
          cairo_line_to(cr, m.px(q.first), m.py(q.second));
        } else {
          cairo_move_to(cr, m.px(q.first), m.py(q.second));
          open = true;
        }
      }
      set_color(cr, mark.stroke);
      cairo_stroke(cr);
      break;
    }
    case MarkKind::Segment:
      if (mark.points.size() < 2 || !ok(mark.points[0]) || !ok(mark.points[1])) break;
      cairo_move_to(cr, m.px(mark.points[0].first), m.py(mark.points[0].second));
      cairo_line_to(cr, m.px(mark.points[1].first), m.py(mark.points[1].second));
      set_color(cr, mark.stroke);
      cairo_stroke(cr);
      break;
    case MarkKind::Band: {
      bool first = true;
      for (const auto& q : mark.points) {
        if (!ok(q)) continue;
        if (first) {
          cairo_move_to(cr, m.px(q.first), m.py(q.second));
          first = false;
        } else {
          cairo_line_to(cr, m.px(q.first), m.py(q.second));
        }
      }
      cairo_close_path(cr);
      set_color(cr, mark.fill);
      cairo_fill(cr);
      break;
    }
    case MarkKind::Rect: {
      if (mark.points.size() < 2 || !ok(mark.points[0]) || !ok(mark.points[1])) break;
      const double x0 = m.px(mark.points[0].first), y0 = m.py(mark.points[0].second);
      const double x1 = m.px(mark.points[1].first), y1 = m.py(mark.points[1].second);
      cairo_rectangle(cr, std::min(x0, x1), std::min(y0, y1), std::fabs(x1 - x0),
                      std::fabs(y1 - y0));
      set_color(cr, mark.fill);
      cairo_fill_preserve(cr);
      set_color(cr, mark.stroke);
      cairo_stroke(cr);
      break;
    }
    case MarkKind::Marker:
      for (const auto& q : mark.points) {
        if (!ok(q)) continue;
        cairo_new_sub_path(cr);
        cairo_arc(cr, m.px(q.first), m.py(q.second), 3.0, 0, 2 * M_PI);
      }
      set_color(cr, mark.fill);
      cairo_fill_preserve(cr);
      set_color(cr, mark.stroke);
      cairo_stroke(cr);
      break;
    case MarkKind::Text:
      if (!mark.points.empty() && ok(mark.points[0])) {
        draw_text(cr, mark.text, m.px(mark.points[0].first), m.py(mark.points[0].second), 9);
      }
      break;
  }
}

// The weights' running fractions: where each cell begins, in [0, 1].
std::vector<double> cell_starts(const std::vector<double>& weights, int n) {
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

void draw_scene(cairo_t* cr, const Scene& s) {
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  double top = 8.0;
  if (!s.title.empty()) {
    draw_text(cr, s.title, s.width / 2, top + kTitleHeight / 2 - 4, 13, Align::Centre, false, true,
              s.width - 16.0);
    top += kTitleHeight;
  }
  if (!s.lines.empty()) {
    double y = top + 8;
    for (const std::string& line : s.lines) {
      draw_text(cr, line, 16, y, 10, Align::Left);
      y += kNoteHeight;
    }
    return;
  }
  double bottom = s.height - 8.0 - kNoteHeight * static_cast<double>(s.notes.size());
  if (!s.legend.empty()) bottom -= kLegendHeight;
  const int rows = std::max(s.rows, 1), cols = std::max(s.cols, 1);
  const std::vector<double> rs = cell_starts(s.row_weights, rows);
  const std::vector<double> cs = cell_starts(s.col_weights, cols);
  const double gw = s.width, gh = std::max(bottom - top, 40.0);
  for (const Panel& p : s.panels) {
    const size_t r = static_cast<size_t>(std::clamp(p.row, 0, rows - 1));
    const size_t c = static_cast<size_t>(std::clamp(p.col, 0, cols - 1));
    const Rect cell{cs[c] * gw, top + rs[r] * gh, (cs[c + 1] - cs[c]) * gw,
                    (rs[r + 1] - rs[r]) * gh};
    const double left = p.y.shown ? kLeft : 8.0;
    const double under = p.x.shown ? kBottom : 6.0;
    const double over = p.title.empty() ? 6.0 : kTop;
    Rect area{cell.x + left, cell.y + over, cell.w - left - kRight, cell.h - over - under};
    area.w = std::max(area.w, 10.0);
    area.h = std::max(area.h, 10.0);
    Axis x = p.x, y = p.y;
    if (!(x.max > x.min)) x.max = x.min + 1;
    if (!(y.max > y.min)) y.max = y.min + 1;
    const Mapping m{area, x, y};
    cairo_save(cr);
    cairo_rectangle(cr, area.x, area.y, area.w, area.h);
    cairo_clip(cr);
    for (const Mark& mark : p.marks) draw_mark(cr, m, mark);
    cairo_restore(cr);
    draw_axes(cr, m, p);
    if (!p.note.empty()) draw_text(cr, p.note, area.x + area.w / 2, area.y + area.h / 2, 12);
  }
  double y = bottom + 4;
  if (!s.legend.empty()) {
    double x = 16.0;
    if (!s.legend_title.empty()) {
      draw_text(cr, s.legend_title, x, y + kLegendHeight / 2, 10, Align::Left);
      x += 10.0 * static_cast<double>(s.legend_title.size()) * 0.6 + 12;
    }
    for (const LegendEntry& e : s.legend) {
      cairo_rectangle(cr, x, y + kLegendHeight / 2 - 5, 10, 10);
      set_color(cr, e.color);
      cairo_fill(cr);
      draw_text(cr, e.text, x + 14, y + kLegendHeight / 2, 10, Align::Left);
      x += 14 + 10.0 * 0.6 * static_cast<double>(e.text.size()) + 16;
    }
    y += kLegendHeight;
  }
  for (const std::string& note : s.notes) {
    draw_text(cr, note, 16, y + kNoteHeight / 2, 9, Align::Left);
    y += kNoteHeight;
  }
}

cairo_status_t append(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

}  // namespace

std::string paint_scene(const Scene& scene, ImageFormat format) {
  std::string out;
  const double w = std::clamp(scene.width, 100.0, 8000.0);
  const double h = std::clamp(scene.height, 100.0, 8000.0);
  Scene s = scene;
  s.width = w;
  s.height = h;
  cairo_surface_t* surface =
      format == ImageFormat::Svg
          ? cairo_svg_surface_create_for_stream(append, &out, w, h)
          : cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(std::lround(w)),
                                       static_cast<int>(std::lround(h)));
  cairo_t* cr = cairo_create(surface);
  draw_scene(cr, s);
  const bool drawn = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
  cairo_destroy(cr);
  if (format == ImageFormat::Png && drawn) {
    if (cairo_surface_write_to_png_stream(surface, append, &out) != CAIRO_STATUS_SUCCESS) {
      out.clear();
    }
  }
  cairo_surface_finish(surface);
  if (!drawn || cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) out.clear();
  cairo_surface_destroy(surface);
  return out;
}

}  // namespace qor::render
