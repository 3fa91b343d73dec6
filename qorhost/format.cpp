/*
 * Expands printf-like formats that also know the host's own conversions, and can record each
 * argument on the way. The scanner in format_va collects a directive, takes its argument from the
 * list, and leaves numbers to the C library through c_format and texts to pad. format_args is the
 * variadic entry without recording, and arg_text turns a recorded argument back into text.
 * Arguments are taken strictly in the order of the format, so a directive that does not match its
 * argument also spoils those after it.
 */
#include "qorhost/format.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "qorhost/host_objects.h"

namespace qor {

namespace {

// Width and precision are -1 when not given, which keeps them apart from an explicit 0.
struct Directive {
  std::string flags;
  int width = -1;
  int precision = -1;
  bool width_star = false;
  std::string length;
  char conversion = 0;
};

// Pads with blanks up to the width, on the right with the '-' flag and otherwise on the left. A
// longer text is not cut.
std::string pad(std::string text, const Directive& s) {
  if (s.width > 0 && static_cast<int>(text.size()) < s.width) {
    const size_t n = static_cast<size_t>(s.width) - text.size();
    if (s.flags.find('-') != std::string::npos) {
      text.append(n, ' ');
    } else {
      text.insert(0, n, ' ');
    }
  }
  return text;
}

// Rebuilds the directive with the length modifier that fits the argument really passed, not the
// one in the caller's format.
std::string c_format(const Directive& s, const char* conv_with_length, ...) {
  std::string f = "%" + s.flags;
  if (s.width >= 0) {
    f += std::to_string(s.width);
  }
  if (s.precision >= 0) {
    f += "." + std::to_string(s.precision);
  }
  f += conv_with_length;
  va_list ap;
  va_start(ap, conv_with_length);
  va_list ap2;
  // Formatting takes two passes, one to measure and one to write, and the first uses up its
  // argument list. The second needs this copy.
  va_copy(ap2, ap);
  const int n = std::vsnprintf(nullptr, 0, f.c_str(), ap);
  va_end(ap);
  std::string out(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  if (n > 0) {
    std::vsnprintf(out.data(), out.size() + 1, f.c_str(), ap2);
  }
  va_end(ap2);
  return out;
}

}  // namespace

std::string format_va(const char* format, int64_t format_length, va_list* args,
                      std::vector<MessageArg>* recorded) {
  std::string out;
  if (format == nullptr) {
    return out;
  }
  // A negative length means the format ends at its terminating zero.
  const size_t n = format_length < 0 ? std::strlen(format) : static_cast<size_t>(format_length);
  auto record = [&](auto value) {
    if (recorded != nullptr) {
      recorded->push_back(MessageArg::of(std::move(value)));
    }
  };
  size_t i = 0;
  while (i < n) {
    const char c = format[i];
    if (c != '%') {
      out.push_back(c);
      ++i;
      continue;
    }
    ++i;
    Directive s;
    while (i < n && std::strchr("-+ #0", format[i]) != nullptr) {
      s.flags.push_back(format[i++]);
    }
    // A width (or a counted text's length) given as "*" comes before a
    // precision given as "*" among the arguments.
    int star_value = 0;
    if (i < n && format[i] == '*') {
      s.width_star = true;
      // The value is held back, because its meaning depends on the conversion still to come: a
      // count for 's' and 'v', a width for the others.
      star_value = va_arg(*args, int);
      ++i;
    } else {
      while (i < n && format[i] >= '0' && format[i] <= '9') {
        s.width = (s.width < 0 ? 0 : s.width * 10) + (format[i++] - '0');
      }
    }
    if (i < n && format[i] == '.') {
      ++i;
      // A dot without digits after it means precision 0.
      s.precision = 0;
      if (i < n && format[i] == '*') {
        s.precision = va_arg(*args, int);
        ++i;
      } else {
        while (i < n && format[i] >= '0' && format[i] <= '9') {
          s.precision = s.precision * 10 + (format[i++] - '0');
        }
      }
    }
    while (i < n && std::strchr("hlLzjt", format[i]) != nullptr) {
      s.length.push_back(format[i++]);
    }
    // The format ended inside a directive: a single percent sign is written in its place.
    if (i >= n) {
      out.push_back('%');
      break;
    }
    s.conversion = format[i++];
    if (s.width_star && s.conversion != 's' && s.conversion != 'v') {
      s.width = star_value;
      // As in C, a negative width from an argument means left-justified: -8 becomes the '-' flag
      // and width 8.
      if (s.width < 0) {
        s.flags.push_back('-');
        s.width = -s.width;
      }
    }
    // Any length modifier other than "h" and "hh" makes the argument 64 bits wide. Those two are
    // read as int, since C promotes short arguments.
    const bool is_long = !s.length.empty() && s.length != "h" && s.length != "hh";
    switch (s.conversion) {
      case '%':
        out.push_back('%');
        break;
      case 'd':
      case 'i': {
        const int64_t v = is_long ? va_arg(*args, int64_t) : va_arg(*args, int);
        record(v);
        out += c_format(s, PRId64, v);
        break;
      }
      case 'u':
      case 'x':
      case 'X':
      case 'o': {
        const uint64_t v = is_long ? va_arg(*args, uint64_t) : va_arg(*args, unsigned);
        // Recorded as a signed number, so a value above the signed 64-bit maximum is recorded as
        // negative though it is printed unsigned.
        record(static_cast<int64_t>(v));
        const char* conv = s.conversion == 'u'   ? PRIu64
                           : s.conversion == 'x' ? PRIx64
                           : s.conversion == 'X' ? PRIX64
                                                 : PRIo64;
        out += c_format(s, conv, v);
        break;
      }
      case 'c': {
        const int v = va_arg(*args, int);
        record(std::string(1, static_cast<char>(v)));
        out += pad(std::string(1, static_cast<char>(v)), s);
        break;
      }
      case 'g':
      case 'G':
      case 'f':
      case 'F':
      case 'e':
      case 'E': {
        const double v = va_arg(*args, double);
        record(v);
        const char conv[2] = {s.conversion, 0};
        out += c_format(s, conv, v);
        break;
      }
      case 's': {
        std::string text;
        if (s.width_star) {
          // A counted text: the length, then the characters.
          const int len = star_value;
          const char* p = va_arg(*args, const char*);
          if (p != nullptr && len > 0) {
            text.assign(p, static_cast<size_t>(len));
          }
          // The star was the count and not a width, so no padding follows: a count of 5 with
          // "HELLO WORLD" gives "HELLO".
          s.width = -1;
        } else {
          const char* p = va_arg(*args, const char*);
          text = p != nullptr ? p : "";
          // The cut comes after the whole text was read, so the text needs its terminating zero
          // even when a precision is given.
          if (s.precision >= 0 && text.size() > static_cast<size_t>(s.precision)) {
            text.resize(static_cast<size_t>(s.precision));
          }
        }
        record(text);
        out += pad(std::move(text), s);
        break;
      }
      case 'v': {
        // A variable name in the host's form: a counted name (length, then
        // characters) without its trailing blanks.
        std::string text;
        if (s.width_star) {
          const int len = star_value;
          const char* p = va_arg(*args, const char*);
          if (p != nullptr && len > 0) text.assign(p, static_cast<size_t>(len));
          while (!text.empty() && text.back() == ' ') text.pop_back();
          s.width = -1;
        }
        record(text);
        out += pad(std::move(text), s);
        break;
      }
      case 'k': {
        const HostString* hs = va_arg(*args, const HostString*);
        std::string text = hs != nullptr ? hs->text : std::string();
        record(text);
        out += pad(std::move(text), s);
        break;
      }
      case 'p': {
        const void* v = va_arg(*args, const void*);
        record(static_cast<int64_t>(reinterpret_cast<uintptr_t>(v)));
        out += c_format(s, "p", v);
        break;
      }
      default:
        // Not a directive of the host: kept as written.
        out.push_back('%');
        out.push_back(s.conversion);
        break;
    }
  }
  return out;
}

std::string format_args(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  std::string out = format_va(format, -1, &ap, nullptr);
  va_end(ap);
  return out;
}

std::string arg_text(const MessageArg& arg) {
  switch (arg.kind) {
    case MessageArg::Kind::Integer:
      return std::to_string(arg.integer);
    case MessageArg::Kind::Real: {
      char buf[64];
      // Seventeen significant digits are enough to read the same double back.
      std::snprintf(buf, sizeof buf, "%.17g", arg.real);
      return buf;
    }
    case MessageArg::Kind::Text:
      break;
  }
  return arg.text;
}

}  // namespace qor
