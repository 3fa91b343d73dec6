/*
 * Runs a Lehmer generator whose whole state is one 32-bit word. The integer output, the default
 * uniform and the native uniform all advance that word through the same step, so mixed calls draw
 * from one sequence. The seeding functions only adapt the seed's type before that word is stored.
 */
#include "random/ranuni.h"

#include "random/descriptor.h"
#include "random/generator_slots.h"
#include "random/slots.h"

double ranuni_step(uint32_t* x) {
  const uint64_t p = static_cast<uint64_t>(*x) * 397204094u;
  // Since 2^31 is 1 modulo 2^31 - 1, the high part can be added to the low part. The sum stays
  // below 2^32 for any x, and one subtraction finishes the reduction. For x = 6 the product
  // 2383224564 splits into 235740916 and 1, giving 235740917.
  uint32_t s = static_cast<uint32_t>(p & 0x7FFFFFFFu) + static_cast<uint32_t>(p >> 31);
  // Equality is included so that the modulus itself becomes 0.
  if (s >= 2147483647u) {
    s -= 2147483647u;
  }
  *x = s;
  return s / 2147483647.0;
}

namespace {

constexpr char kRanuni[] = "RANUNI";

int32_t state_size(void* /*state*/) { return rng_report_state_size(kRanuni, 4); }

double uniform_native(void* state) { return ranuni_step(static_cast<uint32_t*>(state)); }

// The default uniform: the 31-bit value scaled by 2^-31, stepping again while
// it is 0 (at most 99 steps, then 0.0), so that a stream that keeps the
// default uniform draws from the whole of (0, 1).
double uniform31_oo(void* state) {
  uint32_t x = 0;
  for (int32_t i = 0; i < kRngOpenDraws && (x = ranuni_next(state)) == 0; ++i) {
  }
  // The largest x is 2147483646, which gives 1 - 2^-30, so 1.0 is not reached.
  return x * 0x1p-31;
}

}  // namespace

uint32_t ranuni_next(void* state) {
  auto* x = static_cast<uint32_t*>(state);
  ranuni_step(x);
  return *x;
}

int32_t seed_u32_store(void* state, uint32_t v) {
  return rng_seed_u32<uint32_t, &rng_store_first_word<uint32_t>>(state, v);
}

int32_t seed_u64_fold32(void* state, uint64_t v) {
  return rng_seed_u64<uint32_t, &rng_store_first_word<uint32_t>>(state, v);
}

int32_t seed_double_store32(void* state, double x) {
  return rng_seed_double<uint32_t, &rng_store_first_word<uint32_t>>(state, x);
}

void rng_init_ranuni(RngDescriptor* d, uint64_t /*flags*/) {
  rng_descriptor_begin(d, kRngNative32 | kRngSeed32 | kRngDeterministic, kRanuni, u"RANUNI", "");
  rng_descriptor_sizes(d, 0, 31, 0xffffffffu, 0);
  rng_set_slot(d, kSlotStateSize, &state_size);
  rng_set_dump_slots<4>(d);
  rng_set_slot(d, kSlotSeedBytes, &slot_refuse_bytes);
  rng_set_slot(d, kSlotSeedU32, &seed_u32_store);
  rng_set_slot(d, kSlotSeedU64, &seed_u64_fold32);
  rng_set_slot(d, kSlotSeedDouble, &seed_double_store32);
  rng_set_no_key_slots(d);
  rng_set_no_counter_slots(d);
  rng_set_output32_slots<&ranuni_next>(d);
  // Set after the output helper, so these two stand whatever it stored. The native uniform divides
  // by 2^31 - 1 and does not skip 0.
  rng_set_slot(d, kSlotUniform, &uniform31_oo);
  rng_set_slot(d, kSlotUniformNative, &uniform_native);
}
