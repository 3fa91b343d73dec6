/*
 * Maps the bytes, integers and doubles a caller supplies to seeds and keys of a method's width,
 * and fills the slots of methods without keys or counters. The seed helpers replace a zero input
 * with an automatic seed, while the key helper reports it as no key.
 */
#include "random/generator_slots.h"

#include <cmath>

#include "host/missing.h"
#include "random/seed.h"
#include "random/slots.h"

int32_t seed_from_bytes4(void* state, const uint8_t* bytes, int32_t length, uint64_t mode) {
  return rng_seed_from_bytes(state, 4, bytes, length, mode);
}
int32_t seed_from_bytes8(void* state, const uint8_t* bytes, int32_t length, uint64_t mode) {
  return rng_seed_from_bytes(state, 8, bytes, length, mode);
}
int32_t seed_from_bytes16(void* state, const uint8_t* bytes, int32_t length, uint64_t mode) {
  return rng_seed_from_bytes(state, 16, bytes, length, mode);
}
int32_t seed_from_bytes32(void* state, const uint8_t* bytes, int32_t length, uint64_t mode) {
  return rng_seed_from_bytes(state, 32, bytes, length, mode);
}
int32_t seed_from_bytes128(void* state, const uint8_t* bytes, int32_t length, uint64_t mode) {
  return rng_seed_from_bytes(state, 128, bytes, length, mode);
}
int32_t seed_from_bytes512(void* state, const uint8_t* bytes, int32_t length, uint64_t mode) {
  return rng_seed_from_bytes(state, 512, bytes, length, mode);
}

uint64_t rng_seed_or_auto64(uint64_t v) { return v != 0 ? v : auto_seed64(); }

uint32_t rng_seed_or_auto32(uint32_t v) {
  return v != 0 ? v : static_cast<uint32_t>(auto_seed32());
}

// The zero test is on a, not on the folded result: 0x500000003 gives 5 XOR 3 = 6, while
// 0x100000001 gives 0 with no automatic seed.
uint32_t rng_seed_fold32(uint64_t a) {
  return a != 0 ? static_cast<uint32_t>(a ^ (a >> 32)) : static_cast<uint32_t>(auto_seed32());
}

uint64_t rng_seed_of_double64(double x) {
  if (missing::has_missing_tag(x) || x <= 0.0) {
    return auto_seed64();
  }
  return rng_double_to_u64(seed_from_double(x, ~uint64_t{0}));
}

uint32_t rng_seed_of_double32(double x) {
  if (missing::has_missing_tag(x) || x <= 0.0) {
    return static_cast<uint32_t>(auto_seed32());
  }
  return static_cast<uint32_t>(rng_double_to_u64(seed_from_double(x, 0xffffffffu)));
}

// On false, *key is left untouched. True does not promise a nonzero key: 4294967296.0 at width 32
// leaves remainder 0, which rng_key_double checks for before applying.
bool rng_key_of_double(double x, int32_t width, uint64_t* key) {
  if (missing::has_missing_tag(x) || x == 0.0) {
    return false;
  }
  const double modulus = width > 32 ? 18446744073709551616.0 : 4294967296.0;
  // fmod keeps the sign of x, so the magnitude is converted and then negated: -3.0 at width 32
  // becomes 2^64 - 3, cut to 0xFFFFFFFD.
  const double r = std::fmod(x, modulus);
  // A negative remainder as its two's complement, whatever its size.
  const uint64_t k = r < 0.0 ? uint64_t{0} - rng_double_to_u64(-r) : rng_double_to_u64(r);
  *key = width > 32 ? k : static_cast<uint32_t>(k);
  return true;
}

// Call after rng_descriptor_begin, whose zeroing would clear these slots again.
void rng_set_no_key_slots(RngDescriptor* d) {
  rng_set_slot(d, kSlotKeyU32, &slot_ignore_u32);
  rng_set_slot(d, kSlotKeyU64, &slot_ignore_u64);
  rng_set_slot(d, kSlotKeyDouble, &slot_ignore_double);
}

// Only slots 10 and 11 are filled; the position slots 12 and 13 keep what they held.
void rng_set_no_counter_slots(RngDescriptor* d) {
  rng_set_slot(d, kSlotCounterU32, &slot_ignore_u32);
  rng_set_slot(d, kSlotCounterU64, &slot_ignore_u64);
}
