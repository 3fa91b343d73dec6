#include "tests/support/json_tables.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kelvorin_test {

namespace {

using Json = nlohmann::json;

void gather(const Json& items, const std::string& name, std::vector<const Json*>* out) {
  for (const Json& item : items) {
    const std::string type = item.value("type", "");
    if (type == "group") gather(item["items"], name, out);
    if (type == "table" && item.value("name", "") == name) out->push_back(&item);
  }
}

// The index of the column, or -1.
int column_index(const Json& table, const std::string& column) {
  const Json& columns = table["columns"];
  for (size_t c = 0; c < columns.size(); ++c) {
    if (columns[c]["name"] == column) return static_cast<int>(c);
  }
  return -1;
}

}  // namespace

std::vector<const Json*> json_tables(const Json& items, const std::string& name) {
  std::vector<const Json*> out;
  gather(items, name, &out);
  return out;
}

double json_number(const Json& table, size_t row, const std::string& column) {
  const int c = column_index(table, column);
  if (c < 0) {
    ADD_FAILURE() << "no column " << column;
    return NAN;
  }
  const Json& v = table["rows"][row][static_cast<size_t>(c)];
  return v.is_number() ? v.get<double>() : NAN;
}

std::string json_text(const Json& table, size_t row, const std::string& column) {
  const int c = column_index(table, column);
  if (c < 0) return "";
  const Json& v = table["rows"][row][static_cast<size_t>(c)];
  return v.is_string() ? v.get<std::string>() : v.dump();
}

}  // namespace kelvorin_test
