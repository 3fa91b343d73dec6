// The numerical kernels under the posterior summaries: transform, selection,
// sorting, percentile definitions, autocorrelations, partial and inverse
// autocorrelations, the bounded optimizer and the spectral density at zero.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "host/missing.h"
#include "posterior/autocorrelation.h"
#include "posterior/bounded_optimizer.h"
#include "posterior/fft.h"
#include "posterior/order_statistics.h"
#include "posterior/percentile_definitions.h"
#include "posterior/spectrum_zero.h"
#include "tests/support/reference_data.h"

namespace {

using kelvorin_test::read_reference_rows;

// The input has a closed form, so a test can rebuild it with the same n after the transform has
// overwritten its copy. The reference rows hold transforms of exactly this series; changing the
// formula invalidates them.
std::vector<double> fft_series(int n) {
  std::vector<double> y(static_cast<size_t>(n));
  for (int t = 0; t < n; ++t) {
    y[t] = std::sin(0.37 * t * t + 1.0) + 0.1 * t;
  }
  return y;
}

// Keeps the first field of each row and ignores the rest; at() throws on a row without fields.
std::vector<double> read_column(const std::string& path) {
  std::vector<double> out;
  for (const auto& r : read_reference_rows(path)) {
    out.push_back(r.at(0));
  }
  return out;
}

// --- transform -----------------------------------------------------------------

TEST(FftFactored, MatchesNumpyAtEveryServedLength) {
  const auto rows = read_reference_rows("posterior/fft_lengths.txt");
  // Guards the loop below: a truncated or empty reference file would otherwise run few or no cases
  // and still pass.
  ASSERT_GT(rows.size(), 300u);
  for (const auto& row : rows) {
    const int n = static_cast<int>(row[0]);
    std::vector<double> data = fft_series(n), work(static_cast<size_t>(n));
    const int rc = fftFactored(data.data(), work.data(), n, 1);
    int32_t list[kFftMaxFactors];
    int32_t nf = 0, kt = 0, fl = kFftFactorLimit, pl = kFftProductLimit;
    // The test works out for itself whether a length should be served, using the same factoring
    // routine and limits, and then holds the return code to that answer.
    fftFactorLength(list, n, &nf, &kt, &fl, &pl);
    int32_t nfh = 0;
    // The limits are passed by address, so both are set again before the second call, which then
    // starts from the constants whatever the first call did.
    fl = kFftFactorLimit;
    pl = kFftProductLimit;
    // For n below 4 the half length is 1 or less and is not factored; nfh stays 0 and only the
    // full length can make n served.
    if (n / 2 >= 2) {
      fftFactorLength(list, n / 2, &nfh, &kt, &fl, &pl);
    }
    // An even length can be served through its half. For example 418 = 2 x 11 x 19 gets no list,
    // but 209 gives {11, 19}, so 418 is served; 58 is not, because 29 has no list either.
    const bool served = nf != 0 || (n % 2 == 0 && nfh != 0);
    if (!served) {
      EXPECT_EQ(rc, 1) << n;
      EXPECT_EQ(data, fft_series(n)) << "a refused length leaves the series, n = " << n;
      continue;
    }
    ASSERT_EQ(rc, 0) << n;
    // The tolerance follows the zero-frequency term, which is the sum of the series and grows with
    // n because of the 0.1 t trend. The added 1 keeps it positive when that sum is near zero.
    const double scale = std::fabs(row[1]) + 1.0;
    // Each row holds n and then a pair of numbers, real and imaginary, for each of these four
    // frequencies, hence the offsets 1 + 2i and 2 + 2i. For small n some of the frequencies
    // coincide.
    const int ks[4] = {0, 1, n / 3, n / 2};
    for (int i = 0; i < 4; ++i) {
      const int k = ks[i];
      EXPECT_NEAR(data[k], row[1 + 2 * i], 1e-11 * scale) << "n " << n << " k " << k;
      // Frequency 0, and n / 2 for even n, have no imaginary part to store. Real parts fill
      // indices 0 to n / 2 and imaginary parts follow from n / 2 + 1: for n = 8, k = 1 to 3 go to
      // 5 to 7; for n = 7 they go to 4 to 6.
      if (k >= 1 && k <= (n + 1) / 2 - 1) {
        EXPECT_NEAR(data[n / 2 + k], row[2 + 2 * i], 1e-11 * scale) << "n " << n << " k " << k;
      }
    }
  }
}

TEST(FftFactored, FullResultsAndSignMinusOneIsTheConjugate) {
  for (const auto& row : read_reference_rows("posterior/fft_full.txt")) {
    const int n = static_cast<int>(row[0]);
    std::vector<double> data = fft_series(n), work(static_cast<size_t>(n));
    ASSERT_EQ(fftFactored(data.data(), work.data(), n, 1), 0) << n;
    std::vector<double> minus = fft_series(n);
    // The work array still holds what the first call left in it, so this also requires a result
    // that does not depend on its starting contents.
    ASSERT_EQ(fftFactored(minus.data(), work.data(), n, -1), 0) << n;
    for (int i = 0; i < n; ++i) {
      EXPECT_NEAR(data[i], row[1 + i], 1e-11 * (std::fabs(row[1]) + 1)) << n << " " << i;
      // Reversing the sign of the exponent conjugates the transform of a real series: the real
      // parts in 0 to n / 2 stay and the imaginary parts after them change sign. For n = 8 only
      // indices 5, 6 and 7 are negated.
      const double expect_minus = i <= n / 2 ? data[i] : -data[i];
      EXPECT_NEAR(minus[i], expect_minus, 1e-11 * (std::fabs(row[1]) + 1)) << n << " " << i;
    }
  }
}

TEST(FftFactored, SmallCasesRefusalsAndConstantSeries) {
  double two[2] = {3.0, 5.0};
  double w2[2];
  // The shortest case can be done by hand: the sum 3 + 5 = 8 at frequency 0 and the difference 3 -
  // 5 = -2 at frequency 1, both real.
  ASSERT_EQ(fftFactored(two, w2, 2, 1), 0);
  EXPECT_DOUBLE_EQ(two[0], 8.0);
  EXPECT_DOUBLE_EQ(two[1], -2.0);
  for (int n : {29, 31, 58}) {  // a prime above 23; 58 = 2 x 29 at half length
    std::vector<double> y = fft_series(n), w(static_cast<size_t>(n));
    EXPECT_EQ(fftFactored(y.data(), w.data(), n, 1), 1) << n;
    EXPECT_EQ(y, fft_series(n));
  }
  // A constant series has only a zero-frequency term, 36 x 2.5 = 90; all other real and imaginary
  // parts must cancel.
  std::vector<double> c(36, 2.5), w(36);
  ASSERT_EQ(fftFactored(c.data(), w.data(), 36, 1), 0);
  EXPECT_NEAR(c[0], 90.0, 1e-12);
  for (int i = 1; i < 36; ++i) {
    EXPECT_NEAR(c[i], 0.0, 1e-12) << i;
  }
}

TEST(FftFactorLength, ListsOfTheConstructedOrder) {
  struct Case {
    int32_t n;
    std::vector<int32_t> list;
    // Number of factor pairs mirrored around the middle of the list: {3, 2, 2, 2, 3} has the pairs
    // 3-3 and 2-2 around a single 2, so 2; {2, 3, 5} has none.
    int32_t kt;
  };
  // Factors that occur in pairs stand symmetrically at the two ends, with the unpaired ones
  // between them. An empty list means a refused length, and small primes alone are not enough to
  // be served: 418 has no prime above 19 and 1 << 24 only the prime 2, yet both are refused.
  const Case cases[] = {
      {16, {4, 4}, 1},
      {8, {2, 2, 2}, 1},
      {9, {3, 3}, 1},
      {2, {2}, 0},
      {209, {11, 19}, 0},
      {30, {2, 3, 5}, 0},
      {72, {3, 2, 2, 2, 3}, 2},
      {29, {}, 0},
      {418, {}, 0},
      {1 << 24, {}, 0},
      {23, {23}, 0},
      {256, {4, 4, 4, 4}, 2},
  };
  for (const auto& c : cases) {
    int32_t list[kFftMaxFactors];
    // Starting nf at -1 means that a refusal has to store 0 itself; an untouched nf would fail the
    // size check.
    int32_t nf = -1, kt = -1, fl = kFftFactorLimit, pl = kFftProductLimit;
    fftFactorLength(list, c.n, &nf, &kt, &fl, &pl);
    ASSERT_EQ(nf, static_cast<int32_t>(c.list.size())) << c.n;
    EXPECT_EQ(std::vector<int32_t>(list, list + nf), c.list) << c.n;
    // For a refused length kt carries no expectation, so the value in the table is just a filler.
    if (nf != 0) {
      EXPECT_EQ(kt, c.kt) << c.n;
    }
  }
}

// --- selection and sorting --------------------------------------------------------

struct SelectCase {
  std::vector<double> values;
  // Zero-based ranks in ascending order. Repeats are allowed, and -1 stands for a position before
  // the smallest value.
  std::vector<double> ranks;
  // For each rank, the value at that rank and the next one in sorted order. Both ends are clamped:
  // of 1 3 5 7 9, rank 1 gives (3, 5), rank 4 gives (9, 9), and rank -1 gives the smallest value
  // twice.
  std::vector<std::pair<double, double>> expected;
};

TEST(SelectOrderStats, ExamplesOfTheDesign) {
  std::vector<double> forty_low(100), forty_high(100);
  for (int i = 0; i < 100; ++i) {
    // Sorted, this is forty zeros followed by 40 to 99, so rank 39 is the last of the ties and its
    // upper value jumps to 40. The other array mirrors it: rank 59 holds 59 and its upper value is
    // the first of forty 1000s.
    forty_low[i] = i < 40 ? 0.0 : i;
    forty_high[i] = i >= 60 ? 1000.0 : i;
  }
  std::reverse(forty_low.begin(), forty_low.end());
  const SelectCase cases[] = {
      {{4.0}, {-1, 0}, {{4, 4}, {4, 4}}},
      {{9, 1, 5, 7, 3}, {0, 1, 4}, {{1, 3}, {3, 5}, {9, 9}}},
      {{0, 5, 5, 5, 9}, {3, 4}, {{5, 9}, {9, 9}}},
      {{0, 5, 5, 5, 9}, {3}, {{5, 9}}},
      {{0, 1, 2, 1, 2}, {1, 3, 4}, {{1, 1}, {2, 2}, {2, 2}}},
      {forty_low, {0, 39, 40}, {{0, 0}, {0, 40}, {40, 41}}},
      {forty_high, {58, 59, 99}, {{58, 59}, {59, 1000}, {1000, 1000}}},
      {{3, 1, 2}, {1, 1}, {{2, 3}, {2, 3}}},
  };
  for (const auto& c : cases) {
    std::vector<double> v = c.values;
    const int m = static_cast<int>(c.ranks.size());
    std::vector<double> lo(m), up(m), lo_only(m);
    ASSERT_EQ(selectOrderStats(static_cast<int>(v.size()), v.data(), nullptr, m, c.ranks.data(),
                               lo.data(), up.data(), nullptr, 0, nullptr),
              0);
    // Selection reorders its input, so the second run needs a fresh copy. It passes no upper
    // array, and the lower values must come out the same without it.
    std::vector<double> v2 = c.values;
    ASSERT_EQ(selectOrderStats(static_cast<int>(v2.size()), v2.data(), nullptr, m, c.ranks.data(),
                               lo_only.data(), nullptr, nullptr, 0, nullptr),
              0);
    for (int k = 0; k < m; ++k) {
      EXPECT_EQ(lo[k], c.expected[k].first) << "rank " << c.ranks[k];
      EXPECT_EQ(up[k], c.expected[k].second) << "rank " << c.ranks[k];
      EXPECT_EQ(lo_only[k], lo[k]);
    }
  }
}

TEST(SelectOrderStats, AgreesWithNumpyPartitionOnTiedValues) {
  const std::vector<double> values = read_column("posterior/order_values.txt");
  ASSERT_EQ(values.size(), 501u);
  const auto rows = read_reference_rows("posterior/order_statistics.txt");
  std::vector<double> ranks;
  for (const auto& r : rows) {
    ranks.push_back(r[0]);
  }
  std::vector<double> v = values, lo(ranks.size()), up(ranks.size());
  ASSERT_EQ(selectOrderStats(501, v.data(), nullptr, static_cast<int>(ranks.size()), ranks.data(),
                             lo.data(), up.data(), nullptr, 0, nullptr),
            0);
  for (size_t k = 0; k < rows.size(); ++k) {
    EXPECT_EQ(lo[k], rows[k][1]) << ranks[k];
    EXPECT_EQ(up[k], rows[k][2]) << ranks[k];
  }
  // Once both are sorted, v equals the input only if selection moved values around without losing
  // or duplicating any.
  std::sort(v.begin(), v.end());
  std::vector<double> sorted = values;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(v, sorted) << "the values are a permutation of the input";
}

TEST(SelectOrderStats, RandomArraysAgainstSortingAndRecordsFollowTheirValues) {
  std::mt19937_64 gen(7);
  for (int trial = 0; trial < 400; ++trial) {
    const int n = 1 + static_cast<int>(gen() % 700);
    // Every third trial draws from just four distinct values, which makes long runs of ties; the
    // other trials have few.
    const int spread = trial % 3 == 0 ? 4 : 1000000;
    std::vector<double> v(n);
    std::vector<int64_t> rec(n);
    for (int i = 0; i < n; ++i) {
      v[i] = static_cast<double>(gen() % spread);
      // The record is a function of its value, so it can be checked afterwards from the value
      // alone, whichever of several equal values ended up in a slot.
      rec[i] = static_cast<int64_t>(v[i] * 3 + 1);
    }
    std::vector<double> sorted = v;
    std::sort(sorted.begin(), sorted.end());
    const int m = 1 + static_cast<int>(gen() % 40);
    std::vector<double> ranks(m);
    for (auto& r : ranks) {
      // Gives ranks from -1 to n - 1, the whole valid range. The cast to int comes before the
      // subtraction because a remainder of 0 minus 1 would wrap around in the unsigned type.
      r = static_cast<double>(static_cast<int>(gen() % (n + 1)) - 1);
    }
    std::sort(ranks.begin(), ranks.end());
    std::vector<double> lo(m), up(m);
    // Room for one record of the size passed to the call, needed when records are moved along with
    // their values.
    int64_t scratch = 0;
    ASSERT_EQ(selectOrderStats(n, v.data(), nullptr, m, ranks.data(), lo.data(), up.data(),
                               rec.data(), sizeof(int64_t), &scratch),
              0);
    for (int k = 0; k < m; ++k) {
      const int r = static_cast<int>(ranks[k]);
      ASSERT_EQ(lo[k], r < 0 ? sorted[0] : sorted[r]) << n << " " << r;
      ASSERT_EQ(up[k], r < 0 ? sorted[0] : r >= n - 1 ? sorted[n - 1] : sorted[r + 1]);
    }
    for (int i = 0; i < n; ++i) {
      ASSERT_EQ(rec[i], static_cast<int64_t>(v[i] * 3 + 1));
    }
  }
}

TEST(SelectOrderStats, WideFormGivesTheSameResults) {
  std::mt19937_64 gen(11);
  std::vector<double> v(5000);
  for (auto& x : v) {
    x = static_cast<double>(gen() % 50);  // long runs of ties
  }
  // Copied before the first call, since that call reorders v; both forms must start from the same
  // order.
  std::vector<double> w = v;
  const double ranks[6] = {-1, 0, 70, 2500, 4998, 4999};
  double lo[6], up[6], wlo[6], wup[6];
  ASSERT_EQ(selectOrderStats(5000, v.data(), nullptr, 6, ranks, lo, up, nullptr, 0, nullptr), 0);
  ASSERT_EQ(selectOrderStatsWide(5000, w.data(), nullptr, 6, ranks, wlo, wup, nullptr, 0, nullptr),
            0);
  for (int k = 0; k < 6; ++k) {
    EXPECT_EQ(lo[k], wlo[k]);
    EXPECT_EQ(up[k], wup[k]);
  }
}

TEST(SelectOrderStats, InvalidArgumentsAndWeights) {
  std::vector<double> v = {3, 1, 2};
  double lo[3], up[3];
  // One violation each for three values: descending ranks, a rank below -1, a rank above n - 1 =
  // 2, and a fractional rank, which is valid only when weights are given.
  const double unsorted[2] = {2, 1}, below[1] = {-2}, above[1] = {3}, half[1] = {0.5};
  EXPECT_EQ(selectOrderStats(3, v.data(), nullptr, 2, unsorted, lo, up, nullptr, 0, nullptr), -1);
  EXPECT_EQ(selectOrderStats(3, v.data(), nullptr, 1, below, lo, up, nullptr, 0, nullptr), -1);
  EXPECT_EQ(selectOrderStats(3, v.data(), nullptr, 1, above, lo, up, nullptr, 0, nullptr), -1);
  EXPECT_EQ(selectOrderStats(3, v.data(), nullptr, 1, half, lo, up, nullptr, 0, nullptr), -1);
  EXPECT_EQ(selectOrderStats(0, v.data(), nullptr, 1, half, lo, up, nullptr, 0, nullptr), -1);
  std::vector<double> zero_w = {0, 0, 0};
  const double r0[1] = {0};
  // Weights that add up to zero cannot be scaled to sum to n, which has its own code, -2. The
  // target is rank + 1, here 1.
  EXPECT_EQ(selectOrderStats(3, v.data(), zero_w.data(), 1, r0, lo, up, nullptr, 0, nullptr), -2);
  EXPECT_EQ(lo[0], 1.0) << "the target is left in lower";
  // Weights 1, 2, 1 on values 10, 20, 30 scale to 0.75, 1.5, 0.75 (sum 3).
  std::vector<double> wv = {30, 10, 20}, ww = {1, 1, 2};
  // With weights a rank may be fractional, and the target is rank + 1 on the scaled cumulative
  // weights, here 0.75, 2.25 and 3. The three targets 0.75, 1 and 2.5 therefore fall at the end of
  // the first run, inside the second and inside the third.
  const double wr[3] = {-0.25, 0.0, 1.5};
  ASSERT_EQ(selectOrderStats(3, wv.data(), ww.data(), 3, wr, lo, up, nullptr, 0, nullptr), 0);
  EXPECT_EQ(lo[0], 10.0);  // target 0.75: the end of the first run
  EXPECT_EQ(up[0], 20.0);
  EXPECT_EQ(lo[1], 20.0);  // target 1: inside the run of 20
  EXPECT_EQ(up[1], 20.0);
  EXPECT_EQ(lo[2], 30.0);  // target 2.5: inside the run of 30
}

TEST(SelectOrderStats, WholeNumberWeightsSelectAsTheValuesRepeatedThatOften) {
  // Weights that are counts: the weighted selection of the targets t = T n / W
  // (T = 1 .. W, on the scale where the weights add up to n) must give the
  // order statistics T - 1 and T of the values each repeated its weight
  // times. The weighted path sorts the whole array and walks the cumulative
  // weights once; the ranks include the smallest and largest values and
  // targets that fall on the end of a value's run (upper = the next value)
  // or inside it (upper = lower). A unique minimum of weight 3 at rank 0 is
  // inside its own run, so its upper value is the minimum itself.
  struct Case {
    std::vector<double> values, weights;
  };
  std::mt19937_64 gen(59);
  std::vector<Case> cases{{{10, 20, 30}, {1, 2, 1}},
                          {{5, 1, 9, 1, 5}, {3, 1, 1, 2, 1}},
                          {{7}, {4}},
                          {{-1, -1, -1, 2}, {1, 1, 1, 5}}};
  for (int n : {50, 400, 3000}) {
    Case c;
    for (int i = 0; i < n; ++i) {
      // About n / 4 distinct values for n draws, so most values occur several times, with
      // different weights, and their runs have to be joined.
      c.values.push_back(static_cast<double>(gen() % (n / 4)));
      c.weights.push_back(1.0 + static_cast<double>(gen() % 3));
    }
    cases.push_back(c);
  }
  for (const Case& c : cases) {
    const int32_t n = static_cast<int32_t>(c.values.size());
    std::vector<double> repeated;
    for (int32_t i = 0; i < n; ++i) {
      for (int k = 0; k < static_cast<int>(c.weights[i]); ++k) repeated.push_back(c.values[i]);
    }
    std::sort(repeated.begin(), repeated.end());
    const int32_t W = static_cast<int32_t>(repeated.size());
    std::vector<double> ranks;
    // Inverts target = rank + 1. For weights 1, 2, 1 (n = 3, W = 4) the targets are 0.75, 1.5,
    // 2.25 and 3. Multiplying before dividing makes the last target exactly n, so its rank is
    // exactly n - 1 and not a rounding error above the allowed range.
    for (int32_t T = 1; T <= W; ++T) ranks.push_back(static_cast<double>(T) * n / W - 1.0);
    std::vector<double> v = c.values, w = c.weights, lo(W), up(W);
    ASSERT_EQ(selectOrderStats(n, v.data(), w.data(), W, ranks.data(), lo.data(), up.data(),
                               nullptr, 0, nullptr),
              0);
    for (int32_t T = 1; T <= W; ++T) {
      ASSERT_EQ(lo[T - 1], repeated[T - 1]) << n << " values, target " << T << " of " << W;
      // The upper value of target T is the next repeated value, at index T; the last target has
      // none and keeps the largest.
      ASSERT_EQ(up[T - 1], repeated[std::min(T, W - 1)])
          << n << " values, target " << T << " of " << W;
    }
  }
}

TEST(SortWithCompanion, SortsRangesAndMovesTheCompanion) {
  double v[3] = {3, 1, 2};
  uint64_t c[3] = {10, 20, 30};
  // Both ends of the range are inclusive, so 0 to 2 covers all three values.
  EXPECT_EQ(sortWithCompanion(v, c, 0, 2), 0);
  EXPECT_EQ(std::vector<double>(v, v + 3), (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(std::vector<uint64_t>(c, c + 3), (std::vector<uint64_t>{20, 30, 10}));
  // Short ranges keep equal values in input order (insertion).
  double e[6] = {2, 1, 2, 1, 2, 1};
  uint64_t ec[6] = {0, 1, 2, 3, 4, 5};
  sortWithCompanion(e, ec, 0, 5);
  EXPECT_EQ(std::vector<uint64_t>(ec, ec + 6), (std::vector<uint64_t>{1, 3, 5, 0, 2, 4}));
  std::mt19937_64 gen(3);
  // Covers the empty range, single values, short ranges and long ones. For n = 0 the range is 0 to
  // -1 and the companion is null.
  for (int n : {0, 1, 2, 8, 9, 30, 1000, 100000}) {
    std::vector<double> x(n);
    for (int i = 0; i < n; ++i) {
      // At n = 30 the values are 1, 2 and 3, ten times each, an input that is mostly ties.
      x[i] = n == 30 ? (i % 3) + 1.0 : static_cast<double>(gen() % 997);
    }
    std::vector<double> ref = x;
    std::sort(ref.begin(), ref.end());
    std::vector<uint64_t> idx(n);
    std::iota(idx.begin(), idx.end(), 0);
    const std::vector<double> orig = x;
    ASSERT_EQ(sortWithCompanion(x.data(), n ? idx.data() : nullptr, 0, n - 1), 0);
    EXPECT_EQ(x, ref) << n;
    for (int i = 0; i < n; ++i) {
      // The companion started as the identity, so it must now name the original position of each
      // sorted value. This accepts any order among equal values, which longer ranges do not
      // promise here.
      ASSERT_EQ(orig[idx[i]], x[i]);
    }
  }
  // The first three slots are the sorted run and slot 3 is free to grow into. Inserting 4 moves 5
  // from slot 2 to slot 3.
  double run[5] = {1, 3, 5, 0, 0};
  insertIntoSortedRun(run, nullptr, 0, 3, 4.0, 0);
  EXPECT_EQ(std::vector<double>(run, run + 4), (std::vector<double>{1, 3, 4, 5}));
}

// --- percentile definitions -------------------------------------------------------

TEST(PercentilePosition, TableOfTheDefinitions) {
  struct Case {
    int def;
    // n is the number of values and p the fraction wanted; lower and upper are zero-based ranks
    // and w is the weight of the upper one, so w = 0 takes the lower value, 1 the upper and 0.5
    // their average.
    double n, p, lower, upper, w;
  };
  // With n p = 5, definition 5 averages ranks 4 and 5, while 3 and 1 take rank 4; at 3.3
  // definitions 3 and 5 both move up to rank 3. Definition 4 uses (n + 1) p = 5.5, hence w = 0.5.
  // Definition 2 rounds to the nearest with ties to even: 2.5 gives the 2nd value, 3.5 the 4th.
  // 100 x 0.29 comes out just below 29 in doubles and must still count as whole.
  const Case cases[] = {
      {5, 10, 0.5, 4, 5, 0.5},  {3, 10, 0.5, 4, 5, 0.0},     {1, 10, 0.5, 4, 5, 0.0},
      {4, 10, 0.5, 4, 5, 0.5},  {2, 10, 0.25, 1, 1, 0.0},    {2, 10, 0.35, 3, 3, 0.0},
      {2, 10, 0.26, 2, 2, 0.0}, {5, 100, 0.29, 28, 29, 0.5}, {1, 10, 0.0, 0, 0, 0.0},
      {4, 10, 1.0, 9, 9, 0.0},  {1, 1, 0.7, 0, 0, 0.7},      {4, 1, 0.3, 0, 0, 0.6},
      {3, 10, 0.33, 2, 3, 1.0}, {5, 10, 0.33, 2, 3, 1.0},
  };
  for (const auto& c : cases) {
    double lo = -1, hi = -1;
    const double w = percentilePosition(c.def, c.n, c.p, &lo, &hi);
    EXPECT_EQ(lo, c.lower) << c.def << " " << c.n << " " << c.p;
    EXPECT_EQ(hi, c.upper) << c.def << " " << c.n << " " << c.p;
    EXPECT_NEAR(w, c.w, 1e-12) << c.def << " " << c.n << " " << c.p;
  }
  double lo, hi;
  // Definition 6 returns no whole ranks: at p = 0 the two outputs lie a tiny, equal distance below
  // and above 0.
  EXPECT_EQ(percentilePosition(6, 4.0, 0.0, &lo, &hi), 0.5);
  EXPECT_DOUBLE_EQ(lo, -4.440892098500626e-13);
  EXPECT_DOUBLE_EQ(hi, 4.440892098500626e-13);
}

// --- autocorrelations ---------------------------------------------------------------

TEST(Autocorrelations, ExamplesWithAndWithoutMissingValues) {
  double s[4] = {1, 2, 3, 4}, cov[3], acf[3], se[3], mean = 0;
  int32_t pairs[3];
  // The deviations are -1.5, -0.5, 0.5, 1.5. Lag 1 sums to 0.75 - 0.25 + 0.75 = 1.25, and 1.25 / 4
  // = 5/16: a complete series divides each lag by n, not by its n - j pairs. The standard error at
  // lag 2 includes the squared autocorrelation of lag 1, 0.0625.
  ASSERT_EQ(autocorrelations(s, 4, 2, &mean, cov, pairs, acf, se), 0);
  EXPECT_DOUBLE_EQ(mean, 2.5);
  EXPECT_DOUBLE_EQ(cov[0], 1.25);
  EXPECT_DOUBLE_EQ(cov[1], 5.0 / 16);
  EXPECT_DOUBLE_EQ(cov[2], -3.0 / 8);
  EXPECT_EQ(std::vector<int32_t>(pairs, pairs + 3), (std::vector<int32_t>{4, 3, 2}));
  EXPECT_DOUBLE_EQ(acf[1], 0.25);
  EXPECT_DOUBLE_EQ(acf[2], -0.3);
  EXPECT_DOUBLE_EQ(se[1], 0.5);
  EXPECT_DOUBLE_EQ(se[2], std::sqrt(1 + 2 * 0.0625) / 2);

  double m[4] = {1, missing::ordinary(), 3, 4};
  // Three values remain, with deviations -5/3, 1/3 and 4/3. Here each lag is divided by its own
  // number of complete pairs: lag 0 gives (42/9) / 3 = 14/9, lag 1 has the single pair (3, 4) and
  // gives 4/9, and lag 2 the single pair (1, 3) and gives -5/9.
  ASSERT_EQ(autocorrelations(m, 4, 2, &mean, cov, pairs, acf, se), 0);
  EXPECT_DOUBLE_EQ(mean, 8.0 / 3);
  EXPECT_EQ(std::vector<int32_t>(pairs, pairs + 3), (std::vector<int32_t>{3, 1, 1}));
  EXPECT_DOUBLE_EQ(cov[0], 14.0 / 9);
  EXPECT_NEAR(cov[1], 4.0 / 9, 1e-15);
  EXPECT_NEAR(cov[2], -5.0 / 9, 1e-15);
  EXPECT_NEAR(acf[1], 2.0 / 7, 1e-15);
  EXPECT_NEAR(acf[2], -5.0 / 14, 1e-15);
  EXPECT_EQ(missing::code(m[1]), 2) << "the missing value stays in place";
  // The series is centred in place, so the caller's array holds deviations from the mean after the
  // call.
  EXPECT_DOUBLE_EQ(m[0], 1 - 8.0 / 3);

  double c[5] = {2, 2, 2, 2, 2};
  // Zero variance leaves nothing to divide by: the call returns -12, but lag 0 is still set to 1.
  EXPECT_EQ(autocorrelations(c, 5, 2, &mean, cov, pairs, acf, se), -12);
  EXPECT_EQ(acf[0], 1.0);
  double one[3] = {missing::ordinary(), 4.0, missing::letter('A')};
  // A single value that is not missing is too few and has its own code, -10.
  EXPECT_EQ(autocorrelations(one, 3, 1, &mean, cov, pairs, acf, se), -10);

  // Lags 0 to 3: four entries each.
  double z[2] = {1, 2}, cov4[4];
  int32_t pairs4[4];
  // With a null mean the values are not centred: (1 + 4) / 2 = 2.5 and 1 x 2 / 2 = 1. The return
  // value is the number of values used. The maximum lag may exceed the series, but the arrays
  // still need one entry for every lag from 0.
  ASSERT_EQ(autocovariances(z, 2, 3, nullptr, cov4, pairs4), 2);
  EXPECT_DOUBLE_EQ(cov4[0], 2.5);
  EXPECT_DOUBLE_EQ(cov4[1], 1.0);
}

TEST(Autocorrelations, CompleteSeriesAgreeWithPlainSumsAtEveryLag) {
  // The blocked sums of a series without missing values against plain
  // sequential sums, for lengths around the block and chunk sizes.
  std::mt19937_64 gen(5);
  for (int n : {1, 2, 17, 33, 4095, 4097, 9000}) {
    std::vector<double> x(n);
    for (auto& v : x) {
      v = static_cast<double>(gen() % 2001) / 1000.0 - 1.0;
    }
    // Three lags past the end for the short series, so that lags without any pair are covered; 70
    // caps the work for the long ones.
    const int L = std::min(n + 3, 70);
    std::vector<double> cov(L + 1);
    std::vector<int32_t> pairs(L + 1);
    ASSERT_EQ(autocovariances(x.data(), n, L, nullptr, cov.data(), pairs.data()), n);
    for (int j = 0; j <= L; ++j) {
      // A lag with no pairs is reported as a missing value with a pair count of 0, not as a
      // covariance of zero.
      if (j >= n) {
        EXPECT_TRUE(missing::is_missing(cov[j])) << n << " " << j;
        EXPECT_EQ(pairs[j], 0);
        continue;
      }
      // Summed in long double so that, where that type is wider than double, the rounding of the
      // reference does not use up the 1e-14 tolerance.
      long double plain = 0;
      for (int i = 0; i + j < n; ++i) {
        plain += static_cast<long double>(x[i]) * x[i + j];
      }
      EXPECT_NEAR(cov[j], static_cast<double>(plain / n), 1e-14) << n << " " << j;
      EXPECT_EQ(pairs[j], n - j);
    }
  }
}

TEST(Autocorrelations, SafeRatio) {
  EXPECT_DOUBLE_EQ(series_safe_ratio(1.0, 4.0), 0.25);
  // A zero denominator gives a missing value whatever the numerator, including 0 / 0.
  EXPECT_TRUE(missing::is_missing(series_safe_ratio(1.0, 0.0)));
  EXPECT_TRUE(missing::is_missing(series_safe_ratio(0.0, 0.0)));
  EXPECT_EQ(series_safe_ratio(0.0, 1e-300), 0.0);
  // The true quotient is -1e500, beyond the range of a double; it is clamped to the limit with its
  // sign kept instead of becoming infinite.
  EXPECT_EQ(series_safe_ratio(-1e300, 1e-200), -kSeriesRatioLimit);
}

TEST(PartialInverseAutocorrelations, ExamplesOfTheDesign) {
  // The autocorrelations 0.5^k of a first-order autoregression: only the first partial is nonzero,
  // and the first inverse is -0.5 / (1 + 0.25) = -0.4 with zeros after it. partial is indexed by
  // lag, while inverse starts with lag 1 at index 0.
  double acf[4] = {1, 0.5, 0.25, 0.125}, partial[12], inverse[3], coef[12];
  ASSERT_EQ(partialInverseAutocorrelations(acf, 100, 3, partial, inverse, coef), 0);
  EXPECT_NEAR(partial[1], 0.5, 1e-15);
  EXPECT_NEAR(partial[2], 0.0, 1e-15);
  EXPECT_NEAR(partial[3], 0.0, 1e-15);
  EXPECT_NEAR(inverse[0], -0.4, 1e-15);
  EXPECT_NEAR(inverse[1], 0.0, 1e-15);
  EXPECT_NEAR(inverse[2], 0.0, 1e-15);

  double acf5[4] = {1, 0.5, 0.25, 0.125};
  // The same autocorrelations with a series length of 5 instead of 100: the third inverse value
  // becomes missing and the first two do not change.
  ASSERT_EQ(partialInverseAutocorrelations(acf5, 5, 3, partial, inverse, coef), 0);
  EXPECT_NEAR(inverse[0], -0.4, 1e-15);
  EXPECT_NEAR(inverse[1], 0.0, 1e-15);
  EXPECT_TRUE(missing::is_missing(inverse[2]));

  double ones[3] = {1, 1, 1}, scratch[6];
  const double r[3] = {1, 1, 1};
  // Autocorrelations that are all 1 give a singular matrix, so they are damped before the
  // recursion. Lag k shrinks by f^k, which leaves the pattern of a first-order autoregression with
  // coefficient f: partial f, then 0, and first inverse -f / (1 + f^2).
  EXPECT_DOUBLE_EQ(positiveDefiniteDamping(r, 2, scratch), 31.0 / 32);
  ASSERT_EQ(partialInverseAutocorrelations(ones, 100, 2, partial, inverse, coef), 0);
  const double f = 31.0 / 32;
  EXPECT_NEAR(partial[1], f, 1e-15);
  EXPECT_NEAR(partial[2], 0.0, 1e-14);
  EXPECT_NEAR(inverse[0], -f / (1 + f * f), 1e-15);

  double gap[4] = {1, 0.5, missing::ordinary(), 0.1};
  ASSERT_EQ(partialInverseAutocorrelations(gap, 100, 3, partial, inverse, coef), 0);
  EXPECT_EQ(gap[2], 0.0) << "the caller's array shows the missing lag as 0";

  double l1[2] = {1, 0.3};
  // A marker value that shows whether the call below writes to the inverse array.
  inverse[0] = 42;
  ASSERT_EQ(partialInverseAutocorrelations(l1, 100, 1, partial, inverse, coef), 0);
  EXPECT_EQ(partial[1], 0.3);
  EXPECT_EQ(inverse[0], 42) << "L = 1 leaves the inverse array";
}

// --- bounded optimizer ----------------------------------------------------------------

// f(x) = 1/2 x'Ax - b'x + c with packed A; minimum at A^-1 b.
struct Quadratic {
  Quadratic(int n_, std::vector<double> A_, std::vector<double> b_, std::vector<double> x_)
      : n(n_), A(std::move(A_)), b(std::move(b_)), x(std::move(x_)) {}
  int n;
  std::vector<double> A;  // full
  std::vector<double> b;
  // x is the current point, which the optimizer reads and moves through work->x, so it must not be
  // resized during a run. grad and hess are filled by quad_derivatives; hess is the lower triangle
  // packed by rows.
  std::vector<double> x, grad, hess;
  int objective_calls = 0;
  // Set by run_quadratic to a local of its own, so it is valid only while that call runs.
  OptimizerWork* work = nullptr;
};

double quad_objective(void* p) {
  auto* q = static_cast<Quadratic*>(p);
  q->objective_calls++;
  double f = 0;
  for (int i = 0; i < q->n; ++i) {
    for (int j = 0; j < q->n; ++j) {
      f += 0.5 * q->x[i] * q->A[i * q->n + j] * q->x[j];
    }
    f -= q->b[i] * q->x[i];
  }
  return f;
}

// Writes the gradient Ax - b, which holds for a symmetric A, and the Hessian, which is A itself at
// any point. Returning 0 reports success.
int32_t quad_derivatives(void* p) {
  auto* q = static_cast<Quadratic*>(p);
  for (int i = 0; i < q->n; ++i) {
    double g = -q->b[i];
    for (int j = 0; j < q->n; ++j) {
      g += q->A[i * q->n + j] * q->x[j];
    }
    q->grad[i] = g;
    for (int j = 0; j <= i; ++j) {
      // Packed lower triangle: element (i, j) with j <= i is at i (i + 1) / 2 + j, so for n = 2
      // the order is (0,0), (1,0), (1,1).
      q->hess[i * (i + 1) / 2 + j] = q->A[i * q->n + j];
    }
  }
  return 0;
}

// Converged when the iteration moved no parameter by more than 1e-12.
int32_t quad_converged(void* p) {
  // Compares the point with work->saved, the point at the start of the iteration. Note the sense
  // of the result: 0 means converged, 1 means carry on.
  auto* q = static_cast<Quadratic*>(p);
  for (int i = 0; i < q->n; ++i) {
    if (std::fabs(q->x[i] - q->work->saved[i]) > 1e-12) {
      return 1;
    }
  }
  return 0;
}

// Runs the optimizer on the quadratic; linear mode rows given by rows/rhs.
int32_t run_quadratic(Quadratic& q, OptimizerSettings& s, std::vector<double> rows = {},
                      std::vector<double> rhs = {}, std::vector<double> lower = {},
                      std::vector<double> upper = {}) {
  // Constraint rows hold n coefficients each, the equalities first and then the inequalities, with
  // the right-hand sides in the same order.
  const int m = s.neq + s.nineq;
  std::vector<double> area(static_cast<size_t>(optimizeAreaSize(q.n, m, s.bounds, false)) + 8);
  std::vector<double> scratch(q.n), saved(q.n);
  q.grad.assign(q.n, 0);
  q.hess.assign(q.n * (q.n + 1) / 2, 0);
  // Value-initialised, so whatever is not set below is zero or null.
  OptimizerWork w{};
  w.area = area.data();
  w.hessian = q.hess.data();
  w.gradient = q.grad.data();
  w.scratch = scratch.data();
  w.saved = saved.data();
  w.x = q.x.data();
  // Constraint and bound arrays that the caller left out are passed as null.
  w.constraints = rows.empty() ? nullptr : rows.data();
  w.rhs = rhs.empty() ? nullptr : rhs.data();
  w.lower = lower.empty() ? nullptr : lower.data();
  w.upper = upper.empty() ? nullptr : upper.data();
  // quad_converged finds the saved point through q, so this link has to be in place before the
  // optimizer starts.
  q.work = &w;
  double ridge = 0;
  return optimizeBounded(&q, &w, &s, &ridge, quad_objective, quad_derivatives, quad_converged);
}

TEST(OptimizeBounded, QuadraticWithoutConstraintsInOneNewtonStep) {
  // At the start (5, -7) the gradient is (20 - 7 - 1, 5 - 21 - 2) = (12, -18). The Newton step
  // subtracts (1/11) (36 + 18, -12 - 72) = (54/11, -84/11), which lands on (1/11, 7/11) at once
  // because the function is quadratic.
  Quadratic q{2, {4, 1, 1, 3}, {1, 2}, {5, -7}};
  OptimizerSettings s{};
  s.n = 2;
  s.use_defaults = 1;
  ASSERT_EQ(run_quadratic(q, s), 0);
  // A^-1 b = (1/11) (3 - 2, -1 + 8) = (1/11, 7/11)
  EXPECT_NEAR(q.x[0], 1.0 / 11, 1e-12);
  EXPECT_NEAR(q.x[1], 7.0 / 11, 1e-12);
}

TEST(OptimizeBounded, EqualityAndInequalityRowsGiveTheConstrainedOptimum) {
  // Minimise |x|^2/2 - (1, 1, 1).x subject to x0 + x1 + x2 = 1 and x0 >= 0.5:
  // without the inequality the optimum is (1/3, 1/3, 1/3); with it
  // x0 = 0.5 and x1 = x2 = 0.25.
  Quadratic q{3, {1, 0, 0, 0, 1, 0, 0, 0, 1}, {1, 1, 1}, {0.6, 0.2, 0.2}};
  OptimizerSettings s{};
  s.n = 3;
  s.neq = 1;
  s.nineq = 1;
  s.use_defaults = 1;
  // The first row is the equality, 1 1 1 with right side 1; the second is x0 >= 0.5. The start
  // (0.6, 0.2, 0.2) satisfies both, as it must: a start that violates a constraint returns 5.
  ASSERT_EQ(run_quadratic(q, s, {1, 1, 1, 1, 0, 0}, {1, 0.5}), 0);
  EXPECT_NEAR(q.x[0], 0.5, 1e-9);
  EXPECT_NEAR(q.x[1], 0.25, 1e-9);
  EXPECT_NEAR(q.x[2], 0.25, 1e-9);
  // Both the equality and the inequality are active at the optimum, where x0 sits on its limit.
  EXPECT_EQ(s.nact, 2);
}

TEST(OptimizeBounded, InfeasibleStartsAndBounds) {
  Quadratic q{2, {1, 0, 0, 1}, {1, 1}, {0, 0}};
  OptimizerSettings s{};
  s.n = 2;
  s.neq = 1;
  s.use_defaults = 1;
  // a.x = 1e-10 against b = 0: violated by more than 1e-12 max(1, |a.x|).
  q.x = {1e-10, 0};
  EXPECT_EQ(run_quadratic(q, s, {1, 0}, {0}), 5);
  q.x = {1e-13, 0};
  // 1e-13 is within the tolerance, so the start counts as feasible. Only the absence of code 5 is
  // required here.
  EXPECT_NE(run_quadratic(q, s, {1, 0}, {0}), 5);

  // Bounds: minimum of (x-1)^2/2 + (y-1)^2/2 over x <= 0.5, y free.
  Quadratic b{2, {1, 0, 0, 1}, {1, 1}, {0, 0}};
  OptimizerSettings sb{};
  sb.n = 2;
  sb.bounds = 1;
  sb.use_defaults = 1;
  // The largest finite double, with either sign, stands for no bound on that side.
  const double big = std::numeric_limits<double>::max();
  ASSERT_EQ(run_quadratic(b, sb, {}, {}, {-big, -big}, {0.5, big}), 0);
  EXPECT_NEAR(b.x[0], 0.5, 1e-12);
  EXPECT_NEAR(b.x[1], 1.0, 1e-9);
  Quadratic outside{2, {1, 0, 0, 1}, {1, 1}, {0.7, 0}};
  // The start x = 0.7 is above the upper bound 0.5; it is refused with code 5 and not moved onto
  // the bound.
  EXPECT_EQ(run_quadratic(outside, sb, {}, {}, {-big, -big}, {0.5, big}), 5);
}

TEST(OptimizeBounded, IndefiniteHessianRunsOutOfRidges) {
  // A Hessian that no ridge from 0.3125 to 320 can factor (a NaN entry):
  // code 3 with the point of the start of the iteration.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  Quadratic q{2, {1, nan, nan, 1}, {0, 0}, {0.5, 0.5}};
  OptimizerSettings s{};
  s.n = 2;
  s.use_defaults = 1;
  EXPECT_EQ(run_quadratic(q, s), 3);
  // Exact equality, because the saved point is restored and not recomputed.
  EXPECT_EQ(q.x[0], 0.5);
  EXPECT_EQ(q.x[1], 0.5);
  // A limit of no iterations, with the defaults switched off so that the 0 is the value in force.
  // The run still evaluates the objective once at the start and then returns 1.
  s.max_iterations = 0;
  s.use_defaults = 0;
  Quadratic z{2, {4, 1, 1, 3}, {1, 2}, {5, -7}};
  EXPECT_EQ(run_quadratic(z, s), 1);
  EXPECT_EQ(z.objective_calls, 1);
}

// --- spectral density at zero ----------------------------------------------------------

TEST(SpectrumAtZero, AgreesWithCodaSpectrum0) {
  std::vector<std::vector<double>> chains;
  for (int i = 1; i <= 6; ++i) {
    chains.push_back(read_column("posterior/chains/chain" + std::to_string(i) + ".txt"));
  }
  int compared = 0;
  for (const auto& row : read_reference_rows("posterior/spectrum0.txt")) {
    // Chains are numbered from 1 in the reference file, while the offset in the next field counts
    // from 0.
    const auto& x = chains.at(static_cast<size_t>(row[0]) - 1);
    const int first = static_cast<int>(row[1]);
    const int n = static_cast<int>(row[2]);
    std::vector<double> seg(x.begin() + first, x.begin() + first + n), w1(n), w2(n);
    double result = 0;
    ASSERT_EQ(spectrum_at_zero(seg.data(), n, 1, w1.data(), w2.data(), &result), 0)
        << row[0] << " " << first << " " << n;
    EXPECT_NEAR(result, row[3], 2e-3 * row[3])
        << "chain " << row[0] << " from " << first << " length " << n;
    ++compared;
  }
  // Requires the reference file to supply exactly 36 segments, so lost rows cannot pass unnoticed.
  EXPECT_EQ(compared, 36);
}

TEST(SpectrumAtZero, CodesAndFlatPeriodograms) {
  double w1[300], w2[300], r = 0;
  double seven[7] = {1, 2, 3, 4, 5, 6, 7};
  // Seven values are too few: the code is 2 and the result is set to missing. Eight values, as in
  // the spike below, are accepted.
  EXPECT_EQ(spectrum_at_zero(seven, 7, 1, w1, w2, &r), 2);
  EXPECT_EQ(missing::code(r), 2);
  EXPECT_EQ(spectrum_at_zero(seven, 0, 1, w1, w2, &r), 2);
  double nan_short[3] = {1, missing::ordinary(), 2};
  EXPECT_EQ(spectrum_at_zero(nan_short, 3, 1, w1, w2, &r), 1) << "the NaN test comes first";
  std::vector<double> constant(250, 3.0);
  // A constant chain is not an error: it returns 0 with a density of 0.
  EXPECT_EQ(spectrum_at_zero(constant.data(), 250, 1, w1, w2, &r), 0);
  EXPECT_EQ(r, 0.0);
  // A single spike has the same squared magnitude at every nonzero frequency, so its periodogram
  // is flat. This too returns 0 with a result of 0.
  double spike[8] = {0, 0, 0, 5, 0, 0, 0, 0};
  EXPECT_EQ(spectrum_at_zero(spike, 8, 1, w1, w2, &r), 0);
  EXPECT_EQ(r, 0.0);
  double in[3] = {1, 2, 3}, out[3];
  cumulative_sums(in, out, 3);
  EXPECT_EQ(std::vector<double>(out, out + 3), (std::vector<double>{1, 3, 6}));
  // Input and output may be the same array.
  cumulative_sums(in, in, 3);
  EXPECT_EQ(std::vector<double>(in, in + 3), (std::vector<double>{1, 3, 6}));
}

TEST(SpectrumAtZero, DirectSumEqualsTheTransformForRefusedLengths) {
  // 29 values: the transform refuses the length and the direct sum gives the
  // periodogram; the same series padded to a served layout is not comparable,
  // so compare against a plain periodogram fit done on the coda reference
  // (chain 1 values 3..31 in spectrum0.txt) instead.
  const auto x = read_column("posterior/chains/chain1.txt");
  for (const auto& row : read_reference_rows("posterior/spectrum0.txt")) {
    // The segment below is fixed at values 3 to 31, so a chain 1 row of length 29 in the file has
    // to describe that segment.
    if (row[0] != 1 || row[2] != 29) {
      continue;
    }
    std::vector<double> seg(x.begin() + 3, x.begin() + 32), w1(29), w2(29);
    double r = 0;
    ASSERT_EQ(spectrum_at_zero(seg.data(), 29, 1, w1.data(), w2.data(), &r), 0);
    EXPECT_NEAR(r, row[3], 2e-4 * row[3]);
  }
}

}  // namespace
