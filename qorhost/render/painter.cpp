#include "qorhost/render/painter.h"

#include <cairo-svg.h>
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <tuple>

#include "qorhost/render/layout.h"
#include "qorhost/render/text.h"

namespace qor::render {

namespace {

constexpr double kMarkerRadius = 3.0;

void set_color(cairo_t* cr, const Color& c) {
  cairo_set_source_rgba(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0, c.alpha);
}

// The markers of a scatter, each painted on its own from a marker drawn once
// per look (its colours and line width): drawing them all as one path costs
// Cairo time that grows with the markers that share a scan line, where
// painting a pre-drawn marker costs the same for each. On an image the
// pre-drawn markers are small images, one per quarter-pixel position of the
// centre (4 x 4), painted at whole pixels: a marker sits within an eighth of
// a pixel of its place and each costs a copy of its pixels. On a vector
// surface a pre-drawn marker is a recording, which the SVG surface writes
// once and refers to at each marker.
class MarkerStamps {
 public:
  explicit MarkerStamps(bool raster) : raster_(raster) {}
  MarkerStamps(const MarkerStamps&) = delete;
  MarkerStamps& operator=(const MarkerStamps&) = delete;
  ~MarkerStamps() { clear(); }

  // Finishes and destroys the pre-drawn markers.
  void clear() {
    for (auto& [look, stamp] : stamps_) {
      cairo_surface_finish(stamp);
      cairo_surface_destroy(stamp);
    }
    stamps_.clear();
  }

  // Paints the marker of the mark's look centred at (x, y).
  void paint(cairo_t* cr, const Mark& mark, double x, double y) {
    const double half = half_size(mark);
    if (!raster_) {
      cairo_set_source_surface(cr, stamp(mark, 0, 0), x - half, y - half);
      cairo_paint(cr);
      return;
    }
    // The centre in quarter pixels: the whole pixel and the quarter within it.
    const double qx = std::floor(x * kPhases + 0.5), qy = std::floor(y * kPhases + 0.5);
    const double px = std::floor(qx / kPhases), py = std::floor(qy / kPhases);
    cairo_set_source_surface(
        cr, stamp(mark, static_cast<int>(qx - px * kPhases), static_cast<int>(qy - py * kPhases)),
        px - half, py - half);
    cairo_paint(cr);
  }

 private:
  static constexpr int kPhases = 4;
  using Look = std::tuple<uint8_t, uint8_t, uint8_t, double, uint8_t, uint8_t, uint8_t, double,
                          double, int, int>;

  // Half the side of a pre-drawn marker, whole pixels: the circle, half its
  // line and a pixel for the edge's shading.
  static double half_size(const Mark& mark) {
    return std::ceil(kMarkerRadius + std::max(mark.width, 0.0) / 2 + 1);
  }

  // The pre-drawn marker of the look with its centre a quarter pixel
  // (phase_x, phase_y) right of and below the middle of its image.
  cairo_surface_t* stamp(const Mark& mark, int phase_x, int phase_y) {
    const Look look{mark.stroke.r, mark.stroke.g, mark.stroke.b, mark.stroke.alpha,
                    mark.fill.r,   mark.fill.g,   mark.fill.b,   mark.fill.alpha,
                    mark.width,    phase_x,       phase_y};
    auto [at, added] = stamps_.try_emplace(look, nullptr);
    if (!added) return at->second;
    const double half = half_size(mark);
    const double side = 2 * half + 1;
    const cairo_rectangle_t extents{0, 0, side, side};
    cairo_surface_t* surface =
        raster_ ? cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(side),
                                             static_cast<int>(side))
                : cairo_recording_surface_create(CAIRO_CONTENT_COLOR_ALPHA, &extents);
    cairo_t* cr = cairo_create(surface);
    cairo_arc(cr, half + static_cast<double>(phase_x) / kPhases,
              half + static_cast<double>(phase_y) / kPhases, kMarkerRadius, 0, 2 * M_PI);
    if (mark.fill.alpha > 0) {
      set_color(cr, mark.fill);
      cairo_fill_preserve(cr);
    }
    set_color(cr, mark.stroke);
    cairo_set_line_width(cr, mark.width);
    cairo_stroke(cr);
    cairo_destroy(cr);
    at->second = surface;
    return surface;
  }

  bool raster_;
  std::map<Look, cairo_surface_t*> stamps_;
};

struct Mapping {
  Box area;
  const Axis& x;
  const Axis& y;
  double px(double v) const { return area.x + axis_fraction(x, v) * area.w; }
  double py(double v) const { return area.bottom() - axis_fraction(y, v) * area.h; }
  // Whether the point falls inside the area (to half a pixel).
  bool inside(const std::pair<double, double>& q) const {
    const double x = px(q.first), y = py(q.second);
    return x >= area.x - 0.5 && x <= area.right() + 0.5 && y >= area.y - 0.5 &&
           y <= area.bottom() + 0.5;
  }
};

// The frame of the plot area (of a panel with an axis), a tick mark at each
// labelled tick and the leader lines to labels moved off their ticks.
void draw_axes(cairo_t* cr, const Layout& layout, size_t index, const Panel& p) {
  const Box& a = layout.areas[index];
  cairo_set_line_width(cr, 1.0);
  set_color(cr, colors::kBlack);
  if (p.x.shown || p.y.shown || p.x2.shown || p.y2.shown) {
    cairo_rectangle(cr, a.x, a.y, a.w, a.h);
    cairo_stroke(cr);
  }
  for (const PlacedText& t : layout.texts) {
    if (t.panel != static_cast<int>(index) || !is_tick_label(t.role) || t.item < 0) continue;
    const size_t k = static_cast<size_t>(t.item);
    switch (t.role) {
      case TextRole::XTick:
      case TextRole::X2Tick: {
        const Axis& axis = t.role == TextRole::XTick ? p.x : p.x2;
        if (k >= axis.ticks.size()) break;
        const double x = a.x + axis_fraction(axis, axis.ticks[k]) * a.w;
        const double y = t.role == TextRole::XTick ? a.bottom() : a.y;
        cairo_move_to(cr, x, y);
        cairo_line_to(cr, x, t.role == TextRole::XTick ? y + 4 : y - 4);
        break;
      }
      default: {
        const Axis& axis = t.role == TextRole::YTick ? p.y : p.y2;
        if (k >= axis.ticks.size()) break;
        const double y = a.bottom() - axis_fraction(axis, axis.ticks[k]) * a.h;
        const double x = t.role == TextRole::YTick ? a.x : a.right();
        cairo_move_to(cr, x, y);
        cairo_line_to(cr, t.role == TextRole::YTick ? x - 4 : x + 4, y);
        break;
      }
    }
  }
  for (const Leader& l : layout.leaders) {
    if (l.panel != static_cast<int>(index)) continue;
    cairo_move_to(cr, l.x0, l.y0);
    cairo_line_to(cr, l.x1, l.y1);
  }
  cairo_stroke(cr);
}

void draw_mark(cairo_t* cr, const Mapping& m, const Mark& mark, MarkerStamps* stamps) {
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
      if (mark.width > 0) {
        cairo_fill_preserve(cr);
        set_color(cr, mark.stroke);
        cairo_stroke(cr);
      } else {
        cairo_fill(cr);
      }
      break;
    }
    case MarkKind::Marker:
      for (const auto& q : mark.points) {
        if (ok(q) && m.inside(q)) stamps->paint(cr, mark, m.px(q.first), m.py(q.second));
      }
      break;
    case MarkKind::Text:  // placed by the layout
      break;
  }
}

void draw_scene(cairo_t* cr, const Scene& s, const Layout& layout, TextSetter* setter,
                MarkerStamps& stamps) {
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  for (size_t i = 0; i < s.panels.size() && i < layout.areas.size(); ++i) {
    const Panel& p = s.panels[i];
    const Box& a = layout.areas[i];
    const Mapping m{a, p.x, p.y};
    // Marks are clipped to the area; markers are drawn whole, those whose
    // centre lies outside the area not at all, so that a point on the edge
    // of the range shows whole.
    bool clipped = false;
    for (const Mark& mark : p.marks) {
      const bool wanted = mark.kind != MarkKind::Marker;  // a clip to the area
      if (wanted && !clipped) {
        cairo_save(cr);
        cairo_rectangle(cr, a.x, a.y, a.w, a.h);
        cairo_clip(cr);
      } else if (!wanted && clipped) {
        cairo_restore(cr);
      }
      clipped = wanted;
      draw_mark(cr, m, mark, &stamps);
    }
    if (clipped) cairo_restore(cr);
    draw_axes(cr, layout, i, p);
  }
  // An inset's lines on a white box with a thin frame.
  for (size_t i = 0; i < s.panels.size(); ++i) {
    bool any = false;
    Box b;
    for (const PlacedText& t : layout.texts) {
      if (t.role != TextRole::Inset || t.panel != static_cast<int>(i)) continue;
      if (!any) {
        b = t.box;
        any = true;
      }
      const double r = std::max(b.right(), t.box.right()),
                   bt = std::max(b.bottom(), t.box.bottom());
      b.x = std::min(b.x, t.box.x);
      b.y = std::min(b.y, t.box.y);
      b.w = r - b.x;
      b.h = bt - b.y;
    }
    if (!any) continue;
    cairo_rectangle(cr, b.x - 3, b.y - 2, b.w + 6, b.h + 4);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_fill_preserve(cr);
    set_color(cr, colors::kGrey);
    cairo_set_line_width(cr, 0.5);
    cairo_stroke(cr);
  }
  for (const PlacedSwatch& sw : layout.swatches) {
    if (sw.entry < 0 || static_cast<size_t>(sw.entry) >= s.legend.size()) continue;
    cairo_rectangle(cr, sw.box.x, sw.box.y, sw.box.w, sw.box.h);
    set_color(cr, s.legend[static_cast<size_t>(sw.entry)].color);
    cairo_fill_preserve(cr);
    set_color(cr, colors::kDarkGrey);
    cairo_set_line_width(cr, 0.5);
    cairo_stroke(cr);
  }
  for (const PlacedText& t : layout.texts) {
    setter->draw(cr, t.run, t.box.x, t.box.y, colors::kBlack);
  }
}

cairo_status_t append(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

}  // namespace

std::string paint_scene(const Scene& scene, ImageFormat format) {
  std::string out;
  TextSetter setter;
  const Layout layout = layout_scene(scene, &setter);
  const double w = layout.width;
  const double h = layout.height;
  cairo_surface_t* surface =
      format == ImageFormat::Svg
          ? cairo_svg_surface_create_for_stream(append, &out, w, h)
          : cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(std::lround(w)),
                                       static_cast<int>(std::lround(h)));
  // The pre-drawn markers are finished and destroyed once the surface is
  // finished: a vector surface refers to them until it has written them, and
  // a marker destroyed before that is copied into a snapshot never freed.
  MarkerStamps stamps(format != ImageFormat::Svg);
  cairo_t* cr = cairo_create(surface);
  draw_scene(cr, scene, layout, &setter, stamps);
  const bool drawn = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
  cairo_destroy(cr);
  if (format == ImageFormat::Png && drawn) {
    if (cairo_surface_write_to_png_stream(surface, append, &out) != CAIRO_STATUS_SUCCESS) {
      out.clear();
    }
  }
  cairo_surface_finish(surface);
  if (!drawn || cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) out.clear();
  stamps.clear();
  cairo_surface_destroy(surface);
  return out;
}

}  // namespace qor::render
