// The xorshift family of 64-bit generators: XOR64 (xorshift64*), XOR128
// (xorshift128+ keeping the sum in its second word), XOR1024 (xorshift1024*),
// XOR4096 (xorshift4096*), after S. Vigna, "An experimental exploration of
// Marsaglia's xorshift generators, scrambled", ACM TOMS 42(4), 2016, and
// "Further scramblings of Marsaglia's xorshift generators", J. Comput. Appl.
// Math. 315, 2017; and XORGENS, R. P. Brent's xorgens 4096-bit generator
// with a Weyl sequence ("Some long-period random number generators using
// shifts and xors", ANZIAM J. 48, 2007). All take a 64-bit seed and no key,
// counter or position.
#pragma once

#include <cstdint>

struct RngDescriptor;

struct Xor64State {
  uint64_t s;
};
struct Xor128State {
  uint64_t s[2];
};
struct Xor1024State {
  uint64_t s[16];
  uint32_t p;  // index of the current word
  uint32_t unused;
};
struct Xor4096State {
  uint64_t s[64];
  uint32_t p;
  uint32_t unused;
};
struct XorgensState {
  uint64_t x[64];
  uint64_t w;  // the Weyl word
  uint32_t i;  // index of the last word written
  uint32_t unused;
};
static_assert(sizeof(Xor64State) == 8);
static_assert(sizeof(Xor128State) == 16);
static_assert(sizeof(Xor1024State) == 136);
static_assert(sizeof(Xor4096State) == 520);
static_assert(sizeof(XorgensState) == 528);

// Constructors: fill the descriptor (the flags are not used) and issue the
// information report.
void rng_init_xor64(RngDescriptor* d, uint64_t flags);
void rng_init_xor128(RngDescriptor* d, uint64_t flags);
void rng_init_xor1024(RngDescriptor* d, uint64_t flags);
void rng_init_xor4096(RngDescriptor* d, uint64_t flags);
void rng_init_xorgens(RngDescriptor* d, uint64_t flags);

// The steps: each updates the state and returns the 64-bit output.
uint64_t xor64_next(void* state);
uint64_t xor128_next(void* state);
uint64_t xor1024_next(void* state);
uint64_t xor4096_next(void* state);
uint64_t xorgens_next(void* state);

// Seeding of a method whose state begins with one 64-bit word that the seed
// fills (XOR64, SUBKEY64, MH3): the seed, or auto_seed64() for 0. Results 1
// (from 32 bits), 2 (from 64 bits) and 1 (from a double, as
// rng_seed_of_double64 gives it).
int32_t seed_u32_store64(void* state, uint32_t v);
int32_t seed_u64_store(void* state, uint64_t v);
int32_t seed_double_store64(void* state, double x);

// The seeding of XORGENS from a nonzero 64-bit seed z.
void xorgens_seed(XorgensState* state, uint64_t z);
