// The descriptor of one random-number method: a fixed 464-byte record with
// the method's names, what it can be seeded with, its output width and a
// table of 36 operations on the method's state. A stream embeds one and
// reaches its generator only through it. This header also holds what every
// method does the same way: the uniform conversions, seeding from bytes and
// the state dumps.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "engine/kernel/float_bits.h"

// An operation of the table; typed by rng_slot and rng_set_slot.
using RngSlot = void (*)();

struct RngDescriptor {
  int32_t name_capacity;         // 16
  int32_t description_capacity;  // 64
  char name[16];
  char description[64];
  char16_t wide_name[16];
  uint64_t seed_bytes;
  int32_t seed_bits;
  int32_t output_bits;
  uint8_t reserved1[8];
  uint64_t capabilities;
  uint64_t largest_seed;
  uint64_t largest_key;
  uint8_t reserved2[8];
  RngSlot slots[36];
};
static_assert(sizeof(RngDescriptor) == 464);
static_assert(offsetof(RngDescriptor, description) == 24);
static_assert(offsetof(RngDescriptor, wide_name) == 88);
static_assert(offsetof(RngDescriptor, seed_bytes) == 120);
static_assert(offsetof(RngDescriptor, output_bits) == 132);
static_assert(offsetof(RngDescriptor, capabilities) == 144);
static_assert(offsetof(RngDescriptor, largest_key) == 160);
static_assert(offsetof(RngDescriptor, slots) == 176);

// Capability bits.
inline constexpr uint64_t kRngHasDescription = 0x1;
inline constexpr uint64_t kRngDeterministic = 0x2;
inline constexpr uint64_t kRngSeedBytes = 0x4;
inline constexpr uint64_t kRngSeed32 = 0x8;
inline constexpr uint64_t kRngSeed64 = 0x10;
inline constexpr uint64_t kRngKey32 = 0x20;
inline constexpr uint64_t kRngKey64 = 0x40;
inline constexpr uint64_t kRngCounter32 = 0x80;
inline constexpr uint64_t kRngCounter64 = 0x100;
inline constexpr uint64_t kRngPosition32 = 0x200;
inline constexpr uint64_t kRngPosition64 = 0x400;
inline constexpr uint64_t kRngNative32 = 0x800;
inline constexpr uint64_t kRngNative64 = 0x1000;
inline constexpr uint64_t kRngMersenne = 0x2000;

// Slot numbers and the types of their operations; the state comes first.
enum RngSlotIndex : int32_t {
  kSlotStateSize = 0,   // int32_t (void* state)
  kSlotDump32 = 1,      // void (const void* state, int32_t count)
  kSlotDump64 = 2,      // void (const void* state, int32_t count)
  kSlotSeedBytes = 3,   // int32_t (void*, const uint8_t* bytes, int32_t length, uint64_t mode)
  kSlotSeedU32 = 4,     // int32_t (void*, uint32_t)
  kSlotSeedU64 = 5,     // int32_t (void*, uint64_t)
  kSlotSeedDouble = 6,  // int32_t (void*, double)
  kSlotKeyU32 = 7,
  kSlotKeyU64 = 8,
  kSlotKeyDouble = 9,
  kSlotCounterU32 = 10,
  kSlotCounterU64 = 11,
  kSlotPositionU32 = 12,
  kSlotPositionU64 = 13,
  kSlotNextU32 = 14,  // uint32_t (void*)
  kSlotNextU64 = 15,  // uint64_t (void*)
  kSlotUniform = 16,  // double (void*), and so every slot from 16 to 35
  kSlotUniformNative = 17,
  kSlotUniformScaled = 18,
  kSlotUniform32Oo = 20,
  kSlotUniform32OoFast = 21,
  kSlotUniform32Oc = 22,
  kSlotUniform32Co = 23,
  kSlotUniform32Cc = 24,
  kSlotUniform53Oo = 25,
  kSlotUniform53OoFast = 26,
  kSlotUniform53Oc = 27,
  kSlotUniform53Co = 28,
  kSlotUniform53Cc = 29,
  kSlotUniform64Oo = 30,
  kSlotUniform64OoFast = 31,
  kSlotUniform64Oc = 32,
  kSlotUniform64Co = 33,
  kSlotUniform64Cc = 34,
  kSlotUniformFull = 35,
};

using RngStateSizeFn = int32_t (*)(void* state);
using RngDumpFn = void (*)(const void* state, int32_t count);
using RngSeedBytesFn = int32_t (*)(void* state, const uint8_t* bytes, int32_t length,
                                   uint64_t mode);
using RngSetU32Fn = int32_t (*)(void* state, uint32_t value);
using RngSetU64Fn = int32_t (*)(void* state, uint64_t value);
using RngSetDoubleFn = int32_t (*)(void* state, double value);
using RngNextU32Fn = uint32_t (*)(void* state);
using RngNextU64Fn = uint64_t (*)(void* state);
using RngUniformFn = double (*)(void* state);

template <class Fn>
inline Fn rng_slot(const RngDescriptor* d, int32_t slot) {
  return reinterpret_cast<Fn>(d->slots[slot]);
}
template <class Fn>
inline void rng_set_slot(RngDescriptor* d, int32_t slot, Fn fn) {
  d->slots[slot] = reinterpret_cast<RngSlot>(fn);
}

// The opening of every constructor: zeroes the descriptor, sets the
// capacities and the capability bits, copies the names (at most 15
// characters) and the description (at most 63), and issues the information
// report 0x8c7fe851 with the description, or the name when there is none.
void rng_descriptor_begin(RngDescriptor* d, uint64_t capabilities, const char* name,
                          const char16_t* wide_name, const char* description);

// The state-size report of every method: issues 0x8c7fe852 with the method
// name and the size, and returns the size.
int32_t rng_report_state_size(const char* name, int32_t bytes);

// ---- uniform conversions -------------------------------------------------------
// x is one 32-bit output, v a 64-bit output shifted right by 11, w one 64-bit
// output. The open (oo) kinds draw again while the value is 0 (the 64-bit
// kind also while the product is 1.0), at most 99 draws in all, and return
// 0.0 when every draw was rejected: a generator stuck at 0 ends with that
// value instead of drawing forever.

inline constexpr int32_t kRngOpenDraws = 99;
inline constexpr uint64_t kRngTop64 = 0xFFFFFFFFFFFFFC00ull;

// The nearest double of an unsigned 64-bit value, without the branch on the
// top bit that the processor's conversion of signed values needs and random
// values would take half the time: each 32-bit half is exact in a double,
// so is the high half times 2^32, and their sum is rounded once, to the same
// double as the value itself.
inline double rng_u64_to_double(uint64_t w) {
  return static_cast<double>(static_cast<int64_t>(w >> 32)) * 0x1p32 +
         static_cast<double>(static_cast<int64_t>(w & 0xffffffffu));
}
// The double of a value below 2^63 (a 53-bit value and its neighbours).
inline double rng_u63_to_double(uint64_t v) { return static_cast<double>(static_cast<int64_t>(v)); }

inline double rng_u32_oo_fast(uint32_t x) { return (x + 0.5) * 0x1p-32; }
inline double rng_u32_oc(uint32_t x) { return (x + 1.0) * 0x1p-32; }
inline double rng_u32_co(uint32_t x) { return x * 0x1p-32; }
inline double rng_u32_cc(uint32_t x) {
  return (static_cast<double>(x) + static_cast<double>(x & 1u)) * 0x1p-32;
}
inline double rng_u53_oo_fast(uint64_t v) { return rng_u63_to_double(v | 1u) * 0x1p-53; }
inline double rng_u53_oc(uint64_t v) { return rng_u63_to_double(v + 1) * 0x1p-53; }
inline double rng_u53_co(uint64_t v) { return rng_u63_to_double(v) * 0x1p-53; }
inline double rng_u53_cc(uint64_t v) { return rng_u63_to_double(v + (v & 1u)) * 0x1p-53; }
inline double rng_u64_oo_fast(uint64_t w) {
  w |= 1u;
  if (w >= kRngTop64) {
    w <<= 54;
  }
  return rng_u64_to_double(w) * 0x1p-64;
}
inline double rng_u64_oc(uint64_t w) { return (rng_u64_to_double(w) + 1.0) * 0x1p-64; }
inline double rng_u64_co(uint64_t w) {
  if (w >= kRngTop64) {
    w <<= 54;
  }
  return rng_u64_to_double(w) * 0x1p-64;
}
inline double rng_u64_cc(uint64_t w) { return rng_u64_to_double(w) * 0x1p-64; }

// The uniform slots of a 32-bit method, from its next_u32.
template <uint32_t (*Next)(void*)>
double rng_uniform32_oo(void* s) {
  uint32_t x = 0;
  for (int32_t i = 0; i < kRngOpenDraws && (x = Next(s)) == 0; ++i) {
  }
  return x * 0x1p-32;
}
template <uint32_t (*Next)(void*)>
double rng_uniform32_oo_fast(void* s) {
  return rng_u32_oo_fast(Next(s));
}
template <uint32_t (*Next)(void*)>
double rng_uniform32_oc(void* s) {
  return rng_u32_oc(Next(s));
}
template <uint32_t (*Next)(void*)>
double rng_uniform32_co(void* s) {
  return rng_u32_co(Next(s));
}
template <uint32_t (*Next)(void*)>
double rng_uniform32_cc(void* s) {
  return rng_u32_cc(Next(s));
}

// The uniform slots of a 64-bit method, from its next_u64.
template <uint64_t (*Next)(void*)>
double rng_uniform53_oo(void* s) {
  uint64_t v = 0;
  for (int32_t i = 0; i < kRngOpenDraws && (v = Next(s) >> 11) == 0; ++i) {
  }
  return rng_u63_to_double(v) * 0x1p-53;
}
template <uint64_t (*Next)(void*)>
double rng_uniform53_oo_fast(void* s) {
  return rng_u53_oo_fast(Next(s) >> 11);
}
template <uint64_t (*Next)(void*)>
double rng_uniform53_oc(void* s) {
  return rng_u53_oc(Next(s) >> 11);
}
template <uint64_t (*Next)(void*)>
double rng_uniform53_co(void* s) {
  return rng_u53_co(Next(s) >> 11);
}
template <uint64_t (*Next)(void*)>
double rng_uniform53_cc(void* s) {
  return rng_u53_cc(Next(s) >> 11);
}
// w 2^-64 is 1.0 exactly when w rounds to 2^64, that is from kRngTop64 on
// (2^64 - 2^10, the midpoint below 2^64, rounds to the even 2^64): the test
// of the draw is made on the integer.
//
// The slot's own path takes the draws from 2^55 up to kRngTop64 (all but
// 2^-9 of them): there the rounding of w to 53 bits drops at least three
// bits, and v = (w >> 1) OR (w AND 1), below 2^63, keeps the bit that decides
// a tie and folds the last one into the bits below it, so that v rounds to
// exactly half the double that w rounds to: one signed conversion. Every
// other first draw goes out of line to rng_uniform64_oo_from.
inline constexpr uint64_t kRngTwo55 = 1ull << 55;

// The rule of the open uniform from the first draw w on: w itself when
// 0 < w < kRngTop64, else draws again, at most kRngOpenDraws draws in all.
template <uint64_t (*Next)(void*)>
[[gnu::noinline]] double rng_uniform64_oo_from(void* s, uint64_t w) {
  for (int32_t i = 1;; ++i) {
    if (w - 1 < kRngTop64 - 1) {  // 0 < w < kRngTop64
      return rng_u64_to_double(w) * 0x1p-64;
    }
    if (i == kRngOpenDraws) {
      return 0.0;
    }
    w = Next(s);
  }
}
template <uint64_t (*Next)(void*)>
double rng_uniform64_oo(void* s) {
  const uint64_t w = Next(s);
  if (w - kRngTwo55 < kRngTop64 - kRngTwo55) [[likely]] {  // 2^55 <= w < kRngTop64
    return rng_u63_to_double((w >> 1) | (w & 1u)) * 0x1p-63;
  }
  return rng_uniform64_oo_from<Next>(s, w);
}
template <uint64_t (*Next)(void*)>
double rng_uniform64_oo_fast(void* s) {
  return rng_u64_oo_fast(Next(s));
}
template <uint64_t (*Next)(void*)>
double rng_uniform64_oc(void* s) {
  return rng_u64_oc(Next(s));
}
template <uint64_t (*Next)(void*)>
double rng_uniform64_co(void* s) {
  return rng_u64_co(Next(s));
}
template <uint64_t (*Next)(void*)>
double rng_uniform64_cc(void* s) {
  return rng_u64_cc(Next(s));
}

// Uniform with full double resolution near 0: leading zero words lower the
// exponent by 64 each (0.0 after 16 of them), leading zero bits are filled
// from one more output; the result lies in [0, 1].
template <uint64_t (*Next)(void*)>
double rng_uniform_full(void* s) {
  int32_t e = -64;
  uint64_t w = Next(s);
  while (w == 0) {
    e -= 64;
    if (e < -1074) {
      return 0.0;
    }
    w = Next(s);
  }
  if ((w >> 63) == 0) {
    const int32_t i = std::countl_zero(w);
    e -= i;
    const uint64_t u = Next(s);
    w = (w << i) | (u >> (64 - i));
  }
  w |= 1u;
  return ldexp_fast(rng_u64_to_double(w), e);
}

// Fills all uniform slots of a 32-bit method (20..24) or of a 64-bit method
// (25..35) from its next operation.
template <uint32_t (*Next)(void*)>
void rng_set_uniform32_slots(RngDescriptor* d) {
  rng_set_slot(d, kSlotUniform32Oo, &rng_uniform32_oo<Next>);
  rng_set_slot(d, kSlotUniform32OoFast, &rng_uniform32_oo_fast<Next>);
  rng_set_slot(d, kSlotUniform32Oc, &rng_uniform32_oc<Next>);
  rng_set_slot(d, kSlotUniform32Co, &rng_uniform32_co<Next>);
  rng_set_slot(d, kSlotUniform32Cc, &rng_uniform32_cc<Next>);
}
template <uint64_t (*Next)(void*)>
void rng_set_uniform64_slots(RngDescriptor* d) {
  rng_set_slot(d, kSlotUniform53Oo, &rng_uniform53_oo<Next>);
  rng_set_slot(d, kSlotUniform53OoFast, &rng_uniform53_oo_fast<Next>);
  rng_set_slot(d, kSlotUniform53Oc, &rng_uniform53_oc<Next>);
  rng_set_slot(d, kSlotUniform53Co, &rng_uniform53_co<Next>);
  rng_set_slot(d, kSlotUniform53Cc, &rng_uniform53_cc<Next>);
  rng_set_slot(d, kSlotUniform64Oo, &rng_uniform64_oo<Next>);
  rng_set_slot(d, kSlotUniform64OoFast, &rng_uniform64_oo_fast<Next>);
  rng_set_slot(d, kSlotUniform64Oc, &rng_uniform64_oc<Next>);
  rng_set_slot(d, kSlotUniform64Co, &rng_uniform64_co<Next>);
  rng_set_slot(d, kSlotUniform64Cc, &rng_uniform64_cc<Next>);
  rng_set_slot(d, kSlotUniformFull, &rng_uniform_full<Next>);
}

// ---- seeding from bytes ------------------------------------------------------------

// Fills n bytes of seed material (n = 4, 8 or a multiple of 8) from length
// bytes: 0 nothing changed (length <= 0); 2 the first n bytes taken; 3 the
// bytes repeated to fill (mode 0x2); 1 copied only (mode 0x1); 4 copied, the
// rest of the first unit zeroed and the following 64-bit words derived by
// fmix64 from the words k places before (k = length / 8, at least 1).
int32_t rng_seed_from_bytes(void* material, uint64_t n, const uint8_t* bytes, int32_t length,
                            uint64_t mode);

// ---- state dumps ---------------------------------------------------------------------

// When the dump says that elements were left out.
enum class RngDumpOmission {
  kCountAboveElements,  // more were asked for than the state holds
  kCountBelowElements,  // fewer were asked for than the state holds
};

// Prints min(count, elements) elements of the state as rows of four
// "index: value" pairs (32-bit values in 8 hexadecimal digits, 64-bit in 16)
// at level 0 through the kernel's message service, then the line "Further
// elements omitted." when the rule says so.
void rng_dump_words32(const uint32_t* words, int32_t elements, int32_t count, RngDumpOmission rule);
void rng_dump_words64(const uint64_t* words, int32_t elements, int32_t count, RngDumpOmission rule);
