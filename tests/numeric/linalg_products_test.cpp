// Packed symmetric products and forms: against numpy on generated matrices up
// to order 300, the accumulate and zero-skip rules, the empty shapes, and the
// two processor builds on integer data.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "numeric/cholesky.h"
#include "numeric/packed_products.h"
#include "tests/numeric/linalg_support.h"

namespace {

using linalg_test::expect_close;
using linalg_test::Fixture;
using linalg_test::generated;
using linalg_test::Generator;
using linalg_test::get;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The fixture is read on the first call and kept for the rest of the run, so the tests that use it
// share one parse and may hold the reference.
const Fixture& reference() {
  static const Fixture f = linalg_test::read_fixture("products.txt");
  return f;
}

// The inputs of one order, as the fixture script makes them.
struct Inputs {
  int32_t n;
  std::vector<double> a, b, x, y, t;
  // Members are initialised in the order they are declared, so a must stay ahead of t, which
  // starts as its copy. The body then turns that copy into the Cholesky factor in place, k rising
  // from 0, and leaves a intact.
  explicit Inputs(int32_t order)
      : n(order),
        a(linalg_test::dominant_spd(order, 1000 + order)),
        b(linalg_test::dominant_spd(order, 2000 + order)),
        x(generated(order, 3000 + order)),
        y(generated(order, 4000 + order)),
        t(a) {
    for (int32_t k = 0; k < n; ++k) {
      packed_cholesky(k, t.data(), 0.0);
    }
  }
};

TEST(PackedProducts, FormsAndVectorProductsMatchNumpy) {
  const Fixture& f = reference();
  for (int32_t n : {7, 25, 300}) {
    SCOPED_TRACE(n);
    const Inputs in(n);
    const std::string s = std::to_string(n);
    const double quad = get(f, "quad" + s)[0];
    EXPECT_NEAR(packed_quad_form(in.x.data(), in.a.data(), n, 1), quad, 1e-12 * std::fabs(quad));
    double rows_out = 0.0;
    // With a single row the sandwich has one element, the quadratic form itself, and the call is
    // made without a work buffer.
    packed_sandwich_rows(in.a.data(), n, in.x.data(), 1, &rows_out, nullptr, 0);
    EXPECT_NEAR(rows_out, quad, 1e-12 * std::fabs(quad));
    const double bil = get(f, "bilinear" + s)[0];
    // Terms of x' A y can cancel, so the result may be far smaller than its parts. The tolerance
    // therefore scales with the largest element of A x times n, not with the expected value.
    EXPECT_NEAR(packed_bilinear_form(in.x.data(), in.y.data(), in.a.data(), n), bil,
                1e-12 * linalg_test::max_abs(get(f, "Ax" + s)) * n);
    const double tr = get(f, "trace" + s)[0];
    EXPECT_NEAR(packed_trace_product(in.a.data(), in.b.data(), n), tr, 1e-12 * std::fabs(tr));
    std::vector<double> ax(n), tx(n);
    packed_sym_times_matrix(in.a.data(), in.x.data(), ax.data(), n, 1);
    packed_lower_tri_multiply(in.t.data(), in.x.data(), tx.data(), n, 1);
    expect_close(ax, get(f, "Ax" + s), "A x");
    expect_close(tx, get(f, "Tx" + s), "T x");
  }
}

TEST(PackedProducts, MatrixProductsMatchNumpy) {
  const Fixture& f = reference();
  for (int32_t n : {7, 25}) {
    SCOPED_TRACE(n);
    const Inputs in(n);
    const std::string s = std::to_string(n);
    // The row sandwiches and m1 take 5 x n matrices stored by rows, while q and p have n rows with
    // 3 and 4 columns. The packed results have 5 * 6 / 2 = 15 and 4 * 5 / 2 = 10 elements.
    const std::vector<double> lrows = generated(5 * n, 5000 + n);
    const std::vector<double> q = generated(3 * n, 6000 + n);
    const std::vector<double> p = generated(4 * n, 7000 + n);
    const std::vector<double> m1 = generated(5 * n, 8000 + n);
    std::vector<double> out(15);
    packed_sandwich_sparse(lrows.data(), in.a.data(), out.data(), 5, n, 0);
    expect_close(out, get(f, "LAL" + s), "sparse sandwich");
    std::vector<double> work(n);
    // out still holds the sparse result here. The final argument 0 makes the kernel overwrite it,
    // so no clearing is needed.
    packed_sandwich_rows(in.a.data(), n, lrows.data(), 5, out.data(), work.data(), 0);
    expect_close(out, get(f, "LAL" + s), "row sandwich");
    std::vector<double> pap(10), wm(n);
    packed_sandwich_cols(p.data(), in.a.data(), pap.data(), n, 4, wm.data(), 0);
    expect_close(pap, get(f, "PAP" + s), "column sandwich");
    // The triple product replaces its second argument, so it works on a copy of B.
    std::vector<double> aba = in.b;
    std::vector<double> w(static_cast<size_t>(n) * n);
    packed_sym_triple(in.a.data(), aba.data(), n, w.data());
    expect_close(aba, get(f, "ABA" + s), "A B A");
    std::vector<double> aq(3 * n), tq(3 * n), m1q(15);
    packed_sym_times_matrix(in.a.data(), q.data(), aq.data(), n, 3);
    packed_lower_tri_multiply(in.t.data(), q.data(), tq.data(), n, 3);
    mat_multiply(m1.data(), q.data(), m1q.data(), 5, n, 3);
    expect_close(aq, get(f, "AQ" + s), "A Q");
    expect_close(tq, get(f, "TQ" + s), "T Q");
    expect_close(m1q, get(f, "M1Q" + s), "M1 Q");
  }
}

TEST(PackedProducts, AccumulateFactorsAndAddFlag) {
  // V = [[2], [1, 3]], L = rows (1, 0), (1, 1): L V L' = [[2], [3, 7]].
  const double v[3] = {2, 1, 3};
  const double l[4] = {1, 0, 1, 1};
  const double lvl[3] = {2, 3, 7};
  // Zero means overwrite, and any other factor means add that multiple to what is there. With c =
  // 2 the outputs are 10 + 4 = 14, 20 + 6 = 26 and 30 + 14 = 44; with c = -1 they are 8, 17 and
  // 23.
  for (int32_t c : {0, -1, 2}) {
    double out[3] = {10, 20, 30};
    packed_sandwich_sparse(l, v, out, 2, 2, c);
    const double before[3] = {10, 20, 30};
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(out[i], c == 0 ? lvl[i] : lvl[i] * c + before[i]) << c << " " << i;
    }
    double cols[3] = {10, 20, 30};
    // P = L' (columns of P are the rows of L): the same product.
    const double p[4] = {1, 1, 0, 1};
    double w[2];
    packed_sandwich_cols(p, v, cols, 2, 2, w, c);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(cols[i], c == 0 ? lvl[i] : lvl[i] * c + before[i]) << c << " " << i;
    }
  }
  // The row form is checked with its last argument at 1, which adds the product to the ones: 1 + 2
  // = 3 and 1 + 7 = 8.
  double rows[3] = {1, 1, 1};
  double w[2];
  packed_sandwich_rows(v, 2, l, 2, rows, w, 1);
  EXPECT_EQ(rows[0], 3.0);
  EXPECT_EQ(rows[2], 8.0);
}

TEST(PackedProducts, ZeroCoefficientsSkipNonFiniteRows) {
  // V(1, 1) is not finite; L_i is zero at 1, so the element stays finite.
  const double v[3] = {2, 1, kInf};
  const double l[2] = {1, 0};
  double out[1] = {-1};
  // The zero coefficient at position 1 drops row 1 of V before its infinity is multiplied, since
  // infinity times 0 would give NaN. What remains is 1 * 2 * 1 = 2.
  packed_sandwich_sparse(l, v, out, 1, 2, 0);
  EXPECT_EQ(out[0], 2.0);
  // L_j enters whole: a non-finite V(0, 1) meets its zero coefficient.
  const double v01[3] = {2, kInf, 3};
  // Row 0 of V is not skipped, so its product with the whole of L_j includes infinity * 0, which
  // is NaN.
  packed_sandwich_sparse(l, v01, out, 1, 2, 0);
  EXPECT_TRUE(std::isnan(out[0]));
  const double lz[4] = {1, 0, 0, 0};  // L_1 = 0 gives 0 whatever L_0 and V hold
  double out3[3] = {-1, -1, -1};
  const double finite_v[3] = {2, 1, 3};
  packed_sandwich_sparse(lz, finite_v, out3, 2, 2, 0);
  EXPECT_EQ(out3[1], 0.0);
  EXPECT_EQ(out3[2], 0.0);
  // A NaN anywhere in L_j spreads once L_i has a non-zero coefficient.
  const double ln[4] = {1, 0, 0, kNaN};
  packed_sandwich_sparse(ln, finite_v, out3, 2, 2, 0);
  EXPECT_EQ(out3[0], 2.0);
  EXPECT_TRUE(std::isnan(out3[1]));
  // A NaN coefficient is not skipped.
  const double lnan[2] = {kNaN, 0};
  // NaN compares unequal to zero, so the skip test lets it through and it reaches the result.
  packed_sandwich_sparse(lnan, finite_v, out, 1, 2, 0);
  EXPECT_TRUE(std::isnan(out[0]));
  // The bilinear form skips zero x_i but never tests y.
  const double vinf[3] = {2, 1, kInf};
  const double x[2] = {1, 0};
  const double y[2] = {1, 1};
  // Row 0 alone contributes: 1 * (2 * 1 + 1 * 1) = 3. The next call gives the same value because
  // the infinity lies in the row that x[1] = 0 skips.
  EXPECT_EQ(packed_bilinear_form(x, y, finite_v, 2), 3.0);
  EXPECT_EQ(packed_bilinear_form(x, y, vinf, 2), 3.0);
  const double ynan[2] = {1, kNaN};
  EXPECT_TRUE(std::isnan(packed_bilinear_form(x, ynan, finite_v, 2)));
}

TEST(PackedProducts, EmptyShapes) {
  const double v[1] = {5};
  double out[3] = {7, 7, 7};
  // With no rows or columns in the outer factor the result has no elements, so out keeps its
  // sevens, and the null work pointers are accepted.
  packed_sandwich_sparse(v, v, out, 0, 3, 0);
  packed_sandwich_rows(v, 3, v, 0, out, nullptr, 0);
  packed_sandwich_cols(v, v, out, 3, 0, nullptr, 0);
  EXPECT_EQ(out[0], 7.0);
  // n = 0: zeros written with c = 0, unchanged otherwise.
  packed_sandwich_sparse(v, v, out, 2, 0, 0);
  EXPECT_EQ(out[0], 0.0);
  EXPECT_EQ(out[2], 0.0);
  // An order of 0 makes every sum empty. With a factor of 3 the kernel adds 3 * 0, so the fours
  // stay, whereas a factor of 0 writes the zeros themselves.
  double kept[3] = {4, 4, 4};
  packed_sandwich_sparse(v, v, kept, 2, 0, 3);
  EXPECT_EQ(kept[2], 4.0);
  double rows[3] = {4, 4, 4};
  double w[1];
  packed_sandwich_rows(v, 0, v, 2, rows, w, 0);
  EXPECT_EQ(rows[0], 0.0);
  EXPECT_EQ(rows[2], 0.0);
  EXPECT_EQ(packed_quad_form(v, v, 0, 1), 0.0);
  EXPECT_EQ(packed_bilinear_form(v, v, v, 0), 0.0);
  EXPECT_EQ(packed_trace_product(v, v, 0), 0.0);
}

TEST(PackedProducts, SparseQuadraticFormIsTheDenseOneBitForBit) {
  // Design-like rows: a few ones and a covariate among zeros, every element
  // nonzero, the first or the last alone, none.
  const std::vector<double> a = linalg_test::dominant_spd(40, 5);
  std::vector<double> dense = generated(40, 6);
  std::vector<double> design(40, 0.0);
  // The ones cover both ends, isolated positions and the adjacent pair 17 and 18.
  for (int i : {0, 3, 17, 18, 39}) design[static_cast<size_t>(i)] = 1.0;
  design[25] = -0.734;
  std::vector<double> first(40, 0.0), last(40, 0.0), none(40, 0.0);
  first[0] = 2.5;
  last[39] = -1.25;
  // The scratch list needs room for all 40 positions, because the dense row has no zeros to leave
  // out.
  std::vector<int32_t> index(40);
  for (const std::vector<double>* x : {&dense, &design, &first, &last, &none}) {
    const double want = packed_quad_form(x->data(), a.data(), 40, 1);
    const double got = packed_quad_form_nonzero(x->data(), a.data(), 40, index.data());
    // Comparing bit patterns is stricter than comparing doubles: it would tell -0.0 from 0.0,
    // which matters for the all-zero row.
    EXPECT_EQ(std::bit_cast<uint64_t>(got), std::bit_cast<uint64_t>(want)) << want;
  }
  EXPECT_EQ(packed_quad_form_nonzero(nullptr, nullptr, 0, nullptr), 0.0);
}

TEST(PackedProducts, StridesTriplesAndSmallOrders) {
  // x read at positions 0, 2, 4.
  const double a[6] = {1, 2, 3, 4, 5, 6};
  const double xs[5] = {1, 99, 2, 99, 3};
  const double xc[3] = {1, 2, 3};
  // Both calls should see x = (1, 2, 3), for which A x = (17, 23, 32) and the form is 17 + 46 + 96
  // = 159. Reading a 99 would change it.
  EXPECT_EQ(packed_quad_form(xs, a, 3, 2), packed_quad_form(xc, a, 3, 1));
  // k = 1 row sandwich is the quadratic form, bit for bit.
  double out = 0.0;
  const std::vector<double> big = linalg_test::dominant_spd(40, 5);
  const std::vector<double> x = generated(40, 6);
  // Exact equality, not closeness, is required here, so the one-row path has to add its terms with
  // the same rounding as packed_quad_form.
  packed_sandwich_rows(big.data(), 40, x.data(), 1, &out, nullptr, 0);
  EXPECT_EQ(std::bit_cast<uint64_t>(out),
            std::bit_cast<uint64_t>(packed_quad_form(x.data(), big.data(), 40, 1)));
  // A B A with the identity leaves B; with n = 1 it is b a^2.
  const double eye[6] = {1, 0, 1, 0, 0, 1};
  double b[6] = {1, 2, 3, 4, 5, 6};
  double w[9];
  packed_sym_triple(eye, b, 3, w);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(b[i], i + 1.0);
  }
  const double a1[1] = {3};
  double b1[1] = {2};
  // The order 1 case works out as 3 * 2 * 3 = 18.
  packed_sym_triple(a1, b1, 1, w);
  EXPECT_EQ(b1[0], 18.0);
}

class ProductBuilds : public linalg_test::BuildHost {};

TEST_F(ProductBuilds, BothBuildsAgreeOnIntegerMatrices) {
  if (!linalg_test::avx_available()) {
    GTEST_SKIP() << "no AVX";
  }
  // Integer data keeps every sum exact, so the builds must agree bit for bit.
  const int32_t n = 19, k = 4;
  std::vector<double> a(n * (n + 1) / 2), l(k * n), x(n), y(n);
  for (size_t i = 0; i < a.size(); ++i) {
    // The values run from -5 to 5 and include zeros, for example at i = 7, where 49 % 11 = 5. The
    // same pattern in l gives zeros such as i = 2, so the zero-skip branches are entered as well.
    a[i] = static_cast<double>((i * 7) % 11) - 5.0;
  }
  for (size_t i = 0; i < l.size(); ++i) {
    l[i] = static_cast<double>((i * 5) % 7) - 3.0;
  }
  for (int32_t i = 0; i < n; ++i) {
    x[i] = (i * 3) % 5 - 2.0;
    y[i] = (i * 2) % 7 - 3.0;
  }
  std::vector<double> results[2];
  for (int build = 0; build < 2; ++build) {
    use_build(build == 1);
    // Each build appends its outputs in one fixed order, so the position of a mismatch names the
    // kernel: 0 to 9 sparse sandwich, 10 to 19 row sandwich, 20 to 22 the three scalars, and 23 to
    // 60 the triangular product.
    std::vector<double>& r = results[build];
    std::vector<double> out(k * (k + 1) / 2), work(n), tq(n * 2);
    packed_sandwich_sparse(l.data(), a.data(), out.data(), k, n, 0);
    r.insert(r.end(), out.begin(), out.end());
    packed_sandwich_rows(a.data(), n, l.data(), k, out.data(), work.data(), 0);
    r.insert(r.end(), out.begin(), out.end());
    r.push_back(packed_quad_form(x.data(), a.data(), n, 1));
    r.push_back(packed_bilinear_form(x.data(), y.data(), a.data(), n));
    r.push_back(packed_trace_product(a.data(), a.data(), n));
    // Here a is read as a triangular factor instead of a symmetric matrix, and the first 19 * 2 =
    // 38 values of l serve as the right-hand matrix.
    packed_lower_tri_multiply(a.data(), l.data(), tq.data(), n, 2);
    r.insert(r.end(), tq.begin(), tq.end());
  }
  EXPECT_EQ(results[0], results[1]);
}

}  // namespace
