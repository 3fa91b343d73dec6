// The built-in case and class tables of 16-bit characters (generated into
// wide_tables.cpp by scripts/gen-wide-tables from the Unicode data).
#pragma once

#include <cstdint>

namespace wide_tables {

inline constexpr int kBlockCount = 512;   // blocks of 128 code units
inline constexpr int kCaseRowCount = 19;  // blocks with a row of deltas
inline constexpr int8_t kToException = -128;

struct CasePair {
  uint16_t from;
  uint16_t to;
};

// An inclusive range of code units.
struct Range {
  uint32_t low;
  uint32_t high;
};
struct RangeTable {
  const Range* ranges;
  int32_t count;
};

extern const char kUnicodeVersion[];

// -1, or the offset of the block's row in the delta tables.
extern const int16_t kCaseBlockIndex[kBlockCount];
extern const int8_t kUpperDelta[kCaseRowCount * 128];
extern const int8_t kLowerDelta[kCaseRowCount * 128];
// Ended by a pair whose first value is 0.
extern const CasePair kUpperExceptions[];
extern const CasePair kLowerExceptions[];
extern const int32_t kUpperExceptionCount;
extern const int32_t kLowerExceptionCount;

// Class masks (host/nls.h bits) of the code units below 128.
extern const uint32_t kAsciiClass[128];

// Sorted ranges of each class over the 16-bit range; the digit ranges leave
// out the ASCII digits.
extern const RangeTable kLetterRanges;
extern const RangeTable kDigitRanges;
extern const RangeTable kLowerRanges;
extern const RangeTable kUpperRanges;
extern const RangeTable kSpaceRanges;
extern const RangeTable kHexRanges;
extern const RangeTable kPunctRanges;
extern const RangeTable kPrintRanges;
extern const RangeTable kGraphRanges;

}  // namespace wide_tables
