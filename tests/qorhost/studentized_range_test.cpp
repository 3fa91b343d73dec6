// The studentized range's upper tail (qorhost/mclsm/studentized_range.h)
// against 25-digit values (tests/reference/multcomp/
// studentized_range_tail.csv, script make_studentized_range_tail.py), against
// the identities of two means (the range of two normals is sqrt(2) |Z|, the
// studentized one sqrt(2) |t|), and at the far tail, where it never reads 0.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <map>
#include <memory>
#include <utility>

#include "numeric/t_f_chisq.h"
#include "qorhost/mclsm/studentized_range.h"
#include "tests/support/reference_csv.h"

namespace {

using qor::mclsm::studentized_range_upper;
using qor::mclsm::StudentizedRange;

// Tukey's p-values down to 1e-12 keep 6 significant digits and more: each
// fixture value within 1e-9 relative, by direct integration and through the
// tables of a family (a k and df asked for often enough to have them).
TEST(StudentizedRange, UpperTailAgreesWithTwentyFiveDigitValues) {
  const auto t = kelvorin_test::read_reference_csv("multcomp/studentized_range_tail.csv");
  ASSERT_EQ(t.rows.size(), 80u);
  std::map<std::pair<int32_t, double>, std::unique_ptr<StudentizedRange>> families;
  for (const auto& row : t.rows) {
    auto at = [&](const char* n) { return row[static_cast<size_t>(t.column(n))]; };
    const auto k = static_cast<int32_t>(at("k"));
    const double df = at("nu") == 0 ? HUGE_VAL : at("nu");
    const double q = at("q");
    const double p = at("p");
    SCOPED_TRACE(testing::Message() << "k " << k << " df " << df << " q " << q);
    EXPECT_NEAR(studentized_range_upper(q, k, df), p, 1e-9 * p);
    auto& family = families[{k, df}];
    if (family == nullptr) {
      family = std::make_unique<StudentizedRange>(k);
      for (int32_t i = 0; i < 40; ++i) family->upper(q, df);  // past the table's threshold
    }
    EXPECT_NEAR(family->upper(q, df), p, 1e-9 * p);
  }
}

// Degrees of freedom far beyond the fixture's finite ones, up to the largest
// double: the tail is the range's, the fixture's infinite-df value, within
// 1e-9 (from 1e16 on the scale's effect is below 1e-11 of it, and from 1e25
// on the range is taken as it is). The integral over the scale once came out
// as 1 from about df 1e55 on and did not end from 1e80 on.
TEST(StudentizedRange, LargeDfIsTheRange) {
  const auto t = kelvorin_test::read_reference_csv("multcomp/studentized_range_tail.csv");
  size_t checked = 0;
  for (const auto& row : t.rows) {
    auto at = [&](const char* n) { return row[static_cast<size_t>(t.column(n))]; };
    if (at("nu") != 0) continue;
    const auto k = static_cast<int32_t>(at("k"));
    const double q = at("q");
    const double p = at("p");
    StudentizedRange family(k);
    for (double df : {1e16, 1e18, 1e25, 1e30, 1e55, 1e60, 1e80, 1e300, DBL_MAX}) {
      SCOPED_TRACE(testing::Message() << "k " << k << " df " << df << " q " << q);
      EXPECT_NEAR(studentized_range_upper(q, k, df), p, 1e-9 * p);
      EXPECT_NEAR(family.upper(q, df), p, 1e-9 * p);
    }
    ++checked;
  }
  EXPECT_EQ(checked, 20u);
}

// Two means: P(R >= w) = P(|Z| >= w / sqrt 2) and P(Q >= q) = P(|t_df| >=
// q / sqrt 2), the t's tail from the numerical library (F(1, df) of t^2).
TEST(StudentizedRange, TwoMeansAreTheNormalAndTTails) {
  StudentizedRange two(2);
  for (double w : {0.3, 1.0, 2.77, 6.0, 12.5, 30.0}) {
    SCOPED_TRACE(w);
    const double normal = std::erfc(0.5 * w);  // P(|Z| >= w / sqrt 2)
    EXPECT_NEAR(std::exp(qor::mclsm::log_range_upper_tail(w, 2)), normal, 1e-13 * normal);
    EXPECT_NEAR(two.upper(w, HUGE_VAL), normal, 1e-11 * normal);
    for (double df : {4.0, 37.0, 500.0}) {
      const double t = prob_f_upper(0.5 * w * w, 1.0, df);
      EXPECT_NEAR(studentized_range_upper(w, 2, df), t, 1e-9 * t) << df;
    }
  }
}

// The far tail: positive and falling with the statistic, however far (a tail
// below the double range is the smallest normal double); at and below 0 the
// tail is 1; NaN stays NaN; fewer than two means have no range.
TEST(StudentizedRange, FarTailsAreNeverZero) {
  StudentizedRange six(6);
  double last = 1.0;
  for (double q = 5.0; q < 5e5; q *= 1.7) {
    const double p = six.upper(q, 7.0);
    EXPECT_GT(p, 0.0) << q;
    EXPECT_LT(p, last) << q;
    last = p;
  }
  EXPECT_EQ(six.upper(200.0, HUGE_VAL), DBL_MIN);
  EXPECT_EQ(six.upper(0.0, 10.0), 1.0);
  EXPECT_EQ(six.upper(-1.0, 10.0), 1.0);
  EXPECT_TRUE(std::isnan(six.upper(NAN, 10.0)));
  EXPECT_TRUE(std::isnan(studentized_range_upper(3.0, 1, 10.0)));
}

}  // namespace
