// exp_checked: the rational approximation of Cody and Waite for the
// exponential (W. J. Cody and W. Waite, "Software Manual for the Elementary
// Functions", Prentice-Hall, 1980), with a single-constant argument reduction
// by ln 2; its error grows with |x| to about 5e-14 relative near x = 700.
//
// pow_checked: integer exponents by repeated squaring; a fractional exponent
// of a positive base through the platform's power function (correctly rounded
// in the C library used here, so within one unit in the last place), with an
// overflowing result turned into the overflow exception like every other.
#include "numeric/exp_pow.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "engine/kernel/float_bits.h"
#include "engine/kernel/numeric_constants.h"
#include "host/platform.h"

namespace {

constexpr double kExpOverflow = 709.78271289339;
constexpr uint64_t kExponentField = 0x7FF0000000000000ull;

}  // namespace

double exp_checked(double x) {
  if (std::isnan(x)) {
    return x;  // a NaN (every missing value is one) passes through unchanged
  }
  if (x > kExpOverflow) {
    platform_fp_raise(boundary::kFpOverflow);
  }
  if (x < kLogSmallestNormal) {
    return 0.0;
  }
  if (std::fabs(x) < 2.710505e-20) {
    return 1.0;
  }
  double k = std::trunc(std::fabs(x) * 1.4426950408889634 + 0.5);
  if (x < 0) {
    k = -k;
  }
  const double g = x - k * 0.6931471805599453;
  const double z = g * g;
  const double gp = g * ((1.6520330026827912e-05 * z + 0.006943600015117929) * z + 0.25);
  const double q = (0.0004958628849054413 * z + 0.05555386669690012) * z + 0.5;
  const double r = 0.5 + gp / (q - gp);
  const auto scale = static_cast<int32_t>(k) + 1;
  // r lies near [0.35, 0.71]: while r 2^scale stays normal the scaling is the
  // sum of the exponent fields, which ldexp_fast forms too; beyond, ldexp_fast
  // flushes or overflows.
  const uint64_t bits = std::bit_cast<uint64_t>(r);
  const auto field = static_cast<int32_t>((bits >> 52) & 0x7ff);
  const int32_t biased = field + scale;
  if (field != 0 && biased > 0 && biased < 2047) {
    return std::bit_cast<double>((bits & ~kExponentField) | (static_cast<uint64_t>(biased) << 52));
  }
  return ldexp_fast(r, scale);
}

double pow_checked(double x, double y) {
  if (x == 0.0) {
    return y == 0.0 ? 1.0 : 0.0;
  }
  if (y < -2147483647.0 || y > 2147483647.0) {
    if (x < 0) {
      platform_fp_raise(boundary::kFpDomain);
    }
    const double t = std::log(x) * y;
    if (t > kLogLargest) {
      platform_fp_raise(boundary::kFpOverflow);
    }
    if (t < kLogSmallestNormal) {
      return 0.0;
    }
    return exp_checked(t);
  }
  const double truncated = std::trunc(y);
  if (y == truncated) {
    auto n = static_cast<int64_t>(truncated);
    double base = x;
    if (n < 0) {
      base = 1.0 / base;
      n = -n;
    }
    double result = 1.0;
    while (n != 0) {
      if ((n & 1) != 0) {
        result *= base;
      }
      n >>= 1;
      if (n != 0) {
        base *= base;
      }
    }
    return result;
  }
  if (x < 0) {
    platform_fp_raise(boundary::kFpDomain);
  }
  const double r = std::pow(x, y);
  if (std::isinf(r)) {
    platform_fp_raise(boundary::kFpOverflow);
  }
  return r;
}

double log_one_plus(double x) {
  if (std::fabs(x) > 0.03125) {
    return std::log(1.0 + x);
  }
  const double z = x / (1.0 + x / 2.0);
  const double z2 = z * z;
  return z + z * z2 * (0.08333333333333427 - 0.0023812878804825234 * z2) /
                 (1.0 - 0.178575454351365 * z2);
}

double exp_minus_one(double x) {
  if (std::fabs(x) > 0.01) {
    return exp_checked(x) - 1.0;
  }
  return x *
         (1.0 + x / 2.0 * (1.0 + x / 3.0 * (1.0 + x / 4.0 * (1.0 + x / 5.0 * (1.0 + x / 6.0)))));
}

double log_one_minus_exp(double v) { return log_one_plus(-exp_checked(v)); }
