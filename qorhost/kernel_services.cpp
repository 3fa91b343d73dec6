// The kernel side of the host interface that the random-number library and
// the kernel requests use: the typed option store by 16-bit key, the message
// service, task objects, the name transcoder and the system records.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/platform.h"
#include "qorhost/ascii.h"
#include "qorhost/session.h"
#include "qorhost/threads.h"
#include "qorhost/wide_format.h"

extern char** environ;

namespace qor {

namespace {

Session& S() { return Session::current(); }

std::string key_text(const char16_t* key, int32_t length) {
  if (key == nullptr) {
    return {};
  }
  size_t n = 0;
  if (length < 0) {
    while (key[n] != 0) {
      ++n;
    }
  } else {
    n = static_cast<size_t>(length);
  }
  return u16_to_utf8(key, n);
}

// A text that is a whole number in C syntax (blanks around allowed).
bool parse_double(const std::string& text, double* out) {
  const std::string t = trim(text);
  if (t.empty()) {
    return false;
  }
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(t.c_str(), &end);
  if (end != t.c_str() + t.size()) {
    return false;
  }
  *out = v;
  return true;
}

// --- option store ---------------------------------------------------------------

// A boolean word answers for itself; any other value means that the option is
// set, so a number (0 included) tests true.
int32_t kernel_option_test(KernelInterface* /*kernel*/, const char16_t* key, int32_t key_length) {
  const auto v = S().option_value(key_text(key, key_length));
  if (!v) {
    return 0;
  }
  if (v->type == kOptionTypeText) {
    const std::string t = upper_case(trim(v->text));
    if (t.empty() || t == "NO" || t == "N" || t == "FALSE" || t == "OFF") {
      return 0;
    }
  }
  return 1;
}

// Reads an option as a type. A text converts to a double when it is a number,
// never to an integer (the library reads integer texts by its own rule); any
// value reads as text.
int32_t kernel_option_get(KernelInterface* /*kernel*/, const char16_t* key, int32_t key_length,
                          int32_t type, void* buffer, int64_t* size) {
  if (key == nullptr || buffer == nullptr || size == nullptr) {
    return static_cast<int32_t>(kKernelNullArgument);
  }
  const auto v = S().option_value(key_text(key, key_length));
  if (!v) {
    return static_cast<int32_t>(kKernelOptionAbsent);
  }
  switch (type) {
    case kOptionTypeDouble: {
      double d = 0.0;
      if (v->type == kOptionTypeDouble) {
        d = v->real;
      } else if (v->type == kOptionTypeInteger) {
        d = static_cast<double>(v->integer);
      } else if (!parse_double(v->text, &d)) {
        return static_cast<int32_t>(kKernelOptionWrongType);
      }
      if (*size < 8) {
        return static_cast<int32_t>(kKernelNullArgument);
      }
      std::memcpy(buffer, &d, 8);
      *size = 8;
      return 0;
    }
    case kOptionTypeInteger: {
      int64_t i = 0;
      if (v->type == kOptionTypeInteger) {
        i = v->integer;
      } else if (v->type == kOptionTypeDouble && v->real == std::trunc(v->real) &&
                 std::fabs(v->real) < 9.2e18) {
        i = static_cast<int64_t>(v->real);
      } else {
        return static_cast<int32_t>(kKernelOptionWrongType);
      }
      if (*size < 8) {
        return static_cast<int32_t>(kKernelNullArgument);
      }
      std::memcpy(buffer, &i, 8);
      *size = 8;
      return 0;
    }
    case kOptionTypeText: {
      const std::u16string t = utf8_to_u16(option_text(*v));
      const size_t units = std::min(t.size(), static_cast<size_t>(std::max<int64_t>(*size, 0) / 2));
      std::memcpy(buffer, t.data(), units * 2);
      *size = static_cast<int64_t>(units * 2);
      return 0;
    }
    default:
      return static_cast<int32_t>(kKernelOptionWrongType);
  }
}

// Writes an option. An option given as text from outside keeps its type: a
// number written over it is refused, so the writer falls back to text.
int32_t kernel_option_set(KernelInterface* /*kernel*/, const char16_t* key, int32_t key_length,
                          int32_t /*mode*/, int32_t type, const void* value, int64_t size,
                          int32_t /*reserved1*/, int32_t /*reserved2*/) {
  if (key == nullptr) {
    return static_cast<int32_t>(kKernelNullArgument);
  }
  Session& s = S();
  const std::string k = key_text(key, key_length);
  const auto old = s.option_value(k);
  Session::OptionValue v;
  v.type = type;
  switch (type) {
    case kOptionTypeText:
      if (size <= 0) {
        s.erase_option(k);
        return 0;
      }
      if (value == nullptr) {
        return static_cast<int32_t>(kKernelNullArgument);
      }
      v.text = u16_to_utf8(static_cast<const char16_t*>(value), static_cast<size_t>(size / 2));
      v.from_outside = old && old->from_outside;
      break;
    case kOptionTypeDouble:
    case kOptionTypeInteger:
      if (value == nullptr || size < 8) {
        return static_cast<int32_t>(kKernelNullArgument);
      }
      if (old && old->from_outside) {
        return static_cast<int32_t>(kKernelOptionWrongType);
      }
      if (type == kOptionTypeDouble) {
        std::memcpy(&v.real, value, 8);
      } else {
        std::memcpy(&v.integer, value, 8);
      }
      break;
    default:
      return static_cast<int32_t>(kKernelOptionWrongType);
  }
  s.set_option_value(k, std::move(v));
  return 0;
}

// --- message service ----------------------------------------------------------------

Severity severity_of_level(int32_t level) {
  return level >= 4 ? Severity::Error : level == 3 ? Severity::Warning : Severity::Note;
}

int32_t msg_write_formatted(WqMessageService* /*service*/, const char16_t* format,
                            int32_t /*flags*/, char16_t* buffer, int32_t capacity, int32_t* length,
                            va_list* args) {
  if (format == nullptr || buffer == nullptr || capacity <= 0) {
    return static_cast<int32_t>(kKernelNullArgument);
  }
  const std::u16string t = utf8_to_u16(format_wide_va(format, args, nullptr));
  const size_t n = std::min(t.size(), static_cast<size_t>(capacity - 1));
  std::memcpy(buffer, t.data(), n * 2);
  buffer[n] = 0;
  if (length != nullptr) {
    *length = static_cast<int32_t>(n);
  }
  return 0;
}

int32_t msg_print_line(WqMessageService* /*service*/, int32_t level, const char16_t* format,
                       int32_t /*flags*/, va_list* args) {
  Session::KernelMessage m;
  m.level = level;
  m.text = format_wide_va(format, args, &m.args);
  S().record_kernel_message(std::move(m));
  return 0;
}

int32_t msg_issue_status(WqMessageService* /*service*/, int32_t level, uint32_t code,
                         va_list* args) {
  Session::KernelMessage m;
  m.issued = true;
  m.level = level;
  m.code = code;
  const char* text = kernel_status_text(code);
  if (text != nullptr) {
    m.text = format_wide_va(utf8_to_u16(text).c_str(), args, &m.args);
  } else {
    char buf[64];
    std::snprintf(buf, sizeof buf, "Kernel status 0x%08X.", code);
    m.text = buf;
  }
  S().record_kernel_message(std::move(m));
  return 0;
}

const WqMessageServiceTable kMessageServiceTable = {&msg_write_formatted, &msg_print_line,
                                                    &msg_issue_status};

// --- tasks ------------------------------------------------------------------------------

bool g_current_task_present = true;

// A host thread is a task of its own; every other thread runs as the main task.
KernelTaskObject* kernel_current_task(KernelInterface* /*kernel*/) {
  if (KernelTaskObject* worker = worker_task_of_this_thread()) {
    return worker;
  }
  return g_current_task_present ? S().main_task_object() : nullptr;
}

// The main task's wait: counted for tests, then a real wait on the events
// (null events count as posted).
int32_t task_wait(KernelTaskObject* /*task*/, int32_t count, void* const* events, int32_t wait_all,
                  int32_t timeout, int32_t* index) {
  S().note_task_wait(count);
  if (index != nullptr) {
    *index = 0;
  }
  return host_events_wait(count, events, wait_all, timeout, index);
}

const KernelTaskTable kTaskTable = {&task_wait};

// --- name transcoder --------------------------------------------------------------------------

// Converts UTF-8 names. An invalid byte fails the conversion (the bytes are
// still converted one by one and counted); so does an output that does not fit.
inline constexpr uint32_t kKernelBadText = 0x803fc0a4u;
inline constexpr uint32_t kKernelBufferTooSmall = 0x803fc0a5u;

int32_t convert_narrow(KernelNarrowConverter* /*converter*/, const char* text, int32_t length,
                       char16_t* out, int32_t capacity, int32_t* out_length, int32_t /*flags*/) {
  if (out_length != nullptr) {
    *out_length = 0;
  }
  if (text == nullptr || out == nullptr || length < 0) {
    return static_cast<int32_t>(kKernelNullArgument);
  }
  bool valid = true;
  const std::u16string t = utf8_to_u16(std::string(text, static_cast<size_t>(length)), &valid);
  const size_t fit = std::min(t.size(), static_cast<size_t>(std::max(capacity, 0) / 2));
  std::memcpy(out, t.data(), fit * 2);
  if (out_length != nullptr) {
    *out_length = static_cast<int32_t>(fit * 2);
  }
  if (!valid) {
    return static_cast<int32_t>(kKernelBadText);
  }
  return fit < t.size() ? static_cast<int32_t>(kKernelBufferTooSmall) : 0;
}

const KernelNarrowConverterTable kConverterTable = {&convert_narrow};

}  // namespace

std::string option_text(const Session::OptionValue& value) {
  char buf[64];
  switch (value.type) {
    case kOptionTypeInteger:
      std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(value.integer));
      return buf;
    case kOptionTypeDouble:
      std::snprintf(buf, sizeof buf, "%.17g", value.real);
      return buf;
    default:
      return value.text;
  }
}

void Session::import_environment() {
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const char* eq = std::strchr(*e, '=');
    if (eq == nullptr || eq == *e) {
      continue;
    }
    set_option("OSENV." + std::string(*e, static_cast<size_t>(eq - *e)), std::string(eq + 1));
  }
}

std::vector<Session::KernelMessage> Session::kernel_issued(uint32_t code) const {
  std::vector<KernelMessage> out;
  for (const auto& m : kernel_messages_) {
    if (m.issued && m.code == code) {
      out.push_back(m);
    }
  }
  return out;
}

void Session::record_kernel_message(KernelMessage message) {
  if (message.issued) {
    MessageRecord rec;
    rec.group = kGroupKernelStatus;
    rec.number = static_cast<int32_t>(message.code);
    rec.severity = severity_of_level(message.level);
    rec.text = message.text;
    rec.args = message.args;
    log_.add(std::move(rec));
    if (log_echo_ != nullptr) {
      std::fprintf(log_echo_, "%s\n", log_.last_line().c_str());
    }
  } else if (log_echo_ != nullptr) {
    std::fprintf(log_echo_, "%s\n", message.text.c_str());
  }
  if (log_echo_ != nullptr) {
    std::fflush(log_echo_);
  }
  kernel_messages_.push_back(std::move(message));
}

void Session::set_kernel_message_service(bool present) {
  kernel_.message_service = present ? &message_service_ : nullptr;
}

void Session::set_kernel_tasks(bool current, bool fallback) {
  g_current_task_present = current;
  kernel_.default_task = fallback ? &task_object_ : nullptr;
}

void Session::note_task_wait(int32_t count) { task_waits_.push_back(count); }

int32_t Session::kernel_query(int32_t code, int32_t flags, void* out) {
  if (code == kQuerySystemInfo && flags == kQuerySystemInfoFlags && out != nullptr) {
    // The processor does not change while the process runs: its word is read
    // once (a CPUID can cost microseconds under a hypervisor, and the RDRAND
    // method asks for this record at every draw).
    static const uint32_t leaf1_ecx = [] {
      uint32_t regs[4];
      platform_cpuid(1, regs);
      return regs[2];
    }();
    uint32_t ecx = leaf1_ecx;
    if (rdrand_offered_) {
      ecx = *rdrand_offered_ ? (ecx | kCpuidEcxRdrand) : (ecx & ~kCpuidEcxRdrand);
    }
    processor_entry_ = {};
    processor_entry_.status = 0;
    processor_entry_.cpuid1_ecx = ecx;
    auto* info = static_cast<KernelSystemInfo*>(out);
    std::memset(info, 0, sizeof *info);
    info->processor = &processor_entry_;
    return 0;
  }
  if (code == kQueryKernelInfo && flags == kQueryKernelFlags && out != nullptr) {
    auto* rec = static_cast<KernelInfoRecord*>(out);
    std::memset(rec, 0, sizeof *rec);
    rec->words[0] = sizeof *rec;
    rec->words[5] = static_cast<uint64_t>(getpid());
    return 0;
  }
  if (code == kQueryAbortTask && flags == kQueryKernelFlags) {
    // On a host thread the request aborts that thread's work through its
    // abort handler, which does not come back here.
    if (worker_task_of_this_thread() != nullptr) {
      abort_worker_thread(0, 0);
      return 0;
    }
    ++abort_requests_;
    return 0;
  }
  if (code == kQueryLongjmpRecover && flags == kQueryKernelFlags && out != nullptr) {
    // No recovery point is ever set in this host.
    const int32_t none = 0;
    std::memcpy(out, &none, sizeof none);
    return 0;
  }
  return -1;
}

void Session::install_kernel_services() {
  kernel_.option_test = &kernel_option_test;
  kernel_.option_get = &kernel_option_get;
  kernel_.option_set = &kernel_option_set;
  message_service_.table = &kMessageServiceTable;
  kernel_.message_service = &message_service_;
  task_object_.table = &kTaskTable;
  task_object_.identity = static_cast<uint64_t>(getpid()) << 20;
  g_current_task_present = true;
  kernel_.current_task = &kernel_current_task;
  kernel_.default_task = &task_object_;
  narrow_converter_.table = &kConverterTable;
  transcoder_.narrow_to_wide = &narrow_converter_;
  kernel_.name_transcoder = &transcoder_;
  // Threads: events, threads, extensions and the default thread options.
  install_thread_kernel(*this, &kernel_);
}

}  // namespace qor
