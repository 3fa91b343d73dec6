// The four-row dot products of the row projection: in both builds each of the
// four sums has the bits vec_dot gives for that row, for every length up to
// 13 (all tails of the lanes) and a long one, with values of mixed
// magnitudes whose sums depend on the order of the additions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "engine/kernel/vector.h"
#include "numeric/row_projection.h"
#include "tests/numeric/linalg_support.h"

namespace {

TEST(RowProjectionDots, EachSumIsTheDotOfItsRow) {
  for (int32_t n : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 301}) {
    std::vector<double> v = linalg_test::generated(n, 7 + n);
    std::vector<std::vector<double>> rows(4);
    for (int k = 0; k < 4; ++k) {
      rows[k] = linalg_test::generated(n, 100 * k + n);
      // Magnitudes from 1e-8 to 1e8, so that the order of the additions shows.
      for (int32_t i = 0; i < n; ++i) rows[k][i] *= std::pow(10.0, (i * 7 + k * 3) % 17 - 8);
    }
    double* const pointers[4] = {rows[0].data(), rows[1].data(), rows[2].data(), rows[3].data()};
    double generic[4], avx[4];
    row_projection_dots4_generic(v.data(), pointers, n, generic);
    if (linalg_test::avx_available()) {
      row_projection_dots4_avx(v.data(), pointers, n, avx);
    }
    for (int k = 0; k < 4; ++k) {
      const double expect = vec_dot(v.data(), rows[k].data(), n);
      EXPECT_EQ(std::memcmp(&generic[k], &expect, 8), 0) << "generic, n " << n << " row " << k;
      if (linalg_test::avx_available()) {
        EXPECT_EQ(std::memcmp(&avx[k], &expect, 8), 0) << "AVX, n " << n << " row " << k;
      }
    }
  }
}

}  // namespace
