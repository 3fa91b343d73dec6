#include "qorhost/output/output_services.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/services.h"
#include "host/status.h"
#include "qorhost/code_services.h"
#include "qorhost/format.h"
#include "qorhost/formats.h"
#include "qorhost/output/output_system.h"
#include "qorhost/session.h"

namespace qor {

namespace {

// The host's number of its default number format (BEST).
constexpr int32_t kDefaultNumberFormat = 99;
constexpr int32_t kMaxNumberWidth = 32;
// The number wqFormatLookup gives the DATETIME format (seconds since
// 1970-01-01, shown as date and time).
constexpr int32_t kDatetimeFormatNumber = 4;

}  // namespace

int32_t svc_number_format(double value, int32_t width, int32_t format, char* buffer) {
  if (buffer == nullptr || width < 1 || width > kMaxNumberWidth) {
    Session::current().internal_error("wqNumberFormat: width " + std::to_string(width) +
                                      " outside 1.." + std::to_string(kMaxNumberWidth));
    return -1;
  }
  if (format == kDatetimeFormatNumber) {
    const std::string text = format_number(FormatObject::Kind::Datetime, value, width, 0);
    std::memcpy(buffer, text.data(), static_cast<size_t>(width));
    return 0;
  }
  if (format != kDefaultNumberFormat) {
    Session::current().internal_error("wqNumberFormat: format number " + std::to_string(format) +
                                      " is not known");
    return kStatusMethodNotFound;
  }
  const std::string text = format_number(FormatObject::Kind::Best, value, width, 0);
  std::memcpy(buffer, text.data(), static_cast<size_t>(width));
  return 0;
}

// One log line. A leading level directive "%Nz" gives the line its level (1 a
// note, 2 a warning, 3 an error) and takes one blank after it with it; a line
// without one is written plain. The rest is formatted as the host's
// formatting does.
int32_t svc_log_printf(const char* format, ...) {
  if (format == nullptr) {
    return -1;
  }
  std::optional<Severity> level;
  const char* rest = format;
  if (rest[0] == '%' && rest[1] >= '1' && rest[1] <= '3' && rest[2] == 'z') {
    level = rest[1] == '1' ? Severity::Note : rest[1] == '2' ? Severity::Warning : Severity::Error;
    rest += 3;
    if (*rest == ' ') {
      ++rest;
    }
  }
  va_list ap;
  va_start(ap, format);
  std::string text = format_va(rest, -1, &ap, nullptr);
  va_end(ap);
  Session::current().log_line(level, std::move(text));
  return 0;
}

// --- line output ------------------------------------------------------------------------
//
// One line state (an OutputFileSettings) per destination, the log and the
// print file; the default destination is the print file. Characters are put
// into the state's buffer from position 1 on, by the host or by the module
// itself; ending a line writes the margin's blanks and the characters to the
// log (plain, without a level) or to the print file, whose lines go into the
// current step's document (kept for take_print_file_lines between steps).

namespace {

constexpr int32_t kLog = -1;
constexpr int32_t kPrint = -2;
constexpr int32_t kDefaultLineSize = 100;

struct LineState {
  OutputFileSettings record{};
  std::vector<char> storage;
  // The margin of the current line, taken when its first character came
  // (0 while none is taken): a margin changed during a line counts from the
  // next line on.
  int32_t line_margin = 0;
  LineState() {
    record.line_size = kDefaultLineSize;
    record.margin = 1;
    record.column_word = 8;
    storage.assign(static_cast<size_t>(kLineBufferReserve) + 2, ' ');
    record.buffer = storage.data();
  }
};

struct LineOutput {
  std::mutex lock;
  int32_t selected = kPrint;
  LineState log;
  LineState print;
  std::vector<std::string> print_lines;
  LineState& state(int32_t destination) { return destination == kLog ? log : print; }
  LineState& pending() { return state(selected); }
};
LineOutput& lines() {
  static LineOutput l;
  return l;
}

// Room for extra more characters after the current ones (and position 0),
// and the reserve the module may fill directly after them.
void reserve(LineState& s, size_t extra) {
  const size_t length = s.record.length > 0 ? static_cast<size_t>(s.record.length) : 0;
  const size_t need = length + extra + static_cast<size_t>(kLineBufferReserve) + 2;
  if (need <= s.storage.size()) return;
  s.storage.resize(std::max(need, 2 * s.storage.size()), ' ');
  s.record.buffer = s.storage.data();
}

void put(LineState& s, const char* text, size_t n) {
  if (s.record.length < 0) s.record.length = 0;
  if (s.record.length == 0 || s.line_margin == 0) s.line_margin = s.record.margin;
  reserve(s, n);
  std::memcpy(s.record.buffer + s.record.length + 1, text, n);
  s.record.length += static_cast<int32_t>(n);
}

// The ended line's text: the margin's blanks, then the characters put.
std::string take_line(LineState& s) {
  std::string text;
  const int32_t length = std::max(s.record.length, 0);
  if (length > 0) {
    const int32_t margin = std::max(s.line_margin > 0 ? s.line_margin : s.record.margin, 1);
    text.assign(static_cast<size_t>(margin - 1), ' ');
    reserve(s, 0);
    text.append(s.record.buffer + 1, static_cast<size_t>(length));
  }
  s.record.length = 0;
  s.line_margin = 0;
  return text;
}

void write_line(bool to_log, std::string text) {
  if (to_log) {
    Session::current().log_line(std::nullopt, std::move(text));
    return;
  }
  // While a route is in effect the print file's lines go to its file.
  if (route_line(text)) return;
  if (Session::active() && Session::current().output().add_host_text_line(text)) return;
  LineOutput& l = lines();
  std::lock_guard<std::mutex> hold(l.lock);
  l.print_lines.push_back(std::move(text));
}

}  // namespace

int32_t svc_output_select(void* /*object*/, int32_t destination) {
  LineOutput& l = lines();
  std::lock_guard<std::mutex> hold(l.lock);
  const int32_t before = l.selected == kPrint ? 0 : l.selected;
  l.selected = destination == kLog ? kLog : kPrint;
  return before;
}

int32_t svc_text_put(void* /*line*/, const char* text, int32_t length, int32_t /*flag*/) {
  if (text == nullptr || length < 0) return -1;
  LineOutput& l = lines();
  std::lock_guard<std::mutex> hold(l.lock);
  put(l.pending(), text, static_cast<size_t>(length));
  return 0;
}

int32_t svc_text_put_repeat(void* /*line*/, char character, int32_t count) {
  if (count < 0) return -1;
  const std::string text(static_cast<size_t>(count), character);
  return svc_text_put(nullptr, text.data(), count, 0);
}

int32_t svc_int_put(void* /*line*/, int64_t value, int32_t width) {
  std::string digits = std::to_string(value);
  const auto w = static_cast<size_t>(width < 0 ? -width : width);
  if (digits.size() < w) {
    const std::string fill(w - digits.size(), ' ');
    digits = width < 0 ? digits + fill : fill + digits;
  }
  return svc_text_put(nullptr, digits.data(), static_cast<int32_t>(digits.size()), 0);
}

int32_t svc_line_end(void* /*line*/) {
  LineOutput& l = lines();
  std::string text;
  bool to_log = false;
  {
    std::lock_guard<std::mutex> hold(l.lock);
    to_log = l.selected == kLog;
    text = take_line(l.pending());
  }
  write_line(to_log, std::move(text));
  return 0;
}

OutputFileSettings* svc_print_file_info(void* /*object*/, int32_t /*which*/) {
  return &lines().print.record;
}

OutputFileSettings* svc_log_file_info(void* /*object*/) { return &lines().log.record; }

OutputFileSettings* selected_line() { return &lines().pending().record; }

int32_t line_put_text(const std::string& text) {
  return svc_text_put(nullptr, text.data(), static_cast<int32_t>(text.size()), 0);
}

int32_t svc_output_refresh(void* /*task_pool*/) { return 0; }

int32_t svc_text_printf_to(void* line, const char* format, ...) {
  if (format == nullptr) return -1;
  va_list ap;
  va_start(ap, format);
  const std::string text = format_va(format, -1, &ap, nullptr);
  va_end(ap);
  return svc_text_put(line, text.data(), static_cast<int32_t>(text.size()), 0);
}

int32_t svc_line_end_alt() { return svc_line_end(nullptr); }

std::vector<std::string> take_print_file_lines() {
  LineOutput& l = lines();
  std::lock_guard<std::mutex> hold(l.lock);
  return std::exchange(l.print_lines, {});
}

}  // namespace qor
