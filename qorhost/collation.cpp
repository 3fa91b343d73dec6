/*
 * Builds a table of 256 weights at compile time and compares two counted texts through it, byte by
 * byte. The comparison changes no shared state, so calls need no order.
 */
#include "qorhost/collation.h"

#include <array>

namespace qor {

namespace {

// The collation weight of each byte: ASCII letters weigh as their upper case;
// the Latin-1 letters with accents weigh as their base letter; the others as
// themselves.
constexpr std::array<unsigned char, 256> make_weights() {
  std::array<unsigned char, 256> w{};
  for (int c = 0; c < 256; ++c) {
    w[c] = static_cast<unsigned char>(c);
  }
  for (int c = 'a'; c <= 'z'; ++c) {
    w[c] = static_cast<unsigned char>(c - 'a' + 'A');
  }
  struct Fold {
    int first;
    int last;
    char base;
  };
  // The bases are upper case to match the weights of a to z set above: 0xE9 and 'e' both weigh
  // 'E'. Bytes outside these ranges, such as 0xD7, keep their weight.
  constexpr Fold folds[] = {
      {0xC0, 0xC5, 'A'}, {0xE0, 0xE5, 'A'}, {0xC7, 0xC7, 'C'}, {0xE7, 0xE7, 'C'}, {0xC8, 0xCB, 'E'},
      {0xE8, 0xEB, 'E'}, {0xCC, 0xCF, 'I'}, {0xEC, 0xEF, 'I'}, {0xD1, 0xD1, 'N'}, {0xF1, 0xF1, 'N'},
      {0xD2, 0xD6, 'O'}, {0xF2, 0xF6, 'O'}, {0xD8, 0xD8, 'O'}, {0xF8, 0xF8, 'O'}, {0xD9, 0xDC, 'U'},
      {0xF9, 0xFC, 'U'}, {0xDD, 0xDD, 'Y'}, {0xFD, 0xFD, 'Y'}, {0xFF, 0xFF, 'Y'},
  };
  for (const Fold& f : folds) {
    for (int c = f.first; c <= f.last; ++c) {
      w[c] = static_cast<unsigned char>(f.base);
    }
  }
  return w;
}

constexpr std::array<unsigned char, 256> kWeights = make_weights();

}  // namespace

int32_t collate_compare(const char* a, int32_t a_length, const char* b, int32_t b_length,
                        int32_t /*flags*/) {
  // A null text or negative length counts as empty, so it equals a text of blanks.
  if (a == nullptr || a_length < 0) {
    a_length = 0;
  }
  if (b == nullptr || b_length < 0) {
    b_length = 0;
  }
  const int32_t n = a_length > b_length ? a_length : b_length;
  for (int32_t i = 0; i < n; ++i) {
    // Without the cast, bytes from 0x80 up would be negative indexes where char is signed.
    const unsigned char ca = kWeights[i < a_length ? static_cast<unsigned char>(a[i]) : ' '];
    const unsigned char cb = kWeights[i < b_length ? static_cast<unsigned char>(b[i]) : ' '];
    if (ca != cb) {
      // "ab" against "abc" gives -3: at i = 2 the padding blank weighs less than 'C'.
      return ca < cb ? -(i + 1) : i + 1;
    }
  }
  return 0;
}

}  // namespace qor
