// The data of the fitting benchmarks: y = 1 + 0.1 a - 0.2 b + 0.3 c + x + e
// with A 10, B 8, C 5 levels drawn uniformly and x, e standard normal, from
// one fixed seed, written as CSV (A, B, C, x, y). Also used by the tests that
// need the same data at a smaller size.
#pragma once

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>

namespace korvel_data {

inline void write_csv(const std::string& path, int64_t rows) {
  std::mt19937_64 rng(20261214);
  std::normal_distribution<double> normal;
  std::ofstream out(path);
  out << "A,B,C,x,y\n";
  char line[128];
  for (int64_t i = 0; i < rows; ++i) {
    const int a = static_cast<int>(rng() % 10);
    const int b = static_cast<int>(rng() % 8);
    const int c = static_cast<int>(rng() % 5);
    const double x = normal(rng);
    const double y = 1 + 0.1 * a - 0.2 * b + 0.3 * c + x + normal(rng);
    std::snprintf(line, sizeof line, "a%02d,b%d,c%d,%.6f,%.6f\n", a, b, c, x, y);
    out << line;
  }
}

}  // namespace korvel_data
