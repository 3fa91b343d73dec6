/*
 * Implements two generators, 32 and 64 bits wide, whose state is a value and a stride. A draw
 * subtracts the stride with wraparound and returns the new value, so equal starting states give
 * equal sequences. The init routines fill a method descriptor with these functions, and the stream
 * code then seeds the state and sets the stride through its slots before drawing.
 */
#include "random/subtract_key.h"

#include "random/descriptor.h"
#include "random/generator_slots.h"
#include "random/ranuni.h"
#include "random/xorshift.h"

namespace {

// W must match the width of the method that owns the state, because the cast checks nothing.
template <class W>
SubkeyState<W>* sub(void* state) {
  return static_cast<SubkeyState<W>*>(state);
}

constexpr char kSubkey32[] = "SUBKEY32";
constexpr char kSubkey64[] = "SUBKEY64";

int32_t state_size32(void* /*state*/) { return rng_report_state_size(kSubkey32, 8); }
int32_t state_size64(void* /*state*/) { return rng_report_state_size(kSubkey64, 16); }

// A key of 0 changes nothing; otherwise it becomes the stride (a 32-bit
// method keeps the low half of a 64-bit key, which may be 0).
int32_t k32_u32(void* s, uint32_t v) {
  if (v == 0) {
    return 0;
  }
  sub<uint32_t>(s)->k = v;
  // The key setters return 0 when the stride stays as it was, 2 when the argument has the
  // generator's own integer width, and 1 when it was converted.
  return 2;
}
int32_t k32_u64(void* s, uint64_t v) {
  if (v == 0) {
    return 0;
  }
  // A key of 4294967301, which is 2^32 + 5, gives a stride of 5.
  sub<uint32_t>(s)->k = static_cast<uint32_t>(v);
  return 1;
}
int32_t k32_double(void* s, double x) {
  uint64_t k = 0;
  if (!rng_key_of_double(x, 32, &k)) {
    return 0;
  }
  sub<uint32_t>(s)->k = static_cast<uint32_t>(k);
  return 1;
}
int32_t k64_u32(void* s, uint32_t v) {
  if (v == 0) {
    return 0;
  }
  sub<uint64_t>(s)->k = v;
  return 1;
}
int32_t k64_u64(void* s, uint64_t v) {
  if (v == 0) {
    return 0;
  }
  sub<uint64_t>(s)->k = v;
  return 2;
}
int32_t k64_double(void* s, double x) {
  uint64_t k = 0;
  if (!rng_key_of_double(x, 64, &k)) {
    return 0;
  }
  sub<uint64_t>(s)->k = k;
  return 1;
}

}  // namespace

// The subtraction wraps modulo 2^32: x = 2 and k = 5 give 0xfffffffd. The first value returned is
// x - k, not the seeded x. An odd stride passes through all 2^32 values before repeating; an even
// one repeats sooner.
uint32_t subkey32_next(void* state) {
  SubkeyState<uint32_t>* s = sub<uint32_t>(state);
  s->x -= s->k;
  return s->x;
}

uint64_t subkey64_next(void* state) {
  SubkeyState<uint64_t>* s = sub<uint64_t>(state);
  s->x -= s->k;
  return s->x;
}

// The capabilities name a key but no counter, so apply_stream_settings packs key and sub-stream
// into one stride: key 3 and sub-stream 5 reach k32_u32 as 6291461.
void rng_init_subkey32(RngDescriptor* d, uint64_t /*flags*/) {
  rng_descriptor_begin(d,
                       kRngNative32 | kRngKey32 | kRngSeed32 | kRngSeedBytes | kRngDeterministic |
                           kRngHasDescription,
                       kSubkey32, u"SUBKEY32", "32-bit Subtract Key");
  rng_descriptor_sizes(d, 4, 32, 0xffffffffu, 0xffffffffu);
  rng_set_slot(d, kSlotStateSize, &state_size32);
  rng_set_dump_slots<8>(d);
  rng_set_slot(d, kSlotSeedBytes, &seed_from_bytes4);
  rng_set_slot(d, kSlotSeedU32, &seed_u32_store);
  rng_set_slot(d, kSlotSeedU64, &seed_u64_fold32);
  rng_set_slot(d, kSlotSeedDouble, &seed_double_store32);
  rng_set_slot(d, kSlotKeyU32, &k32_u32);
  rng_set_slot(d, kSlotKeyU64, &k32_u64);
  rng_set_slot(d, kSlotKeyDouble, &k32_double);
  rng_set_no_counter_slots(d);
  rng_set_output32_slots<&subkey32_next>(d);
}

// With 64 output bits the stream code uses the U64 slots, so key 1 and sub-stream 1 reach k64_u64
// as 2^43 + 1 = 8796093022209.
void rng_init_subkey64(RngDescriptor* d, uint64_t /*flags*/) {
  rng_descriptor_begin(d,
                       kRngNative64 | kRngKey64 | kRngSeed64 | kRngSeedBytes | kRngDeterministic |
                           kRngHasDescription,
                       kSubkey64, u"SUBKEY64", "64-bit Subtract Key");
  rng_descriptor_sizes(d, 8, 64, ~uint64_t{0}, ~uint64_t{0});
  rng_set_slot(d, kSlotStateSize, &state_size64);
  rng_set_dump_slots<16>(d);
  rng_set_slot(d, kSlotSeedBytes, &seed_from_bytes8);
  rng_set_slot(d, kSlotSeedU32, &seed_u32_store64);
  rng_set_slot(d, kSlotSeedU64, &seed_u64_store);
  rng_set_slot(d, kSlotSeedDouble, &seed_double_store64);
  rng_set_slot(d, kSlotKeyU32, &k64_u32);
  rng_set_slot(d, kSlotKeyU64, &k64_u64);
  rng_set_slot(d, kSlotKeyDouble, &k64_double);
  rng_set_no_counter_slots(d);
  rng_set_output64_slots<&subkey64_next>(d);
}
