// Counted texts: a pointer and a length, without a terminating NUL, usually a
// fixed-width field padded with blanks. These routines measure, compare, copy,
// justify and join such texts, write integers into fields and pick a name out
// of a parsed name list. They allocate nothing and report nothing.
//
// Bytes compare as unsigned values. A comparison result is 0 when the texts
// are equal, otherwise plus or minus the 1-based position of the first
// difference, negative when the first text sorts lower there.
//
// A width w given as the negative value ~w (that is, -w - 1) asks for a
// NUL-terminated result of at most w characters instead of a field of w
// characters filled with blanks.
#pragma once

#include <cstdint>

#include "host/parsed_names.h"

// Length of a NUL-terminated text; 0 for NULL.
int64_t safe_strlen(const char* text);
inline int64_t strlen_or_zero(const char* text) { return safe_strlen(text); }
// The same for a text of 16-bit characters.
int64_t wcslen_or_zero(const char16_t* text);

// Length without trailing blanks; 0 for NULL or length 0.
int32_t text_trimmed_length(const char* text, int32_t length);

// Compares as if the shorter text were padded with blanks: texts that differ
// only by trailing blanks are equal. A NULL text has length 0.
int32_t text_compare_padded(const char* a, int32_t a_length, const char* b, int32_t b_length);

// Drops the leading and trailing blanks of both texts, then compares what
// remains as text_compare_padded does (positions count from the first kept
// character).
int32_t text_compare_trimmed(const char* a, int32_t a_length, const char* b, int32_t b_length);

// Case-blind comparison of two blank-padded texts: through the host's
// collation when its locale has collation active, otherwise with every byte
// mapped through the host's 256-byte case table and the rule of
// text_compare_padded.
int32_t text_compare_nocase(const char* a, int32_t a_length, const char* b, int32_t b_length,
                            int32_t flags);

// Index of the first occurrence of the byte; -1 when absent or text is NULL.
int32_t text_find_char(const char* text, int32_t length, int32_t byte);

// Index of the first byte that is not in the set; -1 when every byte is in it
// or the text is empty; 0 when the set is empty and the text is not.
int32_t text_first_not_in_set(const char* text, int32_t length, const char* set,
                              int32_t set_length);

// 1 when every byte of the text equals byte (also for length 0), else 0.
int32_t text_is_all_char(int32_t byte, const char* text, int32_t length);

// Every byte equal to from becomes to; nothing for NULL or length 0.
void text_replace_char(char* buffer, int32_t length, int32_t to, int32_t from);

// Copies min(length, width) bytes into the field (the areas may overlap) and
// fills the rest of the field with blanks; a NULL text gives a blank field.
void text_copy_padded(const char* text, int32_t length, char* field, int32_t width);

// width w >= 0: copies min(length, w) bytes and fills the buffer with blanks
// up to w. width ~w: copies min(length, w) bytes and puts a NUL after them.
// A NULL text gives a blank field or an empty string. Returns the number of
// text bytes copied.
int32_t text_copy_bounded(const char* text, int32_t length, char* buffer, int32_t width);

// Joins n counted texts, given as n pairs (const char* text, int32_t length),
// into the buffer with at most w bytes of text and separators. A separator of
// 0 or more is put between consecutive texts while room is left; a negative
// separator joins them directly. The rest of the field is filled with blanks
// (width w >= 0) or a NUL ends the result (width ~w, the NUL not counted).
// Returns the number of text and separator bytes written.
int32_t text_join_padded(char* buffer, int32_t width, int32_t separator, int32_t n, ...);

// Moves the text of a blank-padded field: mode 'L'/'l' to the start, 'R'/'r'
// to the end, 'C'/'c' to start at floor((width - L) / 2); any other mode moves
// nothing. Vacated bytes become blanks. *length_out receives L, the length of
// the text without leading and trailing blanks, and *offset_out its offset in
// the field after the move; both are 0 for an all-blank field. Either output
// may be NULL.
void text_justify(char* field, int32_t width, int32_t mode, int32_t* length_out,
                  int32_t* offset_out);
// text_justify, returning the length and not the offset.
int32_t text_justified_length(char* field, int32_t width, int32_t mode);

// Decimal digits of value, with a leading '-' when negative, no terminator.
// Returns the number of bytes written (at most 11).
int32_t int_to_text(int32_t value, char* buffer);

// The value right-justified in the field with blanks to its left. When the
// digits and sign do not fit, the whole field becomes '*' and the result is
// kIntFieldOverflow; otherwise 0.
inline constexpr int32_t kIntFieldOverflow = static_cast<int32_t>(0x8000200Du);
int32_t int_to_text_right(int32_t value, char* field, int32_t width);

// Compares the keys of two records at key_offset: key_length > 0 as that many
// bytes, 0 as signed 32-bit integers, < 0 as doubles in which missing values
// order before every number and among themselves by their code. Returns -1, 0
// or 1.
int32_t record_key_compare(const void* a, const void* b, int32_t key_length, int32_t key_offset);

// The n-th name (from 0) of a parsed name list into *text and *length; 0 when
// found, 1 when the list is NULL or has no name n (the outputs untouched).
int32_t option_string_at(const ParsedNameList* list, int32_t n, const char** text, int32_t* length);

inline int32_t int_max(int32_t a, int32_t b) { return a > b ? a : b; }
inline int32_t int_min(int32_t a, int32_t b) { return a < b ? a : b; }
