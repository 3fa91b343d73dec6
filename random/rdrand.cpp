#include "random/rdrand.h"

#include "engine/kernel/kernel_requests.h"
#include "host/platform.h"
#include "random/descriptor.h"

int32_t rdrand_available() {
  // Only the processor entry is read: the rest of the record is left to the
  // kernel (it is asked for at every draw of the RDRAND method).
  KernelSystemInfo info;
  info.processor = nullptr;
  if (kernel_system_info(&info) != 0) {
    return 0;
  }
  const KernelProcessorEntry* entry = info.processor;
  if (entry == nullptr || entry->status != 0) {
    return 0;
  }
  return (entry->cpuid1_ecx & kCpuidEcxRdrand) != 0 ? 1 : 0;
}

uint32_t rdrand32() { return platform_rdrand32(); }

uint64_t rdrand64() { return platform_rdrand64(); }

double rdrand_uniform() { return rng_u64_to_double(rdrand64()) * 0x1p-64; }
