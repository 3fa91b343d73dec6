/*
 * Steps, seeds and describes five 64-bit generators that share one descriptor layout. A
 * constructor first calls begin, which opens the descriptor and sets the common slots, and then
 * adds the seeding slots that suit its state. The steps work directly on the raw state and keep no
 * data elsewhere, so a state must be seeded before its first step. An all-zero xorshift state
 * would stay zero, which is why the seeding has to leave a nonzero word.
 */
#include "random/xorshift.h"

#include "random/descriptor.h"
#include "random/generator_slots.h"
#include "random/murmur3.h"
#include "random/slots.h"

namespace {

constexpr uint64_t kXorCaps =
    kRngNative64 | kRngSeed64 | kRngSeedBytes | kRngDeterministic | kRngHasDescription;
constexpr uint64_t kMaxU64 = ~uint64_t{0};
// Odd, so repeated addition modulo 2^64 runs through all 2^64 values before it repeats.
constexpr uint64_t kWeyl = 0x61c8864680b583ebull;

// ---- seeding: word 0 the seed, word k fmix64(seed + k) ----

template <class State, int32_t Words>
void fill_from_seed(void* state, uint64_t z) {
  auto* st = static_cast<State*>(state);
  st->s[0] = z;
  for (int32_t k = 1; k < Words; ++k) {
    st->s[k] = fmix64(z + static_cast<uint64_t>(k));
  }
  // Only the states with an index have p; the two-word state compiles without this step.
  if constexpr (requires { st->p; }) {
    st->p = 0;
  }
}

void seed_xorgens(void* state, uint64_t z) { xorgens_seed(static_cast<XorgensState*>(state), z); }

template <const char* Name, int32_t Bytes>
int32_t state_size(void* /*state*/) {
  return rng_report_state_size(Name, Bytes);
}

constexpr char kXor64[] = "XOR64";
constexpr char kXor128[] = "XOR128";
constexpr char kXor1024[] = "XOR1024";
constexpr char kXor4096[] = "XOR4096";
constexpr char kXorgens[] = "XORGENS";

// The opening and the sizes of every constructor of the family, and the
// slots they share.
template <const char* Name, int32_t Bytes, uint64_t (*Next)(void*)>
void begin(RngDescriptor* d, const char16_t* wide_name, const char* description, uint64_t caps,
           uint64_t seed_bytes) {
  rng_descriptor_begin(d, caps, Name, wide_name, description);
  rng_descriptor_sizes(d, seed_bytes, 64, kMaxU64, 0);
  rng_set_slot(d, kSlotStateSize, &state_size<Name, Bytes>);
  rng_set_dump_slots<Bytes>(d);
  rng_set_no_key_slots(d);
  rng_set_no_counter_slots(d);
  rng_set_output64_slots<Next>(d);
}

}  // namespace

// ---- steps ----

uint64_t xor64_next(void* state) {
  // The multiplier scrambles only the returned value; the stored word is the plain xorshift
  // result. A state of 1 becomes 0x2000001.
  uint64_t s = static_cast<Xor64State*>(state)->s;
  s ^= s >> 12;
  s ^= s << 25;
  s ^= s >> 27;
  static_cast<Xor64State*>(state)->s = s;
  return s * 0x2545f4914f6cdd1dull;
}

uint64_t xor128_next(void* state) {
  auto* st = static_cast<Xor128State*>(state);
  // From the words 1 and 2, t is 8388609 and x is 8388675, so the new state is 2 and 8388677, and
  // 8388677 is returned.
  const uint64_t a = st->s[0];
  const uint64_t b = st->s[1];
  const uint64_t t = a ^ (a << 23);
  const uint64_t x = t ^ b ^ (t >> 17) ^ (b >> 26);
  st->s[0] = b;
  // Two stores of 8 bytes: merged into one of 16 bytes (built in a vector
  // register), the next step's loads of the two words would wait for it.
  asm("" ::: "memory");
  // The second word keeps the output itself (the sum), which the next step
  // takes as its b.
  st->s[1] = b + x;
  return b + x;
}

uint64_t xor1024_next(void* state) {
  auto* st = static_cast<Xor1024State*>(state);
  // The mask keeps the read inside the 16 words whatever p holds. This word is the newest and the
  // one after it the oldest, which the step overwrites; after index 15 comes 0.
  const uint64_t a = st->s[st->p & 15];
  st->p = (st->p + 1) & 15;
  uint64_t b = st->s[st->p];
  b ^= b << 31;
  st->s[st->p] = a ^ (a >> 30) ^ b ^ (b >> 11);
  return st->s[st->p] * 0x106689d45497fdb5ull;
}

uint64_t xor4096_next(void* state) {
  auto* st = static_cast<Xor4096State*>(state);
  // The same scheme as xor1024_next over 64 words, with its own shifts and multiplier. Here too
  // the multiplier touches only the output, not the stored word.
  const uint64_t a = st->s[st->p & 63];
  st->p = (st->p + 1) & 63;
  uint64_t b = st->s[st->p];
  b ^= b << 25;
  st->s[st->p] = a ^ (a >> 49) ^ b ^ (b >> 3);
  return st->s[st->p] * 0x74321163eec4a005ull;
}

namespace {

// One xorgens recurrence step at the next index, without the Weyl word.
inline uint64_t xorgens_recur(XorgensState* st) {
  // The word at the new index was written 64 steps ago, the one 11 places further 53 steps ago.
  // Both must be read before the store replaces the oldest.
  st->i = (st->i + 1) & 63;
  uint64_t t = st->x[st->i];
  uint64_t v = st->x[(st->i + 11) & 63];
  t ^= t << 33;
  v ^= v << 27;
  st->x[st->i] = v ^ (v >> 29) ^ t ^ (t >> 26);
  return st->x[st->i];
}

// Each line can be undone, so a nonzero v stays nonzero and 0 stays 0.
inline uint64_t xorgens_mix(uint64_t v) {
  v ^= v << 10;
  v ^= v >> 15;
  v ^= v << 4;
  v ^= v >> 13;
  return v;
}

}  // namespace

uint64_t xorgens_next(void* state) {
  auto* st = static_cast<XorgensState*>(state);
  const uint64_t x = xorgens_recur(st);
  // The Weyl word advances once per output and enters only the sum, never the array x.
  st->w += kWeyl;
  return x + (st->w ^ (st->w >> 27));
}

void xorgens_seed(XorgensState* st, uint64_t z) {
  uint64_t v = z;
  // The first 64 rounds only spread the bits of the seed; their results are not stored. A zero z
  // would pass through unchanged, so the caller must supply a nonzero one.
  for (int32_t k = 0; k < 64; ++k) {
    v = xorgens_mix(v);
  }
  uint64_t w = v;
  for (int32_t k = 0; k < 64; ++k) {
    v = xorgens_mix(v);
    w += kWeyl;
    st->x[k] = v + w;
  }
  // The recurrence advances the index before it writes, so starting at 63 makes word 0 the first
  // one replaced.
  st->i = 63;
  // 256 discarded steps renew the 64 words four times and leave i at 63 again. They do not use the
  // Weyl word, so w can be stored afterwards.
  for (int32_t k = 0; k < 256; ++k) {
    xorgens_recur(st);
  }
  st->w = w;
}

// ---- the one-word seed setters ----

int32_t seed_u32_store64(void* state, uint32_t v) {
  return rng_seed_u32<uint64_t, &rng_store_first_word<uint64_t>>(state, v);
}

int32_t seed_u64_store(void* state, uint64_t v) {
  return rng_seed_u64<uint64_t, &rng_store_first_word<uint64_t>>(state, v);
}

int32_t seed_double_store64(void* state, double x) {
  return rng_seed_double<uint64_t, &rng_store_first_word<uint64_t>>(state, x);
}

// ---- constructors ----

void rng_init_xor64(RngDescriptor* d, uint64_t /*flags*/) {
  // The whole state is one word, so the seed setters store it directly instead of going through
  // fill_from_seed.
  begin<kXor64, 8, &xor64_next>(d, u"XOR64", "64-bit XORSHIFT64*", kXorCaps, 8);
  rng_set_slot(d, kSlotSeedBytes, &seed_from_bytes8);
  rng_set_slot(d, kSlotSeedU32, &seed_u32_store64);
  rng_set_slot(d, kSlotSeedU64, &seed_u64_store);
  rng_set_slot(d, kSlotSeedDouble, &seed_double_store64);
}

void rng_init_xor128(RngDescriptor* d, uint64_t /*flags*/) {
  begin<kXor128, 16, &xor128_next>(d, u"XOR128", "64-bit XORSHIFT128+", kXorCaps, 16);
  rng_set_slot(d, kSlotSeedBytes, &seed_from_bytes16);
  rng_set_seed_slots<uint64_t, &fill_from_seed<Xor128State, 2>>(d);
}

void rng_init_xor1024(RngDescriptor* d, uint64_t /*flags*/) {
  // The state is 16 words of 8 bytes plus 8 bytes for the index and its padding, 136 in all; a
  // byte seed covers only the 128 bytes of words.
  begin<kXor1024, 136, &xor1024_next>(d, u"XOR1024", "64-bit XORSHIFT1024*", kXorCaps, 128);
  rng_set_slot(d, kSlotSeedBytes, &seed_from_bytes128);
  rng_set_seed_slots<uint64_t, &fill_from_seed<Xor1024State, 16>>(d);
}

void rng_init_xor4096(RngDescriptor* d, uint64_t /*flags*/) {
  // 64 words make 512 seed bytes; the index and its padding bring the state to 520.
  begin<kXor4096, 520, &xor4096_next>(d, u"XOR4096", "64-bit XORSHIFT4096*", kXorCaps, 512);
  rng_set_slot(d, kSlotSeedBytes, &seed_from_bytes512);
  rng_set_seed_slots<uint64_t, &fill_from_seed<Xor4096State, 64>>(d);
}

void rng_init_xorgens(RngDescriptor* d, uint64_t /*flags*/) {
  // No byte seeding: capability 0x4 is clear and seed_bytes is 0.
  begin<kXorgens, 528, &xorgens_next>(
      d, u"XORGENS", "64-bit XORGENS*",
      kRngNative64 | kRngSeed64 | kRngDeterministic | kRngHasDescription, 0);
  rng_set_slot(d, kSlotSeedBytes, &slot_refuse_bytes);
  rng_set_seed_slots<uint64_t, &seed_xorgens>(d);
}
