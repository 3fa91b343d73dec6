/*
 * Loads named reference arrays from text, builds reproducible matrices and compares results for
 * the linear-algebra tests. read_fixture and get return values, so they record a failure and carry
 * on instead of using the fatal ASSERT macros. The matrix builders draw from a fresh Generator row
 * by row, so changing the order of the draws changes the matrix a seed gives.
 */
#include "tests/numeric/linalg_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "engine/module.h"

namespace linalg_test {

Fixture read_fixture(const std::string& file) {
  const std::string path = std::string(KELVORIN_REFERENCE_DIR) + "/linalg/" + file;
  std::ifstream in(path);
  EXPECT_TRUE(in.good()) << "cannot read " << path;
  Fixture f;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') {
      continue;
    }
    std::istringstream head(line);
    std::string name;
    size_t count = 0;
    head >> name >> count;
    std::vector<double> values;
    values.reserve(count);
    // Whole lines are consumed, so a surplus on the last one makes the size differ from count and
    // is reported below.
    while (values.size() < count && std::getline(in, line)) {
      std::istringstream body(line);
      std::string token;
      while (body >> token) {
        values.push_back(std::strtod(token.c_str(), nullptr));
      }
    }
    EXPECT_EQ(values.size(), count) << name << " in " << file;
    f[name] = std::move(values);
  }
  return f;
}

const std::vector<double>& get(const Fixture& f, const std::string& name) {
  // Static, so the reference returned for a missing name stays valid.
  static const std::vector<double> empty;
  auto it = f.find(name);
  EXPECT_NE(it, f.end()) << "fixture array " << name << " missing";
  return it == f.end() ? empty : it->second;
}

double Generator::next() {
  // A zero state stays zero through these shifts, so the seed must be nonzero.
  state_ ^= state_ >> 12;
  state_ ^= state_ << 25;
  state_ ^= state_ >> 27;
  const uint64_t r = state_ * 2685821657736338717ull;
  // The top 53 bits scale to [0, 2) before the shift by one: r >> 11 equal to 2^52 gives 0.
  return static_cast<double>(r >> 11) * 0x1p-52 - 1.0;
}

std::vector<double> generated(size_t count, uint64_t seed) {
  Generator g(seed);
  std::vector<double> v(count);
  for (double& x : v) {
    x = g.next();
  }
  return v;
}

void expect_close(const std::vector<double>& got, const std::vector<double>& expect,
                  const std::string& what) {
  ASSERT_EQ(got.size(), expect.size()) << what;
  // An all-zero expect makes the tolerance 0, so only exact zeros pass.
  const double tol = 1e-12 * max_abs(expect);
  for (size_t i = 0; i < got.size(); ++i) {
    ASSERT_NEAR(got[i], expect[i], tol) << what << " element " << i;
  }
}

std::vector<double> dominant_spd(int32_t n, uint64_t seed) {
  Generator g(seed);
  std::vector<double> a(static_cast<size_t>(n) * (n + 1) / 2);
  for (int32_t i = 0; i < n; ++i) {
    for (int32_t j = 0; j <= i; ++j) {
      const double u = g.next();
      // For n = 3 the diagonal is at least 2, and the two other elements of a row are at most 1 in
      // magnitude.
      a[packed_at(i, j)] = i == j ? u + n : u;
    }
  }
  return a;
}

std::vector<double> generated_symmetric(int32_t n, uint64_t seed) {
  return generated(static_cast<size_t>(n) * (n + 1) / 2, seed);
}

std::vector<long double> full_of_packed(const std::vector<double>& p, int32_t n) {
  std::vector<long double> f(static_cast<size_t>(n) * n);
  for (int32_t i = 0; i < n; ++i) {
    for (int32_t j = 0; j < n; ++j) {
      f[static_cast<size_t>(i) * n + j] = p[packed_at(i, j)];
    }
  }
  return f;
}

double max_abs(const std::vector<double>& v) {
  double m = 0.0;
  for (double x : v) {
    // fmax drops a NaN operand, so NaN elements do not show in the result.
    m = std::fmax(m, std::fabs(x));
  }
  return m;
}

bool avx_available() { return __builtin_cpu_supports("avx"); }

void BuildHost::use_build(bool avx) {
  session().host()->system->processor_features = avx ? kProcessorAvx : 0;
  mcn_main(session().host(), this);
}

}  // namespace linalg_test
