#include "random/statement_seed.h"

#include <cmath>

#include "engine/kernel/kernel_requests.h"
#include "host/services.h"

namespace {

bool usable(int32_t seed) { return seed >= 1 && seed <= 2147483646; }

int32_t clock_seed() {
  const double c = kernel_clock_seconds();
  const double f = c - std::floor(c);
  if (!(f >= 0.0 && f < 1.0)) {
    return 1;
  }
  return static_cast<int32_t>(std::floor(f * 1e9)) + 1;
}

int32_t set_number(const char* name, double value) {
  HostTask* task = host_current_task();
  HostSymbolTable* table = wqSymbolTableGet(task != nullptr ? task->task_pool : nullptr);
  return wqSymbolSetNumber(table, name, 9, value, 70, 0);
}

}  // namespace

int32_t rng_seed_resolve(int32_t* seed, int32_t mode) {
  switch (mode) {
    case 0:
    case 1:
      if (!usable(*seed)) {
        *seed = clock_seed();
      }
      return mode == 0 ? *seed : set_number("SYSRANDOM", *seed);
    case 2:
      return set_number("SYSRANEND", *seed);
    default:
      return 0;
  }
}
