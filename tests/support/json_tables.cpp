/*
 * Reads tables, plot data and texts out of a parsed JSON document through light views that hold
 * only a pointer into it, so the document must outlive the views and the pointers and references
 * they hand out. Document lookups go through gather, which flattens nested groups, and then filter
 * by name. Table lookups turn a column name into a position and index the row arrays with it.
 * Absent fields fall back to shared static values, while a missing column, cell or uniquely named
 * table is recorded as a test failure.
 */
#include "tests/support/json_tables.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tests/support/command.h"

namespace kelvorin_test {

namespace {

using Json = nlohmann::json;

// Static, so that field and value can return a reference to it that stays valid after the call.
const Json& null_json() {
  static const Json null;
  return null;
}

const Json& empty_table() {
  static const Json table = {
      {"type", "table"}, {"columns", Json::array()}, {"rows", Json::array()}};
  return table;
}

const Json& empty_document() {
  static const Json document = {{"items", Json::array()}};
  return document;
}

// The field of an object, or null.
const Json& field(const Json& object, const char* name) {
  // The null returned here has size zero and iterates as empty, so callers can loop over an absent
  // field without a check of their own.
  if (!object.is_object()) return null_json();
  const auto it = object.find(name);
  return it == object.end() ? null_json() : *it;
}

std::string text_of(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_null()) return "";
  return v.dump();
}

// Walks depth first: for tables, the items A, group(B), C give A, B, C. The pointers refer to the
// document's own nodes. Items must be objects, since value throws on other JSON types.
void gather(const Json& items, const std::string& type, std::vector<const Json*>* out) {
  if (!items.is_array()) return;
  for (const Json& item : items) {
    const std::string t = item.value("type", "");
    if (t == type) out->push_back(&item);
    // Not an else branch: a search for groups has to return a group and then the groups nested
    // inside it.
    if (t == "group") gather(field(item, "items"), type, out);
  }
}

std::vector<JsonTableView> views(const std::vector<const Json*>& items) {
  std::vector<JsonTableView> out;
  for (const Json* item : items) {
    out.emplace_back(item);
  }
  return out;
}

}  // namespace

JsonTableView::JsonTableView(const Json* table)
    : table_(table != nullptr ? table : &empty_table()) {}

std::string JsonTableView::name() const { return table_->value("name", ""); }

std::string JsonTableView::label() const { return table_->value("label", ""); }

size_t JsonTableView::row_count() const { return field(*table_, "rows").size(); }

std::vector<std::string> JsonTableView::column_names() const {
  std::vector<std::string> out;
  for (const Json& c : field(*table_, "columns")) {
    out.push_back(c.value("name", ""));
  }
  return out;
}

// The first match wins when two columns share a name.
int JsonTableView::column_index(const std::string& column) const {
  const Json& columns = field(*table_, "columns");
  for (size_t c = 0; c < columns.size(); ++c) {
    if (columns[c].value("name", "") == column) return static_cast<int>(c);
  }
  return -1;
}

std::vector<Json> JsonTableView::values(const std::string& column) const {
  std::vector<Json> out;
  const int c = column_index(column);
  if (c < 0) {
    ADD_FAILURE() << "table " << name() << " has no column " << column;
    return out;
  }
  for (const Json& row : field(*table_, "rows")) {
    // The position found in the columns array is used on the row directly, so each row must be an
    // array holding its cells in column order.
    out.push_back(row[static_cast<size_t>(c)]);
  }
  return out;
}

std::vector<double> JsonTableView::numbers(const std::string& column) const {
  std::vector<double> out;
  for (const Json& v : values(column)) {
    // NaN keeps a place for each cell that is not a number, so entry i still belongs to row i:
    // cells 1.5, null and "Infinity" give 1.5, NaN, NaN.
    out.push_back(v.is_number() ? v.get<double>() : NAN);
  }
  return out;
}

std::vector<std::string> JsonTableView::texts(const std::string& column) const {
  std::vector<std::string> out;
  for (const Json& v : values(column)) {
    out.push_back(text_of(v));
  }
  return out;
}

const Json& JsonTableView::value(size_t row, const std::string& column) const {
  const int c = column_index(column);
  const Json& rows = field(*table_, "rows");
  // A column of -1 has to be caught before the cast to size_t below, which would turn it into a
  // huge index.
  if (c < 0 || row >= rows.size()) {
    ADD_FAILURE() << "table " << name() << " has no cell (" << row << ", " << column << ")";
    // After the recorded failure the caller still gets a usable value: number turns this null into
    // NaN and text turns it into an empty string.
    return null_json();
  }
  return rows[row][static_cast<size_t>(c)];
}

double JsonTableView::number(size_t row, const std::string& column) const {
  const Json& v = value(row, column);
  return v.is_number() ? v.get<double>() : NAN;
}

std::string JsonTableView::text(size_t row, const std::string& column) const {
  return text_of(value(row, column));
}

// Unlike a missing column, a missing dynamic records no failure, so a test can use the null result
// to check for absence.
const Json* JsonTableView::dynamic(const std::string& name) const {
  const Json& dynamics = field(*table_, "dynamics");
  if (!dynamics.is_object()) return nullptr;
  const auto it = dynamics.find(name);
  return it == dynamics.end() ? nullptr : &*it;
}

JsonDocumentView::JsonDocumentView(const Json* document)
    : document_(document != nullptr ? document : &empty_document()) {}

std::vector<JsonTableView> JsonDocumentView::tables(const std::string& name) const {
  return views(items("table", name));
}

std::vector<JsonTableView> JsonDocumentView::tables() const { return views(items("table")); }

JsonTableView JsonDocumentView::table(const std::string& name) const {
  const auto found = tables(name);
  if (found.size() != 1) {
    ADD_FAILURE() << "the document holds " << found.size() << " tables named " << name;
    return JsonTableView(nullptr);
  }
  return found.front();
}

std::vector<std::string> JsonDocumentView::table_names() const {
  std::vector<std::string> out;
  for (const Json* t : items("table")) {
    out.push_back(t->value("name", ""));
  }
  return out;
}

std::vector<JsonTableView> JsonDocumentView::plot_data(const std::string& name) const {
  return views(items("plot_data", name));
}

std::vector<const Json*> JsonDocumentView::items(const std::string& type) const {
  std::vector<const Json*> out;
  gather(field(*document_, "items"), type, &out);
  return out;
}

std::vector<const Json*> JsonDocumentView::items(const std::string& type,
                                                 const std::string& name) const {
  std::vector<const Json*> out;
  for (const Json* item : items(type)) {
    if (item->value("name", "") == name) out.push_back(item);
  }
  return out;
}

std::vector<std::string> JsonDocumentView::text_lines() const {
  std::vector<std::string> out;
  for (const Json* t : items("text")) {
    out.push_back(t->value("text", ""));
  }
  return out;
}

// Only blanks are cut; tabs and line ends stay. For "  ab c " first is 2 and the last non-blank is
// 5, so 5 - 2 + 1 = 4 characters remain, "ab c". A text of blanks alone leaves early, as there is
// no position to start from.
std::string trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

Json read_json_documents(const std::string& path) {
  // The result is a copy taken from the temporary parse result, so the caller must keep it alive
  // while views point into it. Malformed JSON makes parse throw.
  return Json::parse(read_file(path))["documents"];
}

}  // namespace kelvorin_test
