/*
 * Gathers a captured graph's data into tables that drawing code can query by name. read_graph
 * merges the rows of the data nodes under one set of columns, stacks the dynamics, then returns
 * that single table or deals its rows out into blocks of groups. Readers turn a name into an index
 * with column(), which falls back on dynamic(), and pass the index to cell() or cell_text(); these
 * check it, so -1 can be passed straight on. Absence comes back as a value: null, the fallback,
 * NaN, -1 or an empty string.
 */
#include "qorhost/render/graph_data.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>

#include "qorhost/output/render.h"

namespace qor::render {

using output::Value;

const Value* GraphData::dynamic(const std::string& name) const {
  // Searching from the back lets a later entry override an earlier one. The pointer returned
  // refers into dynamics and lasts only until that vector changes.
  for (auto it = dynamics.rbegin(); it != dynamics.rend(); ++it) {
    if (it->name == name) return &it->value;
  }
  return nullptr;
}

double GraphData::number(const std::string& name, double fallback) const {
  const Value* v = dynamic(name);
  if (v == nullptr) return fallback;
  if (v->kind == Value::Kind::Text) {
    const char* begin = v->text.c_str();
    char* end = nullptr;
    const double d = std::strtod(begin, &end);
    while (end != nullptr && *end == ' ') ++end;
    // The whole text must be a number, trailing blanks aside: "12 " gives 12, while "12px", an
    // empty text and "inf" give the fallback.
    return end != begin && end != nullptr && *end == '\0' && std::isfinite(d) ? d : fallback;
  }
  const double d = v->as_number();
  return std::isfinite(d) ? d : fallback;
}

std::string GraphData::text(const std::string& name) const {
  const Value* v = dynamic(name);
  return v != nullptr ? v->as_text() : std::string();
}

int GraphData::column(const std::string& name) const {
  std::string n = name;
  // The hop limit ends a circle of dynamics that name each other with -1. At each hop a real
  // column wins over a dynamic of the same name.
  for (int hop = 0; hop < 8 && !n.empty(); ++hop) {
    for (size_t i = 0; i < columns.size(); ++i) {
      if (columns[i] == n) return static_cast<int>(i);
    }
    const Value* v = dynamic(n);
    if (v == nullptr || v->kind != Value::Kind::Text || v->text == n) return -1;
    n = v->text;
    while (!n.empty() && n.back() == ' ') n.pop_back();
  }
  return -1;
}

double GraphData::cell(size_t row, int column) const {
  if (column < 0 || row >= rows.size() || static_cast<size_t>(column) >= rows[row].size()) {
    return std::nan("");
  }
  const double d = rows[row][static_cast<size_t>(column)].as_number();
  return std::isfinite(d) ? d : std::nan("");
}

std::string GraphData::cell_text(size_t row, int column) const {
  if (column < 0 || row >= rows.size() || static_cast<size_t>(column) >= rows[row].size()) {
    return {};
  }
  const size_t c = static_cast<size_t>(column);
  const Value& v = rows[row][c];
  std::string t = v.kind == Value::Kind::Number && c < column_defs.size()
                      ? output::cell_text(column_defs[c], v)
                      : v.as_text();
  while (!t.empty() && t.back() == ' ') t.pop_back();
  return t;
}

std::string GraphData::column_label(const std::string& name) const {
  const int c = column(name);
  if (c < 0 || static_cast<size_t>(c) >= column_defs.size()) return {};
  std::string t = column_defs[static_cast<size_t>(c)].label;
  while (!t.empty() && t.back() == ' ') t.pop_back();
  return t;
}

std::string GraphData::title() const {
  for (const char* key : {"_Title", "_TITLE"}) {
    if (const Value* v = dynamic(key); v != nullptr && !v->as_text().empty()) {
      return v->as_text();
    }
  }
  return !label.empty() ? label : name;
}

std::vector<GraphData> read_graph(const output::Node& graph) {
  GraphData g;
  g.name = graph.name;
  g.label = graph.label;
  g.label2 = graph.label2;
  g.template_name = graph.template_name;
  g.by_line = graph.by_line;
  for (const output::Node* d : graph.data) {
    g.dynamics.insert(g.dynamics.end(), d->dynamics.begin(), d->dynamics.end());
    std::vector<size_t> map;
    for (const output::Column& c : d->columns) {
      // map[i] is the place of this node's i-th column in the union. After a node with columns A,
      // B, a node with B, C gets map {1, 2}, so its row (5, 6) is stored as (default, 5, 6).
      size_t j = 0;
      while (j < g.columns.size() && g.columns[j] != c.name) ++j;
      if (j == g.columns.size()) {
        g.columns.push_back(c.name);
        g.column_defs.push_back(c);
        g.column_defs.back().address = nullptr;
      }
      map.push_back(j);
    }
    for (const auto& row : d->rows) {
      std::vector<Value> r(g.columns.size());
      for (size_t i = 0; i < row.size() && i < map.size(); ++i) r[map[i]] = row[i];
      g.rows.push_back(std::move(r));
    }
  }
  // Rows read before a later node added columns are still short; padding them lets the grouping
  // below index any column unchecked.
  for (auto& row : g.rows) row.resize(g.columns.size());
  // The graph's own dynamics go last so that they win in dynamic(), and before column() runs,
  // since the grouping column may be named through one.
  g.dynamics.insert(g.dynamics.end(), graph.dynamics.begin(), graph.dynamics.end());

  const int group = graph.group_column.empty() ? -1 : g.column(graph.group_column);
  if (group < 0) {
    // Moved, not copied (as a braced list would copy it): a graph of one
    // row per observation holds every observation.
    std::vector<GraphData> one;
    one.push_back(std::move(g));
    return one;
  }

  // Distinct values of the grouping column in order of first appearance,
  // then consecutive blocks of groups_per_graph of them (all when <= 0).
  std::map<std::string, size_t> order;
  std::vector<size_t> group_of(g.rows.size());
  for (size_t r = 0; r < g.rows.size(); ++r) {
    const std::string key = g.rows[r][static_cast<size_t>(group)].as_text();
    // emplace keeps an existing key's number, so a new value gets the count of values seen so far.
    group_of[r] = order.emplace(key, order.size()).first->second;
  }
  const size_t per = graph.groups_per_graph > 0 ? static_cast<size_t>(graph.groups_per_graph)
                                                : std::max<size_t>(order.size(), 1);
  // Rounded up: 7 groups at 3 per graph make 3 blocks, and group 4 lands in block 1. Without rows
  // there is still one graph.
  const size_t blocks = order.empty() ? 1 : (order.size() + per - 1) / per;
  std::vector<GraphData> out(blocks, g);
  for (GraphData& part : out) part.rows.clear();
  for (size_t r = 0; r < g.rows.size(); ++r) {
    out[group_of[r] / per].rows.push_back(g.rows[r]);
  }
  return out;
}

}  // namespace qor::render
