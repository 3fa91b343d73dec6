// Reading qor's listing (its standard output) in tests as a person reads it:
// its lines, the panels of a table found by its heading, and the cells of a
// line.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace kelvorin_test {

// The lines of a text.
std::vector<std::string> lines_of(const std::string& text);

// A table of the listing: the lines of each panel (its header first), the
// panels of the table whose heading is the k-th line equal to `heading`
// (centered, so compared without blanks). A panel ends at a blank line; the
// table ends at a line that is not part of a panel (a heading, a note, plot
// data or graph).
std::vector<std::vector<std::string>> panels(const std::vector<std::string>& lines,
                                             const std::string& heading, int k = 0);

// The cells of a listing line, split at runs of two blanks or more.
std::vector<std::string> cells(const std::string& line);

// The k-th cell of a line; empty when it has fewer.
std::string cell(const std::string& line, size_t k);

}  // namespace kelvorin_test
