// The random-number library's options and messages. The library keeps its
// settings in the kernel's option store (keys are 16-bit texts) and reports
// by 32-bit kernel status codes through the kernel's message service. Every
// report passes the gate rng_message, which decides by severity and by a
// message budget kept in the option store whether it is issued.
#pragma once

#include <cstdint>

// Kernel status codes of the library's reports.
inline constexpr uint32_t kRngSeedIgnored = 0x8c7fe817u;
inline constexpr uint32_t kRngSeedReplaced = 0x8c7fe818u;
inline constexpr uint32_t kRngSeedMapOutOfRange = 0x8c7fe819u;
inline constexpr uint32_t kRngKeyIgnored = 0x8c7fe81au;
inline constexpr uint32_t kRngKeyOptionInvalid = 0x8c7fe81bu;
inline constexpr uint32_t kRngKeyOutOfRange = 0x8c7fe81cu;
inline constexpr uint32_t kRngNoteMethod = 0x8c7fe828u;
inline constexpr uint32_t kRngNoteMethodSeed = 0x8c7fe829u;
inline constexpr uint32_t kRngNoteMethodSeedKey = 0x8c7fe82au;
inline constexpr uint32_t kRngInfoMethod = 0x8c7fe851u;
inline constexpr uint32_t kRngInfoStateSize = 0x8c7fe852u;
inline constexpr uint32_t kRngBinomialUnderflow = 0x8c7fe85bu;
inline constexpr uint32_t kRngOptionNotInteger = 0x8c7fe8c8u;
inline constexpr uint32_t kRngOptionNoKeyword = 0x8c7fe8c9u;
inline constexpr uint32_t kRngBudgetUsedUp = 0x8c7fe8cau;

// Statuses the stream openings return (not reported).
inline constexpr uint32_t kRngMethodUnknown = 0x8c7fe80bu;
inline constexpr uint32_t kRngMethodNeedsRdrand = 0x8c7fe80cu;
inline constexpr uint32_t kRngSeedNotTaken = 0x8c7fe80du;
inline constexpr uint32_t kRngKeyNotTaken = 0x8c7fe80fu;
inline constexpr uint32_t kRngKeyRange = 0x8c7fe810u;

// Reports code at level (1 information, 2 note, 3 warning, 4 error) with the
// arguments its text takes, when the gate lets it through: a level below 2
// takes the level of "OSENV.QOR_RNG_SEVERITY"; the report is dropped below
// the threshold of "OSENV.QOR_RNG_MESSAGES" (default 4) and when the budget
// "OSENV.QOR_RNG_NOTE_LIMIT" (levels up to 2, issued as notes) or
// "OSENV.QOR_RNG_ERROR_LIMIT" is used up. Returns the message service's
// result, 0 when nothing was issued.
int32_t rng_message(int32_t level, uint32_t code, ...);

// Reads a text option into buffer (capacity in 16-bit units, a terminating
// zero included); returns its length, 0 when the option is not set. A key
// length of 0 or below means that the key is measured.
int32_t wqnrtget(const char16_t* key, int32_t key_length, char16_t* buffer, int32_t capacity);

// Reads a 64-bit integer option; a text value is converted by
// parse_option_integer. The default stays when the option is absent or
// unreadable.
int64_t wqnrlget(const char16_t* key, int32_t key_length, int64_t default_value);

// Reads a double option; the default stays when it is absent or unreadable.
double wqnrdget(const char16_t* key, int32_t key_length, double default_value);

// Counts one use of the message budget key down and writes it back: returns
// the remaining budget, the default at the first use, negative once used up.
int32_t wqnrlimit(const char16_t* key, int32_t key_length, int32_t default_value);

// Looks the option's text up among keywords given as pairs (16-bit keyword,
// int value) ended by a null keyword; returns the value of the first keyword
// equal to the upper-cased text without trailing blanks, else the default. A
// text that matches none is reported and the option erased.
int32_t wqnrlook(const char16_t* key, int32_t key_length, int32_t default_value, ...);

// The integer rule of the option readers: optional blanks and sign, digits,
// an optional point followed only by zeros, trailing blanks. Returns
// kOptionIntegerInvalid for any other text; values above 2^53 give 2^53.
inline constexpr int64_t kOptionIntegerInvalid = -(int64_t{1} << 53);
int64_t parse_option_integer(const char16_t* text);
