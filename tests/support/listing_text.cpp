/*
 * Turns listing text back into tables. lines_of splits the text, panels gathers the blocks below a
 * heading, and cells takes one line of a block apart. Layout alone guides them: blank lines part
 * panels, runs of blanks part cells.
 */
#include "tests/support/listing_text.h"

#include <sstream>

#include "tests/support/json_tables.h"

namespace kelvorin_test {

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::vector<std::string>> panels(const std::vector<std::string>& lines,
                                             const std::string& heading, int k) {
  size_t i = 0;
  // seen starts at -1 and rises only on a match, so k = 0 stops at the first such heading and k =
  // 1 at the second.
  for (int seen = -1; i < lines.size(); ++i) {
    if (trimmed(lines[i]) == heading && ++seen == k) break;
  }
  std::vector<std::vector<std::string>> out;
  if (i == lines.size()) return out;
  // Further heading lines, then a blank line, then the panels.
  while (i < lines.size() && !trimmed(lines[i]).empty()) ++i;
  ++i;
  while (i < lines.size() && !trimmed(lines[i]).empty()) {
    const std::string& first = lines[i];
    // A centered heading starts with many blanks, a header row does not.
    if (first.rfind("          ", 0) == 0 || first.rfind("NOTE", 0) == 0 ||
        first.rfind("Plot data", 0) == 0 || first.rfind("Graph ", 0) == 0) {
      break;
    }
    std::vector<std::string> panel;
    while (i < lines.size() && !trimmed(lines[i]).empty()) panel.push_back(lines[i++]);
    out.push_back(panel);
    // Skips one blank line; a second in a row ends the table.
    ++i;
  }
  return out;
}

std::vector<std::string> cells(const std::string& line) {
  std::vector<std::string> out;
  size_t i = line.find_first_not_of(' ');
  while (i != std::string::npos && i < line.size()) {
    // A single blank stays inside a cell: "Std Error  0.5" gives "Std Error" and "0.5".
    size_t end = line.find("  ", i);
    out.push_back(line.substr(i, end == std::string::npos ? std::string::npos : end - i));
    if (end == std::string::npos) break;
    i = line.find_first_not_of(' ', end);
  }
  return out;
}

// Blank columns leave no cell, so k counts the cells with text, not the columns.
std::string cell(const std::string& line, size_t k) {
  const std::vector<std::string> c = cells(line);
  return k < c.size() ? c[k] : std::string();
}

}  // namespace kelvorin_test
