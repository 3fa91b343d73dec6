// The processor's RDRAND instruction as the random-number library uses it:
// whether the kernel says the processor offers it, and its values.
#pragma once

#include <cstdint>

// 1 when the kernel's system-information record says that the processor
// offers RDRAND (bit 30 of the processor entry's CPUID leaf-1 ECX word), else
// 0; asked afresh at every call. No entry, or an entry whose status word is
// not 0, counts as no RDRAND.
int32_t rdrand_available();

// A 32- or 64-bit RDRAND value, the instruction repeated until the processor
// has one ready; 0 may come back. Called only after rdrand_available said 1.
uint32_t rdrand32();
uint64_t rdrand64();

// One 64-bit value converted to the nearest double and scaled by 2^-64: a
// double in [0, 1]; values near 2^64 give 1.0.
double rdrand_uniform();
