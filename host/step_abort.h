// The two ways a procedure step ends early, in the namespace of the boundary
// between module and host. The host throws them: StepAbort
// from wqErrorRaise, PlatformFpException from the floating-point exception
// service. The procedure-step driver catches both; engine code never does and
// is exception-neutral (its memory lives in host pools).
#pragma once

#include <cstdint>

namespace boundary {

struct StepAbort {
  int32_t code;
};

// Kinds of the platform's floating-point exceptions, by their platform codes.
inline constexpr uint32_t kFpOverflow = 0xC0000091u;
inline constexpr uint32_t kFpDivideByZero = 0xC000008Eu;
inline constexpr uint32_t kFpInvalid = 0xC0000090u;
// The program-defined exception of a power that has no real value.
inline constexpr uint32_t kFpDomain = 0xE0000001u;

struct PlatformFpException {
  uint32_t kind;
};

}  // namespace boundary
