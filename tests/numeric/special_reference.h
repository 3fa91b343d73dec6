// Reading the reference tables under tests/reference/ (comma-separated numbers,
// '#' comment lines) and measuring errors against them.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace reference {

using Row = std::vector<double>;

// All rows of tests/reference/<name>; fails the test when the file is missing.
inline std::vector<Row> read_table(const std::string& name) {
  std::vector<Row> rows;
  std::ifstream in(std::string(KELVORIN_REFERENCE_DIR) + "/" + name);
  EXPECT_TRUE(in.good()) << "missing reference table " << name;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') {
      continue;
    }
    Row row;
    std::stringstream fields(line);
    std::string field;
    while (std::getline(fields, field, ',')) {
      row.push_back(std::strtod(field.c_str(), nullptr));
    }
    rows.push_back(row);
  }
  EXPECT_FALSE(rows.empty()) << name;
  return rows;
}

// |got - want| / |want|; |got - want| when want is 0.
inline double relative_error(double got, double want) {
  const double diff = std::fabs(got - want);
  return want == 0.0 ? diff : diff / std::fabs(want);
}

// The error of a log probability L: absolute while |L| <= 1 (there it is the
// relative error of the probability), relative to |L| beyond (rounding of a
// log of size |L| carries |L| eps).
inline double log_error(double got, double want) {
  return std::fabs(got - want) / std::max(1.0, std::fabs(want));
}

// The largest error seen over a grid and where it was.
struct WorstError {
  double error = 0.0;
  double at = 0.0;
  void add(double e, double x) {
    if (!(e <= error)) {  // a NaN error counts as the worst
      error = e;
      at = x;
    }
  }
};

}  // namespace reference
