// The Mersenne Twister methods besides MTHYBRID: MT1998 and MT32, the 32-bit
// MT19937 (Matsumoto and Nishimura, ACM TOMACS 8(1), 1998) with the 1998
// multiplicative and the 2002 reference initialisation of its state, and
// MT64, the 64-bit MT19937-64 (Nishimura, ACM TOMACS 10(4), 2000). The 32-bit
// methods share the core of random/mt32_core.h with MTHYBRID.
#pragma once

#include <cstdint>

struct RngDescriptor;

// The MT64 state: 312 64-bit words and the index of the next word to temper
// (312 or more: twist first); four bytes follow that nothing reads.
struct Mt64State {
  uint64_t words[312];
  int32_t index;
  uint32_t unused;
};
static_assert(sizeof(Mt64State) == 2504);

// Constructors: fill the descriptor (the flags are not used) and issue the
// information report. MT32 is selected by the names MT32 and MT2002, MT64 by
// MT64 and MT.
void rng_init_mt1998(RngDescriptor* d, uint64_t flags);
void rng_init_mt32(RngDescriptor* d, uint64_t flags);
void rng_init_mt64(RngDescriptor* d, uint64_t flags);

// The MT19937-64 initialisation from a 64-bit seed (index 312) and the next
// tempered output.
void mt64_init(Mt64State* state, uint64_t seed);
uint64_t mt64_next(void* state);
