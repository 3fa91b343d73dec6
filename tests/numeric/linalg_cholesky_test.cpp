// Packed Cholesky rows, the whole factorisation with rank and log-determinant,
// and the triangular solves: against numpy/LAPACK on generated and
// ill-conditioned matrices, and the zero-pivot rules.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "host/step_abort.h"
#include "numeric/cholesky.h"
#include "tests/numeric/linalg_support.h"

namespace {

using linalg_test::Fixture;
using linalg_test::get;
using linalg_test::packed_at;

// The fixture is read on the first call and kept for the whole run, so the tests share one copy.
const Fixture& reference() {
  static const Fixture f = linalg_test::read_fixture("cholesky.txt");
  return f;
}

// Row k is reduced with the finished rows 0 to k-1 of the same array, so k has to ascend; at the
// end the packed lower triangle of A has become L.
void factor(std::vector<double>& a, int32_t n, double tol) {
  for (int32_t k = 0; k < n; ++k) {
    packed_cholesky(k, a.data(), tol);
  }
}

// Largest |(L L')(i, j) - A(i, j)|.
double reconstruction_error(const std::vector<double>& l, const std::vector<double>& a, int32_t n) {
  double worst = 0.0;
  for (int32_t i = 0; i < n; ++i) {
    for (int32_t j = 0; j <= i; ++j) {
      // The sum stops at column j because L is zero right of its diagonal and the packed array has
      // no place for those elements. Long double, where it is wider than double, keeps the
      // rounding of the check itself small.
      long double s = 0.0L;
      for (int32_t c = 0; c <= j; ++c) {
        s += static_cast<long double>(l[packed_at(i, c)]) * l[packed_at(j, c)];
      }
      worst = std::fmax(worst, std::fabs(static_cast<double>(s - a[packed_at(i, j)])));
    }
  }
  return worst;
}

TEST(Cholesky, SingleRowPivotRules) {
  struct Case {
    double a00, tol, root, residual;
  } cases[] = {
      {4.0, 0.0, 2.0, 4.0},    // positive pivot
      {-1.0, 0.0, 0.0, -1.0},  // negative pivot gives 0
      {0.5, 0.5, 0.0, 0.5},    // residual equal to the tolerance gives 0
      {0.5, 0.25, std::sqrt(0.5), 0.5},
  };
  // With one row there is nothing to subtract, so the residual returned is a00 itself, and only a
  // residual above the tolerance gets a root: 0.5 against 0.5 stores 0, against 0.25 it stores
  // sqrt(0.5).
  for (const Case& c : cases) {
    double a[1] = {c.a00};
    EXPECT_EQ(packed_cholesky(0, a, c.tol), c.residual);
    EXPECT_EQ(a[0], c.root);
  }
  double a[1] = {7.0};
  EXPECT_EQ(packed_cholesky(-1, a, 0.0), 0.0);
  EXPECT_EQ(a[0], 7.0);
  // A NaN must show in both the residual and the stored pivot; turned into 0 it would pass for an
  // ordinary singular pivot.
  double nan_pivot[1] = {std::nan("")};
  EXPECT_TRUE(std::isnan(packed_cholesky(0, nan_pivot, 0.0)));
  EXPECT_TRUE(std::isnan(nan_pivot[0]));
}

TEST(Cholesky, ZeroSecondPivotZeroesItsColumn) {
  std::vector<double> a = {1, 1, 1, 2, 2, 5};
  // Row 1 leaves 1 - 1 * 1 = 0, so its pivot is 0. In row 2 the element under that pivot would be
  // (2 - 2 * 1) / 0 and is set to 0 instead, which leaves 5 - 2 * 2 = 1 for the last pivot.
  factor(a, 3, 1e-12);
  EXPECT_EQ(a[packed_at(1, 1)], 0.0);
  EXPECT_EQ(a[packed_at(2, 1)], 0.0);
  EXPECT_EQ(a[packed_at(2, 0)], 2.0);
  EXPECT_EQ(a[packed_at(2, 2)], 1.0);
  // The solves give 0 in the component of the zero pivot.
  double b[3] = {1.0, 5.0, 4.0};
  // The middle component has 5 - 1 * 1 = 4 left over a zero pivot; it is dropped, and y2 = (4 - 2
  // * 1) / 1 = 2 is not disturbed by it.
  packed_forward_solve(3, a.data(), b);
  EXPECT_EQ(b[1], 0.0);
  packed_backward_solve(3, a.data(), b);
  EXPECT_EQ(b[1], 0.0);
  EXPECT_DOUBLE_EQ(b[2], 2.0);   // y = (1, 0, 2), x2 = 2
  EXPECT_DOUBLE_EQ(b[0], -3.0);  // x0 = 1 - 2 * 2
}

TEST(Cholesky, GeneratedMatricesMatchNumpy) {
  const Fixture& f = reference();
  for (int32_t n : {5, 50, 300}) {
    SCOPED_TRACE(n);
    const std::string tag = "gen" + std::to_string(n);
    // The seeds 100 + n here and 200 + n for the right-hand side belong to the stored results:
    // another seed, or another order of draws, no longer fits the fixture.
    const std::vector<double> a = linalg_test::dominant_spd(n, 100 + n);
    std::vector<double> l = a;
    factor(l, n, 0.0);
    const double norm = linalg_test::max_abs(a);
    EXPECT_LT(reconstruction_error(l, a, n), 1e-13 * norm);
    const std::vector<double>& diag = get(f, tag + "_diagL");
    for (int32_t i = 0; i < n; ++i) {
      // Since A = L L', the elements of L grow with the square root of those of A, and so does the
      // bound.
      ASSERT_NEAR(l[packed_at(i, i)], diag[i], 1e-12 * std::sqrt(norm)) << i;
    }
    if (n <= 50) {
      const std::vector<double>& expect = get(f, tag + "_L");
      for (size_t k = 0; k < expect.size(); ++k) {
        ASSERT_NEAR(l[k], expect[k], 1e-12 * std::sqrt(norm)) << k;
      }
    }
    linalg_test::Generator g(200 + n);
    std::vector<double> b(n);
    for (double& v : b) {
      v = g.next();
    }
    std::vector<double> y = b;
    // Both solves overwrite their vector, so the result of L y = b has to be compared before the
    // backward solve turns it into x.
    packed_forward_solve(n, l.data(), y.data());
    const std::vector<double>& fwd = get(f, tag + "_forward");
    const std::vector<double>& sol = get(f, tag + "_solve");
    const double scale = linalg_test::max_abs(sol);
    for (int32_t i = 0; i < n; ++i) {
      ASSERT_NEAR(y[i], fwd[i], 1e-12 * linalg_test::max_abs(fwd)) << i;
    }
    packed_backward_solve(n, l.data(), y.data());
    for (int32_t i = 0; i < n; ++i) {
      ASSERT_NEAR(y[i], sol[i], 1e-12 * scale) << i;
    }
  }
}

TEST(Cholesky, IllConditionedMatrixSolvesWithinItsCondition) {
  const Fixture& f = reference();
  const int32_t n = 40;
  const std::vector<double>& a = get(f, "cond40_A");
  std::vector<double> l = a;
  factor(l, n, 0.0);
  // The product L L' comes back to rounding level even for an ill-conditioned matrix. The
  // condition shows in L itself and in the solution, hence the wider bounds below.
  EXPECT_LT(reconstruction_error(l, a, n), 1e-15);
  const std::vector<double>& expect_l = get(f, "cond40_L");
  for (size_t k = 0; k < expect_l.size(); ++k) {
    ASSERT_NEAR(l[k], expect_l[k], 1e-10) << k;  // condition 1e6 times eps
  }
  std::vector<double> x = get(f, "cond40_b");
  packed_forward_solve(n, l.data(), x.data());
  packed_backward_solve(n, l.data(), x.data());
  const std::vector<double>& sol = get(f, "cond40_solve");
  const double scale = linalg_test::max_abs(sol);
  for (int32_t i = 0; i < n; ++i) {
    ASSERT_NEAR(x[i], sol[i], 1e-9 * scale) << i;
  }
}

TEST(Cholesky, SolvesOfOrderZeroChangeNothing) {
  // Each array has one element, so a solve that touched index 0 would show: 3 / 2 = 1.5 instead of
  // 3.
  double l[1] = {2.0};
  double b[1] = {3.0};
  packed_forward_solve(0, l, b);
  packed_backward_solve(0, l, b);
  EXPECT_EQ(b[0], 3.0);
}

class CholeskyRank : public kelvorin_test::HostFixture {};

TEST_F(CholeskyRank, CountsPivotsAndLogDeterminantOnACopy) {
  const Fixture& f = reference();
  for (int32_t n : {5, 50, 300}) {
    SCOPED_TRACE(n);
    const std::vector<double> a = linalg_test::dominant_spd(n, 100 + n);
    std::vector<double> work = a;
    std::vector<double> d(n);
    double logdet = -1.0;
    EXPECT_EQ(packed_cholesky_rank(work.data(), n, d.data(), &logdet, 1e-12, 0), n);
    EXPECT_EQ(work, a);  // not in place: the input is unchanged
    for (int32_t i = 0; i < n; ++i) {
      // The array d receives the diagonal of the input matrix, not that of the root.
      ASSERT_EQ(d[i], a[packed_at(i, i)]);
    }
    const double expect = get(f, "gen" + std::to_string(n) + "_logdet")[0];
    EXPECT_NEAR(logdet, expect, 1e-12 * std::fabs(expect));
  }
  // In place the matrix becomes its root; without logdet nothing is stored.
  std::vector<double> a = {1, 1, 1, 2, 2, 5};
  double d[3];
  // The second pivot of this matrix is 0 and is not counted, so the rank is 2 of 3.
  EXPECT_EQ(packed_cholesky_rank(a.data(), 3, d, nullptr, 1e-12, 1), 2);
  EXPECT_EQ(a[packed_at(1, 1)], 0.0);
  EXPECT_EQ(a[packed_at(2, 2)], 1.0);
}

TEST_F(CholeskyRank, SingularPivotsAddNothingToTheLogDeterminant) {
  // diag(4, 0, 9) with a zero pivot: ln 4 + ln 9.
  std::vector<double> a = {4, 0, 0, 0, 0, 9};
  double d[3];
  double logdet = 0.0;
  EXPECT_EQ(packed_cholesky_rank(a.data(), 3, d, &logdet, 1e-12, 0), 2);
  EXPECT_NEAR(logdet, std::log(36.0), 1e-15);
  double none = 5.0;
  // Order 0 has rank 0 and the empty determinant 1, so the 5 is overwritten with ln 1 = 0.
  EXPECT_EQ(packed_cholesky_rank(a.data(), 0, d, &none, 1e-12, 0), 0);
  EXPECT_EQ(none, 0.0);
}

TEST_F(CholeskyRank, ACopyThatCannotBeMadeTakesTheOutOfMemoryPath) {
  std::vector<double> a = linalg_test::dominant_spd(4, 7);
  double d[4];
  // The last argument 0 below asks for work on a copy, and that copy is the allocation made to
  // fail.
  session().pools().fail_allocation_at(1);
  try {
    packed_cholesky_rank(a.data(), 4, d, nullptr, 1e-12, 0);
    FAIL() << "no step abort";
  } catch (const boundary::StepAbort& e) {
    EXPECT_EQ(e.code, 1016);
  }
  // The abort leaves exactly one message recorded under this pair of numbers.
  EXPECT_EQ(message_args(505, 18).size(), 1u);
}

}  // namespace
