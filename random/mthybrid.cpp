#include "random/mthybrid.h"

#include <cmath>

#include "engine/kernel/missing.h"
#include "random/descriptor.h"
#include "random/mt32_core.h"
#include "random/seed.h"

namespace {

constexpr char kName[] = "MTHYBRID";

int32_t state_size(void* /*state*/) { return rng_report_state_size(kName, kMt32StateBytes); }

Mt32State* mt(void* state) { return static_cast<Mt32State*>(state); }

uint32_t auto_seed() { return static_cast<uint32_t>(auto_seed32()); }

int32_t seed_u32(void* state, uint32_t v) {
  mthybrid_init(mt(state), v != 0 ? v : auto_seed());
  return 2;
}

int32_t seed_u64(void* state, uint64_t v) {
  mthybrid_init(mt(state), v != 0 ? static_cast<uint32_t>(v ^ (v >> 32)) : auto_seed());
  return 1;
}

int32_t seed_double(void* state, double x) {
  if (missing::has_missing_tag(x)) {
    x = 0.0;
  }
  uint32_t s = 0;
  if (x <= 0.0) {
    s = auto_seed();
  } else {
    const double r = seed_from_double(x, 0xffffffffu);
    s = std::isnan(r) ? 0u : static_cast<uint32_t>(rng_double_to_u64(r));
  }
  mthybrid_init(mt(state), s);
  return 1;
}

}  // namespace

void mthybrid_init(Mt32State* state, uint32_t seed) {
  if ((seed & 0x1fffu) != 0) {
    mt32_init_1998(state, seed);
  } else {
    mt32_init_2002(state, seed);
  }
}

void rng_init_mthybrid(RngDescriptor* d, uint64_t /*flags*/) {
  rng_descriptor_begin(d, 0x28af, kName, u"MTHYBRID", "Hybrid 1998/2002 32-bit Mersenne Twister");
  d->largest_seed = 0xffffffffu;
  d->largest_key = 0xffffffffu;
  d->seed_bytes = kMt32SeedBytes;
  d->seed_bits = 8 * kMt32SeedBytes;
  d->output_bits = 32;
  rng_set_slot(d, kSlotStateSize, &state_size);
  rng_set_slot(d, kSlotSeedU32, &seed_u32);
  rng_set_slot(d, kSlotSeedU64, &seed_u64);
  rng_set_slot(d, kSlotSeedDouble, &seed_double);
  mt32_set_shared_slots(d);
}
