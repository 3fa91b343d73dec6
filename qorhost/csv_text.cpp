/*
 * Appends single CSV fields to the end of a caller's line; the commas between fields and the
 * record ends are left to the caller.
 */
#include "qorhost/csv_text.h"

#include <cmath>

#include "qorhost/formats.h"

namespace qor {

namespace {

bool is_blank(char ch) { return ch == ' ' || ch == '\t'; }

}  // namespace

bool is_na_text(const char* p, size_t n) {
  while (n > 0 && is_blank(*p)) ++p, --n;
  while (n > 0 && is_blank(p[n - 1])) --n;
  return n == 2 && p[0] == 'N' && p[1] == 'A';
}

void append_csv_number(std::string* line, double value) {
  if (std::isnan(value)) {
    *line += "NA";
    return;
  }
  append_shortest_number_text(line, value);
}

void append_csv_text(std::string* line, std::string_view text) {
  // The empty test must come before front() and back(), which are undefined on an empty view.
  if (text.find_first_of(",\"\r\n") == std::string_view::npos && !text.empty() &&
      !is_blank(text.front()) && !is_blank(text.back()) && !is_na_text(text.data(), text.size())) {
    line->append(text);
    return;
  }
  *line += '"';
  for (char ch : text) {
    // A quote inside the text is written twice: a"b becomes "a""b".
    if (ch == '"') *line += '"';
    *line += ch;
  }
  *line += '"';
}

}  // namespace qor
