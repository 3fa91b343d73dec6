// The statement table: every statement the host parses, with its positional
// arguments and its options, each option landing on an option bit or an
// option slot of the statement node. Adding an option is one line in the
// table (statement_table.cpp).
//
// General form of a statement: KEYWORD positional-arguments [/ options];
// options as NAME, NAME=value, NAME=(list) or NAME(sub-options). A name may
// be abbreviated down to its minimum length.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "host/statement_options.h"

namespace qor::parser {

// How an option's value is written and where it lands.
enum class Arg : uint8_t {
  Flag,          // NAME: sets the bit
  Number,        // NAME=number: the slot's value
  NumberList,    // NAME=number or NAME=(numbers): a list of doubles
  NumberOrList,  // as NumberList, but a single number is a number marked present 2
  IntList,       // NAME=integer or NAME=(integers): a list of int32
  Name8,         // NAME=name of at most 8 characters, held in the slot
  NameOrText,    // NAME=name (held in the slot, at most 8 characters) or NAME='text'
  Text,          // NAME='text' (or a name)
  NameList,      // NAME=name or NAME=(names)
  TextList,      // NAME='text' or NAME=('text' ...)
  DataSet,       // NAME=LIBRARY.MEMBER or NAME=MEMBER
  Choice,        // NAME=word or NAME=(words): each word sets its bit and/or slot
  EffectList,    // NAME=effect or NAME=(effects)
  Assignments,   // NAME name=number or NAME (names)=(numbers): names in slot, numbers in slot + 1
  Keyword,       // NAME=word, one of the choices (any abbreviation down to its minimum),
                 // held in the slot as a name: the choice's code, else its word
  Pair,          // NAME=(number number): the first into the slot, the second into slot + 1
  Catalog,       // NAME=[[LIBRARY.]CATALOG[.ENTRY[.TYPE]]: the four parts as a CatalogSpec
  EffectValues,  // NAME=effect[=numbers]: the effect list in the slot, the numbers (a list
                 // of doubles) in value_slot
  SliceBy,       // NAME=effect[=values] or NAME=(effect[=values] ...): see kSliceBy* below
  PlotAt,        // NAME [(] variable=values ... [)]: see kPlotAt* below
};

struct OptionEntry;

// One word of a Choice option. It sets byte/mask when mask is not 0 and
// slot to value when slot is not negative (as a one-element int list when
// int_list is set); a word with neither, of an option with a slot, sets the
// option's slot to value. A word may take a parenthesized argument: a value of
// kind arg into arg_slot, or sub-options from sub.
struct ChoiceEntry {
  const char* word;
  uint8_t min;
  int8_t byte = -1;
  uint8_t mask = 0;
  int16_t slot = -1;
  double value = 0.0;
  bool int_list = false;
  Arg arg = Arg::Flag;  // Flag: no argument
  int16_t arg_slot = -1;
  std::span<const OptionEntry> sub = {};
  const char* code = nullptr;  // Keyword: the name the slot holds (at most 8 characters)
  // What the word does, in one line of the statement reference
  // (docs/statements.md, `qor --statements`).
  const char* help = nullptr;
  constexpr ChoiceEntry says(const char* text) const {
    ChoiceEntry c = *this;
    c.help = text;
    return c;
  }
};

struct OptionEntry {
  const char* name;
  uint8_t min;
  Arg arg;
  int16_t slot = -1;  // the slot the value lands in
  int8_t byte = -1;   // the bit set whenever the option is given
  uint8_t mask = 0;
  double lo = -1.0e300;  // accepted range of a number
  double hi = 1.0e300;
  // The statement holds the number to its range, not the parser: any number
  // is read, and one outside the open range (lo, hi) draws the statement's
  // warning and its default (ALPHA=).
  bool range_warns = false;
  std::span<const ChoiceEntry> choices = {};
  // Options inside parentheses right after the name: NAME(sub-options).
  std::span<const OptionEntry> sub = {};
  // The option may be written without a value: then only its bit is set.
  bool bare_ok = false;
  // Written without a value, the option also sets its slot to bare_value.
  bool sets_bare_value = false;
  double bare_value = 0.0;
  // A second slot: the values of an EffectValues option. A Choice option
  // whose slot is set takes a number there instead of a word (value_kind
  // Number) or quoted texts (value_kind TextList).
  int16_t value_slot = -1;
  Arg value_kind = Arg::Number;
  // What the option does and its default, in one line of the statement
  // reference (docs/statements.md, `qor --statements`).
  const char* help = nullptr;
  constexpr OptionEntry says(const char* text) const {
    OptionEntry o = *this;
    o.help = text;
    return o;
  }
};

// The positional part of a statement, before the slash.
enum class Positional : uint8_t {
  None,          // nothing: options follow directly (no slash)
  Effects,       // effects such as A B*C A(B): an effect list in slot a
  Names,         // variable names: a name list in slot a
  EstimateRows,  // rows of ['label'] effect values ..., separated by commas
  LsmEstimate,   // effect, then rows of ['label'] values, separated by commas
  Model,         // response = effects: response names in slot a, effects in slot b
  EffectDefine,  // name = KIND(variables / options)
  PlotType,      // [type-word [(options of inner)]]: the word's code into slot a
  ByNames,       // [DESCENDING] name ...: names in slot a, 1 for descending else 0 in slot b
  ClassNames,    // name[(options)] ...: names in slot a; the options in parentheses, from the
                 // statement's own table, per name in the class option slots below
};

struct StatementEntry {
  const char* keyword;
  uint8_t min;   // least abbreviation of the keyword
  bool stamped;  // a post-fit statement: slot 1 carries the stamp
  Positional positional;
  int16_t slot_a = -1;
  int16_t slot_b = -1;
  bool positional_required = false;
  std::span<const OptionEntry> options = {};
  // PlotType: the type words (each setting slot a) and the options that may
  // follow the word in parentheses.
  std::span<const ChoiceEntry> words = {};
  std::span<const OptionEntry> inner = {};
  // LSMEANS and SLICE: after parsing, the control level texts of DIFF= are
  // divided among the statement's effects (kControlEndsSlot).
  bool control_ends = false;
};

// Every statement the host parses.
std::span<const StatementEntry> statement_table();

// The statement of a written keyword (any abbreviation down to its minimum,
// any case), or null.
const StatementEntry* find_statement(std::string_view written);

// The option of a table that a written name stands for: the option of that
// exact name, else the one it abbreviates (down to the option's minimum
// length), else null. Case does not matter.
const OptionEntry* find_option(std::span<const OptionEntry> table, std::string_view written);
const ChoiceEntry* find_choice(std::span<const ChoiceEntry> table, std::string_view written);

// The options of the procedure statement (PROC name options;).
std::span<const OptionEntry> procedure_option_table();

// The accepted range of a number, as the statement reference and the
// parser's message write it after the option: " from lo to hi", ", at least
// lo", ", at most hi", " strictly between lo and hi (...)" for an option that
// warns instead, or nothing for an unbounded one. A bound beyond +-1e299 is
// none, but for the largest double, which is written as a bound.
std::string number_range_text(double lo, double hi, bool range_warns = false);

// The EFFECT statement's kinds and the options of each.
struct EffectKindEntry {
  const char* word;
  int32_t kind;  // 1 MM, 2 COLLECTION, 3 SPLINE, 4 POLYNOMIAL, 5 LAG
  std::span<const OptionEntry> options;
  const char* help;  // what the kind makes, for the statement reference
};
std::span<const EffectKindEntry> effect_kind_table();

// The CLASS statement: the options after the slash apply to every variable of
// the statement; the same options in parentheses after a variable apply to it
// alone. Per variable, in the order of the names in slot 1, the parser fills
// these lists when some variable has options of its own: the coding (text
// list, the PARAM= code or "" when not given), the ORDER letter (int list, 0
// when not given), DESCENDING (int list, 1 when given), the reference level's
// form (int list: 0 not given, 1 a keyword, 2 a quoted level) and its text
// (text list).
inline constexpr int16_t kClassParamSlot = 3;
inline constexpr int16_t kClassRefSlot = 4;
inline constexpr int16_t kClassOrderSlot = 5;
inline constexpr int16_t kClassVarParamSlot = 6;
inline constexpr int16_t kClassVarOrderSlot = 7;
inline constexpr int16_t kClassVarDescendingSlot = 8;
inline constexpr int16_t kClassVarRefKindSlot = 9;
inline constexpr int16_t kClassVarRefTextSlot = 10;
inline constexpr int8_t kClassDescendingByte = 0;
inline constexpr uint8_t kClassDescendingMask = 0x01;

// The MODEL statement: the response (slot 1), the effects (slot 2), DIST=
// (3), LINK= (4) and OFFSET= (5); for a response written events/trials the
// trials variable's name (a name list of one) in this slot.
inline constexpr int16_t kModelTrialsSlot = 6;

// Option slots the parser fills of every statement of its kind.
using ::kStampSlot;                  // host/statement_options.h
inline constexpr int kMaxSlot = 63;  // slots are numbered 0 .. kMaxSlot

}  // namespace qor::parser
