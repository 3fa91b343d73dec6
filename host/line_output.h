// The line state of the host's line output: one record for the print file
// and one for the log. The module reads and changes some of its fields
// directly (the scoring-code writer stores characters into the buffer), so
// the offsets of those fields are fixed.
#pragma once

#include <cstddef>
#include <cstdint>

struct OutputFileSettings {
  int32_t line_size;  // the last usable column
  uint8_t reserved0[16];
  int32_t length;  // characters put on the current line so far
  uint8_t reserved1[16];
  int32_t margin;       // column where every new line starts (1 the first)
  int32_t column_word;  // second column word, kept with the margin
  uint8_t reserved2[16];
  // The line's characters: the k-th character put (k from 1) is buffer[k];
  // the next one goes to buffer[length + 1].
  char* buffer;
  uint8_t reserved3[216];
};
static_assert(offsetof(OutputFileSettings, line_size) == 0);
static_assert(offsetof(OutputFileSettings, length) == 20);
static_assert(offsetof(OutputFileSettings, margin) == 40);
static_assert(offsetof(OutputFileSettings, column_word) == 44);
static_assert(offsetof(OutputFileSettings, buffer) == 64);
static_assert(sizeof(OutputFileSettings) == 288);

// Whenever a host call returns, the buffer has room for this many more
// characters after the current ones, so that the module may store up to a
// line of that size directly.
inline constexpr int32_t kLineBufferReserve = 32768;

// The columns left on the current line.
inline int32_t line_room(const OutputFileSettings* line) {
  return line->line_size - line->length - (line->margin - 1);
}

// The character classes of the host's class table (HostInterface::class_table)
// that make a byte printable in a quoted literal: letters, digits,
// punctuation with the blank, hexadecimal digits.
inline constexpr uint8_t kClassPrintable = 0x37;
