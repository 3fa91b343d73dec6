// Host services of the sweeps and of the thread options: the host's sweep
// step, the call that ends every threaded sweep step, the timer, wait lists,
// numeric system options, macro variables read as numbers and formatting into
// a caller's buffer.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>

#include "host/services.h"
#include "numeric/sweep.h"
#include "qorhost/ascii.h"
#include "qorhost/format.h"
#include "qorhost/host_objects.h"
#include "qorhost/program.h"
#include "qorhost/session.h"
#include "qorhost/threads.h"

namespace qor {

namespace {

std::string trimmed_upper(const std::string& s) { return upper_case(trim(s)); }

// A number written as text: a C number, or one of the words that switch an
// option on or off; "ACTUAL" is the processors of this machine.
bool number_of_text(const std::string& text, double* out) {
  const std::string t = trimmed_upper(text);
  if (t.empty()) {
    return false;
  }
  if (t == "YES" || t == "ON" || t == "TRUE") {
    *out = 1.0;
    return true;
  }
  if (t == "NO" || t == "OFF" || t == "FALSE") {
    *out = 0.0;
    return true;
  }
  if (t == "ACTUAL") {
    *out = std::max(1u, std::thread::hardware_concurrency());
    return true;
  }
  char* end = nullptr;
  const double v = std::strtod(t.c_str(), &end);
  if (end != t.c_str() + t.size()) {
    return false;
  }
  *out = v;
  return true;
}

}  // namespace

// The host's sweep step is the engine's own, so both give the same matrix. The
// host chooses the processor build from the feature word of its own system
// record, not from any copy the module keeps.
void svc_sweep_packed(double* a, int32_t k, int32_t n, char* state, double* work, double tol) {
  ThreadHost& host = thread_host();
  host.sweep_service_calls.fetch_add(1);
  const HostSystemRecord* system = Session::current().host()->system;
  if (system != nullptr && (system->processor_features & kProcessorAvx) != 0) {
    host.sweep_service_avx_calls.fetch_add(1);
    sweep_packed_pivot_avx(a, k, n, state, work, tol);
  } else {
    sweep_packed_pivot_generic(a, k, n, state, work, tol);
  }
}

// Ends a sweep step: nothing to do in this host.
int32_t svc_group0_slot211() {
  thread_host().step_end_calls.fetch_add(1);
  return 0;
}

double svc_timer_read() {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  return std::chrono::duration<double>(now).count();
}

int32_t svc_wait_list_init(HostWaitElement* element, HostWaitList* list) {
  if (element == nullptr || list == nullptr) {
    return static_cast<int32_t>(kKernelNullArgument);
  }
  *element = HostWaitElement{};
  list->count = 1;
  list->elements = element;
  return 0;
}

int32_t svc_events_wait(void* /*task*/, int32_t count, int32_t wait_all, HostWaitList* list) {
  if (list == nullptr || count < 0 || count > list->count) {
    return static_cast<int32_t>(kKernelNullArgument);
  }
  std::vector<void*> events(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    events[static_cast<size_t>(i)] = list->elements[i].event;
  }
  return host_events_wait(count, events.data(), wait_all, -1, nullptr);
}

int32_t svc_option_value_numeric(const char* name, int32_t name_length, double* value) {
  if (name == nullptr || value == nullptr || name_length <= 0) {
    return -1;
  }
  const auto v =
      Session::current().option_value(std::string(name, static_cast<size_t>(name_length)));
  if (!v) {
    return 1;
  }
  switch (v->type) {
    case kOptionTypeInteger:
      *value = static_cast<double>(v->integer);
      return 0;
    case kOptionTypeDouble:
      *value = v->real;
      return 0;
    default:
      return number_of_text(v->text, value) ? 0 : 2;
  }
}

int32_t svc_symbol_get_number(HostSymbolTable* table, const char* name, int32_t name_length,
                              int32_t /*kind*/, double* value) {
  if (table == nullptr || name == nullptr || name_length <= 0 || value == nullptr) {
    return -1;
  }
  auto it = table->values.find(upper_case(std::string(name, static_cast<size_t>(name_length))));
  if (it == table->values.end()) {
    return -2;
  }
  const std::string t = trimmed_upper(it->second);
  char* end = nullptr;
  const double v = std::strtod(t.c_str(), &end);
  if (t.empty() || end != t.c_str() + t.size()) {
    return -3;
  }
  *value = v;
  return 0;
}

int32_t svc_text_format(char* buffer, int32_t size, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  const std::string text = format_va(format, -1, &ap, nullptr);
  va_end(ap);
  if (buffer == nullptr || size <= 0) {
    return 0;
  }
  const size_t n = std::min(text.size(), static_cast<size_t>(size - 1));
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  return static_cast<int32_t>(n);
}

int32_t svc_kernel_value_get_by_number(int32_t number, int64_t* value) {
  if (value == nullptr) return -1;
  const Session& session = Session::current();
  const std::optional<Session::OptionValue> v =
      session.option_value(number == svc::kKernelValueThreads ? "THREADS" : "CPUCOUNT");
  if (number != svc::kKernelValueThreads && number != svc::kKernelValueCpuCount) return -1;
  int64_t n =
      number == svc::kKernelValueThreads ? 1 : std::max(1u, std::thread::hardware_concurrency());
  if (v && v->type == kOptionTypeInteger) {
    n = v->integer;
  } else if (v && v->type == kOptionTypeDouble) {
    n = static_cast<int64_t>(v->real);
  } else if (v) {
    const std::string t = upper_case(trim(v->text));
    if (number == svc::kKernelValueThreads) {
      n = t == "0" || t == "NO" ? 0 : 1;
    } else {
      n = std::strtoll(t.c_str(), nullptr, 10);
    }
  }
  *value = number == svc::kKernelValueThreads ? (n != 0 ? 1 : 0) : std::max<int64_t>(n, 1);
  return 0;
}

}  // namespace qor
