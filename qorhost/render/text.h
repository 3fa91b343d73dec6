// Setting text with Pango for the graphs: one routine measures a text as it
// will be drawn and one draws it, both from the same description (the font
// size and weight, the width it may take, the lines it may wrap onto, whether
// it is turned), so that what the layout measured is what the page shows.
// Metrics are unhinted, so they do not depend on the surface (SVG or PNG).
#pragma once

#include <string>

#include "qorhost/render/scene.h"

// The Cairo and Pango types, declared as their headers declare them, so that
// readers of layouts need not include them.
typedef struct _cairo cairo_t;
typedef struct _PangoContext PangoContext;
typedef struct _PangoLayout PangoLayout;

namespace qor::render {

// A text and how it is set. A limit above 0 is the width the text may take
// (before turning): the text is wrapped at word boundaries onto at most
// max_lines lines, and what does not fit is cut with an ellipsis.
struct TextRun {
  std::string text;
  double size = 10.0;  // pixels
  bool bold = false;
  double limit = 0.0;
  int max_lines = 1;
  bool vertical = false;  // turned a quarter counterclockwise, read upwards
  bool centred = false;   // wrapped lines centred on each other
};

// The size a text takes on the page, after turning, and whether it was cut.
struct TextExtent {
  double w = 0.0;
  double h = 0.0;
  bool shortened = false;
};

// Measures and draws texts with one Pango context.
class TextSetter {
 public:
  TextSetter();
  ~TextSetter();
  TextSetter(const TextSetter&) = delete;
  TextSetter& operator=(const TextSetter&) = delete;

  TextExtent measure(const TextRun& run);
  // Draws the text with the top-left corner of its box (after turning) at
  // (x, y).
  void draw(cairo_t* cr, const TextRun& run, double x, double y, const Color& color);

 private:
  PangoLayout* make_layout(const TextRun& run);
  PangoContext* context_ = nullptr;
};

}  // namespace qor::render
