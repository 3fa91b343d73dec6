/*
 * Iterates a 64-bit mixing function on a single word that is both the whole state and the last
 * output, so one output determines all that follow.
 */
#include "random/mh3.h"

#include "random/descriptor.h"
#include "random/generator_slots.h"
#include "random/murmur3.h"
#include "random/xorshift.h"

namespace {

constexpr char kMh3[] = "MH3";

int32_t state_size(void* /*state*/) { return rng_report_state_size(kMh3, 8); }

}  // namespace

uint64_t mh3_next(void* state) {
  auto* x = static_cast<uint64_t*>(state);
  *x = fmix64(*x);
  // The new value is returned, so the word a seed stored is not itself an output.
  return *x;
}

void rng_init_mh3(RngDescriptor* d, uint64_t /*flags*/) {
  rng_descriptor_begin(
      d, kRngNative64 | kRngSeed64 | kRngSeedBytes | kRngDeterministic | kRngHasDescription, kMh3,
      u"MH3", "64-bit Murmur Hash 3");
  rng_descriptor_sizes(d, 8, 64, ~uint64_t{0}, 0);
  rng_set_slot(d, kSlotStateSize, &state_size);
  rng_set_dump_slots<8>(d);
  rng_set_slot(d, kSlotSeedBytes, &seed_from_bytes8);
  rng_set_slot(d, kSlotSeedU32, &seed_u32_store64);
  rng_set_slot(d, kSlotSeedU64, &seed_u64_store);
  rng_set_slot(d, kSlotSeedDouble, &seed_double_store64);
  rng_set_no_key_slots(d);
  rng_set_no_counter_slots(d);
  rng_set_output64_slots<&mh3_next>(d);
}
