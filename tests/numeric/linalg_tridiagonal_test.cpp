// Tridiagonal bisection, inverse iteration and cluster bases: hand-checked
// small cases, the slow-iteration codes, index bounds, and matrices that are
// not finite (which must end with a failure, never hang).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "numeric/tridiagonal.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// A workspace of 9n doubles holding d, e and e2 = e^2.
struct Form {
  int32_t n;
  std::vector<double> w;
  Form(std::vector<double> d, std::vector<double> e) : n(static_cast<int32_t>(d.size())) {
    w.assign(9 * static_cast<size_t>(n), 0.0);
    for (int32_t i = 0; i < n; ++i) {
      w[i] = d[i];
      w[n + i] = e[i];
      w[2 * n + i] = e[i] * e[i];
    }
  }
  double* data() { return w.data(); }
  double* e2() { return w.data() + 2 * n; }
  double* work() { return w.data() + 4 * n; }
};

struct Values {
  int32_t r;
  std::vector<double> w;
  std::vector<int32_t> ind;
};

Values bisect(Form& f, int32_t m, double eps1 = 0.0) {
  const int32_t count = m < 0 ? -m : m;
  Values v{0, std::vector<double>(count, -99.0), std::vector<int32_t>(count, -99)};
  v.r = tridiagonal_bisection(f.n, m, eps1, f.data(), v.w.data(), v.ind.data(), f.work());
  return v;
}

TEST(Bisection, DiagonalMatrixGivesTagsOfItsBlocks) {
  Form f({1, 3, 2}, {0, 0, 0});
  const Values v = bisect(f, 3);
  EXPECT_EQ(v.r, 3);
  EXPECT_EQ(v.w, (std::vector<double>{3, 2, 1}));
  EXPECT_EQ(v.ind, (std::vector<int32_t>{2, 3, 1}));
  EXPECT_EQ(f.e2()[0], 2.0);
}

TEST(Bisection, LargestAndSmallestOfATwoByTwo) {
  Form f({2, 2}, {0, 1});
  Values v = bisect(f, 2);
  EXPECT_EQ(v.r, 2);
  EXPECT_NEAR(v.w[0], 3.0, 1e-15);
  EXPECT_NEAR(v.w[1], 1.0, 1e-15);
  Form g({2, 2}, {0, 1});
  v = bisect(g, -1);
  EXPECT_EQ(v.r, 1);
  EXPECT_NEAR(v.w[0], 1.0, 1e-15);
  EXPECT_EQ(g.e2()[0], 0.0);
}

TEST(Bisection, ZeroEigenvalueIsExactAndOneByOneIsItsElement) {
  // [[1, 2], [2, 4]] has eigenvalues 5 and 0; with a tolerance of 0.5 the
  // final bracket of 0 straddles zero and gives exactly 0.
  Form f({1, 4}, {0, 2});
  const Values v = bisect(f, 2, 0.5);
  EXPECT_EQ(v.w[1], 0.0);
  Form g({1, 4}, {0, 2});
  const Values fine = bisect(g, 2);
  EXPECT_NEAR(fine.w[0], 5.0, 1e-15);
  EXPECT_NEAR(fine.w[1], 0.0, 1e-15);
  Form one({-4.5}, {0});
  const Values o = bisect(one, 1);
  EXPECT_EQ(o.r, 1);
  EXPECT_EQ(o.w[0], -4.5);
  EXPECT_EQ(o.ind[0], 1);
}

TEST(Bisection, PartOfTheSpectrumWithinTheTolerance) {
  // -1, 2, -1 of order 12: eigenvalues 2 - 2 cos(k pi / 13).
  std::vector<double> d(12, 2.0), e(12, -1.0);
  e[0] = 0.0;
  Form f(d, e);
  const Values big = bisect(f, 4);
  ASSERT_EQ(big.r, 4);
  for (int32_t k = 0; k < 4; ++k) {
    EXPECT_NEAR(big.w[k], 2.0 - 2.0 * std::cos((12 - k) * M_PI / 13.0), 4e-15);
  }
  Form g(d, e);
  const Values small = bisect(g, -3, 1e-6);
  ASSERT_EQ(small.r, 3);
  for (int32_t k = 0; k < 3; ++k) {
    EXPECT_NEAR(small.w[k], 2.0 - 2.0 * std::cos((k + 1) * M_PI / 13.0), 1e-6);
  }
}

TEST(Bisection, MatricesThatAreNotFiniteEncloseNothing) {
  for (int which = 0; which < 4; ++which) {
    std::vector<double> d = {1, 2, 3, 4}, e = {0, 1, 1, 1};
    if (which == 0) d[2] = kNaN;
    if (which == 1) e[1] = kNaN;
    if (which == 2) d[0] = kInf;
    if (which == 3) d[3] = 1.7e308, e[3] = 1.7e308;  // the bounds overflow
    Form f(d, e);
    const Values v = bisect(f, 4);
    EXPECT_EQ(v.r, 0) << which;
    EXPECT_EQ(v.w, std::vector<double>(4, -99.0)) << which;
  }
}

TEST(Bisection, NeverWritesMoreThanAskedFor) {
  // More eigenvalues asked for than the order: nothing enclosed.
  Form f({1, 2}, {0, 0.5});
  std::vector<double> w(3, -99.0);
  std::vector<int32_t> ind(3, -99);
  EXPECT_EQ(tridiagonal_bisection(2, 3, 0.0, f.data(), w.data(), ind.data(), f.work()), 0);
  EXPECT_EQ(w[0], -99.0);
}

TEST(InverseIteration, UnitVectorsForOneRowBlocksAndTheSlowCodes) {
  Form diag({1, 3, 2}, {0, 0, 0});
  diag.e2()[0] = 2.0;
  std::vector<double> w = {3, 2, 1};
  std::vector<int32_t> ind = {2, 3, 1};
  std::vector<double> z(9, -1.0);
  EXPECT_EQ(
      tridiagonal_inverse_iteration(3, 3, diag.data(), w.data(), ind.data(), z.data(), diag.work()),
      0);
  EXPECT_EQ(z, (std::vector<double>{0, 1, 0, 0, 0, 1, 1, 0, 0}));
  // An approximation off the eigenvalue by a growing distance needs more
  // iterations: -10, -20, -30. The vector is delivered each time.
  const int32_t n = 10;
  std::vector<double> d(n, 2.0), e(n, -1.0);
  e[0] = 0.0;
  const double top = 2.0 - 2.0 * std::cos(10.0 * M_PI / 11.0);
  struct Case {
    double delta;
    int32_t code;
  } cases[] = {{0.0, 0}, {1e-12, -10}, {1e-10, -20}, {1e-6, -30}};
  for (const Case& c : cases) {
    Form f(d, e);
    f.e2()[0] = 2.0;
    double x[1] = {top + c.delta};
    int32_t tag[1] = {1};
    std::vector<double> v(n);
    EXPECT_EQ(tridiagonal_inverse_iteration(n, 1, f.data(), x, tag, v.data(), f.work()), c.code)
        << c.delta;
    double len = 0.0;
    for (double a : v) {
      len += a * a;
    }
    EXPECT_NEAR(len, 1.0, 1e-14);
    EXPECT_NEAR(std::fabs(v[0]), std::sin(10.0 * M_PI / 11.0) * std::sqrt(2.0 / 11.0), 1e-6);
  }
  EXPECT_EQ(
      tridiagonal_inverse_iteration(3, 0, diag.data(), w.data(), ind.data(), nullptr, diag.work()),
      0);
}

double dot(const double* a, const double* b, int32_t n) {
  double s = 0.0;
  for (int32_t i = 0; i < n; ++i) {
    s += a[i] * b[i];
  }
  return s;
}

TEST(InverseIteration, CloseAndEqualValuesGiveOrthogonalVectors) {
  // The largest pair of the Wilkinson matrix W21+ agree to about 1e-14: one
  // group, the second vector orthogonalised against the first.
  const int32_t n = 21;
  std::vector<double> d(n), e(n, 1.0);
  e[0] = 0.0;
  for (int32_t i = 0; i < n; ++i) {
    d[i] = std::abs(i - 10);
  }
  Form g(d, e);
  std::vector<double> top(2);
  std::vector<int32_t> tag(2);
  ASSERT_EQ(tridiagonal_bisection(n, 2, 0.0, g.data(), top.data(), tag.data(), g.work()), 2);
  ASSERT_LT(top[0] - top[1], 1e-12);
  Form f(d, e);
  f.e2()[0] = 2.0;
  std::vector<double> z(2 * n);
  std::vector<int32_t> ind = {1, 1};
  EXPECT_EQ(
      tridiagonal_inverse_iteration(n, 2, f.data(), top.data(), ind.data(), z.data(), f.work()), 0);
  EXPECT_NEAR(dot(z.data(), z.data() + n, n), 0.0, 1e-13);
  EXPECT_NEAR(dot(z.data(), z.data(), n), 1.0, 1e-14);
  EXPECT_NEAR(dot(z.data() + n, z.data() + n, n), 1.0, 1e-14);
  // The same value twice: the second is moved by eps3 and orthogonalised;
  // what is left of it after removing the first is delivered, orthogonal to
  // the first up to the cancellation of that removal.
  const double same[2] = {top[0], top[0]};
  Form h(d, e);
  h.e2()[0] = 2.0;
  tridiagonal_inverse_iteration(n, 2, h.data(), same, ind.data(), z.data(), h.work());
  EXPECT_NEAR(dot(z.data(), z.data() + n, n), 0.0, 1e-8);
  EXPECT_NEAR(dot(z.data() + n, z.data() + n, n), 1.0, 1e-14);
}

TEST(InverseIteration, ValuesThatAreNotFiniteStopWithAFailure) {
  const int32_t n = 5;
  std::vector<double> d = {1, 2, 3, 4, 5}, e = {0, 1, 1, 1, 1};
  for (int which = 0; which < 4; ++which) {
    std::vector<double> dd = d, ee = e;
    double x[1] = {5.5};
    if (which == 0) dd[2] = kNaN;
    if (which == 1) ee[3] = kInf;
    if (which == 2) x[0] = kNaN;
    if (which == 3) {  // so small that the restart value underflows to 0
      for (double& v : dd) v *= 1e-311;
      for (double& v : ee) v *= 1e-311;
      x[0] = 5.5e-311;
    }
    Form f(dd, ee);
    f.e2()[0] = 2.0;
    for (int32_t i = 1; i < n; ++i) {
      f.e2()[i] = 1.0;  // one block, whatever the squares
    }
    int32_t tag[1] = {1};
    std::vector<double> z(n, -1.0);
    EXPECT_EQ(tridiagonal_inverse_iteration(n, 1, f.data(), x, tag, z.data(), f.work()),
              kEigenvectorFailed)
        << which;
  }
}

TEST(ClusterBasis, PivotedQrOfTwoRows) {
  // Rows (0, 1) and (1, 0): the first pivot is column 0 (equal norms) and the
  // rows become (-1, 0) and (0, 1).
  std::vector<double> z = {0, 1, 1, 0};
  const int32_t rows[2] = {0, 1};
  int32_t pivots[2];
  std::vector<double> qn(2), qr(2), t(2);
  EXPECT_EQ(cluster_pivoted_qr(2, 2, rows, pivots, 2.2250738585072018e-307, z.data(), qn.data(),
                               qr.data(), t.data()),
            0);
  EXPECT_EQ(pivots[0], 0);
  EXPECT_EQ(z, (std::vector<double>{-1, 0, 0, 1}));
  // Two equal rows: one negligible pivot, the second row exactly zero.
  std::vector<double> same = {1, 0, 0, 1, 0, 0};
  std::vector<double> qn3(3), qr3(3), t3(3);
  EXPECT_EQ(cluster_pivoted_qr(2, 3, rows, pivots, 2.2250738585072018e-307, same.data(), qn3.data(),
                               qr3.data(), t3.data()),
            1);
  EXPECT_EQ(same[3], 0.0);
  EXPECT_EQ(same[4], 0.0);
  EXPECT_EQ(same[5], 0.0);
}

TEST(ClusterBasis, OrthonormalClusterStaysOrthonormalAndDependentOneIsReported) {
  // Tridiagonal form of the identity of order 3: one cluster of three.
  Form f({1, 1, 1}, {0, 0, 0});
  const double w[3] = {1, 1, 1};
  const double c = std::sqrt(0.5);
  std::vector<double> z = {c, c, 0, -c, c, 0, 0, 0, 1};
  EXPECT_EQ(eigen_cluster_basis(3, 3, f.data(), w, z.data(), f.work()), 0);
  for (int32_t a = 0; a < 3; ++a) {
    for (int32_t b = 0; b < 3; ++b) {
      double s = 0.0;
      for (int32_t i = 0; i < 3; ++i) {
        s += z[a * 3 + i] * z[b * 3 + i];
      }
      EXPECT_NEAR(s, a == b ? 1.0 : 0.0, 1e-15);
    }
  }
  // Row 0 of the canonical basis is zero outside its pivot column's span.
  EXPECT_NEAR(std::fabs(z[0]) + std::fabs(z[1]) + std::fabs(z[2]), 1.0, 1e-15);
  std::vector<double> dependent = {1, 0, 0, 1, 0, 0, 0, 0, 1};
  EXPECT_EQ(eigen_cluster_basis(3, 3, f.data(), w, dependent.data(), f.work()), 1);
  // Separate values form no cluster and change nothing.
  const double apart[3] = {3, 2, 1};
  std::vector<double> keep = {c, c, 0, -c, c, 0, 0, 0, 1};
  const std::vector<double> before = keep;
  EXPECT_EQ(eigen_cluster_basis(3, 3, f.data(), apart, keep.data(), f.work()), 0);
  EXPECT_EQ(keep, before);
  EXPECT_EQ(eigen_cluster_basis(3, 0, f.data(), apart, keep.data(), f.work()), 0);
}

}  // namespace
