// Fuzz target: program text through the program reader and every statement
// of every step (and each step's procedure options) through the statement
// parser. Any input must give records or a syntax error, never a crash, a
// hang or an out-of-bounds access; the records it gives are walked in full.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "host/parsed_names.h"
#include "host/statements.h"
#include "qorhost/parser/statement_parser.h"
#include "qorhost/program.h"
#include "tests/fuzz/fuzz_target.h"

namespace {

// Touches every byte the records point to, so that the sanitizer sees any
// record that points outside its memory.
size_t walk(const StatementNode* node) {
  size_t sum = 0;
  for (int k = 0; k < node->slot_count; ++k) {
    const StatementOptionSlot& s = node->options[k];
    switch (s.kind) {
      case kSlotText:
        sum += std::strlen(static_cast<const char*>(s.list)) + 1 == static_cast<size_t>(s.count);
        break;
      case kSlotIntList:
        for (int32_t i = 0; i < s.count; ++i) sum += static_cast<const int32_t*>(s.list)[i] != 0;
        break;
      case kSlotNumberList:
        for (int32_t i = 0; i < s.count; ++i) sum += static_cast<const double*>(s.list)[i] != 0.0;
        break;
      case kSlotNameList:
      case kSlotTextList:
      case kSlotEffectList: {
        int32_t first = 0;
        for (const auto* c = static_cast<const ParsedNameList*>(s.list); c != nullptr;
             c = c->next) {
          const uint8_t* p = c->names;
          for (int32_t i = first; i <= c->last_index; ++i) {
            for (uint8_t j = 0; j < *p; ++j) sum += p[1 + j];
            p += 1 + *p;
          }
          first = c->last_index + 1;
        }
        break;
      }
      case kSlotCatalog: {
        const auto* spec = static_cast<const CatalogSpec*>(s.list);
        for (const CatalogPart& part : spec->part) {
          for (int16_t i = 0; i < part.length; ++i) sum += static_cast<unsigned char>(part.text[i]);
        }
        break;
      }
      case kSlotDataSet: {
        const auto* t = static_cast<const CountedText*>(s.list);
        for (int16_t i = 0; i < t->length; ++i) sum += static_cast<unsigned char>(t->text[i]);
        break;
      }
      default:
        break;
    }
  }
  return sum;
}

}  // namespace

KELVORIN_FUZZ_TARGET(statement_parser) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<std::unique_ptr<unsigned char[]>> blocks;
  const qor::parser::ZeroedAllocator allocate = [&blocks](size_t n) -> void* {
    if (n > (1u << 20)) return nullptr;
    blocks.push_back(std::make_unique<unsigned char[]>(n));
    std::memset(blocks.back().get(), 0, n);
    return blocks.back().get();
  };
  volatile size_t sink = 0;
  for (const qor::ProgramItem& item : qor::parse_program(text)) {
    const auto* step = std::get_if<qor::ProcStep>(&item);
    if (step == nullptr) continue;
    qor::parser::parse_procedure_options(step->name, step->options, step->line, allocate);
    for (const qor::RawStatement& st : step->statements) {
      const qor::parser::ParseOutcome out =
          qor::parser::parse_statement(st.keyword, st.text, st.line, allocate);
      if (out.ok()) sink = sink + walk(out.node);
    }
  }
  // The same text as one statement of each kind, without the program reader.
  for (const char* keyword : {"ESTIMATE", "LSMEANS", "EFFECT", "SHOW", "MODEL", "LSMESTIMATE",
                              "CLASS", "EFFECTPLOT", "CODE"}) {
    const qor::parser::ParseOutcome out = qor::parser::parse_statement(keyword, text, 1, allocate);
    if (out.ok()) sink = sink + walk(out.node);
  }
  return 0;
}
