// The host's text formatting: printf-style directives over a C variable
// argument list, with the host's own forms. "%*s" takes a counted text
// (length, then characters, no terminator needed); "%k" takes a HostString.
// Every value consumed is also recorded, so messages keep their arguments.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qor {

// One value a message or format consumed.
struct MessageArg {
  enum class Kind { Integer, Real, Text };
  Kind kind = Kind::Integer;
  int64_t integer = 0;
  double real = 0.0;
  std::string text;

  static MessageArg of(int64_t v) { return {Kind::Integer, v, 0.0, {}}; }
  static MessageArg of(double v) { return {Kind::Real, 0, v, {}}; }
  static MessageArg of(std::string v) { return {Kind::Text, 0, 0.0, std::move(v)}; }
};

// Formats format (of length format_length; -1 means NUL-terminated) taking
// values from *args. When recorded is given, each value consumed is appended.
std::string format_va(const char* format, int64_t format_length, va_list* args,
                      std::vector<MessageArg>* recorded);

std::string format_args(const char* format, ...);

// Text of a recorded argument, for logs and test messages.
std::string arg_text(const MessageArg& arg);

}  // namespace qor
