// Which build of a numeric kernel runs: the AVX build when the host's
// processor-feature word (kept by mcn_main) has bit 0x20, else the generic one.
#pragma once

#include "engine/module.h"

inline bool cpu_use_avx() { return (module_processor_features() & kProcessorAvx) != 0; }
