// Reading qor's JSON documents (qor --json) in tests: tables and plot data by
// name, groups searched, columns by name, rows. The same views as
// output_document.h gives over the captured document, so that the program
// tests read the document the way every statement's tests read it in
// memory.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace kelvorin_test {

// A table or plot data of a JSON document.
class JsonTableView {
 public:
  // A null table is an empty one (no columns, no rows).
  explicit JsonTableView(const nlohmann::json* table);

  const nlohmann::json& node() const { return *table_; }
  std::string name() const;
  std::string label() const;
  size_t row_count() const;
  std::vector<std::string> column_names() const;
  // The column's index, or -1 when the table has no such column.
  int column_index(const std::string& column) const;
  bool has_column(const std::string& column) const { return column_index(column) >= 0; }
  // The values of a column, top to bottom; a test failure (and no values)
  // when absent.
  std::vector<nlohmann::json> values(const std::string& column) const;
  std::vector<double> numbers(const std::string& column) const;
  std::vector<std::string> texts(const std::string& column) const;
  // One cell; a test failure (and a null value) when the row or column is
  // absent.
  const nlohmann::json& value(size_t row, const std::string& column) const;
  // A number cell; NaN for a missing value or a text (the document writes
  // infinities as the texts "Infinity" and "-Infinity").
  double number(size_t row, const std::string& column) const;
  // A cell as text: the text, the JSON of a number, empty for null.
  std::string text(size_t row, const std::string& column) const;
  // The table's dynamic of that name, or null.
  const nlohmann::json* dynamic(const std::string& name) const;

 private:
  const nlohmann::json* table_;
};

// One step's document of the JSON file (an element of its "documents"), or
// a group of one: what holds "items".
class JsonDocumentView {
 public:
  // A null document is an empty one.
  explicit JsonDocumentView(const nlohmann::json* document);

  const nlohmann::json& document() const { return *document_; }
  // Every table of that name, in document order; without a name, every table.
  std::vector<JsonTableView> tables(const std::string& name) const;
  std::vector<JsonTableView> tables() const;
  // The one table of that name; a test failure (and an empty table) when
  // there is none or more than one.
  JsonTableView table(const std::string& name) const;
  bool has_table(const std::string& name) const { return !tables(name).empty(); }
  std::vector<std::string> table_names() const;
  // Every plot data of that name, in document order.
  std::vector<JsonTableView> plot_data(const std::string& name) const;
  // Every item of that type ("table", "plot_data", "graph", "group", "text",
  // "by_line"), a group before its items, in document order.
  std::vector<const nlohmann::json*> items(const std::string& type) const;
  std::vector<const nlohmann::json*> items(const std::string& type, const std::string& name) const;
  std::vector<std::string> text_lines() const;

 private:
  const nlohmann::json* document_;
};

// A text without its leading and trailing blanks (the padding a character
// cell may carry).
std::string trimmed(const std::string& text);

// The "documents" of qor's JSON file at path, one per step.
nlohmann::json read_json_documents(const std::string& path);

}  // namespace kelvorin_test
