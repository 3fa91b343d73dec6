// Further packed and triangular kernels: congruences by a triangular factor
// (with and without a row profile), products with transposes, products of two
// packed symmetric matrices, crossproduct and rank-one updates, against numpy,
// plus the index split and the empty shapes.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "numeric/cholesky.h"
#include "numeric/packed_kernels.h"
#include "numeric/packed_products.h"
#include "tests/numeric/linalg_support.h"

namespace {

using linalg_test::expect_close;
using linalg_test::Fixture;
using linalg_test::generated;
using linalg_test::get;
using linalg_test::packed_at;

// Inputs are regenerated from seeds that carry the order, and expected results are looked up by
// name plus order: for n = 7, A comes from seed 1007 and X T is compared with entry M1T7. A seed
// changed here without regenerating products.txt breaks the match.
TEST(PackedKernels, TriangularAndSymmetricProductsMatchNumpy) {
  const Fixture f = linalg_test::read_fixture("products.txt");
  for (int32_t n : {7, 25}) {
    SCOPED_TRACE(n);
    const std::string s = std::to_string(n);
    const std::vector<double> a = linalg_test::dominant_spd(n, 1000 + n);
    const std::vector<double> b = linalg_test::dominant_spd(n, 2000 + n);
    // The factor is read from the fixture instead of being computed, so this test does not depend
    // on packed_cholesky.
    const std::vector<double>& t = get(f, "T" + s);
    const std::vector<double> pm = generated(4 * n, 7000 + n);
    const std::vector<double> m1 = generated(5 * n, 8000 + n);
    std::vector<double> w(static_cast<size_t>(n) * n);
    // All-full profile: the profile forms must equal the plain ones.
    const std::vector<uint32_t> full_profile = [n] {
      std::vector<uint32_t> p(n);
      for (int32_t r = 0; r < n; ++r) {
        // An entry counts the elements row r keeps, ending at the diagonal, so r + 1 starts the
        // row at column 0 and leaves nothing to skip.
        p[r] = static_cast<uint32_t>(r + 1);
      }
      return p;
    }();
    // The sandwich kernels replace their second argument with the result, so the middle matrix B
    // is copied in again before each call. The scratch w is not cleared in between, so no call may
    // rely on its contents.
    std::vector<double> tat = b;
    packed_tri_sandwich(t.data(), tat.data(), n, w.data());
    expect_close(tat, get(f, "TAT" + s), "T A T'");
    tat = b;
    packed_tri_sandwich_profile(t.data(), tat.data(), n, w.data(), full_profile.data());
    expect_close(tat, get(f, "TAT" + s), "T A T' with profile");
    std::vector<double> ttat = b;
    packed_tri_sandwich_transposed(t.data(), ttat.data(), n, w.data());
    expect_close(ttat, get(f, "TtAT" + s), "T' A T");
    ttat = b;
    packed_tri_sandwich_transposed_profile(t.data(), ttat.data(), n, w.data(), full_profile.data());
    expect_close(ttat, get(f, "TtAT" + s), "T' A T with profile");
    std::vector<double> ttt = t;
    packed_tri_times_transpose(ttt.data(), n);
    expect_close(ttt, get(f, "TTt" + s), "T T'");
    ttt = t;
    packed_transpose_times_tri(ttt.data(), n);
    expect_close(ttt, get(f, "TtT" + s), "T' T");
    std::vector<double> m1t(5 * n);
    rows_times_packed_tri(m1.data(), t.data(), m1t.data(), 5, n);
    expect_close(m1t, get(f, "M1T" + s), "X T");
    std::vector<double> ab(static_cast<size_t>(n) * n), aa(a.size()), sym(a.size());
    packed_sym_product_full(a.data(), b.data(), ab.data(), n);
    expect_close(ab, get(f, "AB" + s), "A B");
    packed_sym_square(a.data(), aa.data(), n);
    expect_close(aa, get(f, "AA" + s), "A A");
    packed_symmetrized_product(a.data(), b.data(), sym.data(), n);
    expect_close(sym, get(f, "ABplusBA" + s), "A B + B A");
    std::vector<double> at(static_cast<size_t>(n) * n);
    packed_sym_times_tri(a.data(), t.data(), at.data(), n);
    expect_close(at, get(f, "AT" + s), "A T");
    const double sum = get(f, "PtAP_sum" + s)[0];
    EXPECT_NEAR(packed_quad_form_columns(pm.data(), a.data(), n, 4), sum, 1e-12 * std::fabs(sum));
    // Both crossproducts add to their output, which therefore starts at zero. X is 5 x n, so X'X
    // packs to the size of A, while X X' has order 5 and needs 5 * 6 / 2 = 15 elements.
    std::vector<double> mtm(a.size(), 0.0), mmt(15, 0.0);
    packed_crossprod_cols_add(m1.data(), 5, n, mtm.data());
    expect_close(mtm, get(f, "MtM" + s), "X' X");
    packed_crossprod_rows_add(m1.data(), 5, n, mmt.data());
    expect_close(mmt, get(f, "MMt" + s), "X X'");
    // The full-matrix quadratic form and the strided product.
    std::vector<double> full(static_cast<size_t>(n) * n);
    for (int32_t i = 0; i < n; ++i) {
      for (int32_t j = 0; j < n; ++j) {
        // The loop also asks for i < j, so packed_at has to give the mirrored element there for
        // the square to come out symmetric.
        full[i * n + j] = a[packed_at(i, j)];
      }
    }
    const std::vector<double> x = generated(n, 3000 + n);
    const double quad = get(f, "quad" + s)[0];
    EXPECT_NEAR(full_quad_form(x.data(), full.data(), n, 1), quad, 1e-12 * std::fabs(quad));
    // x sits at the even positions and 99 fills the odd ones, so a kernel that ignored the stride
    // of 2 would pull 99 into its sums.
    std::vector<double> x2(2 * n, 99.0), ax(n);
    for (int32_t i = 0; i < n; ++i) {
      x2[2 * i] = x[i];
    }
    packed_sym_times_vector_strided(x2.data(), a.data(), ax.data(), 2, n);
    expect_close(ax, get(f, "Ax" + s), "A x strided");
  }
}

TEST(PackedKernels, ProfilesSkipOnlyStoredZeros) {
  // A banded factor whose rows start late: the profile forms equal the plain
  // ones, and the transposed profile walk respects the envelope.
  const int32_t n = 6;
  std::vector<double> t(n * (n + 1) / 2, 0.0);
  // Each entry is the row's length up to and including the diagonal: row 3 keeps 3 elements,
  // columns 1 to 3, and row 4 keeps 2, columns 3 and 4.
  const uint32_t profile[n] = {1, 2, 2, 3, 2, 3};
  linalg_test::Generator g(143);
  for (int32_t r = 0; r < n; ++r) {
    // The first kept column is r - profile[r] + 1, for row 5 that is 5 - 3 + 1 = 3. Everything to
    // its left stays at the zero t was filled with, which is what lets the plain kernels serve as
    // the reference.
    for (int32_t c = r - static_cast<int32_t>(profile[r]) + 1; c <= r; ++c) {
      t[packed_at(r, c)] = g.next() + (c == r ? 2.0 : 0.0);
    }
  }
  const std::vector<double> a = linalg_test::dominant_spd(n, 31);
  std::vector<double> w(n * n), plain = a, prof = a;
  packed_tri_sandwich(t.data(), plain.data(), n, w.data());
  packed_tri_sandwich_profile(t.data(), prof.data(), n, w.data(), profile);
  for (size_t i = 0; i < a.size(); ++i) {
    EXPECT_NEAR(prof[i], plain[i], 1e-14) << i;
  }
  // The first pair of calls overwrote both copies, so the transposed pair starts from A again.
  plain = a;
  prof = a;
  packed_tri_sandwich_transposed(t.data(), plain.data(), n, w.data());
  packed_tri_sandwich_transposed_profile(t.data(), prof.data(), n, w.data(), profile);
  for (size_t i = 0; i < a.size(); ++i) {
    EXPECT_NEAR(prof[i], plain[i], 1e-14) << i;
  }
}

TEST(PackedKernels, FactorTimesTransposeRebuildsTheMatrix) {
  const int32_t n = 30;
  const std::vector<double> a = linalg_test::dominant_spd(n, 77);
  std::vector<double> t = a;
  for (int32_t k = 0; k < n; ++k) {
    // The factor is built in place, one call for each k in rising order, and T T' is then formed
    // in the same storage, so t should end up holding A again.
    packed_cholesky(k, t.data(), 0.0);
  }
  packed_tri_times_transpose(t.data(), n);
  for (size_t i = 0; i < a.size(); ++i) {
    EXPECT_NEAR(t[i], a[i], 1e-13 * n) << i;
  }
  // With order 1 the product is a plain square. The negative diagonal, which a Cholesky factor
  // would not have, shows that the sign drops out.
  double one[1] = {-3.0};
  packed_tri_times_transpose(one, 1);
  EXPECT_EQ(one[0], 9.0);
}

TEST(PackedKernels, IndexSplitInvertsThePackedIndex) {
  // Pairs are listed as row, column, whereas the function takes its column pointer first. It also
  // returns the row, which is why expect[q][0] is checked twice.
  const int64_t expect[][2] = {{0, 0}, {1, 0}, {1, 1}, {2, 0}};
  for (int64_t q = 0; q < 4; ++q) {
    int64_t col = -1, row = -1;
    EXPECT_EQ(packed_index_split(q, &col, &row), expect[q][0]);
    EXPECT_EQ(row, expect[q][0]);
    EXPECT_EQ(col, expect[q][1]);
  }
  // Rebuilding the index from the split must give q back: q = 7 splits into row 3 and column 1,
  // since 3 * 4 / 2 + 1 = 7.
  for (int64_t q = 0; q < 5000; q += 7) {
    int64_t col = -1, row = -1;
    packed_index_split(q, &col, &row);
    ASSERT_EQ(row * (row + 1) / 2 + col, q);
    ASSERT_LE(col, row);
  }
}

TEST(PackedKernels, RankOneUpdatesSkipZeros) {
  const double x[3] = {1, 0, 2};
  std::vector<double> p(6, 1.0);
  // A zero scale returns 0 and leaves p as it was; the calls that do update return 1.
  EXPECT_EQ(packed_rank1_add_scaled(x, 3, 0.0, p.data()), 0);
  EXPECT_EQ(p, std::vector<double>(6, 1.0));
  // Each element loses x[r] * x[c]: (2, 0) becomes 1 - 2 = -1 and (2, 2) becomes 1 - 4 = -3. The
  // unscaled call below adds the same products back, which restores the ones.
  EXPECT_EQ(packed_rank1_add_scaled(x, 3, -1.0, p.data()), 1);
  EXPECT_EQ(p, (std::vector<double>{0, 1, 1, -1, 1, -3}));
  EXPECT_EQ(packed_rank1_add(x, 3, p.data()), 1);
  EXPECT_EQ(p, (std::vector<double>{1, 1, 1, 1, 1, 1}));
  // NaN does not count as a zero scale, so the update runs and spoils p[0].
  EXPECT_EQ(packed_rank1_add_scaled(x, 3, std::nan(""), p.data()), 1);
  EXPECT_TRUE(std::isnan(p[0]));
  EXPECT_EQ(p[1], 1.0);  // row 1 skipped
  std::vector<double> m(6, 0.0);
  const double y[2] = {3, 4};
  mat_rank1_add(x, y, m.data(), 3, 2);
  EXPECT_EQ(m, (std::vector<double>{3, 4, 0, 0, 6, 8}));
}

TEST(PackedKernels, DotProductsTracesAndEmptyShapes) {
  const double x[6] = {1, 2, 3, 4, 5, 6};
  const double y[6] = {6, 5, 4, 3, 2, 1};
  EXPECT_EQ(vec_dot_same_stride(x, y, 3, 2), 1 * 6 + 3 * 4 + 5 * 2);
  // The count comes first, then one stride per vector: x is read at 0 and 3, y at 0 and 1.
  EXPECT_EQ(vec_dot_two_strides(x, y, 2, 3, 1), 1 * 6 + 4 * 5);
  EXPECT_EQ(packed_trace(x, 3), 1 + 3 + 6);
  EXPECT_EQ(packed_trace(x, 0), 0.0);
  EXPECT_EQ(vec_dot_same_stride(x, y, 0, 2), 0.0);
  EXPECT_EQ(full_quad_form(x, y, 0, 1), 0.0);
  EXPECT_EQ(packed_quad_form_columns(x, y, 0, 3), 0.0);
  EXPECT_EQ(packed_quad_form_columns(x, y, 3, 0), 0.0);
  // With no rows, X'X is a sum of nothing added to a 2 x 2 packed matrix and X X' has no elements,
  // so the sevens must survive both calls.
  std::vector<double> p(3, 7.0);
  packed_crossprod_cols_add(x, 0, 2, p.data());
  packed_crossprod_rows_add(x, 0, 2, p.data());
  EXPECT_EQ(p, std::vector<double>(3, 7.0));
  // At order 0 the kernels must leave the single element of a alone.
  double w[1];
  double a[1] = {5};
  packed_tri_sandwich(x, a, 0, w);
  packed_tri_times_transpose(a, 0);
  packed_transpose_times_tri(a, 0);
  EXPECT_EQ(a[0], 5.0);
}

}  // namespace
