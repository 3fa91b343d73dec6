// Wrapping one line of a stored program into listing rows no wider than the
// listing: each row ends at the last break character that fits, trying the
// break characters of the line's cascade in turn; a line with no usable break
// is cut and ends in "...".
#include <algorithm>
#include <cstring>

#include "store/show/show_work.h"

namespace {

constexpr const char* kCascades[] = {"(= )-", "/(= )-", "/,(= )-"};

// The break character after brk in the cascade of `level`; "-" ends every
// cascade.
int32_t next_break(int32_t brk, int32_t level) {
  const char* cascade = kCascades[std::clamp(level, 0, 2)];
  const char* at = std::strchr(cascade, brk);
  if (at == nullptr || at[1] == '\0') return '-';
  return at[1];
}

void blank(char* row, int32_t width) { std::memset(row, ' ', static_cast<size_t>(width)); }

}  // namespace

int32_t program_line_wrap(OutputTable* table, char* row, const char* text, int32_t len,
                          int32_t width, int32_t brk, int32_t level, int32_t indent,
                          int32_t segment) {
  for (;;) {
    const int32_t j = segment > 0 ? indent : 0;
    if (len + j < width) {
      blank(row, width);
      std::memcpy(row + j, text, static_cast<size_t>(len));
      outtab_emit_row(table);
      return 0;
    }
    if (brk == '-') {
      blank(row, width);
      const int32_t n = std::max(0, std::min(len, width) - j);
      std::memcpy(row + j, text, static_cast<size_t>(n));
      if (len + j > width && width >= 3) std::memcpy(row + width - 3, "...", 3);
      outtab_emit_row(table);
      return 0;
    }
    const void* found = std::memchr(text, brk, static_cast<size_t>(len));
    const int32_t first =
        found != nullptr ? static_cast<int32_t>(static_cast<const char*>(found) - text) : -1;
    if (first < 0 || j + first >= width) {
      brk = next_break(brk, level);
      continue;
    }
    const int32_t end = std::min(width - j, len);
    int32_t last = first;
    for (int32_t k = first; k < end; ++k) {
      if (text[k] == brk) last = k;
    }
    const int32_t p = last + 1;
    blank(row, width);
    std::memcpy(row + j, text, static_cast<size_t>(p));
    outtab_emit_row(table);
    ++segment;
    text += p;
    len -= p;
  }
}

namespace {

bool starts_with(const char* text, int32_t len, const char* word) {
  const auto n = static_cast<int32_t>(std::strlen(word));
  return len >= n && std::memcmp(text, word, static_cast<size_t>(n)) == 0;
}

}  // namespace

void show_program_rows(OutputTable* table, char* row, char* copy, const char* const* lines,
                       const int32_t* lengths, int32_t n, int32_t width) {
  for (int32_t i = 0; i < n; ++i) {
    const char* line = lines[i];
    const int32_t h = lengths[i];
    const bool first = i == 0;
    const bool last = i == n - 1 && n > 1;
    const char* prefix = first ? "proc" : last ? "" : "  ";
    const auto p = static_cast<int32_t>(std::strlen(prefix));
    const int32_t g = p + h;
    std::memset(row, ' ', static_cast<size_t>(std::max(g, width)));
    std::memcpy(row, prefix, static_cast<size_t>(p));
    std::memcpy(row + p, line, static_cast<size_t>(h));
    if (g <= width) {
      outtab_emit_row(table);
      continue;
    }
    std::memcpy(copy, row, static_cast<size_t>(g));
    int32_t indent = 5;
    int32_t level = 0;
    int32_t brk = '(';
    if (last) {
      indent = 0;
    } else if (!first) {
      // The length of the line's first word (from its second character to
      // the first blank), at most 5.
      const void* blank_at =
          h > 1 ? std::memchr(line + 1, ' ', static_cast<size_t>(h - 1)) : nullptr;
      indent = blank_at != nullptr
                   ? std::min<int32_t>(
                         5, static_cast<int32_t>(static_cast<const char*>(blank_at) - (line + 1)))
                   : 0;
      level = starts_with(line, h, " ESTIMATE") || starts_with(line, h, " LSMESTIMATE") ||
                      starts_with(line, h, " CONTRAST")
                  ? 2
                  : 1;
      brk = '/';
    }
    program_line_wrap(table, row, copy, g, width, brk, level, indent, 0);
  }
}
