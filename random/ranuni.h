// The legacy 31-bit multiplicative congruential generator RANUNI: the Lehmer
// generator x -> 397204094 x mod (2^31 - 1), its step and its method, whose
// own uniform is x / (2^31 - 1).
#pragma once

#include <cstdint>

struct RngDescriptor;

// Replaces *x by 397204094 x modulo 2147483647 (the product folded once at
// bit 31, then reduced once) and returns the new value / 2147483647. Any
// 32-bit x is accepted; 0 stays 0.
double ranuni_step(uint32_t* x);

// Fills the descriptor of RANUNI (the flags are not used) and issues the
// information report with the method's name (it has no description).
void rng_init_ranuni(RngDescriptor* d, uint64_t flags);

// One step; returns the new x.
uint32_t ranuni_next(void* state);

// Seeding of a method whose state begins with one 32-bit word that the seed
// fills (RANUNI, SUBKEY32): the value, or auto_seed32() for 0, returning 2; a
// 64-bit value folded to 32 bits, returning 1; a double as
// rng_seed_of_double32 maps it, returning 1.
int32_t seed_u32_store(void* state, uint32_t v);
int32_t seed_u64_fold32(void* state, uint64_t v);
int32_t seed_double_store32(void* state, double x);
