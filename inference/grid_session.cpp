/*
 * Reads grid settings from the host kernel's options into a record, and relays a child session's
 * output to the log of the current task. For the grid part, option texts are copied into pool
 * blocks or parsed as numbers, and a record that ends with no host count falls back to the local
 * thread settings. For the log part, runSessionCode builds a sink on its own stack, attaches it to
 * the session, runs the session and detaches the sink again. The sink's wide callback converts
 * text chunk by chunk with the transcoder held in the sink, while the narrow one passes bytes on
 * unconverted. Both end in print, which takes its format from fixed strings and the session's text
 * as an argument.
 */
#include "inference/grid_session.h"

#include <cstring>
#include <string>

#include "engine/kernel/pool.h"
#include "engine/kernel/wide_text.h"
#include "host/binding.h"
#include "host/services.h"

namespace {

constexpr int32_t kNamedPoolBlock = static_cast<int32_t>(0x80000000u);
constexpr int64_t kOptionBytes = 2048;
// A chunk of a wide line: at most 5460 units, so that even three bytes per
// unit fit the 16380-byte conversion buffer.
constexpr int64_t kChunkUnits = 5460;
constexpr int64_t kChunkBytes = 16380;
constexpr int64_t kNarrowChunk = 999;

// The option's 16-bit text, or false when the option does not exist.
bool option_text(const char16_t* key, std::u16string* out) {
  KernelInterface* k = module_kernel();
  if (k == nullptr || k->option_get == nullptr) return false;
  char16_t buffer[kOptionBytes / 2];
  // The size goes in as the buffer's capacity in bytes and comes back as the text's length in
  // bytes, hence the halving below: 12 bytes are 6 units.
  int64_t size = kOptionBytes;
  const auto key_length = static_cast<int32_t>(std::char_traits<char16_t>::length(key));
  if (k->option_get(k, key, key_length, kOptionTypeText, buffer, &size) != 0) return false;
  out->assign(buffer, static_cast<size_t>(size / 2));
  return true;
}

// A copy of the text in a block of the pool (its bytes plus 2, terminated);
// null when it cannot be had.
char16_t* text_copy(NamedPool* pool, const std::u16string& text) {
  const int64_t bytes = static_cast<int64_t>(text.size()) * 2;
  auto* block = static_cast<char16_t*>(pool_alloc(pool, bytes + 2, kNamedPoolBlock));
  if (block == nullptr) return nullptr;
  std::memcpy(block, text.data(), static_cast<size_t>(bytes));
  block[text.size()] = u'\0';
  return block;
}

// An empty text leaves the field and length as they were, which is null and 0 after the caller's
// memset. A failed allocation also gives null with length 0, so a null field never carries a
// nonzero length.
void keep_text(NamedPool* pool, const std::u16string& text, char16_t** field, int64_t* length) {
  if (text.empty()) return;
  *field = text_copy(pool, text);
  *length = *field != nullptr ? static_cast<int64_t>(text.size()) : 0;
}

// Takes the text by non-const reference because the parser upper-cases it in place.
int32_t parse_option(std::u16string& text) {
  return grid_number_parse(text.data(), static_cast<int64_t>(text.size()));
}

int32_t slot_return_zero(SessionLogSink* /*sink*/) { return 0; }

template <class... A>
void print(const SessionLogSink* sink, const char* format, A... args) {
  if ((sink->flags & kSinkFlagAltPrint) != 0) {
    wqTaskPrintfAlt(format, args...);
  } else {
    wqTaskPrintf(format, args...);
  }
}

// The level directive "%1z".."%3z" at the start of text, or null.
const char* level_directive(const char* text) {
  // For a one-character "%" this reads text[2] behind the terminator, so the caller's buffer must
  // hold at least three bytes; the terminator in text[1] then leads to null.
  if (text[0] != '%' || text[2] != 'z') return nullptr;
  switch (text[1]) {
    case '1':
      return "%1z%s";
    case '2':
      return "%2z%s";
    case '3':
      return "%3z%s";
    default:
      return nullptr;
  }
}

bool high_surrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool low_surrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// The chunk in the session encoding; without a transcoder, or when the
// conversion fails, ASCII units are kept and every other character becomes
// '?'. Returns the byte length.
int64_t convert_chunk(HostTranscoder* tc, const char16_t* units, int64_t n, char* out) {
  if (tc != nullptr) {
    int64_t length = 0;
    const int32_t rc = tc->transcode(tc, units, n * 2, out, kChunkBytes, &length, 0);
    // A partial conversion counts as success and its output is used. The length check keeps the
    // caller's terminator at out[length] inside its buffer of kChunkBytes + 1.
    if ((rc == 0 || rc == kTranscodePartial) && length >= 0 && length <= kChunkBytes) {
      return length;
    }
  }
  int64_t length = 0;
  for (int64_t i = 0; i < n; ++i) {
    const char16_t c = units[i];
    // Skips the second half of a pair so that one character gives one '?': 'A' followed by a
    // surrogate pair becomes "A?", while a lone surrogate gives its own '?'.
    if (high_surrogate(c) && i + 1 < n && low_surrogate(units[i + 1])) ++i;
    out[length++] = c < 0x80 ? static_cast<char>(c) : '?';
  }
  return length;
}

}  // namespace

int32_t grid_number_parse(char16_t* text, int64_t length) {
  if (text == nullptr || length <= 0) return 0;
  wtext_to_upper(text, length);
  int64_t value = 0;
  int64_t base = 10;
  // Stops at the first character that is no letter or digit and keeps the value so far, so "64 "
  // gives 64, whereas "64K" reaches the final else and gives 0.
  for (int64_t i = 0; i < length && wchar_is_alnum(text[i]) != 0; ++i) {
    const char16_t c = text[i];
    int64_t digit = -1;
    if (c >= u'0' && c <= u'9') {
      digit = c - u'0';
    } else if (c >= u'A' && c <= u'F') {
      digit = 10 + (c - u'A');
    } else if (c == u'X') {
      // Switches the base without resetting the value: "0x1F" goes 0, base 16, 1, then 1 * 16 + 15
      // = 31. Before an X, letters still count in base 10, so "1A" gives 1 * 10 + 10 = 20.
      base = 16;
      continue;
    } else {
      return 0;
    }
    value = value * base + digit;
    // Checked after each digit, so the 64-bit value cannot overflow: at most 2147483647 * 16 + 15
    // is ever formed.
    if (value > 2147483647) return 0;  // past the port's range: unreadable
  }
  return static_cast<int32_t>(value);
}

int32_t readGridOptions(HostTaskPool* /*task_pool*/, NamedPool* pool, GridOptionsRecord* record) {
  std::memset(record, 0, sizeof *record);
  record->size = sizeof *record;
  record->host_count = 0;
  record->reserved2 = 0;
  record->threads_per_host = 1;

  std::u16string text;
  // The second name is asked for only when the first option does not exist. A first option that
  // exists but is empty still opens this branch, with the host left null.
  if (option_text(u"OSENV.GRIDMASTER", &text) || option_text(u"OSENV.GRIDHOST", &text)) {
    keep_text(pool, text, &record->host, &record->host_length);
    if ((option_text(u"OSENV.GRIDMASTERPORT", &text) || option_text(u"OSENV.GRIDPORT", &text)) &&
        !text.empty()) {
      record->port = parse_option(text);
    }
    // Kept as text for the extension; never run.
    if (option_text(u"OSENV.GRIDRSHCOMMAND", &text)) {
      keep_text(pool, text, &record->remote_shell, &record->remote_shell_length);
    }
    if (option_text(u"OSENV.GRIDINSTALLLOC", &text)) {
      keep_text(pool, text, &record->install_location, &record->install_location_length);
    }
    if (option_text(u"OSENV.GRIDHOSTS", &text) || option_text(u"OSENV.GRIDPROCESSES", &text)) {
      record->host_count = parse_option(text);
    }
    if (option_text(u"OSENV.GRIDTHREADS", &text)) record->threads_per_host = parse_option(text);
  }
  // Also reached with a grid host named, when the host count is absent, 0 or unreadable; a
  // GRIDTHREADS value read above is then replaced by the local setting. With threading off the
  // result is 0, not 1.
  if (record->host_count == 0) {
    record->threads_per_host = 1;
    int64_t on = 0;
    if (wqKernelValueGetByNumber(svc::kKernelValueThreads, &on) == 0 && on != 0) {
      int64_t cpus = 0;
      wqKernelValueGetByNumber(svc::kKernelValueCpuCount, &cpus);
      record->threads_per_host = static_cast<int32_t>(static_cast<uint64_t>(cpus) & 0xFFFFFFFFu);
    } else {
      record->threads_per_host = 0;
    }
  }
  return 0;
}

int32_t session_log_wide_text(SessionLogSink* sink, const char16_t* text, int64_t units,
                              int32_t line_type) {
  if (units <= 0 || text == nullptr) return 0;
  const char* prefixed = nullptr;  // the line type's level, with "%s"
  // Cuts the text up to the first colon and one blank after it, and lets a level directive stand
  // in for it: "NOTE: done" is cut to "done". A line without a colon is printed whole, and one
  // with nothing after the colon prints nothing.
  if ((sink->flags & kSinkFlagStripName) != 0 && line_type != 0 && line_type != 1) {
    const char16_t* colon =
        std::char_traits<char16_t>::find(text, static_cast<size_t>(units), u':');
    if (colon != nullptr) {
      int64_t start = colon - text + 1;
      if (start < units && text[start] == u' ') ++start;
      if (start >= units) return 0;
      text += start;
      units -= start;
      prefixed = line_type == 2 ? "%3z%s" : line_type == 3 ? "%2z%s" : "%1z%s";
    }
  }
  static thread_local char buffer[kChunkBytes + 1];
  while (units > 0) {
    int64_t n = units < kChunkUnits ? units : kChunkUnits;
    // A full chunk that would end in the first half of a surrogate pair gives that unit to the
    // next chunk, 5459 units instead of 5460. The n > 1 test ensures that each pass still consumes
    // something.
    if (n < units && n > 1 && high_surrogate(text[n - 1])) --n;  // keep a pair whole
    const int64_t length = convert_chunk(sink->transcoder, text, n, buffer);
    buffer[length] = '\0';
    text += n;
    units -= n;
    if ((sink->flags & kSinkFlagFormats) != 0) {
      // A line that ends in eight 0x05 bytes asks for an output refresh.
      if (length >= 8 && std::memcmp(buffer + length - 8, "\5\5\5\5\5\5\5\5", 8) == 0) {
        wqOutputRefresh(sink->task_pool);
        continue;
      }
      // The line's own level directive is taken as the level; the rest of
      // the line is text.
      if (prefixed == nullptr) {
        // The directive is matched against fixed formats and its three characters are skipped, so
        // percent signs in the rest of the line stay plain text.
        if (const char* own = level_directive(buffer)) {
          print(sink, own, buffer + 3);
          continue;
        }
      }
    }
    print(sink, prefixed != nullptr ? prefixed : "%s", buffer);
  }
  return 0;
}

// Copies the text into pieces of at most 999 bytes because print needs a terminated string: 2000
// bytes go out as 999, 999 and 2. A null text or a count of 0 or less prints nothing.
int32_t session_log_narrow_text(SessionLogSink* sink, const char* text, int64_t bytes) {
  char buffer[kNarrowChunk + 1];
  while (text != nullptr && bytes > 0) {
    const int64_t n = bytes < kNarrowChunk ? bytes : kNarrowChunk;
    std::memcpy(buffer, text, static_cast<size_t>(n));
    buffer[n] = '\0';
    print(sink, "%s", buffer);
    text += n;
    bytes -= n;
  }
  return 0;
}

int32_t runSessionCode(HostTaskPool* task_pool, ChildSession* session, int32_t flags) {
  if (session == nullptr || session->has_output(session, session, flags) == 0) return 0;
  KernelInterface* k = module_kernel();
  int64_t encoding = kEncodingUtf8;
  int64_t size = sizeof encoding;
  if (k == nullptr || k->option_get == nullptr ||
      k->option_get(k, u"WQNLS.KPE_SESSION_CEI", 21, kOptionTypeInteger, &encoding, &size) != 0) {
    // Set again because the failed call may have changed the variable.
    encoding = kEncodingUtf8;  // the host's session encoding
  }
  HostTranscoder* tc = k != nullptr && k->nls != nullptr && k->nls->output_transcoder_create
                           ? k->nls->output_transcoder_create(k->nls, encoding, 0, 0)
                           : nullptr;
  SessionLogSink sink{};
  sink.tag = kSessionSinkTag;
  sink.slot2 = &slot_return_zero;
  sink.slot3 = &slot_return_zero;
  sink.narrow_text = &session_log_narrow_text;
  sink.wide_text = &session_log_wide_text;
  sink.task_pool = task_pool;
  sink.transcoder = tc;
  sink.flags = flags;
  // The session holds a pointer to the local sink from here on. On refusal the transcoder is
  // destroyed before returning, since no later step would do it.
  if (session->set_sink(session, kSessionSinkMode, 0, &sink, 0, 0, 0, 0, 0) != 0) {
    if (tc != nullptr) tc->destroy(tc);
    return kSessionSinkRefused;
  }
  session->run(session);
  // Must come before the transcoder is destroyed and before the function returns, otherwise the
  // session would keep a pointer to a dead stack object.
  session->set_sink(session, kSessionSinkMode, 0, nullptr, 0, 0, 0, 0, 0);
  if (tc != nullptr) tc->destroy(tc);
  return 0;
}
