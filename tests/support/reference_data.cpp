/*
 * Loads recorded rows of numbers and measures how far apart two doubles lie, for tests that
 * compare results almost bit by bit.
 */
#include "tests/support/reference_data.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace kelvorin_test {

std::vector<std::vector<double>> read_reference_rows(const std::string& relative_path) {
  const std::string path = std::string(KELVORIN_REFERENCE_DIR) + "/" + relative_path;
  std::ifstream in(path);
  std::vector<std::vector<double>> rows;
  if (!in) {
    ADD_FAILURE() << "cannot read reference file " << path;
    return rows;
  }
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') {
      continue;
    }
    std::istringstream fields(line);
    std::vector<double> row;
    std::string field;
    while (fields >> field) {
      // strtod takes hexadecimal constants: 0x1.8p+1 reads as exactly 3.
      row.push_back(std::strtod(field.c_str(), nullptr));
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

int64_t ulp_distance(double a, double b) {
  // Map the doubles onto a line of integers that keeps their order.
  auto ordered = [](double x) {
    // The bits of negative doubles, read as integers, rise with magnitude, so they are mirrored
    // below zero: -0.0 maps to 0 as 0.0 does, and the smallest negative subnormal to -1.
    const auto bits = std::bit_cast<int64_t>(x);
    return bits < 0 ? std::numeric_limits<int64_t>::min() - bits : bits;
  };
  const int64_t ia = ordered(a);
  const int64_t ib = ordered(b);
  return ia > ib ? ia - ib : ib - ia;
}

}  // namespace kelvorin_test
