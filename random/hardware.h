// The hardware method RDRAND: every output comes from the processor's RDRAND
// instruction, asked afresh whether it is there at every draw. It has no
// state, takes no seed, key or counter and cannot be repeated. Without the
// instruction its outputs are 0 and its uniforms the values those give.
#pragma once

#include <cstdint>

struct RngDescriptor;

// Fills the descriptor (the flags are not used) and issues the information
// report.
void rng_init_rdrand(RngDescriptor* d, uint64_t flags);

// One draw of the instruction, or 0 when the processor does not offer it.
uint32_t rdrand_next32(void* state);
uint64_t rdrand_next64(void* state);
