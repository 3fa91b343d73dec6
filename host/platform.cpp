/*
 * Hands floating-point exceptions to the host and draws random words from RDRAND, or from the
 * replacement source while one is set.
 */
#include "host/platform.h"

#include "host/services.h"

void platform_fp_raise(uint32_t kind) {
  svc::call(svc::FpExceptionRaise, static_cast<int32_t>(kind));
  // The service's type cannot say it never returns; returning here would be undefined behaviour.
  __builtin_unreachable();
}

namespace {
PlatformRandomSource g_random_source = nullptr;
void* g_random_context = nullptr;
}  // namespace

void platform_rdrand_source(PlatformRandomSource source, void* context) {
  g_random_source = source;
  g_random_context = context;
}

__attribute__((target("rdrnd"))) uint32_t platform_rdrand32() {
  if (g_random_source != nullptr) {
    // Keeps the low half: 0x1122334455667788 gives 0x55667788.
    return static_cast<uint32_t>(g_random_source(g_random_context));
  }
  unsigned int v = 0;
  while (__builtin_ia32_rdrand32_step(&v) == 0) {
  }
  return v;
}

__attribute__((target("rdrnd"))) uint64_t platform_rdrand64() {
  if (g_random_source != nullptr) {
    return g_random_source(g_random_context);
  }
  unsigned long long v = 0;
  // A zero step means no value was ready; retries are unlimited.
  while (__builtin_ia32_rdrand64_step(&v) == 0) {
  }
  return v;
}
