// What the host reads of the processor and of the running program.
#pragma once

#include <cstdint>
#include <string>

namespace qor {

// The processor-feature word the host hands the module: bit 0x20 when the
// processor and the operating system support AVX.
uint32_t query_processor_features();

// The folder of the running program (from /proc/self/exe), where the
// modules built beside it are found; "." when it cannot be read.
std::string program_directory();

// The machine's physical memory in kilobytes; 0 when it cannot be read.
int64_t physical_memory_kilobytes();

}  // namespace qor
