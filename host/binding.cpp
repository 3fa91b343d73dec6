// The module's binding to its host: the host interface, module handle, kernel
// interface and processor-feature word that mcn_main keeps for the life of the
// module, and the lookup of service slots.
#include "host/binding.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "host/services.h"

namespace {
HostInterface* g_host = nullptr;
void* g_module_handle = nullptr;
KernelInterface* g_kernel = nullptr;
uint32_t g_processor_features = 0;

// Without a host there is no log, no error service and no step to end: say
// what was asked for on standard error and stop.
[[noreturn]] void stop_without_host(const char* what) {
  std::fprintf(stderr,
               "kelvorin: %s needs the host, but no host is bound (mcn_main was not called)\n",
               what);
  std::abort();
}
}  // namespace

void host_bind(HostInterface* host, void* module_handle) {
  g_host = host;
  g_module_handle = module_handle;
  g_kernel = host != nullptr ? host->kernel : nullptr;
  g_processor_features =
      host != nullptr && host->system != nullptr ? host->system->processor_features : 0;
}

HostInterface* host_interface() { return g_host; }
void* host_module_handle() { return g_module_handle; }
KernelInterface* module_kernel() { return g_kernel; }
uint32_t module_processor_features() { return g_processor_features; }

HostInterface* host_required(const char* what) {
  HostInterface* host = g_host;
  if (host == nullptr) {
    stop_without_host(what);
  }
  return host;
}

namespace {

void* lookup_slot(HostInterface* host, int16_t group, int16_t slot) {
  if (host->services == nullptr || group < 0 || group >= kServiceGroupCount) {
    return nullptr;
  }
  void* const* slots = host->services->groups[group];
  if (slots == nullptr || slot < 0 || slot >= host->services->slot_counts[group]) {
    return nullptr;
  }
  return slots[slot];
}

}  // namespace

void* host_service_slot(int16_t group, int16_t slot, const char* name) {
  HostInterface* host = g_host;
  if (host == nullptr) {
    char what[96];
    std::snprintf(what, sizeof what, "host service %s (group %d, slot %d)", name,
                  static_cast<int>(group), static_cast<int>(slot));
    stop_without_host(what);
  }
  void* fn = lookup_slot(host, group, slot);
  if (fn != nullptr) {
    // Service calls come from several threads at once: a relaxed atomic store.
    std::atomic_ref<uint8_t>(host->used[group]).store(1, std::memory_order_relaxed);
    return fn;
  }
  // A missing service cannot be called. Report it through the host's
  // internal-error service and end the step, both of which every host offers.
  auto internal_error = reinterpret_cast<void (*)(const char*, ...)>(
      lookup_slot(host, svc::InternalError.group, svc::InternalError.slot));
  auto error_raise = reinterpret_cast<void (*)(int32_t, int32_t)>(
      lookup_slot(host, svc::ErrorRaise.group, svc::ErrorRaise.slot));
  if (internal_error != nullptr) {
    internal_error("host service %s (group %d, slot %d) is not available", name,
                   static_cast<int>(group), static_cast<int>(slot));
  }
  if (error_raise != nullptr) {
    host->used[svc::ErrorRaise.group] = 1;
    error_raise(120, 0);
  }
  // A host without an error service cannot end the step either.
  std::fprintf(stderr,
               "kelvorin: host service %s (group %d, slot %d) is not available and the host "
               "offers no error service\n",
               name, static_cast<int>(group), static_cast<int>(slot));
  std::abort();
}

HostTask* host_main_task() { return g_host != nullptr ? g_host->main_task : nullptr; }

HostTask* host_current_task() {
  HostInterface* host = g_host;
  if (host == nullptr || host->no_task != 0) {
    return nullptr;
  }
  uintptr_t cell =
      host->alternate_task_cell != 0 ? host->alternate_task_cell : host->main_task_cell;
  if (cell == 0) {
    return nullptr;
  }
  if (cell == 1) {
    return host->main_task;
  }
  return reinterpret_cast<HostTask*>(cell);
}
