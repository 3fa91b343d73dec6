// The engine's exponential, power and their small-argument companions,
// against values computed at high precision (tests/reference/exp_pow).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "host/missing.h"
#include "host/step_abort.h"
#include "numeric/exp_pow.h"
#include "tests/support/host_fixture.h"
#include "tests/support/reference_data.h"

namespace {

using kelvorin_test::read_reference_rows;
using kelvorin_test::ulp_distance;

TEST(ExpChecked, AgreesWithHighPrecisionWithinTheReductionError) {
  const auto rows = read_reference_rows("exp_pow/exp.txt");
  ASSERT_GT(rows.size(), 600u);
  int64_t worst_small = 0;
  for (const auto& r : rows) {
    const double x = r[0];
    const double got = exp_checked(x);
    // The single-constant reduction g = x - k ln2 carries into the result the
    // rounding of the product k ln2 (half a unit of |x|: 1.1e-16 |x|) and the
    // error of the constant ln2 times k (2.3e-17 k, about 3.3e-17 |x|), on
    // top of a few units in the last place of the rational approximation.
    const double bound = 4 * std::numeric_limits<double>::epsilon() + 1.5e-16 * std::fabs(x);
    EXPECT_LE(std::fabs(got - r[1]) / r[1], bound) << "x = " << x;
    if (std::fabs(x) < 1.0) {
      worst_small = std::max(worst_small, ulp_distance(got, r[1]));
    }
  }
  // Near zero the approximation itself is within 2 units in the last place.
  EXPECT_LE(worst_small, 2);
}

TEST(ExpChecked, EdgeValues) {
  EXPECT_EQ(exp_checked(1e-20), 1.0);
  EXPECT_EQ(exp_checked(-1e-21), 1.0);
  EXPECT_EQ(exp_checked(-708.3964186), 0.0);
  EXPECT_EQ(exp_checked(0.0), 1.0);
  // A NaN, a missing value among them, passes through with its payload.
  const double dot = missing::ordinary();
  EXPECT_EQ(missing::code(exp_checked(dot)), 2);
  EXPECT_TRUE(std::isnan(exp_checked(std::nan(""))));
  // Near 700 the reduction leaves a relative error of some 1e-14, not more.
  const double rel = std::fabs(exp_checked(700.0) / 1.0142320547350045094e304 - 1);
  EXPECT_LT(rel, 1.1e-13);
}

TEST(LogOnePlus, AgreesWithHighPrecision) {
  for (const auto& r : read_reference_rows("exp_pow/log1p.txt")) {
    const double x = r[0];
    const double got = log_one_plus(x);
    if (std::fabs(x) <= 0.03125) {
      // The rational form of 2 atanh(x / (2 + x)): full precision.
      EXPECT_LE(ulp_distance(got, r[1]), 2) << "x = " << x;
    } else {
      // The platform ln(1 + x): rounding 1 + x costs up to 2^-53 absolute,
      // which is some 30 units in the last place just above 0.03125.
      const double bound = 1.2e-16 + 2 * std::numeric_limits<double>::epsilon() * std::fabs(r[1]);
      EXPECT_LE(std::fabs(got - r[1]), bound) << "x = " << x;
    }
  }
}

TEST(ExpMinusOne, AgreesWithHighPrecision) {
  for (const auto& r : read_reference_rows("exp_pow/expm1.txt")) {
    const double x = r[0];
    const double got = exp_minus_one(x);
    if (std::fabs(x) <= 0.01) {
      // The sixth-order Taylor polynomial: its truncation error is x^7/5040.
      const double bound =
          3 * std::numeric_limits<double>::epsilon() + std::pow(std::fabs(x), 6) / 5040;
      EXPECT_LE(std::fabs(got - r[1]) / std::fabs(r[1]), bound) << "x = " << x;
    } else {
      // e^x - 1 by subtraction: the error of e^x, scaled by e^x / (e^x - 1).
      const double ex = std::exp(x);
      const double bound = 4 * std::numeric_limits<double>::epsilon() * ex / std::fabs(ex - 1);
      EXPECT_LE(std::fabs(got - r[1]) / std::fabs(r[1]), bound) << "x = " << x;
    }
  }
  EXPECT_EQ(exp_minus_one(1e-10), 1.00000000005e-10);
}

TEST(PowChecked, AgreesWithHighPrecision) {
  for (const auto& r : read_reference_rows("exp_pow/pow.txt")) {
    const double x = r[0];
    const double y = r[1];
    const double got = pow_checked(x, y);
    if (y == std::trunc(y)) {
      // Repeated squaring: every squaring doubles the relative error it is
      // given and adds half a unit, and a negative power starts from 1/x,
      // rounded once; together at most about |y| units in the last place.
      EXPECT_LE(ulp_distance(got, r[2]), static_cast<int64_t>(std::fabs(y)) + 1) << x << "^" << y;
    } else {
      EXPECT_LE(ulp_distance(got, r[2]), 1) << x << "^" << y;
    }
  }
}

TEST(PowChecked, RepresentableIntegerPowersAreExact) {
  EXPECT_EQ(pow_checked(3, 33), 5559060566555523.0);
  EXPECT_EQ(pow_checked(10, 22), 1e22);
  EXPECT_EQ(pow_checked(2, 1023), std::ldexp(1.0, 1023));
  EXPECT_EQ(pow_checked(-2, 3), -8.0);
  EXPECT_EQ(pow_checked(2, -2), 0.25);
  EXPECT_EQ(pow_checked(0, -2), 0.0);
  EXPECT_EQ(pow_checked(0, 0), 1.0);
  EXPECT_EQ(pow_checked(-5, 0), 1.0);
  EXPECT_EQ(pow_checked(0.5, 3e9), 0.0);
}

// The overflow and domain exceptions go through the host, which ends the step.
class ExpPowExceptions : public kelvorin_test::HostFixture {};

uint32_t raised_kind(double (*f)(double, double), double x, double y) {
  try {
    f(x, y);
  } catch (const boundary::PlatformFpException& e) {
    return e.kind;
  }
  return 0;
}

double exp_of_first(double x, double) { return exp_checked(x); }
double expm1_of_first(double x, double) { return exp_minus_one(x); }

TEST_F(ExpPowExceptions, OverflowAndDomain) {
  EXPECT_EQ(raised_kind(&exp_of_first, 709.8, 0), boundary::kFpOverflow);
  EXPECT_EQ(raised_kind(&expm1_of_first, 800, 0), boundary::kFpOverflow);
  EXPECT_EQ(raised_kind(&pow_checked, 10, 3e9), boundary::kFpOverflow);
  EXPECT_EQ(raised_kind(&pow_checked, 10, 400.5), boundary::kFpOverflow);
  EXPECT_EQ(raised_kind(&pow_checked, -8, 1.0 / 3), boundary::kFpDomain);
  EXPECT_EQ(raised_kind(&pow_checked, -8, 3e9), boundary::kFpDomain);
  // Just under the threshold of step 1 the final scaling overflows to +inf:
  // no exception, since the flag is not read here.
  EXPECT_TRUE(std::isinf(exp_checked(709.782712893385)));
  // The repeated-squaring path overflows as an ordinary multiplication.
  EXPECT_TRUE(std::isinf(pow_checked(10, 400)));
}

}  // namespace
