// The numeric constants the library's routines share, defined once. Where the
// standard library has a constant, it is used.
#pragma once

#include <limits>
#include <numbers>

// The largest finite double, 1.7976931348623157e308.
inline constexpr double kLargestDouble = std::numeric_limits<double>::max();
// The smallest normal double, 2.2250738585072014e-308.
inline constexpr double kSmallestNormal = std::numeric_limits<double>::min();
// One unit in the last place above the smallest normal double,
// 2.225073858507202e-308: the threshold of the routines that test "at most
// the smallest normal" with a margin of one unit.
inline constexpr double kAboveSmallestNormal = 2.225073858507202e-308;
static_assert(kAboveSmallestNormal > kSmallestNormal);
inline constexpr double kPi = std::numbers::pi;
// ln sqrt(2 pi).
inline constexpr double kLogSqrtTwoPi = 0.9189385332046728;
