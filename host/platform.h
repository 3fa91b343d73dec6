// The platform facilities the module reaches through its host: raising the
// platform's floating-point exceptions and the processor-feature word.
#pragma once

#include <cstdint>

#include "host/step_abort.h"

// Raises the platform's floating-point exception of the given kind
// (qor::kFpOverflow, kFpDivideByZero or kFpInvalid). Does not return: the host
// ends the step.
[[noreturn]] void platform_fp_raise(uint32_t kind);
