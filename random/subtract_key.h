// The subtract-key methods SUBKEY32 and SUBKEY64: each step subtracts the key
// from the state and returns the new state, so the sequence is the seed minus
// successive multiples of the key at the method's width. They give fully
// predictable sequences of a chosen stride.
#pragma once

#include <cstdint>

struct RngDescriptor;

// The state: the current value (set by the seed) and the key (the stride;
// seeding leaves it alone).
template <class W>
struct SubkeyState {
  W x;
  W k;
};
static_assert(sizeof(SubkeyState<uint32_t>) == 8);
static_assert(sizeof(SubkeyState<uint64_t>) == 16);

// Constructors: fill the descriptor (the flags are not used) and issue the
// information report.
void rng_init_subkey32(RngDescriptor* d, uint64_t flags);
void rng_init_subkey64(RngDescriptor* d, uint64_t flags);

// One step: x = x - k; returns the new x.
uint32_t subkey32_next(void* state);
uint64_t subkey64_next(void* state);
