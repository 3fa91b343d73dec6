/*
 * Builds a descriptor whose draws go straight to the processor: the routines here ignore the state
 * pointer, the reported state size is 0, and the seed slots get the shared slot_ignore routines.
 */
#include "random/hardware.h"

#include <initializer_list>

#include "random/descriptor.h"
#include "random/generator_slots.h"
#include "random/rdrand.h"
#include "random/slots.h"

namespace {

constexpr char kRdrand[] = "RDRAND";

int32_t state_size(void* /*state*/) { return rng_report_state_size(kRdrand, 0); }

}  // namespace

// The test comes first because executing RDRAND on a processor without it raises an invalid-opcode
// exception.
uint32_t rdrand_next32(void* /*state*/) { return rdrand_available() != 0 ? rdrand32() : 0; }

uint64_t rdrand_next64(void* /*state*/) { return rdrand_available() != 0 ? rdrand64() : 0; }

void rng_init_rdrand(RngDescriptor* d, uint64_t /*flags*/) {
  rng_descriptor_begin(d, kRngMersenne | kRngNative64 | kRngNative32 | kRngHasDescription, kRdrand,
                       u"RDRAND", "Intel RDRAND");
  rng_descriptor_sizes(d, 0, 0, 0, 0);
  rng_set_slot(d, kSlotStateSize, &state_size);
  rng_set_slot(d, kSlotDump32, &variate_hook);
  rng_set_slot(d, kSlotDump64, &variate_hook);
  rng_set_slot(d, kSlotSeedBytes, &slot_ignore_bytes);
  rng_set_slot(d, kSlotSeedU32, &slot_ignore_u32);
  rng_set_slot(d, kSlotSeedU64, &slot_ignore_u64);
  rng_set_slot(d, kSlotSeedDouble, &slot_ignore_double);
  rng_set_no_key_slots(d);
  rng_set_no_counter_slots(d);
  // Both groups of uniforms; the open kinds give 0.0 after 99 failed
  // attempts, which is all they can give without the instruction.
  rng_set_output64_slots<&rdrand_next64>(d);
  // The 32-bit slots get their own routine, so a 32-bit draw does not spend a 64-bit one and throw
  // half of it away.
  rng_set_slot(d, kSlotNextU32, &rdrand_next32);
  rng_set_uniform32_slots<&rdrand_next32>(d);
}
