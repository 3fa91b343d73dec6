// Automatic seeds and seeds given as doubles. An automatic seed is, in this
// order: the kernel debug option "wqbug.RNGSEED" when set (so runs can be
// repeated), a value of the processor's RDRAND instruction, or a value made
// from the kernel clock.
#pragma once

#include <cstdint>

// A 64-bit automatic seed; one from RDRAND or the clock is below 2^53.
uint64_t auto_seed64();

// A 32-bit automatic seed from 0 to 2147483646 (a debug seed is taken as it
// is); the stream opener widens it with its sign.
int32_t auto_seed32();

// A seed given as a double, as a whole number the method takes: 0 for a
// special missing value or x <= 0; x itself when it is a whole number below
// 2^64 and at most largest; otherwise a number from 1 to min(largest, 2^53)
// - 1 made from the mantissa of x (reported when it falls outside 1 to that
// limit).
double seed_from_double(double x, uint64_t largest);

// The clock branches of the two automatic seeds, without their final
// reduction.
uint64_t clock_seed64();
uint32_t clock_seed32();

// The library's conversion of a double to an unsigned 64-bit integer:
// truncation toward zero; from 2^63 up the value is reduced by 2^63 and gets
// the top bit; a negative value gives its two's complement; NaN and values
// beyond the 64-bit range give 0.
uint64_t rng_double_to_u64(double x);
