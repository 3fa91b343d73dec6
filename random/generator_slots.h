// What the generator methods share beyond the descriptor's own rules: state
// dumps over a state of a given size, seeding from bytes by the size of the
// seed material, the seeds and keys that doubles give at a method's width,
// and the filling of the output and uniform slots from one next operation.
#pragma once

#include <cstdint>
#include <cstring>

#include "random/descriptor.h"

// ---- state dumps ---------------------------------------------------------------

// The dumps of a state of Bytes bytes read as 32-bit words (at most Bytes/4
// shown) or as 64-bit words (at most Bytes/8); by default the omission line
// follows when more words were asked for than the state holds.
template <int32_t Bytes, RngDumpOmission Rule = RngDumpOmission::kCountAboveElements>
void rng_dump_state32(const void* state, int32_t count) {
  uint32_t words[Bytes / 4 > 0 ? Bytes / 4 : 1] = {};
  std::memcpy(words, state, (Bytes / 4) * 4);
  rng_dump_words32(words, Bytes / 4, count, Rule);
}
template <int32_t Bytes, RngDumpOmission Rule = RngDumpOmission::kCountAboveElements>
void rng_dump_state64(const void* state, int32_t count) {
  uint64_t words[Bytes / 8 > 0 ? Bytes / 8 : 1] = {};
  std::memcpy(words, state, (Bytes / 8) * 8);
  rng_dump_words64(words, Bytes / 8, count, Rule);
}
template <int32_t Bytes, RngDumpOmission Rule = RngDumpOmission::kCountAboveElements>
void rng_set_dump_slots(RngDescriptor* d) {
  rng_set_slot(d, kSlotDump32, &rng_dump_state32<Bytes, Rule>);
  rng_set_slot(d, kSlotDump64, &rng_dump_state64<Bytes, Rule>);
}

// ---- seeding from bytes ------------------------------------------------------------

// Seeding from bytes over the first 4, 8, 16, 32, 128 or 512 bytes of the
// state (the byte-seeding rule of the descriptor).
int32_t seed_from_bytes4(void* state, const uint8_t* bytes, int32_t length, uint64_t mode);
int32_t seed_from_bytes8(void* state, const uint8_t* bytes, int32_t length, uint64_t mode);
int32_t seed_from_bytes16(void* state, const uint8_t* bytes, int32_t length, uint64_t mode);
int32_t seed_from_bytes32(void* state, const uint8_t* bytes, int32_t length, uint64_t mode);
int32_t seed_from_bytes128(void* state, const uint8_t* bytes, int32_t length, uint64_t mode);
int32_t seed_from_bytes512(void* state, const uint8_t* bytes, int32_t length, uint64_t mode);

// ---- seeds and keys from integers and doubles --------------------------------------

// A 64-bit seed: v itself, or auto_seed64() when v is 0.
uint64_t rng_seed_or_auto64(uint64_t v);
// A 32-bit seed: v itself, or auto_seed32() when v is 0.
uint32_t rng_seed_or_auto32(uint32_t v);
// A 64-bit seed folded to 32 bits: the low half of a XOR (a >> 32), or
// auto_seed32() when a is 0.
uint32_t rng_seed_fold32(uint64_t a);

// The seed a double gives a method of 64-bit seeds: a special missing value
// counts as 0, a value of 0 or below takes auto_seed64(), any other value is
// seed_from_double(x, 2^64 - 1) converted to an unsigned 64-bit integer.
uint64_t rng_seed_of_double64(double x);
// The same for 32-bit seeds: auto_seed32(), or seed_from_double(x,
// 2^32 - 1) truncated, low 32 bits.
uint32_t rng_seed_of_double32(double x);

// The key a double gives at width 32 or 64: false for a special missing value
// or 0 (the setter then returns 0); otherwise *key = fmod(x, 2^width)
// truncated toward zero (a negative remainder as its two's complement), cut
// to the width; that key may be 0.
bool rng_key_of_double(double x, int32_t width, uint64_t* key);

// ---- setters from one operation of the method's width ------------------------------

// The seed slots of a method whose seeding Seed takes a seed of its width W
// (uint32_t or uint64_t): from 32 bits the value, from 64 bits the value (a
// 32-bit method folds it), from a double as rng_seed_of_double32 or 64 maps
// it; a zero value takes the automatic seed of the width. Results 2 for a
// value of the method's width, else 1.
template <class W, void (*Seed)(void*, W)>
int32_t rng_seed_u32(void* state, uint32_t v) {
  if constexpr (sizeof(W) == 8) {
    Seed(state, rng_seed_or_auto64(v));
    return 1;
  } else {
    Seed(state, rng_seed_or_auto32(v));
    return 2;
  }
}
template <class W, void (*Seed)(void*, W)>
int32_t rng_seed_u64(void* state, uint64_t v) {
  if constexpr (sizeof(W) == 8) {
    Seed(state, rng_seed_or_auto64(v));
    return 2;
  } else {
    Seed(state, rng_seed_fold32(v));
    return 1;
  }
}
template <class W, void (*Seed)(void*, W)>
int32_t rng_seed_double(void* state, double x) {
  if constexpr (sizeof(W) == 8) {
    Seed(state, rng_seed_of_double64(x));
  } else {
    Seed(state, rng_seed_of_double32(x));
  }
  return 1;
}
template <class W, void (*Seed)(void*, W)>
void rng_set_seed_slots(RngDescriptor* d) {
  rng_set_slot(d, kSlotSeedU32, &rng_seed_u32<W, Seed>);
  rng_set_slot(d, kSlotSeedU64, &rng_seed_u64<W, Seed>);
  rng_set_slot(d, kSlotSeedDouble, &rng_seed_double<W, Seed>);
}

// The key slots of a method whose keying Apply takes a nonzero key of its
// width W: a key of 0 returns 0 and changes nothing; a key that is 0 at the
// method's width (the low half of a 64-bit key for a 32-bit method, fmod of
// a double by 2^W) returns 1 and changes nothing. Results 2 for a key of the
// method's width, else 1.
template <class W, void (*Apply)(void*, W)>
int32_t rng_key_u32(void* state, uint32_t v) {
  if (v == 0) {
    return 0;
  }
  Apply(state, static_cast<W>(v));
  return sizeof(W) == 4 ? 2 : 1;
}
template <class W, void (*Apply)(void*, W)>
int32_t rng_key_u64(void* state, uint64_t v) {
  if (v == 0) {
    return 0;
  }
  if (static_cast<W>(v) != 0) {
    Apply(state, static_cast<W>(v));
  }
  return sizeof(W) == 8 ? 2 : 1;
}
template <class W, void (*Apply)(void*, W)>
int32_t rng_key_double(void* state, double x) {
  uint64_t k = 0;
  if (!rng_key_of_double(x, 8 * sizeof(W), &k)) {
    return 0;
  }
  if (k != 0) {
    Apply(state, static_cast<W>(k));
  }
  return 1;
}
template <class W, void (*Apply)(void*, W)>
void rng_set_key_slots(RngDescriptor* d) {
  rng_set_slot(d, kSlotKeyU32, &rng_key_u32<W, Apply>);
  rng_set_slot(d, kSlotKeyU64, &rng_key_u64<W, Apply>);
  rng_set_slot(d, kSlotKeyDouble, &rng_key_double<W, Apply>);
}

// The counter (sub-stream) slots of a method whose Apply takes a nonzero
// value of its width W: a value that is 0 at the width changes nothing.
// Results 2 for a value of the method's width, else 1, in both cases.
template <class W, void (*Apply)(void*, W)>
int32_t rng_counter_u32(void* state, uint32_t v) {
  if (v != 0) {
    Apply(state, static_cast<W>(v));
  }
  return sizeof(W) == 4 ? 2 : 1;
}
template <class W, void (*Apply)(void*, W)>
int32_t rng_counter_u64(void* state, uint64_t v) {
  if (static_cast<W>(v) != 0) {
    Apply(state, static_cast<W>(v));
  }
  return sizeof(W) == 8 ? 2 : 1;
}
template <class W, void (*Apply)(void*, W)>
void rng_set_counter_slots(RngDescriptor* d) {
  rng_set_slot(d, kSlotCounterU32, &rng_counter_u32<W, Apply>);
  rng_set_slot(d, kSlotCounterU64, &rng_counter_u64<W, Apply>);
}

// Stores a seed in the first word of the state.
template <class W>
void rng_store_first_word(void* state, W v) {
  *static_cast<W*>(state) = v;
}

// ---- outputs and uniforms --------------------------------------------------------

template <uint64_t (*Next)(void*)>
uint32_t rng_next_high32(void* s) {
  return static_cast<uint32_t>(Next(s) >> 32);
}
template <uint32_t (*Next)(void*)>
uint64_t rng_next_pair64(void* s) {
  const uint64_t a = Next(s);
  return (a << 32) | Next(s);
}

// The output slots of a method of native 64-bit output: 14 the high half of
// the next output, 15 the output, 16 uniform64_oo, 18 uniform64_cc and the
// conversions 25 to 35.
template <uint64_t (*Next)(void*)>
void rng_set_output64_slots(RngDescriptor* d) {
  rng_set_slot(d, kSlotNextU32, &rng_next_high32<Next>);
  rng_set_slot(d, kSlotNextU64, Next);
  rng_set_slot(d, kSlotUniform, &rng_uniform64_oo<Next>);
  rng_set_slot(d, kSlotUniformScaled, &rng_uniform64_cc<Next>);
  rng_set_uniform64_slots<Next>(d);
}

// The output slots of a method of native 32-bit output: 14 the output, 15 two
// outputs with the first in the high half, 16 uniform32_oo, 18 uniform32_co
// and the conversions 20 to 24.
template <uint32_t (*Next)(void*)>
void rng_set_output32_slots(RngDescriptor* d) {
  rng_set_slot(d, kSlotNextU32, Next);
  rng_set_slot(d, kSlotNextU64, &rng_next_pair64<Next>);
  rng_set_slot(d, kSlotUniform, &rng_uniform32_oo<Next>);
  rng_set_slot(d, kSlotUniformScaled, &rng_uniform32_co<Next>);
  rng_set_uniform32_slots<Next>(d);
}

// The fields every constructor sets after its names: seed material, widths,
// the largest seed and key.
inline void rng_descriptor_sizes(RngDescriptor* d, uint64_t seed_bytes, int32_t output_bits,
                                 uint64_t largest_seed, uint64_t largest_key) {
  d->seed_bytes = seed_bytes;
  d->seed_bits = static_cast<int32_t>(8 * seed_bytes);
  d->output_bits = output_bits;
  d->largest_seed = largest_seed;
  d->largest_key = largest_key;
}

// Slots 7, 8, 10 and 11 (and the seed slots 4 and 5 where listed) of a method
// that does not take the value: they change nothing and return 0; slot 9 the
// same for a double.
void rng_set_no_key_slots(RngDescriptor* d);
void rng_set_no_counter_slots(RngDescriptor* d);
