// ASCII letter case and white space for the host's names, keywords, option
// keys and values. Only ASCII characters count, whatever the process locale says.
#pragma once

#include <string>

namespace qor {

inline char ascii_upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// The text with its ASCII letters in upper case.
inline std::string upper_case(std::string s) {
  for (char& c : s) {
    c = ascii_upper(c);
  }
  return s;
}

// Whether c is ASCII white space: blank, tab, line feed, carriage return,
// vertical tab or form feed.
inline bool ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The text without the ASCII white space at either end.
inline std::string trim(const std::string& s) {
  size_t b = 0;
  size_t e = s.size();
  while (b < e && ascii_space(s[b])) ++b;
  while (e > b && ascii_space(s[e - 1])) --e;
  return s.substr(b, e - b);
}

}  // namespace qor
