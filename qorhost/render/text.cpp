/*
 * Turns a TextRun into a Pango layout and either measures it or paints it with Cairo. The
 * constructor makes one context with hinting off, and make_layout starts each layout from it.
 * measure and draw both go through make_layout and release the layout afterwards, so font,
 * wrapping and cutting rules belong there: set in just one of the two, they would make the
 * measured box differ from the drawn one.
 */
#include "qorhost/render/text.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <cmath>

#include "qorhost/wide_format.h"

namespace qor::render {

TextSetter::TextSetter() {
  // The default font map belongs to Pango and is not released here, while the context made from it
  // is owned and dropped in the destructor.
  PangoFontMap* map = pango_cairo_font_map_get_default();
  context_ = pango_font_map_create_context(map);
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
  pango_cairo_context_set_font_options(context_, options);
  cairo_font_options_destroy(options);
}

TextSetter::~TextSetter() { g_object_unref(context_); }

// The caller owns the returned layout and must release it with g_object_unref.
PangoLayout* TextSetter::make_layout(const TextRun& run) {
  PangoLayout* layout = pango_layout_new(context_);
  PangoFontDescription* font = pango_font_description_new();
  pango_font_description_set_family(font, "DejaVu Sans");
  // Pango counts in units of 1/1024, so 10 pixels become 10240; an absolute size is not scaled by
  // the font resolution.
  pango_font_description_set_absolute_size(font, run.size * PANGO_SCALE);
  if (run.bold) pango_font_description_set_weight(font, PANGO_WEIGHT_BOLD);
  pango_layout_set_font_description(layout, font);
  pango_font_description_free(font);
  const std::string utf8 = valid_utf8(run.text);
  pango_layout_set_text(layout, utf8.c_str(), static_cast<int>(utf8.size()));
  if (run.centred) pango_layout_set_alignment(layout, PANGO_ALIGN_CENTER);
  if (run.limit > 0.0) {
    pango_layout_set_width(layout, static_cast<int>(std::floor(run.limit * PANGO_SCALE)));
    pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
    if (run.max_lines > 1) {
      pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
      // A negative height is a number of lines per paragraph, where a positive one would be a
      // height in Pango units.
      pango_layout_set_height(layout, -run.max_lines);
    }
  }
  return layout;
}

TextExtent TextSetter::measure(const TextRun& run) {
  TextExtent e;
  if (run.text.empty()) return e;
  PangoLayout* layout = make_layout(run);
  PangoRectangle logical;
  pango_layout_get_pixel_extents(layout, nullptr, &logical);
  e.w = logical.width;
  e.h = logical.height;
  e.shortened = pango_layout_is_ellipsized(layout);
  g_object_unref(layout);
  // Pango measures the unturned text, so a vertical run of 80 by 12 is reported as 12 by 80.
  if (run.vertical) std::swap(e.w, e.h);
  return e;
}

void TextSetter::draw(cairo_t* cr, const TextRun& run, double x, double y, const Color& color) {
  if (run.text.empty()) return;
  PangoLayout* layout = make_layout(run);
  PangoRectangle logical;
  pango_layout_get_pixel_extents(layout, nullptr, &logical);
  cairo_save(cr);
  if (run.vertical) {
    // The quarter turn makes the text run upwards from its origin, so the origin goes to the
    // bottom of the box, one text width below y.
    cairo_translate(cr, x, y + logical.width);
    cairo_rotate(cr, -M_PI / 2);
  } else {
    cairo_translate(cr, x, y);
  }
  // The logical box need not start at 0, as with centred lines; this shift puts its corner on the
  // origin.
  cairo_translate(cr, -logical.x, -logical.y);
  // Must follow the transformations above, since it copies the current matrix of cr into the
  // context; the layout is then told to recompute against it.
  pango_cairo_update_context(cr, context_);
  pango_layout_context_changed(layout);
  cairo_set_source_rgba(cr, color.r / 255.0, color.g / 255.0, color.b / 255.0, color.alpha);
  pango_cairo_show_layout(cr, layout);
  cairo_restore(cr);
  g_object_unref(layout);
}

}  // namespace qor::render
