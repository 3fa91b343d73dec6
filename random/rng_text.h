// 16-bit text helpers of the method registry and the option readers: the
// lengths of zero-terminated texts, a case-blind equality and upper-casing of
// the plain letters, and the length without trailing blanks.
//
// These cover the keywords and option values the library compares (plain
// letters and digits); the engine's wide-text routines with the full case
// tables take their place where both are present.
#pragma once

#include <cstdint>

// Length of a zero-terminated text; 0 for null.
int32_t rng_strlen_or_zero(const char* text);
int32_t rng_wcslen_or_zero(const char16_t* text);

// 1 when the counts are equal and the units are equal once the letters a-z
// are taken as A-Z; else 0.
int32_t rng_wtext_equal_nocase(const char16_t* a, int32_t a_count, const char16_t* b,
                               int32_t b_count);

// Upper-cases the letters a-z among count units in place.
void rng_wtext_to_upper(char16_t* text, int32_t count);

// count without trailing blanks (U+0020).
int32_t rng_wtext_trimmed_length(const char16_t* text, int32_t count);
