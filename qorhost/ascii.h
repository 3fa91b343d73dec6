// ASCII letter case for the host's names, keywords and option keys. Only the
// 26 ASCII letters change, whatever the process locale says.
#pragma once

#include <string>

namespace qor {

inline char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// The text with its ASCII letters in upper case.
inline std::string upper_case(std::string s) {
  for (char& c : s) {
    c = ascii_upper(c);
  }
  return s;
}

}  // namespace qor
