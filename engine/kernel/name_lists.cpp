/*
 * Tests each record of one list against each of the other in nested loops, so a record found twice
 * on both sides yields four pairs.
 */
#include "engine/kernel/name_lists.h"

#include <cstring>

int32_t name_list_match_pairs(const void* a, int32_t count_a, int32_t* positions_a, const void* b,
                              int32_t count_b, int32_t* positions_b, int32_t width) {
  const auto* ra = static_cast<const unsigned char*>(a);
  const auto* rb = static_cast<const unsigned char*>(b);
  int32_t pairs = 0;
  for (int32_t j = 0; j < count_a; ++j) {
    for (int32_t k = 0; k < count_b; ++k) {
      if (std::memcmp(ra + static_cast<int64_t>(j) * width, rb + static_cast<int64_t>(k) * width,
                      static_cast<size_t>(width)) != 0) {
        continue;
      }
      // Without a bound check here, each given array needs room for up to count_a * count_b
      // entries.
      if (positions_a != nullptr) positions_a[pairs] = j;
      if (positions_b != nullptr) positions_b[pairs] = k;
      ++pairs;
    }
  }
  return pairs;
}
