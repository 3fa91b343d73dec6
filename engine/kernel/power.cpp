#include "engine/kernel/power.h"

#include <cmath>

#include "host/missing.h"
#include "numeric/exp_pow.h"

namespace {

constexpr double kIntegerLimit = 2147483647.0;
// Exponents at least this large overflow or underflow for every base other
// than 1 (bit pattern 0x5FF0000000000087).
constexpr double kHugeExponent = 1.3407807929943e154;
// 104 ln 2: below this, repeated squaring of an integer power cannot overflow
// or lose its result to underflow on the way.
constexpr double kSquaringLimit = 72.0873067782343;
// Widens the overflow test by a few units in the last place, so that a power
// whose log rounds just below the limit is still reported.
constexpr double kLogWidening = 1.0000000000000007;

double fail(int32_t* status, int32_t code) {
  *status = code;
  return missing::ordinary();
}

}  // namespace

double pow_with_status(double x, double y, int32_t* status) {
  *status = kPowOk;
  if (y > 0) {
    if (x == 0) {
      return 0.0;
    }
    if (y == 1) {
      return x;
    }
  } else {
    if (x == 0) {
      return fail(status, kPowZeroBase);
    }
    if (y == 0) {
      return 1.0;
    }
  }
  const double a = std::fabs(x);
  const double c = std::fabs(y);
  bool integer = false;
  int64_t h = 0;
  if (c < kIntegerLimit) {
    h = static_cast<int64_t>(std::trunc(c));
    integer = static_cast<double>(h) == c;
  }
  if (integer && a == 1) {
    return (x < 0 && (h & 1) != 0) ? -1.0 : 1.0;
  }
  if (!integer) {
    if (x < 0) {
      return fail(status, kPowNoRealValue);
    }
    if (a == 1) {
      return 1.0;
    }
  }
  if (c >= kHugeExponent) {
    if ((a > 1) == (y > 0)) {
      return fail(status, kPowOverflow);
    }
    return 0.0;
  }
  const double l = kLogWidening * y * std::log(a);
  if (l >= kLogLargest) {
    return fail(status, kPowOverflow);
  }
  if (l <= kLogSmallestNormal) {
    return 0.0;
  }
  double r;
  if (integer && std::fabs(l) < kSquaringLimit) {
    r = 1.0;
    double d = a;
    for (;;) {
      if ((h & 1) != 0) {
        r *= d;
      }
      if (h < 2) {
        break;
      }
      h /= 2;
      d *= d;
    }
    if (y < 0) {
      r = 1.0 / r;
    }
  } else {
    r = pow_checked(a, y);
  }
  const bool odd_integer = integer && (static_cast<int64_t>(c) & 1) != 0;
  return (x < 0 && odd_integer) ? -r : r;
}
