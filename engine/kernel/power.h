// A power that reports its failures as a status instead of raising the
// platform's exceptions.
#pragma once

#include <cstdint>

// Statuses of pow_with_status.
inline constexpr int32_t kPowOk = 0;
inline constexpr int32_t kPowOverflow = 1;     // the power would overflow
inline constexpr int32_t kPowNoRealValue = 2;  // negative base, exponent not an integer
inline constexpr int32_t kPowZeroBase = 3;     // zero base, exponent zero or negative

// x to the power y with *status set as above; for a nonzero status the result
// is the ordinary missing value. A result too small for a normal double is 0.
double pow_with_status(double x, double y, int32_t* status);
