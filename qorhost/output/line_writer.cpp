// The formatted line output of the scoring-code writer: wqLinePrintf and
// wqTextPrintf format into the selected destination's current line with the
// host's conversions and three of the writer's own ("%*v" names, "%w" break
// points, "%*.*f" numbers in a host number format), and wqTextToHex.
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/missing.h"
#include "qorhost/format.h"
#include "qorhost/output/document.h"
#include "qorhost/output/output_services.h"

namespace qor {

namespace {

constexpr int32_t kBestCode = 99;
constexpr int32_t kFixedFormatNumber = 3;  // "F", as wqFormatLookup numbers it
constexpr int kMaxDigits = 17;

bool name_start(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}
bool name_char(unsigned char c) { return name_start(c) || (c >= '0' && c <= '9'); }

}  // namespace

// A name as the generated code writes it: a valid name (a letter or "_", then
// letters, digits and "_", at most 32 characters) as it stands; any other
// text as a name literal, quoted with its quotes doubled and followed by n.
// Trailing blanks do not count.
std::string line_name_text(const char* name, int64_t length) {
  std::string text;
  if (name != nullptr && length > 0) text.assign(name, static_cast<size_t>(length));
  while (!text.empty() && text.back() == ' ') text.pop_back();
  bool valid = !text.empty() && text.size() <= 32 && name_start(text[0]);
  for (size_t i = 1; valid && i < text.size(); ++i) valid = name_char(text[i]);
  if (valid) return text;
  std::string literal = "'";
  for (const char c : text) {
    literal += c;
    if (c == '\'') literal += '\'';
  }
  return literal + "'n";
}

// The shortest text of %.Pg (P from 1 to 17) that reads back as the value.
std::string shortest_number(double value) {
  char buf[64];
  for (int p = 1; p <= kMaxDigits; ++p) {
    std::snprintf(buf, sizeof buf, "%.*g", p, value);
    if (std::strtod(buf, nullptr) == value) break;
  }
  return buf;
}

namespace {

// An exponent without "+" and leading zeros: 1.5e-04 -> 1.5e-4.
std::string compact_exponent(std::string text) {
  const size_t e = text.find('e');
  if (e == std::string::npos) return text;
  std::string mantissa = text.substr(0, e);
  std::string exponent = text.substr(e + 1);
  std::string sign;
  if (!exponent.empty() && (exponent[0] == '+' || exponent[0] == '-')) {
    if (exponent[0] == '-') sign = "-";
    exponent.erase(0, 1);
  }
  while (exponent.size() > 1 && exponent[0] == '0') exponent.erase(0, 1);
  return mantissa + "e" + sign + exponent;
}

// The value with p significant digits in at most width characters, in the
// shortest of its plain and exponent forms; empty when none fits.
std::string digits_in_width(double value, int p, int32_t width) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*g", p, value);
  std::string best = compact_exponent(buf);
  std::snprintf(buf, sizeof buf, "%.*e", p - 1, value);
  const std::string exponent_form = compact_exponent(buf);
  if (exponent_form.size() < best.size()) best = exponent_form;
  return static_cast<int32_t>(best.size()) <= width ? best : std::string();
}

}  // namespace

// A number in width characters by a host number format code: 99 the best
// form with up to 17 significant digits that fits the width; 100 n + d the
// format numbered n with d decimals (n = 3 fixed notation, any other the
// best form). A missing value is its missing code. Aligned left with left.
std::string line_number_text(double value, int32_t width, int32_t code, bool left) {
  std::string text;
  if (missing::is_missing(value)) {
    text = output::missing_code(value);
  } else if (code != kBestCode && code / 100 == kFixedFormatNumber) {
    char buf[400];
    std::snprintf(buf, sizeof buf, "%.*f", code % 100, value);
    text = buf;
  } else {
    text = shortest_number(value);
    for (int p = kMaxDigits; width > 0 && static_cast<int32_t>(text.size()) > width && p >= 1;
         --p) {
      const std::string fitted = digits_in_width(value, p, width);
      if (!fitted.empty()) {
        text = fitted;
        break;
      }
    }
  }
  if (width > static_cast<int32_t>(text.size())) {
    const std::string fill(static_cast<size_t>(width) - text.size(), ' ');
    text = left ? text + fill : fill + text;
  }
  return text;
}

namespace {

// Formats into pieces split at each "%w".
std::vector<std::string> format_pieces(const char* format, va_list* ap) {
  std::vector<std::string> pieces(1);
  const size_t n = std::strlen(format);
  size_t i = 0;
  while (i < n) {
    if (format[i] != '%') {
      pieces.back().push_back(format[i++]);
      continue;
    }
    size_t j = i + 1;
    while (j < n && std::strchr("-+ #0", format[j]) != nullptr) ++j;
    const bool left = std::memchr(format + i + 1, '-', j - i - 1) != nullptr;
    const bool width_star = j < n && format[j] == '*';
    if (width_star) ++j;
    while (j < n && format[j] >= '0' && format[j] <= '9') ++j;
    bool precision_star = false;
    if (j < n && format[j] == '.') {
      ++j;
      precision_star = j < n && format[j] == '*';
      if (precision_star) ++j;
      while (j < n && format[j] >= '0' && format[j] <= '9') ++j;
    }
    while (j < n && std::strchr("hlLzjt", format[j]) != nullptr) ++j;
    if (j >= n) {
      pieces.back().append(format + i, n - i);
      break;
    }
    const char conversion = format[j++];
    if (conversion == 'w') {
      pieces.emplace_back();
    } else if (conversion == 'v' && width_star) {
      const int length = va_arg(*ap, int);
      const char* name = va_arg(*ap, const char*);
      pieces.back() += line_name_text(name, length);
    } else if (conversion == 'f' && width_star && precision_star) {
      const int width = va_arg(*ap, int);
      const int code = va_arg(*ap, int);
      const double value = va_arg(*ap, double);
      pieces.back() += line_number_text(value, width, code, left);
    } else if ((conversion == 'g' || conversion == 'G') && j - i == 2) {
      pieces.back() += shortest_number(va_arg(*ap, double));
    } else {
      pieces.back() += format_va(format + i, static_cast<int64_t>(j - i), ap, nullptr);
    }
    i = j;
  }
  return pieces;
}

// Puts the pieces into the current line: before each piece after a break
// point, the line is ended when the piece does not fit the room left.
void put_pieces(const std::vector<std::string>& pieces) {
  for (size_t k = 0; k < pieces.size(); ++k) {
    const OutputFileSettings* line = selected_line();
    if (k > 0 && line->length > 0 && static_cast<int32_t>(pieces[k].size()) > line_room(line)) {
      svc_line_end(nullptr);
    }
    line_put_text(pieces[k]);
  }
}

}  // namespace

int32_t svc_line_printf(const char* format, ...) {
  if (format == nullptr) return -1;
  va_list ap;
  va_start(ap, format);
  put_pieces(format_pieces(format, &ap));
  va_end(ap);
  return svc_line_end(nullptr);
}

int32_t svc_text_printf(const char* format, ...) {
  if (format == nullptr) return -1;
  va_list ap;
  va_start(ap, format);
  put_pieces(format_pieces(format, &ap));
  va_end(ap);
  return 0;
}

int32_t svc_text_to_hex(const char* text, int32_t length, int32_t size, int32_t upper, char* out) {
  if (text == nullptr || out == nullptr || length < 0 || size < 2 * length) return -1;
  const char* digits = upper == 1 ? "0123456789ABCDEF" : "0123456789abcdef";
  for (int32_t k = 0; k < length; ++k) {
    const auto c = static_cast<unsigned char>(text[k]);
    out[2 * k] = digits[c >> 4];
    out[2 * k + 1] = digits[c & 15];
  }
  return 2 * length;
}

}  // namespace qor
