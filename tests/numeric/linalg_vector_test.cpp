// Vector kernels: results against high-precision sums and numpy products, the
// empty-vector values, the floating-point guard around the BLAS, and the two
// processor builds against each other.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "host/missing.h"
#include "host/step_abort.h"
#include "numeric/fp_guard.h"
#include "numeric/packed_kernels.h"
#include "numeric/vector_kernels.h"
#include "tests/numeric/linalg_support.h"

namespace {

using linalg_test::Fixture;
using linalg_test::get;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

uint64_t bits(double x) { return std::bit_cast<uint64_t>(x); }

const Fixture& reference() {
  static const Fixture f = linalg_test::read_fixture("vector_kernels.txt");
  return f;
}

// Both builds of a two-build routine, called through function pointers.
struct Build {
  const char* name;
  double (*sum)(const double*, int32_t);
  double (*max)(const double*, int32_t);
  void (*scale)(double*, const double*, int32_t, double);
  void (*copy_strided)(double*, int32_t, const double*, int32_t);
  double (*max_abs_strided)(const double*, int32_t, int32_t);
  double (*norm2)(int32_t, int32_t, const double*);
  double (*rows_dot)(const double*, int32_t, const double*, int32_t, int32_t);
};

const Build kGeneric{"generic",
                     vec_sum_generic,
                     vec_max_generic,
                     vec_scale_generic,
                     vec_copy_strided_generic,
                     vec_max_abs_strided_generic,
                     vec_norm2_scaled_generic,
                     packed_rows_dot_generic};
const Build kAvx{"avx",
                 vec_sum_avx,
                 vec_max_avx,
                 vec_scale_avx,
                 vec_copy_strided_avx,
                 vec_max_abs_strided_avx,
                 vec_norm2_scaled_avx,
                 packed_rows_dot_avx};

std::vector<Build> builds() {
  std::vector<Build> b{kGeneric};
  if (linalg_test::avx_available()) {
    b.push_back(kAvx);
  }
  return b;
}

TEST(VectorKernels, SumsNormsAndMaximaMatchHighPrecisionValues) {
  const Fixture& f = reference();
  const std::vector<double>& x = get(f, "x");
  const int32_t n = static_cast<int32_t>(x.size());
  double sum_abs = 0.0;
  for (double v : x) {
    sum_abs += std::fabs(v);
  }
  EXPECT_NEAR(vec_sum_abs(x.data(), n), get(f, "sum_abs")[0], 1e-14 * sum_abs);
  EXPECT_EQ(vec_max_abs(x.data(), n), get(f, "max_abs")[0]);
  for (const Build& b : builds()) {
    SCOPED_TRACE(b.name);
    EXPECT_NEAR(b.sum(x.data(), n), get(f, "sum")[0], 1e-14 * sum_abs);
    EXPECT_EQ(b.max(x.data(), n), get(f, "max")[0]);
    EXPECT_EQ(b.max_abs_strided(x.data(), 1, n), get(f, "max_abs")[0]);
    EXPECT_NEAR(b.norm2(n, 1, x.data()), get(f, "norm2")[0], 1e-15 * get(f, "norm2")[0]);
    EXPECT_NEAR(b.norm2((n + 2) / 3, 3, x.data()), get(f, "norm2_stride3")[0],
                1e-15 * get(f, "norm2_stride3")[0]);
    for (const char* which : {"big", "tiny"}) {
      const std::vector<double>& v = get(f, which);
      const double expect = get(f, std::string("norm2_") + which)[0];
      EXPECT_NEAR(b.norm2(static_cast<int32_t>(v.size()), 1, v.data()), expect, 4e-16 * expect)
          << which;
    }
  }
}

TEST(VectorKernels, PackedRowsDotMatchesNumpyForEveryPairOfRows) {
  const Fixture& f = reference();
  const std::vector<double>& a = get(f, "A");
  const std::vector<double>& b = get(f, "B");
  const std::vector<double>& ab = get(f, "rows_dot_AB");
  const int32_t n = 23;
  const double scale = linalg_test::max_abs(ab);
  for (const Build& build : builds()) {
    SCOPED_TRACE(build.name);
    for (int32_t i = 0; i < n; ++i) {
      for (int32_t j = 0; j < n; ++j) {
        const double got =
            build.rows_dot(a.data() + i * (i + 1) / 2, i, b.data() + j * (j + 1) / 2, j, n);
        ASSERT_NEAR(got, ab[i * n + j], 1e-14 * scale) << i << "," << j;
      }
    }
  }
  // Row a of A with itself is the squared length of row a of the full matrix.
  double len2 = 0.0;
  for (int32_t k = 0; k < n; ++k) {
    len2 += a[linalg_test::packed_at(5, k)] * a[linalg_test::packed_at(5, k)];
  }
  EXPECT_NEAR(packed_rows_dot(a.data() + 15, 5, a.data() + 15, 5, n), len2, 1e-14 * len2);
}

TEST(VectorKernels, BuildsAgreeBitForBitOnSmallIntegers) {
  if (!linalg_test::avx_available()) {
    GTEST_SKIP() << "no AVX";
  }
  // Sums of small integers are exact in any order, so both builds must give
  // the same bits; lengths cover the remainder loops of both lane widths.
  for (int32_t n : {0, 1, 3, 4, 7, 8, 9, 15, 16, 17, 31, 100}) {
    std::vector<double> x(static_cast<size_t>(n) + 1);
    for (int32_t i = 0; i <= n; ++i) {
      x[i] = static_cast<double>((i * 37) % 23) - 11.0;
    }
    SCOPED_TRACE(n);
    EXPECT_EQ(bits(vec_sum_generic(x.data(), n)), bits(vec_sum_avx(x.data(), n)));
    EXPECT_EQ(bits(vec_max_generic(x.data(), n)), bits(vec_max_avx(x.data(), n)));
    EXPECT_EQ(vec_max_abs_strided_generic(x.data(), 1, n), vec_max_abs_strided_avx(x.data(), 1, n));
    // The norm divides by the largest magnitude: with 8 the ratios stay exact.
    std::vector<double> y(x.size());
    for (int32_t i = 0; i <= n; ++i) {
      y[i] = i == 0 ? -8.0 : static_cast<double>((i * 5) % 17) - 8.0;
    }
    EXPECT_EQ(bits(vec_norm2_scaled_generic(n, 1, y.data())),
              bits(vec_norm2_scaled_avx(n, 1, y.data())));
    std::vector<double> p(static_cast<size_t>(n) * (n + 1) / 2 + 1);
    for (size_t k = 0; k < p.size(); ++k) {
      p[k] = static_cast<double>((k * 13) % 9) - 4.0;
    }
    for (int32_t a = 0; a < n; a += 3) {
      for (int32_t b = 0; b < n; b += 2) {
        EXPECT_EQ(
            packed_rows_dot_generic(p.data() + a * (a + 1) / 2, a, p.data() + b * (b + 1) / 2, b,
                                    n),
            packed_rows_dot_avx(p.data() + a * (a + 1) / 2, a, p.data() + b * (b + 1) / 2, b, n));
      }
    }
    std::vector<double> g(x.size() * 2, -1.0), v(x.size() * 2, -1.0);
    vec_scale_generic(g.data(), x.data(), n, -0.5);
    vec_scale_avx(v.data(), x.data(), n, -0.5);
    EXPECT_EQ(g, v);
    vec_copy_strided_generic(g.data(), 2, x.data(), n);
    vec_copy_strided_avx(v.data(), 2, x.data(), n);
    EXPECT_EQ(g, v);
  }
}

TEST(VectorKernels, EmptyVectorsGiveTheirStatedValues) {
  const double x[1] = {5.0};
  for (int32_t n : {0, -3}) {
    EXPECT_EQ(vec_sum_abs(x, n), 0.0);
    EXPECT_EQ(vec_sum(x, n), 0.0);
    EXPECT_EQ(vec_max_abs(x, n), 0.0);
    EXPECT_EQ(bits(vec_max(x, n)), bits(missing::ordinary()));
    EXPECT_EQ(vec_norm2_scaled(n, 1, x), 0.0);
    EXPECT_EQ(packed_rows_dot(x, 0, x, 0, n), 0.0);
    EXPECT_EQ(packed_col_dot(x, 0, x, n), 0.0);
  }
  double y[1] = {2.0};
  vec_axpy(y, x, 0, 3.0);
  vec_axpy_into(y, y, x, 0, 3.0);
  vec_add(y, y, x, 0);
  vec_scale(y, x, 0, 3.0);
  vec_add_scalar(y, x, 0, 3.0);
  vec_add_scaled(y, y, x, 0, 3.0);
  EXPECT_EQ(y[0], 2.0);
}

TEST(VectorKernels, ScaledAdditionsFollowTheirZeroAndNaNRules) {
  const double x[5] = {kNaN, kInf, -kInf, 1.0, 2.0};
  const double y[5] = {1.0, 2.0, 3.0, 4.0, 5.0};
  // a = 0 into another array copies y even where x is not finite.
  for (int32_t n : {5}) {
    double dst[5] = {};
    vec_axpy_into(dst, y, x, n, 0.0);
    for (int i = 0; i < n; ++i) {
      EXPECT_EQ(dst[i], y[i]);
    }
  }
  // Long copies take the block-copy path: same result.
  std::vector<double> longy(20), longx(20, kNaN), longdst(20);
  for (int i = 0; i < 20; ++i) {
    longy[i] = i;
  }
  vec_axpy_into(longdst.data(), longy.data(), longx.data(), 20, 0.0);
  EXPECT_EQ(longdst, longy);
  // a = 0 in place leaves y untouched; vec_axpy likewise.
  double in_place[5] = {1.0, 2.0, 3.0, 4.0, 5.0};
  vec_axpy_into(in_place, in_place, x, 5, 0.0);
  vec_axpy(in_place, x, 5, 0.0);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(in_place[i], y[i]);
  }
  // A NaN factor is applied, in place (inline and BLAS lengths) and not.
  for (int32_t n : {1, 2, 4}) {
    double a[4] = {1.0, 2.0, 3.0, 4.0};
    const double ones[4] = {1.0, 1.0, 1.0, 1.0};
    vec_axpy(a, ones, n, kNaN);
    double b[4] = {1.0, 2.0, 3.0, 4.0};
    vec_axpy_into(b, b, ones, n, kNaN);
    double c[4] = {};
    vec_axpy_into(c, a, ones, n, kNaN);
    for (int i = 0; i < n; ++i) {
      EXPECT_TRUE(std::isnan(a[i]) && std::isnan(b[i]) && std::isnan(c[i])) << n << " " << i;
    }
  }
  // Values: in place through the BLAS and inline, and into another array.
  for (int32_t n : {1, 2, 3, 5}) {
    double in[5] = {1.0, 2.0, 3.0, 4.0, 5.0};
    double out[5] = {};
    const double v[5] = {10.0, 20.0, 30.0, 40.0, 50.0};
    vec_axpy_into(in, in, v, n, 0.5);
    vec_axpy_into(out, y, v, n, 0.5);
    double sum_in[5] = {1.0, 2.0, 3.0, 4.0, 5.0};
    double sum_out[5] = {};
    vec_add(sum_in, sum_in, v, n);
    vec_add(sum_out, y, v, n);
    for (int i = 0; i < n; ++i) {
      EXPECT_EQ(in[i], y[i] + 0.5 * v[i]);
      EXPECT_EQ(out[i], y[i] + 0.5 * v[i]);
      EXPECT_EQ(sum_in[i], y[i] + v[i]);
      EXPECT_EQ(sum_out[i], y[i] + v[i]);
    }
  }
}

TEST(VectorKernels, StridedCopiesScalingAndScalars) {
  const double x[4] = {1.0, -2.0, 3.0, -4.0};
  double dst[8] = {};
  vec_copy_strided(dst, 2, x, 4);
  EXPECT_EQ(dst[0], 1.0);
  EXPECT_EQ(dst[2], -2.0);
  EXPECT_EQ(dst[6], -4.0);
  EXPECT_EQ(dst[1], 0.0);
  double back[4] = {};
  vec_gather_strided(back, dst, 2, 4);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(back[i], x[i]);
  }
  EXPECT_EQ(vec_max_abs_strided(dst, 2, 4), 4.0);
  EXPECT_EQ(vec_max(x, 4), 3.0);
  double s[4];
  std::copy(x, x + 4, s);
  vec_scale(s, s, 4, -2.0);
  EXPECT_EQ(s[3], 8.0);
  vec_add_scalar(s, s, 4, 1.0);
  EXPECT_EQ(s[0], -1.0);
  EXPECT_EQ(vec_max_abs(x, 4), 4.0);
  // IDAMAX picks the first of equal magnitudes; the result is the magnitude.
  const double ties[3] = {-7.0, 7.0, 1.0};
  EXPECT_EQ(vec_max_abs(ties, 3), 7.0);
}

TEST(VectorKernels, ScaledNormSkipsNegligibleElements) {
  const double v[2] = {3.0, 4.0};
  EXPECT_EQ(vec_norm2_scaled(2, 1, v), 5.0);
  const double zeros[3] = {0.0, -0.0, 0.0};
  EXPECT_EQ(vec_norm2_scaled(3, 1, zeros), 0.0);
  // An element whose ratio to the largest magnitude is lost in 1 + t leaves
  // the result exactly as without it.
  const double with_tiny[3] = {3.0, 4.0, 1e-17};
  EXPECT_EQ(vec_norm2_scaled(3, 1, with_tiny), 5.0);
  // Strided: (3, x, 4) at stride 2.
  const double strided[3] = {3.0, 99.0, -4.0};
  EXPECT_EQ(vec_norm2_scaled(2, 2, strided), 5.0);
}

TEST(VectorKernels, PackedCopiesAndColumnProducts) {
  // Row-major 4 x 4 matrix; the trailing block from row/column 2 (1-based).
  const double src[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  double packed[6] = {};
  packed_from_submatrix(src, packed, 2, 4, 4);
  const double expect[6] = {6, 10, 11, 14, 15, 16};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(packed[i], expect[i]);
  }
  // Expansion in place: the packed rows sit at the start of the full array.
  std::vector<double> full(9, -1.0);
  std::copy(packed, packed + 6, full.begin());
  packed_to_full(full.data(), full.data(), 3);
  const double sym[9] = {6, 10, 14, 10, 11, 15, 14, 15, 16};
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ(full[i], sym[i]) << i;
  }
  // Column 1 from the diagonal down: A(1,1) x1 + A(2,1) x2 = 11*2 + 15*3.
  const double x[3] = {100.0, 2.0, 3.0};
  EXPECT_EQ(packed_col_dot(packed + 2, 1, x, 3), 67.0);
  EXPECT_EQ(packed_col_dot(packed, 0, x, 3), 600.0 + 20.0 + 42.0);
}

TEST(VectorKernels, RankOneUpdateSkipsMissingAndZeroWeights) {
  const double v[3] = {1.0, 0.0, 2.0};
  std::vector<double> p(6, 1.0);
  EXPECT_EQ(packed_rank1_update(v, 3, 2.0, p.data()), 1);
  // P + 2 v v': row 1 (v_1 = 0) is untouched.
  const double expect[6] = {3.0, 1.0, 1.0, 5.0, 1.0, 9.0};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(p[i], expect[i]) << i;
  }
  const std::vector<double> before = p;
  const double with_missing[3] = {1.0, missing::letter('A'), 2.0};
  EXPECT_EQ(packed_rank1_update(with_missing, 3, 1.0, p.data()), 0);
  EXPECT_EQ(packed_rank1_update(v, 3, missing::ordinary(), p.data()), 0);
  EXPECT_EQ(packed_rank1_update(v, 3, 0.0, p.data()), 0);
  EXPECT_EQ(p, before);
  // A NaN that is not a special missing value is applied.
  const double with_nan[3] = {1.0, kNaN, 0.0};
  EXPECT_EQ(packed_rank1_update(with_nan, 3, 1.0, p.data()), 1);
  EXPECT_TRUE(std::isnan(p[1]) && std::isnan(p[2]));
  EXPECT_EQ(p[0], before[0] + 1.0);
  EXPECT_EQ(packed_rank1_update(v, 0, 1.0, p.data()), 1);
}

// The guard around DAXPY and DASUM needs the host: the platform exception is
// a host service that ends the step.
class VectorGuard : public kelvorin_test::HostFixture {};

uint32_t raised_kind(const std::function<void()>& f) {
  try {
    f();
  } catch (const boundary::PlatformFpException& e) {
    return e.kind;
  }
  return 0;
}

TEST_F(VectorGuard, OverflowingDaxpyStoresItsResultsThenRaisesOverflow) {
  double y[4] = {1.0, 1e308, 2.0, 3.0};
  const double x[4] = {1.0, 1e308, 1.0, 1.0};
  EXPECT_EQ(raised_kind([&] { vec_axpy(y, x, 4, 1.0); }), boundary::kFpOverflow);
  EXPECT_EQ(y[0], 2.0);
  EXPECT_EQ(y[1], kInf);
  EXPECT_EQ(y[3], 4.0);
  // An invalid product (infinity times zero) raises the invalid exception.
  double z[3] = {0.0, 0.0, 0.0};
  const double zero[3] = {0.0, 0.0, 0.0};
  EXPECT_EQ(raised_kind([&] { vec_axpy_into(z, z, zero, 3, kInf); }), boundary::kFpInvalid);
  // Inline lengths do not go through the guard.
  double w[2] = {1e308, 1e308};
  EXPECT_EQ(raised_kind([&] { vec_axpy(w, w, 2, 1.0); }), 0u);
  EXPECT_EQ(w[0], kInf);
  // DASUM that overflows.
  const double huge[3] = {1.7e308, 1.7e308, 1.0};
  EXPECT_EQ(raised_kind([&] { vec_sum_abs(huge, 3); }), boundary::kFpOverflow);
  // Rows of three or more elements of a rank-one update go through DAXPY.
  const double v[3] = {1e160, 1e160, 1e160};
  std::vector<double> p(6, 0.0);
  EXPECT_EQ(raised_kind([&] { packed_rank1_update(v, 3, 1.0, p.data()); }), boundary::kFpOverflow);
}

TEST_F(VectorGuard, OverflowWinsOverDivideByZeroAndInvalid) {
  volatile double zero = 0.0;
  volatile double big = 1e308;
  EXPECT_EQ(raised_kind([&] {
              fp_guard_begin();
              volatile double q = 1.0 / zero;
              volatile double o = big * 10.0;
              volatile double i = zero / zero;
              (void)q, (void)o, (void)i;
              fp_guard_end();
            }),
            boundary::kFpOverflow);
  EXPECT_EQ(raised_kind([&] {
              fp_guard_begin();
              volatile double i = zero / zero;
              volatile double q = 1.0 / zero;
              (void)q, (void)i;
              fp_guard_end();
            }),
            boundary::kFpDivideByZero);
}

class VectorDispatch : public linalg_test::BuildHost {};

TEST_F(VectorDispatch, TheFeatureWordChoosesTheBuild) {
  if (!linalg_test::avx_available()) {
    GTEST_SKIP() << "no AVX";
  }
  // A sum whose partial sums differ between the lane widths.
  std::vector<double> x(64);
  for (size_t i = 0; i < x.size(); ++i) {
    x[i] = (i % 4 == 0) ? 1e16 : ((i % 4 == 2) ? -1e16 : 1.0);
  }
  const double g = vec_sum_generic(x.data(), 64);
  const double a = vec_sum_avx(x.data(), 64);
  ASSERT_NE(bits(g), bits(a));
  use_build(false);
  EXPECT_EQ(bits(vec_sum(x.data(), 64)), bits(g));
  use_build(true);
  EXPECT_EQ(bits(vec_sum(x.data(), 64)), bits(a));
}

}  // namespace
