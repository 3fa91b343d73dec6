// Thread puddles through the host extension "wqepdl", and the thread options
// and thread-test switches of the host.
#include "numeric/puddles.h"

#include <cmath>
#include <cstring>

#include "engine/kernel/kernel_requests.h"
#include "engine/kernel/memory.h"
#include "engine/kernel/pool.h"
#include "host/binding.h"
#include "host/services.h"
#include "host/statements.h"

namespace {

// The kernel's report of an integer option whose text is no integer, and the
// largest processor count it allows.
constexpr uint32_t kOptionNotIntegerStatus = 0x8c7fe8c8u;
constexpr int64_t kMaxCount = 2147483647;

[[noreturn]] void fatal(const char* what) {
  wqInternalError(what);
  wqErrorRaise(kHostErrorStoreOrOption, 0);
}

// Reads a macro variable as a number: -1 when it is unset, holds no number or
// a value that is not finite; else 1 for a nonzero value and 0 for zero.
int32_t switch_value(HostSymbolTable* table, const char* name, int32_t length) {
  double v = 0.0;
  if (wqSymbolGetNumber(table, name, length, 78, &v) < 0 || !std::isfinite(v)) {
    return -1;
  }
  return v != 0.0 ? 1 : 0;
}

double numeric_option(const char* name, const char* failure) {
  double v = 0.0;
  if (wqOptionValueNumeric(name, static_cast<int32_t>(std::strlen(name)), &v) != 0) {
    fatal(failure);
  }
  return v;
}

// A double truncated toward zero into the int32 range.
int32_t truncated(double v) {
  if (!(v == v)) {
    return 0;
  }
  if (v >= 2147483647.0) {
    return 2147483647;
  }
  if (v <= -2147483648.0) {
    return -2147483647 - 1;
  }
  return static_cast<int32_t>(v);
}

}  // namespace

bool host_cpucount_option(int64_t* count) {
  KernelInterface* k = module_kernel();
  if (k == nullptr || k->option_get == nullptr) {
    return false;
  }
  static constexpr char16_t kKey[] = u"host.cpucount";
  constexpr int32_t kKeyLength = 13;
  int64_t value = 0;
  int64_t size = sizeof value;
  const int32_t status = k->option_get(k, kKey, kKeyLength, kOptionTypeInteger, &value, &size);
  if (status == 0 && size == 8) {
    *count = value;
    return true;
  }
  if (static_cast<uint32_t>(status) != kKernelOptionWrongType) {
    return false;
  }
  // A text value, as given from outside: a whole number, blanks around it
  // allowed, reads as that number.
  char16_t text[64] = {};
  int64_t bytes = sizeof text - sizeof text[0];
  if (k->option_get(k, kKey, kKeyLength, kOptionTypeText, text, &bytes) != 0) {
    return false;
  }
  const int32_t length = static_cast<int32_t>(bytes / 2);
  int32_t b = 0;
  int32_t e = length;
  while (b < e && (text[b] == u' ' || text[b] == u'\t')) ++b;
  while (e > b && (text[e - 1] == u' ' || text[e - 1] == u'\t')) --e;
  if (b < e && text[b] == u'+') ++b;
  int64_t n = 0;
  bool whole = b < e;
  for (int32_t i = b; whole && i < e; ++i) {
    whole = text[i] >= u'0' && text[i] <= u'9' && n <= kMaxCount;
    n = n * 10 + (text[i] - u'0');
  }
  if (!whole || n > kMaxCount) {
    // Say so rather than quietly running on one processor.
    msgsvc_issue(kernel_message_service(), 3, kOptionNotIntegerStatus, length, text, kKeyLength,
                 kKey, static_cast<long long>(0), static_cast<long long>(kMaxCount));
    return false;
  }
  *count = n;
  return true;
}

int32_t zpudi(PuddleHandle* handle, int32_t threads, int32_t flags, PuddleJobFn job) {
  KernelInterface* k = module_kernel();
  handle->extension = nullptr;
  handle->puddle = nullptr;
  if (k != nullptr && k->extension_load != nullptr) {
    handle->extension =
        static_cast<PuddleExtension*>(k->extension_load(k, kPuddleExtensionName, 6));
  }
  if (handle->extension == nullptr) {
    if ((flags & kPuddleFatal) == 0) {
      return 1;
    }
    fatal("wqExtensionLoad failed in zpudi");
  }
  PuddleCreateBlock block{};
  block.threads = threads;
  block.threads_again = threads;
  block.one = 1;
  block.job = job;
  block.flags = kPuddleCreateFlags;
  handle->puddle = handle->extension->table->create(handle->extension, &block);
  if (handle->puddle == nullptr) {
    if ((flags & kPuddleFatal) == 0) {
      return 2;
    }
    fatal("tpdlCreate failed in zpudi");
  }
  return 0;
}

void puddle_enqueue(PuddleHandle* handle, void* job) {
  Puddle* p = handle->puddle;
  if (p == nullptr || p->table->enqueue(p, job, 0, 0, 0) != 0) {
    fatal("puddleEnque failed");
  }
}

namespace {

// A wait that failed: the step's jobs may still be running on the puddle's
// threads, writing into memory that the step's end frees. Stop the puddle and
// join its threads (they finish the queued jobs) and unload the extension
// before the error leaves; the handle is cleared so that nothing destroys
// them again.
[[noreturn]] void wait_failed(PuddleHandle* handle) {
  puddle_destroy(handle);
  handle->puddle = nullptr;
  handle->extension = nullptr;
  fatal("zpudlwt failed");
}

}  // namespace

int64_t zpudlwt(PuddleHandle* handle) {
  Puddle* p = handle->puddle;
  HostWaitElement element;
  HostWaitList list;
  wqWaitListInit(&element, &list);
  HostEventParams params{};
  params.element = &element;
  KernelInterface* k = module_kernel();
  HostEvent* event =
      k != nullptr && k->event_create != nullptr ? k->event_create(k, &params) : nullptr;
  if (event == nullptr || p == nullptr || p->table->post_when_empty(p, event) != 0) {
    // The event is released before the step ends, so that it does not outlive it.
    if (event != nullptr) {
      event->table->destroy(event);
    }
    wait_failed(handle);
  }
  wqEventsWait(nullptr, 1, 1, &list);
  event->table->destroy(event);
  // A puddle that could not post the event wakes the waiter with a failure
  // code in its wait element.
  if (element.code != 0) {
    wait_failed(handle);
  }
  return p->table->after_wait(p);
}

void puddle_destroy(PuddleHandle* handle) {
  if (handle->puddle != nullptr) {
    handle->puddle->table->stop(handle->puddle, 0, 0, 0);
    handle->puddle->table->destroy(handle->puddle);
  }
  if (handle->extension != nullptr) {
    handle->extension->table->unload(handle->extension);
  }
}

void threads_read_options(uint8_t* threads_on, int32_t* cpu_count) {
  *threads_on = numeric_option("THREADS", "problem with global threads option") != 0.0 ? 1 : 0;
  *cpu_count = truncated(numeric_option("CPUCOUNT", "problem with global cpucount option"));
}

int32_t threads_test_switch(const char* name, int32_t name_length) {
  HostTask* task = host_current_task();
  HostSymbolTable* table = wqSymbolTableGet(task != nullptr ? task->task_pool : nullptr);
  static constexpr char kGlobal[] = "_testthread";
  constexpr int32_t kGlobalLength = 11;
  int32_t result = switch_value(table, kGlobal, kGlobalLength);
  if (name_length > 0 && name != nullptr) {
    // "_testthread", the routine name and the terminating zero.
    const int32_t size = kGlobalLength + name_length + 1;
    auto* buffer = static_cast<char*>(task_alloc(size, kAllocUninitShort));
    const int32_t length = wqTextFormat(buffer, size, "_testthread%*s", name_length, name);
    const int32_t v = switch_value(table, buffer, length);
    task_free(buffer);
    if (v > result) {
      result = v;
    }
  }
  return result;
}

void performance_thread_options(StatementNode* statements, PerformanceThreadSettings* settings,
                                const char* message_arg1, const char* message_arg2) {
  std::memset(settings, 0, sizeof *settings);
  int32_t found = 0;
  for (StatementNode* node = statements; node != nullptr; node = node->next) {
    if (std::memcmp(node->keyword, "PERFORM", 7) == 0) {
      settings->statement = node;
      ++found;
    }
  }
  if (found > 1) {
    wqMessageIssue(kMessageGroupThreads, kMsgPerformanceRepeated, message_arg1, message_arg2);
  }

  int32_t processors = 1;
  int64_t value = 0;
  if (host_cpucount_option(&value) && value != 0) {
    processors = value > 2147483647 ? 2147483647 : static_cast<int32_t>(value);
  }
  settings->cpu_count = processors;
  threads_read_options(&settings->threads, &settings->thread_count);

  const StatementNode* s = settings->statement;
  if (s == nullptr) {
    return;
  }
  namespace po = performance_opt;
  const auto bit = [s](OptionBit b) { return statement_bit(*s, b); };
  if (bit(po::kThreads)) {
    settings->threads = 1;
  }
  if (bit(po::kNoThreads)) {
    settings->threads = 0;
  }
  settings->flags[0] = bit(po::kFlag0) ? 1 : 0;
  settings->flags[1] = bit(po::kFlag1) ? 1 : 0;
  settings->flags[2] = bit(po::kFlag0) && !bit(po::kFlag2Off) ? 1 : 0;
  settings->flags[3] = bit(po::kFlag3) ? 1 : 0;
  settings->flags[4] = bit(po::kFlag4) ? 1 : 0;
  if (bit(po::kOneThread)) {
    settings->thread_count = 1;
  } else if (bit(po::kMostThreads)) {
    settings->thread_count = 1024;
  } else if (bit(po::kCpuCountActual)) {
    settings->thread_count = processors;
  } else if (s->options != nullptr && s->options[po::kCpuCountSlot].present) {
    settings->thread_count = truncated(s->options[po::kCpuCountSlot].value);
  }
}
