/*
 * Holds the 32-bit twister that several methods share, from state words to descriptor slots. A
 * draw takes the word at the index, tempers it and skips zeros; when the index reaches the end,
 * the whole vector is twisted in place and the index restarts. Outputs and uniforms are templates
 * over the AVX choice, which is made once, when the slots are filled, so draws do not test the
 * processor. Keys and sub-streams rehash the words through one mixing routine.
 */
#include "random/mt32_core.h"

#include <immintrin.h>

#include <bit>
#include <cstring>

#include "engine/kernel/cpu.h"
#include "random/descriptor.h"
#include "random/murmur3.h"

namespace {

// 624 words of 32 bits are 19968 bits; the recurrence ignores the 31 low bits of word 0, which
// leaves 19937.
constexpr int32_t kN = 624;
constexpr int32_t kM = 397;
constexpr uint32_t kMatrix = 0x9908b0dfu;
constexpr uint32_t kUpper = 0x80000000u;
constexpr uint32_t kLower = 0x7fffffffu;
constexpr int32_t kZeroLimit = 2 * kN;

inline uint32_t twist_word(uint32_t cur, uint32_t next, uint32_t partner) {
  // Joins the top bit of one word to the low 31 bits of the next; the lowest bit of the result
  // then selects the matrix.
  const uint32_t y = (cur & kUpper) | (next & kLower);
  return partner ^ (y >> 1) ^ ((y & 1u) != 0 ? kMatrix : 0u);
}

// Each step can be undone, so tempering is one to one and 0 alone tempers to 0: a zero output
// means a zero state word.
inline uint32_t temper(uint32_t y) {
  y ^= y >> 11;
  y ^= (y << 7) & 0x9d2c5680u;
  y ^= (y << 15) & 0xefc60000u;
  y ^= y >> 18;
  return y;
}

// Twists words i to i + 3 at once, reading up to word i + 4. The partners must lie at least four
// words away from the ones written, or a lane would need a result of this same step. The target
// attribute lets the rest of the file be built without AVX, so callers must have checked the
// processor.
__attribute__((target("avx"))) inline void twist_four(uint32_t* w, int32_t i,
                                                      const uint32_t* partner) {
  const __m128i upper = _mm_set1_epi32(static_cast<int>(kUpper));
  const __m128i lower = _mm_set1_epi32(static_cast<int>(kLower));
  const __m128i matrix = _mm_set1_epi32(static_cast<int>(kMatrix));
  const __m128i one = _mm_set1_epi32(1);
  // Unaligned loads are needed because w + i and w + i + 1 cannot both be 16-byte aligned.
  const __m128i cur = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + i));
  const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + i + 1));
  const __m128i par = _mm_loadu_si128(reinterpret_cast<const __m128i*>(partner));
  const __m128i y = _mm_or_si128(_mm_and_si128(cur, upper), _mm_and_si128(next, lower));
  // The comparison gives all ones in lanes where y is odd and 0 elsewhere, so the AND below
  // applies the matrix lane by lane without a branch.
  const __m128i odd = _mm_cmpeq_epi32(_mm_and_si128(y, one), one);
  const __m128i r =
      _mm_xor_si128(_mm_xor_si128(par, _mm_srli_epi32(y, 1)), _mm_and_si128(odd, matrix));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(w + i), r);
}

// The next tempered output; a tempered 0 is discarded and the next taken. A
// state whose vector twists to all zeros never gives anything else: after
// 1248 zeros in a row (two whole vectors) the output is 0, which no working
// state returns.
template <bool Avx>
inline uint32_t next_word(Mt32State* s) {
  for (int32_t n = 0; n < kZeroLimit; ++n) {
    // The index is unsigned, so one comparison catches every value outside the vector before it is
    // used.
    if (s->index >= static_cast<uint32_t>(kN)) {
      if constexpr (Avx) {
        mt32_twist_avx(s->words);
      } else {
        mt32_twist_generic(s->words);
      }
      s->index = 0;
    }
    const uint32_t y = temper(s->words[s->index++]);
    if (y != 0) {
      return y;
    }
  }
  return 0;
}

int32_t mix(Mt32State* s, uint32_t tag, uint32_t v) {
  for (uint32_t i = 0; i < static_cast<uint32_t>(kN); ++i) {
    // The word's position is part of the record, so equal words at different places diverge. A key
    // of 7 hashes word 5 with the record (5, 15, 7).
    const uint32_t record[3] = {i, tag, v};
    s->words[i] = murmur3_32(record, 12, s->words[i]);
  }
  return 0;
}

Mt32State* mt(void* state) { return static_cast<Mt32State*>(state); }

// Keys mix with the tag 15, sub-streams with 255.
void mix_key(void* state, uint32_t key) { mix(mt(state), 15, key); }
void mix_counter(void* state, uint32_t value) { mix(mt(state), 255, value); }

// ---- outputs and uniforms of one build ----

template <bool Avx>
uint32_t next_u32(void* state) {
  return next_word<Avx>(mt(state));
}
template <bool Avx>
uint64_t next_u64(void* state) {
  // Two statements fix the order, first draw in the high half; inside one expression the compiler
  // could make the calls in either order.
  const uint64_t a = next_word<Avx>(mt(state));
  const uint64_t b = next_word<Avx>(mt(state));
  return (a << 32) | b;
}
// The default, scaled, open and [0, 1) uniforms: u is never 0, so one
// routine serves them all.
template <bool Avx>
double uniform_u(void* state) {
  return rng_u32_co(next_word<Avx>(mt(state)));
}
// The largest double below 2^-32: u times it lies strictly inside (0, 1).
constexpr double kNativeScale = std::bit_cast<double>(0x3defffffffffffffull);
template <bool Avx>
double uniform_native(void* state) {
  // The smallest u, 1, gives the scale itself, which is above 0; the largest, 2^32 - 1, gives
  // about 1 - 2^-32.
  return next_word<Avx>(mt(state)) * kNativeScale;
}
template <bool Avx>
double uniform_oo_fast(void* state) {
  return rng_u32_oo_fast(next_word<Avx>(mt(state)));
}
template <bool Avx>
double uniform_oc(void* state) {
  return rng_u32_oc(next_word<Avx>(mt(state)));
}
template <bool Avx>
double uniform_cc(void* state) {
  return rng_u32_cc(next_word<Avx>(mt(state)));
}

template <bool Avx>
void set_output_slots(RngDescriptor* d) {
  rng_set_slot(d, kSlotNextU32, &next_u32<Avx>);
  rng_set_slot(d, kSlotNextU64, &next_u64<Avx>);
  rng_set_slot(d, kSlotUniform, &uniform_u<Avx>);
  rng_set_slot(d, kSlotUniformNative, &uniform_native<Avx>);
  rng_set_slot(d, kSlotUniformScaled, &uniform_u<Avx>);
  rng_set_slot(d, kSlotUniform32Oo, &uniform_u<Avx>);
  rng_set_slot(d, kSlotUniform32OoFast, &uniform_oo_fast<Avx>);
  rng_set_slot(d, kSlotUniform32Oc, &uniform_oc<Avx>);
  rng_set_slot(d, kSlotUniform32Co, &uniform_u<Avx>);
  rng_set_slot(d, kSlotUniform32Cc, &uniform_cc<Avx>);
}

// ---- dumps ----

void dump32(const void* state, int32_t count) {
  // The index lies directly behind the words, so counting 625 elements dumps it as the last one.
  rng_dump_words32(static_cast<const uint32_t*>(state), kN + 1, count,
                   RngDumpOmission::kCountBelowElements);
}

void dump64(const void* state, int32_t count) {
  // The words are only 4-byte aligned, so they are copied into a 64-bit array rather than read
  // through a cast pointer. The index is left out: 312 elements cover the vector alone.
  uint64_t words[kN / 2];
  std::memcpy(words, mt(const_cast<void*>(state))->words, sizeof words);
  rng_dump_words64(words, kN / 2, count, RngDumpOmission::kCountBelowElements);
}

}  // namespace

void mt32_twist_generic(uint32_t* w) {
  for (int32_t k = 0; k < kN - 1; ++k) {
    // Ascending order matters. Up to k = 226 the partner, at most word 623, is still old; from k =
    // 227 the remainder wraps to word 0 and on, already renewed.
    w[k] = twist_word(w[k], w[k + 1], w[(k + kM) % kN]);
  }
  w[kN - 1] = twist_word(w[kN - 1], w[0], w[kM - 1]);
}

__attribute__((target("avx"))) void mt32_twist_avx(uint32_t* w) {
  int32_t i = 0;
  // Partners ahead of the word: not yet regenerated.
  for (; i + 4 <= kN - kM; i += 4) {
    twist_four(w, i, w + i + kM);
  }
  for (; i < kN - kM; ++i) {
    w[i] = twist_word(w[i], w[i + 1], w[i + kM]);
  }
  // Partners behind the word: already regenerated, at least four back.
  for (; i + 4 <= kN - 1; i += 4) {
    twist_four(w, i, w + i + kM - kN);
  }
  for (; i < kN - 1; ++i) {
    w[i] = twist_word(w[i], w[i + 1], w[i + kM - kN]);
  }
  // The last word needs the renewed word 0, so it cannot join a vector step.
  w[kN - 1] = twist_word(w[kN - 1], w[0], w[kM - 1]);
}

void mt32_init_1998(Mt32State* s, uint32_t seed) {
  s->words[0] = seed;
  for (int32_t i = 1; i < kN; ++i) {
    // The multiplier is odd, so every word keeps as many trailing zero bits as the seed, and a
    // seed of 0 leaves the whole vector 0.
    s->words[i] = 69069u * s->words[i - 1];
  }
  s->index = kN;
}

void mt32_init_2002(Mt32State* s, uint32_t seed) {
  s->words[0] = seed;
  for (int32_t i = 1; i < kN; ++i) {
    const uint32_t p = s->words[i - 1];
    // The added i breaks up a zero seed: word 1 becomes 1 and word 2 becomes 1812433253 + 2.
    s->words[i] = 1812433253u * (p ^ (p >> 30)) + static_cast<uint32_t>(i);
  }
  s->index = kN;
}

int32_t mt_key_u32(void* state, uint32_t key) {
  return rng_key_u32<uint32_t, &mix_key>(state, key);
}

int32_t mt_key_u64(void* state, uint64_t key) {
  return rng_key_u64<uint32_t, &mix_key>(state, key);
}

int32_t mt1998_key_double(void* state, double key) {
  // Despite its name this is the double-key operation of every method that takes the shared slots.
  return rng_key_double<uint32_t, &mix_key>(state, key);
}

int32_t mt_counter_u32(void* state, uint32_t counter) {
  return rng_counter_u32<uint32_t, &mix_counter>(state, counter);
}

int32_t mt_counter_u64(void* state, uint64_t counter) {
  return rng_counter_u64<uint32_t, &mix_counter>(state, counter);
}

int32_t mt_seed_from_bytes(void* state, const uint8_t* bytes, int32_t length, uint64_t mode) {
  // Because the index is not touched, a state seeded by number just before still twists at its
  // first draw, while one in use goes on from its current position.
  return rng_seed_from_bytes(mt(state)->words, kMt32SeedBytes, bytes, length, mode);
}

void mt32_set_shared_slots(RngDescriptor* d) {
  rng_set_slot(d, kSlotDump32, &dump32);
  rng_set_slot(d, kSlotDump64, &dump64);
  rng_set_slot(d, kSlotSeedBytes, &mt_seed_from_bytes);
  rng_set_slot(d, kSlotKeyU32, &mt_key_u32);
  rng_set_slot(d, kSlotKeyU64, &mt_key_u64);
  rng_set_slot(d, kSlotKeyDouble, &mt1998_key_double);
  rng_set_slot(d, kSlotCounterU32, &mt_counter_u32);
  rng_set_slot(d, kSlotCounterU64, &mt_counter_u64);
  // Both builds fill the same slots; this test is what makes it permissible to call the AVX twist.
  if (cpu_use_avx()) {
    set_output_slots<true>(d);
  } else {
    set_output_slots<false>(d);
  }
}
