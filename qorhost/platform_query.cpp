/*
 * Asks the system about the processor, the executable's path and memory, with 0 or "." as the
 * fallback answer.
 */
#include "qorhost/platform_query.h"

#include <cpuid.h>
#include <unistd.h>

namespace qor {

uint32_t query_processor_features() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) {
    return 0;
  }
  const bool osxsave = (ecx & (1u << 27)) != 0;
  const bool avx = (ecx & (1u << 28)) != 0;
  if (!osxsave || !avx) {
    return 0;
  }
  // The operating system must save the AVX registers (XCR0 bits 1 and 2).
  unsigned xcr0_lo = 0, xcr0_hi = 0;
  // xgetbv is an illegal instruction unless OSXSAVE is set, hence the early return above.
  __asm__("xgetbv" : "=a"(xcr0_lo), "=d"(xcr0_hi) : "c"(0));
  return (xcr0_lo & 0x6u) == 0x6u ? 0x20u : 0u;
}

std::string program_directory() {
  char buf[4096];
  // readlink writes no terminator, so one byte is kept for it.
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) {
    return ".";
  }
  buf[n] = '\0';
  std::string path(buf);
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

int64_t physical_memory_kilobytes() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long size = ::sysconf(_SC_PAGE_SIZE);
  // Dividing first keeps the product small: 2097152 pages of 4096 bytes give 2048 * 4096 =
  // 8388608. A remainder under 1024 pages is dropped.
  return pages > 0 && size > 0 ? static_cast<int64_t>(pages) / 1024 * size : 0;
}

}  // namespace qor
