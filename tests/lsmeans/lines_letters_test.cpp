// Connecting-letter groups: hand-made estimates and p-values whose lines are
// worked out by hand (ranking, reach, display columns, letters, statuses),
// each run through both builds; and the numbering of a family's comparisons.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/kernel/cpu.h"
#include "host/binding.h"
#include "host/missing.h"
#include "lsmeans/lines_letters.h"
#include "tests/support/host_fixture.h"

namespace {

struct PairCase {
  int32_t family;
  int32_t control;
  int32_t k;
  int32_t a;
  int32_t b;
  int32_t expected;
};

TEST(MultCompPairIndex, NumbersEachFamilysComparisons) {
  const PairCase cases[] = {
      // All pairs in row order, either order of the two means.
      {-1, 0, 4, 0, 1, 0},
      {-1, 0, 4, 0, 3, 2},
      {-1, 0, 4, 1, 2, 3},
      {-1, 0, 4, 2, 1, 3},
      {-1, 0, 4, 2, 3, 5},
      {-1, 0, 4, 1, 1, -1},
      // With a control: the other means numbered in increasing order.
      {-2, 1, 4, 1, 0, 0},
      {-2, 1, 4, 0, 1, 0},
      {-3, 1, 4, 1, 2, 1},
      {-4, 1, 4, 3, 1, 2},
      {-2, 1, 4, 0, 2, -1},
      {-2, 1, 4, 1, 1, -1},
      {-2, 3, 4, 3, 2, 2},
      // Analysis of means: the second mean itself.
      {-5, 0, 4, 0, 3, 3},
      {-5, 0, 4, 3, 0, 0},
      // No family.
      {0, 0, 4, 0, 1, -1},
      {-6, 0, 4, 0, 1, -1},
  };
  for (const PairCase& c : cases) {
    MultCompRequest r{};
    r.family = c.family;
    r.comparison_option = c.control;
    r.estimate_count = c.k;
    EXPECT_EQ(multcomp_pair_index(&r, c.a, c.b), c.expected)
        << "family " << c.family << " pair " << c.a << "," << c.b;
  }
}

struct LettersCase {
  const char* name;
  int32_t family;
  int32_t control;
  std::vector<double> estimates;
  std::vector<double> pvalues;
  int32_t status;
  std::vector<int32_t> order;
  std::vector<int32_t> reach;
  // Each row of the display, showing only the columns in use, left to right.
  std::vector<std::string> rows;
  // The lines after ranking: (column rank, first, last, letter).
  std::vector<LineSegment> segments;
};

std::vector<LettersCase> letters_cases() {
  const double m = missing::ordinary();
  return {
      {"one estimate", -1, 0, {4.0}, {0.5}, 0, {0}, {0}, {"A"}, {{1, 0, 0, 'A'}}},
      {"two overlapping lines",
       -1,
       0,
       {3.0, 2.0, 1.0},
       {0.5, 0.01, 0.5},
       0,
       {0, 1, 2},
       {1, 2, 2},
       {" A", " A", "BA", "B ", "B "},
       {{1, 1, 2, 'B'}, {2, 0, 1, 'A'}}},
      {"none different",
       -1,
       0,
       {4.0, 3.0, 2.0, 1.0},
       {0.9, 0.9, 0.9, 0.9, 0.9, 0.9},
       0,
       {0, 1, 2, 3},
       {3, 3, 3, 3},
       {"A", "A", "A", "A", "A", "A", "A"},
       {{1, 0, 3, 'A'}}},
      // A finished line frees its column for the next one.
      {"all different, ranked by the sort",
       -1,
       0,
       {1.0, 3.0, 2.0},
       {0.01, 0.01, 0.01},
       0,
       {1, 2, 0},
       {0, 1, 2},
       {"A", " ", "B", " ", "C"},
       {{1, 0, 0, 'A'}, {1, 1, 1, 'B'}, {1, 2, 2, 'C'}}},
      {"p-value equal to alpha separates",
       -1,
       0,
       {2.0, 1.0},
       {0.05},
       0,
       {0, 1},
       {0, 1},
       {"A", " ", "B"},
       {{1, 0, 0, 'A'}, {1, 1, 1, 'B'}}},
      {"ties in order keep the input order",
       -1,
       0,
       {2.0, 2.0, 1.0},
       {0.01, 0.01, 0.01},
       0,
       {0, 1, 2},
       {0, 1, 2},
       {"A", " ", "B", " ", "C"},
       {{1, 0, 0, 'A'}, {1, 1, 1, 'B'}, {1, 2, 2, 'C'}}},
      {"ties out of order follow the sort",
       -1,
       0,
       {1.0, 2.0, 2.0},
       {0.01, 0.01, 0.01},
       0,
       {2, 1, 0},
       {0, 1, 2},
       {"A", " ", "B", " ", "C"},
       {{1, 0, 0, 'A'}, {1, 1, 1, 'B'}, {1, 2, 2, 'C'}}},
      // Analysis of means: the pair of positions k < j takes the p-value of
      // the estimate at position j.
      {"analysis of means",
       -5,
       0,
       {3.0, 2.0, 1.0},
       {0.9, 0.9, 0.01},
       0,
       {0, 1, 2},
       {1, 1, 2},
       {"A", "A", "A", " ", "B"},
       {{1, 0, 1, 'A'}, {1, 2, 2, 'B'}}},
      {"analysis of means reads the later position",
       -5,
       0,
       {3.0, 2.0, 1.0},
       {0.01, 0.01, 0.9},
       0,
       {0, 1, 2},
       {2, 2, 2},
       {"A", "A", "A", "A", "A"},
       {{1, 0, 2, 'A'}}},
      // With a control, a pair without it has no p-value and separates.
      {"control family",
       -2,
       0,
       {3.0, 2.0, 1.0},
       {0.9, 0.01},
       0,
       {0, 1, 2},
       {1, 1, 2},
       {"A", "A", "A", " ", "B"},
       {{1, 0, 1, 'A'}, {1, 2, 2, 'B'}}},
      {"control family, pairs without the control",
       -3,
       1,
       {3.0, 2.0, 1.0},
       {0.9, 0.9},
       0,
       {0, 1, 2},
       {1, 2, 2},
       {" A", " A", "BA", "B ", "B "},
       {{1, 1, 2, 'B'}, {2, 0, 1, 'A'}}},
      {"no family: one line each",
       0,
       0,
       {2.0, 1.0},
       {0.9},
       0,
       {0, 1},
       {0, 1},
       {"A", " ", "B"},
       {{1, 0, 0, 'A'}, {1, 1, 1, 'B'}}},
      {"missing estimate before missing p-value", -1, 0, {1.0, m}, {m}, 2, {}, {}, {}, {}},
      {"missing p-value", -1, 0, {1.0, 2.0}, {m}, 3, {}, {}, {}, {}},
  };
}

class LinesLettersTest : public kelvorin_test::HostFixture {
 protected:
  HostPool* pool() { return host_required("test")->default_pool; }
  std::vector<int32_t> builds() {
    if (cpu_use_avx()) return {0, 1};
    return {0};
  }
};

std::vector<std::string> shown_rows(const LinesDisplay& d, int32_t n) {
  std::vector<std::string> rows;
  for (int32_t r = 0; r < 2 * n - 1; ++r) {
    std::string row;
    for (int32_t c = 0; c < kLinesMaxColumns; ++c) {
      if (d.column_used[c] != 0) row += d.rows[r * kLinesMaxColumns + c];
    }
    rows.push_back(row);
  }
  return rows;
}

TEST_F(LinesLettersTest, HandMadeFamilies) {
  for (const LettersCase& c : letters_cases()) {
    for (int32_t avx : builds()) {
      SCOPED_TRACE(std::string(c.name) + (avx != 0 ? " (AVX)" : " (generic)"));
      std::vector<double> est = c.estimates;
      std::vector<double> p = c.pvalues;
      MultCompRequest r{};
      r.family = c.family;
      r.comparison_option = c.control;
      r.estimate_count = static_cast<int32_t>(est.size());
      r.estimates = est.data();
      r.adjusted_p = p.data();
      r.comparison_count = static_cast<int32_t>(p.size());
      r.alpha = 0.05;
      LinesDisplay d{};
      d.pool = pool();
      ASSERT_EQ(lsmeans_lines_letters_build(&r, &d, avx), c.status);
      if (c.status != 0) {
        EXPECT_EQ(d.order, nullptr);
        EXPECT_EQ(d.rows, nullptr);
        continue;
      }
      const int32_t n = r.estimate_count;
      EXPECT_EQ(std::vector<int32_t>(d.order, d.order + n), c.order);
      EXPECT_EQ(std::vector<int32_t>(d.reach, d.reach + n), c.reach);
      EXPECT_EQ(shown_rows(d, n), c.rows);
      EXPECT_EQ(d.column_count, static_cast<int32_t>(c.rows[0].size()));
      ASSERT_EQ(d.segment_count, static_cast<int32_t>(c.segments.size()));
      for (int32_t i = 0; i < d.segment_count; ++i) {
        EXPECT_EQ(d.segments[i].column, c.segments[i].column) << i;
        EXPECT_EQ(d.segments[i].first, c.segments[i].first) << i;
        EXPECT_EQ(d.segments[i].last, c.segments[i].last) << i;
        EXPECT_EQ(d.segments[i].letter, c.segments[i].letter) << i;
      }
    }
  }
}

// The one estimate sits in display column 16, the first of the preference.
TEST_F(LinesLettersTest, FirstLineTakesColumnSixteen) {
  double est = 1.0;
  double p = 0.0;
  MultCompRequest r{};
  r.family = -1;
  r.estimate_count = 1;
  r.estimates = &est;
  r.adjusted_p = &p;
  r.alpha = 0.05;
  LinesDisplay d{};
  d.pool = pool();
  ASSERT_EQ(lsmeans_lines_letters(&r, &d), 0);
  for (int32_t c = 0; c < kLinesMaxColumns; ++c) EXPECT_EQ(d.column_used[c], c == 15 ? 1 : 0);
  EXPECT_EQ(d.rows[15], 'A');
}

// All different: sixty lines use the letters A-Y, 0-9, a-y; one more
// estimate needs a 61st line.
TEST_F(LinesLettersTest, SixtyLinesAtMost) {
  for (int32_t n : {60, 61}) {
    std::vector<double> est(n);
    for (int32_t i = 0; i < n; ++i) est[i] = n - i;
    std::vector<double> p(static_cast<size_t>(n) * (n - 1) / 2, 0.001);
    MultCompRequest r{};
    r.family = -1;
    r.estimate_count = n;
    r.estimates = est.data();
    r.adjusted_p = p.data();
    r.comparison_count = static_cast<int32_t>(p.size());
    r.alpha = 0.05;
    LinesDisplay d{};
    d.pool = pool();
    const int32_t status = lsmeans_lines_letters(&r, &d);
    if (n == 61) {
      EXPECT_EQ(status, 1);
      EXPECT_EQ(d.segment_count, 60);
      continue;
    }
    ASSERT_EQ(status, 0);
    std::string letters;
    for (int32_t i = 0; i < d.segment_count; ++i) letters += d.segments[i].letter;
    EXPECT_EQ(letters, "ABCDEFGHIJKLMNOPQRSTUVWXY0123456789abcdefghijklmnopqrstuvwxy");
  }
}

// An absent p-value array is status 3, an absent estimate array status 2.
TEST_F(LinesLettersTest, AbsentArrays) {
  double est[2] = {1.0, 2.0};
  MultCompRequest r{};
  r.family = -1;
  r.estimate_count = 2;
  r.comparison_count = 1;
  r.estimates = est;
  LinesDisplay d{};
  d.pool = pool();
  EXPECT_EQ(lsmeans_lines_letters(&r, &d), 3);
  r.estimates = nullptr;
  EXPECT_EQ(lsmeans_lines_letters(&r, &d), 2);
}

}  // namespace
