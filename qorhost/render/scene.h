// What a graph shows, apart from how it is drawn: a page of panels laid out
// on a grid, each with its axes, ticks and marks in data coordinates, plus a
// title, a legend and notes. The family routines make scenes; the painter
// draws any scene.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace qor::render {

struct Color {
  uint8_t r = 0, g = 0, b = 0;
  double alpha = 1.0;
  bool operator==(const Color&) const = default;
};

// The colours the families use.
namespace colors {
inline constexpr Color kBlack{0, 0, 0};
inline constexpr Color kGrey{150, 150, 150};
inline constexpr Color kDarkGrey{90, 90, 90};
inline constexpr Color kBlue{0, 114, 178};
inline constexpr Color kRed{213, 94, 0};
inline constexpr Color kGreen{0, 158, 115};
// The colour of series i (cycling).
Color series(size_t i);
}  // namespace colors

enum class MarkKind {
  Line,     // a polyline through the points, broken at non-finite points
  Segment,  // one straight segment between two points
  Band,     // a filled polygon through the points
  Rect,     // a filled and outlined rectangle between two corner points
  Marker,   // a small circle at each point
  Text,     // the text at the first point
};

struct Mark {
  MarkKind kind = MarkKind::Line;
  std::vector<std::pair<double, double>> points;
  Color stroke = colors::kBlack;
  Color fill{255, 255, 255, 0.0};
  double width = 1.0;
  std::string text;
};

struct Axis {
  std::string label;  // the axis title
  double min = 0.0;
  double max = 1.0;
  std::vector<double> ticks;
  std::vector<std::string> tick_labels;  // when given, one per tick
  bool reversed = false;                 // the larger values at the left or the bottom
  bool shown = true;
};

// An axis that is not drawn.
inline Axis hidden_axis() {
  Axis a;
  a.shown = false;
  return a;
}

// Where an inset sits in its panel.
enum class Corner { TopLeft, TopRight, BottomLeft, BottomRight };

struct Panel {
  std::string title;
  Axis x, y;  // drawn under and left of the panel
  // Second axes over and right of the panel, on the same range as x and y
  // (their ticks and labels of their own); not drawn unless shown.
  Axis x2 = hidden_axis(), y2 = hidden_axis();
  std::vector<Mark> marks;
  std::string note;  // a note in the middle of the panel ("no data")
  // Lines of text in a box at a corner of the panel (fit statistics, tests).
  std::vector<std::string> inset;
  Corner inset_corner = Corner::TopLeft;
  bool square = false;  // the plot area is a square (both axes one scale)
  int row = 0, col = 0;
  int row_span = 1, col_span = 1;  // the cells of the page's grid it covers

  size_t count(MarkKind kind) const;
};

struct LegendEntry {
  std::string text;
  Color color;
};

struct Scene {
  double width = 640.0;
  double height = 480.0;
  std::string by_line;  // the BY group's line over the title, as the listing has it
  std::string title;
  int rows = 1, cols = 1;
  std::vector<double> row_weights;  // one per row; empty: equal rows
  std::vector<double> col_weights;  // one per column; empty: equal columns
  std::vector<Panel> panels;
  std::string legend_title;
  std::vector<LegendEntry> legend;
  std::vector<std::string> notes;  // lines under the panels
  std::vector<std::string> lines;  // a plain page: text lines instead of panels
};

// Sets an axis from the range of the data: the range [lo, hi], widened by 4%
// of its span on each side when `pad` (so that no mark sits on the frame),
// and the readable ticks inside it; a single value gets a range around it, a
// range without finite ends is [0, 1].
void fit_axis(Axis* axis, double lo, double hi, bool pad = true);
// Sets a categorical axis: positions 1..n labelled by the texts, range
// [0.5, n + 0.5].
void category_axis(Axis* axis, const std::vector<std::string>& labels);

}  // namespace qor::render
