// The method registry: the one place that knows the method keywords and
// turns a method name into a filled descriptor.
#pragma once

#include <cstdint>

struct RngDescriptor;

// A method constructor: fills the descriptor for the stream's flags word.
using RngConstructor = void (*)(RngDescriptor* d, uint64_t flags);

// Bit 0x1 of the flags: the name is 16-bit text.
inline constexpr uint64_t kRngNameWide = 0x1;

// Fills the descriptor for the method named by name (length < 0: measured;
// null or blank: the option "OSENV.QOR_RNG_METHOD", else MTHYBRID). Keywords
// are compared without regard to case. Returns 0, 0x8c7fe80b when the name
// is too long or not recognised, or 0x8c7fe80c when the method needs the
// processor's RDRAND instruction and there is none; in both cases MTHYBRID is
// built. A null descriptor returns 0 and does nothing.
uint32_t rng_select_method(const void* name, int32_t length, RngDescriptor* d, uint64_t flags);
