/*
 * Reads and writes the kernel's named options and uses them to filter the generators' messages.
 * The readers share one pattern: settle the key length, ask the kernel, fall back to the default
 * when the option is absent, report other failures, and trace when the debug option is on. Keyword
 * lookup builds on the text reader and the message budget on the integer reader. rng_message
 * combines both to settle a message's level, compare it with a threshold and charge a budget
 * before issuing it.
 */
#include "random/options.h"

#include <algorithm>
#include <cstdarg>

#include "engine/kernel/kernel_requests.h"
#include "engine/kernel/text.h"
#include "engine/kernel/wide_text.h"
#include "host/binding.h"

namespace {

constexpr char16_t kDebugKey[] = u"OSENV.QOR_WQNR_DEBUG";
constexpr char16_t kGetRoutine[] = u"wqNameValueGet";
constexpr char16_t kSetRoutine[] = u"wqNameValueSet";

KernelInterface* kernel() { return module_kernel(); }

int32_t key_len(const char16_t* key, int32_t key_length) {
  // A length of 0 or less means that the key is zero-terminated and is to be measured.
  return key_length > 0 ? key_length : wcslen_or_zero(key);
}

// Asks the kernel directly: the readers below call this function, so using one of them here would
// recurse without end.
bool tracing() {
  KernelInterface* k = kernel();
  return k != nullptr && k->option_test != nullptr &&
         k->option_test(k, kDebugKey, wcslen_or_zero(kDebugKey)) != 0;
}

uint32_t option_get(const char16_t* key, int32_t n, int32_t type, void* buffer, int64_t* size) {
  KernelInterface* k = kernel();
  if (k == nullptr || k->option_get == nullptr) {
    // A missing kernel looks like an absent option, so readers return their defaults without a
    // report.
    return kKernelOptionAbsent;
  }
  return static_cast<uint32_t>(k->option_get(k, key, n, type, buffer, size));
}

uint32_t option_set(const char16_t* key, int32_t n, int32_t type, const void* value, int64_t size) {
  KernelInterface* k = kernel();
  if (k == nullptr || k->option_set == nullptr) {
    // A write that cannot be made is a failure, unlike a read, so the caller gets an error status
    // to report.
    return kKernelNullArgument;
  }
  return static_cast<uint32_t>(k->option_set(k, key, n, 1, type, value, size, 0, 0));
}

// Prints "<kernel routine> failed for <key> in <reader>", issues the kernel's
// status, and the print's own status when it failed.
void report_option_failure(const char16_t* routine, const char16_t* key, int32_t n,
                           const char* reader, uint32_t status) {
  WqMessageService* ms = kernel_message_service();
  const int32_t r = msgsvc_print(ms, 4, u"%s failed for %.*S in %hs", 0, routine, n, key, reader);
  msgsvc_issue(ms, 4, status);
  if (r != 0) {
    msgsvc_issue(ms, 4, static_cast<uint32_t>(r));
  }
}

bool wrong_type(uint32_t status) {
  return status == kKernelOptionWrongType || status == 0x803fc009u;
}

// Reads an option as text into buffer of capacity units (the zero included).
int32_t read_text(const char16_t* key, int32_t n, char16_t* buffer, int32_t capacity,
                  const char* reader, bool trace) {
  // Emptied before any early return, so a caller with room for one unit gets a terminated text.
  if (capacity >= 1) {
    buffer[0] = 0;
  }
  if (capacity < 2 || key == nullptr) {
    return 0;
  }
  // The kernel counts in bytes, and one unit is held back for the zero: a capacity of 100 offers
  // 198 bytes. The terminator below stays in bounds as long as the size returned is no larger than
  // the size offered.
  int64_t size = 2 * static_cast<int64_t>(capacity - 1);
  const uint32_t st = option_get(key, n, kOptionTypeText, buffer, &size);
  int32_t length = 0;
  if (st == 0) {
    length = static_cast<int32_t>(size / 2);
    buffer[length] = 0;
  } else if (st != kKernelOptionAbsent) {
    // Clears whatever a failed read may have left, so the trace and the caller see an empty text.
    buffer[0] = 0;
    report_option_failure(kGetRoutine, key, n, reader, st);
  }
  if (trace) {
    msgsvc_print(kernel_message_service(), 1, u"%hs(%.*S)='%s'", 0, reader, n, key, buffer);
  }
  return length;
}

// The integer read of wqnrlget, with the name its traces carry.
int64_t read_integer(const char16_t* key, int32_t n, int64_t default_value, const char* reader,
                     bool trace) {
  int64_t value = default_value;
  int64_t size = 8;
  const uint32_t st = option_get(key, n, kOptionTypeInteger, &value, &size);
  // The option exists but is not stored as an integer, so it is read again as text and parsed; a
  // value stored as the text "12" gives 12.
  if (wrong_type(st)) {
    char16_t text[100];
    read_text(key, n, text, 100, reader, trace);
    const int64_t parsed = parse_option_integer(text);
    if (parsed == kOptionIntegerInvalid) {
      value = default_value;
      msgsvc_issue(kernel_message_service(), 4, kRngOptionNotInteger, wcslen_or_zero(text), text, n,
                   key, kOptionIntegerInvalid, -kOptionIntegerInvalid);
    } else {
      value = parsed;
    }
  } else if (st != 0) {
    // Restores the default, since the failed read was given the address of value.
    value = default_value;
    if (st != kKernelOptionAbsent) {
      report_option_failure(kGetRoutine, key, n, reader, st);
    }
  }
  if (trace) {
    msgsvc_print(kernel_message_service(), 1, u"%hs(%.*S)=%lli", 0, reader, n, key,
                 static_cast<long long>(value));
  }
  return value;
}

struct Keyword {
  const char16_t* word;
  int32_t value;
};

int32_t look_up(const char16_t* key, int32_t key_length, int32_t default_value,
                const Keyword* words, int32_t count) {
  const bool trace = tracing();
  WqMessageService* ms = kernel_message_service();
  // The length is settled once here, so the calls below do not measure the key again.
  const int32_t n = key_len(key, key_length);
  char16_t text[100];
  wqnrtget(key, n, text, 100);
  const int32_t len = wtext_trimmed_length(text, wcslen_or_zero(text));
  // Only the option's text is raised to upper case, so the keywords passed in must already be in
  // upper case to match.
  wtext_to_upper(text, len);
  int32_t result = default_value;
  // An absent, empty or blank option counts as matched and gives the default without a message.
  bool matched = len == 0;
  for (int32_t i = 0; !matched && i < count; ++i) {
    const int32_t wl = wcslen_or_zero(words[i].word);
    // Lengths are compared first, which keeps std::equal inside the keyword and stops "ERROR" from
    // matching "ERRORS".
    const bool equal = wl == len && std::equal(text, text + len, words[i].word);
    if (equal) {
      matched = true;
      result = words[i].value;
    }
    if (trace) {
      msgsvc_print(ms, 1,
                   equal ? u"%hs(%.*S) '%.*S' == '%.*S' %i" : u"%hs(%.*S) '%.*S' != '%.*S' %i", 0,
                   "wqnrlook", n, key, len, text, wl, words[i].word, words[i].value);
    }
  }
  if (!matched) {
    const int32_t r = msgsvc_issue(ms, 4, kRngOptionNoKeyword, len, text, n, key);
    // Writes the option back with a size of 0. A failure of this write is reported but does not
    // change the result, which stays the default.
    const uint32_t st = option_set(key, n, kOptionTypeText, text, 0);
    if (st != 0) {
      report_option_failure(kSetRoutine, key, n, "wqnrtset", st);
    }
    if (r != 0) {
      msgsvc_issue(ms, 4, static_cast<uint32_t>(r));
    }
  }
  if (trace) {
    msgsvc_print(ms, 1, u"%hs(%.*S)=%i '%.*S'", 0, "wqnrlook", n, key, result, len, text);
  }
  return result;
}

}  // namespace

int32_t wqnrtget(const char16_t* key, int32_t key_length, char16_t* buffer, int32_t capacity) {
  return read_text(key, key_len(key, key_length), buffer, capacity, "wqnrtget", tracing());
}

int64_t wqnrlget(const char16_t* key, int32_t key_length, int64_t default_value) {
  return read_integer(key, key_len(key, key_length), default_value, "wqnrlget", tracing());
}

double wqnrdget(const char16_t* key, int32_t key_length, double default_value) {
  const bool trace = tracing();
  const int32_t n = key_len(key, key_length);
  double value = default_value;
  int64_t size = 8;
  const uint32_t st = option_get(key, n, kOptionTypeDouble, &value, &size);
  // There is no second attempt as text here: an option of another type is reported like any other
  // failure and the default is returned.
  if (st != 0) {
    value = default_value;
    if (st != kKernelOptionAbsent) {
      report_option_failure(kGetRoutine, key, n, "wqnrdget", st);
    }
  }
  if (trace) {
    msgsvc_print(kernel_message_service(), 1, u"%hs(%.*S)=%20g", 0, "wqnrdget", n, key, value);
  }
  return value;
}

// Counts an option down by one at each call and returns the new value; callers treat a negative
// result as used up. With a default of 100 and no option set, the first call stores and returns
// 100 without subtracting, later calls return 99, 98 and so on to 0, and from then on the result
// is -1. That makes 101 calls with a result of 0 or more.
int32_t wqnrlimit(const char16_t* key, int32_t key_length, int32_t default_value) {
  const bool trace = tracing();
  WqMessageService* ms = kernel_message_service();
  const int32_t n = key_len(key, key_length);
  KernelInterface* k = kernel();
  int64_t b = default_value;
  if (k != nullptr && k->option_test != nullptr && k->option_test(k, key, n) != 0) {
    b = read_integer(key, n, -666, "wqnrlimit", trace);
    // -666 is passed as the default to mark a value that could not be read; the budget is then
    // taken as 100, so this call gives 99.
    if (b == -666) {
      if (trace) {
        msgsvc_print(ms, 4,
                     u"wqNameValueGet failed for %.*S in %hs. The existing value may not be a "
                     u"WQChar string or QORLONG.",
                     0, n, key, "wqnrlimit");
      }
      b = 100;
    }
    b -= 1;
    // Reached on the step from 1 to 0, so the notice comes once, with the last permitted call, and
    // not on the later ones at -1.
    if (b == 0) {
      msgsvc_issue(ms, 2, kRngBudgetUsedUp, n, key);
    }
    // Holds the stored value at -1 instead of letting it sink further with every call.
    if (b < -1) {
      b = -1;
    }
  }
  uint32_t st = option_set(key, n, kOptionTypeInteger, &b, 8);
  if (trace && st == 0) {
    msgsvc_print(ms, 1, u"%hs(%.*S)=%lli", 0, "wqnrlset", n, key, static_cast<long long>(b));
  }
  // The option does not accept an integer, so the number is written as text, which read_integer
  // can parse at the next call.
  if (wrong_type(st)) {
    // The longest 64-bit integer, sign included, takes 20 characters, so 25 units hold it with its
    // zero.
    char16_t text[25];
    int32_t length = 0;
    msgsvc_write_formatted(ms, u"%lli", 0, text, 25, &length, static_cast<long long>(b));
    if (ms == nullptr) {
      length = 0;
    }
    if (trace) {
      msgsvc_issue(ms, 4, st);
      msgsvc_print(ms, 1, u"%hs(%.*S)='%.*S'", 0, "wqnrlset", n, key, length, text);
    }
    // The text length is passed in bytes, two for each unit.
    st = option_set(key, n, kOptionTypeText, text, 2 * static_cast<int64_t>(length));
  }
  if (st != 0) {
    report_option_failure(kSetRoutine, key, n, "wqnrlset", st);
    msgsvc_issue(ms, 4, st);
  }
  if (trace) {
    msgsvc_print(ms, 1, u"%hs(%.*S)=%lli", 0, "wqnrlimit", n, key, static_cast<long long>(b));
  }
  return static_cast<int32_t>(b);
}

// The arguments after the default are pairs of a keyword and an int32_t, ended by a null pointer.
// That pointer must be passed as a const char16_t*, as the callers' cast ensures, because va_arg
// reads it with that type.
int32_t wqnrlook(const char16_t* key, int32_t key_length, int32_t default_value, ...) {
  Keyword words[32];
  int32_t count = 0;
  va_list ap;
  va_start(ap, default_value);
  for (;;) {
    const char16_t* w = va_arg(ap, const char16_t*);
    if (w == nullptr) {
      break;
    }
    const int32_t v = va_arg(ap, int32_t);
    // Pairs beyond 32 are still read, so that the end marker is found, but they are not kept.
    if (count < 32) {
      words[count++] = {w, v};
    }
  }
  va_end(ap);
  return look_up(key, key_length, default_value, words, count);
}

// Accepts spaces, an optional sign, at least one digit, an optional point followed by zeros only,
// and spaces again. " +12.00 " gives 12; "12.5", "-" and an empty text are invalid.
int64_t parse_option_integer(const char16_t* text) {
  if (text == nullptr) {
    return kOptionIntegerInvalid;
  }
  const char16_t* p = text;
  while (*p == u' ') {
    ++p;
  }
  bool negative = false;
  if (*p == u'-' || *p == u'+') {
    negative = *p == u'-';
    ++p;
  }
  if (*p < u'0' || *p > u'9') {
    return kOptionIntegerInvalid;
  }
  // A double holds every integer up to this limit exactly, so the conversion at the end loses
  // nothing.
  constexpr double kLimit = 9007199254740992.0;  // 2^53
  double value = 0.0;
  bool over = false;
  for (; *p >= u'0' && *p <= u'9'; ++p) {
    value = value * 10.0 + (*p - u'0');
    // Holding the value at the limit keeps long digit strings from growing out of the integer
    // range. Twenty nines give 9007199254740992; the same with a minus sign is rejected below.
    if (value > kLimit) {
      over = true;
      value = kLimit;
    }
  }
  if (*p == u'.') {
    ++p;
    while (*p == u'0') {
      ++p;
    }
  }
  while (*p == u' ') {
    ++p;
  }
  // Anything left over, such as a nonzero decimal or a unit, makes the whole text invalid rather
  // than cutting it short.
  if (*p != 0 || (over && negative)) {
    return kOptionIntegerInvalid;
  }
  const auto whole = static_cast<int64_t>(value);
  return negative ? -whole : whole;
}

int32_t rng_message(int32_t level, uint32_t code, ...) {
  WqMessageService* ms = kernel_message_service();
  if (ms == nullptr) {
    return 0;
  }
  // Only levels 0 and 1 can be changed by the severity option; without it the level stays as the
  // caller gave it.
  if (level < 2) {
    level = wqnrlook(u"OSENV.QOR_RNG_SEVERITY", -1, level, u"ERROR", 4, u"ERRORS", 4, u"WARN", 3,
                     u"WARNING", 3, u"WARNINGS", 3, u"NOTE", 2, u"NOTES", 2, u"YES", 2, u"INFO", 1,
                     u"ALL", 0, static_cast<const char16_t*>(nullptr));
  }
  // Without the option the threshold is 4, so notes and warnings stay silent. NO and NONE raise it
  // to 9, above the other keyword levels.
  const int32_t threshold =
      wqnrlook(u"OSENV.QOR_RNG_MESSAGES", -1, 4, u"NO", 9, u"NONE", 9, u"ERROR", 4, u"ERRORS", 4,
               u"WARN", 3, u"WARNING", 3, u"WARNINGS", 3, u"NOTE", 2, u"NOTES", 2, u"YES", 2,
               u"INFO", 1, u"ALL", 0, static_cast<const char16_t*>(nullptr));
  // Tested before the budgets, so a message that is filtered out does not use one up.
  if (level < threshold) {
    return 0;
  }
  // Levels up to 2 share the note budget and go out as 2; higher ones draw on a separate error
  // budget, so many notes cannot silence errors.
  if (level <= 2) {
    if (wqnrlimit(u"OSENV.QOR_RNG_NOTE_LIMIT", -1, 100) < 0) {
      return 0;
    }
    level = 2;
  } else if (wqnrlimit(u"OSENV.QOR_RNG_ERROR_LIMIT", -1, 100) < 0) {
    return 0;
  }
  // The argument list is opened only after the last early return, so each va_start has its va_end.
  va_list ap;
  va_start(ap, code);
  const int32_t r = msgsvc_issue_va(ms, level, code, &ap);
  va_end(ap);
  // A failed issue is reported straight to the message service; going through rng_message again
  // could recurse and would charge the budget twice.
  if (r != 0) {
    msgsvc_issue(ms, 4, static_cast<uint32_t>(r));
  }
  return r;
}
