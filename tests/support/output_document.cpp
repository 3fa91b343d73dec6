/*
 * Wraps the output document in read-only views that record a test failure when one table, column
 * or cell asked for is missing, then return something empty so the test runs on. captured_document
 * gives a DocumentView, which hands out TableViews, which read columns and cells. The views own
 * nothing: they point into the session's document and are usable only while it and its nodes
 * exist. A null pointer is replaced by a shared empty object, so the methods dereference without a
 * check.
 */
#include "tests/support/output_document.h"

#include <gtest/gtest.h>

#include "qorhost/output/output_system.h"

namespace kelvorin_test {

namespace {

// Static, because a view made from null keeps a pointer to this node after the constructor
// returns.
const qor::output::Node& empty_table() {
  static const qor::output::Node node = [] {
    qor::output::Node n;
    n.kind = qor::output::Node::Kind::Table;
    return n;
  }();
  return node;
}

const qor::output::Document& empty_document() {
  static const qor::output::Document doc;
  return doc;
}

}  // namespace

TableView::TableView(const qor::output::Node* table)
    : table_(table != nullptr ? table : &empty_table()) {}

std::vector<std::string> TableView::column_names() const {
  std::vector<std::string> out;
  for (const auto& c : table_->columns) {
    out.push_back(c.name);
  }
  return out;
}

const qor::output::Column& TableView::column(const std::string& column) const {
  const int j = table_->column_index(column);
  if (j < 0) {
    ADD_FAILURE() << "table " << table_->name << " has no column " << column;
    static const qor::output::Column none;
    return none;
  }
  return table_->columns[static_cast<size_t>(j)];
}

// Rows hold their cells in column order, so the one index found for the name serves every row.
// numbers and texts build on this call: a missing column is reported once, here, and they return
// nothing.
std::vector<qor::output::Value> TableView::values(const std::string& column) const {
  std::vector<qor::output::Value> out;
  const int j = table_->column_index(column);
  if (j < 0) {
    ADD_FAILURE() << "table " << table_->name << " has no column " << column;
    return out;
  }
  for (const auto& row : table_->rows) {
    out.push_back(row[static_cast<size_t>(j)]);
  }
  return out;
}

std::vector<double> TableView::numbers(const std::string& column) const {
  std::vector<double> out;
  for (const auto& v : values(column)) {
    out.push_back(v.as_number());
  }
  return out;
}

std::vector<std::string> TableView::texts(const std::string& column) const {
  std::vector<std::string> out;
  for (const auto& v : values(column)) {
    out.push_back(v.as_text());
  }
  return out;
}

qor::output::Value TableView::value(size_t row, const std::string& column) const {
  static const qor::output::Value null;
  const int j = table_->column_index(column);
  if (j < 0 || row >= table_->rows.size()) {
    ADD_FAILURE() << "table " << table_->name << " has no cell (" << row << ", " << column << ")";
    return null;
  }
  return table_->rows[row][static_cast<size_t>(j)];
}

// For a missing cell, value has already recorded the failure, and a default-constructed Value is
// converted.
double TableView::number(size_t row, const std::string& column) const {
  return value(row, column).as_number();
}

std::string TableView::text(size_t row, const std::string& column) const {
  return value(row, column).as_text();
}

// An absent name gives null without a test failure, unlike the column and cell lookups.
const qor::output::Value* TableView::dynamic(const std::string& name) const {
  return table_->dynamic(name);
}

DocumentView::DocumentView(const qor::output::Document* document)
    : document_(document != nullptr ? document : &empty_document()) {}

std::vector<TableView> DocumentView::tables(const std::string& name) const {
  std::vector<TableView> out;
  for (const auto* t : document_->tables(name)) {
    out.emplace_back(t);
  }
  return out;
}

// No match and several matches both fail, with the count in the message; use tables where a name
// may repeat.
TableView DocumentView::table(const std::string& name) const {
  const auto found = document_->tables(name);
  if (found.size() != 1) {
    ADD_FAILURE() << "the document holds " << found.size() << " tables named " << name;
    return TableView(nullptr);
  }
  return TableView(found.front());
}

std::vector<std::string> DocumentView::table_names() const {
  std::vector<std::string> out;
  for (const auto* t : document_->nodes(qor::output::Node::Kind::Table)) {
    out.push_back(t->name);
  }
  return out;
}

std::vector<std::string> DocumentView::text_lines() const {
  std::vector<std::string> out;
  for (const auto* t : document_->nodes(qor::output::Node::Kind::TextLine)) {
    out.push_back(t->text);
  }
  return out;
}

DocumentView captured_document(qor::Session& session) {
  return DocumentView(session.output().current());
}

}  // namespace kelvorin_test
