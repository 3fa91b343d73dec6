// The chunk kernel of the data pass: for every row width, row count, mix of
// dense and sparse rows, weights and special values, in the generic and the
// AVX build, the packed sums are those of the plain one-row-at-a-time update,
// bit for bit; rows with infinite or missing values keep the one-row rules.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "engine/fit/chunk_crossproducts.h"
#include "engine/module.h"
#include "host/missing.h"
#include "qorhost/platform_query.h"
#include "tests/support/host_fixture.h"

namespace {

// The plain update: row by row, P_ij += (x_i h) x_j for every non-zero x_i
// and j <= i; rows with h = 0 or a special missing value in h or the row are
// left out.
std::vector<double> one_row_at_a_time(const std::vector<double>& X, const std::vector<double>& h,
                                      int32_t d, std::vector<double> P) {
  auto special = [](double v) { return (std::bit_cast<uint64_t>(v) >> 48) == 0xFFFF; };
  for (size_t r = 0; r < h.size(); ++r) {
    const double* x = X.data() + r * static_cast<size_t>(d);
    bool skip = h[r] == 0.0 || special(h[r]);
    for (int32_t j = 0; j < d; ++j) skip = skip || special(x[j]);
    if (skip) continue;
    double* row = P.data();
    for (int32_t i = 0; i < d; ++i) {
      if (x[i] != 0.0) {
        const double a = x[i] * h[r];
        for (int32_t j = 0; j <= i; ++j) {
          const double t = a * x[j];
          row[j] = row[j] + t;
        }
      }
      row += i + 1;
    }
  }
  return P;
}

struct Case {
  const char* what;
  int32_t d;
  int32_t m;
  double density;    // share of non-zero elements (below 0: runs of 48 rows, dense and sparse)
  double zero_h;     // share of rows with h = 0
  int special_rows;  // rows given an infinity, a NaN or a special missing value
};

class ChunkCrossproducts : public kelvorin_test::HostFixture,
                           public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    const bool avx = GetParam();
    if (avx && qor::query_processor_features() == 0) GTEST_SKIP() << "the processor has no AVX";
    // The build is chosen from the processor-feature word the module keeps.
    session().host()->system->processor_features = avx ? kProcessorAvx : 0;
    mcn_main(session().host(), this);
  }
  void TearDown() override {
    session().host()->system->processor_features = qor::query_processor_features();
    mcn_main(session().host(), this);
    HostFixture::TearDown();
  }
};

TEST_P(ChunkCrossproducts, SameBitsAsTheOneRowUpdate) {
  const Case cases[] = {
      {"one column", 1, 7, 1.0, 0.0, 0},
      {"width 3, one row", 3, 1, 1.0, 0.0, 0},
      {"width 4, a full gather", 4, 32, 1.0, 0.0, 0},
      {"width 5, a gather and one row", 5, 33, 1.0, 0.1, 0},
      {"width 13", 13, 100, 1.0, 0.0, 0},
      {"width 50, a whole chunk", 50, 256, 1.0, 0.05, 0},
      {"width 50, sparse rows", 50, 256, 0.08, 0.0, 0},
      {"width 50, near the dense threshold", 50, 256, 0.25, 0.0, 0},
      {"width 61, dense with zeros", 61, 90, 0.6, 0.2, 0},
      {"width 50, infinities, NaN and missing values", 50, 256, 1.0, 0.05, 9},
      {"width 17, sparse with special rows", 17, 120, 0.15, 0.0, 6},
      {"width 50, dense and sparse runs", 50, 256, -1.0, 0.1, 3},
  };
  std::mt19937_64 g(20261215);
  std::uniform_real_distribution<double> u(-1, 1);
  const double specials[] = {std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(),
                             std::numeric_limits<double>::quiet_NaN(), missing::ordinary()};
  for (const auto& c : cases) {
    std::vector<double> X(static_cast<size_t>(c.m) * c.d);
    std::vector<double> h(static_cast<size_t>(c.m));
    for (size_t i = 0; i < X.size(); ++i) {
      const size_t r = i / static_cast<size_t>(c.d);
      const double density = c.density >= 0 ? c.density : (r / 48) % 2 == 0 ? 1.0 : 0.1;
      X[i] = std::fabs(u(g)) < density ? std::ldexp(u(g), int(g() % 40) - 20) : 0.0;
    }
    for (auto& w : h) w = std::fabs(u(g)) < c.zero_h ? 0.0 : 0.5 + std::fabs(u(g)) * 3;
    for (int s = 0; s < c.special_rows; ++s) {
      const size_t r = g() % static_cast<size_t>(c.m);
      const size_t j = g() % static_cast<size_t>(c.d);
      if (s % 5 == 4) {
        h[r] = std::numeric_limits<double>::infinity();  // an infinite weight
      } else {
        X[r * static_cast<size_t>(c.d) + j] = specials[s % 4];
        // Half of them with zeros around, where the one-row update skips.
        if (s % 2 == 0 && j > 0) X[r * static_cast<size_t>(c.d) + j - 1] = 0.0;
      }
    }
    // Sums that are under way: the kernel adds to them.
    std::vector<double> P0(static_cast<size_t>(c.d) * (c.d + 1) / 2);
    for (auto& v : P0) v = u(g);
    const auto want = one_row_at_a_time(X, h, c.d, P0);
    auto got = P0;
    std::vector<double> work(static_cast<size_t>(fit_chunk_work_length(c.d)), -7.0);
    fit_chunk_crossproducts(X.data(), h.data(), c.m, c.d, got.data(), work.data());
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
      // A NaN's sign follows the order of the operands the compiler chose
      // (an unoptimised build differs), so NaNs are only asked to be NaNs.
      if (std::isnan(want[i])) {
        ASSERT_TRUE(std::isnan(got[i])) << c.what << ", element " << i << ": " << got[i];
        continue;
      }
      ASSERT_EQ(std::bit_cast<uint64_t>(got[i]), std::bit_cast<uint64_t>(want[i]))
          << c.what << ", element " << i << ": " << got[i] << " against " << want[i];
    }
  }
}

TEST_P(ChunkCrossproducts, NothingToAdd) {
  std::vector<double> P{1, 2, 3};
  std::vector<double> work(static_cast<size_t>(fit_chunk_work_length(2)));
  const double X[] = {1, 2, 3, 4};
  const double zero_h[] = {0.0, 0.0};
  fit_chunk_crossproducts(X, zero_h, 2, 2, P.data(), work.data());
  fit_chunk_crossproducts(X, zero_h, 0, 2, P.data(), work.data());
  EXPECT_EQ(P, (std::vector<double>{1, 2, 3}));
}

INSTANTIATE_TEST_SUITE_P(Builds, ChunkCrossproducts, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Avx" : "Generic"; });

}  // namespace
