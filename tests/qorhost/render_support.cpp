/*
 * Builds small output documents for the graph tests and reads painted SVG back as text. A
 * GraphDocument collects table and graph nodes under one root; a test adds its tables first, then
 * passes the returned pointers to the graph that draws them. The SVG helpers search with regular
 * expressions that follow the way Cairo writes paths, groups and uses, so they are no general SVG
 * parser.
 */
#include "tests/qorhost/render_support.h"

#include <cmath>
#include <fstream>
#include <regex>

#include "tests/support/command.h"

namespace kelvorin_test {

using qor::output::Node;
using qor::output::Value;

GraphDocument::GraphDocument() {
  document->step = 1;
  document->procedure = "QPO";
}

// The root owns the node; the returned pointer stays valid while the document lives, also when
// more nodes are added, because the children are held by smart pointers.
Node* GraphDocument::data(const std::string& name, const std::vector<std::string>& columns,
                          std::vector<std::vector<Value>> rows,
                          std::vector<qor::output::Dynamic> dynamics) {
  auto n = std::make_unique<Node>();
  n->kind = Node::Kind::Table;
  n->parent = &document->root;
  n->name = name;
  n->plot_data = true;
  for (const std::string& c : columns) {
    qor::output::Column col;
    col.name = c;
    n->columns.push_back(col);
  }
  for (const auto& row : rows) n->rows.push_back(row);
  n->dynamics = std::move(dynamics);
  document->root.children.push_back(std::move(n));
  return document->root.children.back().get();
}

Node* GraphDocument::graph(const std::string& name, const std::string& template_name,
                           std::vector<const Node*> data,
                           std::vector<qor::output::Dynamic> dynamics) {
  auto n = std::make_unique<Node>();
  n->kind = Node::Kind::Graph;
  n->parent = &document->root;
  n->name = name;
  n->template_name = template_name;
  // Only pointers are stored, so the tables must outlive the graph, as those made by data() on the
  // same document do.
  n->data = std::move(data);
  n->dynamics = std::move(dynamics);
  document->root.children.push_back(std::move(n));
  return document->root.children.back().get();
}

Value num(double v) { return Value::of_double(v); }
Value txt(const std::string& s) { return Value::of_text(s); }
// A missing value is a NaN double, so it can't be found by comparing with ==.
Value missing() { return Value::of_double(std::nan("")); }
qor::output::Dynamic dyn(const std::string& name, Value v) { return {name, std::move(v)}; }

bool xmllint_accepts(const std::string& svg) {
  const std::string dir = fresh_directory("xmllint");
  const std::string file = dir + "/graph.svg";
  // The temporary stream closes at the end of this statement, so the file is complete before
  // xmllint reads it.
  std::ofstream(file, std::ios::binary) << svg;
  return run_command("xmllint --noout " + file).status == 0;
}

std::vector<qor::render::Color> svg_strokes(const std::string& svg) {
  static const std::regex path(R"(<path[^>]*>)");
  static const std::regex stroke(R"(stroke:rgb\(([0-9.]+)%,([0-9.]+)%,([0-9.]+)%\))");
  std::vector<qor::render::Color> out;
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), path); it != std::sregex_iterator();
       ++it) {
    const std::string element = it->str();
    std::smatch m;
    // Paths without an rgb stroke, such as filled shapes, add nothing to the result.
    if (!std::regex_search(element, m, stroke)) continue;
    // Percentages are rounded to the nearest byte: 100% gives 255 and 50% (127.5) gives 128.
    auto byte = [&](int i) {
      return static_cast<uint8_t>(std::lround(std::stod(m[i].str()) * 255.0 / 100.0));
    };
    out.push_back({byte(1), byte(2), byte(3)});
  }
  return out;
}

size_t count_stroke(const std::string& svg, const qor::render::Color& c) {
  size_t n = 0;
  for (const auto& s : svg_strokes(svg)) {
    n += s.r == c.r && s.g == c.g && s.b == c.b ? 1 : 0;
  }
  return n;
}

namespace {
size_t count_text(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}
}  // namespace

// Finds each group with a surface id whose first path has the stroke c, then counts the uses that
// refer to that id. The closing quote in the search keeps surface1 from also matching surface12.
size_t count_marker_uses(const std::string& svg, const qor::render::Color& c) {
  static const std::regex marker(R"re(<g id="(surface[0-9]+)"[^>]*>\s*(<path[^>]*>))re");
  size_t n = 0;
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), marker); it != std::sregex_iterator();
       ++it) {
    if (count_stroke((*it)[2].str(), c) == 0) continue;
    n += count_text(svg, "<use xlink:href=\"#" + (*it)[1].str() + "\"");
  }
  return n;
}

// Without a number or closing quote the search matches a use of any surface, whatever its colour.
size_t count_marker_uses(const std::string& svg) {
  return count_text(svg, "<use xlink:href=\"#surface");
}

}  // namespace kelvorin_test
