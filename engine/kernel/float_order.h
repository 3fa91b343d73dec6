// The order of doubles that hold special missing values: every missing value
// before every number, the missing values among themselves by increasing code
// ("._" 1, "." 2, .A to .Z 3 to 28; see missing.h), then the numbers by value.
//
// Infinities order as numbers (below and above every finite value): they are
// not missing values, and ordering them by a code would make -inf and +inf
// equal and put both before every finite number. A NaN that is not one of the
// special missing values orders among the missing values by the code its bits
// decode to, so every double has a place in the order.
#pragma once

#include <cstdint>

// -1, 0 or 1 as a orders before, with, or after b.
int32_t double_order(double a, double b);

// -1 when a orders before b. Otherwise a value of 0 or more: 0 for equal
// numbers, 1 for missing values of the same code, 2 when a orders after b.
int32_t compare_with_missing(double a, double b);
