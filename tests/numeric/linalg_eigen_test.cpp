// Symmetric eigen-decomposition: eigenvalues and vectors against LAPACK
// dsyevr on random, clustered, graded and Wilkinson matrices, the identities
// A V = V diag(w) and V'V = I, the bisection and inverse-iteration fallback
// run on its own, hand-checked 1x1 to 3x3 cases, matrices that are not finite, and
// the two builds.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "numeric/eigen.h"
#include "numeric/tridiagonal.h"
#include "tests/numeric/linalg_support.h"

namespace {

using linalg_test::Fixture;
using linalg_test::get;
using linalg_test::packed_at;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

const Fixture& reference() {
  static const Fixture f = linalg_test::read_fixture("eigen.txt");
  return f;
}

// The symmetric tridiagonal Wilkinson matrix: ones beside a diagonal of distances from the middle,
// 10, 9, ..., 0, ..., 10 for n = 21. Its largest eigenvalues come in pairs that almost coincide
// although no off-diagonal element is small, which makes it a hard case for separating vectors.
std::vector<double> wilkinson_plus(int32_t n) {
  std::vector<double> a(static_cast<size_t>(n) * (n + 1) / 2, 0.0);
  const int32_t mid = (n - 1) / 2;
  for (int32_t i = 0; i < n; ++i) {
    a[packed_at(i, i)] = std::abs(i - mid);
    if (i > 0) {
      a[packed_at(i, i - 1)] = 1.0;
    }
  }
  return a;
}

// The values are in descending order. The vectors lie one after another, so element i of vector k
// is vectors[k * n + i].
struct Decomposition {
  int32_t code;
  std::vector<double> values, vectors;
};

// The matrix is taken by value because the decomposition works inside it, while the callers still
// need the original for their checks. The workspace is 9 n doubles. With m = 0 no vectors are
// wanted and a null pointer is passed for them.
Decomposition decompose(std::vector<double> a, int32_t n, int32_t m) {
  Decomposition d{0, std::vector<double>(n), std::vector<double>(static_cast<size_t>(m) * n)};
  std::vector<double> w(9 * static_cast<size_t>(n));
  d.code =
      packed_eigen(n, a.data(), d.values.data(), m, m > 0 ? d.vectors.data() : nullptr, w.data());
  return d;
}

// Largest |A v_k - w_k v_k| over the vectors, and largest |V'V - I|.
void expect_identities(const std::vector<double>& a, int32_t n, const Decomposition& d, int32_t m,
                       double tol) {
  const std::vector<long double> full = linalg_test::full_of_packed(a, n);
  double residual = 0.0, orth = 0.0;
  for (int32_t k = 0; k < m; ++k) {
    const double* v = d.vectors.data() + static_cast<size_t>(k) * n;
    for (int32_t i = 0; i < n; ++i) {
      long double s = 0.0L;
      for (int32_t j = 0; j < n; ++j) {
        s += full[static_cast<size_t>(i) * n + j] * v[j];
      }
      residual = std::fmax(residual, std::fabs(static_cast<double>(s - d.values[k] * v[i])));
    }
    // Running over all pairs checks the lengths as well as the right angles: the product is
    // compared with 1 for k = l and with 0 otherwise.
    for (int32_t l = 0; l < m; ++l) {
      const double* u = d.vectors.data() + static_cast<size_t>(l) * n;
      long double s = 0.0L;
      for (int32_t j = 0; j < n; ++j) {
        s += static_cast<long double>(v[j]) * u[j];
      }
      orth = std::fmax(orth, std::fabs(static_cast<double>(s) - (k == l ? 1.0 : 0.0)));
    }
  }
  // The residual grows with the size of the matrix, so its bound follows the largest eigenvalue
  // but never drops below tol itself. The products of unit vectors need no such scale.
  EXPECT_LT(residual, tol * std::fmax(1.0, linalg_test::max_abs(d.values))) << "A V = V diag(w)";
  EXPECT_LT(orth, tol) << "V'V = I";
}

// The vectors against LAPACK's: up to sign for an eigenvalue apart from its
// neighbours, through the projector on the span for a group of close ones.
void expect_vectors_match(const Decomposition& d, const std::vector<double>& ref_values,
                          const std::vector<double>& ref_vectors, int32_t n, int32_t m,
                          double norm) {
  const double close = 1e-8 * norm;
  for (int32_t start = 0; start < m;) {
    int32_t end = start + 1;
    // Neighbours are chained: a value joins the group when it is close to the one before it, so a
    // long group may span more than the limit. The difference needs no absolute value because the
    // reference values descend.
    while (end < m && ref_values[end - 1] - ref_values[end] < close) {
      ++end;
    }
    double gap = norm;
    if (start > 0) {
      gap = std::fmin(gap, ref_values[start - 1] - ref_values[start]);
    }
    // The comparison is with n, not m: the next eigenvalue limits the accuracy of the group even
    // when its own vector was not asked for.
    if (end < n) {
      gap = std::fmin(gap, ref_values[end - 1] - ref_values[end]);
    }
    // Rounding turns a span by about the error over the distance to the nearest eigenvalue outside
    // it. A gap of norm / 1000 gives a bound near 1e-10. The grouping keeps each gap at 1e-8 norm
    // or more, so the bound never exceeds about 1e-5.
    const double tol = 1e-13 * norm / gap + 1e-13;
    for (int32_t i = 0; i < n; ++i) {
      for (int32_t j = 0; j < n; ++j) {
        // The sum of v v' over the group does not change when a vector flips its sign or when the
        // vectors of the group are rotated among themselves, so it compares spans and not the
        // basis chosen for them.
        long double ours = 0.0L, theirs = 0.0L;
        for (int32_t k = start; k < end; ++k) {
          ours += static_cast<long double>(d.vectors[k * n + i]) * d.vectors[k * n + j];
          theirs += static_cast<long double>(ref_vectors[k * n + i]) * ref_vectors[k * n + j];
        }
        ASSERT_NEAR(static_cast<double>(ours), static_cast<double>(theirs), tol)
            << "vectors " << start << ".." << end - 1 << " element " << i << "," << j;
      }
    }
    start = end;
  }
}

TEST(Eigen, MatchesLapackOnRandomClusteredGradedAndWilkinsonMatrices) {
  const Fixture& f = reference();
  struct Case {
    std::string name;
    int32_t n;
    std::vector<double> a;
  };
  // The random and Wilkinson matrices are rebuilt here, the other two are read from the fixture.
  // Order, seed and name have to stay together, as the name selects the stored values and vectors.
  std::vector<Case> cases = {
      {"random40", 40, linalg_test::generated_symmetric(40, 131)},
      {"clustered30", 30, get(f, "clustered30_A")},
      {"graded20", 20, get(f, "graded20_A")},
      {"wilkinson21", 21, wilkinson_plus(21)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<double>& values = get(f, c.name + "_values");
    const std::vector<double>& vectors = get(f, c.name + "_vectors");
    const Decomposition d = decompose(c.a, c.n, c.n);
    // Either route is accepted: 0 for the normal one, -1 when bisection had to step in.
    EXPECT_LE(d.code, 0);
    EXPECT_GE(d.code, -1);
    const double norm = linalg_test::max_abs(values);
    for (int32_t k = 0; k < c.n; ++k) {
      ASSERT_NEAR(d.values[k], values[k], 1e-13 * norm) << k;
    }
    expect_identities(c.a, c.n, d, c.n, 1e-12);
    expect_vectors_match(d, values, vectors, c.n, c.n, norm);
    // Signs: element sum positive, or the first largest element when the sum
    // vanishes.
    for (int32_t k = 0; k < c.n; ++k) {
      // A sum treated as vanishing may still be slightly below zero, because the sign then follows
      // the largest element. The bound just under 0 leaves room for that.
      double s = 0.0;
      for (int32_t i = 0; i < c.n; ++i) {
        s += d.vectors[k * c.n + i];
      }
      EXPECT_GE(s, -1.1e-8) << k;
    }
  }
}

TEST(Eigen, LargeRandomMatrixValuesAndIdentities) {
  const Fixture& f = reference();
  const int32_t n = 200;
  const std::vector<double> a = linalg_test::generated_symmetric(n, 1131);
  const Decomposition d = decompose(a, n, n);
  EXPECT_LE(d.code, 0);
  const std::vector<double>& values = get(f, "random200_values");
  const double norm = linalg_test::max_abs(values);
  for (int32_t k = 0; k < n; ++k) {
    ASSERT_NEAR(d.values[k], values[k], 1e-13 * norm) << k;
  }
  expect_identities(a, n, d, n, 1e-12);
  // Values only, and the largest few vectors.
  const Decomposition values_only = decompose(a, n, 0);
  EXPECT_EQ(values_only.code, 0);
  // Exact equality is meant: leaving the vectors out must not change a single bit of the values.
  EXPECT_EQ(values_only.values, d.values);
  const Decomposition few = decompose(a, n, 3);
  // The first 3 n elements are the vectors of the three largest eigenvalues, and they must not
  // depend on how many vectors were requested.
  for (int32_t k = 0; k < 3 * n; ++k) {
    ASSERT_EQ(few.vectors[k], d.vectors[k]) << k;
  }
}

// The path taken when the QL iteration fails: bisection for the values,
// inverse iteration, back-transformation, cluster bases and signs, run stage
// by stage on the same workspace.
Decomposition bisection_pipeline(std::vector<double> a, int32_t n) {
  Decomposition d{0, std::vector<double>(n), std::vector<double>(static_cast<size_t>(n) * n)};
  std::vector<double> w(9 * static_cast<size_t>(n));
  // The workspace holds the diagonal from 0, the off-diagonal from n, its squares from 2 n, the
  // block tags from 3 n and scratch from 4 n. The tags are 32-bit integers placed in room meant
  // for n doubles, so they fit.
  auto* ind = reinterpret_cast<int32_t*>(w.data() + 3 * n);
  // From here on the array a holds what the back-transformation needs, so it must stay untouched
  // until that call.
  packed_tridiagonalise(n, a.data(), w.data());
  EXPECT_EQ(tridiagonal_bisection(n, n, 0.0, w.data(), d.values.data(), ind, w.data() + 4 * n), n);
  // The first squared off-diagonal element belongs to no pair of rows, so its slot is free to
  // carry the order of the values to the later stages.
  EXPECT_EQ(w[2 * n], 2.0);  // descending
  d.code = tridiagonal_inverse_iteration(n, n, w.data(), d.values.data(), ind, d.vectors.data(),
                                         w.data() + 4 * n);
  // Inverse iteration yields vectors of the tridiagonal matrix; this step turns them into vectors
  // of A.
  packed_back_transform(n, n, a.data(), d.vectors.data());
  EXPECT_EQ(
      eigen_cluster_basis(n, n, w.data(), d.values.data(), d.vectors.data(), w.data() + 4 * n), 0);
  // The signs come last, since the back-transformation and a new basis for a cluster both change
  // the element sums that decide them.
  eigenvector_signs(n, n, d.vectors.data());
  return d;
}

TEST(Eigen, BisectionFallbackMatchesLapack) {
  const Fixture& f = reference();
  for (const char* name : {"random40", "wilkinson21", "clustered30"}) {
    SCOPED_TRACE(name);
    const std::string s = name;
    const int32_t n = s == "random40" ? 40 : (s == "wilkinson21" ? 21 : 30);
    // These must be the same matrices as in the LAPACK comparison above, because they are checked
    // against the same stored results.
    const std::vector<double> a = s == "random40"      ? linalg_test::generated_symmetric(40, 131)
                                  : s == "wilkinson21" ? wilkinson_plus(21)
                                                       : get(f, "clustered30_A");
    const Decomposition d = bisection_pipeline(a, n);
    EXPECT_EQ(d.code, 0);
    const std::vector<double>& values = get(f, s + "_values");
    const double norm = linalg_test::max_abs(values);
    for (int32_t k = 0; k < n; ++k) {
      ASSERT_NEAR(d.values[k], values[k], 1e-13 * norm) << k;
    }
    expect_identities(a, n, d, n, 1e-12);
    expect_vectors_match(d, values, get(f, s + "_vectors"), n, n, norm);
  }
}

TEST(Eigen, DriverFallsBackToBisectionWhenQlGivesUp) {
  // With no QL sweep allowed, every matrix that needs one takes the
  // bisection path of the driver: the saved tridiagonal form is restored and
  // the result carries -1.
  const Fixture& f = reference();
  for (const char* name : {"random40", "wilkinson21"}) {
    SCOPED_TRACE(name);
    const std::string s = name;
    const int32_t n = s == "random40" ? 40 : 21;
    const std::vector<double> a =
        s == "random40" ? linalg_test::generated_symmetric(40, 131) : wilkinson_plus(21);
    // The driver works in the copy; the untouched a serves the identities below and refills the
    // copy for the second call.
    std::vector<double> work = a, w(9 * static_cast<size_t>(n));
    Decomposition d{0, std::vector<double>(n), std::vector<double>(static_cast<size_t>(n) * n)};
    d.code =
        packed_eigen_sweep_limit(n, work.data(), d.values.data(), n, d.vectors.data(), w.data(), 0);
    EXPECT_EQ(d.code, kEigenBisectionUsed);
    const std::vector<double>& values = get(f, s + "_values");
    const double norm = linalg_test::max_abs(values);
    for (int32_t k = 0; k < n; ++k) {
      ASSERT_NEAR(d.values[k], values[k], 1e-13 * norm) << k;
    }
    expect_identities(a, n, d, n, 1e-12);
    expect_vectors_match(d, values, get(f, s + "_vectors"), n, n, norm);
    // Values only: -1 as well.
    work = a;
    EXPECT_EQ(packed_eigen_sweep_limit(n, work.data(), d.values.data(), 0, nullptr, w.data(), 0),
              kEigenBisectionUsed);
  }
  // A diagonal matrix needs no sweep: no fallback.
  std::vector<double> diag = {1, 0, 3, 0, 0, 2}, values(3), w(27);
  // The off-diagonal elements are zero from the start, so a limit of 0 sweeps is never exceeded
  // and the code stays 0.
  EXPECT_EQ(packed_eigen_sweep_limit(3, diag.data(), values.data(), 0, nullptr, w.data(), 0), 0);
}

TEST(Eigen, SmallCasesOfThePart) {
  // n = 1.
  Decomposition d = decompose({-2.5}, 1, 1);
  EXPECT_EQ(d.code, 0);
  EXPECT_EQ(d.values[0], -2.5);
  EXPECT_EQ(d.vectors[0], 1.0);
  // diag(1, 3, 2): values (3, 2, 1), vectors e1, e2, e0.
  d = decompose({1, 0, 3, 0, 0, 2}, 3, 3);
  EXPECT_EQ(d.code, 0);
  EXPECT_EQ(d.values, (std::vector<double>{3, 2, 1}));
  // No rounding occurs for a diagonal matrix, so exact comparison holds; the unit vectors follow
  // the order of the sorted values.
  EXPECT_EQ(d.vectors, (std::vector<double>{0, 1, 0, 0, 0, 1, 1, 0, 0}));
  // The identity: one cluster, the unit vectors in order.
  d = decompose({1, 0, 1, 0, 0, 1}, 3, 3);
  EXPECT_EQ(d.code, 0);
  EXPECT_EQ(d.values, (std::vector<double>{1, 1, 1}));
  EXPECT_EQ(d.vectors, (std::vector<double>{1, 0, 0, 0, 1, 0, 0, 0, 1}));
  // [[2], [1, 2]]: the vector of 1 sums to zero and is turned by its first
  // largest element.
  d = decompose({2, 1, 2}, 2, 2);
  EXPECT_NEAR(d.values[0], 3.0, 1e-15);
  EXPECT_NEAR(d.values[1], 1.0, 1e-15);
  // The second vector starts at index 2. Its elements have equal size and cancel in the sum, so
  // the first one is made positive: (1, -1) / sqrt(2).
  EXPECT_NEAR(d.vectors[2], 1.0 / std::sqrt(2.0), 1e-15);
  EXPECT_NEAR(d.vectors[3], -1.0 / std::sqrt(2.0), 1e-15);
  EXPECT_NEAR(d.vectors[0], 1.0 / std::sqrt(2.0), 1e-15);
  // m = 0 fills only the values.
  d = decompose({2, 1, 2}, 2, 0);
  EXPECT_EQ(d.code, 0);
}

TEST(Eigen, InvalidArgumentsComputeNothing) {
  std::vector<double> a = {2, 1, 2};
  const std::vector<double> before = a;
  std::vector<double> values(2, -7.0), vectors(4, -7.0), w(18);
  // Each call breaks one rule: more vectors than the order, order 0, a negative count, vectors
  // wanted but no room given, then a null matrix, null values and a null workspace. The last three
  // ask for 0 vectors, where a null vector pointer is allowed, so it cannot be the cause of the
  // 99.
  EXPECT_EQ(packed_eigen(2, a.data(), values.data(), 3, vectors.data(), w.data()), 99);
  EXPECT_EQ(packed_eigen(0, a.data(), values.data(), 0, vectors.data(), w.data()), 99);
  EXPECT_EQ(packed_eigen(2, a.data(), values.data(), -1, vectors.data(), w.data()), 99);
  EXPECT_EQ(packed_eigen(2, a.data(), values.data(), 1, nullptr, w.data()), 99);
  EXPECT_EQ(packed_eigen(2, nullptr, values.data(), 0, nullptr, w.data()), 99);
  EXPECT_EQ(packed_eigen(2, a.data(), nullptr, 0, nullptr, w.data()), 99);
  EXPECT_EQ(packed_eigen(2, a.data(), values.data(), 0, nullptr, nullptr), 99);
  EXPECT_EQ(a, before);
  EXPECT_EQ(values, std::vector<double>(2, -7.0));
}

TEST(Eigen, MatricesThatAreNotFiniteFailWithoutHanging) {
  for (double bad : {kNaN, kInf, -kInf}) {
    std::vector<double> a = linalg_test::generated_symmetric(6, 9);
    // One packed element stands for both (4, 2) and (2, 4). A NaN makes every ordered comparison
    // false, so an iteration that waits for a small element might never end without a check.
    a[packed_at(4, 2)] = bad;
    const Decomposition d = decompose(a, 6, 6);
    // Besides the code, all values and vectors are NaN, so no partial result can be mistaken for a
    // real one.
    EXPECT_EQ(d.code, kEigenNotFinite);
    for (double v : d.values) {
      EXPECT_TRUE(std::isnan(v));
    }
    for (double v : d.vectors) {
      EXPECT_TRUE(std::isnan(v));
    }
  }
}

TEST(Eigen, RepeatedValuesKeepTheirConvergenceOrder) {
  // Two blocks with the same eigenvalues: the tags show the order in which
  // they converged, and an equal value never moves ahead of an earlier one.
  const int32_t n = 4;
  std::vector<double> w(9 * n, 0.0);
  double* d = w.data();
  double* e = d + n;
  double* e2 = d + 2 * n;
  const double dv[n] = {2, 2, 2, 2};
  // The zero at index 2 splits the matrix into two blocks [[2, 1], [1, 2]], each with the
  // eigenvalues 3 and 1. Index 0 has no row above it.
  const double ev[n] = {0, 1, 0, 1};
  for (int32_t i = 0; i < n; ++i) {
    d[i] = dv[i];
    e[i] = ev[i];
    e2[i] = ev[i] * ev[i];
  }
  std::vector<double> values(n);
  std::vector<int32_t> ind(n);
  ASSERT_EQ(tridiagonal_eigenvalues(n, w.data(), values.data(), ind.data(), w.data() + 4 * n), 0);
  const double expect[n] = {3, 3, 1, 1};
  for (int32_t k = 0; k < n; ++k) {
    EXPECT_NEAR(values[k], expect[k], 1e-15);
  }
  // Block 1 delivers its 3 and 1 first; the 3 of block 2 is then placed behind the equal 3 and
  // ahead of the 1, which gives the tags 1, 2, 1, 2.
  EXPECT_EQ(ind, (std::vector<int32_t>{1, 2, 1, 2}));
  // The slot that went in as 0 comes back as the mark for descending order.
  EXPECT_EQ(e2[0], 2.0);
}

class EigenBuilds : public linalg_test::BuildHost {};

TEST_F(EigenBuilds, BothBuildsAgree) {
  if (!linalg_test::avx_available()) {
    GTEST_SKIP() << "no AVX";
  }
  const int32_t n = 37;
  const std::vector<double> a = linalg_test::generated_symmetric(n, 4242);
  // The choice of build holds for the calls that follow, so each decomposition comes right after
  // its switch.
  use_build(false);
  const Decomposition g = decompose(a, n, n);
  use_build(true);
  const Decomposition v = decompose(a, n, n);
  EXPECT_EQ(g.code, v.code);
  const double norm = linalg_test::max_abs(g.values);
  for (int32_t k = 0; k < n; ++k) {
    EXPECT_NEAR(g.values[k], v.values[k], 1e-14 * norm);
  }
  for (size_t k = 0; k < g.vectors.size(); ++k) {
    // Comparing element by element works because the sign rule fixes the direction of each vector;
    // the builds may still differ in rounding.
    EXPECT_NEAR(g.vectors[k], v.vectors[k], 1e-12);
  }
  // A diagonal matrix takes no rounding anywhere: the builds agree exactly.
  std::vector<double> diag(n * (n + 1) / 2, 0.0);
  for (int32_t i = 0; i < n; ++i) {
    // With n = 37 the diagonal takes the values 0 to 10 three or four times each, so the builds
    // must also agree on the order of equal values and on the basis of each cluster.
    diag[packed_at(i, i)] = (i * 7) % 11;
  }
  use_build(false);
  const Decomposition dg = decompose(diag, n, n);
  use_build(true);
  const Decomposition dv = decompose(diag, n, n);
  EXPECT_EQ(dg.values, dv.values);
  EXPECT_EQ(dg.vectors, dv.vectors);
}

}  // namespace
