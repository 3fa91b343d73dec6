/*
 * Turns the text of one statement, or the options of a PROC statement, into records that live in
 * the caller's memory. The lexer first cuts the whole text into tokens; a recursive descent parser
 * then consumes them, guided by the statement's table entry, and gathers values in ordinary C++
 * containers keyed by slot number. For a statement, those containers are copied into the flat slot
 * array only after the text has been read to its end. Syntax errors and failed allocations travel
 * inside as exceptions, which the public parse functions turn into fields of their outcome.
 */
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

// The offsets are kept because blanks are dropped: comparing one token's end with the next one's
// at tells whether the two were written without a gap, which dotted_name_here needs. A default
// token is the End marker that closes a token list.
struct Token {
  Tok type = Tok::End;
  std::string text;  // as written (a string without its quotes, doubled quotes undone)
  double number = 0.0;
  char punct = 0;
  size_t at = 0;   // where the token begins in the statement's text
  size_t end = 0;  // just past its last character
};

constexpr size_t kMaxName = 32;
constexpr size_t kMaxListText = 255;  // a name list holds a length byte per text

// Thrown by the lexer and the parser and caught only in the public parse functions. Whatever was
// gathered up to that point is abandoned, so the caller gets the error and no half-filled node.
struct Failure {
  SyntaxError error;
};

// Spelled as ASCII ranges, so the result does not depend on the locale. A byte above 127 is no
// letter and, outside quotes and comments, becomes a Punct token of its own.
bool name_start(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool name_char(char c) { return name_start(c) || (c >= '0' && c <= '9'); }
bool digit(char c) { return c >= '0' && c <= '9'; }

// Punct tokens carry their character as text too, so the default case serves names, numbers and
// punctuation alike.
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
  // Keeps a view of the text and a reference to the statement name. A caller that passes a
  // character pointer binds that reference to a temporary string, which lives only to the end of
  // the full expression, so the lexer must be run in the same expression that makes it.
  Lexer(std::string_view text, const std::string& statement, int line)
      : s_(text), statement_(statement), line_(line) {}

  // The returned list closes with one End token. The parser relies on it to look at the current
  // token without a bounds check.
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
      t.at = i;
      const char c = s_[i];
      if (name_start(c)) {
        size_t k = i;
        while (k < s_.size() && name_char(s_[k])) ++k;
        t.type = Tok::Name;
        t.text = std::string(s_.substr(i, k - i));
        i = k;
      } else if (digit(c) || ((c == '.' || c == '-' || c == '+') && number_follows(i))) {
        // A sign belongs to the number when a digit, or a point and a digit, follows it at once.
        // There is no subtraction: 1-2 gives the two numbers 1 and -2, just as 1 -2 does.
        size_t k = i;
        if (s_[k] == '-' || s_[k] == '+') ++k;
        while (k < s_.size() && (digit(s_[k]) || s_[k] == '.')) ++k;
        // The exponent is taken only when a digit follows the e and its optional sign. In 2e3 it
        // belongs to the number, which is 2000; in 2em the number ends at 2 and em becomes a name.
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
        // The scan above takes any run of digits and points, so 1.2.3 arrives here whole. strtod
        // stops at the second point, and the leftover makes it an error.
        if (end == nullptr || *end != '\0') fail(t.text, "a number");
        // Beyond the largest double (1e309): no option takes it.
        if (!std::isfinite(t.number)) fail(t.text, "a number of at most 1.79769e+308 in size");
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
        // The text is what stands between the quotes, so an empty pair gives a String token with
        // an empty text, which differs from End by its type.
        t.type = Tok::String;
        t.text = std::move(text);
        i = k + 1;
      } else {
        t.type = Tok::Punct;
        t.punct = c;
        t.text = std::string(1, c);
        ++i;
      }
      t.end = i;
      out.push_back(std::move(t));
    }
    // The closing End token. Its at stays 0, which no real token's end can equal, so
    // dotted_name_here never takes it as touching the token before it.
    out.push_back(Token{});
    return out;
  }

 private:
  // Looks past one optional sign for a digit, or for a point with a digit right behind it. So .5,
  // -.5 and +3 begin numbers, while the point in LIB.MEMBER and a lone minus stay punctuation.
  bool number_follows(size_t i) const {
    size_t k = i;
    if (s_[k] == '-' || s_[k] == '+') ++k;
    if (k < s_.size() && digit(s_[k])) return true;
    return k + 1 < s_.size() && s_[k] == '.' && digit(s_[k + 1]);
  }
  [[noreturn]] void fail(const std::string& token, const std::string& expected) {
    throw Failure{{statement_, token, expected, line_, std::string()}};
  }

  std::string_view s_;
  const std::string& statement_;
  int line_;
};

// ---------------------------------------------------------- slot values ---

struct SlotData {
  // Either kSlotPresent or, for a lone number given where a list could also stand,
  // kSlotPresentSingle, by which the two readings can be told apart.
  uint8_t present = kSlotPresent;
  // Decides which of the members below fill_slot copies; the others are ignored.
  uint8_t kind = kSlotEmpty;
  double number = 0.0;
  std::vector<int32_t> ints;
  std::vector<double> numbers;
  std::vector<std::string> texts;  // names, texts or effects
  std::string text;
};

// What has been gathered so far. The map lets options come in any order and touch any slot, while
// bits holds the flags of options and keywords. class_names and parse_procedure_options put an
// empty Built in place to parse one piece on its own.
struct Built {
  std::map<int, SlotData> slots;
  uint8_t bits[40] = {};
};

// --------------------------------------------------------------- parser ---

class Parser {
 public:
  // The token list must end with the End token, as Lexer::run leaves it: peek reads t_[pos_]
  // without a check, and take refuses to step past End.
  Parser(std::vector<Token> tokens, std::string statement, int line)
      : t_(std::move(tokens)), statement_(std::move(statement)), line_(line) {}

  Built built;

  // The reference stays with the token it was taken from. After take it no longer describes the
  // current token, so loops call peek again.
  const Token& peek() const { return t_[pos_]; }
  // The token k places ahead (the end token past the last).
  const Token& peek_at(size_t k) const { return t_[std::min(pos_ + k, t_.size() - 1)]; }
  bool punct_at(size_t k, char c) const {
    return peek_at(k).type == Tok::Punct && peek_at(k).punct == c;
  }
  // A name followed by '=': the next option or assignment, not a value.
  bool assignment_follows() const { return peek().type == Tok::Name && punct_at(1, '='); }
  bool at_end() const { return peek().type == Tok::End; }
  bool is_punct(char c) const { return peek().type == Tok::Punct && peek().punct == c; }
  // At the End token the position stays where it is, so repeated calls there yield End again and
  // pos_ never leaves the list.
  Token take() {
    Token t = t_[pos_];
    if (t.type != Tok::End) ++pos_;
    return t;
  }
  void expect_punct(char c, const std::string& expected) {
    if (!is_punct(c)) fail(expected);
    take();
  }
  // Shows the current token, so it has to be called before that token is taken. fail_at serves the
  // cases where the wrong piece has already been consumed.
  [[noreturn]] void fail(const std::string& expected) const {
    throw Failure{{statement_, shown(peek()), expected, line_, dotted_name_here()}};
  }
  // The name written with points that the current token, a point, stands in
  // (yrs.service: names and points with no blank between them, as other
  // programs name variables); empty when it stands in none.
  std::string dotted_name_here() const {
    // A point with a name touching it from behind. A blank between the two breaks the chain.
    const auto point_at = [&](size_t k) {
      return k + 1 < t_.size() && t_[k].type == Tok::Punct && t_[k].punct == '.' &&
             t_[k + 1].type == Tok::Name && t_[k + 1].at == t_[k].end;
    };
    // The current token must be the point itself, with a name ending exactly where it starts. In
    // yrs.service that holds once yrs has been taken and the point is next.
    if (pos_ == 0 || t_[pos_ - 1].type != Tok::Name || t_[pos_ - 1].end != peek().at ||
        !point_at(pos_)) {
      return std::string();
    }
    std::string name = t_[pos_ - 1].text;
    // Steps over a point and its name together. For a.b.c with the first point current, the name
    // grows from a to a.b and then to a.b.c; a gap before a point ends it.
    for (size_t k = pos_; point_at(k) && t_[k].at == t_[k - 1].end; k += 2) {
      name += "." + t_[k + 1].text;
    }
    return name;
  }
  [[noreturn]] void fail_at(const std::string& token, const std::string& expected) const {
    throw Failure{{statement_, token, expected, line_, std::string()}};
  }

  // A variable name: letters, digits and underscores, at most 32 characters.
  std::string name(const char* what = "a name") {
    // Both tests come before take, so the message shows the offending word. The name comes back in
    // the case written; callers that need upper case convert it themselves.
    if (peek().type != Tok::Name) fail(what);
    if (peek().text.size() > kMaxName) fail("a name of at most 32 characters");
    return take().text;
  }

  // A zero mask or a byte outside 0 to 39 sets nothing, so table entries without a flag can be
  // passed here without a test.
  void set_bit(int8_t byte, uint8_t mask) {
    if (mask != 0 && byte >= 0 && byte < 40) built.bits[byte] |= mask;
  }

  // The map creates a slot that is not there yet, and a created slot counts as given, because
  // make_node fills one for each entry it finds. To test for a slot, use find on built.slots
  // instead.
  SlotData& slot(int16_t n) { return built.slots[n]; }

  // Slot n, emptied and given a kind (a later option overrides an earlier).
  SlotData& fresh(int16_t n, uint8_t kind) {
    SlotData& s = slot(n);
    // Assigning an empty SlotData clears the lists and texts as well, so nothing of an earlier
    // value is left under the new kind. The returned reference stays valid while other slots are
    // added, since the nodes of a map do not move.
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
  // '*' and the nesting in parentheses with single blanks. With powers (the
  // effects of post-fit statements), a name may carry a power, as a split
  // polynomial's terms are named: x^2, x^2*y.
  std::string effect(bool powers = false) {
    std::string e = name("an effect");
    e += power(powers);
    while (is_punct('*')) {
      take();
      e += "*" + name("a variable after *");
      e += power(powers);
    }
    // The nesting list comes last and completes the effect. It needs at least one name and takes
    // blanks, not commas, between names; in A(B)*C the star is left to the caller.
    if (is_punct('(')) {
      take();
      e += "(" + name("a variable inside the parentheses");
      while (!is_punct(')')) {
        e += " " + name("a variable or )");
      }
      take();
      e += ")";
    }
    // The whole effect becomes one list entry behind a one-byte length, so the limit applies to
    // the joined text and not to the single names.
    if (e.size() > kMaxListText) fail("an effect of at most 255 characters");
    return e;
  }

  // ^ and a whole number of at least 2 after a name, as written; nothing
  // without powers or a ^.
  std::string power(bool powers) {
    if (!powers || !is_punct('^')) return {};
    take();
    const Token& n = peek();
    // The test on the text also refuses spellings that merely equal a whole number, such as 2.0,
    // +2 or 2e0, because the text and not the value becomes part of the effect's name.
    if (n.type != Tok::Number || n.number < 2 || n.number != std::floor(n.number) ||
        n.text.find_first_not_of("0123456789") != std::string::npos) {
      fail("a whole number of at least 2 after ^");
    }
    return "^" + take().text;
  }

  // Stops at the first token that is not a name, be it a slash, the end or something misplaced.
  // The caller judges that token, and also whether an empty result is allowed.
  std::vector<std::string> effects_until_stop(bool powers = false) {
    std::vector<std::string> out;
    while (peek().type == Tok::Name) out.push_back(effect(powers));
    return out;
  }

  // Both bounds are inclusive. An entry with range_warns lets a value outside them through, so its
  // slot may hold a number beyond lo to hi.
  double number_in(const OptionEntry& o) {
    if (peek().type != Tok::Number) fail("a number for " + std::string(o.name));
    const double v = peek().number;
    if (!o.range_warns && (v < o.lo || v > o.hi)) {
      fail("a number for " + std::string(o.name) + " in its range" + number_range_text(o.lo, o.hi));
    }
    take();
    return v;
  }

  // Reads one bare number, a run of them, or a parenthesized list with optional commas: 1 2 3 and
  // (1, 2 3) both give three values, but without parentheses 1, 2 ends at the comma. At least one
  // number is needed in either form, so the result is never empty.
  std::vector<double> numbers(const char* name, double lo = -1e300, double hi = 1e300) {
    std::vector<double> out;
    auto one = [&] {
      if (peek().type != Tok::Number) fail(std::string("a number for ") + name);
      if (peek().number < lo || peek().number > hi)
        fail(std::string("a number for ") + name + " in its range" + number_range_text(lo, hi));
      out.push_back(take().number);
    };
    if (is_punct('(')) {
      take();
      one();
      while (!is_punct(')')) {
        // At most one comma may stand before a value. After a trailing comma, one() meets the
        // closing parenthesis and fails.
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

  // Names and numbers are taken without quotes and kept as written, so a level given as 1.50 stays
  // 1.50 and does not become 1.5.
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

  // Gives work.a as WORK.A and a lone a as A. Whether the first name is a library is known only
  // once the point is seen; by then the name has been taken, hence fail_at.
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
    // Without a table entry, one made from what and arg supplies the default range and an empty
    // choice list, so the cases below can read decl without testing for null.
    const OptionEntry fallback{what, 0, arg};
    const OptionEntry& decl = o != nullptr ? *o : fallback;
    switch (arg) {
      // option deals with these kinds before it would call here, so there is no value to read and
      // the slot is left alone.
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
        // The slot gets the choice's code or, where it has none, the word as the table has it,
        // never the user's own spelling.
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
        // Only a single number without parentheses becomes a plain value: 5 is stored as a number
        // marked kSlotPresentSingle, while (5) stays a list of one.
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
          // Tested before the cast, because converting a double beyond the int32_t range is
          // undefined. The limit is symmetric, so -2147483648 is refused too.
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
        // A bare word of more than 8 characters is refused even where a text is allowed; it must
        // then be quoted.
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
        // Without parentheses exactly one effect is taken, so the word after it is free to be the
        // next option.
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
      case Arg::Pair: {
        expect_punct('(', std::string("( before the two numbers of ") + what);
        // The two numbers go into slots n and n + 1 as plain values, both held to the range of the
        // same table entry.
        set_number(n, number_in(decl));
        if (is_punct(',')) take();
        set_number(static_cast<int16_t>(n + 1), number_in(decl));
        expect_punct(')', std::string(") after the two numbers of ") + what);
        break;
      }
      case Arg::Catalog:
        catalog(n);
        break;
      case Arg::EffectValues: {
        // Noted before the effect is read, because reading it consumes the parenthesis. Numbers
        // after a second = are accepted only behind a single effect written without parentheses.
        const bool listed = is_punct('(');
        value_into(Arg::EffectList, n, o, what);
        if (!listed && is_punct('=')) {
          take();
          number_list_slot(decl.value_slot, numbers(what));
        }
        break;
      }
      case Arg::SliceBy:
        slice_by();
        break;
      case Arg::PlotAt:
        break;
    }
  }

  // CATALOG=[[LIBRARY.]CATALOG[.ENTRY[.TYPE]]: one to four names joined by
  // points; one name is the catalog, two are library and catalog, and so on.
  void catalog(int16_t n) {
    std::vector<std::string> parts{name("a catalog name")};
    while (is_punct('.') && parts.size() < 4) {
      take();
      parts.push_back(name("a name after the point"));
    }
    if (is_punct('.')) fail("at most four parts: library, catalog, entry and type");
    // fill_slot reads exactly four parts, in the order library, catalog, entry, type. A alone
    // becomes "", A, "", ""; A.B becomes A, B, "", "".
    if (parts.size() == 1) parts.insert(parts.begin(), "");
    // Tested after the empty library was put in front, so a catalog named alone is held only to
    // the 32 characters that name() allows.
    if (parts[0].size() > 8) fail_at(parts[0], "a library name of at most 8 characters");
    parts.resize(4);
    SlotData& s = fresh(n, kSlotCatalog);
    for (std::string& p : parts) s.texts.push_back(upper_case(p));
  }

  // One value of a SLICEBY= tuple: a quoted level or a number as written.
  bool slice_value_follows() const {
    return peek().type == Tok::String || peek().type == Tok::Number;
  }
  // Appends the values to the texts shared by all tuples, then records where this tuple ends. The
  // tuples 'a' 'b' and 'c' give the texts a, b, c and the ends 2, 3.
  void slice_tuple(std::vector<std::string>& texts, std::vector<int32_t>& value_ends) {
    if (!slice_value_follows()) fail("a quoted level value");
    while (slice_value_follows()) {
      if (peek().text.size() > kMaxListText) fail("a text of at most 255 characters");
      texts.push_back(take().text);
    }
    value_ends.push_back(static_cast<int32_t>(texts.size()));
  }

  // SLICEBY=effect[=tuple | =(tuple, tuple ...)] or a parenthesized list of
  // such items (statement_table.h, kSliceBy*).
  void slice_by() {
    // Three levels flattened into lists with cumulative ends. (A='1' B=('x','y')) gives the
    // effects A, B, the texts 1, x, y, value_ends 1, 2, 3 (one per tuple) and tuple_ends 1, 3 (one
    // per effect).
    std::vector<std::string> effects, texts;
    std::vector<int32_t> value_ends, tuple_ends;
    auto item = [&] {
      effects.push_back(effect());
      if (is_punct('=')) {
        take();
        if (is_punct('(')) {
          take();
          slice_tuple(texts, value_ends);
          while (!is_punct(')')) {
            expect_punct(',', ", or ) after the values");
            slice_tuple(texts, value_ends);
          }
          take();
        } else {
          slice_tuple(texts, value_ends);
        }
      }
      // An effect without values repeats the end before it, so tuple_ends keeps one element per
      // effect.
      tuple_ends.push_back(static_cast<int32_t>(value_ends.size()));
    };
    one_or_list(item);
    effect_list_slot(kSliceByEffectSlot, std::move(effects));
    // When no effect has a tuple, only the effect slot is written and the three value slots stay
    // absent.
    if (value_ends.empty()) return;
    text_list_slot(kSliceByTextSlot, std::move(texts));
    int_list_slot(kSliceByValueEndsSlot, std::move(value_ends));
    int_list_slot(kSliceByTupleEndsSlot, std::move(tuple_ends));
  }

  // EFFECTPLOT AT [(] variable=values ... [)]: the entries in the slots of
  // statement_table.h (kPlotAt*). The values of one variable are numbers,
  // quoted levels, MIN MAX MEAN MIDRANGE, ALL, REF or CODED(numbers). Each
  // run of one kind is an entry of its own (a variable named again): numbers,
  // levels, CODED(...), ALL, REF, or the continuous keywords together.
  struct PlotAtLists {
    // Lists shared by all entries, with cumulative ends. names and code_ends have one element per
    // entry, number_ends one per run of numbers, CODED rows included, and text_ends one per run of
    // quoted levels.
    std::vector<std::string> names, texts;
    std::vector<int32_t> codes, code_ends, number_ends, text_ends;
    std::vector<double> numbers;
  };
  void plot_at() {
    PlotAtLists at;
    const bool parenthesized = is_punct('(');
    if (parenthesized) take();
    // Without parentheses the list goes on as long as name= follows, so an option written as
    // name=value behind it is read as one more variable. Parentheses mark the end.
    while (assignment_follows()) {
      const std::string variable = name("a variable name");
      take();  // =
      if (!plot_at_values(variable, at)) fail("a value for " + variable);
    }
    if (parenthesized) expect_punct(')', "a variable=values or )");
    // A bare AT, or an empty pair of parentheses, names no variable and writes no slot.
    if (at.names.empty()) return;
    text_list_slot(kPlotAtNameSlot, std::move(at.names));
    int_list_slot(kPlotAtCodeSlot, std::move(at.codes));
    int_list_slot(kPlotAtCodeEndsSlot, std::move(at.code_ends));
    if (!at.number_ends.empty()) {
      number_list_slot(kPlotAtNumberSlot, std::move(at.numbers));
      int_list_slot(kPlotAtNumberEndsSlot, std::move(at.number_ends));
    }
    if (!at.text_ends.empty()) {
      text_list_slot(kPlotAtTextSlot, std::move(at.texts));
      int_list_slot(kPlotAtTextEndsSlot, std::move(at.text_ends));
    }
  }

  // The values after "variable=": false when there are none.
  bool plot_at_values(const std::string& variable, PlotAtLists& at) {
    enum class Run { None, Numbers, Texts, Keywords, Single };
    Run run = Run::None;
    // Closes the run before, if there is one, and opens an entry under the same variable. For x=1
    // 2 MEAN the names are x, x, the codes kAtNumbers, kAtMean and the code_ends 1, 2; the last
    // end is pushed after the loop, so names and code_ends stay equally long.
    auto start = [&](Run r) {
      if (run != Run::None) at.code_ends.push_back(static_cast<int32_t>(at.codes.size()));
      at.names.push_back(variable);
      run = r;
    };
    // A name followed by = begins the next variable, even when that name is spelled like one of
    // the keywords below.
    while (!assignment_follows()) {
      const Token& t = peek();
      if (t.type == Tok::Number) {
        start(Run::Numbers);
        at.codes.push_back(kAtNumbers);
        while (peek().type == Tok::Number) at.numbers.push_back(take().number);
        at.number_ends.push_back(static_cast<int32_t>(at.numbers.size()));
      } else if (t.type == Tok::String) {
        start(Run::Texts);
        at.codes.push_back(kAtTexts);
        while (peek().type == Tok::String) {
          if (peek().text.size() > kMaxListText) fail("a level of at most 255 characters");
          at.texts.push_back(take().text);
        }
        at.text_ends.push_back(static_cast<int32_t>(at.texts.size()));
      } else if (t.type == Tok::Name) {
        const std::string w = upper_case(t.text);
        int32_t code = 0;
        if (w == "MIN") code = kAtMin;
        if (w == "MAX") code = kAtMax;
        if (w == "MEAN") code = kAtMean;
        if (w == "MIDRANGE") code = kAtMidrange;
        if (code != 0) {
          // Neighbouring continuous keywords share an entry: MIN MAX gives one name with two
          // codes, whereas ALL REF gives two entries with one code each.
          if (run != Run::Keywords) start(Run::Keywords);
          at.codes.push_back(code);
          take();
        } else if (w == "ALL" || w == "REF") {
          start(Run::Single);
          at.codes.push_back(w == "ALL" ? kAtAll : kAtRef);
          take();
        } else if (w == "CODED") {
          take();
          // The entry holds two codes, kAtCoded and then kAtNumbers, and its numbers join the
          // shared list. Empty parentheses are accepted and give an end equal to the one before.
          start(Run::Single);
          at.codes.push_back(kAtCoded);
          at.codes.push_back(kAtNumbers);
          expect_punct('(', "( after CODED");
          while (!is_punct(')')) {
            if (is_punct(',')) {
              take();
              continue;
            }
            if (peek().type != Tok::Number) fail("a number of a coded row");
            at.numbers.push_back(take().number);
          }
          take();
          at.number_ends.push_back(static_cast<int32_t>(at.numbers.size()));
        } else {
          // An unknown word ends the values, as it may be the next option. When no value came
          // before it, the false result makes plot_at report it.
          break;
        }
      } else {
        break;
      }
    }
    if (run == Run::None) return false;
    at.code_ends.push_back(static_cast<int32_t>(at.codes.size()));
    return true;
  }

  void options_in_parens(std::span<const OptionEntry> table) {
    expect_punct('(', "(");
    while (!is_punct(')')) {
      // At the end of the text, option would ask for an option name; this names the missing
      // parenthesis instead.
      if (at_end()) fail(")");
      option(table);
    }
    take();
  }

  void apply_choice(const OptionEntry& o, const ChoiceEntry& c) {
    set_bit(c.byte, c.mask);
    // A choice acts in one of three ways: it sets a bit, writes its value into a slot of its own
    // or, having neither, writes its value into the slot of the option it belongs to.
    if (c.slot < 0 && c.mask == 0 && o.slot >= 0) set_number(o.slot, c.value);
    if (c.slot >= 0) {
      if (c.int_list) {
        SlotData& s = fresh(c.slot, kSlotIntList);
        s.ints.push_back(static_cast<int32_t>(c.value));
      } else {
        set_number(c.slot, c.value);
      }
    }
    // What follows in parentheses is optional, and sub-options go before a plain argument. Behind
    // a choice that takes neither, the parenthesis is left to the caller.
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
        // In contrast to the count form above, a single item stays a list of one here. Any kind
        // other than TextList is read as numbers.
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
  }

  // The words of a choice option, for a message: "A, B or C".
  static std::string choice_words(std::span<const ChoiceEntry> choices) {
    std::string out;
    for (size_t i = 0; i < choices.size(); ++i) {
      if (i > 0) out += i + 1 == choices.size() ? " or " : ", ";
      out += choices[i].word;
    }
    return out;
  }
  static std::string words(const OptionEntry& o) { return choice_words(o.choices); }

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
    // Set as soon as the name is recognized, whatever follows it. When an option is given twice
    // the bit simply stays set, while a slot it writes keeps the later value.
    set_bit(o->byte, o->mask);
    // Sub-options take the place of a value: once the parenthesis closes the option is complete,
    // and a = after it is not read.
    if (!o->sub.empty() && is_punct('(')) {
      options_in_parens(o->sub);
      return;
    }
    if (o->arg == Arg::Flag) {
      if (o->sets_bare_value) set_number(o->slot, o->bare_value);
      return;
    }
    if (o->arg == Arg::Assignments) {
      assignments(o->slot);
      return;
    }
    if (o->arg == Arg::PlotAt) {
      plot_at();
      return;
    }
    if (!is_punct('=')) {
      // An option that takes a value may stand bare only where its entry has bare_ok. The entry's
      // bare value, if it sets one, then fills the slot; otherwise at most the bit shows that the
      // option was given.
      if (!o->bare_ok) fail(std::string("= after ") + o->name);
      if (o->sets_bare_value) set_number(o->slot, o->bare_value);
      return;
    }
    take();
    if (o->arg == Arg::Choice) {
      // Decided before anything is taken, by looking one token past the parenthesis: 'a' and ('a'
      // 'b') can go to the text list, while (WORD WORD) goes to the keywords.
      const bool texts =
          peek().type == Tok::String || (is_punct('(') && peek_at(1).type == Tok::String);
      if (o->slot >= 0 && o->value_kind == Arg::Number && peek().type == Tok::Number) {
        set_number(o->slot, number_in(*o));
      } else if (o->slot >= 0 && o->value_kind == Arg::TextList && texts) {
        value_into(Arg::TextList, o->slot, o, o->name);
      } else if (is_punct('(')) {
        take();
        // The effects of several words add up in the bits; where two words write the same slot,
        // the last one stays.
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
      // Tested while the closing parenthesis is still current. (a b)=(1 2) passes and pairs a with
      // 1 and b with 2 by position; (a b)=(1) fails here.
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

  // The coefficient lists of ESTIMATE and LSMESTIMATE rows. Values are
  // cumulative per occurrence (ESTIMATE) or per row (LSMESTIMATE); brackets
  // [c, v ...] add a coefficient (slot 12), per occurrence or row the
  // cumulative bracket count (13) and per bracket the end of its selecting
  // values in slot 10 (14); DIVISOR=d inside a row adds a divisor (17), with
  // per row the cumulative divisor count (18).
  struct RowLists {
    // The rows 'a' x 1 -1, 'b' x [1, 2 3] [-1, 4] give the values 1, -1, 2, 3, 4 with value_ends
    // 2, 5; the brackets 1, -1 with bracket_ends 0, 2; and bracket_value_ends 4, 5. Plain
    // coefficients and the selecting values of brackets thus share one list, and the bracket ends
    // tell which is which.
    std::vector<double> values, brackets, divisors;
    std::vector<int32_t> value_ends, bracket_ends, bracket_value_ends, divisor_ends;
    std::vector<int32_t> label_ends;
    std::vector<std::string> labels;
  };

  // One bracket: [coefficient] or [coefficient, values].
  void bracket(RowLists& r) {
    take();  // [
    if (peek().type != Tok::Number) fail("a coefficient after [");
    r.brackets.push_back(take().number);
    if (is_punct(',')) {
      take();
      if (peek().type != Tok::Number) fail("a value after the comma");
      while (peek().type == Tok::Number) r.values.push_back(take().number);
    }
    expect_punct(']', "a value or ]");
    // Recorded for a bracket without values too. Its end then equals the number of values before
    // it, which marks a bracket that selects nothing.
    r.bracket_value_ends.push_back(static_cast<int32_t>(r.values.size()));
  }

  // Numbers, or brackets; not both.
  void coefficients(RowLists& r) {
    if (is_punct('[')) {
      while (is_punct('[')) bracket(r);
      if (peek().type == Tok::Number)
        fail("[ or the end of the coefficients (numbers after brackets)");
    } else {
      while (peek().type == Tok::Number) r.values.push_back(take().number);
      if (is_punct('[')) fail("a number (brackets after numbers)");
    }
    // Both ends are pushed whichever form was read, so the two lists stay equally long. An
    // ESTIMATE effect without any coefficient gets ends that repeat the previous ones.
    r.value_ends.push_back(static_cast<int32_t>(r.values.size()));
    r.bracket_ends.push_back(static_cast<int32_t>(r.brackets.size()));
  }

  // DIVISOR=d inside a row (the caller has seen a name followed by =).
  void row_divisor(RowLists& r) {
    const std::string w = upper_case(peek().text);
    // Three letters are enough: DIV and DIVIS match as beginnings of DIVISOR, while DI is too
    // short and DIVISORS too long.
    if (w.size() < 3 || std::string("DIVISOR").rfind(w, 0) != 0) fail("DIVISOR= or a coefficient");
    take();
    take();  // =
    if (peek().type != Tok::Number) fail("a number for DIVISOR");
    r.divisors.push_back(take().number);
  }

  void row_label(RowLists& r) {
    if (peek().type == Tok::String) r.labels.push_back(label());
  }

  void row_end(RowLists& r) {
    // Pushed for each row, with or without a label or divisor. A row that lacks one shows an end
    // equal to that of the row before, or 0 in the first row.
    r.label_ends.push_back(static_cast<int32_t>(r.labels.size()));
    r.divisor_ends.push_back(static_cast<int32_t>(r.divisors.size()));
  }

  void row_slots(RowLists& r) {
    number_list_slot(estimate_opt::kCoefficientSlot, std::move(r.values));
    int_list_slot(estimate_opt::kCoefficientEndsSlot, std::move(r.value_ends));
    int_list_slot(estimate_opt::kLabelEndsSlot, std::move(r.label_ends));
    text_list_slot(estimate_opt::kLabelSlot, std::move(r.labels));
    // Bracket and divisor slots are written only when some row uses them, so an absent slot means
    // that no row does. The label slots are written even when there is no label.
    if (!r.brackets.empty()) {
      number_list_slot(estimate_opt::kBracketSlot, std::move(r.brackets));
      int_list_slot(estimate_opt::kBracketEndsSlot, std::move(r.bracket_ends));
      int_list_slot(estimate_opt::kBracketValueEndsSlot, std::move(r.bracket_value_ends));
    }
    if (!r.divisors.empty()) {
      number_list_slot(estimate_opt::kRowDivisorSlot, std::move(r.divisors));
      int_list_slot(estimate_opt::kRowDivisorEndsSlot, std::move(r.divisor_ends));
    }
  }

  // ESTIMATE: rows of ['label'] effect coefficients ... [DIVISOR=d],
  // separated by commas; the coefficients of an effect are numbers or
  // brackets [c, v ...].
  void estimate_rows() {
    std::vector<std::string> effects;
    std::vector<int32_t> occurrence_ends;
    RowLists r;
    do {
      // Each finished row pushes one end, so the list is empty only on the first pass, when there
      // is no comma to take.
      if (!occurrence_ends.empty()) take();  // the comma
      row_label(r);
      const size_t first = effects.size();
      while (peek().type == Tok::Name) {
        // Tested before an effect is read, because effect would take the name and leave the =
        // behind. Within a row, DIVISOR= has to come after at least one effect.
        if (assignment_follows()) {
          if (effects.size() == first) fail("an effect");
          row_divisor(r);
          continue;
        }
        effects.push_back(effect(true));
        coefficients(r);
      }
      // Catches a row without any name, such as a label on its own or nothing after a trailing
      // comma.
      if (effects.size() == first) fail("an effect");
      row_end(r);
      occurrence_ends.push_back(static_cast<int32_t>(effects.size()));
    } while (is_punct(','));
    effect_list_slot(estimate_opt::kEffectsSlot, std::move(effects));
    row_slots(r);
    int_list_slot(estimate_opt::kRowEndsSlot, std::move(occurrence_ends));
  }

  // LSMESTIMATE: effect, then rows of ['label'] coefficients [DIVISOR=d]
  // separated by commas; coefficients are numbers or brackets [c, v ...].
  void lsmestimate_rows() {
    // The one effect serves all rows, so the value and bracket ends count rows here, and
    // kRowEndsSlot is not written.
    effect_list_slot(estimate_opt::kEffectsSlot, {effect()});
    RowLists r;
    bool first = true;
    do {
      if (!first) take();  // the comma
      first = false;
      row_label(r);
      // coefficients would accept an empty run, so the first token is tested here: each row needs
      // at least one number or bracket.
      if (peek().type != Tok::Number && !is_punct('[')) fail("a coefficient");
      coefficients(r);
      while (assignment_follows()) row_divisor(r);
      row_end(r);
    } while (is_punct(','));
    row_slots(r);
  }

  // EFFECT name = KIND(variables [/ options])
  void effect_definition() {
    const std::string effect_name = name("the name of the effect");
    text_list_slot(effect_opt::kNameSlot, {effect_name});
    expect_punct('=', "= after the effect name");
    if (peek().type != Tok::Name)
      fail("an effect kind (MM, COLLECTION, SPLINE, POLYNOMIAL or LAG)");
    const EffectKindEntry* kind = nullptr;
    const std::string k = upper_case(peek().text);
    for (const EffectKindEntry& e : effect_kind_table()) {
      // The whole word is compared in upper case, so a kind may be written in any case but not
      // shortened.
      if (k == e.word) kind = &e;
    }
    if (kind == nullptr) fail("an effect kind (MM, COLLECTION, SPLINE, POLYNOMIAL or LAG)");
    take();
    set_number(effect_opt::kKindSlot, kind->kind);
    expect_punct('(', "( after " + k);
    SlotData vars;
    vars.kind = kSlotNameList;
    while (peek().type == Tok::Name) vars.texts.push_back(name());
    if (vars.texts.empty()) fail("a variable of the effect");
    slot(effect_opt::kVariablesSlot) = std::move(vars);
    if (is_punct('/')) {
      take();
      while (!is_punct(')')) {
        if (at_end()) fail(")");
        // The options come from the table of the kind just read, so a word known only to another
        // kind is refused.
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
    // Parallel lists with one element per name, also for names without parentheses, so that an
    // index means the same variable in each. They reach the slots only if some name had
    // parentheses.
    std::vector<std::string> params, ref_texts;
    std::vector<int32_t> orders, descending, ref_kinds;
    bool any = false;
    while (peek().type == Tok::Name) {
      names.texts.push_back(name());
      std::string param, ref_text;
      int32_t order = 0, desc = 0, ref_kind = 0;
      if (is_punct('(')) {
        any = true;
        // Options in parentheses write to the same slots as those after the slash. The statement's
        // own values are therefore set aside, the group is parsed into an empty Built and read
        // out, and then the former is put back. A failure in between ends the whole statement, so
        // nothing has to be restored for it.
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
          // 1 when the reference was stored as a name, 2 when as a text; 0 remains for a variable
          // without one.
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

  // Reads the positional part in the shape the table gives, then the options after a slash. Cases
  // that break go on to the shared slash handling at the bottom; Positional::None returns early
  // because its options begin at once, without a slash.
  void statement(const StatementEntry& decl) {
    switch (decl.positional) {
      case Positional::None:
        options_to_end(decl.options);
        return;
      case Positional::Effects: {
        std::vector<std::string> e = effects_until_stop(decl.stamped);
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
        // Noted before r is moved from. Only a single response may be followed by a trials
        // variable; in y1 y2 / n the slash is met where = is expected and fails.
        const bool single = r.texts.size() == 1;
        slot(decl.slot_a) = std::move(r);
        // events/trials: the response counts events out of the trials
        // variable's number of trials.
        if (single && is_punct('/')) {
          take();
          SlotData trials;
          trials.kind = kSlotNameList;
          trials.texts.push_back(name("the trials variable after /"));
          slot(kModelTrialsSlot) = std::move(trials);
        }
        expect_punct('=', "= after the response");
        // The right side may be empty: y = is accepted and leaves slot_b absent.
        std::vector<std::string> e = effects_until_stop();
        if (!e.empty()) effect_list_slot(decl.slot_b, std::move(e));
        break;
      }
      case Positional::EffectDefine:
        effect_definition();
        break;
      case Positional::PlotType:
        plot_type(decl);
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
          // Applies only to the name right after it, which must be there. For a DESCENDING b the
          // names are a, b and the flags 0, 1; slot_b gets one flag per name.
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
    // A statement without options refuses even a lone slash. Where options exist, a slash with
    // nothing after it is accepted.
    if (decl.options.empty()) fail("the end of the statement");
    take();
    options_to_end(decl.options);
  }

  // After the whole statement: what depends on more than one option.
  void finish(const StatementEntry& decl) {
    // Done last because the division needs the effects and the control texts together, and the
    // texts may come from any of the options.
    if (decl.control_ends) control_ends();
  }

 private:
  // EFFECTPLOT [type[(options)]]: the type word's code into slot a.
  void plot_type(const StatementEntry& decl) {
    // The type is optional. Without it the slot stays absent, and a slash or the end is left for
    // statement to handle.
    if (peek().type != Tok::Name) return;
    const ChoiceEntry* c = find_choice(decl.words, peek().text);
    if (c == nullptr) fail("a plot type (" + choice_words(decl.words) + ") or /");
    take();
    set_number(decl.slot_a, c->value);
    if (is_punct('(')) options_in_parens(decl.inner);
  }

  // The number of variables an effect text names: A*B(C) names three.
  static int32_t effect_variables(const std::string& e) {
    // Counts where runs of name characters begin, so the star, blanks and parentheses only
    // separate.
    int32_t n = 0;
    bool in_name = false;
    for (char ch : e) {
      const bool part = name_char(ch);
      if (part && !in_name) ++n;
      in_name = part;
    }
    return n;
  }

  // The control texts of DIFF=CONTROL(...) divided among the effects
  // (statement_table.h, kControlEndsSlot).
  void control_ends() {
    const auto texts = built.slots.find(kControlTextSlot);
    // Without a list of control texts there is nothing to divide, and the ends slot stays absent.
    if (texts == built.slots.end() || texts->second.kind != kSlotTextList) return;
    const auto total = static_cast<int32_t>(texts->second.texts.size());
    std::vector<int32_t> ends;
    const auto effects = built.slots.find(lsmeans_opt::kEffectsSlot);
    if (effects != built.slots.end()) {
      // Each effect takes as many texts as it has variables while texts last. For A*B and C with 4
      // texts the ends are 2 and 3, and the last is then raised to 4 to cover the surplus; with 2
      // texts they are 2 and 2, which leaves C none.
      int32_t end = 0;
      for (const std::string& e : effects->second.texts) {
        end = std::min(total, end + effect_variables(e));
        ends.push_back(end);
      }
    }
    // Without an effect list, all texts form one group.
    if (ends.empty()) ends.push_back(total);
    ends.back() = total;
    int_list_slot(kControlEndsSlot, std::move(ends));
  }

  std::vector<Token> t_;
  size_t pos_ = 0;
  std::string statement_;
  int line_;
};

// ------------------------------------------------------ making the records ---

struct OutOfMemory {};

// Asks for at least one byte, so null can only mean failure and an empty list still gets a
// pointer. The makers below count on zeroed memory for terminators, end links and fields they do
// not set.
void* need(const ZeroedAllocator& allocate, size_t bytes) {
  void* p = allocate(bytes == 0 ? 1 : bytes);
  if (p == nullptr) throw OutOfMemory{};
  return p;
}

// Packs each text as a length byte and its characters, without a terminator. A text must have at
// most 255 bytes to fit that length byte. An empty list gives null, which list_slot_texts reads
// back as no texts.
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
    // j == i admits the first text whatever its size, so the outer loop always moves on. Three
    // texts of 100 bytes cost 101 each: two make 202 and share a chunk, and the third would reach
    // 303 and starts another.
    while (j < texts.size() && (j == i || bytes + 1 + texts[j].size() <= kChunkBytes)) {
      bytes += 1 + texts[j].size();
      ++j;
    }
    // Allocated to its exact size: the header up to names, then the packed bytes.
    auto* chunk =
        static_cast<ParsedNameList*>(need(allocate, offsetof(ParsedNameList, names) + bytes));
    uint8_t* p = chunk->names;
    for (size_t k = i; k < j; ++k) {
      *p++ = static_cast<uint8_t>(texts[k].size());
      std::memcpy(p, texts[k].data(), texts[k].size());
      p += texts[k].size();
    }
    // The index within the whole list, not within the chunk. In the example above the first chunk
    // has 1 and the second 2, and list_slot_texts depends on this numbering.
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

// The last byte is the terminator, already 0 in the zeroed memory.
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
      // Padded with blanks and without a terminator; a text longer than the field is cut to its
      // width.
      std::memset(out.name, ' ', sizeof out.name);
      std::memcpy(out.name, in.text.data(), std::min(in.text.size(), sizeof out.name));
      break;
    case kSlotText:
      // Counts the terminator as well, so abc has a count of 4.
      out.count = static_cast<int32_t>(in.text.size()) + 1;
      out.list = make_c_text(in.text, allocate);
      break;
    case kSlotIntList: {
      out.count = static_cast<int32_t>(in.ints.size());
      auto* v = static_cast<int32_t*>(need(allocate, in.ints.size() * sizeof(int32_t)));
      // Skipped when empty, because the vector's data may then be null, and memcpy must not get a
      // null pointer even for zero bytes. The slot still gets a pointer, with a count of 0.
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
    case kSlotCatalog: {
      auto* spec = static_cast<CatalogSpec*>(need(allocate, sizeof(CatalogSpec)));
      for (size_t k = 0; k < 4; ++k) {
        CatalogPart& part = spec->part[k];
        // catalog has brought the list to exactly four parts. A part that was not written becomes
        // all blanks with length 0.
        const std::string& t = in.texts.at(k);
        std::memset(part.text, ' ', sizeof part.text);
        std::memcpy(part.text, t.data(), std::min(t.size(), sizeof part.text));
        part.length = static_cast<int16_t>(std::min(t.size(), sizeof part.text));
      }
      out.count = 4;
      out.list = spec;
      break;
    }
    default:
      // A slot of kind kSlotEmpty carries nothing but its present mark.
      break;
  }
}

StatementNode* make_node(const StatementEntry& decl, const Built& b, int line,
                         const ZeroedAllocator& allocate) {
  auto* node = static_cast<StatementNode*>(need(allocate, sizeof(StatementNode)));
  auto* slots = static_cast<StatementOptionSlot*>(
      need(allocate, (kMaxSlot + 1) * sizeof(StatementOptionSlot)));
  // The name is copied without being cut, so a keyword in the table must fit the node's keyword
  // field.
  const size_t n = std::strlen(decl.keyword);
  std::memset(node->keyword, ' ', sizeof node->keyword);
  std::memcpy(node->keyword, decl.keyword, n);
  // Reads as many bytes as the node's field has, so Built::bits must be at least that large.
  std::memcpy(node->option_bits, b.bits, sizeof node->option_bits);
  // Has to run before the slots are filled, as it would overwrite the numbers that fill_slot puts
  // into value.
  for (int i = 0; i <= kMaxSlot; ++i) {
    slots[i].value = missing::ordinary();  // an absent slot reads as "."
  }
  for (const auto& [k, data] : b.slots) {
    if (k < 0 || k > kMaxSlot) continue;  // the table test keeps every slot in range
    fill_slot(slots[k], data, allocate);
  }
  node->options = slots;
  // Every node gets the full array, so a slot's number is its index whatever the statement.
  node->slot_count = kMaxSlot + 1;
  node->line = line;
  return node;
}

}  // namespace

// An unknown word is no error here and comes back in upper case; parse_statement is what rejects
// it.
std::string canonical_keyword(std::string_view written) {
  const StatementEntry* s = find_statement(written);
  return s != nullptr ? std::string(s->keyword) : upper_case(std::string(written));
}

// On success only node is set. A syntax error fills error and a failed allocation sets
// out_of_memory, and in both cases node keeps its default.
ParseOutcome parse_statement(std::string_view keyword, std::string_view text, int line,
                             const ZeroedAllocator& allocate) {
  ParseOutcome out;
  const StatementEntry* decl = find_statement(keyword);
  const std::string shown_keyword = upper_case(std::string(keyword));
  if (decl == nullptr) {
    out.error = {shown_keyword, shown_keyword, "a statement of the procedure step", line,
                 std::string()};
    return out;
  }
  try {
    Parser p(Lexer(text, decl->keyword, line).run(), decl->keyword, line);
    p.statement(*decl);
    p.finish(*decl);
    // Set after the whole text was parsed, so no option can overwrite it. bind_postfit_statements
    // picks the statements to bind by this stamp.
    if (decl->stamped) p.set_number(kStampSlot, kStatementStamp);
    // Allocation starts only here, so a statement with a syntax error takes nothing from allocate.
    out.node = make_node(*decl, p.built, line, allocate);
  } catch (const Failure& f) {
    out.error = f.error;
  } catch (const OutOfMemory&) {
    out.out_of_memory = true;
  }
  return out;
}

// Makes one record per written option, repeats included, linked in the order written. Records are
// allocated while parsing goes on, so a failure can leave some unused in the caller's memory,
// though none is returned.
ProcedureOptionsOutcome parse_procedure_options(std::string_view procedure, std::string_view text,
                                                int line, const ZeroedAllocator& allocate) {
  ProcedureOptionsOutcome out;
  const std::string proc = "PROC " + upper_case(std::string(procedure));
  try {
    Parser p(Lexer(text, proc, line).run(), proc, line);
    // Points at the link that the next record goes into, so the first record needs no special
    // case.
    StatementOption** tail = &out.first;
    while (!p.at_end()) {
      if (p.peek().type != Tok::Name) p.fail("an option name");
      // Three paths follow. A keyword option of the table yields its bits, a name the table does
      // not know is kept with its value as text, and the remaining table options are read by their
      // kind.
      const OptionEntry* o = find_option(procedure_option_table(), p.peek().text);
      auto* opt = static_cast<StatementOption*>(need(allocate, sizeof(StatementOption)));
      auto* values = static_cast<OptionValues*>(need(allocate, sizeof(OptionValues)));
      std::memset(opt->name, ' ', sizeof opt->name);
      opt->values = values;
      if (o != nullptr && o->arg == Arg::Choice) {
        // NAME=word or NAME=(words): the bits the words set, as one int.
        p.built = Built{};
        // Runs the ordinary option parser on a table of this one entry; it takes the name too,
        // which is why the name has not been taken yet. The fresh Built keeps out the bits of
        // earlier options.
        p.option(std::span<const OptionEntry>(o, 1));
        std::memcpy(opt->name, o->name, std::strlen(o->name));
        // Only byte 0 of the bits is handed on, so the words of such an option must have their
        // masks in that byte.
        auto* bits = static_cast<int32_t*>(need(allocate, sizeof(int32_t)));
        *bits = p.built.bits[0];
        values->entry[0].kind = kSlotIntList;
        values->entry[0].count = 1;
        values->entry[0].ref = bits;
        *tail = opt;
        tail = &opt->next;
        continue;
      }
      const std::string written = upper_case(p.take().text);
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
          // A signed number such as -5 passes, because the lexer has already made it one Number
          // token.
          if (p.at_end() || p.peek().type == Tok::Punct) p.fail("a value after " + written + "=");
          // LIBRARY.MEMBER, or more names joined by points
          // (CATALOG=LIB.CAT.ENTRY.TYPE).
          std::string value = p.take().text;
          while (p.is_punct('.')) {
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
      if (o->arg == Arg::Keyword) {
        // NAME=word: the word as the table spells it, in entry 0.
        p.expect_punct('=', std::string("= after ") + o->name);
        const ChoiceEntry* c =
            p.peek().type == Tok::Name ? find_choice(o->choices, p.peek().text) : nullptr;
        if (c == nullptr) {
          p.fail(std::string("a keyword of ") + o->name + " (" + Parser::words(*o) + ")");
        }
        p.take();
        values->entry[0].kind = kSlotText;
        values->entry[0].ref = make_counted(c->word, allocate);
      }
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
          // The first name turns out to be a library only at the point, so the limit of 8 applies
          // from here; a lone member may have 32 characters.
          if (member.size() > 8) p.fail_at(member, rule);
          p.take();
          library = upper_case(member);
          written_name += ".";
          // name() would show only the next token. This shows the name as far as it was written,
          // for instance LIB.( when a parenthesis follows the point.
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
          // The lexer splits s.1abc into s, the number .1 and the name abc, so the pieces are
          // joined again to show the name as the user wrote it.
          written_name += p.take().text;
          if (p.peek().type == Tok::Name || p.peek().type == Tok::Number) {
            written_name += p.peek().text;
          }
          p.fail_at(written_name, rule);
        }
        values->entry[kOptionEntryMember].kind = kSlotDataSet;
        values->entry[kOptionEntryMember].ref = make_counted(upper_case(member), allocate);
        // For a name without a library the entry stays as the zeroed memory left it, which tells
        // it from a written one.
        if (!library.empty()) {
          values->entry[kOptionEntryLibrary].kind = kSlotText;
          values->entry[kOptionEntryLibrary].ref = make_counted(library, allocate);
        }
        // A store option may carry a label and the member codes it stores or
        // leaves out: STORE=LIB.M(LABEL='text' INCLUDE=(3 6) EXCLUDE=(24)).
        // The codes are kept as the engine reads them: member m as -m.
        const bool store = std::strcmp(o->name, "DATA") != 0;
        // After DATA= a parenthesis is not read here; the next pass of the loop meets it and
        // fails, as an option must begin with a name.
        if (store && p.is_punct('(')) {
          p.take();
          while (!p.is_punct(')')) {
            // A token that is not a name gives an empty word and so ends in the last branch, which
            // reports it.
            const std::string w = p.peek().type == Tok::Name ? upper_case(p.peek().text) : "";
            if (w == "LABEL") {
              p.take();
              p.expect_punct('=', "= after LABEL");
              if (p.peek().type != Tok::String) p.fail("a quoted label");
              values->entry[kOptionEntryLabel].kind = kSlotText;
              // A NUL-terminated text, unlike the library's, whose entry has the same kind but
              // holds a counted one.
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
              // The 4 is the size of an int32_t. The extra element stays 0, which no code can be
              // since codes run from -1 to -27, so a zero follows the last one; count leaves it
              // out.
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
    // Drops the options linked before the failure: the caller gets the whole chain or none of it.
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
