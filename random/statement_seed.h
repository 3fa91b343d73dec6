// The seed of a run of post-fit statements, kept when usable, else made from
// the kernel clock, and published in the macro variable "SYSRANDOM"; and the
// random streams of one statement, whose seed and seed hash are published in
// "SYSRANDOM" and "SYSRANEND".
#pragma once

#include <cstdint>

struct RngStream;

// Usable seeds lie from 1 to 2147483646.
//  Mode 0: keeps a usable *seed, else stores a clock seed in it; returns it.
//  Mode 1: as mode 0, then sets "SYSRANDOM" to the seed as a number; returns
//          the host status of that setting.
//  Mode 2: sets "SYSRANEND" to *seed as it is; returns the host status.
// The clock seed is the fraction of the clock's seconds times 1e9, truncated,
// plus 1 (1 to 1,000,000,000). Other modes do nothing and return 0.
int32_t rng_seed_resolve(int32_t* seed, int32_t mode);

// Allocates a zeroed stream block (the stream and its 2512-byte state area)
// from the allocator of the current task's pool, opens it on the library's
// default method with this seed (0: an automatic seed) and sets "SYSRANDOM"
// to the stream's seed and "SYSRANEND" to its seed hash, each right-aligned
// in 20 characters. Returns null, setting nothing, when the allocation fails.
RngStream* rng_stream_create(int64_t seed);

// Gives a stream made by rng_stream_create back to the allocator that made it.
void rng_stream_free(RngStream* stream);
