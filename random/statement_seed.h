// The seed of a run of post-fit statements: kept when usable, else made from
// the kernel clock, and published in the macro variable "SYSRANDOM".
#pragma once

#include <cstdint>

// Usable seeds lie from 1 to 2147483646.
//  Mode 0: keeps a usable *seed, else stores a clock seed in it; returns it.
//  Mode 1: as mode 0, then sets "SYSRANDOM" to the seed as a number; returns
//          the host status of that setting.
//  Mode 2: sets "SYSRANEND" to *seed as it is; returns the host status.
// The clock seed is the fraction of the clock's seconds times 1e9, truncated,
// plus 1 (1 to 1,000,000,000). Other modes do nothing and return 0.
int32_t rng_seed_resolve(int32_t* seed, int32_t mode);
