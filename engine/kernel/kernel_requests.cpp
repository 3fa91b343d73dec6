/*
 * Passes engine requests to the kernel interface, which is fetched from module_kernel on each call
 * and may be null. The query functions share system_query, waits go through a task object's table,
 * and message calls go through the service the caller hands in. msgsvc_print and msgsvc_issue wrap
 * their va_list forms, which hold the null check.
 */
#include "engine/kernel/kernel_requests.h"

#include <cmath>
#include <cstring>

#include "host/binding.h"
#include "host/status.h"

namespace {

int32_t system_query(int32_t code, int32_t flags, void* out) {
  KernelInterface* k = module_kernel();
  if (k == nullptr || k->system_query == nullptr) {
    return static_cast<int32_t>(kKernelNullArgument);
  }
  return k->system_query(k, code, flags, out);
}

}  // namespace

double kernel_clock_seconds() {
  double values[2] = {0.0, 0.0};
  if (system_query(kQueryClock, kQueryClockFlags, values) != 0) {
    // A double has no room for a status, so failure is NaN; callers must test with isnan, since
    // comparing with NaN is never equal.
    return std::nan("");
  }
  return values[0] - values[1];
}

int32_t kernel_system_info(KernelSystemInfo* record) {
  return system_query(kQuerySystemInfo, kQuerySystemInfoFlags, record);
}

int32_t kernel_info_record(KernelInfoRecord* record) {
  return system_query(kQueryKernelInfo, kQueryKernelFlags, record);
}

int32_t kernel_abort_task() { return system_query(kQueryAbortTask, kQueryKernelFlags, nullptr); }

int32_t kernel_longjmp_recover() {
  int32_t word = 0;
  // The status is dropped: the word starts at 0, so 0 comes back unless the query writes something
  // else.
  system_query(kQueryLongjmpRecover, kQueryKernelFlags, &word);
  return word;
}

int32_t kernel_wait_events(void* task, int32_t count, void* const* events, int32_t wait_all,
                           int32_t timeout, int32_t* index) {
  KernelInterface* k = module_kernel();
  auto* t = static_cast<KernelTaskObject*>(task);
  // The kernel interface is not a task object, so it must be replaced before t->table is read. Any
  // other task is used as given, even without a kernel.
  if (k != nullptr && (task == nullptr || task == static_cast<void*>(k))) {
    t = k->current_task != nullptr ? k->current_task(k) : nullptr;
    if (t == nullptr) {
      t = k->default_task;
    }
  }
  // Also catches a null task with no kernel, where t was never replaced.
  if (t == nullptr || t->table == nullptr || t->table->wait == nullptr) {
    return kStatusNoTaskObject;
  }
  return t->table->wait(t, count, events, wait_all, timeout, index);
}

WqMessageService* kernel_message_service() {
  KernelInterface* k = module_kernel();
  return k != nullptr ? k->message_service : nullptr;
}

int32_t msgsvc_write_formatted(WqMessageService* service, const char16_t* format, int32_t flags,
                               char16_t* buffer, int32_t capacity, int32_t* length, ...) {
  // Returns before va_start, so no argument list is left open.
  if (service == nullptr) {
    return 0;
  }
  va_list ap;
  va_start(ap, length);
  const int32_t r =
      service->table->write_formatted(service, format, flags, buffer, capacity, length, &ap);
  va_end(ap);
  return r;
}

int32_t msgsvc_print_va(WqMessageService* service, int32_t level, const char16_t* format,
                        int32_t flags, va_list* args) {
  if (service == nullptr) {
    return 0;
  }
  return service->table->print_line(service, level, format, flags, args);
}

int32_t msgsvc_print(WqMessageService* service, int32_t level, const char16_t* format,
                     int32_t flags, ...) {
  va_list ap;
  va_start(ap, flags);
  // The list goes by address and the service may consume it, so it is only ended afterwards, not
  // read again.
  const int32_t r = msgsvc_print_va(service, level, format, flags, &ap);
  va_end(ap);
  return r;
}

int32_t msgsvc_issue_va(WqMessageService* service, int32_t level, uint32_t code, va_list* args) {
  if (service == nullptr) {
    return 0;
  }
  return service->table->issue_status(service, level, code, args);
}

int32_t msgsvc_issue(WqMessageService* service, int32_t level, uint32_t code, ...) {
  va_list ap;
  va_start(ap, code);
  const int32_t r = msgsvc_issue_va(service, level, code, &ap);
  va_end(ap);
  return r;
}
