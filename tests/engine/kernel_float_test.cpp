// Exponent-field routines, the power with a status, the order of doubles with
// missing values, atomics and the status check.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <thread>
#include <vector>

#include "engine/kernel/atomics.h"
#include "engine/kernel/float_bits.h"
#include "engine/kernel/float_order.h"
#include "host/missing.h"
#include "engine/kernel/power.h"
#include "engine/kernel/status.h"
#include "host/step_abort.h"
#include "tests/support/host_fixture.h"
#include "tests/support/reference_data.h"

namespace {

using kelvorin_test::read_reference_rows;
using kelvorin_test::ulp_distance;

// The routines are checked against the C library, against reference rows read from a file and
// against cases written out by hand. Where the sign of a zero or a missing value matters, results
// are compared by bits, since == takes both zeros as equal and a NaN as unequal to itself. The
// status checks alone use the host fixture, because they read its log and catch the abort that
// ends a step.
bool same_bits(double a, double b) {
  return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b);
}

TEST(FloatBits, AgreeWithTheCLibraryOnNormalValues) {
  // The fixed seed makes a failure repeat in the same build.
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> mantissa(0.5, 1.0);
  // With a shift of up to 40 either way, the scaled exponent stays within -1020 to 1020. Beyond
  // the normal range ldexp_fast flushes to zero where the library makes subnormals, so the two
  // would rightly differ.
  std::uniform_int_distribution<int> exponent(-980, 980);  // results stay normal
  std::uniform_int_distribution<int> shift(-40, 40);
  for (int i = 0; i < 20000; ++i) {
    const double x = std::ldexp((i & 1) ? -mantissa(rng) : mantissa(rng), exponent(rng));
    int e_fast = 0;
    int e_lib = 0;
    const double f_fast = frexp_fast(x, &e_fast);
    const double f_lib = std::frexp(x, &e_lib);
    // An assertion that stops at the first mismatch avoids thousands of repeated reports.
    ASSERT_TRUE(same_bits(f_fast, f_lib)) << x;
    ASSERT_EQ(e_fast, e_lib) << x;
    const int k = shift(rng);
    ASSERT_TRUE(same_bits(ldexp_fast(x, k), std::ldexp(x, k))) << x << " " << k;
  }
}

TEST(FloatBits, EdgesOfTheExponentRange) {
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_TRUE(same_bits(ldexp_fast(-1, -2000), 0.0));  // +0, not -0
  EXPECT_EQ(ldexp_fast(1, 2000), inf);
  EXPECT_EQ(ldexp_fast(-1, 2000), inf);  // +infinity whatever the sign
  // 1023 is the highest exponent of a finite double, so one step more must give infinity.
  EXPECT_EQ(ldexp_fast(1, 1023), std::ldexp(1.0, 1023));
  EXPECT_EQ(ldexp_fast(1, 1024), inf);
  EXPECT_EQ(ldexp_fast(1, -1022), std::numeric_limits<double>::min());
  // Below the normal range results flush to +0: no subnormal is made, and an
  // exponent field of 0 never reads the fraction without its leading bit.
  EXPECT_TRUE(same_bits(ldexp_fast(1.5, -1023), 0.0));
  // The C library would return the smallest subnormal here, so this is a deliberate difference
  // from std::ldexp.
  EXPECT_TRUE(same_bits(ldexp_fast(1, -1074), 0.0));
  // Zeros of either sign stay as they are.
  EXPECT_TRUE(same_bits(ldexp_fast(0.0, 5), 0.0));
  EXPECT_TRUE(same_bits(ldexp_fast(-0.0, 5), -0.0));
  // Preset to 99 to show that the routine writes the exponent for a zero and does not just leave
  // it.
  int e = 99;
  EXPECT_TRUE(same_bits(frexp_fast(0.0, &e), 0.0));
  EXPECT_EQ(e, 0);
  e = 99;
  EXPECT_TRUE(same_bits(frexp_fast(-0.0, &e), -0.0));
  EXPECT_EQ(e, 0);
  // A subnormal is taken with its true exponent.
  const double tiny = std::numeric_limits<double>::denorm_min() * 3;
  int e_lib = 0;
  const double f_lib = std::frexp(tiny, &e_lib);
  EXPECT_EQ(frexp_fast(tiny, &e), f_lib);
  EXPECT_EQ(e, e_lib);
  // The value is 3 times 2^-1074, or 0.75 times 2^-1072, so the exponent above is -1072 and this
  // scaling gives exactly 3.
  EXPECT_EQ(ldexp_fast(tiny, 1074), std::ldexp(tiny, 1074));
}

// One call with its expected outcome. For a failing status the value column is ignored and the
// ordinary missing value is expected.
struct PowCase {
  double x, y;
  double value;  // when status is 0
  int32_t status;
};

TEST(PowWithStatus, StatusCases) {
  // Underflow is no error: 0.5^2000 gives 0 with kPowOk. 0^0 is refused although 0^3 is fine. A
  // negative base with a whole exponent is accepted at 2e9, where -3 overflows, but has no real
  // value at 2.5e9; a base of 1 has no such limit.
  const PowCase cases[] = {
      {0, 0, 0, kPowZeroBase},
      {0, -1, 0, kPowZeroBase},
      {-8, 1.0 / 3, 0, kPowNoRealValue},
      {-2, 3, -8, kPowOk},
      {2, -2, 0.25, kPowOk},
      {10, 400, 0, kPowOverflow},
      {0.5, 2000, 0, kPowOk},
      {0, 3, 0, kPowOk},
      {5, 0, 1, kPowOk},
      {-5, 1, -5, kPowOk},
      {-1, 3e9, 0, kPowNoRealValue},
      {1, 3e9, 1, kPowOk},
      {-1, 7, -1, kPowOk},
      {-1, 8, 1, kPowOk},
      {1, -0.5, 1, kPowOk},
      {-3, 2e9, 0, kPowOverflow},
      {0.5, -1e200, 0, kPowOverflow},
      {2, 1e200, 0, kPowOverflow},
      {0.5, 1e200, 0, kPowOk},
      {-2, 2.5e9, 0, kPowNoRealValue},
      {2, -1100, 0, kPowOk},
      {-0.5, -3, -8, kPowOk},
  };
  for (const auto& c : cases) {
    // Starts at -1 so that a status left unwritten cannot pass for kPowOk.
    int32_t status = -1;
    const double v = pow_with_status(c.x, c.y, &status);
    EXPECT_EQ(status, c.status) << c.x << "^" << c.y;
    if (c.status == kPowOk) {
      EXPECT_EQ(v, c.value) << c.x << "^" << c.y;
    } else {
      EXPECT_TRUE(same_bits(v, missing::ordinary())) << c.x << "^" << c.y;
    }
  }
}

TEST(PowWithStatus, AgreesWithHighPrecision) {
  int checked = 0;
  for (const auto& r : read_reference_rows("exp_pow/pow.txt")) {
    int32_t status = -1;
    const double v = pow_with_status(r[0], r[1], &status);
    // A reference of 0 or infinity has an infinite logarithm, so those rows are skipped too,
    // though the routine has already been run on them.
    if (std::fabs(std::log(std::fabs(r[2]))) > 708) {
      continue;  // beyond the thresholds the status, not the value, is tested
    }
    ASSERT_EQ(status, kPowOk) << r[0] << "^" << r[1];
    const bool integer = r[1] == std::trunc(r[1]);
    // The allowance grows with a whole exponent: 33 allows 34 units in the last place, while 0.5
    // allows 1.
    const int64_t allowed = integer ? static_cast<int64_t>(std::fabs(r[1])) + 1 : 1;
    EXPECT_LE(ulp_distance(v, r[2]), allowed) << r[0] << "^" << r[1];
    ++checked;
  }
  // Keeps the test from passing when the file is empty or nearly all rows are skipped.
  EXPECT_GT(checked, 400);
  int32_t status = -1;
  // 3^33 lies below 2^53 and 1e22 is a power of ten that a double holds exactly, so no rounding is
  // allowed for.
  EXPECT_EQ(pow_with_status(3, 33, &status), 5559060566555523.0);
  EXPECT_EQ(pow_with_status(10, 22, &status), 1e22);
  EXPECT_EQ(pow_with_status(-3, 3, &status), -27.0);
}

// The result is not a mirrored -1, 0, 1. Only -1 means less; a greater number gives 2, and
// equality gives 0 or 1. Where a check asks just for >= 0, the exact value is left open.
TEST(CompareWithMissing, TheOrderOfMissingValuesAndNumbers) {
  const double A = missing::letter('A');
  const double Z = missing::letter('Z');
  const double dot = missing::ordinary();
  const double under = missing::underscore();
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(compare_with_missing(A, 5), -1);
  EXPECT_GE(compare_with_missing(5, A), 0);
  EXPECT_EQ(compare_with_missing(under, dot), -1);
  EXPECT_GE(compare_with_missing(dot, under), 0);
  EXPECT_EQ(compare_with_missing(dot, A), -1);
  EXPECT_EQ(compare_with_missing(A, Z), -1);
  EXPECT_EQ(compare_with_missing(Z, -1e308), -1);
  // Infinities are numbers, at the two ends of the numbers.
  EXPECT_EQ(compare_with_missing(Z, -inf), -1);
  EXPECT_EQ(compare_with_missing(-inf, -1e308), -1);
  EXPECT_EQ(compare_with_missing(1e308, inf), -1);
  EXPECT_EQ(compare_with_missing(inf, -inf), 2);
  // Equal values: 0 for numbers, 1 for missing values of one code.
  EXPECT_EQ(compare_with_missing(2.5, 2.5), 0);
  EXPECT_EQ(compare_with_missing(-0.0, 0.0), 0);
  EXPECT_EQ(compare_with_missing(dot, dot), 1);
  EXPECT_EQ(compare_with_missing(3, 2), 2);

  // Sorting by the order gives ._ . .A .. .Z -inf numbers +inf.
  std::vector<double> values = {3, Z, inf, dot, -inf, A, under, -7, missing::letter('M')};
  // std::sort needs a strict weak ordering, which plain < does not give with NaN patterns. Testing
  // for -1 treats both equal results, 0 and 1, as "not less".
  std::sort(values.begin(), values.end(),
            [](double a, double b) { return compare_with_missing(a, b) == -1; });
  const double expected[] = {under, dot, A, missing::letter('M'), Z, -inf, -7, 3, inf};
  for (size_t i = 0; i < values.size(); ++i) {
    EXPECT_TRUE(same_bits(values[i], expected[i])) << i;
  }
}

TEST(Atomics, LockedOperationsFromManyThreads) {
  alignas(8) int64_t counter = 0;
  alignas(8) int64_t bits = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // t is captured by value because the loop changes it while threads run; the counters are
    // shared by reference and outlive the joins.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10000; ++i) {
        atomic_add_fetch(&counter, 1);
      }
      // Each thread sets the low bit of its own byte, thread 3 bit 24 for example, so a lost
      // update shows as a missing 01.
      atomic_or(&bits, int64_t{1} << (8 * t));
    });
  }
  // The plain reads below are free of a data race only after every thread has been joined.
  for (auto& th : threads) th.join();
  EXPECT_EQ(counter, 80000);
  EXPECT_EQ(bits, 0x0101010101010101);
  // Returns the value after the addition; a fetch-then-add would give 80000 here.
  EXPECT_EQ(atomic_add_fetch(&counter, -80000), 0);
  atomic_and(&bits, 0xFF);
  EXPECT_EQ(bits, 1);
}

class StatusCheck : public kelvorin_test::HostFixture {};

TEST_F(StatusCheck, ToleratedClassIsReportedAndPassedOver) {
  const auto tolerated = static_cast<int32_t>(0x8001F835u);
  status_check_or_abort(tolerated);
  ASSERT_EQ(log().statuses().size(), 1u);
  EXPECT_EQ(log().statuses()[0], tolerated);
}

TEST_F(StatusCheck, AnyOtherFailureEndsTheStepWith120) {
  // Near misses of the tolerated 0x8001F835: one differs in the low half and one in the high half,
  // so both halves must be compared.
  for (uint32_t s : {0x80000001u, 0x8001F836u, 0x8003F835u}) {
    try {
      status_check_or_abort(static_cast<int32_t>(s));
      // Records the failure without leaving the loop, so the remaining codes are still tried.
      ADD_FAILURE() << "returned for " << std::hex << s;
    } catch (const boundary::StepAbort& abort) {
      EXPECT_EQ(abort.code, 120);
    }
  }
  EXPECT_EQ(log().statuses().size(), 3u);  // each was reported before the end
}

TEST_F(StatusCheck, SuccessIsNotAFailure) {
  status_check_or_abort(0);
  // A positive status is a success as well, so a check for non-zero would be wrong.
  status_check_or_abort(4);
  EXPECT_TRUE(log().statuses().empty());
}

}  // namespace
