// B-spline basis: values against splines::splineDesign on the engine's knot
// convention, the clamping statuses, the search over knots, the argument
// checks, and the packed index.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "numeric/bspline.h"
#include "tests/numeric/linalg_support.h"

namespace {

using linalg_test::get;

struct Call {
  int32_t status;
  int32_t pos;
  std::vector<double> values;
};

// One case of bspline.txt: the knots, the degree, the points, and R's
// values at them, `columns` per point; u is the upper limit of the position.
struct Reference {
  std::vector<double> t;
  int32_t d;
  std::vector<double> xs;
  int32_t columns;
  std::vector<double> basis;
  int32_t u;
};

Reference reference(const linalg_test::Fixture& f, const std::string& name) {
  Reference r;
  r.t = get(f, name + "_knots");
  r.d = static_cast<int32_t>(get(f, name + "_degree")[0]);
  r.xs = get(f, name + "_x");
  r.columns = static_cast<int32_t>(get(f, name + "_columns")[0]);
  r.basis = get(f, name + "_basis");
  const auto a = static_cast<int32_t>(r.t.size());
  r.u = r.d >= 2 ? a - r.d : a - 1;
  return r;
}

Call evaluate(double x, int32_t d, const std::vector<double>& t, int32_t pos) {
  Call c{0, pos, std::vector<double>(d + 1, -9.0)};
  std::vector<double> dr(d + 1), dl(d + 1);
  c.status = bspline_basis(x, d, static_cast<int32_t>(t.size()), &c.pos, t.data(), c.values.data(),
                           dr.data(), dl.data());
  return c;
}

TEST(BSpline, ValuesMatchSplineDesignAndSumToOne) {
  const auto f = linalg_test::read_fixture("bspline.txt");
  for (const char* name :
       {"clamped3", "spread3", "repeated2", "linear1", "quintic5", "end1", "end2", "end3"}) {
    SCOPED_TRACE(name);
    const Reference ref = reference(f, name);
    const std::vector<double>& t = ref.t;
    const int32_t d = ref.d, cols = ref.columns, u = ref.u;
    const std::vector<double>& xs = ref.xs;
    const std::vector<double>& basis = ref.basis;
    int32_t running = d;  // a position kept across ascending points
    for (size_t k = 0; k < xs.size(); ++k) {
      const double x = xs[k];
      const Call c = evaluate(x, d, t, d);
      const int32_t expect_status = x < t[d - 1] ? -1 : (x > t[u] ? 1 : 0);
      ASSERT_EQ(c.status, expect_status) << x;
      ASSERT_GE(c.pos - d, 0);
      ASSERT_LE(c.pos, cols - 1);
      double sum = 0.0;
      for (int32_t r = 0; r <= d; ++r) {
        ASSERT_NEAR(c.values[r], basis[k * cols + c.pos - d + r], 1e-14) << x << " r=" << r;
        sum += c.values[r];
      }
      EXPECT_NEAR(sum, 1.0, 1e-15) << x;
      // The position only moves forward: keeping it between ascending points
      // gives the same result as a reset.
      const Call kept = evaluate(x, d, t, running);
      running = kept.pos;
      ASSERT_EQ(kept.pos, c.pos) << x;
      ASSERT_EQ(kept.values, c.values) << x;
    }
  }
}

// An end knot given d + 1 times (end1 to end3 of bspline.txt: degrees 1 to
// 3) leaves the last interval of the array empty, t[u - 1] = t[u]. At the
// upper end and above it the values are the limits from the left, as
// splineDesign takes them at its right boundary knot: the position is the
// last interval that is not empty, u - 1, the values are R's, they sum to
// one, and they are those just below the end. Taken on the empty interval
// the values would all be 0.
TEST(BSpline, AnEndKnotGivenDPlusOneTimesTakesTheLimitFromTheLeft) {
  const auto f = linalg_test::read_fixture("bspline.txt");
  for (const char* name : {"end1", "end2", "end3"}) {
    SCOPED_TRACE(name);
    const Reference r = reference(f, name);
    const std::vector<double>& t = r.t;
    const int32_t d = r.d, u = r.u;
    ASSERT_EQ(t[u - 1], t[u]);
    ASSERT_LT(t[u - 2], t[u]);
    const Call below = evaluate(t[u] - 1e-9, d, t, d);
    ASSERT_EQ(below.pos, u - 1);
    int checked = 0;
    for (size_t k = 0; k < r.xs.size(); ++k) {
      const double x = r.xs[k];
      if (x < t[u]) continue;
      ++checked;
      const Call c = evaluate(x, d, t, d);
      EXPECT_EQ(c.status, x > t[u] ? kBsplineAbove : kBsplineInside) << x;
      EXPECT_EQ(c.pos, u - 1) << x;
      double sum = 0.0;
      for (int32_t j = 0; j <= d; ++j) {
        EXPECT_NEAR(c.values[j], r.basis[k * r.columns + u - 1 - d + j], 1e-14) << x << " j=" << j;
        EXPECT_NEAR(c.values[j], below.values[j], 1e-7) << x << " j=" << j;
        sum += c.values[j];
      }
      EXPECT_NEAR(sum, 1.0, 1e-15) << x;
    }
    EXPECT_GE(checked, 2);
  }
}

TEST(BSpline, SearchAndClampingRules) {
  const std::vector<double> t = {0, 1, 2, 3, 4, 5, 6, 7};  // d = 3: basic [t2, t5] = [2, 5]
  // An interior knot is the left end of the next interval.
  Call c = evaluate(3.0, 3, t, 3);
  EXPECT_EQ(c.status, 0);
  EXPECT_EQ(c.pos, 4);
  // The upper end itself: status 0, evaluated there, pos at u.
  c = evaluate(5.0, 3, t, 3);
  EXPECT_EQ(c.status, 0);
  EXPECT_EQ(c.pos, 5);
  // Above: values at t[u], pos = u.
  const Call above = evaluate(9.0, 3, t, 3);
  EXPECT_EQ(above.status, 1);
  EXPECT_EQ(above.pos, 5);
  EXPECT_EQ(above.values, c.values);
  // Below: values at t[d-1], pos unchanged.
  const Call below = evaluate(-4.0, 3, t, 3);
  const Call at_low = evaluate(2.0, 3, t, 3);
  EXPECT_EQ(below.status, -1);
  EXPECT_EQ(below.pos, 3);
  EXPECT_EQ(below.values, at_low.values);
  // A NaN point: pos unchanged, status 0, NaN values.
  c = evaluate(std::nan(""), 3, t, 3);
  EXPECT_EQ(c.status, 0);
  EXPECT_EQ(c.pos, 3);
  for (double v : c.values) {
    EXPECT_TRUE(std::isnan(v));
  }
}

TEST(BSpline, DegreeZeroAndCoincidentKnots) {
  const std::vector<double> t = {0, 1, 2, 3};
  for (double x : {-1.0, 0.0, 2.5, 3.0}) {
    const Call c = evaluate(x, 0, t, 0);
    EXPECT_EQ(c.status, 0) << x;
    EXPECT_EQ(c.values[0], 1.0);
  }
  EXPECT_EQ(evaluate(3.5, 0, t, 0).status, 1);
  // Knots that coincide make a zero denominator: a zero term, no NaN.
  const std::vector<double> same = {1, 1, 1, 1, 1, 1};
  const Call c = evaluate(1.0, 2, same, 2);
  for (double v : c.values) {
    EXPECT_FALSE(std::isnan(v));
  }
}

TEST(BSpline, BadCountsArePointedOutWithoutTouchingAnything) {
  const std::vector<double> t = {0, 1, 2, 3, 4, 5, 6, 7};
  struct Case {
    int32_t d, a, pos;
  } cases[] = {
      {3, 8, 2},   // position below the degree
      {3, 8, 6},   // position past the upper limit a - d
      {-1, 8, 0},  // negative degree
      {3, 5, 3},   // too few knots for the degree
      {7, 8, 7},   // degree as large as the knot count
      {0, 0, 0},   // no knots
      {1, 8, 8},   // position at the knot count
  };
  for (const Case& k : cases) {
    std::vector<double> b(10, -9.0), dr(10, -9.0), dl(10, -9.0);
    int32_t pos = k.pos;
    EXPECT_EQ(bspline_basis(2.5, k.d, k.a, &pos, t.data(), b.data(), dr.data(), dl.data()),
              kBsplineInvalid)
        << k.d << " " << k.a << " " << k.pos;
    EXPECT_EQ(pos, k.pos);
    for (double v : b) {
      EXPECT_EQ(v, -9.0);
    }
  }
}

TEST(BSpline, PackedIndexEitherOrder) {
  EXPECT_EQ(packed_index(2, 1), 4);
  EXPECT_EQ(packed_index(1, 2), 4);
  EXPECT_EQ(packed_index(0, 0), 0);
  EXPECT_EQ(packed_index(3, 3), 9);
}

}  // namespace
