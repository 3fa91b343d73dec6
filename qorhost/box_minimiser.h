// The host's minimiser over a box, the extension "wqznlo"
// (host/minimiser_extension.h), with the counters and failure switches the
// tests use.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace qor {

// Counters and switches. A switch "at n" makes the n-th such call from now
// fail, once (0 turns it off).
struct MinimiserHost {
  std::atomic<int64_t> extension_loads{0};
  std::atomic<int64_t> extension_unloads{0};
  std::atomic<int64_t> live_objects{0};
  std::atomic<int64_t> runs{0};

  std::atomic<bool> present{true};
  std::atomic<int64_t> fail_create_at{0};
  std::atomic<int64_t> fail_run_at{0};  // that run reports status 0 (no minimum)
  std::atomic<bool> fail_every_run{false};

  // Clears the switches (not the counters).
  void reset_switches();
};
MinimiserHost& minimiser_host();

// The extension when name is "wqznlo" and it is present, else null.
void* minimiser_extension_load(const std::u16string& name);

}  // namespace qor
