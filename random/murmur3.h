// MurmurHash3 (Austin Appleby's public-domain hash family, 2011): the x86_32
// hash, a 64-bit-seeded variant of x64_128 over whole 64-bit words, and the
// two finalisers, which spread seed material for byte seeding, automatic
// seeds, the stream's seed hash and the Mersenne Twister key mixing.
#pragma once

#include <cstdint>

// The 32-bit finaliser fmix32.
constexpr uint32_t fmix32(uint32_t h) {
  h ^= h >> 16;
  h *= 0x85ebca6bu;
  h ^= h >> 13;
  h *= 0xc2b2ae35u;
  h ^= h >> 16;
  return h;
}

// The 64-bit finaliser fmix64.
constexpr uint64_t fmix64(uint64_t z) {
  z ^= z >> 33;
  z *= 0xff51afd7ed558ccdull;
  z ^= z >> 33;
  z *= 0xc4ceb9fe1a85ec53ull;
  z ^= z >> 33;
  return z;
}

// MurmurHash3 x86_32 of length bytes (little-endian blocks) with the seed. A
// negative length hashes no bytes.
uint32_t murmur3_32(const void* data, int32_t length, uint32_t seed);

// MurmurHash3 x64_128 over count 64-bit words, both halves seeded with the
// full 64-bit seed; an odd count is padded with fmix64(seed) and the padded
// length is used in the finalisation. Returns h1 XOR h2.
uint64_t murmur3_128_folded(const uint64_t* words, int32_t count, uint64_t seed);

// The same, writing h1 and h2 into out[0] and out[1].
void murmur3_128_pair(const uint64_t* words, int32_t count, uint64_t seed, uint64_t out[2]);
