// Reading the captured output document in tests: tables by name, columns by
// name, rows. Every statement's tests assert on results through these views
// instead of parsing the listing.
#pragma once

#include <string>
#include <vector>

#include "qorhost/output/document.h"
#include "qorhost/session.h"

namespace kelvorin_test {

class TableView {
 public:
  explicit TableView(const qor::output::Node* table);

  const qor::output::Node& node() const { return *table_; }
  const std::string& name() const { return table_->name; }
  const std::string& label() const { return table_->label; }
  size_t row_count() const { return table_->rows.size(); }
  std::vector<std::string> column_names() const;
  bool has_column(const std::string& column) const { return table_->column_index(column) >= 0; }
  // The column of that name; a test failure (and an empty column) when absent.
  const qor::output::Column& column(const std::string& column) const;
  // The values of a column, top to bottom.
  std::vector<qor::output::Value> values(const std::string& column) const;
  std::vector<double> numbers(const std::string& column) const;
  std::vector<std::string> texts(const std::string& column) const;
  // One cell; a test failure (and a null value) when the row or column is absent.
  qor::output::Value value(size_t row, const std::string& column) const;
  double number(size_t row, const std::string& column) const;
  std::string text(size_t row, const std::string& column) const;
  // The table's dynamic of that name (the last one set), or null.
  const qor::output::Value* dynamic(const std::string& name) const;

 private:
  const qor::output::Node* table_;
};

class DocumentView {
 public:
  explicit DocumentView(const qor::output::Document* document);

  const qor::output::Document& document() const { return *document_; }
  // Every table of that name, in document order.
  std::vector<TableView> tables(const std::string& name) const;
  // The one table of that name; a test failure (and an empty table) when there
  // is none or more than one.
  TableView table(const std::string& name) const;
  bool has_table(const std::string& name) const { return !tables(name).empty(); }
  std::vector<std::string> table_names() const;
  std::vector<std::string> text_lines() const;

 private:
  const qor::output::Document* document_;
};

// The document of the running step (or of the last one).
DocumentView captured_document(qor::Session& session);

}  // namespace kelvorin_test
