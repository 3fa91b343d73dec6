// What the host reads of the processor.
#pragma once

#include <cstdint>

namespace qor {

// The processor-feature word the host hands the module: bit 0x20 when the
// processor and the operating system support AVX.
uint32_t query_processor_features();

}  // namespace qor
