// The text of the CSV files qor writes (output data sets and the --csv
// tables) and the one rule its reader shares with them. Every file is read
// by R, pandas and qor itself, so they are written as R's write.csv writes
// them: a missing number of any kind ("." , "._", .A to .Z) is NA, which
// those readers all take as missing (a special code would turn the whole
// column into text); a text is quoted where RFC 4180 needs it, and where it
// would otherwise read as something else (empty, blanks at its ends, the
// text NA); each record ends with a line feed.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qor {

// The end of every record of a CSV file qor writes.
inline constexpr char kCsvLineEnd = '\n';

// Whether a value is "NA" (blanks and tabs around it aside). Written without
// quotes, as other programs write a missing value, it is a missing value in
// any column; quoted, it is the text "NA".
bool is_na_text(const char* p, size_t n);

// Appends a number as a CSV field: NA for a missing value, else the shortest
// text that reads back as the value ("10", "0.0123", "1e+300").
void append_csv_number(std::string* line, double value);

// Appends a text as a CSV field, quoted (quotes doubled) when it holds a
// comma, quote or line end, is empty (a row of empty values would read as a
// blank line), starts or ends with a blank or tab (the reading drops them),
// or is NA (which reads as a missing value).
void append_csv_text(std::string* line, std::string_view text);

}  // namespace qor
