/*
 * Works on counted texts in storage that the caller owns. Unless the host collates, the text
 * comparisons end in one template that takes the byte mapping as a parameter, so exact and
 * case-blind results follow the same rule and sign convention; trimming only narrows the pointer
 * and length beforehand. The field writers clip to the width, copy, and then add blanks or a NUL.
 * No state is kept between calls, but the case-blind comparison reads the host interface each
 * time.
 */
#include "engine/kernel/text.h"

#include <cstdarg>
#include <cstring>

#include "engine/kernel/float_order.h"
#include "host/services.h"

namespace {

constexpr unsigned char kBlank = ' ';

// Identity mapping of a byte, for the case-sensitive comparisons.
struct SameByte {
  unsigned char operator()(unsigned char c) const { return c; }
};

// Maps a byte through the host's 256-byte case table.
struct CaseTable {
  const uint8_t* table;
  unsigned char operator()(unsigned char c) const { return table[c]; }
};

// The one comparison rule of padded texts, with each byte mapped first: over
// the common length the first differing pair decides; then the remainder of
// the longer text is compared against the blank.
template <class Map>
int32_t compare_padded_mapped(const char* a, int32_t la, const char* b, int32_t lb, Map map) {
  // From here on a null text has length 0, so neither loop below reads through its pointer.
  if (a == nullptr || la < 0) {
    la = 0;
  }
  if (b == nullptr || lb < 0) {
    lb = 0;
  }
  const auto* ua = reinterpret_cast<const unsigned char*>(a);
  const auto* ub = reinterpret_cast<const unsigned char*>(b);
  const int32_t m = la < lb ? la : lb;
  for (int32_t i = 0; i < m; ++i) {
    const unsigned char ca = map(ua[i]);
    const unsigned char cb = map(ub[i]);
    if (ca != cb) {
      // The position is 1-based so that a difference at index 0 stays distinct from the 0 that
      // means equal.
      return ca < cb ? -(i + 1) : i + 1;
    }
  }
  const bool a_longer = la > lb;
  const unsigned char* rest = a_longer ? ua : ub;
  const int32_t end = a_longer ? la : lb;
  // Comparing "ab" with "ab" plus a tab reaches the tab at i = 2. It is below the blank, so
  // longer_lower is true while a_longer is false, and the result is 3: the first text sorts
  // higher.
  for (int32_t i = m; i < end; ++i) {
    const unsigned char c = map(rest[i]);
    if (c != kBlank) {
      // The longer text sorts lower when its byte is below the blank.
      const bool longer_lower = c < kBlank;
      return (longer_lower == a_longer) ? -(i + 1) : i + 1;
    }
  }
  return 0;
}

// Width of a field given as w or ~w.
int32_t field_width(int32_t width) { return width >= 0 ? width : ~width; }

}  // namespace

int64_t safe_strlen(const char* text) {
  return text == nullptr ? 0 : static_cast<int64_t>(std::strlen(text));
}

int64_t wcslen_or_zero(const char16_t* text) {
  if (text == nullptr) {
    return 0;
  }
  int64_t n = 0;
  // Counts 16-bit units, so a character stored as a surrogate pair adds 2.
  while (text[n] != 0) {
    ++n;
  }
  return n;
}

int32_t text_trimmed_length(const char* text, int32_t length) {
  if (text == nullptr || length <= 0) {
    return 0;
  }
  // The length is tested first, so an all-blank text stops at 0 instead of reading text[-1].
  while (length > 0 && text[length - 1] == ' ') {
    --length;
  }
  return length;
}

int32_t text_compare_padded(const char* a, int32_t a_length, const char* b, int32_t b_length) {
  return compare_padded_mapped(a, a_length, b, b_length, SameByte{});
}

int32_t text_compare_trimmed(const char* a, int32_t a_length, const char* b, int32_t b_length) {
  // Changes only this function's copies of the pointer and length, by reference; the bytes of the
  // texts stay as they are.
  auto trim = [](const char*& t, int32_t& n) {
    if (t == nullptr || n < 0) {
      n = 0;
      return;
    }
    while (n > 0 && *t == ' ') {
      ++t;
      --n;
    }
    n = text_trimmed_length(t, n);
  };
  trim(a, a_length);
  trim(b, b_length);
  return text_compare_padded(a, a_length, b, b_length);
}

int32_t text_compare_nocase(const char* a, int32_t a_length, const char* b, int32_t b_length,
                            int32_t flags) {
  const HostInterface* host = host_interface();
  if (host->locale != nullptr && host->locale->collation_active != 0) {
    // Only this branch uses flags; the case-table comparison below ignores them.
    return wqCollateCompare(a, a_length, b, b_length, flags);
  }
  return compare_padded_mapped(a, a_length, b, b_length, CaseTable{host->case_table});
}

int32_t text_find_char(const char* text, int32_t length, int32_t byte) {
  if (text == nullptr) {
    return -1;
  }
  for (int32_t i = 0; i < length; ++i) {
    // Both sides are cut to unsigned char, so bytes above 127 match even where char is signed, and
    // only the low eight bits of the argument count.
    if (static_cast<unsigned char>(text[i]) == static_cast<unsigned char>(byte)) {
      return i;
    }
  }
  return -1;
}

int32_t text_first_not_in_set(const char* text, int32_t length, const char* set,
                              int32_t set_length) {
  if (text == nullptr || length <= 0) {
    return -1;
  }
  if (set == nullptr || set_length <= 0) {
    return 0;
  }
  for (int32_t i = 0; i < length; ++i) {
    if (text_find_char(set, set_length, static_cast<unsigned char>(text[i])) < 0) {
      return i;
    }
  }
  return -1;
}

int32_t text_is_all_char(int32_t byte, const char* text, int32_t length) {
  if (text == nullptr) {
    // A null text counts as empty whatever length was passed with it.
    return 1;
  }
  for (int32_t i = 0; i < length; ++i) {
    if (static_cast<unsigned char>(text[i]) != static_cast<unsigned char>(byte)) {
      return 0;
    }
  }
  return 1;
}

void text_replace_char(char* buffer, int32_t length, int32_t to, int32_t from) {
  if (buffer == nullptr) {
    return;
  }
  for (int32_t i = 0; i < length; ++i) {
    if (static_cast<unsigned char>(buffer[i]) == static_cast<unsigned char>(from)) {
      buffer[i] = static_cast<char>(to);
    }
  }
}

void text_copy_padded(const char* text, int32_t length, char* field, int32_t width) {
  if (width <= 0) {
    return;
  }
  int32_t n = (text == nullptr || length < 0) ? 0 : (length < width ? length : width);
  if (n > 0) {
    // memmove allows the text to overlap the field. The blanks must follow it, since filling first
    // could erase source bytes not yet copied.
    std::memmove(field, text, static_cast<size_t>(n));
  }
  std::memset(field + n, ' ', static_cast<size_t>(width - n));
}

int32_t text_copy_bounded(const char* text, int32_t length, char* buffer, int32_t width) {
  // The complement lets a width of 0 ask for a NUL too: -1 gives w = 0 and an empty string.
  const int32_t w = field_width(width);
  const int32_t n = (text == nullptr || length < 0) ? 0 : (length < w ? length : w);
  if (n > 0) {
    std::memmove(buffer, text, static_cast<size_t>(n));
  }
  if (width >= 0) {
    std::memset(buffer + n, ' ', static_cast<size_t>(w - n));
  } else {
    // n can equal w, so a buffer for the NUL form needs w + 1 bytes.
    buffer[n] = '\0';
  }
  return n;
}

int32_t text_join_padded(char* buffer, int32_t width, int32_t separator, int32_t n, ...) {
  const int32_t w = field_width(width);
  int32_t room = w;
  int32_t written = 0;
  va_list ap;
  va_start(ap, n);
  // Once the room is used up, the remaining arguments are left unread.
  for (int32_t i = 0; i < n && room > 0; ++i) {
    const char* text = va_arg(ap, const char*);
    // Variadic arguments are not converted to the expected type, so callers must pass exactly a
    // const char* and a 32-bit length for each text.
    const int32_t length = va_arg(ap, int32_t);
    const int32_t take = (text == nullptr || length < 0) ? 0 : (length < room ? length : room);
    if (take > 0) {
      // memcpy, unlike the memmove of the copy routines, requires that no source overlaps the part
      // of the buffer being written.
      std::memcpy(buffer + written, text, static_cast<size_t>(take));
    }
    written += take;
    room -= take;
    // An empty text still gets its separator: "a", "" and "b" with a comma give "a,,b". With w =
    // 3, "ab" and "cd" give "ab,", because the separator takes the last byte of room.
    if (separator >= 0 && i + 1 < n && room > 0) {
      buffer[written++] = static_cast<char>(separator);
      --room;
    }
  }
  va_end(ap);
  if (width < 0) {
    buffer[written] = '\0';
  } else {
    std::memset(buffer + written, ' ', static_cast<size_t>(w - written));
  }
  return written;
}

void text_justify(char* field, int32_t width, int32_t mode, int32_t* length_out,
                  int32_t* offset_out) {
  int32_t lead = 0;
  while (field != nullptr && lead < width && field[lead] == ' ') {
    ++lead;
  }
  // A width of 0 or less also ends here, as does an all-blank field, so the code below has at
  // least one nonblank byte to place.
  if (field == nullptr || lead >= width) {
    if (length_out != nullptr) {
      *length_out = 0;
    }
    if (offset_out != nullptr) {
      *offset_out = 0;
    }
    return;
  }
  const int32_t length = text_trimmed_length(field + lead, width - lead);
  int32_t offset = lead;
  switch (mode) {
    case 'L':
    case 'l':
      offset = 0;
      break;
    case 'R':
    case 'r':
      offset = width - length;
      break;
    case 'C':
    case 'c':
      // Width 10 and length 3 give offset 3, so the odd blank goes to the right: three before the
      // text, four after.
      offset = (width - length) / 2;
      break;
    default:
      break;
  }
  if (offset != lead) {
    // The text moves before any blanks are written, because its old and new places may overlap.
    // The two fills then cover everything outside the new place, including what the old one left
    // behind.
    std::memmove(field + offset, field + lead, static_cast<size_t>(length));
    std::memset(field, ' ', static_cast<size_t>(offset));
    std::memset(field + offset + length, ' ', static_cast<size_t>(width - offset - length));
  }
  if (length_out != nullptr) {
    *length_out = length;
  }
  if (offset_out != nullptr) {
    *offset_out = offset;
  }
}

int32_t text_justified_length(char* field, int32_t width, int32_t mode) {
  int32_t length = 0;
  text_justify(field, width, mode, &length, nullptr);
  return length;
}

int32_t int_to_text(int32_t value, char* buffer) {
  // The largest magnitude, 2147483648, has ten digits, so the array has room to spare.
  char digits[12];
  int32_t n = 0;
  // Widened so that the most negative value has a magnitude.
  int64_t magnitude = value < 0 ? -static_cast<int64_t>(value) : value;
  // Testing at the end gives the value 0 its single digit.
  do {
    digits[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  int32_t out = 0;
  if (value < 0) {
    buffer[out++] = '-';
  }
  // Digits were collected from the lowest up, so 305 is held as 5, 0, 3 and is written out
  // backwards.
  while (n > 0) {
    buffer[out++] = digits[--n];
  }
  return out;
}

int32_t int_to_text_right(int32_t value, char* field, int32_t width) {
  if (width <= 0) {
    return kIntFieldOverflow;  // not even one digit has room
  }
  int64_t magnitude = value < 0 ? -static_cast<int64_t>(value) : value;
  int32_t pos = width;
  bool fits = true;
  do {
    if (pos == 0) {
      fits = false;
      break;
    }
    field[--pos] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  // The sign needs a byte of its own: -42 in a field of width 2 fills both bytes with digits,
  // leaves pos at 0 and so ends as "**".
  if (fits && value < 0) {
    if (pos == 0) {
      fits = false;
    } else {
      field[--pos] = '-';
    }
  }
  if (!fits) {
    if (width > 0) {
      std::memset(field, '*', static_cast<size_t>(width));
    }
    return kIntFieldOverflow;
  }
  std::memset(field, ' ', static_cast<size_t>(pos));
  return 0;
}

int32_t record_key_compare(const void* a, const void* b, int32_t key_length, int32_t key_offset) {
  const auto* ka = static_cast<const unsigned char*>(a) + key_offset;
  const auto* kb = static_cast<const unsigned char*>(b) + key_offset;
  if (key_length > 0) {
    const int c = std::memcmp(ka, kb, static_cast<size_t>(key_length));
    // memcmp promises only the sign of its result, so it is reduced to -1, 0 or 1.
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  if (key_length == 0) {
    int32_t ia = 0;
    int32_t ib = 0;
    // Copying the bytes out avoids a misaligned load, since key_offset may be any byte position.
    std::memcpy(&ia, ka, sizeof ia);
    std::memcpy(&ib, kb, sizeof ib);
    // Comparing instead of subtracting avoids overflow when the keys lie far apart.
    return ia < ib ? -1 : (ia > ib ? 1 : 0);
  }
  double da = 0.0;
  double db = 0.0;
  std::memcpy(&da, ka, sizeof da);
  std::memcpy(&db, kb, sizeof db);
  // With a NaN both < and > are false, so the operators alone could not order missing values.
  return double_order(da, db);
}

int32_t option_string_at(const ParsedNameList* list, int32_t n, const char** text,
                         int32_t* length) {
  if (n < 0) {
    return 1;
  }
  int32_t first = 0;
  for (const ParsedNameList* chunk = list; chunk != nullptr; chunk = chunk->next) {
    // last_index counts over the whole list, not within the chunk, so a chunk that ends before n
    // is skipped without walking its names.
    if (n <= chunk->last_index) {
      const uint8_t* p = chunk->names;
      for (int32_t i = first; i < n; ++i) {
        // Each name is a length byte followed by that many characters. With first = 3 and n = 5,
        // two such steps reach the name.
        p += 1 + *p;
      }
      *text = reinterpret_cast<const char*>(p + 1);
      *length = *p;
      return 0;
    }
    first = chunk->last_index + 1;
  }
  return 1;
}
