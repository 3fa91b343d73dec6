// Captured documents built in tests for the graph renderer, and readers of
// the SVG it writes.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "qorhost/output/document.h"
#include "qorhost/render/scene.h"

namespace kelvorin_test {

// A document of one step with plot data and graphs under its root.
struct GraphDocument {
  std::unique_ptr<qor::output::Document> document = std::make_unique<qor::output::Document>();

  GraphDocument();
  // Plot data with these columns (names), rows and named values.
  qor::output::Node* data(const std::string& name, const std::vector<std::string>& columns,
                          std::vector<std::vector<qor::output::Value>> rows,
                          std::vector<qor::output::Dynamic> dynamics = {});
  // A graph drawing the data, with these dynamics.
  qor::output::Node* graph(const std::string& name, const std::string& template_name,
                           std::vector<const qor::output::Node*> data,
                           std::vector<qor::output::Dynamic> dynamics = {});
};

qor::output::Value num(double v);
qor::output::Value txt(const std::string& s);
qor::output::Value missing();
qor::output::Dynamic dyn(const std::string& name, qor::output::Value v);

// True when xmllint --noout accepts the SVG text.
bool xmllint_accepts(const std::string& svg);

// The stroke colours of the SVG's path elements, one entry per element that
// strokes (colours rounded to 0..255).
std::vector<qor::render::Color> svg_strokes(const std::string& svg);
size_t count_stroke(const std::string& svg, const qor::render::Color& c);
// The markers the SVG draws in stroke colour c: the painter draws a marker
// once per look among the definitions (a group "surface<N>" holding its
// path) and places it at each point with a <use> of that group.
size_t count_marker_uses(const std::string& svg, const qor::render::Color& c);
// The <use> elements that place a pre-drawn marker, of any look.
size_t count_marker_uses(const std::string& svg);

}  // namespace kelvorin_test
