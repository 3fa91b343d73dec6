/*
 * Maps each pair of doubles to a four-valued result, which double_order folds to -1, 0 or 1.
 */
#include "engine/kernel/float_order.h"

#include <cmath>

#include "host/missing.h"

namespace {

// A value that takes its place among the missing values: any NaN.
bool orders_as_missing(double x) { return std::isnan(x); }

}  // namespace

int32_t compare_with_missing(double a, double b) {
  const bool ma = orders_as_missing(a);
  const bool mb = orders_as_missing(b);
  if (ma && mb) {
    const int ca = missing::code(a);
    const int cb = missing::code(b);
    return ca < cb ? -1 : (ca == cb ? 1 : 2);
  }
  if (ma) {
    return -1;
  }
  if (mb) {
    return 2;
  }
  return a < b ? -1 : (a == b ? 0 : 2);
}

int32_t double_order(double a, double b) {
  // A tie is 0 for numbers but 1 for missing values: .A against .A gives 1 and returns 0.
  const int32_t c = compare_with_missing(a, b);
  return c < 0 ? -1 : (c == 2 ? 1 : 0);
}
