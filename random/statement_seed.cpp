/*
 * Resolves a seed held by the caller and, separately, builds, opens and releases whole streams.
 * Both routes publish through the symbol table of the current task. A created stream shares one
 * block with its state area and remembers its allocator, which the release uses whatever task is
 * current by then.
 */
#include "random/statement_seed.h"

#include <cmath>

#include "engine/kernel/kernel_requests.h"
#include "host/interface.h"
#include "host/services.h"
#include "random/stream.h"

namespace {

bool usable(int32_t seed) { return seed >= 1 && seed <= 2147483646; }

int32_t clock_seed() {
  const double c = kernel_clock_seconds();
  const double f = c - std::floor(c);
  // A NaN or infinite clock value makes f NaN, which fails this test and yields seed 1. A reading
  // of 12.25 gives 250000001.
  if (!(f >= 0.0 && f < 1.0)) {
    return 1;
  }
  return static_cast<int32_t>(std::floor(f * 1e9)) + 1;
}

// The symbol table of the current task, fetched afresh for each setting.
HostSymbolTable* symbol_table() {
  HostTask* task = host_current_task();
  return wqSymbolTableGet(task != nullptr ? task->task_pool : nullptr);
}

int32_t set_number(const char* name, double value) {
  return wqSymbolSetNumber(symbol_table(), name, 9, value, 70, 0);
}

constexpr int64_t kStreamBlockBytes = sizeof(RngStream) + kRngStateAreaBytes;
static_assert(kStreamBlockBytes == 3512);

// Sets a macro variable to a whole number right-aligned in 20 characters.
void set_text20(const char* name, long long value) {
  char text[21];  // the 20-character field and its terminating zero
  // The longest value, -9223372036854775808, has exactly 20 characters, so the text cannot outgrow
  // the field.
  wqTextFormat(text, static_cast<int32_t>(sizeof text), "%20lld", value);
  wqSymbolSetText(symbol_table(), name, 9, text, 20, 70, 0);
}

}  // namespace

int32_t rng_seed_resolve(int32_t* seed, int32_t mode) {
  switch (mode) {
    case 0:
    case 1:
      // The replacement is stored in the caller's variable and is itself usable, so a later call
      // with that variable keeps it.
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

RngStream* rng_stream_create(int64_t seed) {
  HostTask* task = host_current_task();
  HostPool* allocator =
      task != nullptr && task->task_pool != nullptr ? task->task_pool->allocator : nullptr;
  if (allocator == nullptr) {
    return nullptr;
  }
  void* block = allocator->table->allocate(allocator, kStreamBlockBytes, kAllocZeroed);
  if (block == nullptr) {
    return nullptr;
  }
  auto* s = static_cast<RngStream*>(block);
  void* area = static_cast<uint8_t*>(block) + sizeof(RngStream);
  s->seed = static_cast<uint64_t>(seed);
  s->key = 0;
  s->count = 1;
  s->output = nullptr;
  // State and descriptor must be in place before the opening, which seeds the generator through
  // them.
  s->state = area;
  s->state_area[0] = area;
  s->state_area[1] = area;
  s->descriptor = &s->embedded;
  s->allocator = allocator;
  open_random_stream(s);
  // Read only after the opening, which fills in an automatic seed and computes the hash.
  set_text20("SYSRANDOM", static_cast<long long>(s->seed));
  set_text20("SYSRANEND", static_cast<long long>(s->seed_hash));
  return s;
}

void rng_stream_free(RngStream* stream) {
  if (stream == nullptr || stream->allocator == nullptr) {
    return;
  }
  auto* allocator = static_cast<HostPool*>(stream->allocator);
  allocator->table->free(allocator, stream, 0, 4);
}
