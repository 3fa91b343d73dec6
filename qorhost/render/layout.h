// The layout step: every text of a scene is measured with Pango before
// anything is placed, and the plot areas get what the texts leave. The
// title and the footnotes wrap onto the page's width; the legend wraps into
// rows under the panels, or into columns beside them when it has many
// entries (the page grows when even those do not fit); each panel's axes
// take the room of their widest tick labels, aligned along the rows and
// columns of the page's grid; tick labels that would collide are set on
// several lines when there is room across, else turned upright, then those
// at uneven places are moved apart (joined to their ticks by leader lines)
// when the axis has room for all of them, else only every k-th (or each
// that clears the last) is kept, and labels longer than their room are cut
// with an ellipsis; insets, notes and texts at data points are placed from their
// measured sizes inside their panels. The painter draws exactly this
// layout; tests read it.
#pragma once

#include <string>
#include <vector>

#include "qorhost/render/scene.h"
#include "qorhost/render/text.h"

namespace qor::render {

// A rectangle on the page, in pixels from the top-left corner.
struct Box {
  double x = 0.0, y = 0.0, w = 0.0, h = 0.0;
  double right() const { return x + w; }
  double bottom() const { return y + h; }
  // Whether the two boxes share more than an edge.
  bool overlaps(const Box& o) const;
  // Whether the box lies within o (to half a pixel).
  bool inside(const Box& o) const;
};

enum class TextRole {
  Title,        // the page's title
  ByLine,       // the BY group's line over the title
  Line,         // a line of a plain page
  Note,         // a footnote under the panels
  LegendTitle,  // the legend's title
  LegendEntry,  // item: the legend entry
  PanelTitle,
  PanelNote,  // "no data" in the middle of a panel
  XTick,      // item: the tick of the axis under the panel
  YTick,      // left of the panel
  X2Tick,     // over the panel
  Y2Tick,     // right of the panel
  XTitle,
  YTitle,
  X2Title,
  Y2Title,
  Inset,     // item: the inset's line
  MarkText,  // item: the panel's text mark
};

// Whether texts of the role are tick labels.
bool is_tick_label(TextRole role);

struct PlacedText {
  TextRole role = TextRole::Title;
  int panel = -1;  // the scene's panel; -1 for the page's own texts
  int item = -1;   // the tick, legend entry, note, line, inset line or mark
  TextRun run;
  Box box;                 // its place on the page, after turning
  bool shortened = false;  // cut with an ellipsis
};

struct PlacedSwatch {
  int entry = 0;  // the legend entry
  Box box;
};

// A line from a tick mark to its label, where the label was moved along the
// axis to clear its neighbours.
struct Leader {
  int panel = 0;
  double x0 = 0.0, y0 = 0.0;  // at the tick mark's outer end
  double x1 = 0.0, y1 = 0.0;  // at the label
};

struct Layout {
  double width = 0.0;  // the page, grown when the legend or the lines need it
  double height = 0.0;
  std::vector<Box> areas;  // the plot area of each of the scene's panels
  std::vector<PlacedText> texts;
  std::vector<PlacedSwatch> swatches;
  std::vector<Leader> leaders;
};

// The layout of the scene, measuring with the setter.
Layout layout_scene(const Scene& scene, TextSetter* setter);

// The position of value v along an axis drawn over `length` pixels: from the
// start (left or bottom) unless the axis is reversed.
double axis_fraction(const Axis& axis, double v);

}  // namespace qor::render
