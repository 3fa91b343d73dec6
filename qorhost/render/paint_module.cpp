// The entry of the painter module, libqorpaint.so: the painter (Cairo, text
// through Pango) built as its own library, which the host loads the first
// time it paints a scene (paint_loader.cpp), so that a run that draws no
// graph never loads Cairo, Pango and the libraries they stand on.
#include <exception>
#include <string>

#include "qorhost/render/painter.h"

// The scene painted as SVG (format 0) or PNG (1) into *out; 0, or 1 when
// Cairo fails (out empty).
extern "C" __attribute__((visibility("default"))) int qor_paint_scene(
    const qor::render::Scene* scene, int format, std::string* out) {
  try {
    *out = qor::render::paint_scene(
        *scene, format == 0 ? qor::render::ImageFormat::Svg : qor::render::ImageFormat::Png);
  } catch (const std::exception&) {
    out->clear();
  }
  return out->empty() ? 1 : 0;
}
