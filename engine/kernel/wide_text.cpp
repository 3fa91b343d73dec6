/*
 * Maps the case and tests the classes of 16-bit characters, choosing between the built-in tables
 * and the host's national-language service. In-place case mapping and wchar_class_test look the
 * service up at each call and fall back on the tables when there is none; characters below 128
 * stay with tables either way. The equality test and the _by_table functions never ask the
 * service, so their answers do not vary with the host. No state is kept here: the extension that a
 * class test may load belongs to the service.
 */
#include "engine/kernel/wide_text.h"

#include <atomic>

#include "engine/kernel/wide_tables.h"
#include "host/binding.h"
#include "host/nls.h"

namespace {

using wide_tables::CasePair;
using wide_tables::RangeTable;

// Null both when the module has no kernel interface and when the kernel offers no service; callers
// treat the two alike.
NlsService* nls_service() {
  KernelInterface* kernel = module_kernel();
  return kernel != nullptr ? kernel->nls : nullptr;
}

uint16_t map_by_table(uint16_t c, const int8_t* delta, const CasePair* exceptions) {
  // The index has one row per block of 128 characters: 0x00E9 is in block 1 at offset 0x69. A
  // negative row means that nothing in the block changes.
  const int16_t row = wide_tables::kCaseBlockIndex[c >> 7];
  if (row < 0) {
    return c;
  }
  const int8_t d = delta[row + (c & 0x7F)];
  if (d != wide_tables::kToException) {
    // Deltas are signed, so -32 takes 0x61 to 0x41.
    return static_cast<uint16_t>(c + d);
  }
  // The last matching pair wins; a character in no pair stays unchanged.
  uint16_t mapped = c;
  // A pair whose from is 0 ends the list, so character 0 can have no exception of its own.
  for (const CasePair* p = exceptions; p->from != 0; ++p) {
    if (p->from == c) {
      mapped = p->to;
    }
  }
  return mapped;
}

// Needs ranges in ascending order without overlap, both bounds inclusive. An empty table starts
// with hi at -1 and gives false.
bool in_ranges(uint32_t c, const RangeTable& table) {
  int32_t lo = 0;
  int32_t hi = table.count - 1;
  while (lo <= hi) {
    const int32_t mid = lo + (hi - lo) / 2;
    if (c < table.ranges[mid].low) {
      hi = mid - 1;
    } else if (c > table.ranges[mid].high) {
      lo = mid + 1;
    } else {
      return true;
    }
  }
  return false;
}

// Maps count characters: those of 128 and above through the service's entry
// when there is a service, every other one through the tables.
template <class TableMap>
void map_text(char16_t* text, int64_t count,
              uint16_t (*NlsService::*entry)(NlsService*, uint16_t, int32_t), TableMap by_table) {
  // Looked up once, so one call maps the whole text with the same service.
  NlsService* nls = nls_service();
  for (int64_t i = 0; i < count; ++i) {
    const auto c = static_cast<uint16_t>(text[i]);
    text[i] =
        static_cast<char16_t>(nls != nullptr && c >= 128 ? (nls->*entry)(nls, c, 1) : by_table(c));
  }
}

}  // namespace

uint16_t wchar_upper_by_table(uint16_t c) {
  return map_by_table(c, wide_tables::kUpperDelta, wide_tables::kUpperExceptions);
}

uint16_t wchar_lower_by_table(uint16_t c) {
  return map_by_table(c, wide_tables::kLowerDelta, wide_tables::kLowerExceptions);
}

void wtext_to_upper(char16_t* text, int64_t count) {
  map_text(text, count, &NlsService::to_upper, &wchar_upper_by_table);
}

void wtext_to_lower(char16_t* text, int64_t count) {
  map_text(text, count, &NlsService::to_lower, &wchar_lower_by_table);
}

int32_t wtext_equal_nocase(const char16_t* a, int64_t a_count, const char16_t* b, int64_t b_count) {
  if (a_count != b_count) {
    return 0;
  }
  for (int64_t i = 0; i < a_count; ++i) {
    if (wchar_lower_by_table(static_cast<uint16_t>(a[i])) !=
        wchar_lower_by_table(static_cast<uint16_t>(b[i]))) {
      return 0;
    }
  }
  return 1;
}

int64_t wtext_trimmed_length(const char16_t* text, int64_t count) {
  if (text == nullptr) {
    return 0;
  }
  // A count of 4 for "ab" and two blanks becomes 2; a negative count skips the loop and is
  // returned as 0.
  while (count > 0 && text[count - 1] == u' ') {
    --count;
  }
  return count > 0 ? count : 0;
}

int32_t wchar_class_by_table(uint32_t c, uint32_t mask) {
  struct ClassTable {
    uint32_t bit;
    const RangeTable* table;
  };
  static const ClassTable kTables[] = {
      {kWcLetter, &wide_tables::kLetterRanges}, {kWcDigit, &wide_tables::kDigitRanges},
      {kWcLower, &wide_tables::kLowerRanges},   {kWcUpper, &wide_tables::kUpperRanges},
      {kWcSpace, &wide_tables::kSpaceRanges},   {kWcHex, &wide_tables::kHexRanges},
      {kWcPunct, &wide_tables::kPunctRanges},   {kWcPrint, &wide_tables::kPrintRanges},
      {kWcGraph, &wide_tables::kGraphRanges},
  };
  for (const ClassTable& t : kTables) {
    // One matching class is enough, so a mask of several bits asks for their union.
    if ((mask & t.bit) != 0 && in_ranges(c, *t.table)) {
      return 1;
    }
  }
  return 0;
}

int32_t wchar_class_test(uint32_t c, uint32_t mask) {
  // Below 128 the table of ASCII masks answers, with or without a service:
  // the range tables leave out the ASCII digits.
  if (c < 128) {
    return (wide_tables::kAsciiClass[c] & mask) != 0 ? 1 : 0;
  }
  NlsService* nls = nls_service();
  if (nls == nullptr) {
    return wchar_class_by_table(c, mask);
  }
  // The first class test loads the national-language extension; the service
  // keeps it.
  if (std::atomic_ref<void*>(nls->extension).load(std::memory_order_acquire) == nullptr) {
    // The service's own field is tested each time, so a load that leaves it null is tried again at
    // the next test.
    nls->extension_load(nls, kNlsExtensionName);
  }
  return nls->char_class(nls, c, mask) != 0 ? 1 : 0;
}

int32_t wchar_is_alnum(uint32_t c) { return wchar_class_test(c, kWcAlnum); }
