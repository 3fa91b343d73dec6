// One generator method under test: its descriptor and a zeroed state area of
// the stream's size, with typed calls of the descriptor's slots.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "random/descriptor.h"
#include "random/registry.h"
#include "random/stream.h"

namespace rng_test {

// Calls a generator method straight through its descriptor's slot table, with no stream opened.
// The constructor has the method fill the descriptor, while the state area stays zeroed until a
// seeding call writes it, so a test seeds before it draws. The slot wrappers cast an entry to its
// function type and pass the area along; the setters hand back the slot's own return code. Copying
// the object copies descriptor and state together, so a copy can draw ahead without moving the
// original.
struct MethodUnderTest {
  RngDescriptor d{};
  alignas(16) uint8_t area[kRngStateAreaBytes] = {};

  explicit MethodUnderTest(RngConstructor construct) { construct(&d, 0); }

  void* state() { return area; }
  template <class T>
  T* as() {
    return reinterpret_cast<T*>(area);
  }
  uint64_t word64(int i) const {
    uint64_t w;
    std::memcpy(&w, area + 8 * i, 8);
    return w;
  }
  // The index is not checked. In a 2500-byte Mersenne Twister state, word 624 lies at byte 2496,
  // just past the 624 generator words, and is the position.
  uint32_t word32(int i) const {
    uint32_t w;
    std::memcpy(&w, area + 4 * i, 4);
    return w;
  }
  void set_word64(int i, uint64_t w) { std::memcpy(area + 8 * i, &w, 8); }
  void set_word32(int i, uint32_t w) { std::memcpy(area + 4 * i, &w, 4); }

  // The wrappers call their slot without a null check, so ask here first about slots that some
  // methods leave empty.
  bool has(int32_t slot) const { return d.slots[slot] != nullptr; }
  int32_t state_size() { return rng_slot<RngStateSizeFn>(&d, kSlotStateSize)(area); }
  void dump32(int32_t count) { rng_slot<RngDumpFn>(&d, kSlotDump32)(area, count); }
  void dump64(int32_t count) { rng_slot<RngDumpFn>(&d, kSlotDump64)(area, count); }
  int32_t seed_bytes(const void* bytes, int32_t length, uint64_t mode = 0) {
    return rng_slot<RngSeedBytesFn>(&d, kSlotSeedBytes)(area, static_cast<const uint8_t*>(bytes),
                                                        length, mode);
  }
  int32_t seed32(uint32_t v) { return rng_slot<RngSetU32Fn>(&d, kSlotSeedU32)(area, v); }
  int32_t seed64(uint64_t v) { return rng_slot<RngSetU64Fn>(&d, kSlotSeedU64)(area, v); }
  int32_t seed_double(double x) { return rng_slot<RngSetDoubleFn>(&d, kSlotSeedDouble)(area, x); }
  int32_t key32(uint32_t v) { return rng_slot<RngSetU32Fn>(&d, kSlotKeyU32)(area, v); }
  int32_t key64(uint64_t v) { return rng_slot<RngSetU64Fn>(&d, kSlotKeyU64)(area, v); }
  int32_t key_double(double x) { return rng_slot<RngSetDoubleFn>(&d, kSlotKeyDouble)(area, x); }
  int32_t counter32(uint32_t v) { return rng_slot<RngSetU32Fn>(&d, kSlotCounterU32)(area, v); }
  int32_t counter64(uint64_t v) { return rng_slot<RngSetU64Fn>(&d, kSlotCounterU64)(area, v); }
  // The position slots return nothing.
  void position32(uint32_t q) {
    reinterpret_cast<void (*)(void*, uint32_t)>(d.slots[kSlotPositionU32])(area, q);
  }
  void position64(uint64_t q) {
    reinterpret_cast<void (*)(void*, uint64_t)>(d.slots[kSlotPositionU64])(area, q);
  }
  uint32_t next32() { return rng_slot<RngNextU32Fn>(&d, kSlotNextU32)(area); }
  uint64_t next64() { return rng_slot<RngNextU64Fn>(&d, kSlotNextU64)(area); }
  double uniform(int32_t slot) { return rng_slot<RngUniformFn>(&d, slot)(area); }

  // Takes exactly n bytes, embedded zeros included, so comparing two results compares the raw
  // states.
  std::string state_bytes(size_t n) const {
    return std::string(reinterpret_cast<const char*>(area), n);
  }
};

}  // namespace rng_test
