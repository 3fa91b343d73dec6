// The platform facilities the module reaches through its host: raising the
// platform's floating-point exceptions, the processor's identification and
// its random-number instruction.
#pragma once

#include <cpuid.h>

#include <cstdint>

#include "host/step_abort.h"

// Raises the platform's floating-point exception of the given kind
// (boundary::kFpOverflow, kFpDivideByZero or kFpInvalid). Does not return: the host
// ends the step.
[[noreturn]] void platform_fp_raise(uint32_t kind);

// ---- the processor's identification and random-number instructions ----------

// Runs CPUID for the leaf (sub-leaf 0) into regs (eax, ebx, ecx, edx); a leaf
// the processor does not have gives all zeros.
inline void platform_cpuid(uint32_t leaf, uint32_t regs[4]) {
  uint32_t a = 0, b = 0, c = 0, d = 0;
  if (__builtin_expect(leaf <= __get_cpuid_max(leaf & 0x80000000u, nullptr), 1)) {
    __cpuid_count(leaf, 0, a, b, c, d);
  }
  regs[0] = a;
  regs[1] = b;
  regs[2] = c;
  regs[3] = d;
}

// Bit 30 of the CPUID leaf-1 ECX word: the processor offers RDRAND.
inline constexpr uint32_t kCpuidEcxRdrand = 1u << 30;

// One value of the processor's RDRAND instruction, repeated while the
// processor reports that no value is ready. Callers ask first whether the
// instruction exists.
uint32_t platform_rdrand32();
uint64_t platform_rdrand64();

// Test seam: while a source is set, the two reads above take their values
// from it (the 32-bit read its low half) instead of the processor. Null
// restores the instruction.
using PlatformRandomSource = uint64_t (*)(void* context);
void platform_rdrand_source(PlatformRandomSource source, void* context);
