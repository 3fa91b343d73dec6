// Sweep operators: the single step against known answers and numpy inverses,
// its identities (sweeping twice restores, a rank-deficient matrix gives a
// generalized inverse and an idempotent Hermite matrix), the tolerance rules,
// the stepwise sweep's pivot choice and options, and least-squares fits of
// Longley's collinear data and a quadratic fit of R's cars data against exact
// rational solutions.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "host/services.h"
#include "host/step_abort.h"
#include "numeric/sweep.h"
#include "qorhost/threads.h"
#include "tests/numeric/linalg_support.h"

namespace {

using linalg_test::BuildHost;
using linalg_test::packed_at;

class Sweep : public BuildHost {};

std::string unswept(int32_t n) { return std::string(static_cast<size_t>(n), '0'); }

// Sweeps the given pivots in order with sweep_packed_pivot.
void sweep_all(std::vector<double>& a, int32_t n, std::string& state,
               const std::vector<int32_t>& order, double tol = 0.0) {
  std::vector<double> work(static_cast<size_t>(n));
  for (int32_t k : order) {
    sweep_packed_pivot(a.data(), k, n, state.data(), work.data(), tol);
  }
}

std::vector<int32_t> ascending(int32_t n) {
  std::vector<int32_t> v(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) {
    v[static_cast<size_t>(i)] = i;
  }
  return v;
}

TEST_F(Sweep, KnownAnswerTwoByTwo) {
  std::vector<double> a = {4.0, 2.0, 3.0};
  std::string state = "00";
  sweep_all(a, 2, state, {0, 1});
  EXPECT_EQ(state, "11");
  EXPECT_DOUBLE_EQ(a[0], 3.0 / 8.0);
  EXPECT_DOUBLE_EQ(a[1], -1.0 / 4.0);
  EXPECT_DOUBLE_EQ(a[2], 1.0 / 2.0);
}

// Sweeping every pivot, in any order, leaves the inverse (numpy.linalg.inv).
TEST_F(Sweep, EveryPivotGivesTheInverseInAnyOrder) {
  const auto f = linalg_test::read_fixture("sweep.txt");
  struct Case {
    int32_t n;
    uint64_t seed;
  };
  for (const Case c : {Case{5, 31}, Case{12, 32}, Case{40, 33}}) {
    const auto& expect = linalg_test::get(f, "inv" + std::to_string(c.n));
    std::vector<int32_t> reversed = ascending(c.n);
    std::reverse(reversed.begin(), reversed.end());
    std::vector<int32_t> shuffled = ascending(c.n);
    for (size_t i = 0; i < shuffled.size(); ++i) {
      std::swap(shuffled[i], shuffled[(i * 7 + 3) % shuffled.size()]);
    }
    for (const auto& order : {ascending(c.n), reversed, shuffled}) {
      std::vector<double> a = linalg_test::dominant_spd(c.n, c.seed);
      std::string state = unswept(c.n);
      sweep_all(a, c.n, state, order);
      EXPECT_EQ(state, std::string(static_cast<size_t>(c.n), '1'));
      ASSERT_EQ(a.size(), expect.size());
      for (size_t i = 0; i < a.size(); ++i) {
        ASSERT_NEAR(a[i], expect[i], 1e-12 * std::fabs(expect[i]) + 1e-300)
            << "order " << c.n << " element " << i;
      }
    }
  }
}

// Sweeping a pivot twice restores the matrix (to the last bits) and its state
// character, also in the middle of a partly swept matrix.
TEST_F(Sweep, SweepingTwiceRestores) {
  const int32_t n = 9;
  std::vector<double> a = linalg_test::dominant_spd(n, 77);
  std::string state = unswept(n);
  sweep_all(a, n, state, {1, 4, 6});
  const std::vector<double> before = a;
  const std::string state_before = state;
  for (int32_t k : {0, 4, 8}) {
    sweep_all(a, n, state, {k, k});
    EXPECT_EQ(state, state_before) << "pivot " << k;
    for (size_t i = 0; i < a.size(); ++i) {
      ASSERT_NEAR(a[i], before[i], 1e-13 * (1.0 + std::fabs(before[i]))) << "pivot " << k;
    }
  }
}

TEST_F(Sweep, ToleranceDecidesWhichPivotsAreSwept) {
  struct Case {
    double diagonal;
    double tol;
    bool swept;
  };
  const Case cases[] = {
      {0.0, 0.0, false},   {-2.0, 0.0, false}, {-2.0, -1e-8, true},   {1e-9, -1e-8, false},
      {1e-9, 1e-9, false}, {2e-9, 1e-9, true}, {-1e-9, -1e-9, false},
  };
  for (const Case& c : cases) {
    std::vector<double> a = {c.diagonal, 0.5, 3.0};
    const std::vector<double> before = a;
    std::string state = "00";
    std::vector<double> work = {7.0, 7.0};
    sweep_packed_pivot(a.data(), 0, 2, state.data(), work.data(), c.tol);
    EXPECT_EQ(state[0] == '1', c.swept) << c.diagonal << " with " << c.tol;
    if (!c.swept) {
      EXPECT_EQ(a, before);
      EXPECT_EQ(work, (std::vector<double>{7.0, 7.0}));
    } else {
      EXPECT_DOUBLE_EQ(a[0], 1.0 / c.diagonal);
    }
  }
}

// The generic and AVX builds, and the host's sweep service, give the same bits.
TEST_F(Sweep, BuildsAndHostServiceAgreeBitForBit) {
  const int32_t n = 37;
  const std::vector<double> start = linalg_test::dominant_spd(n, 5);
  std::vector<double> g = start, v = start, h = start;
  std::string sg = unswept(n), sv = unswept(n), sh = unswept(n);
  std::vector<double> work(n);
  for (int32_t k : {3, 0, 36, 17, 3, 20, 1}) {
    sweep_packed_pivot_generic(g.data(), k, n, sg.data(), work.data(), 0.0);
    if (linalg_test::avx_available()) {
      sweep_packed_pivot_avx(v.data(), k, n, sv.data(), work.data(), 0.0);
    } else {
      sweep_packed_pivot_generic(v.data(), k, n, sv.data(), work.data(), 0.0);
    }
    wqSweepPacked(h.data(), k, n, sh.data(), work.data(), 0.0);
  }
  EXPECT_EQ(std::memcmp(g.data(), v.data(), g.size() * 8), 0);
  EXPECT_EQ(std::memcmp(g.data(), h.data(), g.size() * 8), 0);
  EXPECT_EQ(sg, sv);
  EXPECT_EQ(sg, sh);
}

// A rank-deficient crossproduct matrix A = B B' with integer B (exact in
// double): sweeping its pivots with dependency recording gives a generalized
// inverse G (A G A = A) and a Hermite matrix H with H H = H and H = G A.
TEST_F(Sweep, GeneralizedInverseAndHermiteOfARankDeficientMatrix) {
  const int32_t n = 6;
  // Columns 2 and 5 are combinations of the others.
  const double b[6][3] = {{1, 2, 0}, {0, 1, 3}, {1, 3, 3}, {2, -1, 1}, {1, 0, 2}, {3, 1, 1}};
  std::vector<double> a(static_cast<size_t>(n) * (n + 1) / 2);
  // Make rows 2 and 5 dependent: row2 = row0 + row1, row5 = row3 + row4.
  double rows[6][3];
  for (int r = 0; r < 6; ++r) {
    for (int c = 0; c < 3; ++c) rows[r][c] = b[r][c];
  }
  for (int c = 0; c < 3; ++c) {
    rows[2][c] = rows[0][c] + rows[1][c];
    rows[5][c] = rows[3][c] + rows[4][c];
  }
  // Three independent rows only: 0, 1 and 3 (4 = its own, but rank 3 caps it).
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j <= i; ++j) {
      double s = 0.0;
      for (int c = 0; c < 3; ++c) s += rows[i][c] * rows[j][c];
      a[packed_at(i, j)] = s;
    }
  }
  const std::vector<long double> full = linalg_test::full_of_packed(a, n);
  std::vector<double> g = a;
  std::string state = unswept(n);
  std::vector<double> work(n), h(static_cast<size_t>(n) * n, 0.0);
  const int32_t order = n;
  SweptMatrix target{&order, h.data()};
  std::vector<int32_t> result;
  for (int32_t k = 0; k < n; ++k) {
    result.push_back(sweep_pivot_ginv(g.data(), k, n, state.data(), work.data(), 1e-9, &target));
  }
  EXPECT_EQ(result, (std::vector<int32_t>{1, 1, 0, 1, 0, 0}));
  EXPECT_EQ(state, "110100");
  // Dependent pivots have zero rows, columns and diagonals.
  for (int32_t k : {2, 4, 5}) {
    for (int32_t j = 0; j < n; ++j) {
      EXPECT_EQ(g[packed_at(k, j)], 0.0) << k << "," << j;
    }
  }
  // Full G from the swept matrix: the swept block is the inverse, the rest 0.
  std::vector<long double> G(static_cast<size_t>(n) * n, 0.0L);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      if (state[i] == '1' && state[j] == '1') G[i * n + j] = g[packed_at(i, j)];
    }
  }
  auto mul = [n](const std::vector<long double>& x, const std::vector<long double>& y) {
    std::vector<long double> z(static_cast<size_t>(n) * n, 0.0L);
    for (int i = 0; i < n; ++i)
      for (int k = 0; k < n; ++k)
        for (int j = 0; j < n; ++j) z[i * n + j] += x[i * n + k] * y[k * n + j];
    return z;
  };
  const auto aga = mul(mul(full, G), full);
  for (size_t i = 0; i < aga.size(); ++i) {
    EXPECT_NEAR(static_cast<double>(aga[i]), static_cast<double>(full[i]), 1e-10) << i;
  }
  std::vector<long double> H(h.begin(), h.end());
  const auto hh = mul(H, H);
  const auto ga = mul(G, full);
  for (size_t i = 0; i < hh.size(); ++i) {
    EXPECT_NEAR(static_cast<double>(hh[i]), h[i], 1e-12) << i;
    EXPECT_NEAR(static_cast<double>(ga[i]), h[i], 1e-12) << i;
  }
  // Column 2 of H: row 2 is row 0 plus row 1.
  EXPECT_NEAR(h[0 * n + 2], 1.0, 1e-12);
  EXPECT_NEAR(h[1 * n + 2], 1.0, 1e-12);
  EXPECT_EQ(h[2 * n + 2], 0.0);
  EXPECT_EQ(h[0 * n + 0], 1.0);
}

// A dependent pivot records in the Hermite matrix only the coefficients
// above the tolerance: x2 = 2 x0 + 1e-10 x1 gives H[0][2] = 2 and leaves
// H[1][2] at 0, since 1e-10 is below the tolerance 1e-9.
TEST_F(Sweep, GinvRecordsOnlyCoefficientsAboveTheTolerance) {
  const double x0[] = {1, 1, 1, 1};
  const double x1[] = {1, 2, 3, 5};
  double x2[4];
  for (int r = 0; r < 4; ++r) x2[r] = 2.0 * x0[r] + 1e-10 * x1[r];
  const double* cols[] = {x0, x1, x2};
  std::vector<double> a;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j <= i; ++j) {
      double dot = 0.0;
      for (int r = 0; r < 4; ++r) dot += cols[i][r] * cols[j][r];
      a.push_back(dot);
    }
  }
  std::string state = "000";
  std::vector<double> work(3), h(9, 0.0);
  const int32_t order = 3;
  SweptMatrix target{&order, h.data()};
  const double tol = 1e-9;
  ASSERT_EQ(sweep_pivot_ginv(a.data(), 0, 3, state.data(), work.data(), tol, &target), 1);
  ASSERT_EQ(sweep_pivot_ginv(a.data(), 1, 3, state.data(), work.data(), tol, &target), 1);
  ASSERT_EQ(sweep_pivot_ginv(a.data(), 2, 3, state.data(), work.data(), tol, &target), 0);
  EXPECT_NEAR(h[0 * 3 + 2], 2.0, 1e-6);
  EXPECT_EQ(h[1 * 3 + 2], 0.0);
  EXPECT_EQ(h[2 * 3 + 2], 0.0);
}

// A pivot that is already swept would be unswept by the step: it is refused
// and nothing changes.
TEST_F(Sweep, GinvRefusesAnAlreadySweptPivot) {
  std::vector<double> a = {4.0, 2.0, 3.0};
  std::string state = "00";
  std::vector<double> work(2), h(4, 0.0);
  const int32_t order = 2;
  SweptMatrix target{&order, h.data()};
  ASSERT_EQ(sweep_pivot_ginv(a.data(), 0, 2, state.data(), work.data(), 0.0, &target), 1);
  const std::vector<double> swept = a;
  const int64_t calls = qor::thread_host().sweep_service_calls.load();
  EXPECT_EQ(sweep_pivot_ginv(a.data(), 0, 2, state.data(), work.data(), 0.0, &target),
            kSweepPivotAlreadySwept);
  EXPECT_EQ(a, swept);
  EXPECT_EQ(state, "10");
  EXPECT_EQ(qor::thread_host().sweep_service_calls.load(), calls);
  // Without a Hermite target the step still records nothing else.
  EXPECT_EQ(sweep_pivot_ginv(a.data(), 1, 2, state.data(), work.data(), 0.0, nullptr), 1);
}

// The host's sweep service takes the processor build its own feature word
// selects, whatever word the module copied when it was bound: the host and
// the module are two arrangements of the same code.
TEST_F(Sweep, HostServiceChoosesItsBuildFromTheHostsFeatureWord) {
  auto sweep_once = [] {
    std::vector<double> a = {4.0, 2.0, 3.0};
    std::string state = "00";
    std::vector<double> work(2);
    wqSweepPacked(a.data(), 0, 2, state.data(), work.data(), 0.0);
    EXPECT_EQ(state, "10");
  };
  std::atomic<int64_t>& avx_calls = qor::thread_host().sweep_service_avx_calls;
  HostSystemRecord* system = session().host()->system;

  use_build(false);
  int64_t before = avx_calls.load();
  sweep_once();
  EXPECT_EQ(avx_calls.load(), before);

  if (!linalg_test::avx_available()) {
    GTEST_SKIP() << "the processor has no AVX";
  }
  // The module keeps the generic word; the host's own word now says AVX.
  system->processor_features = kProcessorAvx;
  ASSERT_EQ(module_processor_features(), 0u);
  before = avx_calls.load();
  sweep_once();
  EXPECT_EQ(avx_calls.load(), before + 1);

  // And the other way round.
  use_build(true);
  system->processor_features = 0;
  ASSERT_EQ(module_processor_features(), kProcessorAvx);
  before = avx_calls.load();
  sweep_once();
  EXPECT_EQ(avx_calls.load(), before);
}

// Stepwise: of two equal diagonal ratios the lower index is taken, a later
// candidate replaces the best so far only when larger by more than
// 1.053671212772351e-08, and a zero reference diagonal passes a candidate
// over. The matrix of all ones has rank 1: after the first pivot the others
// have nothing left, so the state shows which pivot was chosen.
TEST_F(Sweep, StepwisePivotChoice) {
  const double bump = 1.053671212772351e-08;
  struct Case {
    double r0, r1, r2;
    const char* state;
  };
  const Case cases[] = {
      {1.0, 1.0, 2.0, "100"},
      {1.0, 1.0 / (1.0 + bump / 2), 2.0, "100"},
      {1.0, 1.0 / (1.0 + 3 * bump), 2.0, "010"},
      {2.0, 1.0, 1.0, "010"},
      {0.0, 2.0, 4.0, "010"},
      {-4.0, 2.0, -1.0, "001"},
  };
  for (const Case& c : cases) {
    std::vector<double> a(6, 1.0);
    std::vector<double> ref = {c.r0, c.r1, c.r2}, work(3);
    std::string state = "xyz";
    double logdet = 99.0;
    EXPECT_EQ(sweep_packed_stepwise(a.data(), 0, 2, 3, state.data(), ref.data(), work.data(), 1e-6,
                                    &logdet, "0", nullptr, 0),
              1)
        << c.state;
    EXPECT_EQ(state, c.state);
    EXPECT_EQ(logdet, 0.0);
  }
}

TEST_F(Sweep, StepwiseEmptyRangeAndZeroDiagonals) {
  // first > last: "0" and "d" act, nothing is swept, "z" does nothing.
  std::vector<double> a = {4.0, 2.0, 3.0};
  std::string state = "ab";
  std::vector<double> ref = {-1.0, -1.0}, work(2);
  double logdet = 5.0;
  EXPECT_EQ(sweep_packed_stepwise(a.data(), 1, 0, 2, state.data(), ref.data(), work.data(), 0.0,
                                  &logdet, "zd0", nullptr, 0),
            0);
  EXPECT_EQ(state, "00");
  EXPECT_EQ(ref, (std::vector<double>{4.0, 3.0}));
  EXPECT_EQ(a, (std::vector<double>{4.0, 2.0, 3.0}));
  EXPECT_EQ(logdet, 0.0);

  // "f" stores tiny reference diagonals as 0; such a candidate is passed over.
  std::vector<double> t = {1e-17, 0.0, 2.0};
  std::string st = "00";
  EXPECT_EQ(sweep_packed_stepwise(t.data(), 0, 1, 2, st.data(), ref.data(), work.data(), 0.0,
                                  nullptr, "df0", nullptr, 0),
            1);
  EXPECT_EQ(ref[0], 0.0);
  EXPECT_EQ(st, "01");

  // Remaining diagonals all 0 stop the sweep; "z" leaves them all zero.
  std::vector<double> z = {4.0, 2.0, 1.0, 0.0, 0.0, 0.0};
  std::string sz = "000";
  std::vector<double> work3(3);
  EXPECT_EQ(sweep_packed_stepwise(z.data(), 0, 2, 3, sz.data(), nullptr, work3.data(), 0.0, nullptr,
                                  "z0", nullptr, 0),
            1);
  EXPECT_EQ(sz, "100");
  for (int32_t i = 1; i < 3; ++i) {
    for (int32_t j = 0; j < 3; ++j) {
      EXPECT_EQ(z[packed_at(i, j)], 0.0) << i << "," << j;
    }
  }
}

// Least squares by sweeping the bordered crossproduct matrix [1 X y]'[1 X y]
// with options "zd0": the coefficients are in row y, the residual sum of
// squares on its diagonal, and the swept block times s^2 is the covariance.
void check_regression(const linalg_test::Fixture& f, const std::string& name) {
  std::vector<double> a = linalg_test::get(f, name + "_xpx");
  const auto& beta = linalg_test::get(f, name + "_beta");
  const double rss = linalg_test::get(f, name + "_rss")[0];
  const auto& se = linalg_test::get(f, name + "_se");
  const double dfe = linalg_test::get(f, name + "_dfe")[0];
  const auto p = static_cast<int32_t>(beta.size());
  const int32_t n = p + 1;
  std::string state(static_cast<size_t>(n), '?');
  std::vector<double> ref(n), work(n);
  const int32_t swept = sweep_packed_stepwise(a.data(), 0, p - 1, n, state.data(), ref.data(),
                                              work.data(), 1e-12, nullptr, "zd0", nullptr, 0);
  ASSERT_EQ(swept, p) << name;
  auto digits = [](double got, double expect) {
    return -std::log10(std::fabs(got - expect) / std::fabs(expect));
  };
  for (int32_t j = 0; j < p; ++j) {
    EXPECT_GE(digits(a[packed_at(p, j)], beta[j]), 8.0) << name << " coefficient " << j;
    const double s = std::sqrt(a[packed_at(p, p)] / dfe * a[packed_at(j, j)]);
    EXPECT_GE(digits(s, se[j]), 8.0) << name << " standard error " << j;
  }
  EXPECT_GE(digits(a[packed_at(p, p)], rss), 8.0) << name << " residual sum of squares";
}

TEST_F(Sweep, LongleyRegressionMatchesTheExactSolution) {
  check_regression(linalg_test::read_fixture("sweep.txt"), "longley");
}

TEST_F(Sweep, QuadraticFitOfCarsMatchesTheExactSolution) {
  check_regression(linalg_test::read_fixture("sweep.txt"), "cars");
}

// logdet of a full stepwise sweep is the log-determinant (numpy slogdet).
TEST_F(Sweep, StepwiseLogDeterminant) {
  const auto f = linalg_test::read_fixture("sweep.txt");
  std::vector<double> a = linalg_test::dominant_spd(40, 33);
  std::string state(40, '0');
  std::vector<double> work(40);
  double logdet = 0.0;
  EXPECT_EQ(sweep_packed_stepwise(a.data(), 0, 39, 40, state.data(), nullptr, work.data(), 0.0,
                                  &logdet, nullptr, nullptr, 1),
            40);
  EXPECT_NEAR(logdet, linalg_test::get(f, "logdet40")[0], 1e-12 * 40 * std::log(40.0));
}

}  // namespace
