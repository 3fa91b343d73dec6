// Reading back what the parser wrote into a slot: the texts of a name, text
// or effect list, and the members of one written effect.
#pragma once

#include <string>
#include <vector>

#include "host/statements.h"

namespace qor::parser {

// The texts of a list slot (names, quoted texts or effects), in order; none
// when the slot was not given.
std::vector<std::string> list_slot_texts(const StatementOptionSlot& slot);

// The members of one written effect such as "A*B*x(C D)": the crossed members
// (A, B, x) and the nesting ones (C, D), as written.
struct EffectMembers {
  std::vector<std::string> crossed;
  std::vector<std::string> nested;
};
EffectMembers split_effect_text(const std::string& text);

}  // namespace qor::parser
