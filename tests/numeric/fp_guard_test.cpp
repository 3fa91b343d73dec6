// The floating-point convention around BLAS calls: flags cleared and every
// exception masked before the call, the first raised of overflow,
// divide-by-zero and invalid operation raised afterwards as the platform's
// exception of that kind.
#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <cmath>
#include <limits>
#include <vector>

#include "engine/kernel/vector.h"
#include "host/step_abort.h"
#include "numeric/fp_guard.h"
#include "tests/support/host_fixture.h"

namespace {

constexpr unsigned kFlagInvalid = 0x1;
constexpr unsigned kFlagDivideByZero = 0x4;
constexpr unsigned kFlagOverflow = 0x8;

class BlasGuard : public kelvorin_test::HostFixture {
 protected:
  // Runs f and returns the kinds of platform exceptions it raised.
  template <class F>
  std::vector<uint32_t> raised(F f) {
    std::vector<uint32_t> kinds;
    try {
      f();
    } catch (const boundary::PlatformFpException& e) {
      kinds.push_back(e.kind);
    }
    return kinds;
  }
};

TEST_F(BlasGuard, OverflowingDaxpyRaisesOverflowOnce) {
  std::vector<double> x(5, 1e308);
  std::vector<double> y(5, 1e308);
  const auto kinds = raised([&] { vec_axpy_from_strided(y.data(), x.data(), 1, 5, 10.0); });
  ASSERT_EQ(kinds.size(), 1u);
  EXPECT_EQ(kinds[0], boundary::kFpOverflow);
  EXPECT_TRUE(std::isinf(y[0]));  // the BLAS ran before the flags were read
}

TEST_F(BlasGuard, OverflowComesBeforeInvalid) {
  // inf - inf raises invalid, the huge product raises overflow: only the
  // overflow is raised.
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<double> x = {10.0, inf, 1.0, 1.0};
  std::vector<double> y = {0.0, -inf, 0.0, 0.0};
  const auto kinds = raised([&] { blas_daxpy_guarded(4, 1e308, x.data(), 1, y.data(), 1); });
  ASSERT_EQ(kinds.size(), 1u);
  EXPECT_EQ(kinds[0], boundary::kFpOverflow);
}

TEST_F(BlasGuard, InvalidAloneIsRaisedAsInvalid) {
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<double> x = {1.0, 1.0, 1.0};
  std::vector<double> y = {-inf, 0.0, 0.0};
  const auto kinds = raised([&] { blas_daxpy_guarded(3, inf, x.data(), 1, y.data(), 1); });
  ASSERT_EQ(kinds.size(), 1u);
  EXPECT_EQ(kinds[0], boundary::kFpInvalid);
}

TEST_F(BlasGuard, FlagsRaisedBeforeTheCallAreCleared) {
  // A flag left over from earlier arithmetic does not count against the call.
  _mm_setcsr(_mm_getcsr() | kFlagOverflow | kFlagDivideByZero | kFlagInvalid);
  std::vector<double> x = {1, 2, 3, 4};
  std::vector<double> y = {1, 1, 1, 1};
  const auto kinds = raised([&] { vec_axpy_to_strided(y.data(), 1, x.data(), 4, 0.5); });
  EXPECT_TRUE(kinds.empty());
  EXPECT_EQ(_mm_getcsr() & (kFlagOverflow | kFlagDivideByZero | kFlagInvalid), 0u);
  EXPECT_EQ(y, (std::vector<double>{1.5, 2, 2.5, 3}));
}

TEST_F(BlasGuard, CleanDasumLeavesNoFlag) {
  std::vector<double> x = {-1, 2, -3, 4, -5};
  double s = 0;
  const auto kinds = raised([&] { s = blas_dasum_guarded(5, x.data(), 1); });
  EXPECT_TRUE(kinds.empty());
  EXPECT_EQ(s, 15.0);
  EXPECT_EQ(_mm_getcsr() & (kFlagOverflow | kFlagDivideByZero | kFlagInvalid), 0u);
  EXPECT_EQ(blas_idamax(5, x.data(), 1), 5);
  EXPECT_EQ(blas_idamax(0, x.data(), 1), 0);
}

TEST_F(BlasGuard, StridedAxpyMatchesTheDefinition) {
  // y[i] += a x[i incx] and y[i incy] += a x[i], short vectors inline, longer
  // ones through the BLAS; the same arithmetic either way.
  for (int64_t n : {0, 1, 2, 3, 7}) {
    std::vector<double> x(static_cast<size_t>(3 * n + 1));
    for (size_t i = 0; i < x.size(); ++i) x[i] = 0.25 * static_cast<double>(i) - 1;
    std::vector<double> y(static_cast<size_t>(n), 1.0);
    vec_axpy_from_strided(y.data(), x.data(), 3, n, 2.0);
    for (int64_t i = 0; i < n; ++i) {
      EXPECT_EQ(y[static_cast<size_t>(i)], 1.0 + 2.0 * x[static_cast<size_t>(3 * i)]) << n;
    }
    std::vector<double> z(static_cast<size_t>(2 * n + 1), 1.0);
    vec_axpy_to_strided(z.data(), 2, x.data(), n, -1.0);
    for (int64_t i = 0; i < n; ++i) {
      EXPECT_EQ(z[static_cast<size_t>(2 * i)], 1.0 - x[static_cast<size_t>(i)]) << n;
      EXPECT_EQ(z[static_cast<size_t>(2 * i + 1)], 1.0);  // untouched between strides
    }
  }
  // a = 0 does nothing, not even with an infinite x; a NaN a is applied.
  std::vector<double> x = {std::numeric_limits<double>::infinity(), 1, 1};
  std::vector<double> y = {1, 1, 1};
  vec_axpy_from_strided(y.data(), x.data(), 1, 3, 0.0);
  EXPECT_EQ(y, (std::vector<double>{1, 1, 1}));
  vec_axpy_from_strided(y.data(), x.data() + 1, 1, 2, std::nan(""));
  EXPECT_TRUE(std::isnan(y[0]));
}

}  // namespace
