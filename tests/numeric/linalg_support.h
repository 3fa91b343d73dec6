// Shared helpers of the linear-algebra tests: reference fixtures, the
// deterministic matrix generator the fixture scripts mirror, packed-storage
// helpers and the switch between the two processor builds.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tests/support/host_fixture.h"

namespace linalg_test {

// A fixture file under tests/reference/linalg/: named arrays, each written as
// a line "name count" followed by count numbers; lines starting with '#' are
// comments.
using Fixture = std::map<std::string, std::vector<double>>;
Fixture read_fixture(const std::string& file);
// The array of that name; fails the test when it is missing.
const std::vector<double>& get(const Fixture& f, const std::string& name);

// The generator the fixture scripts mirror: xorshift64* from a seed, giving
// doubles in [-1, 1) with 53 significant bits, exact on both sides.
class Generator {
 public:
  explicit Generator(uint64_t seed) : state_(seed) {}
  double next();

 private:
  uint64_t state_;
};

// count values of the generator from seed.
std::vector<double> generated(size_t count, uint64_t seed);

// The diagonally dominant symmetric test matrix of order n from a seed, in
// packed storage: element (i, j), j < i, is the next generated value taken row
// by row, and (i, i) is the next value plus n. Positive definite.
std::vector<double> dominant_spd(int32_t n, uint64_t seed);

// The generated symmetric matrix of order n, packed: element (i, j), j <= i,
// is the next generated value taken row by row.
std::vector<double> generated_symmetric(int32_t n, uint64_t seed);

inline int64_t packed_at(int64_t i, int64_t j) {
  return i >= j ? i * (i + 1) / 2 + j : j * (j + 1) / 2 + i;
}
// Full row-major n x n matrix of a packed symmetric one, in long double.
std::vector<long double> full_of_packed(const std::vector<double>& p, int32_t n);
// Largest magnitude of the elements.
double max_abs(const std::vector<double>& v);

// Every element of got within 1e-12 of the largest |expect| of its expected
// value; what names the quantity in a failure.
void expect_close(const std::vector<double>& got, const std::vector<double>& expect,
                  const std::string& what);

// Whether this processor can run the AVX build.
bool avx_available();

// A host session whose processor-feature word a test can set, so that the
// dispatched routines take the chosen build.
class BuildHost : public kelvorin_test::HostFixture {
 protected:
  void use_build(bool avx);
};

}  // namespace linalg_test
