// Reading reference tables recorded as CSV under tests/reference/: a header
// row of column names, then rows of numbers; NA (or an empty cell) reads as
// NaN. Cells are plain: no quoting.
#pragma once

#include <string>
#include <vector>

namespace kelvorin_test {

struct ReferenceTable {
  std::vector<std::string> names;
  std::vector<std::vector<double>> rows;

  // Index of a column by name, or -1.
  int column(const std::string& name) const;
};

// The table of tests/reference/<relative_path>; fails the current test (and
// returns an empty table) when the file cannot be read or a cell is no number.
ReferenceTable read_reference_csv(const std::string& relative_path);

// The value of a named quantity of a reference table of one row (a header
// of the quantities' names and one row of their values); NaN and a test
// failure when the table has no such column.
double reference_value(const ReferenceTable& table, const std::string& name);

// A CSV file read as texts (as the host writes data sets): the header's
// names and each row's cells, quotes around a cell taken off.
struct TextTable {
  std::vector<std::string> names;
  std::vector<std::vector<std::string>> rows;

  // Index of a column by name, or -1.
  int column(const std::string& name) const;
};
// An empty table when the file cannot be read.
TextTable read_text_csv(const std::string& path);

}  // namespace kelvorin_test
