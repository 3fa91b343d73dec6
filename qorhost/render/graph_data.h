// Reading a captured graph for drawing: its plot data (the rows of every data
// node it names, under the union of their columns) and its dynamics (the
// named values of its data nodes, then its own; the last occurrence of a name
// wins). A dynamic whose text names another dynamic or a column is followed to
// that column. A grouped graph (a grouping column and a number of groups per
// graph) is split into consecutive graphs by the grouping column's distinct
// values in order of first appearance.
#pragma once

#include <string>
#include <vector>

#include "qorhost/output/document.h"

namespace qor::render {

struct GraphData {
  std::string name;
  std::string label;
  std::string label2;
  std::string template_name;
  std::string by_line;  // the BY group it shows, empty outside BY groups
  std::vector<output::Dynamic> dynamics;
  std::vector<std::string> columns;
  std::vector<output::Column> column_defs;  // one per column: label, format
  std::vector<std::vector<output::Value>> rows;

  // The last dynamic of that name, or null.
  const output::Value* dynamic(const std::string& name) const;
  // The dynamic as a number (integers and numbers; a text that reads as a
  // number), else `fallback`.
  double number(const std::string& name, double fallback) const;
  // The dynamic as a text, empty when absent.
  std::string text(const std::string& name) const;
  // The column of that name; else the column that the dynamic of that name
  // names (followed through dynamics that name dynamics); -1 when none.
  int column(const std::string& name) const;
  // The column's value in a row as a number; NaN for a missing, null, text
  // or non-finite value.
  double cell(size_t row, int column) const;
  // The column's value in a row as a text: a number through the column's
  // format, as the listing shows it.
  std::string cell_text(size_t row, int column) const;
  // The label of the column (named as column() finds it); empty when none.
  std::string column_label(const std::string& name) const;
  // The title: "_Title" or "_TITLE", else the label, else the name.
  std::string title() const;
};

// The graphs to draw for one captured graph node: one, or one per block of
// groups of a grouped graph.
std::vector<GraphData> read_graph(const output::Node& graph);

}  // namespace qor::render
