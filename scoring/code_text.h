// The text primitives of the scoring-code writer: indentation, quoted
// literals, label statements, the generated-variable prefix table and the
// reserved-prefix test. They write through the host's line output, whose
// current line (CodeOptions::lineptr) they also change directly.
#pragma once

#include <cstdint>

#include "scoring/code_records.h"

// Prefix-table entries the writer uses.
inline constexpr int32_t kPrefixResidual = 7;
inline constexpr int32_t kPrefixError = 8;
inline constexpr int32_t kPrefixPredicted = 9;
inline constexpr int32_t kPrefixInto = 10;
inline constexpr int32_t kPrefixFrom = 11;
inline constexpr int32_t kPrefixLowerLimit = 37;
inline constexpr int32_t kPrefixUpperLimit = 38;
inline constexpr int32_t kPrefixWarn = 39;
inline constexpr int32_t kPrefixUnnormalized = 28;
inline constexpr int32_t kPrefixCount = 50;

// zcodqs flags: trim trailing blanks, use the double quote, never split.
inline constexpr int32_t kQuoteTrim = 1;
inline constexpr int32_t kQuoteDouble = 2;
inline constexpr int32_t kQuoteNoSplit = 8;

// Adds change to the indentation level and sets the line's margin (m + 1)
// and second column word (max(8 - m, 1)), m the level limited to 0 and half
// the line size.
void zcodind(CodeOptions* o, int32_t change);
// Writes a quoted literal of the text and a blank (flags kQuote*).
void zcodqs(CodeOptions* o, const char* text, int32_t length, int32_t flags);
// Writes the label statement of a variable: "label name = 'label';".
void zcodlab(CodeOptions* o, const char* name, int32_t name_length, const char* label,
             int32_t label_length);
// The name and label of a generated variable by prefix-table index: 0, or 1
// for an index outside the table (and for 39 without both out buffers).
int32_t zprefix(int32_t index, const CodeTextBuffer* base, const CodeTextBuffer* label_argument,
                CodeTextBuffer* name_out, CodeTextBuffer* label_out, double confidence);
// 1 when the name begins with one of the table's prefixes, ignoring case.
int32_t code_is_reserved_prefix(const char* name, int32_t length);
