/*
 * Fills the descriptors of two 32-bit twisters and implements a 64-bit one. The 32-bit
 * constructors differ only in name, state initialisation and dump slots and take the rest from the
 * shared core. In the 64-bit method, seeding sets the words and marks them as used up, each draw
 * tempers one word, and a draw that finds none left twists the whole vector first. Keys and
 * counters rehash the words in place.
 */
#include "random/mersenne_twister.h"

#include "random/descriptor.h"
#include "random/generator_slots.h"
#include "random/mt32_core.h"
#include "random/murmur3.h"

namespace {

// 312 words of 64 bits are 19968 bits. The masks split a word into its high 33 and low 31 bits,
// and the 31 low bits of word 0 play no part in the recurrence, which leaves 19937.
constexpr int32_t kNN = 312;
constexpr int32_t kMM = 156;
constexpr uint64_t kMatrix = 0xb5026f5aa96619e9ull;
constexpr uint64_t kUpper = 0xffffffff80000000ull;
constexpr uint64_t kLower = 0x7fffffffull;
// Different tags make a key and a counter of the same value change the state differently.
constexpr uint32_t kKeyTag = 15;
constexpr uint32_t kCounterTag = 255;

Mt64State* mt64(void* state) { return static_cast<Mt64State*>(state); }

// ---- the 32-bit methods: MT1998 (1998 initialisation) and MT32 (2002) ----

constexpr char kMt1998[] = "MT1998";
constexpr char kMt32[] = "MT32";

// The slot's signature carries only the state, so the method's name is bound at compile time, with
// one instance for each name.
template <const char* Name>
int32_t state_size32(void* /*state*/) {
  return rng_report_state_size(Name, kMt32StateBytes);
}

template <const char* Name, void (*Init)(Mt32State*, uint32_t)>
void init_mt32_method(RngDescriptor* d, const char16_t* wide_name, const char* description) {
  rng_descriptor_begin(d,
                       kRngMersenne | kRngNative32 | kRngCounter32 | kRngKey32 | kRngSeed32 |
                           kRngSeedBytes | kRngDeterministic | kRngHasDescription,
                       Name, wide_name, description);
  rng_descriptor_sizes(d, kMt32SeedBytes, 32, 0xffffffffu, 0xffffffffu);
  rng_set_slot(d, kSlotStateSize, &state_size32<Name>);
  mt32_set_seed_slots<Init>(d);
  mt32_set_shared_slots(d);
}

// ---- MT64 ----

constexpr char kMt64[] = "MT64";

int32_t state_size64(void* /*state*/) { return rng_report_state_size(kMt64, 2504); }

inline uint64_t twist_word(uint64_t cur, uint64_t next, uint64_t partner) {
  // The high 33 bits of one word join the low 31 of the next; the lowest bit of the result is
  // shifted out and decides whether the matrix is XORed in.
  const uint64_t x = (cur & kUpper) | (next & kLower);
  return partner ^ (x >> 1) ^ ((x & 1u) != 0 ? kMatrix : 0u);
}

void twist(uint64_t* w) {
  int32_t i = 0;
  // The update is in place and must run upwards: words 0 to 155 use partners 156 to 311, which
  // still hold old values.
  for (; i < kNN - kMM; ++i) {
    w[i] = twist_word(w[i], w[i + 1], w[i + kMM]);
  }
  // Words 156 to 310 use partners 0 to 154, which this pass has already renewed.
  for (; i < kNN - 1; ++i) {
    w[i] = twist_word(w[i], w[i + 1], w[i + kMM - kNN]);
  }
  // The last word wraps round to word 0, already renewed, and takes word 155 as its partner.
  w[kNN - 1] = twist_word(w[kNN - 1], w[0], w[kMM - 1]);
}

// Word i becomes MurmurHash3 x64_128 (folded) of the words (i, tag, v) with
// word i as the seed; the index is kept.
void mix64(Mt64State* s, uint64_t tag, uint64_t v) {
  for (int32_t i = 0; i < kNN; ++i) {
    const uint64_t record[3] = {static_cast<uint64_t>(i), tag, v};
    s->words[i] = murmur3_128_folded(record, 3, s->words[i]);
  }
}

void seed64(void* state, uint64_t seed) { mt64_init(mt64(state), seed); }
void key64(void* state, uint64_t key) { mix64(mt64(state), kKeyTag, key); }
void counter64(void* state, uint64_t value) { mix64(mt64(state), kCounterTag, value); }

}  // namespace

void mt64_init(Mt64State* s, uint64_t seed) {
  s->words[0] = seed;
  for (int32_t i = 1; i < kNN; ++i) {
    const uint64_t p = s->words[i - 1];
    // Adding i keeps a seed of 0 from giving an all-zero vector: word 1 becomes 1 and word 2
    // becomes 6364136223846793005 + 2.
    s->words[i] = 6364136223846793005ull * (p ^ (p >> 62)) + static_cast<uint64_t>(i);
  }
  // Marks the vector as used up, so the first draw twists and the raw initial words are not
  // tempered into output.
  s->index = kNN;
}

uint64_t mt64_next(void* state) {
  Mt64State* s = mt64(state);
  // A negative index counts as past the end, like 312 and above.
  if (static_cast<uint32_t>(s->index) >= static_cast<uint32_t>(kNN)) {
    twist(s->words);
    s->index = 0;
  }
  // Tempering works on a copy; the stored word stays as it is, because the next twist needs it
  // untempered.
  uint64_t x = s->words[s->index++];
  x ^= (x >> 29) & 0x5555555555555555ull;
  x ^= (x << 17) & 0x71d67fffeda60000ull;
  x ^= (x << 37) & 0xfff7eee000000000ull;
  x ^= x >> 43;
  return x;
}

void rng_init_mt1998(RngDescriptor* d, uint64_t /*flags*/) {
  // This call must come first: it installs the shared dump slots, which the line after it
  // replaces.
  init_mt32_method<kMt1998, &mt32_init_1998>(d, u"MT1998", "1998 32-bit Mersenne Twister");
  // This method's dumps say that words were left out only when more were
  // asked for than the state holds.
  rng_set_dump_slots<kMt32StateBytes>(d);
}

void rng_init_mt32(RngDescriptor* d, uint64_t /*flags*/) {
  init_mt32_method<kMt32, &mt32_init_2002>(d, u"MT32", "2002 32-bit Mersenne Twister");
}

void rng_init_mt64(RngDescriptor* d, uint64_t /*flags*/) {
  rng_descriptor_begin(d,
                       kRngNative64 | kRngCounter64 | kRngKey64 | kRngSeed64 | kRngSeedBytes |
                           kRngDeterministic | kRngHasDescription,
                       kMt64, u"MT64", "64-bit Mersenne Twister");
  rng_descriptor_sizes(d, kMt32SeedBytes, 64, ~uint64_t{0}, ~uint64_t{0});
  rng_set_slot(d, kSlotStateSize, &state_size64);
  rng_set_dump_slots<2504>(d);
  // The 32-bit routine serves here too, since it touches only the first 2496 bytes of the state,
  // which are exactly the 312 words of 8 bytes.
  rng_set_slot(d, kSlotSeedBytes, &mt_seed_from_bytes);
  rng_set_seed_slots<uint64_t, &seed64>(d);
  rng_set_key_slots<uint64_t, &key64>(d);
  rng_set_counter_slots<uint64_t, &counter64>(d);
  rng_set_output64_slots<&mt64_next>(d);
}
