#include "qorhost/output/output_services.h"

#include <cstdarg>
#include <cstring>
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

}  // namespace

int32_t svc_number_format(double value, int32_t width, int32_t format, char* buffer) {
  if (buffer == nullptr || width < 1 || width > kMaxNumberWidth) {
    Session::current().internal_error("wqNumberFormat: width " + std::to_string(width) +
                                      " outside 1.." + std::to_string(kMaxNumberWidth));
    return -1;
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

// Everything but "%Nz" as the host's formatting does.
int32_t svc_log_printf(const char* format, ...) {
  if (format == nullptr) {
    return -1;
  }
  std::string expanded;
  for (const char* p = format; *p != '\0'; ++p) {
    if (*p == '%' && p[1] == '%') {
      expanded += "%%";
      ++p;
      continue;
    }
    if (*p == '%') {
      const char* q = p + 1;
      int n = 0;
      while (*q >= '0' && *q <= '9') {
        n = n * 10 + (*q - '0');
        ++q;
      }
      if (*q == 'z') {
        expanded.append(static_cast<size_t>(n), ' ');
        p = q;
        continue;
      }
    }
    expanded += *p;
  }
  va_list ap;
  va_start(ap, format);
  const std::string text = format_va(expanded.c_str(), -1, &ap, nullptr);
  va_end(ap);
  Session::current().issue_message(kGroupHost, kMsgLogLine, text.c_str());
  return 0;
}

}  // namespace qor
