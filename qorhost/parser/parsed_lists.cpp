/*
 * Reads back the length-prefixed names the parser packed into a slot, and breaks one written
 * effect into crossed and nesting members in a single pass.
 */
#include "qorhost/parser/parsed_lists.h"

#include "host/parsed_names.h"

namespace qor::parser {

std::vector<std::string> list_slot_texts(const StatementOptionSlot& s) {
  std::vector<std::string> out;
  if (s.present == 0) return out;
  for (auto* chunk = static_cast<const ParsedNameList*>(s.list); chunk != nullptr;
       chunk = chunk->next) {
    const uint8_t* p = chunk->names;
    // last_index counts over the whole list, not the chunk, so the running output size tells how
    // many names this chunk still holds.
    for (auto i = static_cast<int32_t>(out.size()); i <= chunk->last_index; ++i) {
      const uint8_t length = *p++;
      out.emplace_back(reinterpret_cast<const char*>(p), length);
      p += length;
    }
  }
  return out;
}

EffectMembers split_effect_text(const std::string& text) {
  EffectMembers m;
  std::string current;
  bool inside = false;
  // Adjacent separators, as in ")*", leave current empty and add no member.
  const auto flush = [&] {
    if (current.empty()) return;
    (inside ? m.nested : m.crossed).push_back(current);
    current.clear();
  };
  for (char ch : text) {
    if (ch == '*' || ch == ' ' || ch == '(' || ch == ')') {
      flush();
      if (ch == '(') inside = true;
      if (ch == ')') inside = false;
    } else {
      current += ch;
    }
  }
  flush();
  return m;
}

}  // namespace qor::parser
