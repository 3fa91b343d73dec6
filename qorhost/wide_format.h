// The kernel's 16-bit text formatting: printf-style directives in a 16-bit
// format over a C variable argument list. %s and %S take 16-bit text (a
// precision counts units), %hs narrow text, %c one 16-bit unit; h, l, ll and
// z mark the width of integers as in C. Every value consumed is recorded.
#pragma once

#include <cstdarg>
#include <string>
#include <string_view>
#include <vector>

#include "qorhost/format.h"

namespace qor {

// Formats into UTF-8. A null format gives an empty text.
std::string format_wide_va(const char16_t* format, va_list* args,
                           std::vector<MessageArg>* recorded);

// The character of UTF-8 text that begins at *at, which moves past it. A
// byte that does not begin a valid character is taken alone as the Latin-1
// character it codes, and *valid is false.
char32_t utf8_next(std::string_view text, size_t* at, bool* valid);

// Conversions between UTF-8 and 16-bit text. Invalid UTF-8 bytes are taken
// one by one as Latin-1 characters; *valid (when given) says whether all
// were valid.
std::u16string utf8_to_u16(const std::string& text, bool* valid = nullptr);
std::string u16_to_utf8(const char16_t* text, size_t count);

// Text as valid UTF-8, for outputs that must hold only UTF-8: text that is
// valid comes back as it is; otherwise each byte that is not part of a valid
// character (text in another encoding, such as Latin-1 "caf\xe9") is read
// as the Latin-1 character it codes, as utf8_to_u16 reads it.
std::string valid_utf8(const std::string& text);

}  // namespace qor
