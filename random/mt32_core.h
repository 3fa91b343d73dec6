// The 32-bit Mersenne Twister MT19937 (Matsumoto and Nishimura, ACM TOMACS
// 8(1), 1998) as the library's 32-bit Mersenne methods share it: the state,
// the twist and tempering, the outputs and uniforms, key and sub-stream
// mixing by MurmurHash3, seeding from bytes, the 1998 and 2002 state
// initialisations and the state dumps. The twist and the outputs come in an
// AVX build and a generic build, chosen from the processor-feature word;
// both give identical values.
#pragma once

#include <cstdint>

#include "random/generator_slots.h"

struct RngDescriptor;

// The state: the 624 words of the MT19937 vector and the index of the next
// word to temper (624 or more: twist first).
struct Mt32State {
  uint32_t words[624];
  uint32_t index;
};
static_assert(sizeof(Mt32State) == 2500);

inline constexpr int32_t kMt32StateBytes = 2500;
inline constexpr int32_t kMt32SeedBytes = 2496;

// Regenerates the whole vector (N = 624, M = 397, matrix 0x9908b0df).
void mt32_twist_generic(uint32_t* words);
void mt32_twist_avx(uint32_t* words);

// The state initialisations from a 32-bit seed s (index set to 624):
// 1998: word i = s x 69069^i mod 2^32; 2002: word i = 1812433253 x (word
// i-1 XOR (word i-1 >> 30)) + i mod 2^32.
void mt32_init_1998(Mt32State* state, uint32_t s);
void mt32_init_2002(Mt32State* state, uint32_t s);

// Key and sub-stream mixing: word i becomes MurmurHash3 x86_32 of the
// 12-byte record (i, tag, v) seeded with word i, tag 15 for keys and 255 for
// sub-streams; the index is kept. Results as the setters report them: a key
// of 0 returns 0 unchanged; a 64-bit key or sub-stream whose low half is 0
// returns 1 unchanged; a 32-bit sub-stream of 0 returns 2 unchanged.
int32_t mt_key_u32(void* state, uint32_t key);
int32_t mt_key_u64(void* state, uint64_t key);
int32_t mt1998_key_double(void* state, double key);
int32_t mt_counter_u32(void* state, uint32_t counter);
int32_t mt_counter_u64(void* state, uint64_t counter);

// Seeding from bytes over the 2496 bytes of the vector; the index is kept.
int32_t mt_seed_from_bytes(void* state, const uint8_t* bytes, int32_t length, uint64_t mode);

// The three numeric seed operations of a 32-bit Mersenne method from its
// initialisation Init (the index is set to 624): rng_seed_u32, rng_seed_u64
// and rng_seed_double at 32 bits.
template <void (*Init)(Mt32State*, uint32_t)>
void mt32_init_state(void* state, uint32_t seed) {
  Init(static_cast<Mt32State*>(state), seed);
}
template <void (*Init)(Mt32State*, uint32_t)>
void mt32_set_seed_slots(RngDescriptor* d) {
  rng_set_seed_slots<uint32_t, &mt32_init_state<Init>>(d);
}

// Fills the operations the 32-bit Mersenne methods share: dumps, byte
// seeding, key and sub-stream mixing, the outputs and the uniforms (16, 17,
// 18, 20 to 24) in the build the processor-feature word chooses.
void mt32_set_shared_slots(RngDescriptor* d);
