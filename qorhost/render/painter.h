// Draws a scene with Cairo, text through pangocairo, as an SVG document or a
// PNG image held in memory; and writes the graphs of captured documents into
// a directory, one file per graph.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "qorhost/output/document.h"
#include "qorhost/render/scene.h"

namespace qor::render {

enum class ImageFormat { Svg, Png };

// The scene drawn in that format; empty when Cairo fails.
std::string paint_scene(const Scene& scene, ImageFormat format);

// Writes every graph of the documents into dir (made when missing) as
// "<step>.<procedure>.<group path>.<graph>.svg" (or ".png"), a repeated name
// with ".2", ".3" ...; a grouped graph split into several gives one file each.
// Each file is written whole or not at all. Returns false with *error set
// when the directory cannot be made or a file cannot be written.
bool write_graph_files(const std::vector<std::unique_ptr<output::Document>>& documents,
                       const std::string& dir, ImageFormat format, std::string* error);

}  // namespace qor::render
