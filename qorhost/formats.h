// The host's format objects: the formatters of variables' values that the
// module drives through the HostFormat record. Formats known:
//   BESTw.       a number in w characters, with as many significant digits as fit
//   w.d          a number with d decimals in w characters
//   $w.          a text in w characters (cut or padded with blanks)
//   DATETIMEw.   seconds since 1970-01-01 00:00:00 as ddMMMyyyy:hh:mm:ss
//   Ew.d         E notation with d decimals and a signed two-digit exponent
//                ("6.250737E-04"), so that the values of a column line up
//   PVALUEw.d    a probability with d decimals; below 10^-d "<" and the
//                smallest value shown ("<.0001" for d = 4)
// Numbers are right-justified; a special missing value shows as "." or as its
// letter ("A" for .A, "_" for ._); an infinity as "Infinity" or "-Infinity"
// ("Inf", "-Inf" in fewer characters); a number that does not fit gives w '*'.
// A number that rounds to zero shows without a sign ("0.00", never "-0.00").
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "host/formats.h"

namespace qor {

struct FormatObject {
  enum class Kind { Best, Fixed, Character, Datetime, Exponent, Pvalue };
  HostFormat format;  // first: the format entry finds the object from it
  Kind kind;
  // The caller's encoding, for a side that works natively while the other
  // works in 16-bit characters.
  int64_t encoding;
};

// The format object of a format name, with its width and decimals set from
// the name. wide_input / wide_output make that side work in 16-bit characters
// (its encoding kind is then kFormatTranscode). Null for a name the host does
// not know.
std::unique_ptr<FormatObject> format_object_create(std::string_view name, bool wide_input,
                                                   bool wide_output, int64_t encoding);

// The text of a number in a format, as the format object writes it (width
// characters, or empty when the width is below 1); for the host's own use and
// tests.
std::string format_number(FormatObject::Kind kind, double value, int32_t width, int32_t decimals);

// The kind of a numeric format's name without its width ("BEST", "" for w.d,
// "E", "PVALUE", "DATETIME"); Best for a name the host does not know.
FormatObject::Kind numeric_format_kind(std::string_view name);

// One layout for a column of numbers, chosen from its values: each value
// shows `digits` significant digits at most (fewer where they are trailing
// zeros), all with the same decimals; E notation for all when that is
// narrower than the fixed layout. The format's name, width and decimals.
struct ColumnLayout {
  std::string format;  // "" for w.d, "E"
  int32_t width = 12;
  int32_t decimals = 0;
};
ColumnLayout column_layout(const double* values, size_t count, int32_t digits);

// The text a special missing value shows as: "." for the ordinary one, "_" for
// "._", the letter for .A to .Z; other NaN patterns show as ".".
std::string missing_text(double value);

// The shortest text that reads back as the same double: "10", "0.0123",
// "1e+300".
std::string shortest_number_text(double value);
// The same text appended to out.
void append_shortest_number_text(std::string* out, double value);

}  // namespace qor
