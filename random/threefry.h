// The counter-based methods: FRY2X64 and FRY2X32, the Threefry-2x64 and
// Threefry-2x32 block ciphers with 20 rounds (Salmon, Moraes, Dror and Shaw,
// "Parallel random numbers: as easy as 1, 2, 3", SC11, 2011), and FRY4X64,
// which calls the Threefry-4x64-20 block function of the Random123 library.
// Each output block is the cipher of a counter under a key; the counter
// advances by one per block, so a stream can choose a sub-stream and jump to
// any position.
#pragma once

#include <cstdint>

struct RngDescriptor;

// The state of the two-word methods, seven words of the method's width:
// counter (c[1] is the sub-stream), key, the current block and the index of
// its next output (0: the block of the current counter is not computed yet).
template <class W>
struct Fry2State {
  W c[2];
  W k[2];
  W b[2];
  W i;
};
using Fry2x64State = Fry2State<uint64_t>;
using Fry2x32State = Fry2State<uint32_t>;
static_assert(sizeof(Fry2x64State) == 56);
static_assert(sizeof(Fry2x32State) == 28);

// The FRY4X64 state: a 256-bit counter (word 0 lowest), four key words, the
// current block and the index of the next block word (0: encipher first).
struct Fry4x64State {
  uint64_t c[4];
  uint64_t k[4];
  uint64_t b[4];
  uint64_t index;
};
static_assert(sizeof(Fry4x64State) == 104);

// The Threefry-2xW-20 block of counter c under key k.
void threefry2x64_block(const uint64_t c[2], const uint64_t k[2], uint64_t out[2]);
void threefry2x32_block(const uint32_t c[2], const uint32_t k[2], uint32_t out[2]);
// Random123's Threefry-4x64-20 block of counter c under key k.
void threefry4x64_block(const uint64_t c[4], const uint64_t k[4], uint64_t out[4]);

// Constructors: fill the descriptor (the flags are not used) and issue the
// information report.
void rng_init_fry2x64(RngDescriptor* d, uint64_t flags);
void rng_init_fry2x32(RngDescriptor* d, uint64_t flags);
void rng_init_fry4x64(RngDescriptor* d, uint64_t flags);

// The next output of each method.
uint64_t fry2x64_next(void* state);
uint32_t fry2x32_next(void* state);
uint64_t fry4x64_next(void* state);
