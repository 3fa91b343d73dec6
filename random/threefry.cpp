#include "random/threefry.h"

#include <Random123/threefry.h>

#include <bit>
#include <cmath>

#include "host/missing.h"
#include "random/descriptor.h"
#include "random/generator_slots.h"
#include "random/murmur3.h"
#include "random/seed.h"

namespace {

// ---- the two-word block ----

template <class W>
struct Threefry2Constants;
template <>
struct Threefry2Constants<uint64_t> {
  static constexpr uint64_t parity = 0x1bd11bdaa9fc1a22ull;
  static constexpr int rot[8] = {16, 42, 12, 31, 16, 32, 24, 21};
};
template <>
struct Threefry2Constants<uint32_t> {
  static constexpr uint32_t parity = 0x1bd11bdau;
  static constexpr int rot[8] = {13, 15, 26, 6, 17, 29, 16, 24};
};

// Twenty rounds of add, rotate and xor, with the key schedule injected after
// every fourth round; written out so that no table is read at run time.
template <class W>
inline void threefry2_block(const W c[2], const W k[2], W out[2]) {
  using K = Threefry2Constants<W>;
  const W ks[3] = {k[0], k[1], static_cast<W>(k[0] ^ k[1] ^ K::parity)};
  W x0 = c[0] + ks[0];
  W x1 = c[1] + ks[1];
#pragma GCC unroll 5
  for (int s = 1; s <= 5; ++s) {
#pragma GCC unroll 4
    for (int r = 0; r < 4; ++r) {
      x0 += x1;
      x1 = std::rotl(x1, K::rot[((s - 1) * 4 + r) % 8]) ^ x0;
    }
    x0 += ks[s % 3];
    x1 += ks[(s + 1) % 3] + static_cast<W>(s);
  }
  out[0] = x0;
  out[1] = x1;
}

// ---- the two-word methods ----

template <class W>
Fry2State<W>* fry(void* state) {
  return static_cast<Fry2State<W>*>(state);
}

template <class W>
inline W fmix(W v) {
  if constexpr (sizeof(W) == 8) {
    return fmix64(v);
  } else {
    return fmix32(v);
  }
}

template <class W>
inline void compute_block(Fry2State<W>* s) {
  threefry2_block<W>(s->c, s->k, s->b);
}

template <class W>
inline W fry2_next(void* state) {
  Fry2State<W>* s = fry<W>(state);
  if (s->i == 0) {
    compute_block(s);
  }
  const W r = s->b[s->i & 1];
  if (++s->i >= 2) {
    s->i = 0;
    if (++s->c[0] == 0) {
      ++s->c[1];
    }
  }
  return r;
}

// Keys come from the seed: k0 = s, k1 = fmix(s + 1); the counter rewinds to
// (1, 0) and the buffer empties.
template <class W>
void fry2_seed(void* state, W s) {
  Fry2State<W>* f = fry<W>(state);
  f->k[0] = s;
  f->k[1] = fmix<W>(s + 1);
  f->c[0] = 1;
  f->c[1] = 0;
  f->b[0] = 0;
  f->b[1] = 0;
  f->i = 0;
}

// A nonzero key is folded into k1; a nonzero counter value becomes c1.
template <class W>
void fry2_key(void* state, W key) {
  fry<W>(state)->k[1] ^= fmix<W>(key);
}
template <class W>
void fry2_counter(void* state, W value) {
  if (value != 0) {
    fry<W>(state)->c[1] = fmix<W>(value);
  }
}

// Output q of the sub-stream counted from counter 0: two outputs a block.
template <class W>
void fry2_position(void* state, W q) {
  Fry2State<W>* f = fry<W>(state);
  f->c[0] = q >> 1;
  f->i = q & 1;
  if (f->i == 1) {
    compute_block(f);
  }
}

constexpr char kFry2x64[] = "FRY2X64";
constexpr char kFry2x32[] = "FRY2X32";
constexpr char kFry4x64[] = "FRY4X64";

template <const char* Name, int32_t Bytes>
int32_t state_size(void* /*state*/) {
  return rng_report_state_size(Name, Bytes);
}

void f64_position_u64(void* s, uint64_t q) { fry2_position<uint64_t>(s, q); }
void f32_position_u32(void* s, uint32_t q) { fry2_position<uint32_t>(s, q); }

// ---- FRY4X64 ----

// Random123's block function, compiled into the step that draws from it: a
// call to it out of line would cost as much as a quarter of its work.
[[gnu::always_inline]] inline void fry4_block(const uint64_t c[4], const uint64_t k[4],
                                              uint64_t out[4]) {
  using Cipher = r123::Threefry4x64_R<20>;
  const Cipher::ctr_type ctr = {{c[0], c[1], c[2], c[3]}};
  const Cipher::key_type key = {{k[0], k[1], k[2], k[3]}};
  const Cipher::ctr_type r = Cipher()(ctr, key);
  for (int j = 0; j < 4; ++j) {
    out[j] = r[j];
  }
}

Fry4x64State* fry4(void* state) { return static_cast<Fry4x64State*>(state); }

// The conversion of this method's doubles to unsigned 64-bit integers: as
// the library's, except that a value that is not a number gives 2^63, as the
// processor's truncating conversion does.
uint64_t fry4_double_to_u64(double x) {
  return std::isnan(x) ? uint64_t{1} << 63 : rng_double_to_u64(x);
}

// Key words (s, fmix64(s + 1), fmix64(s + 2), fmix64(s + 3)); the counter
// rewinds to (1, 0, 0, 0) and the block empties.
void fry4_seed(void* state, uint64_t s) {
  Fry4x64State* f = fry4(state);
  f->k[0] = s;
  for (int j = 1; j < 4; ++j) {
    f->k[j] = fmix64(s + static_cast<uint64_t>(j));
  }
  f->c[0] = 1;
  f->c[1] = f->c[2] = f->c[3] = 0;
  f->b[0] = f->b[1] = f->b[2] = f->b[3] = 0;
  f->index = 0;
}

int32_t f4_seed_double(void* s, double x) {
  if (missing::has_missing_tag(x) || x <= 0.0) {
    fry4_seed(s, auto_seed64());
  } else {
    fry4_seed(s, fry4_double_to_u64(seed_from_double(x, ~uint64_t{0})));
  }
  return 1;
}
void fry4_key(void* s, uint64_t k) { fry4(s)->k[1] ^= fmix64(k); }
void fry4_substream(void* s, uint64_t v) { fry4(s)->k[2] ^= fmix64(v); }
int32_t f4_key_double(void* s, double x) {
  if (missing::has_missing_tag(x) || x == 0.0) {
    return 0;
  }
  uint64_t k = 0;
  if (std::isnan(x)) {
    k = fry4_double_to_u64(x);
  } else if (!rng_key_of_double(x, 64, &k)) {
    return 0;
  }
  if (k != 0) {
    fry4_key(s, k);
  }
  return 1;
}
// Output q counted from counter word 0 = 0 with the other counter words and
// the key kept: four outputs a block, so counter word 0 = q / 4 and the
// index q mod 4; a block entered in its middle is enciphered at once.
void f4_position_u64(void* s, uint64_t q) {
  Fry4x64State* f = fry4(s);
  f->c[0] = q >> 2;
  f->index = q & 3;
  if (f->index != 0) {
    threefry4x64_block(f->c, f->k, f->b);
  }
}

}  // namespace

void threefry2x64_block(const uint64_t c[2], const uint64_t k[2], uint64_t out[2]) {
  threefry2_block<uint64_t>(c, k, out);
}

void threefry2x32_block(const uint32_t c[2], const uint32_t k[2], uint32_t out[2]) {
  threefry2_block<uint32_t>(c, k, out);
}

void threefry4x64_block(const uint64_t c[4], const uint64_t k[4], uint64_t out[4]) {
  fry4_block(c, k, out);
}

uint64_t fry2x64_next(void* state) { return fry2_next<uint64_t>(state); }

uint32_t fry2x32_next(void* state) { return fry2_next<uint32_t>(state); }

uint64_t fry4x64_next(void* state) {
  Fry4x64State* f = fry4(state);
  const uint64_t at = f->index & 3;
  if (at == 0) {
    fry4_block(f->c, f->k, f->b);
  }
  const uint64_t v = f->b[at];
  if (at == 3) {
    f->index = 0;
    for (int j = 0; j < 4 && ++f->c[j] == 0; ++j) {
    }
  } else {
    f->index = at + 1;
  }
  return v;
}

void rng_init_fry2x64(RngDescriptor* d, uint64_t /*flags*/) {
  rng_descriptor_begin(d,
                       kRngNative64 | kRngPosition64 | kRngCounter64 | kRngKey64 | kRngSeed64 |
                           kRngSeedBytes | kRngDeterministic | kRngHasDescription,
                       kFry2x64, u"FRY2X64", "64-bit Random123 2x64-bit Threefry");
  rng_descriptor_sizes(d, 16, 64, ~uint64_t{0}, ~uint64_t{0});
  rng_set_slot(d, kSlotStateSize, &state_size<kFry2x64, 56>);
  rng_set_dump_slots<56>(d);
  rng_set_slot(d, kSlotSeedBytes, &seed_from_bytes16);
  rng_set_seed_slots<uint64_t, &fry2_seed<uint64_t>>(d);
  rng_set_key_slots<uint64_t, &fry2_key<uint64_t>>(d);
  rng_set_counter_slots<uint64_t, &fry2_counter<uint64_t>>(d);
  rng_set_slot(d, kSlotPositionU64, &f64_position_u64);
  rng_set_output64_slots<&fry2x64_next>(d);
}

void rng_init_fry2x32(RngDescriptor* d, uint64_t /*flags*/) {
  rng_descriptor_begin(d,
                       kRngNative32 | kRngPosition32 | kRngCounter32 | kRngKey32 | kRngSeed32 |
                           kRngSeedBytes | kRngDeterministic | kRngHasDescription,
                       kFry2x32, u"FRY2X32", "32-bit Random123 2x32-bit Threefry");
  rng_descriptor_sizes(d, 8, 32, 0xffffffffu, 0xffffffffu);
  rng_set_slot(d, kSlotStateSize, &state_size<kFry2x32, 28>);
  rng_set_dump_slots<28>(d);
  rng_set_slot(d, kSlotSeedBytes, &seed_from_bytes8);
  rng_set_seed_slots<uint32_t, &fry2_seed<uint32_t>>(d);
  rng_set_key_slots<uint32_t, &fry2_key<uint32_t>>(d);
  rng_set_counter_slots<uint32_t, &fry2_counter<uint32_t>>(d);
  rng_set_slot(d, kSlotPositionU32, &f32_position_u32);
  rng_set_output32_slots<&fry2x32_next>(d);
}

void rng_init_fry4x64(RngDescriptor* d, uint64_t /*flags*/) {
  rng_descriptor_begin(d,
                       kRngNative64 | kRngPosition64 | kRngCounter64 | kRngKey64 | kRngSeed64 |
                           kRngSeedBytes | kRngDeterministic | kRngHasDescription,
                       kFry4x64, u"FRY4X64", "64-bit Random123 4x64-bit Threefry");
  rng_descriptor_sizes(d, 32, 64, ~uint64_t{0}, ~uint64_t{0});
  rng_set_slot(d, kSlotStateSize, &state_size<kFry4x64, 104>);
  rng_set_dump_slots<104, RngDumpOmission::kCountBelowElements>(d);
  rng_set_slot(d, kSlotSeedBytes, &seed_from_bytes32);
  // Seeds and keys of 32 and 64 bits as the other methods of 64-bit width
  // take them; doubles by this method's own conversion.
  rng_set_seed_slots<uint64_t, &fry4_seed>(d);
  rng_set_slot(d, kSlotSeedDouble, &f4_seed_double);
  rng_set_key_slots<uint64_t, &fry4_key>(d);
  rng_set_slot(d, kSlotKeyDouble, &f4_key_double);
  rng_set_counter_slots<uint64_t, &fry4_substream>(d);
  rng_set_slot(d, kSlotPositionU64, &f4_position_u64);
  rng_set_output64_slots<&fry4x64_next>(d);
}
