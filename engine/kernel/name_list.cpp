// Lookup in a list of fixed-width name records.
#include "engine/kernel/name_list.h"

#include <cstring>

int32_t name_list_find(const void* records, int32_t count, const void* key, int32_t width) {
  const auto* r = static_cast<const char*>(records);
  for (int32_t i = 0; i < count; ++i) {
    // A width of zero or less makes record 0 match before memcmp could receive a negative size
    // converted to a huge one.
    if (width <= 0 ||
        std::memcmp(r + static_cast<int64_t>(i) * width, key, static_cast<size_t>(width)) == 0) {
      return i;
    }
  }
  return count;
}
