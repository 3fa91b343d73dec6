// The MH3 method: one 64-bit word passed again and again through the
// MurmurHash3 64-bit finaliser fmix64; each new value is the output. It takes
// a 64-bit seed and nothing else.
#pragma once

#include <cstdint>

struct RngDescriptor;

// Fills the descriptor (the flags are not used) and issues the information
// report.
void rng_init_mh3(RngDescriptor* d, uint64_t flags);

// One step: x = fmix64(x); returns the new x.
uint64_t mh3_next(void* state);
