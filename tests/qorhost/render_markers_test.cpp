// The painter's markers: each point of a scatter drawn at its place, on the
// image (read back through Cairo: the centre of each marker's ink) and in
// the SVG (the marker drawn once and placed at each point); points off the
// plot area are left out, and each look (stroke, fill) is its own marker.
#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "qorhost/render/layout.h"
#include "qorhost/render/painter.h"
#include "qorhost/render/text.h"
#include "tests/qorhost/render_support.h"

namespace kelvorin_test {
namespace {

using namespace qor::render;
using Point = std::pair<double, double>;

// One panel on [0, 10] x [0, 10] with markers at the points: the first
// half blue, the rest red and filled.
Scene scatter(const std::vector<Point>& points) {
  Scene s;
  s.panels.emplace_back();
  Panel& p = s.panels[0];
  for (Axis* a : {&p.x, &p.y}) {
    a->min = 0;
    a->max = 10;
    a->ticks = {0, 5, 10};
  }
  p.x.label = "x";
  p.y.label = "y";
  const size_t half = points.size() / 2;
  Mark blue, red;
  blue.kind = red.kind = MarkKind::Marker;
  blue.stroke = colors::kBlue;
  red.stroke = colors::kRed;
  red.fill = colors::kRed;
  blue.points.assign(points.begin(), points.begin() + static_cast<long>(half));
  red.points.assign(points.begin() + static_cast<long>(half), points.end());
  p.marks = {blue, red};
  return s;
}

// Where the painter puts a point of the scene's panel, in pixels.
Point pixel_of(const Scene& s, const Point& q) {
  TextSetter setter;
  const Layout l = layout_scene(s, &setter);
  const Box& a = l.areas[0];
  const Panel& p = s.panels[0];
  return {a.x + axis_fraction(p.x, q.first) * a.w, a.bottom() - axis_fraction(p.y, q.second) * a.h};
}

// Points apart from each other and from the frame, at fractions of a pixel
// that take every quarter.
const std::vector<Point> kPoints = {{1.0, 1.0},   {2.33, 7.77}, {5.55, 5.05}, {8.12, 2.61},
                                    {3.91, 4.47}, {6.68, 8.88}, {8.8, 6.2},   {1.7, 3.3}};

TEST(RenderMarkers, SvgPlacesOneDrawnMarkerPerLookAtEachPoint) {
  std::vector<Point> points = kPoints;
  points.emplace_back(11, 5);  // right of the range: not drawn
  const Scene s = scatter(points);
  const std::string svg = paint_scene(s, ImageFormat::Svg);
  EXPECT_TRUE(xmllint_accepts(svg));
  EXPECT_EQ(count_marker_uses(svg, colors::kBlue), 4u);
  EXPECT_EQ(count_marker_uses(svg, colors::kRed), 4u);
  EXPECT_EQ(count_marker_uses(svg), 8u);

  // Each marker's circle starts at (centre x + radius 3, centre y): the
  // centre of each use is its translation plus that start, less the radius.
  static const std::regex marker(
      R"re(<g id="(surface[0-9]+)"[^>]*>\s*<path[^>]*d="M ([-0-9.]+) ([-0-9.]+) )re");
  std::vector<Point> centres;
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), marker); it != std::sregex_iterator();
       ++it) {
    const double cx = std::stod((*it)[2].str()) - 3, cy = std::stod((*it)[3].str());
    const std::regex use("<use xlink:href=\"#" + (*it)[1].str() +
                         R"re(" transform="matrix\(1,0,0,1,([-0-9.]+),([-0-9.]+)\)")re");
    for (auto u = std::sregex_iterator(svg.begin(), svg.end(), use); u != std::sregex_iterator();
         ++u) {
      centres.emplace_back(std::stod((*u)[1].str()) + cx, std::stod((*u)[2].str()) + cy);
    }
  }
  ASSERT_EQ(centres.size(), kPoints.size());
  for (const Point& q : kPoints) {
    const Point want = pixel_of(s, q);
    bool found = false;
    for (const Point& c : centres) {
      found = found ||
              (std::fabs(c.first - want.first) < 1e-4 && std::fabs(c.second - want.second) < 1e-4);
    }
    EXPECT_TRUE(found) << "no marker centred at " << want.first << ", " << want.second;
  }
}

cairo_status_t read_bytes(void* closure, unsigned char* data, unsigned int length) {
  auto* in = static_cast<std::pair<const std::string*, size_t>*>(closure);
  if (in->second + length > in->first->size()) return CAIRO_STATUS_READ_ERROR;
  in->first->copy(reinterpret_cast<char*>(data), length, in->second);
  in->second += length;
  return CAIRO_STATUS_SUCCESS;
}

// On the image each marker's ink (the darkness of its pixels) is centred
// within an eighth of a pixel of its point, whatever the point's fraction
// of a pixel; nothing is drawn for the point off the range.
TEST(RenderMarkers, PngDrawsEachMarkerAtItsPoint) {
  std::vector<Point> points = kPoints;
  points.emplace_back(11, 5);
  const Scene s = scatter(points);
  const std::string png = paint_scene(s, ImageFormat::Png);
  std::pair<const std::string*, size_t> in{&png, 0};
  cairo_surface_t* image = cairo_image_surface_create_from_png_stream(read_bytes, &in);
  ASSERT_EQ(cairo_surface_status(image), CAIRO_STATUS_SUCCESS);
  cairo_surface_flush(image);
  const unsigned char* data = cairo_image_surface_get_data(image);
  const int stride = cairo_image_surface_get_stride(image);
  const int width = cairo_image_surface_get_width(image);
  const int height = cairo_image_surface_get_height(image);
  // The darkness of a pixel: 0 white, 3 x 255 black.
  const auto ink = [&](int x, int y) {
    if (x < 0 || y < 0 || x >= width || y >= height) return 0.0;
    const unsigned char* px = data + y * stride + 4 * x;
    return 3 * 255.0 - px[0] - px[1] - px[2];
  };
  for (const Point& q : points) {
    const Point want = pixel_of(s, q);
    double sum = 0, sx = 0, sy = 0;
    const int x0 = static_cast<int>(std::floor(want.first)),
              y0 = static_cast<int>(std::floor(want.second));
    for (int y = y0 - 6; y <= y0 + 6; ++y) {
      for (int x = x0 - 6; x <= x0 + 6; ++x) {
        const double w = ink(x, y);
        sum += w;
        sx += w * (x + 0.5);
        sy += w * (y + 0.5);
      }
    }
    if (q.first > 10) {
      EXPECT_EQ(sum, 0) << "a point off the range is drawn";
      continue;
    }
    ASSERT_GT(sum, 0) << "no marker at " << want.first << ", " << want.second;
    EXPECT_NEAR(sx / sum, want.first, 0.125);
    EXPECT_NEAR(sy / sum, want.second, 0.125);
  }
  cairo_surface_destroy(image);
}

}  // namespace
}  // namespace kelvorin_test
