// Which build of a numeric kernel runs: the AVX build when the host's
// processor-feature word (kept by the host binding) has bit 0x20, else the
// generic one.
#pragma once

#include "host/binding.h"

inline bool cpu_use_avx() { return (module_processor_features() & kProcessorAvx) != 0; }
