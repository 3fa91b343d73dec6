#include "qorhost/output/output_services.h"

#include <cstdarg>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/services.h"
#include "host/status.h"
#include "qorhost/format.h"
#include "qorhost/formats.h"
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
// One pending line per destination; ending a line writes it to the log (plain,
// without a level) or to the print file, whose lines the host keeps for the
// listing of the step. The default destination is the print file.

namespace {

constexpr int32_t kLog = -1;
constexpr int32_t kPrint = -2;

struct LineOutput {
  std::mutex lock;
  int32_t selected = kPrint;
  std::string log_line;
  std::string print_line;
  std::vector<std::string> print_lines;
  std::string& pending() { return selected == kLog ? log_line : print_line; }
};
LineOutput& lines() {
  static LineOutput l;
  return l;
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
  l.pending().append(text, static_cast<size_t>(length));
  return 0;
}

int32_t svc_text_put_repeat(void* /*line*/, char character, int32_t count) {
  if (count < 0) return -1;
  LineOutput& l = lines();
  std::lock_guard<std::mutex> hold(l.lock);
  l.pending().append(static_cast<size_t>(count), character);
  return 0;
}

int32_t svc_int_put(void* /*line*/, int64_t value, int32_t width) {
  std::string digits = std::to_string(value);
  const auto w = static_cast<size_t>(width < 0 ? -width : width);
  if (digits.size() < w) {
    const std::string fill(w - digits.size(), ' ');
    digits = width < 0 ? digits + fill : fill + digits;
  }
  LineOutput& l = lines();
  std::lock_guard<std::mutex> hold(l.lock);
  l.pending() += digits;
  return 0;
}

int32_t svc_line_end(void* /*line*/) {
  LineOutput& l = lines();
  std::string text;
  bool to_log = false;
  {
    std::lock_guard<std::mutex> hold(l.lock);
    to_log = l.selected == kLog;
    text = std::move(l.pending());
    l.pending().clear();
    if (!to_log) {
      l.print_lines.push_back(std::move(text));
      return 0;
    }
  }
  Session::current().log_line(std::nullopt, std::move(text));
  return 0;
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
