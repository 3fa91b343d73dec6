// The parsed statements of a procedure step as the host's parser builds them:
// a chain of statement nodes, each with its keyword, 40 option bit bytes and
// its option slots; and the options of the procedure statement itself, a
// chain of StatementOption records with their OptionValues.
//
// One record serves both ways the module reads a statement:
// - the keyword is 32 bytes, upper case, blank padded; a reader that looks at
//   8 bytes sees its first 8 (an EFFECT statement begins "EFFECT ");
// - a slot is 24 bytes: present byte at 0, kind byte at 1, an 8-byte value at
//   8 and a reference at 16. A reader that knows only present, value and
//   list finds them where it expects them; the kind byte sits in what is
//   padding to it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/statement_options.h"

// The parser's stamp in the value of option slot 1 of every post-fit
// statement: a statement is one of the engine's only when that value's
// integer part is this number.
inline constexpr int32_t kStatementStamp = 13165;

// What a slot holds (its kind byte). A slot whose kind is 0 was not given.
enum StatementSlotKind : uint8_t {
  kSlotEmpty = 0,
  kSlotNumber = 1,        // value: a double
  kSlotName = 2,          // value: a name of at most 8 characters, blank padded
  kSlotText = 3,          // value: int32 length + 1; ref: the characters, NUL-terminated
  kSlotIntList = 4,       // value: int32 count; ref: int32 elements
  kSlotNumberList = 5,    // value: int32 count; ref: double elements
  kSlotNameList = 6,      // value: int32 count; ref: ParsedNameList chunks of names
  kSlotTextList = 7,      // value: int32 count; ref: ParsedNameList chunks of quoted texts
  kSlotEffectList = 8,    // value: int32 count; ref: ParsedNameList chunks, one effect text each
  kSlotDataSet = 9,       // value: int32 count of entries (1); ref: LIBRARY.MEMBER as a CountedText
  kSlotEffectSpecs = 10,  // value: int32 count; ref: one EffectSpec reference per effect
  kSlotCatalog = 11,      // value: int32 count of parts (4); ref: a CatalogSpec
  kSlotDataSetHandle = 12,  // value: int32 count (1); ref: the HostDataSet the procedure
                            // opened (or created, for an output data set) from kSlotDataSet
};

// The present byte: 1 when the option was given; 2 in a slot that takes a
// number or a list when a single number was given (knot and percentile slots).
inline constexpr uint8_t kSlotPresent = 1;
inline constexpr uint8_t kSlotPresentSingle = 2;

// One option slot.
struct StatementOptionSlot {
  uint8_t present;
  uint8_t kind;
  uint8_t reserved[6];
  union {
    double value;   // a number
    int32_t count;  // a list's element count, a text's length + 1
    char name[8];   // a short name held in the slot itself
  };
  void* list;  // the list's elements, a text, or a name list
};
static_assert(sizeof(StatementOptionSlot) == 24);
static_assert(offsetof(StatementOptionSlot, present) == 0);
static_assert(offsetof(StatementOptionSlot, kind) == 1);
static_assert(offsetof(StatementOptionSlot, value) == 8);
static_assert(offsetof(StatementOptionSlot, count) == 8);
static_assert(offsetof(StatementOptionSlot, list) == 16);

// The option slots of a statement, numbered from 0.
using StatementOptions = StatementOptionSlot;

struct StatementNode {
  StatementNode* next;
  char keyword[32];
  uint8_t option_bits[40];
  StatementOptions* options;
  int32_t slot_count;  // number of slots in options
  int32_t line;        // line of the program the statement starts on
};
static_assert(offsetof(StatementNode, next) == 0);
static_assert(offsetof(StatementNode, keyword) == 8);
static_assert(offsetof(StatementNode, option_bits) == 40);
static_assert(offsetof(StatementNode, options) == 80);

// Whether option bit b of the statement is set (b names a bit of the
// statement's namespace in host/statement_options.h).
inline bool statement_bit(const StatementNode& node, OptionBit b) {
  return (node.option_bits[b.byte] & b.mask()) != 0;
}

// The statements whose options can ask for plots.
enum class PlotStatement : uint8_t { Estimate, Lsmeans, EffectPlot };

// Whether the statement asks for plots: ESTIMATE and LSMESTIMATE (Estimate)
// and LSMEANS and SLICE (Lsmeans) with PLOTS= other than NONE, EFFECTPLOT
// always. The engine's statement check and the host's note of graphics that
// are off ask the same question.
inline bool statement_asks_graphics(const StatementNode& node, PlotStatement kind) {
  switch (kind) {
    case PlotStatement::Estimate:
      return statement_bit(node, estimate_opt::kPlots) &&
             !statement_bit(node, estimate_plot_opt::kNone);
    case PlotStatement::Lsmeans:
      return statement_bit(node, lsmeans_opt::kPlots) &&
             !statement_bit(node, lsmeans_plot_opt::kNone);
    case PlotStatement::EffectPlot:
      return true;
  }
  return false;
}

// Whether the statement's plots are made when graphics are on: LSMEANS and
// SLICE make theirs unless PLOTS=NONE (the mean plot, or the plot of their
// differences, by default); the others when they ask for plots.
inline bool statement_makes_plots(const StatementNode& node, PlotStatement kind) {
  if (kind == PlotStatement::Lsmeans) return !statement_bit(node, lsmeans_plot_opt::kNone);
  return statement_asks_graphics(node, kind);
}

// A counted text: a 16-bit length, then the characters (followed by a NUL
// the readers do not count).
struct CountedText {
  int16_t length;
  char text[];
};
static_assert(offsetof(CountedText, text) == 2);

// A catalog entry named in a statement (LIBRARY.CATALOG.ENTRY.TYPE): four
// parts, each a 16-bit length and up to 32 characters, blank padded; a part
// not written has length 0.
struct CatalogPart {
  int16_t length;
  char text[32];
};
struct CatalogSpec {
  CatalogPart part[4];  // library, catalog, entry, type
};
static_assert(sizeof(CatalogSpec) == 136);
static_assert(offsetof(CatalogSpec, part[1]) == 34);

// One 24-byte entry of an option's values. Entry k holds a data-set handle
// (or a 32-bit count) at byte 24k + 8 and a reference at 24k + 16.
struct OptionValueEntry {
  int32_t kind;  // what the entry holds, as the StatementSlotKind numbers
  int32_t reserved;
  union {
    void* data_set;
    int32_t count;
  };
  void* ref;
};
static_assert(sizeof(OptionValueEntry) == 24);

// The values of one option of the procedure statement. For a two-level name
// (DATA=, STORE=, ITEMSTORE=, INSTORE=): entry 1's reference is the member
// name and entry 6's the library (both CountedText; the library absent when
// not written), entry 1's handle slot the opened data set when the procedure
// opens one. For a store option also: entry 3 the exclusion list and entry 4
// the inclusion list (count and int32 codes, a member code m written as -m),
// entry 5's reference the label as a C text.
inline constexpr int kOptionValueEntries = 8;
struct OptionValues {
  OptionValueEntry entry[kOptionValueEntries];
};
inline constexpr int kOptionEntryMember = 1;
inline constexpr int kOptionEntryExclude = 3;
inline constexpr int kOptionEntryInclude = 4;
inline constexpr int kOptionEntryLabel = 5;
inline constexpr int kOptionEntryLibrary = 6;
static_assert(offsetof(OptionValues, entry[1].ref) == 40);
static_assert(offsetof(OptionValues, entry[3].count) == 80);
static_assert(offsetof(OptionValues, entry[3].ref) == 88);
static_assert(offsetof(OptionValues, entry[4].count) == 104);
static_assert(offsetof(OptionValues, entry[4].ref) == 112);
static_assert(offsetof(OptionValues, entry[5].ref) == 136);
static_assert(offsetof(OptionValues, entry[6].ref) == 160);

// A procedure option of words (PLOTS=): entry 0 holds one int (kSlotIntList,
// count 1), the bits its words set. Those of PLOTS= are the kFitPlots* bits
// of host/engine_records.h for DIAGNOSTICS, its UNPACK, RESIDUALS, FIT and
// ODDSRATIO, and these two.
inline constexpr int32_t kPlotsWordAll = 0x10;
inline constexpr int32_t kPlotsWordNone = 0x20;

// Flags of a StatementOption.
inline constexpr uint8_t kOptionFlagLabel = 0x10;  // a label was given

// One option of the procedure statement.
struct StatementOption {
  StatementOption* next;
  char name[32];  // upper case, blank padded
  uint8_t flags;
  OptionValues* values;
};
