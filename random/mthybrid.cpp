/*
 * Chooses between two state initialisations by the low bits of the seed and leaves everything
 * after seeding to the shared 32-bit core.
 */
#include "random/mthybrid.h"

#include "random/descriptor.h"
#include "random/mt32_core.h"

namespace {

constexpr char kName[] = "MTHYBRID";

int32_t state_size(void* /*state*/) { return rng_report_state_size(kName, kMt32StateBytes); }

}  // namespace

void mthybrid_init(Mt32State* state, uint32_t seed) {
  // The 1998 rule multiplies by an odd number and so keeps the seed's trailing zeros in every
  // word. Seed 8192 would leave the low 13 bits of all words 0 and takes the 2002 rule; seed 8193
  // takes the 1998 rule.
  if ((seed & 0x1fffu) != 0) {
    mt32_init_1998(state, seed);
  } else {
    mt32_init_2002(state, seed);
  }
}

void rng_init_mthybrid(RngDescriptor* d, uint64_t /*flags*/) {
  rng_descriptor_begin(d,
                       kRngMersenne | kRngNative32 | kRngCounter32 | kRngKey32 | kRngSeed32 |
                           kRngSeedBytes | kRngDeterministic | kRngHasDescription,
                       kName, u"MTHYBRID", "Hybrid 1998/2002 32-bit Mersenne Twister");
  d->largest_seed = 0xffffffffu;
  d->largest_key = 0xffffffffu;
  d->seed_bytes = kMt32SeedBytes;
  d->seed_bits = 8 * kMt32SeedBytes;
  d->output_bits = 32;
  rng_set_slot(d, kSlotStateSize, &state_size);
  mt32_set_seed_slots<&mthybrid_init>(d);
  mt32_set_shared_slots(d);
}
