/*
 * Reads a CSV file into texts and turns single cells into numbers on demand. read_csv_table splits
 * the header and each further line with split_csv_line; number finds the cell through column.
 */
#include "tests/support/csv_table.h"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace kelvorin_test {

int CsvTable::column(const std::string& name) const {
  for (size_t j = 0; j < names.size(); ++j) {
    if (names[j] == name) return static_cast<int>(j);
  }
  return -1;
}

double CsvTable::number(size_t row, const std::string& name) const {
  const int c = column(name);
  // Rows may be shorter than the header, so the cell index is checked against the row itself.
  if (c < 0 || row >= rows.size() || static_cast<size_t>(c) >= rows[row].size()) return NAN;
  const std::string& t = rows[row][static_cast<size_t>(c)];
  if (t.empty() || t == "." || t == "NA") return NAN;
  // strtod, not stod: a value below the smallest normal double (a tiny
  // probability) reads as itself instead of throwing out_of_range.
  char* end = nullptr;
  const double v = std::strtod(t.c_str(), &end);
  if (end == t.c_str()) throw std::invalid_argument("not a number: " + t);
  return v;
}

std::vector<std::string> split_csv_line(const std::string& line) {
  // Starting with one cell keeps back() valid and makes an empty line one empty cell.
  std::vector<std::string> cells(1);
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted) {
      // A doubled quote inside quotes is one literal quote: "a""b",c gives a"b and c.
      if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
        cells.back() += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        cells.back() += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      cells.emplace_back();
    } else {
      cells.back() += c;
    }
  }
  return cells;
}

CsvTable read_csv_table(const std::string& path) {
  CsvTable t;
  std::ifstream in(path);
  std::string line;
  if (!std::getline(in, line)) return t;
  t.names = split_csv_line(line);
  while (std::getline(in, line)) t.rows.push_back(split_csv_line(line));
  return t;
}

}  // namespace kelvorin_test
