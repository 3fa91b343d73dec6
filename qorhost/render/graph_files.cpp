// Writing the graphs of captured documents as image files.
#include <filesystem>
#include <map>

#include "qorhost/output/render.h"
#include "qorhost/render/families.h"
#include "qorhost/render/graph_data.h"
#include "qorhost/render/painter.h"
#include "qorhost/whole_file.h"

namespace qor::render {

// Stops at the first failure and returns false with the reason in *error, which must not be null;
// files written before that stay on disk.
bool write_graph_files(const std::vector<std::unique_ptr<output::Document>>& documents,
                       const std::string& dir, ImageFormat format, std::string* error) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    *error = "cannot make directory " + dir + ": " + ec.message();
    return false;
  }
  const char* extension = format == ImageFormat::Svg ? ".svg" : ".png";
  // Counts uses of each base name over all documents, not per document, so that graphs sharing a
  // base do not overwrite each other: the first keeps "plot", the second becomes "plot.2".
  std::map<std::string, int> used;
  for (const auto& d : documents) {
    for (const output::Node* node : d->nodes(output::Node::Kind::Graph)) {
      for (const GraphData& graph : read_graph(*node)) {
        std::string base = output::output_file_base(*d, *node);
        const int n = ++used[base];
        if (n > 1) base += "." + std::to_string(n);
        const std::filesystem::path file = std::filesystem::path(dir) / (base + extension);
        const std::string bytes = paint_scene(graph_scene(graph), format);
        // An empty image is the sign that drawing failed, so it is caught before a file is
        // written.
        if (bytes.empty()) {
          *error = "cannot draw graph " + file.string();
          return false;
        }
        if (!write_file_whole(file.string(), bytes)) {
          *error = "cannot write " + file.string();
          return false;
        }
      }
    }
  }
  return true;
}

}  // namespace qor::render
