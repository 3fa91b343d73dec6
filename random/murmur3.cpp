/*
 * Implements two block hashes that share one pattern: multiply and rotate each block, fold it into
 * the running hash, then mix in the length and finalise. The folded form is the XOR of the two
 * halves that the pair form computes.
 */
#include "random/murmur3.h"

#include <bit>
#include <cstring>

uint32_t murmur3_32(const void* data, int32_t length, uint32_t seed) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  const int32_t n = length > 0 ? length : 0;
  constexpr uint32_t c1 = 0xcc9e2d51u;
  constexpr uint32_t c2 = 0x1b873593u;
  uint32_t h = seed;
  const int32_t blocks = n / 4;
  for (int32_t i = 0; i < blocks; ++i) {
    uint32_t k;
    // Copying the block avoids an unaligned read, as data may start at any address.
    std::memcpy(&k, bytes + 4 * i, 4);
    k *= c1;
    k = std::rotl(k, 15);
    k *= c2;
    h ^= k;
    h = std::rotl(h, 13);
    h = h * 5 + 0xe6546b64u;
  }
  const uint8_t* tail = bytes + 4 * blocks;
  uint32_t k = 0;
  // Length 7 gives one block and a tail of three bytes, which fall through all three cases; the
  // multiplications run once, in the last.
  switch (n & 3) {
    case 3:
      k ^= static_cast<uint32_t>(tail[2]) << 16;
      [[fallthrough]];
    case 2:
      k ^= static_cast<uint32_t>(tail[1]) << 8;
      [[fallthrough]];
    case 1:
      k ^= tail[0];
      k *= c1;
      k = std::rotl(k, 15);
      k *= c2;
      h ^= k;
      break;
    default:
      break;
  }
  h ^= static_cast<uint32_t>(n);
  return fmix32(h);
}

void murmur3_128_pair(const uint64_t* words, int32_t count, uint64_t seed, uint64_t out[2]) {
  constexpr uint64_t c1 = 0x87c37b91114253d5ull;
  constexpr uint64_t c2 = 0x4cf5ad432745937full;
  const int32_t n = count > 0 ? count : 0;
  uint64_t h1 = seed;
  uint64_t h2 = seed;
  for (int32_t i = 0; i < n; i += 2) {
    uint64_t k1 = words[i];
    // Three words make two rounds, (w0, w1) and (w2, fmix64(seed)), and the length below becomes 8
    // x 4 = 32.
    uint64_t k2 = i + 1 < n ? words[i + 1] : fmix64(seed);
    k1 *= c1;
    k1 = std::rotl(k1, 31);
    k1 *= c2;
    h1 ^= k1;
    h1 = std::rotl(h1, 27);
    h1 += h2;
    h1 = h1 * 5 + 0x52dce729u;
    k2 *= c2;
    k2 = std::rotl(k2, 33);
    k2 *= c1;
    h2 ^= k2;
    h2 = std::rotl(h2, 31);
    // This adds the h1 already updated in this round, so the two halves cannot be computed
    // independently.
    h2 += h1;
    h2 = h2 * 5 + 0x38495ab5u;
  }
  const auto length = static_cast<uint64_t>(8 * (n + (n % 2)));
  h1 ^= length;
  h2 ^= length;
  // The sums before and after the finalisers make each half depend on both.
  h1 += h2;
  h2 += h1;
  h1 = fmix64(h1);
  h2 = fmix64(h2);
  h1 += h2;
  h2 += h1;
  out[0] = h1;
  out[1] = h2;
}

uint64_t murmur3_128_folded(const uint64_t* words, int32_t count, uint64_t seed) {
  uint64_t h[2];
  murmur3_128_pair(words, count, seed, h);
  return h[0] ^ h[1];
}
