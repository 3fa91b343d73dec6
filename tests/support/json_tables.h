// The tables of qor's JSON documents (qor --json): found by name through the
// groups, and their cells by row and column name.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace kelvorin_test {

// Every table of that name among the items, groups searched, in order.
std::vector<const nlohmann::json*> json_tables(const nlohmann::json& items,
                                               const std::string& name);
// A number cell; NaN for a missing value or text (a failure of the current
// test when the table has no such column).
double json_number(const nlohmann::json& table, size_t row, const std::string& column);
// A cell as text: the text, or the JSON of a number; empty when the table
// has no such column.
std::string json_text(const nlohmann::json& table, size_t row, const std::string& column);

}  // namespace kelvorin_test
