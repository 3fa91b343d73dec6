#include "qorhost/parser/statement_parser.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>

#include "host/missing.h"
#include "host/parsed_names.h"
#include "qorhost/ascii.h"
#include "qorhost/parser/statement_table.h"

namespace qor::parser {

namespace {

// ---------------------------------------------------------------- tokens ---

enum class Tok { Name, Number, String, Punct, End };

struct Token {
  Tok type = Tok::End;
  std::string text;  // as written (a string without its quotes, doubled quotes undone)
  double number = 0.0;
  char punct = 0;
};

constexpr size_t kMaxName = 32;
constexpr size_t kMaxListText = 255;  // a name list holds a length byte per text

struct Failure {
  SyntaxError error;
};

bool name_start(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool name_char(char c) { return name_start(c) || (c >= '0' && c <= '9'); }
bool digit(char c) { return c >= '0' && c <= '9'; }

std::string shown(const Token& t) {
  switch (t.type) {
    case Tok::End:
      return "the end of the statement";
    case Tok::String:
      return "'" + t.text + "'";
    default:
      return t.text;
  }
}

// Splits a statement's text into tokens. Comments /* ... */ count as blanks.
class Lexer {
 public:
  Lexer(std::string_view text, const std::string& statement, int line)
      : s_(text), statement_(statement), line_(line) {}

  std::vector<Token> run() {
    std::vector<Token> out;
    size_t i = 0;
    while (true) {
      while (i < s_.size()) {
        const char c = s_[i];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
          ++i;
        } else if (c == '/' && i + 1 < s_.size() && s_[i + 1] == '*') {
          const size_t end = s_.find("*/", i + 2);
          if (end == std::string_view::npos) fail("/*", "the end of the comment (*/)");
          i = end + 2;
        } else {
          break;
        }
      }
      if (i >= s_.size()) break;
      Token t;
      const char c = s_[i];
      if (name_start(c)) {
        size_t k = i;
        while (k < s_.size() && name_char(s_[k])) ++k;
        t.type = Tok::Name;
        t.text = std::string(s_.substr(i, k - i));
        i = k;
      } else if (digit(c) || ((c == '.' || c == '-' || c == '+') && number_follows(i))) {
        size_t k = i;
        if (s_[k] == '-' || s_[k] == '+') ++k;
        while (k < s_.size() && (digit(s_[k]) || s_[k] == '.')) ++k;
        if (k < s_.size() && (s_[k] == 'e' || s_[k] == 'E')) {
          size_t e = k + 1;
          if (e < s_.size() && (s_[e] == '-' || s_[e] == '+')) ++e;
          if (e < s_.size() && digit(s_[e])) {
            k = e;
            while (k < s_.size() && digit(s_[k])) ++k;
          }
        }
        t.type = Tok::Number;
        t.text = std::string(s_.substr(i, k - i));
        char* end = nullptr;
        t.number = std::strtod(t.text.c_str(), &end);
        if (end == nullptr || *end != '\0' || !std::isfinite(t.number)) fail(t.text, "a number");
        i = k;
      } else if (c == '\'' || c == '"') {
        size_t k = i + 1;
        std::string text;
        while (true) {
          if (k >= s_.size()) fail(std::string(1, c), "the closing quote");
          if (s_[k] == c) {
            if (k + 1 < s_.size() && s_[k + 1] == c) {
              text.push_back(c);  // a doubled quote stands for one
              k += 2;
              continue;
            }
            break;
          }
          text.push_back(s_[k++]);
        }
        t.type = Tok::String;
        t.text = std::move(text);
        i = k + 1;
      } else {
        t.type = Tok::Punct;
        t.punct = c;
        t.text = std::string(1, c);
        ++i;
      }
      out.push_back(std::move(t));
    }
    out.push_back(Token{});
    return out;
  }

 private:
  bool number_follows(size_t i) const {
    size_t k = i;
    if (s_[k] == '-' || s_[k] == '+') ++k;
    if (k < s_.size() && digit(s_[k])) return true;
    return k + 1 < s_.size() && s_[k] == '.' && digit(s_[k + 1]);
  }
  [[noreturn]] void fail(const std::string& token, const std::string& expected) {
    throw Failure{{statement_, token, expected, line_}};
  }

  std::string_view s_;
  const std::string& statement_;
  int line_;
};

// ---------------------------------------------------------- slot values ---

struct SlotData {
  uint8_t present = kSlotPresent;
  uint8_t kind = kSlotEmpty;
  double number = 0.0;
  std::vector<int32_t> ints;
  std::vector<double> numbers;
  std::vector<std::string> texts;  // names, texts or effects
  std::string text;
};

struct Built {
  std::map<int, SlotData> slots;
  uint8_t bits[40] = {};
};

// --------------------------------------------------------------- parser ---

class Parser {
 public:
  Parser(std::vector<Token> tokens, std::string statement, int line)
      : t_(std::move(tokens)), statement_(std::move(statement)), line_(line) {}

  Built built;

  const Token& peek() const { return t_[pos_]; }
  bool at_end() const { return peek().type == Tok::End; }
  bool is_punct(char c) const { return peek().type == Tok::Punct && peek().punct == c; }
  Token take() {
    Token t = t_[pos_];
    if (t.type != Tok::End) ++pos_;
    return t;
  }
  void expect_punct(char c, const std::string& expected) {
    if (!is_punct(c)) fail(expected);
    take();
  }
  [[noreturn]] void fail(const std::string& expected) const {
    throw Failure{{statement_, shown(peek()), expected, line_}};
  }
  [[noreturn]] void fail_at(const std::string& token, const std::string& expected) const {
    throw Failure{{statement_, token, expected, line_}};
  }

  // A variable name: letters, digits and underscores, at most 32 characters.
  std::string name(const char* what = "a name") {
    if (peek().type != Tok::Name) fail(what);
    if (peek().text.size() > kMaxName) fail("a name of at most 32 characters");
    return take().text;
  }

  void set_bit(int8_t byte, uint8_t mask) {
    if (mask != 0 && byte >= 0 && byte < 40) built.bits[byte] |= mask;
  }

  SlotData& slot(int16_t n) { return built.slots[n]; }

  // Slot n, emptied and given a kind (a later option overrides an earlier).
  SlotData& fresh(int16_t n, uint8_t kind) {
    SlotData& s = slot(n);
    s = SlotData{};
    s.kind = kind;
    return s;
  }

  void set_number(int16_t n, double v, uint8_t present = kSlotPresent) {
    SlotData& s = fresh(n, kSlotNumber);
    s.present = present;
    s.number = v;
  }

  // An effect: A, B*C, A(B), B*C(A D). Returned as written, names joined by
  // '*' and the nesting in parentheses with single blanks.
  std::string effect() {
    std::string e = name("an effect");
    while (is_punct('*')) {
      take();
      e += "*" + name("a variable after *");
    }
    if (is_punct('(')) {
      take();
      e += "(" + name("a variable inside the parentheses");
      while (!is_punct(')')) {
        e += " " + name("a variable or )");
      }
      take();
      e += ")";
    }
    if (e.size() > kMaxListText) fail("an effect of at most 255 characters");
    return e;
  }

  std::vector<std::string> effects_until_stop() {
    std::vector<std::string> out;
    while (peek().type == Tok::Name) out.push_back(effect());
    return out;
  }

  double number_in(const OptionEntry& o) {
    if (peek().type != Tok::Number) fail("a number for " + std::string(o.name));
    const double v = peek().number;
    if (v < o.lo || v > o.hi) fail("a number for " + std::string(o.name) + " in its range");
    take();
    return v;
  }

  std::vector<double> numbers(const char* name, double lo = -1e300, double hi = 1e300) {
    std::vector<double> out;
    auto one = [&] {
      if (peek().type != Tok::Number) fail(std::string("a number for ") + name);
      if (peek().number < lo || peek().number > hi)
        fail(std::string("a number for ") + name + " in its range");
      out.push_back(take().number);
    };
    if (is_punct('(')) {
      take();
      one();
      while (!is_punct(')')) {
        if (is_punct(',')) take();
        one();
      }
      take();
    } else {
      one();
      while (peek().type == Tok::Number) one();
    }
    return out;
  }

  std::string text_item(const char* what) {
    if (peek().type == Tok::String || peek().type == Tok::Name || peek().type == Tok::Number) {
      if (peek().text.size() > kMaxListText) fail("a text of at most 255 characters");
      return take().text;
    }
    fail(what);
  }

  // One value or a parenthesized list of values.
  template <typename F>
  void one_or_list(F item) {
    if (is_punct('(')) {
      take();
      item();
      while (!is_punct(')')) {
        if (is_punct(',')) take();
        item();
      }
      take();
    } else {
      item();
    }
  }

  std::string data_set_name() {
    std::string first = name("a data set name");
    if (is_punct('.')) {
      if (first.size() > 8) fail_at(first, "a library name of at most 8 characters");
      take();
      std::string member = name("a member name after the point");
      return upper_case(first) + "." + upper_case(member);
    }
    return upper_case(first);
  }

  // A value of the given kind into slot n.
  void value_into(Arg arg, int16_t n, const OptionEntry* o, const char* what) {
    const OptionEntry fallback{what, 0, arg};
    const OptionEntry& decl = o != nullptr ? *o : fallback;
    switch (arg) {
      case Arg::Flag:
      case Arg::Choice:
      case Arg::Assignments:
        break;
      case Arg::Keyword: {
        if (peek().type != Tok::Name) fail(std::string("a keyword for ") + what);
        const ChoiceEntry* c = find_choice(decl.choices, peek().text);
        if (c == nullptr) fail(std::string("a keyword of ") + what + " (" + words(decl) + ")");
        take();
        SlotData& s = fresh(n, kSlotName);
        s.text = c->code != nullptr ? c->code : c->word;
        break;
      }
      case Arg::Number:
        set_number(n, number_in(decl));
        break;
      case Arg::NumberList:
      case Arg::NumberOrList: {
        const bool listed = is_punct('(');
        std::vector<double> v = numbers(what, decl.lo, decl.hi);
        if (arg == Arg::NumberOrList && !listed && v.size() == 1) {
          set_number(n, v[0], kSlotPresentSingle);
        } else {
          SlotData& s = fresh(n, kSlotNumberList);
          s.numbers = std::move(v);
        }
        break;
      }
      case Arg::IntList: {
        std::vector<double> v = numbers(what, decl.lo, decl.hi);
        SlotData& s = fresh(n, kSlotIntList);
        for (double d : v) {
          if (d != std::trunc(d) || std::fabs(d) > 2147483647.0)
            fail(std::string("a whole number for ") + what);
          s.ints.push_back(static_cast<int32_t>(d));
        }
        break;
      }
      case Arg::Name8:
      case Arg::NameOrText: {
        SlotData& s = slot(n);
        s = SlotData{};
        if (peek().type == Tok::Name && peek().text.size() <= 8) {
          s.kind = kSlotName;
          s.text = upper_case(take().text);
        } else if (arg == Arg::NameOrText && peek().type == Tok::String) {
          s.kind = kSlotText;
          s.text = take().text;
        } else {
          fail(arg == Arg::Name8
                   ? std::string("a name of at most 8 characters for ") + what
                   : std::string("a name of at most 8 characters or a quoted text for ") + what);
        }
        break;
      }
      case Arg::Text: {
        if (peek().type != Tok::String && peek().type != Tok::Name)
          fail(std::string("a quoted text for ") + what);
        SlotData& s = fresh(n, kSlotText);
        s.text = take().text;
        break;
      }
      case Arg::NameList: {
        SlotData& s = fresh(n, kSlotNameList);
        one_or_list([&] { s.texts.push_back(name("a variable name")); });
        break;
      }
      case Arg::TextList: {
        SlotData& s = fresh(n, kSlotTextList);
        one_or_list([&] { s.texts.push_back(text_item("a quoted text")); });
        break;
      }
      case Arg::EffectList: {
        SlotData& s = fresh(n, kSlotEffectList);
        if (is_punct('(')) {
          take();
          s.texts.push_back(effect());
          while (!is_punct(')')) {
            if (is_punct(',')) take();
            s.texts.push_back(effect());
          }
          take();
        } else {
          s.texts.push_back(effect());
        }
        break;
      }
      case Arg::DataSet: {
        SlotData& s = fresh(n, kSlotDataSet);
        s.text = data_set_name();
        break;
      }
    }
  }

  void options_in_parens(std::span<const OptionEntry> table) {
    expect_punct('(', "(");
    while (!is_punct(')')) {
      if (at_end()) fail(")");
      option(table);
    }
    take();
  }

  void apply_choice(const OptionEntry& o, const ChoiceEntry& c) {
    set_bit(c.byte, c.mask);
    if (c.slot >= 0) {
      if (c.int_list) {
        SlotData& s = fresh(c.slot, kSlotIntList);
        s.ints.push_back(static_cast<int32_t>(c.value));
      } else {
        set_number(c.slot, c.value);
      }
    }
    if (!c.sub.empty() && is_punct('(')) {
      options_in_parens(c.sub);
    } else if (c.arg != Arg::Flag && is_punct('(')) {
      take();
      if (c.arg == Arg::NumberOrList) {
        // EQUAL(5) is a count (a single number); (10 50 90) a list
        std::vector<double> v;
        while (!is_punct(')')) {
          if (peek().type != Tok::Number) fail(std::string("a number for ") + c.word);
          v.push_back(take().number);
          if (is_punct(',')) take();
        }
        take();
        if (v.empty()) fail(std::string("a number for ") + c.word);
        if (v.size() == 1) {
          set_number(c.arg_slot, v[0], kSlotPresentSingle);
        } else {
          SlotData& s = fresh(c.arg_slot, kSlotNumberList);
          s.numbers = std::move(v);
        }
      } else {
        SlotData& s = fresh(c.arg_slot, c.arg == Arg::TextList ? kSlotTextList : kSlotNumberList);
        while (!is_punct(')')) {
          if (c.arg == Arg::TextList) {
            s.texts.push_back(text_item("a quoted text"));
          } else {
            if (peek().type != Tok::Number) fail(std::string("a number for ") + c.word);
            s.numbers.push_back(take().number);
          }
          if (is_punct(',')) take();
        }
        take();
      }
    }
    (void)o;
  }

  // The words of a choice option, for a message: "A, B or C".
  static std::string words(const OptionEntry& o) {
    std::string out;
    for (size_t i = 0; i < o.choices.size(); ++i) {
      if (i > 0) out += i + 1 == o.choices.size() ? " or " : ", ";
      out += o.choices[i].word;
    }
    return out;
  }

  void choice_word(const OptionEntry& o) {
    if (peek().type != Tok::Name) fail(std::string("a keyword for ") + o.name);
    const ChoiceEntry* c = find_choice(o.choices, peek().text);
    if (c == nullptr) fail(std::string("a keyword of ") + o.name + " (" + words(o) + ")");
    take();
    apply_choice(o, *c);
  }

  // One option of the table: NAME, NAME=value, NAME=(list), NAME(sub-options).
  void option(std::span<const OptionEntry> table) {
    if (peek().type != Tok::Name) fail("an option name");
    const OptionEntry* o = find_option(table, peek().text);
    if (o == nullptr) fail("an option of the " + statement_ + " statement");
    take();
    set_bit(o->byte, o->mask);
    if (!o->sub.empty() && is_punct('(')) {
      options_in_parens(o->sub);
      return;
    }
    if (o->arg == Arg::Flag) return;
    if (o->arg == Arg::Assignments) {
      assignments(o->slot);
      return;
    }
    if (!is_punct('=')) {
      if (o->bare_ok) return;
      fail(std::string("= after ") + o->name);
    }
    take();
    if (o->arg == Arg::Choice) {
      if (o->slot >= 0 && peek().type == Tok::Number) {
        set_number(o->slot, number_in(*o));
      } else if (is_punct('(')) {
        take();
        choice_word(*o);
        while (!is_punct(')')) choice_word(*o);
        take();
      } else {
        choice_word(*o);
      }
      return;
    }
    value_into(o->arg, o->slot, o, o->name);
  }

  // name=number, or (names)=(numbers) with as many numbers as names: the
  // names into slot n, the numbers into slot n + 1.
  void assignments(int16_t n) {
    SlotData& names = fresh(n, kSlotNameList);
    std::vector<double> values;
    if (is_punct('(')) {
      take();
      names.texts.push_back(name("a variable name"));
      while (!is_punct(')')) names.texts.push_back(name("a variable name or )"));
      take();
      expect_punct('=', "= after the variables");
      expect_punct('(', "( before the values");
      while (!is_punct(')')) {
        if (peek().type != Tok::Number) fail("a number for each variable");
        values.push_back(take().number);
        if (is_punct(',')) take();
      }
      if (values.size() != names.texts.size()) fail("as many numbers as variables");
      take();
    } else {
      names.texts.push_back(name("a variable name"));
      expect_punct('=', "= after the variable");
      if (peek().type != Tok::Number) fail("a number for the variable");
      values.push_back(take().number);
    }
    fresh(static_cast<int16_t>(n + 1), kSlotNumberList).numbers = std::move(values);
  }

  void options_to_end(std::span<const OptionEntry> table) {
    while (!at_end()) option(table);
  }

  // --- positional parts ---

  void text_list_slot(int16_t n, std::vector<std::string> texts) {
    SlotData& s = fresh(n, kSlotTextList);
    s.texts = std::move(texts);
  }
  void int_list_slot(int16_t n, std::vector<int32_t> v) {
    SlotData& s = fresh(n, kSlotIntList);
    s.ints = std::move(v);
  }
  void effect_list_slot(int16_t n, std::vector<std::string> v) {
    SlotData& s = fresh(n, kSlotEffectList);
    s.texts = std::move(v);
  }
  void number_list_slot(int16_t n, std::vector<double> v) {
    SlotData& s = fresh(n, kSlotNumberList);
    s.numbers = std::move(v);
  }

  std::string label() {
    if (peek().text.size() > kMaxListText) fail("a label of at most 255 characters");
    return take().text;
  }

  // ESTIMATE: rows of ['label'] effect values ... separated by commas.
  void estimate_rows() {
    std::vector<std::string> effects, labels;
    std::vector<double> values;
    std::vector<int32_t> value_ends, label_ends, occurrence_ends;
    do {
      if (!effects.empty() || !occurrence_ends.empty()) take();  // the comma
      if (peek().type == Tok::String) labels.push_back(label());
      if (peek().type != Tok::Name) fail("an effect");
      while (peek().type == Tok::Name) {
        effects.push_back(effect());
        while (peek().type == Tok::Number) values.push_back(take().number);
        value_ends.push_back(static_cast<int32_t>(values.size()));
      }
      label_ends.push_back(static_cast<int32_t>(labels.size()));
      occurrence_ends.push_back(static_cast<int32_t>(effects.size()));
    } while (is_punct(','));
    effect_list_slot(6, std::move(effects));
    number_list_slot(10, std::move(values));
    int_list_slot(11, std::move(value_ends));
    int_list_slot(15, std::move(label_ends));
    text_list_slot(16, std::move(labels));
    int_list_slot(19, std::move(occurrence_ends));
  }

  // LSMESTIMATE: effect, then rows of ['label'] values separated by commas.
  void lsmestimate_rows() {
    effect_list_slot(6, {effect()});
    std::vector<std::string> labels;
    std::vector<double> values;
    std::vector<int32_t> row_ends, label_ends;
    bool first = true;
    do {
      if (!first) take();  // the comma
      first = false;
      if (peek().type == Tok::String) labels.push_back(label());
      if (peek().type != Tok::Number) fail("a coefficient");
      while (peek().type == Tok::Number) values.push_back(take().number);
      row_ends.push_back(static_cast<int32_t>(values.size()));
      label_ends.push_back(static_cast<int32_t>(labels.size()));
    } while (is_punct(','));
    number_list_slot(10, std::move(values));
    int_list_slot(11, std::move(row_ends));
    int_list_slot(15, std::move(label_ends));
    text_list_slot(16, std::move(labels));
  }

  // EFFECT name = KIND(variables [/ options])
  void effect_definition() {
    const std::string effect_name = name("the name of the effect");
    text_list_slot(1, {effect_name});
    expect_punct('=', "= after the effect name");
    if (peek().type != Tok::Name)
      fail("an effect kind (MM, COLLECTION, SPLINE, POLYNOMIAL or LAG)");
    const EffectKindEntry* kind = nullptr;
    const std::string k = upper_case(peek().text);
    for (const EffectKindEntry& e : effect_kind_table()) {
      if (k == e.word) kind = &e;
    }
    if (kind == nullptr) fail("an effect kind (MM, COLLECTION, SPLINE, POLYNOMIAL or LAG)");
    take();
    set_number(2, kind->kind);
    expect_punct('(', "( after " + k);
    SlotData vars;
    vars.kind = kSlotNameList;
    while (peek().type == Tok::Name) vars.texts.push_back(name());
    if (vars.texts.empty()) fail("a variable of the effect");
    slot(3) = std::move(vars);
    if (is_punct('/')) {
      take();
      while (!is_punct(')')) {
        if (at_end()) fail(")");
        option(kind->options);
      }
    }
    expect_punct(')', ") or / after the variables");
  }

  // CLASS: name[(options)] ... The options in parentheses come from the
  // statement's own table and are kept per name (statement_table.h).
  void class_names(const StatementEntry& decl) {
    SlotData names;
    names.kind = kSlotNameList;
    std::vector<std::string> params, ref_texts;
    std::vector<int32_t> orders, descending, ref_kinds;
    bool any = false;
    while (peek().type == Tok::Name) {
      names.texts.push_back(name());
      std::string param, ref_text;
      int32_t order = 0, desc = 0, ref_kind = 0;
      if (is_punct('(')) {
        any = true;
        Built outer = std::move(built);
        built = Built{};
        options_in_parens(decl.options);
        if (auto p = built.slots.find(kClassParamSlot); p != built.slots.end()) {
          param = p->second.text;
        }
        if (auto o = built.slots.find(kClassOrderSlot); o != built.slots.end()) {
          order = static_cast<int32_t>(o->second.number);
        }
        if (auto r = built.slots.find(kClassRefSlot); r != built.slots.end()) {
          ref_kind = r->second.kind == kSlotName ? 1 : 2;
          ref_text = r->second.text;
        }
        desc = (built.bits[kClassDescendingByte] & kClassDescendingMask) != 0 ? 1 : 0;
        built = std::move(outer);
      }
      params.push_back(param);
      orders.push_back(order);
      descending.push_back(desc);
      ref_kinds.push_back(ref_kind);
      ref_texts.push_back(ref_text);
    }
    if (names.texts.empty() && decl.positional_required) fail("a variable name");
    if (!names.texts.empty()) slot(decl.slot_a) = std::move(names);
    if (!any) return;
    text_list_slot(kClassVarParamSlot, std::move(params));
    int_list_slot(kClassVarOrderSlot, std::move(orders));
    int_list_slot(kClassVarDescendingSlot, std::move(descending));
    int_list_slot(kClassVarRefKindSlot, std::move(ref_kinds));
    text_list_slot(kClassVarRefTextSlot, std::move(ref_texts));
  }

  void statement(const StatementEntry& decl) {
    switch (decl.positional) {
      case Positional::None:
        options_to_end(decl.options);
        return;
      case Positional::Effects: {
        std::vector<std::string> e = effects_until_stop();
        if (e.empty() && decl.positional_required) fail("an effect");
        if (!e.empty()) effect_list_slot(decl.slot_a, std::move(e));
        break;
      }
      case Positional::Names: {
        SlotData s;
        s.kind = kSlotNameList;
        while (peek().type == Tok::Name) s.texts.push_back(name());
        if (s.texts.empty() && decl.positional_required) fail("a variable name");
        if (!s.texts.empty()) slot(decl.slot_a) = std::move(s);
        break;
      }
      case Positional::EstimateRows:
        estimate_rows();
        break;
      case Positional::LsmEstimate:
        lsmestimate_rows();
        break;
      case Positional::Model: {
        SlotData r;
        r.kind = kSlotNameList;
        while (peek().type == Tok::Name) r.texts.push_back(name());
        if (r.texts.empty()) fail("the response variable");
        slot(decl.slot_a) = std::move(r);
        expect_punct('=', "= after the response");
        std::vector<std::string> e = effects_until_stop();
        if (!e.empty()) effect_list_slot(decl.slot_b, std::move(e));
        break;
      }
      case Positional::EffectDefine:
        effect_definition();
        break;
      case Positional::ClassNames:
        class_names(decl);
        break;
      case Positional::ByNames: {
        SlotData names;
        names.kind = kSlotNameList;
        std::vector<int32_t> descending;
        while (peek().type == Tok::Name) {
          // NOTSORTED may stand among the names as well as after the slash.
          if (upper_case(peek().text) == "NOTSORTED") {
            take();
            const OptionEntry* o = find_option(decl.options, "NOTSORTED");
            if (o != nullptr) set_bit(o->byte, o->mask);
            continue;
          }
          int32_t d = 0;
          if (upper_case(peek().text) == "DESCENDING") {
            take();
            d = 1;
          }
          names.texts.push_back(name("a variable name"));
          descending.push_back(d);
        }
        if (names.texts.empty()) fail("a variable name");
        slot(decl.slot_a) = std::move(names);
        int_list_slot(decl.slot_b, std::move(descending));
        break;
      }
    }
    if (at_end()) return;
    if (!is_punct('/'))
      fail(decl.options.empty() ? "the end of the statement" : "/ or the end of the statement");
    if (decl.options.empty()) fail("the end of the statement");
    take();
    options_to_end(decl.options);
  }

 private:
  std::vector<Token> t_;
  size_t pos_ = 0;
  std::string statement_;
  int line_;
};

// ------------------------------------------------------ making the records ---

struct OutOfMemory {};

void* need(const ZeroedAllocator& allocate, size_t bytes) {
  void* p = allocate(bytes == 0 ? 1 : bytes);
  if (p == nullptr) throw OutOfMemory{};
  return p;
}

ParsedNameList* make_name_list(const std::vector<std::string>& texts,
                               const ZeroedAllocator& allocate) {
  // Chunks of about 240 bytes of names each; a longer text gets a chunk of
  // its own.
  constexpr size_t kChunkBytes = 240;
  ParsedNameList* head = nullptr;
  ParsedNameList** tail = &head;
  size_t i = 0;
  while (i < texts.size()) {
    size_t bytes = 0;
    size_t j = i;
    while (j < texts.size() && (j == i || bytes + 1 + texts[j].size() <= kChunkBytes)) {
      bytes += 1 + texts[j].size();
      ++j;
    }
    auto* chunk =
        static_cast<ParsedNameList*>(need(allocate, offsetof(ParsedNameList, names) + bytes));
    uint8_t* p = chunk->names;
    for (size_t k = i; k < j; ++k) {
      *p++ = static_cast<uint8_t>(texts[k].size());
      std::memcpy(p, texts[k].data(), texts[k].size());
      p += texts[k].size();
    }
    chunk->last_index = static_cast<int32_t>(j - 1);
    *tail = chunk;
    tail = &chunk->next;
    i = j;
  }
  return head;
}

CountedText* make_counted(const std::string& s, const ZeroedAllocator& allocate) {
  auto* c = static_cast<CountedText*>(need(allocate, sizeof(CountedText) + s.size() + 1));
  c->length = static_cast<int16_t>(s.size());
  std::memcpy(c->text, s.data(), s.size());
  return c;
}

char* make_c_text(const std::string& s, const ZeroedAllocator& allocate) {
  auto* c = static_cast<char*>(need(allocate, s.size() + 1));
  std::memcpy(c, s.data(), s.size());
  return c;
}

void fill_slot(StatementOptionSlot& out, const SlotData& in, const ZeroedAllocator& allocate) {
  out.present = in.present;
  out.kind = in.kind;
  switch (in.kind) {
    case kSlotNumber:
      out.value = in.number;
      break;
    case kSlotName:
      std::memset(out.name, ' ', sizeof out.name);
      std::memcpy(out.name, in.text.data(), std::min(in.text.size(), sizeof out.name));
      break;
    case kSlotText:
      out.count = static_cast<int32_t>(in.text.size()) + 1;
      out.list = make_c_text(in.text, allocate);
      break;
    case kSlotIntList: {
      out.count = static_cast<int32_t>(in.ints.size());
      auto* v = static_cast<int32_t*>(need(allocate, in.ints.size() * sizeof(int32_t)));
      if (!in.ints.empty()) std::memcpy(v, in.ints.data(), in.ints.size() * sizeof(int32_t));
      out.list = v;
      break;
    }
    case kSlotNumberList: {
      out.count = static_cast<int32_t>(in.numbers.size());
      auto* v = static_cast<double*>(need(allocate, in.numbers.size() * sizeof(double)));
      if (!in.numbers.empty())
        std::memcpy(v, in.numbers.data(), in.numbers.size() * sizeof(double));
      out.list = v;
      break;
    }
    case kSlotNameList:
    case kSlotTextList:
    case kSlotEffectList:
      out.count = static_cast<int32_t>(in.texts.size());
      out.list = make_name_list(in.texts, allocate);
      break;
    case kSlotDataSet:
      out.count = 1;
      out.list = make_counted(in.text, allocate);
      break;
    default:
      break;
  }
}

StatementNode* make_node(const StatementEntry& decl, const Built& b, int line,
                         const ZeroedAllocator& allocate) {
  auto* node = static_cast<StatementNode*>(need(allocate, sizeof(StatementNode)));
  auto* slots = static_cast<StatementOptionSlot*>(
      need(allocate, (kMaxSlot + 1) * sizeof(StatementOptionSlot)));
  const size_t n = std::strlen(decl.keyword);
  std::memset(node->keyword, ' ', sizeof node->keyword);
  std::memcpy(node->keyword, decl.keyword, n);
  std::memcpy(node->option_bits, b.bits, sizeof node->option_bits);
  for (int i = 0; i <= kMaxSlot; ++i) {
    slots[i].value = missing::ordinary();  // an absent slot reads as "."
  }
  for (const auto& [k, data] : b.slots) {
    if (k < 0 || k > kMaxSlot) continue;  // the table test keeps every slot in range
    fill_slot(slots[k], data, allocate);
  }
  node->options = slots;
  node->slot_count = kMaxSlot + 1;
  node->line = line;
  return node;
}

}  // namespace

std::string canonical_keyword(std::string_view written) {
  const StatementEntry* s = find_statement(written);
  return s != nullptr ? std::string(s->keyword) : upper_case(std::string(written));
}

ParseOutcome parse_statement(std::string_view keyword, std::string_view text, int line,
                             const ZeroedAllocator& allocate) {
  ParseOutcome out;
  const StatementEntry* decl = find_statement(keyword);
  const std::string shown_keyword = upper_case(std::string(keyword));
  if (decl == nullptr) {
    out.error = {shown_keyword, shown_keyword, "a statement of the procedure step", line};
    return out;
  }
  try {
    Parser p(Lexer(text, decl->keyword, line).run(), decl->keyword, line);
    p.statement(*decl);
    if (decl->stamped) p.set_number(kStampSlot, kStatementStamp);
    out.node = make_node(*decl, p.built, line, allocate);
  } catch (const Failure& f) {
    out.error = f.error;
  } catch (const OutOfMemory&) {
    out.out_of_memory = true;
  }
  return out;
}

ProcedureOptionsOutcome parse_procedure_options(std::string_view procedure, std::string_view text,
                                                int line, const ZeroedAllocator& allocate) {
  ProcedureOptionsOutcome out;
  const std::string proc = "PROC " + upper_case(std::string(procedure));
  try {
    Parser p(Lexer(text, proc, line).run(), proc, line);
    StatementOption** tail = &out.first;
    while (!p.at_end()) {
      if (p.peek().type != Tok::Name) p.fail("an option name");
      const OptionEntry* o = find_option(procedure_option_table(), p.peek().text);
      const std::string written = upper_case(p.take().text);
      auto* opt = static_cast<StatementOption*>(need(allocate, sizeof(StatementOption)));
      auto* values = static_cast<OptionValues*>(need(allocate, sizeof(OptionValues)));
      std::memset(opt->name, ' ', sizeof opt->name);
      opt->values = values;
      if (o == nullptr) {
        // An option of the procedure's own (the step driver has checked that
        // the procedure accepts it): NAME or NAME=value, the value's text in
        // entry 0. Its name may not begin with STORE or ITEMSTORE: the
        // engine makes an output store of every option so named.
        if (written.rfind("STORE", 0) == 0 || written.rfind("ITEMSTORE", 0) == 0) {
          p.fail_at(written, "STORE= or ITEMSTORE= (no other option begins so)");
        }
        std::memcpy(opt->name, written.data(), std::min(written.size(), sizeof opt->name));
        if (p.is_punct('=')) {
          p.take();
          if (p.at_end() || p.peek().type == Tok::Punct) p.fail("a value after " + written + "=");
          std::string value = p.take().text;
          if (p.is_punct('.')) {
            p.take();
            value += "." + p.name("a name after the point");
          }
          values->entry[0].kind = kSlotText;
          values->entry[0].ref = make_counted(value, allocate);
        }
        *tail = opt;
        tail = &opt->next;
        continue;
      }
      std::memcpy(opt->name, o->name, std::strlen(o->name));
      if (o->arg == Arg::DataSet) {
        p.expect_punct('=', std::string("= after ") + o->name);
        // What a name must be, said whenever the written one is not such a name.
        const std::string rule =
            std::string(std::strcmp(o->name, "DATA") == 0 ? "a data set name"
                                                          : "an item store name") +
            ": MEMBER or LIBRARY.MEMBER, of letters, digits and _, not starting with a digit "
            "(the library at most 8 characters, the member at most 32)";
        std::string library;
        std::string member = p.name(rule.c_str());
        std::string written_name = member;
        if (p.is_punct('.')) {
          if (member.size() > 8) p.fail_at(member, rule);
          p.take();
          library = upper_case(member);
          written_name += ".";
          if (p.peek().type != Tok::Name) {
            p.fail_at(written_name + (p.at_end() ? std::string() : shown(p.peek())), rule);
          }
          member = p.name(rule.c_str());
          written_name += member;
        }
        // A point or a number right after the name (a.b.c, s.1abc) goes on
        // with the name: the name as written is not one.
        if (p.is_punct('.') ||
            (p.peek().type == Tok::Number && !p.peek().text.empty() && p.peek().text[0] == '.')) {
          written_name += p.take().text;
          if (p.peek().type == Tok::Name || p.peek().type == Tok::Number) {
            written_name += p.peek().text;
          }
          p.fail_at(written_name, rule);
        }
        values->entry[kOptionEntryMember].kind = kSlotDataSet;
        values->entry[kOptionEntryMember].ref = make_counted(upper_case(member), allocate);
        if (!library.empty()) {
          values->entry[kOptionEntryLibrary].kind = kSlotText;
          values->entry[kOptionEntryLibrary].ref = make_counted(library, allocate);
        }
        // A store option may carry a label and the member codes it stores or
        // leaves out: STORE=LIB.M(LABEL='text' INCLUDE=(3 6) EXCLUDE=(24)).
        // The codes are kept as the engine reads them: member m as -m.
        const bool store = std::strcmp(o->name, "DATA") != 0;
        if (store && p.is_punct('(')) {
          p.take();
          while (!p.is_punct(')')) {
            const std::string w = p.peek().type == Tok::Name ? upper_case(p.peek().text) : "";
            if (w == "LABEL") {
              p.take();
              p.expect_punct('=', "= after LABEL");
              if (p.peek().type != Tok::String) p.fail("a quoted label");
              values->entry[kOptionEntryLabel].kind = kSlotText;
              values->entry[kOptionEntryLabel].ref = make_c_text(p.take().text, allocate);
              opt->flags |= kOptionFlagLabel;
            } else if (w == "INCLUDE" || w == "EXCLUDE") {
              p.take();
              p.expect_punct('=', "= after " + w);
              p.expect_punct('(', "( before the member codes");
              std::vector<int32_t> codes;
              while (!p.is_punct(')')) {
                if (p.is_punct(',')) {
                  p.take();
                  continue;
                }
                const Token& t = p.peek();
                if (t.type != Tok::Number || t.number != std::floor(t.number) || t.number < 1 ||
                    t.number > 27) {
                  p.fail("a member code from 1 to 27");
                }
                codes.push_back(-static_cast<int32_t>(p.take().number));
              }
              p.take();
              OptionValueEntry& e =
                  values->entry[w == "INCLUDE" ? kOptionEntryInclude : kOptionEntryExclude];
              auto* list = static_cast<int32_t*>(need(allocate, (codes.size() + 1) * 4));
              std::copy(codes.begin(), codes.end(), list);
              e.kind = kSlotIntList;
              e.count = static_cast<int32_t>(codes.size());
              e.ref = list;
            } else {
              p.fail("LABEL=, INCLUDE= or EXCLUDE=");
            }
          }
          p.take();
        }
      }
      *tail = opt;
      tail = &opt->next;
    }
  } catch (const Failure& f) {
    out.failed = true;
    out.first = nullptr;
    out.error = f.error;
  } catch (const OutOfMemory&) {
    out.failed = true;
    out.first = nullptr;
    out.out_of_memory = true;
  }
  return out;
}

}  // namespace qor::parser
