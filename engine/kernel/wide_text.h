// Texts of 16-bit characters (UTF-16 code units): case mapping, a case-blind
// equality test, trailing-blank trimming and character-class tests, with the
// built-in tables (wide_tables.h) and the host's national-language service
// where the kernel offers one.
#pragma once

#include <cstdint>

// Upper-cases count characters in place: with a national-language service,
// characters of 128 and above through its upper-case entry and the others
// through the tables; without one, all through the tables.
void wtext_to_upper(char16_t* text, int64_t count);
// The same with the lower-case entry and tables.
void wtext_to_lower(char16_t* text, int64_t count);

// 1 when the counts are equal and every pair of characters is equal after
// lower-casing through the tables (never through the service), else 0.
int32_t wtext_equal_nocase(const char16_t* a, int64_t a_count, const char16_t* b, int64_t b_count);

// count without trailing blanks (U+0020).
int64_t wtext_trimmed_length(const char16_t* text, int64_t count);

// 1 when c is a letter or a digit, else 0.
int32_t wchar_is_alnum(uint32_t c);

// The class test behind wchar_is_alnum, for any mask of host/nls.h class
// bits: a code unit below 128 by the built-in table of ASCII class masks;
// above, through the national-language service (which loads its extension
// on the first test) or, without one, by a bisection search of the range
// tables of each class in the mask.
int32_t wchar_class_test(uint32_t c, uint32_t mask);

// The built-in table mappings of one character.
uint16_t wchar_upper_by_table(uint16_t c);
uint16_t wchar_lower_by_table(uint16_t c);
// The built-in range-table class test of one character (no service).
int32_t wchar_class_by_table(uint32_t c, uint32_t mask);
