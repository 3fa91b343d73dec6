// The PCG methods PCG32I and PCG64I: a linear congruential state of 32 or 64
// bits with the RXS M XS output permutation of the same width (M. E. O'Neill,
// "PCG: a family of simple fast space-efficient statistically good
// algorithms for random number generation", HMC-CS-2014-0905, 2014). The
// output is taken from the state after it advanced. The key selects the odd
// increment, so each key gives its own stream.
#pragma once

#include <cstdint>

struct RngDescriptor;

// The state: the congruential state and the increment (odd once seeded).
template <class W>
struct PcgState {
  W s;
  W inc;
};
using Pcg32State = PcgState<uint32_t>;
using Pcg64State = PcgState<uint64_t>;
static_assert(sizeof(Pcg32State) == 8);
static_assert(sizeof(Pcg64State) == 16);

// Constructors: fill the descriptor (the flags are not used) and issue the
// information report. PCG64I is also selected by the name PCG.
void rng_init_pcg32i(RngDescriptor* d, uint64_t flags);
void rng_init_pcg64i(RngDescriptor* d, uint64_t flags);

// One step and its output.
uint32_t pcg32i_next(void* state);
uint64_t pcg64i_next(void* state);
