/*
 * Turns doubles and character values into texts of a set width, either through a callback record
 * or by a direct call. format_object_create parses a name such as "E12.4" and stores the settings
 * and the address of format_entry in a record; format_entry later finds its object from that
 * record, formats the input and writes the output and its length back. Numbers on both routes go
 * through format_number, which deals with bad widths, NaNs and infinities before a helper for the
 * kind runs, so the helpers can count on a width of at least 1. column_layout works apart from
 * this and only picks a layout that suits a set of values.
 */
#include "qorhost/formats.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/nls.h"
#include "qorhost/ascii.h"
#include "qorhost/transcoders.h"

namespace qor {

namespace {

using Kind = FormatObject::Kind;

constexpr int kMaxSignificant = 15;

}  // namespace

// The payload is read from the bit pattern, since NaNs can't be told apart by comparison. With the
// top 16 bits all ones, the next byte holds the complement of the letter: 0xBE gives 0x41, "A".
// The underscore doesn't follow that rule and has its own test.
std::string missing_text(double v) {
  uint64_t bits = 0;
  std::memcpy(&bits, &v, sizeof bits);
  const unsigned byte5 = static_cast<unsigned>((bits >> 40) & 0xFF);
  if ((bits >> 48) == 0xFFFF) {
    if (byte5 == 0xD2) return "_";
    const unsigned letter = byte5 ^ 0xFF;
    if (letter >= 'A' && letter <= 'Z') return std::string(1, static_cast<char>(letter));
  }
  return ".";
}

std::string shortest_number_text(double value) {
  std::string text;
  append_shortest_number_text(&text, value);
  return text;
}

// The shortest form of a double is far below 64 characters, so to_chars can't run out of room and
// its error code needs no check.
void append_shortest_number_text(std::string* out, double value) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, value);
  out->append(buf, r.ptr);
}

namespace {

// The last step of nearly every number format, and the place where a text that is too long becomes
// asterisks instead of being cut to a wrong number. The width must not be negative, because it is
// cast to size_t.
std::string right_justified(const std::string& s, int32_t width) {
  if (static_cast<int32_t>(s.size()) > width) {
    return std::string(static_cast<size_t>(width), '*');
  }
  return std::string(static_cast<size_t>(width) - s.size(), ' ') + s;
}

// An infinity in every format: "Infinity" or "-Infinity", "Inf" or "-Inf"
// where that does not fit, else w '*'.
std::string infinity_text(double v, int32_t width) {
  const bool negative = v < 0;
  const std::string full = negative ? "-Infinity" : "Infinity";
  if (static_cast<int32_t>(full.size()) <= width) return right_justified(full, width);
  return right_justified(negative ? "-Inf" : "Inf", width);
}

// Drops trailing zeros of a fraction, and the point when nothing follows it.
std::string trim_fraction(std::string s) {
  const auto e = s.find_first_of("Ee");
  std::string exponent = e == std::string::npos ? "" : s.substr(e);
  std::string mantissa = e == std::string::npos ? s : s.substr(0, e);
  // Only a text with a point loses zeros: "1.500" becomes "1.5" and "2.000" becomes "2", but the
  // zeros of "100" are part of its value and stay.
  if (mantissa.find('.') != std::string::npos) {
    while (!mantissa.empty() && mantissa.back() == '0') mantissa.pop_back();
    if (!mantissa.empty() && mantissa.back() == '.') mantissa.pop_back();
  }
  return mantissa + exponent;
}

// Counts from the first non-zero digit and stops at the exponent: "0.00120" has 3, "1.25E-7" has
// 3, "0.000" has none. Zeros at the end of a whole number count too.
int significant_digits(const std::string& s) {
  int n = 0;
  bool leading = true;
  for (char c : s) {
    if (c == 'E') break;
    if (!std::isdigit(static_cast<unsigned char>(c))) continue;
    if (leading && c == '0') continue;
    leading = false;
    ++n;
  }
  return n;
}

// E notation with m digits after the point: "1.25E-7", "3E20".
std::string e_notation(double v, int m) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*E", m, v);
  std::string s = buf;
  const auto e = s.find('E');
  // Passing the exponent through an integer removes its plus sign and padding zeros, "E-07"
  // becoming "E-7", which leaves more of the width for digits.
  const int exponent = std::atoi(s.c_str() + e + 1);
  s = trim_fraction(s.substr(0, e)) + "E" + std::to_string(exponent);
  return s;
}

// Builds a fixed and an E candidate and returns the one showing more significant digits, fixed on
// a tie. For 0.0000123456 in width 8, fixed gives "0.000012" with 2 digits and E gives "1.235E-5"
// with 4, so E wins.
std::string best(double v, int32_t width) {
  // Zero, negative zero included, must leave here because the logarithms below have no finite
  // result for it.
  if (v == 0) {
    return right_justified("0", width);
  }
  const bool negative = v < 0;
  const int sign = negative ? 1 : 0;
  // Fixed notation with as many decimals as fit and are significant.
  std::string fixed;
  const double magnitude = std::fabs(v);
  const int int_digits =
      magnitude >= 1 ? static_cast<int>(std::floor(std::log10(magnitude))) + 1 : 1;
  if (int_digits + sign <= width && int_digits <= kMaxSignificant + 2) {
    int decimals = width - int_digits - sign - 1;
    const int leading_zeros =
        magnitude < 1 ? -static_cast<int>(std::floor(std::log10(magnitude))) - 1 : 0;
    // Zeros right after the point aren't significant, so they extend the room: 0.00123 has two of
    // them and may use 17 decimals. For 123.456 the three integer digits leave 12.
    const int significant_room = kMaxSignificant - (magnitude >= 1 ? int_digits : -leading_zeros);
    // The count is -1 when the integer digits fill the width, as for 12345 in width 5; raising it
    // to 0 still lets the whole number print without a point.
    decimals = std::max(0, std::min(decimals, significant_room));
    char buf[400];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    fixed = trim_fraction(buf);
    // Rounding can add a digit after the digits were counted: 9.99 in width 1 prints as "10" and
    // is dropped.
    if (static_cast<int32_t>(fixed.size()) > width) fixed.clear();
  }
  // E notation with as many digits as fit. It shows at most w - 3 significant
  // digits ("d.dddEx", the sign taking one more): a fixed text that already
  // shows as many wins whatever the E notation would be.
  const int fixed_digits = fixed.empty() ? 0 : significant_digits(fixed);
  if (fixed_digits > 0 && fixed_digits >= std::max(1, width - sign - 3)) {
    return right_justified(fixed, width);
  }
  std::string scientific;
  // Tries the most digits first, so the first text that fits is also the most precise one.
  for (int m = kMaxSignificant - 1; m >= 0; --m) {
    std::string s = e_notation(v, m);
    if (static_cast<int32_t>(s.size()) <= width) {
      scientific = s;
      break;
    }
  }
  // A tiny value can come out as a bare "0" in fixed notation. That has no significant digits and
  // is refused, so 1e-9 in width 5 shows as "1E-9", and in width 3 as asterisks.
  const bool fixed_ok = !fixed.empty() && significant_digits(fixed) > 0;
  if (fixed_ok &&
      (scientific.empty() || significant_digits(fixed) >= significant_digits(scientific))) {
    return right_justified(fixed, width);
  }
  if (!scientific.empty()) {
    return right_justified(scientific, width);
  }
  return std::string(static_cast<size_t>(width), '*');
}

// Drops the sign of a text that shows only zeros ("-0.00" is "0.00").
std::string unsigned_zero(std::string s) {
  if (!s.empty() && s[0] == '-' && s.find_first_of("123456789") == std::string::npos) {
    s.erase(0, 1);
  }
  return s;
}

// Gives up decimals one at a time before giving up the format: 1234.567 with 2 decimals in width 6
// becomes "1234.6". If even the whole number is too wide, best takes over, so 12345678 in width 5
// becomes "1.2E7".
std::string fixed_decimals(double v, int32_t width, int32_t decimals) {
  char buf[400];
  for (int d = std::max(0, decimals); d >= 0; --d) {
    std::snprintf(buf, sizeof buf, "%.*f", d, v);
    const std::string s = unsigned_zero(buf);
    if (static_cast<int32_t>(s.size()) <= width) {
      return right_justified(s, width);
    }
  }
  return best(v, width);
}

// E notation with d decimals and an exponent of a sign and two digits at
// least: "6.250737E-04".
std::string exponent_text(double v, int32_t decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*E", std::clamp(decimals, 0, 30), v);
  return unsigned_zero(buf);
}

// Sheds decimals until the text fits, 0.0006250737 in width 9 becoming "6.251E-04". Unlike
// fixed_decimals it has no other notation to fall back on and ends in asterisks.
std::string exponent(double v, int32_t width, int32_t decimals) {
  for (int32_t d = std::max(0, decimals); d >= 0; --d) {
    const std::string s = exponent_text(v, d);
    if (static_cast<int32_t>(s.size()) <= width) return right_justified(s, width);
  }
  return std::string(static_cast<size_t>(width), '*');
}

// A probability: below the smallest value d decimals show, "<" and that value
// without its leading zero ("<.0001"); else d decimals.
std::string pvalue(double v, int32_t width, int32_t decimals) {
  // At least one decimal is needed to build the "<.1" form, so a format given without decimals
  // works as if it had one.
  const int32_t d = std::clamp(decimals, 1, 15);
  const double smallest = std::pow(10.0, -d);
  if (v < smallest) {
    return right_justified("<." + std::string(static_cast<size_t>(d - 1), '0') + "1", width);
  }
  return fixed_decimals(v, width, d);
}

// Days since 1970-01-01 to a date of the proleptic Gregorian calendar, by
// counting whole eras of 400 years (146097 days) and then years, months and
// days inside the era, the year taken to begin in March.
void civil_from_days(int64_t z, int64_t* y, unsigned* m, unsigned* d) {
  // Moves day 0 to the first of March of year 0, which puts the leap day at the end of a year. Day
  // 0 then traces as 719468, era 4, day 135080 of the era, year 369, day 306 of that year, and so
  // 1 January 1970.
  z += 719468;
  // Division truncates toward zero, so a negative day is shifted first to get the floor: -1
  // belongs to era -1, and the day within the era is never negative.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = static_cast<int64_t>(yoe) + era * 400 + (*m <= 2 ? 1 : 0);
}

std::string datetime(double v, int32_t width) {
  static const char* kMonths[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                  "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
  // The shortest form, "01JAN70", takes 7 characters. The limit on the magnitude keeps the cast to
  // int64_t in range.
  if (!std::isfinite(v) || std::fabs(v) > 1e13 || width < 7) {
    return std::string(static_cast<size_t>(std::max(width, 0)), '*');
  }
  const auto total = static_cast<int64_t>(std::floor(v));
  int64_t days = total / 86400;
  int64_t secs = total % 86400;
  // Times before 1970 leave a negative remainder, which borrows a day: -1 becomes day -1 and
  // second 86399, shown as 31DEC1969:23:59:59.
  if (secs < 0) {
    secs += 86400;
    --days;
  }
  int64_t y = 0;
  unsigned m = 0;
  unsigned d = 0;
  civil_from_days(days, &y, &m, &d);
  char date[32];
  char buf[64];
  const int hh = static_cast<int>(secs / 3600);
  const int mm = static_cast<int>(secs / 60 % 60);
  const int ss = static_cast<int>(secs % 60);
  // A full text with a four-digit year is exactly 18 characters; a longer year in that width turns
  // into asterisks. Narrower widths use two year digits and then drop whole fields from the right,
  // without rounding.
  if (width >= 18) {
    std::snprintf(date, sizeof date, "%02u%s%04lld", d, kMonths[m - 1], static_cast<long long>(y));
    std::snprintf(buf, sizeof buf, "%s:%02d:%02d:%02d", date, hh, mm, ss);
  } else {
    std::snprintf(date, sizeof date, "%02u%s%02lld", d, kMonths[m - 1],
                  static_cast<long long>(((y % 100) + 100) % 100));
    if (width >= 16) {
      std::snprintf(buf, sizeof buf, "%s:%02d:%02d:%02d", date, hh, mm, ss);
    } else if (width >= 13) {
      std::snprintf(buf, sizeof buf, "%s:%02d:%02d", date, hh, mm);
    } else if (width >= 10) {
      std::snprintf(buf, sizeof buf, "%s:%02d", date, hh);
    } else {
      std::snprintf(buf, sizeof buf, "%s", date);
    }
  }
  return right_justified(buf, width);
}

// Writes text (bytes in the caller's encoding, or 16-bit characters) to the
// format's output; false when it does not fit.
bool write_bytes(HostFormat* f, const std::string& bytes) {
  if (static_cast<int64_t>(bytes.size()) > f->output_size) return false;
  std::memcpy(f->output, bytes.data(), bytes.size());
  f->result_length = static_cast<int64_t>(bytes.size());
  return true;
}
// The output size and the result length count 16-bit characters here, but bytes in write_bytes.
// Nothing is written when the text doesn't fit.
bool write_units(HostFormat* f, const std::u16string& units) {
  if (static_cast<int64_t>(units.size()) > f->output_size) return false;
  std::memcpy(f->output, units.data(), 2 * units.size());
  f->result_length = static_cast<int64_t>(units.size());
  return true;
}

// Returns 0 on success and -1 otherwise, with a result length of 0 on failure. The cast holds only
// while the HostFormat record is the first member of FormatObject.
int32_t format_entry(HostFormat* f, int32_t /*flags*/, ...) {
  auto* obj = reinterpret_cast<FormatObject*>(f);
  f->result_length = 0;
  if (f->width < 1 || f->output == nullptr || f->input == nullptr) {
    return -1;
  }
  const bool wide_in = f->input_encoding == kFormatTranscode;
  const bool wide_out = f->output_encoding == kFormatTranscode;
  if (obj->kind != Kind::Character) {
    double v = 0;
    std::memcpy(&v, f->input, sizeof v);
    const std::string s = format_number(obj->kind, v, f->width, f->decimals);
    const bool ok =
        wide_out ? write_units(f, std::u16string(s.begin(), s.end())) : write_bytes(f, s);
    return ok ? 0 : -1;
  }
  const auto width = static_cast<size_t>(f->width);
  if (wide_in) {
    std::u16string units(static_cast<const char16_t*>(f->input),
                         static_cast<size_t>(std::max<int64_t>(f->input_length, 0)));
    // One resize both cuts and pads. The width counts 16-bit characters for wide input and bytes
    // for narrow input.
    units.resize(width, u' ');
    if (wide_out) {
      return write_units(f, units) ? 0 : -1;
    }
    std::vector<char> bytes(4 * width);
    int64_t n = 0;
    transcode_from_wide(obj->encoding, units.data(), static_cast<int64_t>(2 * units.size()),
                        bytes.data(), static_cast<int64_t>(bytes.size()), &n);
    return write_bytes(f, std::string(bytes.data(), static_cast<size_t>(n))) ? 0 : -1;
  }
  std::string text(static_cast<const char*>(f->input),
                   static_cast<size_t>(std::max<int64_t>(f->input_length, 0)));
  text.resize(width, ' ');
  if (!wide_out) {
    return write_bytes(f, text) ? 0 : -1;
  }
  std::vector<char> units(2 * text.size() + 2);
  int64_t n = 0;
  transcode_to_wide(obj->encoding, text.data(), static_cast<int64_t>(text.size()), units.data(),
                    static_cast<int64_t>(units.size()), &n);
  return write_units(f, std::u16string(reinterpret_cast<const char16_t*>(units.data()),
                                       static_cast<size_t>(n / 2)))
             ? 0
             : -1;
}

// Reads "NAMEw.d" into its name, width and decimals.
bool parse_name(std::string_view name, std::string* kind, int32_t* width, int32_t* decimals) {
  size_t i = 0;
  while (i < name.size() && !std::isdigit(static_cast<unsigned char>(name[i])) && name[i] != '.') {
    kind->push_back(ascii_upper(name[i]));
    ++i;
  }
  const size_t w_start = i;
  while (i < name.size() && std::isdigit(static_cast<unsigned char>(name[i]))) ++i;
  if (i == w_start || i >= name.size() || name[i] != '.') return false;
  *width = std::stoi(std::string(name.substr(w_start, i - w_start)));
  ++i;
  const size_t d_start = i;
  while (i < name.size() && std::isdigit(static_cast<unsigned char>(name[i]))) ++i;
  *decimals = i > d_start ? std::stoi(std::string(name.substr(d_start, i - d_start))) : 0;
  return i == name.size();
}

}  // namespace

std::string format_number(FormatObject::Kind kind, double value, int32_t width, int32_t decimals) {
  if (width < 1) {
    return "";
  }
  if (std::isnan(value)) {
    return right_justified(missing_text(value), width);
  }
  if (std::isinf(value)) {
    return infinity_text(value, width);
  }
  switch (kind) {
    case Kind::Best:
      return best(value, width);
    case Kind::Fixed:
      return fixed_decimals(value, width, decimals);
    case Kind::Datetime:
      return datetime(value, width);
    case Kind::Exponent:
      return exponent(value, width, decimals);
    case Kind::Pvalue:
      return pvalue(value, width, decimals);
    case Kind::Character:
      break;
  }
  return "";
}

FormatObject::Kind numeric_format_kind(std::string_view name) {
  std::string upper;
  for (char c : name) upper.push_back(ascii_upper(c));
  if (upper.empty()) return Kind::Fixed;
  if (upper == "E") return Kind::Exponent;
  if (upper == "PVALUE") return Kind::Pvalue;
  if (upper == "DATETIME") return Kind::Datetime;
  return Kind::Best;
}

namespace {

// The significant digits (1 to digits) a value needs: the fewest that give
// the text of `digits` significant digits, trailing zeros dropped.
int32_t needed_digits(double v, int32_t digits) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*E", digits - 1, v);
  const std::string s = buf;
  const size_t e = s.find('E');
  int32_t n = digits;
  // Walks back from the exponent over zeros: 1.5 at 5 digits is "1.5000E+00", and 5 drops to 2.
  // Stopping at 1 keeps the walk from reaching the point.
  for (size_t i = e; n > 1 && s[i - 1] == '0'; --i) --n;
  return n;
}

}  // namespace

// For 0.0123 and 150 at 3 digits, the fixed layout needs 3 characters, a point and 4 decimals, 8
// in all; E also needs 8, and the tie goes to fixed. With 0.00000123 in place of 0.0123, fixed
// needs 12 and E is chosen with 2 decimals.
ColumnLayout column_layout(const double* values, size_t count, int32_t digits) {
  digits = std::clamp(digits, 1, kMaxSignificant);
  int32_t left = 1;       // characters before the point, a sign included
  int32_t decimals = 0;   // of the fixed layout
  int32_t most = 1;       // significant digits the values need at most
  bool negative = false;  // of any value
  bool wide_exponent = false;
  bool any = false;
  for (size_t i = 0; i < count; ++i) {
    const double v = values[i];
    // Zeros, missing values and infinities don't affect the layout. A column with nothing else
    // gets width 1 and no decimals.
    if (!std::isfinite(v) || v == 0) continue;
    any = true;
    // The power of ten of the value as rounded to `digits` digits.
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*E", digits - 1, v);
    // Taking the power after rounding matters near a power of ten: 9.996 at 3 digits is
    // "1.00E+01", which needs two places before the point, not one.
    const int32_t power = std::atoi(std::strchr(buf, 'E') + 1);
    const int32_t need = needed_digits(v, digits);
    left = std::max(left, (v < 0 ? 1 : 0) + (power >= 0 ? power + 1 : 1));
    // A negative result means that the last needed digit lies left of the point, as for 150 with
    // its 2 digits, and the maximum with 0 ignores it.
    decimals = std::max(decimals, need - 1 - power);
    most = std::max(most, need);
    negative = negative || v < 0;
    wide_exponent = wide_exponent || std::abs(power) >= 100;
  }
  ColumnLayout layout;
  layout.width = left;
  if (!any) return layout;
  // E notation: a sign, a digit, the point and most - 1 decimals, and the
  // exponent "E+dd" (or "E+ddd").
  const int32_t e_decimals = most - 1;
  const int32_t e_width =
      (negative ? 1 : 0) + 1 + (e_decimals > 0 ? e_decimals + 1 : 0) + (wide_exponent ? 5 : 4);
  const int32_t fixed_width = left + (decimals > 0 ? decimals + 1 : 0);
  if (fixed_width <= e_width && decimals <= kMaxSignificant) {
    layout.width = fixed_width;
    layout.decimals = decimals;
  } else {
    layout.format = "E";
    layout.width = e_width;
    layout.decimals = e_decimals;
  }
  return layout;
}

std::unique_ptr<FormatObject> format_object_create(std::string_view name, bool wide_input,
                                                   bool wide_output, int64_t encoding) {
  std::string kind_name;
  int32_t width = 0;
  int32_t decimals = 0;
  if (!parse_name(name, &kind_name, &width, &decimals) || width < 1) {
    return nullptr;
  }
  Kind kind;
  if (kind_name == "BEST") {
    kind = Kind::Best;
  } else if (kind_name.empty()) {
    kind = Kind::Fixed;
  } else if (kind_name == "$") {
    kind = Kind::Character;
  } else if (kind_name == "DATETIME") {
    kind = Kind::Datetime;
  } else if (kind_name == "E") {
    kind = Kind::Exponent;
  } else if (kind_name == "PVALUE") {
    kind = Kind::Pvalue;
  } else {
    return nullptr;
  }
  auto obj = std::make_unique<FormatObject>();
  obj->kind = kind;
  obj->encoding = encoding;
  obj->format = HostFormat{};
  obj->format.width = width;
  obj->format.decimals = decimals;
  obj->format.input_encoding = wide_input ? kFormatTranscode : kFormatNative;
  obj->format.output_encoding = wide_output ? kFormatTranscode : kFormatNative;
  // This pointer is what makes the record usable by a caller that sees only HostFormat. The caller
  // owns the object and must keep it alive while the record is in use.
  obj->format.format = &format_entry;
  return obj;
}

}  // namespace qor
