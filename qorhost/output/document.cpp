#include "qorhost/output/document.h"

#include <cmath>

#include "qorhost/formats.h"

namespace qor::output {

std::string missing_code(double value) {
  const std::string t = missing_text(value);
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
