/*
 * Fills the descriptors of two generators that differ only in word width and supplies the
 * functions installed in them. Seeding overwrites both state words, while a key replaces the
 * increment but moves the state relative to its current value, so a key belongs after a seed. Each
 * step advances the state and scrambles a copy of it, leaving the stored state purely linear.
 */
#include "random/pcg.h"

#include "random/descriptor.h"
#include "random/generator_slots.h"

namespace {

template <class W>
PcgState<W>* pcg(void* state) {
  return static_cast<PcgState<W>*>(state);
}

// Seeding: increment 1, state seed + 1.
template <class W>
void seed_state(void* state, W v) {
  pcg<W>(state)->inc = 1;
  pcg<W>(state)->s = v + 1;
}

// Key k: increment 2k + 1; the state moves by 2k.
template <class W>
void set_key(void* state, W k) {
  // An odd increment is needed for the state to run through all values of its width.
  pcg<W>(state)->inc = 2 * k + 1;
  // After seed v the state becomes v plus the new increment: v = 5 and k = 3 give increment 7 and
  // state 12. A second key without a new seed adds its 2k to the first.
  pcg<W>(state)->s += 2 * k;
}

constexpr char kPcg32[] = "PCG32I";
constexpr char kPcg64[] = "PCG64I";

int32_t state_size32(void* /*state*/) { return rng_report_state_size(kPcg32, 8); }
int32_t state_size64(void* /*state*/) { return rng_report_state_size(kPcg64, 16); }

}  // namespace

uint32_t pcg32i_next(void* state) {
  Pcg32State* p = pcg<uint32_t>(state);
  p->s = p->s * 747796405u + p->inc;
  uint32_t x = p->s;
  // The top four bits choose a shift from 4 to 19; 0x80000000 shifts by 12. At 4 or more those
  // bits stay unchanged, so the step can be undone and distinct states give distinct outputs.
  x ^= x >> ((x >> 28) + 4);
  x *= 277803737u;
  x ^= x >> 22;
  return x;
}

uint64_t pcg64i_next(void* state) {
  Pcg64State* p = pcg<uint64_t>(state);
  p->s = p->s * 6364136223846793005ull + p->inc;
  uint64_t x = p->s;
  // Here the top five bits choose a shift from 5 to 36 and likewise survive it.
  x ^= x >> ((x >> 59) + 5);
  x *= 0xaef17502108ef2d9ull;
  x ^= x >> 43;
  return x;
}

void rng_init_pcg32i(RngDescriptor* d, uint64_t /*flags*/) {
  rng_descriptor_begin(d,
                       kRngNative32 | kRngKey32 | kRngSeed32 | kRngSeedBytes | kRngDeterministic |
                           kRngHasDescription,
                       kPcg32, u"PCG32I", "32-bit PCG32i");
  rng_descriptor_sizes(d, 4, 32, 0xffffffffu, 0x7fffffffu);
  rng_set_slot(d, kSlotStateSize, &state_size32);
  rng_set_dump_slots<8>(d);
  rng_set_slot(d, kSlotSeedBytes, &seed_from_bytes4);
  rng_set_seed_slots<uint32_t, &seed_state<uint32_t>>(d);
  rng_set_key_slots<uint32_t, &set_key<uint32_t>>(d);
  rng_set_no_counter_slots(d);
  rng_set_output32_slots<&pcg32i_next>(d);
}

void rng_init_pcg64i(RngDescriptor* d, uint64_t /*flags*/) {
  rng_descriptor_begin(d,
                       kRngNative64 | kRngKey64 | kRngSeed64 | kRngSeedBytes | kRngDeterministic |
                           kRngHasDescription,
                       kPcg64, u"PCG64I", "64-bit PCG64i");
  rng_descriptor_sizes(d, 8, 64, ~uint64_t{0}, 0x7fffffffffffffffull);
  rng_set_slot(d, kSlotStateSize, &state_size64);
  rng_set_dump_slots<16>(d);
  rng_set_slot(d, kSlotSeedBytes, &seed_from_bytes8);
  rng_set_seed_slots<uint64_t, &seed_state<uint64_t>>(d);
  rng_set_key_slots<uint64_t, &set_key<uint64_t>>(d);
  rng_set_no_counter_slots(d);
  rng_set_output64_slots<&pcg64i_next>(d);
}
