/*
 * Converts between UTF-8 and 16-bit text and formats printf-style messages whose format string is
 * 16-bit. utf8_next is the decoding step; utf8_to_u16 repeats it over a text, and valid_utf8 uses
 * the round trip through 16-bit units to repair text that is not valid. format_wide_va parses each
 * directive, takes its arguments from the caller's list, and rebuilds a narrow directive for
 * snprintf or, for characters, texts and pointers, pads the result itself. Its output is UTF-8,
 * and the values can be recorded in the order they are formatted.
 */
#include "qorhost/wide_format.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace qor {

// Reads one character at *at, which must be below the text's size, and moves *at past it. A faulty
// byte is returned as its own value and skipped alone, so the caller always advances and decoding
// picks up at the next byte.
char32_t utf8_next(std::string_view text, size_t* at, bool* valid) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  const size_t i = *at;
  const unsigned c = s[i];
  unsigned cp = c;
  size_t len = 1;
  // C0 and C1 could start nothing but overlong forms, and F5 and above would pass U+10FFFF, so
  // neither counts as a lead byte.
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    cp = c & 0x07;
  } else if (c >= 0x80) {
    len = 0;  // not a lead byte
  }
  bool good = len > 0 && i + len <= n;
  // Stops at the first byte that is no continuation; cp is then meaningless, but the failure path
  // returns c instead.
  for (size_t k = 1; good && k < len; ++k) {
    good = (s[i + k] & 0xC0) == 0x80;
    cp = (cp << 6) | (s[i + k] & 0x3F);
  }
  // Two-byte forms need no test here, as the lead byte range already excludes overlong ones. E0 80
  // 80 gives 0, below 0x800, and is refused.
  if (good && ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
               (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))) {
    good = false;
  }
  *valid = good;
  if (!good) {
    *at = i + 1;
    return c;
  }
  *at = i + len;
  return cp;
}

std::u16string utf8_to_u16(const std::string& text, bool* valid) {
  std::u16string out;
  bool ok = true;
  for (size_t i = 0; i < text.size();) {
    bool good = true;
    char32_t cp = utf8_next(text, &i, &good);
    // One fault marks the whole text as not valid, yet the conversion runs to the end.
    ok = ok && good;
    if (cp >= 0x10000) {
      // U+1F600 leaves 0xF600, so the pair is D83D DE00.
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  if (valid != nullptr) {
    *valid = ok;
  }
  return out;
}

std::string u16_to_utf8(const char16_t* text, size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) {
    uint32_t cp = text[i];
    // A surrogate without its partner is not joined and falls to the three-byte form below.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < count && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

std::string valid_utf8(const std::string& text) {
  // Pure ASCII is valid as it stands, which spares the two conversions.
  if (std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; })) {
    return text;
  }
  bool valid = true;
  const std::u16string units = utf8_to_u16(text, &valid);
  // In text that is not valid, each faulty byte comes back as the character of that number: a lone
  // E9 becomes C3 A9. Valid sequences beside it keep their bytes.
  return valid ? text : u16_to_utf8(units.data(), units.size());
}

namespace {

// Pads a formatted text to the directive's width.
std::string pad(std::string text, int width, bool left) {
  // A width of -1, meaning none given, becomes 0 and adds nothing. A text already as long as the
  // width is never cut.
  const auto w = static_cast<size_t>(width > 0 ? width : 0);
  if (text.size() < w) {
    if (left) {
      text.append(w - text.size(), ' ');
    } else {
      text.insert(0, w - text.size(), ' ');
    }
  }
  return text;
}

}  // namespace

// args is a pointer so that the caller's own list moves on with each value taken. The arguments
// must match the directives in type and order, with a width or precision given as * taken before
// the value.
std::string format_wide_va(const char16_t* format, va_list* args,
                           std::vector<MessageArg>* recorded) {
  std::string out;
  if (format == nullptr) {
    return out;
  }
  // Just the formatted values are recorded, not a width or precision taken through *.
  auto record = [&](MessageArg a) {
    if (recorded != nullptr) {
      recorded->push_back(std::move(a));
    }
  };
  for (const char16_t* p = format; *p != 0; ++p) {
    if (*p != u'%') {
      out += u16_to_utf8(p, 1);
      continue;
    }
    ++p;
    if (*p == u'%') {
      out.push_back('%');
      continue;
    }
    std::string flags;
    while (*p == u'-' || *p == u'+' || *p == u' ' || *p == u'#' || *p == u'0') {
      flags.push_back(static_cast<char>(*p++));
    }
    int width = -1;
    if (*p == u'*') {
      width = va_arg(*args, int);
      // A negative width from the list means left-justified, as in printf: -6 for %*d leads to
      // %-6lld.
      if (width < 0) {
        flags.push_back('-');
        width = -width;
      }
      ++p;
    } else {
      while (*p >= u'0' && *p <= u'9') {
        // The first digit replaces the -1 that means no width: "12" gives 1, then 12.
        width = (width < 0 ? 0 : width * 10) + (*p++ - u'0');
      }
    }
    int precision = -1;
    if (*p == u'.') {
      ++p;
      // A point without digits means precision 0, which differs from no precision at all.
      precision = 0;
      if (*p == u'*') {
        // A negative value taken here stays negative and so counts as no precision in the tests
        // below.
        precision = va_arg(*args, int);
        ++p;
      } else {
        while (*p >= u'0' && *p <= u'9') {
          precision = precision * 10 + (*p++ - u'0');
        }
      }
    }
    int longs = 0;
    bool narrow = false;
    for (;; ++p) {
      if (*p == u'l') {
        ++longs;
      } else if (*p == u'h') {
        narrow = true;
      } else if (*p == u'z') {
        // A z argument is fetched like one with ll.
        longs = 2;
      } else {
        break;
      }
    }
    const char16_t conv = *p;
    // The format ended inside a directive. Leaving here drops the unfinished directive and keeps
    // the loop's ++p from stepping past the terminator.
    if (conv == 0) {
      break;
    }
    const bool left = flags.find('-') != std::string::npos;
    // The directive is rebuilt without its length letters, because each case adds the ones that
    // fit the type it passes on.
    std::string directive = "%" + flags;
    if (width >= 0) {
      directive += std::to_string(width);
    }
    if (precision >= 0) {
      directive += "." + std::to_string(precision);
    }
    char buf[512];
    switch (conv) {
      case u'd':
      case u'i': {
        // The argument must be fetched with the type it was passed as, and is widened afterwards
        // so that a single lld form serves each size.
        const long long v = longs >= 2   ? va_arg(*args, long long)
                            : longs == 1 ? va_arg(*args, long)
                                         : va_arg(*args, int);
        std::snprintf(buf, sizeof buf, (directive + "lld").c_str(), v);
        out += buf;
        record(MessageArg::of(static_cast<int64_t>(v)));
        break;
      }
      case u'u':
      case u'x':
      case u'X':
      case u'o': {
        const unsigned long long v = longs >= 2   ? va_arg(*args, unsigned long long)
                                     : longs == 1 ? va_arg(*args, unsigned long)
                                                  : va_arg(*args, unsigned int);
        std::snprintf(buf, sizeof buf, (directive + "ll" + static_cast<char>(conv)).c_str(), v);
        out += buf;
        record(MessageArg::of(static_cast<int64_t>(v)));
        break;
      }
      case u'g':
      case u'G':
      case u'e':
      case u'E':
      case u'f':
      case u'F': {
        const double v = va_arg(*args, double);
        std::snprintf(buf, sizeof buf, (directive + static_cast<char>(conv)).c_str(), v);
        out += buf;
        record(MessageArg::of(v));
        break;
      }
      case u'c': {
        // A character passed through a variable argument list arrives as an int.
        const auto v = static_cast<char16_t>(va_arg(*args, int));
        const std::string t = u16_to_utf8(&v, 1);
        out += pad(t, width, left);
        record(MessageArg::of(t));
        break;
      }
      case u's':
      case u'S': {
        std::string t;
        // An h selects char text, whose bytes are copied unchanged; otherwise both s and S read
        // 16-bit text.
        if (narrow) {
          const char* s = va_arg(*args, const char*);
          if (s != nullptr) {
            size_t n = 0;
            // The count is compared before the character is read, so with a precision the text
            // needs no terminator. A null pointer gives an empty text, still padded and recorded.
            while ((precision < 0 || n < static_cast<size_t>(precision)) && s[n] != 0) {
              ++n;
            }
            t.assign(s, n);
          }
        } else {
          const char16_t* s = va_arg(*args, const char16_t*);
          if (s != nullptr) {
            size_t n = 0;
            // The precision counts 16-bit units of the source, before they turn into UTF-8.
            while ((precision < 0 || n < static_cast<size_t>(precision)) && s[n] != 0) {
              ++n;
            }
            t = u16_to_utf8(s, n);
          }
        }
        out += pad(t, width, left);
        // Recorded after the cut to the precision but before the padding.
        record(MessageArg::of(t));
        break;
      }
      case u'p': {
        const void* v = va_arg(*args, const void*);
        std::snprintf(buf, sizeof buf, "%p", v);
        out += pad(buf, width, left);
        record(MessageArg::of(static_cast<int64_t>(reinterpret_cast<intptr_t>(v))));
        break;
      }
      default:
        // An unknown conversion is written out as % and its letter, without flags or width, and
        // takes no value from the list.
        out.push_back('%');
        out += u16_to_utf8(p, 1);
        break;
    }
  }
  return out;
}

}  // namespace qor
