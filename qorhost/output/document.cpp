/*
 * Implements the document tree's lookups and the compact cell store behind its tables. Rows keeps
 * cells in one running sequence, each as a kind and 64 bits, with the start of each row recorded
 * separately; Value objects are taken apart on the way in and rebuilt by cell() on the way out.
 * Texts are stored once and cells hold their index, while an unusual missing text sits in a side
 * map keyed by cell number. A row must therefore be begun before its cells are added, and cell
 * numbers must stay stable.
 */
#include "qorhost/output/document.h"

#include <cmath>
#include <cstring>
#include <stdexcept>

#include "qorhost/formats.h"

namespace qor::output {

std::string missing_code(double value) {
  const std::string t = missing_text(value);
  // The ordinary missing value stays "."; a text such as "A" becomes ".A".
  return t == "." ? t : "." + t;
}

Value Value::of_double(double v) {
  Value x;
  x.number = v;
  if (std::isnan(v)) {
    x.kind = Kind::Missing;
    x.text = missing_code(v);
  } else {
    x.kind = Kind::Number;
  }
  return x;
}

double Value::as_number() const {
  switch (kind) {
    case Kind::Number:
      return number;
    case Kind::Integer:
      return static_cast<double>(integer);
    default:
      // Missing, null and text values all end here as a plain NaN, which loses the missing code; a
      // caller that needs the code must read number itself.
      return std::nan("");
  }
}

std::string Value::as_text() const {
  switch (kind) {
    case Kind::Null:
      return "";
    case Kind::Number:
      return shortest_number_text(number);
    case Kind::Integer:
      return std::to_string(integer);
    case Kind::Missing:
    case Kind::Text:
      return text;
  }
  return "";
}

std::string Node::path() const {
  std::vector<const Node*> chain;
  for (const Node* n = this; n != nullptr; n = n->parent) {
    // Nameless nodes are left out rather than giving empty parts: a node "c" under a nameless node
    // under "a" has the path "a.c".
    if (!n->name.empty()) {
      chain.push_back(n);
    }
  }
  std::string out;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    out += (out.empty() ? "" : ".") + (*it)->name;
  }
  return out;
}

std::vector<std::string> Node::data_names() const {
  std::vector<std::string> names;
  for (const Node* d : data) {
    names.push_back(d->name);
  }
  return names;
}

const Value* Node::dynamic(const std::string& dynamic_name) const {
  // Searched from the back, so that the latest entry wins when a name was set more than once.
  for (auto it = dynamics.rbegin(); it != dynamics.rend(); ++it) {
    if (it->name == dynamic_name) {
      return &it->value;
    }
  }
  return nullptr;
}

int Node::column_index(const std::string& column_name) const {
  for (size_t i = 0; i < columns.size(); ++i) {
    if (columns[i].name == column_name) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

namespace {

// Visits a node before its children, so results come in document order. A match does not stop the
// descent, and nested nodes of the same kind are found too.
void collect(const Node& n, Node::Kind kind, std::vector<const Node*>* out) {
  if (n.kind == kind) {
    out->push_back(&n);
  }
  for (const auto& c : n.children) {
    collect(*c, kind, out);
  }
}
}  // namespace

std::vector<const Node*> Document::nodes(Node::Kind kind) const {
  std::vector<const Node*> out;
  for (const auto& c : root.children) {
    collect(*c, kind, &out);
  }
  return out;
}

std::vector<const Node*> Document::tables(const std::string& name) const {
  std::vector<const Node*> out;
  for (const Node* n : nodes(Node::Kind::Table)) {
    if (n->name == name) {
      out.push_back(n);
    }
  }
  return out;
}

}  // namespace qor::output

namespace qor::output {

Rows::Rows(std::initializer_list<std::vector<Value>> rows) {
  for (const auto& row : rows) push_back(row);
}

Rows& Rows::operator=(std::initializer_list<std::vector<Value>> rows) {
  clear();
  for (const auto& row : rows) push_back(row);
  return *this;
}

Rows& Rows::operator=(const Rows& other) {
  // Without this test a self-assignment would clear the blocks before reading them.
  if (this == &other) return *this;
  blocks_.clear();
  count_ = 0;
  // Cells are put back in the same order and so keep their numbers. That keeps the copied row
  // starts and missing-text keys valid, and the text indices in the bits fit the copied texts_.
  for (size_t k = 0; k < other.count_; ++k)
    put(static_cast<Value::Kind>(other.kind_at(k)), other.bits_at(k));
  starts_ = other.starts_;
  texts_ = other.texts_;
  text_numbers_ = other.text_numbers_;
  last_text_ = other.last_text_;
  missing_texts_ = other.missing_texts_;
  return *this;
}

Value Rows::Row::at(size_t j) const {
  if (j >= count_) throw std::out_of_range("value past the end of the row");
  return (*this)[j];
}

std::vector<Value> Rows::Row::values() const {
  std::vector<Value> out;
  out.reserve(count_);
  for (size_t j = 0; j < count_; ++j) out.push_back((*this)[j]);
  return out;
}

Rows::Row Rows::at(size_t i) const {
  if (i >= size()) throw std::out_of_range("row past the end of the table");
  return (*this)[i];
}

void Rows::clear() {
  blocks_.clear();
  count_ = 0;
  starts_.clear();
  texts_.clear();
  text_numbers_.clear();
  last_text_.clear();
  missing_texts_.clear();
}

void Rows::push_back(const std::vector<Value>& row) {
  begin_row();
  for (const Value& v : row) add(v);
}

void Rows::add_double(double v) {
  uint64_t bits;
  // Copying the bits keeps a NaN's payload, which missing_code later needs to tell the codes
  // apart.
  std::memcpy(&bits, &v, sizeof bits);
  put(std::isnan(v) ? Value::Kind::Missing : Value::Kind::Number, bits);
}

void Rows::add_int(int64_t v) { put(Value::Kind::Integer, static_cast<uint64_t>(v)); }

void Rows::add_text(std::string_view text) {
  // The column is the number of cells already in the current row: with a row start of 12 and 14
  // cells in all, it is 2. Without a begun row, starts_.back() has nothing to read.
  const size_t column = count_ - starts_.back();
  put(Value::Kind::Text, text_index(text, column));
}

uint32_t Rows::text_index(std::string_view text, size_t column) {
  // Columns often repeat a value from row to row, so the column's last text is compared first,
  // which saves building a string and a map lookup.
  if (column < last_text_.size() && texts_[last_text_[column]] == text) {
    return last_text_[column];
  }
  auto [it, added] =
      text_numbers_.try_emplace(std::string(text), static_cast<uint32_t>(texts_.size()));
  if (added) texts_.emplace_back(text);
  // Columns skipped by the resize also get this index; it is a valid one, and the text comparison
  // above still decides whether it is used.
  if (column >= last_text_.size()) last_text_.resize(column + 1, it->second);
  last_text_[column] = it->second;
  return it->second;
}

void Rows::add(const Value& v) {
  switch (v.kind) {
    case Value::Kind::Null:
      add_null();
      return;
    case Value::Kind::Number: {
      uint64_t bits;
      std::memcpy(&bits, &v.number, sizeof bits);
      put(Value::Kind::Number, bits);
      return;
    }
    case Value::Kind::Missing:
      // Only a text that differs from the one derived from the number is kept. It is filed under
      // count_ before add_double, while that is still the number of the cell to come.
      if (v.text != missing_code(v.number)) missing_texts_[count_] = v.text;
      add_double(v.number);
      // add_double picks the kind from the number alone, so a missing value whose number is not
      // NaN would otherwise come back as a Number.
      kind_at(count_ - 1) = static_cast<uint8_t>(Value::Kind::Missing);
      return;
    case Value::Kind::Integer:
      add_int(v.integer);
      return;
    case Value::Kind::Text:
      add_text(v.text);
      return;
  }
}

Value Rows::cell(size_t k) const {
  Value v;
  v.kind = static_cast<Value::Kind>(kind_at(k));
  switch (v.kind) {
    case Value::Kind::Null:
      break;
    case Value::Kind::Number:
      std::memcpy(&v.number, &bits_at(k), sizeof v.number);
      break;
    case Value::Kind::Missing: {
      std::memcpy(&v.number, &bits_at(k), sizeof v.number);
      const auto it = missing_texts_.empty() ? missing_texts_.end() : missing_texts_.find(k);
      v.text = it != missing_texts_.end() ? it->second : missing_code(v.number);
      break;
    }
    case Value::Kind::Integer:
      v.integer = static_cast<int64_t>(bits_at(k));
      break;
    case Value::Kind::Text:
      v.text = texts_[bits_at(k)];
      break;
  }
  return v;
}

}  // namespace qor::output
