// The name lists the host's statement parser builds for options that take a
// list of names: a chain of chunks, each holding the link to the next chunk,
// the index of its last name (names are numbered from 0 across the whole
// chain) and its names as length-prefixed texts (one length byte, then the
// characters, no terminator).
#pragma once

#include <cstddef>
#include <cstdint>

struct ParsedNameList {
  ParsedNameList* next;
  int32_t last_index;
  uint8_t names[];  // the chunk's names, back to back
};
static_assert(offsetof(ParsedNameList, names) == 12);
