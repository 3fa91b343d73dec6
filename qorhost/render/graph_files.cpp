// Writing the graphs of captured documents as image files.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>

#include "qorhost/output/render.h"
#include "qorhost/render/families.h"
#include "qorhost/render/graph_data.h"
#include "qorhost/render/painter.h"

namespace qor::render {

namespace {

// Writes the bytes to a temporary file beside `file` and renames it, so that
// a failed write leaves no partial file behind.
bool write_whole(const std::filesystem::path& file, const std::string& bytes) {
  std::filesystem::path part = file;
  part += ".part";
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
      std::error_code ec;
      std::filesystem::remove(part, ec);
      return false;
    }
  }
  std::error_code ec;
  std::filesystem::rename(part, file, ec);
  if (ec) {
    std::filesystem::remove(part, ec);
    return false;
  }
  return true;
}

}  // namespace

bool write_graph_files(const std::vector<std::unique_ptr<output::Document>>& documents,
                       const std::string& dir, ImageFormat format, std::string* error) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    *error = "cannot make directory " + dir + ": " + ec.message();
    return false;
  }
  const char* extension = format == ImageFormat::Svg ? ".svg" : ".png";
  std::map<std::string, int> used;
  for (const auto& d : documents) {
    for (const output::Node* node : d->nodes(output::Node::Kind::Graph)) {
      for (const GraphData& graph : read_graph(*node)) {
        std::string base = output::output_file_base(*d, *node);
        const int n = ++used[base];
        if (n > 1) base += "." + std::to_string(n);
        const std::filesystem::path file = std::filesystem::path(dir) / (base + extension);
        const std::string bytes = paint_scene(graph_scene(graph), format);
        if (bytes.empty()) {
          *error = "cannot draw graph " + file.string();
          return false;
        }
        if (!write_whole(file, bytes)) {
          *error = "cannot write " + file.string();
          return false;
        }
      }
    }
  }
  return true;
}

}  // namespace qor::render
