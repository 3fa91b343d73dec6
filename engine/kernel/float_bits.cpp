#include "engine/kernel/float_bits.h"

#include <bit>
#include <limits>

namespace {
constexpr uint64_t kExponentMask = 0x7FF0000000000000ull;
constexpr uint64_t kSignMask = 0x8000000000000000ull;
// 2^54: scales a subnormal into the normal range exactly.
constexpr double kTwoTo54 = 18014398509481984.0;
constexpr int64_t kScaleShift = 54;

int64_t biased_exponent(uint64_t bits) {
  return static_cast<int64_t>((bits & kExponentMask) >> 52);
}

double with_exponent(uint64_t bits, int64_t biased) {
  return std::bit_cast<double>((bits & ~kExponentMask) | (static_cast<uint64_t>(biased) << 52));
}

bool is_zero(uint64_t bits) { return (bits & ~kSignMask) == 0; }

}  // namespace

double ldexp_fast(double x, int32_t k) {
  uint64_t bits = std::bit_cast<uint64_t>(x);
  if (is_zero(bits)) {
    return x;  // a zero of either sign stays as it is
  }
  int64_t biased = biased_exponent(bits);
  if (biased == 0) {
    // A subnormal has no implicit leading bit: scale it to a normal first.
    bits = std::bit_cast<uint64_t>(x * kTwoTo54);
    biased = biased_exponent(bits) - kScaleShift;
  }
  const int64_t e = biased + k;
  if (e > 2046) {
    volatile double largest = std::numeric_limits<double>::max();
    return largest * largest;
  }
  if (e <= 0) {
    // Results below the normal range flush to +0 (an exponent field of 0
    // would read the fraction as a subnormal without its leading bit).
    return 0.0;
  }
  return with_exponent(bits, e);
}

double frexp_fast(double x, int32_t* e) {
  uint64_t bits = std::bit_cast<uint64_t>(x);
  if (is_zero(bits)) {
    *e = 0;
    return x;
  }
  int64_t biased = biased_exponent(bits);
  if (biased == 0) {
    bits = std::bit_cast<uint64_t>(x * kTwoTo54);
    biased = biased_exponent(bits) - kScaleShift;
  }
  *e = static_cast<int32_t>(biased - 1022);
  return with_exponent(bits, 1022);
}
