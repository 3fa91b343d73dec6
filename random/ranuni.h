// The step of the legacy 31-bit multiplicative congruential generator: the
// Lehmer generator x -> 397204094 x mod (2^31 - 1).
#pragma once

#include <cstdint>

// Replaces *x by 397204094 x modulo 2147483647 (the product folded once at
// bit 31, then reduced once) and returns the new value / 2147483647. Any
// 32-bit x is accepted; 0 stays 0.
double ranuni_step(uint32_t* x);
