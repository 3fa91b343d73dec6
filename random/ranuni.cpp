#include "random/ranuni.h"

double ranuni_step(uint32_t* x) {
  const uint64_t p = static_cast<uint64_t>(*x) * 397204094u;
  uint32_t s = static_cast<uint32_t>(p & 0x7FFFFFFFu) + static_cast<uint32_t>(p >> 31);
  if (s >= 2147483647u) {
    s -= 2147483647u;
  }
  *x = s;
  return s / 2147483647.0;
}
