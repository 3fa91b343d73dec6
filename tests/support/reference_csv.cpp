/*
 * Loads CSV files into tables that are looked up by column name. Both readers cut lines with
 * split_cells; read_reference_csv then converts each cell to a number and reports problems as test
 * failures, while read_text_csv keeps the text and stays silent. Callers find a column's index
 * with column and use it on the rows, which may be shorter than the header, since no width is
 * checked on reading.
 */
#include "tests/support/reference_csv.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>

namespace kelvorin_test {
namespace {

// Splits at each comma, even one between quotes. The carriage return goes first, so that a closing
// quote before it is still seen as the last character.
std::vector<std::string> split_cells(const std::string& line) {
  std::vector<std::string> cells;
  std::string cell;
  std::istringstream in(line);
  while (std::getline(in, cell, ',')) {
    if (!cell.empty() && cell.back() == '\r') {
      cell.pop_back();
    }
    if (cell.size() >= 2 && cell.front() == '"' && cell.back() == '"') {
      cell = cell.substr(1, cell.size() - 2);
    }
    cells.push_back(cell);
  }
  // getline yields nothing after a final comma, so the empty last cell is added here: "1,2," gives
  // "1", "2" and "".
  if (!line.empty() && line.back() == ',') {
    cells.emplace_back();
  }
  return cells;
}

}  // namespace

int ReferenceTable::column(const std::string& name) const {
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

ReferenceTable read_reference_csv(const std::string& relative_path) {
  ReferenceTable table;
  const std::string path = std::string(KELVORIN_REFERENCE_DIR) + "/" + relative_path;
  std::ifstream in(path);
  if (!in) {
    ADD_FAILURE() << "cannot read " << path;
    return table;
  }
  std::string line;
  if (!std::getline(in, line)) {
    ADD_FAILURE() << path << " has no header row";
    return table;
  }
  table.names = split_cells(line);
  int line_number = 1;
  while (std::getline(in, line)) {
    // Counted before blank lines are skipped, so that messages name the line of the file.
    ++line_number;
    if (line.empty() || line == "\r") {
      continue;
    }
    std::vector<double> row;
    for (const std::string& cell : split_cells(line)) {
      if (cell.empty() || cell == "NA") {
        row.push_back(std::numeric_limits<double>::quiet_NaN());
        continue;
      }
      char* end = nullptr;
      const double v = std::strtod(cell.c_str(), &end);
      // The whole cell must be a number: "1.5x" leaves end at the x and fails, and the rows read
      // so far are dropped.
      if (end == cell.c_str() || *end != '\0') {
        ADD_FAILURE() << path << ":" << line_number << ": not a number: " << cell;
        return ReferenceTable{};
      }
      row.push_back(v);
    }
    table.rows.push_back(std::move(row));
  }
  return table;
}

// Looks at the first row only; a row too short to reach the column counts as a missing value.
double reference_value(const ReferenceTable& table, const std::string& name) {
  const int c = table.column(name);
  if (c < 0 || table.rows.empty() || static_cast<size_t>(c) >= table.rows[0].size()) {
    ADD_FAILURE() << "no reference value " << name;
    return std::numeric_limits<double>::quiet_NaN();
  }
  return table.rows[0][static_cast<size_t>(c)];
}

int TextTable::column(const std::string& name) const {
  for (size_t j = 0; j < names.size(); ++j) {
    if (names[j] == name) return static_cast<int>(j);
  }
  return -1;
}

TextTable read_text_csv(const std::string& path) {
  TextTable t;
  std::ifstream in(path);
  std::string line;
  if (!std::getline(in, line)) return t;
  t.names = split_cells(line);
  while (std::getline(in, line)) t.rows.push_back(split_cells(line));
  return t;
}

}  // namespace kelvorin_test
