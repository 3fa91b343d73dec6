#include "qorhost/output/output_services.h"

#include <cstdarg>
#include <cstring>
#include <optional>
#include <string>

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

}  // namespace qor
