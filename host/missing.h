// Special missing values: NaN bit patterns whose byte 5 names the kind of
// missing value. The ordinary missing value "." is 0xFFFFD10000000000, the
// underscore kind "._" 0xFFFFD20000000000, and the letters A to Z follow with
// byte 5 = 0xBE down to 0xA5. Every missing value orders before every number:
// "._" first, then ".", then .A to .Z.
//
// This header is the one place that builds or decodes these bits.
#pragma once

#include <bit>
#include <cstdint>

namespace missing {

inline constexpr uint64_t kOrdinaryBits = 0xFFFFD10000000000ull;
inline constexpr uint64_t kUnderscoreBits = 0xFFFFD20000000000ull;

constexpr uint64_t bits_of(double x) { return std::bit_cast<uint64_t>(x); }

// The ordinary missing value ".".
constexpr double ordinary() { return std::bit_cast<double>(kOrdinaryBits); }
// The underscore missing value "._".
constexpr double underscore() { return std::bit_cast<double>(kUnderscoreBits); }
// The missing value of a letter 'A'..'Z' (either case).
constexpr double letter(char c) {
  const unsigned u = static_cast<unsigned char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  const uint64_t byte5 = (~u) & 0xFFu;
  return std::bit_cast<double>(0xFFFF000000000000ull | (byte5 << 40));
}
// Overflow gives the missing value of letter I, negative overflow that of M.
constexpr double overflow() { return letter('I'); }
constexpr double negative_overflow() { return letter('M'); }

// A double is missing when its exponent bits are all ones.
constexpr bool is_missing(double x) {
  return (bits_of(x) & 0x7FF0000000000000ull) == 0x7FF0000000000000ull;
}

// A special missing value as the random-number library recognises one: its
// top 16 bits are all ones (a negative NaN of the host's missing family).
constexpr bool has_missing_tag(double x) { return (bits_of(x) >> 48) == 0xFFFFu; }

// The code of a missing value: 1 for "._", 2 for ".", 3..28 for .A to .Z (by
// (byte 5 XOR 0xFF) - 62); 0 for a number. Any other NaN pattern decodes by the
// same rule and may give a code outside 1..28.
constexpr int code(double x) {
  if (!is_missing(x)) {
    return 0;
  }
  const unsigned byte5 = static_cast<unsigned>((bits_of(x) >> 40) & 0xFFu);
  if (byte5 == 0xD2) {
    return 1;
  }
  if (byte5 == 0xD1) {
    return 2;
  }
  return static_cast<int>(byte5 ^ 0xFFu) - 62;
}

}  // namespace missing
