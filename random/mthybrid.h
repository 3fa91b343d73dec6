// MTHYBRID, the library's default random-number method: MT19937 whose state
// a 32-bit seed fills by the 1998 initialisation when any of the seed's low
// 13 bits is set, else by the 2002 initialisation.
#pragma once

#include <cstdint>

struct RngDescriptor;
struct Mt32State;

// Fills the descriptor of MTHYBRID (the flags are not used) and issues its
// information report.
void rng_init_mthybrid(RngDescriptor* d, uint64_t flags);

// The hybrid initialisation of a state from a 32-bit seed.
void mthybrid_init(Mt32State* state, uint32_t seed);
