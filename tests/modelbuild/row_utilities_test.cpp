// Kronecker expansions of a design row, checked against the Kronecker product
// written out, and the text comparison inside records.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "modelbuild/row_utilities.h"

namespace {

// a (x) b written out.
std::vector<double> kron(const std::vector<double>& a, const std::vector<double>& b) {
  std::vector<double> out;
  for (double x : a) {
    // The values of b vary fastest: {2, 3} with {1, 10, 100} gives 2, 20, 200, 3, 30, 300.
    for (double y : b) out.push_back(x * y);
  }
  return out;
}

TEST(RowUtilities, SpreadKroneckerEqualsTheProductOfLeadingValuesAndData) {
  struct Case {
    std::vector<double> u, data;
  };
  const std::vector<Case> cases{
      {{2, 3}, {1, 10, 100}}, {{-1.5, 0, 4, 7}, {2, 0.5}}, {{5}, {1, 2, 3, 4}}, {{1, 2, 3}, {9}}};
  for (const Case& c : cases) {
    const auto a = static_cast<int32_t>(c.u.size());
    const auto w = static_cast<int32_t>(c.data.size());
    // The row has room for the whole product, but only its first a values are input. A -99 left
    // over would show a place that was never written.
    std::vector<double> row(static_cast<size_t>(a * w), -99.0);
    std::copy(c.u.begin(), c.u.end(), row.begin());
    // Input and output share the row, so order matters: writing 2 * 10 to place 1 before the 3
    // there is used would lose it.
    row_spread_kronecker(row.data(), a, c.data.data(), w);
    EXPECT_EQ(row, kron(c.u, c.data));
  }
}

TEST(RowUtilities, KroneckerInPlaceEqualsVTimesTheBase) {
  struct Case {
    std::vector<double> x, v;
  };
  const std::vector<Case> cases{{{1, 2}, {3, 4}}, {{1, -2, 0.25}, {2, 0, -1}}, {{7}, {1, 2, 3}}};
  for (const Case& c : cases) {
    const auto w = static_cast<int32_t>(c.x.size());
    const auto m = static_cast<int32_t>(c.v.size());
    std::vector<double> row(static_cast<size_t>(w * m), -99.0);
    std::copy(c.x.begin(), c.x.end(), row.begin());
    row_kronecker_in_place(row.data(), w, c.v.data(), m);
    // Here the row's own values vary fastest, so v comes first: {1, 2} with v {3, 4} gives 3, 6,
    // 4, 8.
    EXPECT_EQ(row, kron(c.v, c.x));
  }
  std::vector<double> row{1, 2};
  // With a count of 0 the row stays as it is, and the null pointer is not read.
  row_kronecker_in_place(row.data(), 2, nullptr, 0);
  row_spread_kronecker(row.data(), 0, nullptr, 2);
  EXPECT_EQ(row, (std::vector<double>{1, 2}));
}

TEST(RowUtilities, TextsInsideRecordsCompareBlankPadded) {
  struct Rec {
    int64_t header;
    char text[12];
  };
  auto rec = [](const char* s) {
    Rec r{};
    // The record starts zeroed and at most 11 characters are copied, so the text always ends in a
    // zero byte.
    std::strncpy(r.text, s, sizeof r.text - 1);
    return r;
  };
  const struct {
    const char* a;
    const char* b;
    int32_t expected;
  } cases[] = {
      {"abc", "abc  ", 0}, {"abc", "abd", -1}, {"b", "ab", 1}, {"", "  ", 0}, {"a", "a!", -1}};
  for (const auto& c : cases) {
    const Rec a = rec(c.a);
    const Rec b = rec(c.b);
    // Offset 0 means the start of the text, after the 8-byte header. The zero bytes after "abc"
    // must compare equal to the blanks in "abc  ".
    EXPECT_EQ(compare_text_at_offset(&a, &b, 0, 8), c.expected) << c.a << " vs " << c.b;
  }
}

}  // namespace
