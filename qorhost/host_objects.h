// The host's own definitions of the records the module only sees by name.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "host/interface.h"

// A host-owned text. The engine never releases one; the host drops a step's
// strings when the step ends.
struct HostString {
  std::string text;
};

// Macro variables of the session: names kept upper-cased.
struct HostSymbolTable {
  std::map<std::string, std::string> values;
};

// A numbered list of lines (title lines), 1-based.
struct HostLineList {
  std::vector<std::string> lines;
};
