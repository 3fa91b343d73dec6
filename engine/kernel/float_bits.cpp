#include "engine/kernel/float_bits.h"

#include <bit>
#include <limits>

namespace {
constexpr uint64_t kExponentMask = 0x7FF0000000000000ull;

double with_exponent(uint64_t bits, int64_t biased) {
  return std::bit_cast<double>((bits & ~kExponentMask) | (static_cast<uint64_t>(biased) << 52));
}
}  // namespace

double ldexp_fast(double x, int32_t k) {
  const uint64_t bits = std::bit_cast<uint64_t>(x);
  if (bits == 0) {
    return x;
  }
  const int64_t e = static_cast<int64_t>((bits & kExponentMask) >> 52) + k;
  if (e > 2046) {
    volatile double largest = std::numeric_limits<double>::max();
    return largest * largest;
  }
  if (e < 0) {
    return 0.0;
  }
  return with_exponent(bits, e);
}

double frexp_fast(double x, int32_t* e) {
  const uint64_t bits = std::bit_cast<uint64_t>(x);
  if (bits == 0) {
    *e = 0;
    return 0.0;
  }
  *e = static_cast<int32_t>((bits & kExponentMask) >> 52) - 1022;
  return with_exponent(bits, 1022);
}
