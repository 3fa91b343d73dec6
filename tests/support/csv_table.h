// An output data set written as CSV, read back as texts: the header's names,
// then the rows' cells (RFC 4180 quoting taken off; one line a record).
#pragma once

#include <string>
#include <vector>

namespace kelvorin_test {

struct CsvTable {
  std::vector<std::string> names;
  std::vector<std::vector<std::string>> rows;
  // Index of a column by name, or -1.
  int column(const std::string& name) const;
  // A number cell; NaN for a missing value (NA, "." or empty) or no such
  // cell.
  double number(size_t row, const std::string& name) const;
};

// The cells of one line.
std::vector<std::string> split_csv_line(const std::string& line);
// The table of the file; empty when it cannot be read.
CsvTable read_csv_table(const std::string& path);

}  // namespace kelvorin_test
