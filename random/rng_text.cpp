/*
 * Measures, compares, upper-cases and trims short texts. The two length functions scan for a zero;
 * the others trust the count they are given and need no terminator. Case folding touches only a to
 * z.
 */
#include "random/rng_text.h"

namespace {
char16_t upper_unit(char16_t c) { return c >= u'a' && c <= u'z' ? c - (u'a' - u'A') : c; }
}  // namespace

int32_t rng_strlen_or_zero(const char* text) {
  int32_t n = 0;
  while (text != nullptr && text[n] != 0) {
    ++n;
  }
  return n;
}

int32_t rng_wcslen_or_zero(const char16_t* text) {
  int32_t n = 0;
  while (text != nullptr && text[n] != 0) {
    ++n;
  }
  return n;
}

int32_t rng_wtext_equal_nocase(const char16_t* a, int32_t a_count, const char16_t* b,
                               int32_t b_count) {
  // Equal counts let one index serve both texts; two empty texts are equal without being read.
  if (a_count != b_count) {
    return 0;
  }
  for (int32_t i = 0; i < a_count; ++i) {
    if (upper_unit(a[i]) != upper_unit(b[i])) {
      return 0;
    }
  }
  return 1;
}

void rng_wtext_to_upper(char16_t* text, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    text[i] = upper_unit(text[i]);
  }
}

int32_t rng_wtext_trimmed_length(const char16_t* text, int32_t count) {
  // A count of 0 or below comes back unchanged.
  while (count > 0 && text[count - 1] == u' ') {
    --count;
  }
  return count;
}
