// What the statement parser's nodes hold, read as the engine reads them: a
// zeroed arena for the records, the texts, numbers and integers of a slot,
// and a check of one slot against what it should hold.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/kernel/text.h"
#include "host/parsed_names.h"
#include "host/statements.h"
#include "qorhost/parser/statement_parser.h"
#include "qorhost/parser/statement_table.h"

namespace parser_test {

using qor::parser::ParseOutcome;

// Zeroed memory that lives as long as the test.
class Arena {
 public:
  void* operator()(size_t n) {
    blocks_.push_back(std::make_unique<unsigned char[]>(n));
    std::memset(blocks_.back().get(), 0, n);
    return blocks_.back().get();
  }
  qor::parser::ZeroedAllocator allocator() {
    return [this](size_t n) { return (*this)(n); };
  }

 private:
  std::vector<std::unique_ptr<unsigned char[]>> blocks_;
};

// The texts of a name, text or effect list slot, read as the engine reads
// them (option_string_at walks the chunks).
inline std::vector<std::string> texts(const StatementOptionSlot& s) {
  std::vector<std::string> out;
  const auto* list = static_cast<const ParsedNameList*>(s.list);
  for (int32_t i = 0;; ++i) {
    const char* t = nullptr;
    int32_t n = 0;
    if (option_string_at(list, i, &t, &n) != 0) break;
    out.emplace_back(t, static_cast<size_t>(n));
  }
  return out;
}

inline std::vector<int32_t> ints(const StatementOptionSlot& s) {
  const auto* v = static_cast<const int32_t*>(s.list);
  return std::vector<int32_t>(v, v + s.count);
}

inline std::vector<double> numbers(const StatementOptionSlot& s) {
  const auto* v = static_cast<const double*>(s.list);
  return std::vector<double>(v, v + s.count);
}

inline bool missing(const StatementOptionSlot& s) {
  uint64_t bits = 0;
  std::memcpy(&bits, &s.value, sizeof bits);
  return bits == 0xFFFFD10000000000ull;
}

// What one slot should hold.
struct SlotCheck {
  int slot;
  uint8_t kind;
  std::vector<std::string> texts = {};  // list slots, or the text / name of a text slot
  std::vector<double> values = {};      // a number, or the elements of a number or int list
  uint8_t present = kSlotPresent;
};

inline void expect_slot(const StatementNode& node, const SlotCheck& c, const std::string& where) {
  const StatementOptionSlot& s = node.options[c.slot];
  SCOPED_TRACE(where + " slot " + std::to_string(c.slot));
  EXPECT_EQ(s.present, c.present);
  ASSERT_EQ(s.kind, c.kind);
  switch (c.kind) {
    case kSlotNumber:
      ASSERT_EQ(c.values.size(), 1u);
      EXPECT_EQ(s.value, c.values[0]);
      break;
    case kSlotName:
      EXPECT_EQ(std::string(s.name, 8), c.texts.at(0));
      break;
    case kSlotText:
      EXPECT_EQ(s.count, static_cast<int32_t>(c.texts.at(0).size()) + 1);
      EXPECT_STREQ(static_cast<const char*>(s.list), c.texts.at(0).c_str());
      break;
    case kSlotIntList: {
      std::vector<double> got;
      for (int32_t v : ints(s)) got.push_back(v);
      EXPECT_EQ(got, c.values);
      break;
    }
    case kSlotNumberList:
      EXPECT_EQ(numbers(s), c.values);
      break;
    case kSlotNameList:
    case kSlotTextList:
    case kSlotEffectList:
      EXPECT_EQ(s.count, static_cast<int32_t>(c.texts.size()));
      EXPECT_EQ(texts(s), c.texts);
      break;
    case kSlotCatalog: {
      EXPECT_EQ(s.count, 4);
      const auto* spec = static_cast<const CatalogSpec*>(s.list);
      for (size_t k = 0; k < 4; ++k) {
        const CatalogPart& part = spec->part[k];
        EXPECT_EQ(std::string(part.text, part.length), c.texts.at(k)) << "part " << k;
        EXPECT_EQ(std::string(part.text + part.length, 32 - part.length),
                  std::string(32 - part.length, ' '))
            << "part " << k << " is blank padded";
      }
      break;
    }
    case kSlotDataSet: {
      const auto* t = static_cast<const CountedText*>(s.list);
      EXPECT_EQ(std::string(t->text, t->length), c.texts.at(0));
      break;
    }
    default:
      break;
  }
}

inline ParseOutcome parse(Arena& arena, const char* keyword, const char* text) {
  return qor::parser::parse_statement(keyword, text, 7, arena.allocator());
}

// A statement and what its node should hold.
struct Case {
  const char* keyword;
  const char* text;
  const char* stored_keyword;
  std::vector<std::pair<int, uint8_t>> bits;  // option bytes that are not 0
  std::vector<SlotCheck> slots;
};

// Parses the case's statement and checks its keyword, every option byte and
// the slots named; every other slot must be absent (reads as missing).
inline void expect_node(const Case& c) {
  Arena arena;
  const std::string where = std::string(c.keyword) + " " + c.text;
  SCOPED_TRACE(where);
  const ParseOutcome out = parse(arena, c.keyword, c.text);
  ASSERT_TRUE(out.ok()) << out.error.token << " / " << out.error.expected;
  const StatementNode& node = *out.node;
  std::string keyword(c.stored_keyword);
  keyword.resize(32, ' ');
  EXPECT_EQ(std::string(node.keyword, 32), keyword);
  uint8_t expected_bits[40] = {};
  for (const auto& [byte, mask] : c.bits) expected_bits[byte] = mask;
  for (int b = 0; b < 40; ++b) {
    EXPECT_EQ(node.option_bits[b], expected_bits[b]) << "option byte " << b;
  }
  std::set<int> checked;
  for (const SlotCheck& s : c.slots) {
    expect_slot(node, s, where);
    checked.insert(s.slot);
  }
  // Slot 1 is the stamp of a post-fit statement; every slot not named
  // above is absent and reads as the missing value.
  const bool stamped = qor::parser::find_statement(c.keyword)->stamped;
  if (stamped) {
    EXPECT_EQ(node.options[1].value, 13165.0);
    checked.insert(1);
  }
  for (int k = 0; k < node.slot_count; ++k) {
    if (checked.count(k) != 0) continue;
    EXPECT_EQ(node.options[k].present, 0) << "slot " << k;
    EXPECT_EQ(node.options[k].kind, kSlotEmpty) << "slot " << k;
    EXPECT_TRUE(missing(node.options[k])) << "slot " << k;
  }
}

}  // namespace parser_test
