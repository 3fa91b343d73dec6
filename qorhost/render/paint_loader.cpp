// paint_scene on the host's side: the painter module libqorpaint.so (see
// paint_module.cpp), loaded from the running program's folder the first time
// a scene is painted and kept for the life of the process.
#include <dlfcn.h>

#include <string>

#include "qorhost/platform_query.h"
#include "qorhost/render/painter.h"

namespace qor::render {

namespace {

using PaintEntry = int (*)(const Scene*, int, std::string*);

PaintEntry painter() {
  static const PaintEntry entry = []() -> PaintEntry {
    const std::string path = program_directory() + "/libqorpaint.so";
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) return nullptr;
    return reinterpret_cast<PaintEntry>(dlsym(module, "qor_paint_scene"));
  }();
  return entry;
}

}  // namespace

std::string paint_scene(const Scene& scene, ImageFormat format) {
  const PaintEntry entry = painter();
  std::string out;
  if (entry == nullptr || entry(&scene, format == ImageFormat::Svg ? 0 : 1, &out) != 0) return {};
  return out;
}

}  // namespace qor::render
