// Reading the reference values recorded under tests/reference/: text files of
// whitespace-separated numbers, one case a line, '#' starting a comment line.
// Numbers may be C hexadecimal floating constants, which read back exactly.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kelvorin_test {

// The rows of numbers of tests/reference/<relative_path>; fails the current
// test (and returns no rows) when the file cannot be read.
std::vector<std::vector<double>> read_reference_rows(const std::string& relative_path);

// The distance between two finite doubles in units in the last place: the
// number of representable doubles between them.
int64_t ulp_distance(double a, double b);

}  // namespace kelvorin_test
