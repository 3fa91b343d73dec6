// The scoring-code runner's reader and interpreter (runcode_program.h).
#include "qorhost/procs/runcode_program.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <stdexcept>
#include <utility>

#include "host/missing.h"
#include "numeric/normal.h"
#include "qorhost/ascii.h"
#include "qorhost/formats.h"

namespace qor::runcode {

// ---------------------------------------------------------------- tokens

namespace {

// Name and NameLiteral stay apart so that a quoted name such as 'if'n is taken as a variable and
// not as the keyword. Missing is apart from Number because a lone point also closes a format:
// BEST12. arrives as the name BEST12 and a Missing token.
enum class Tok : uint8_t { Name, NameLiteral, Number, Missing, Text, Punct, End };

struct Token {
  Tok kind = Tok::End;
  std::string text;  // the name, the punctuation, a literal's value
  std::string raw;   // as written
  double number = 0.0;
  int line = 1;
};

// Reading stops by throwing this; read_program turns it into a ReadError.
struct ReadStop {
  ReadError error;
};

// Leaves the reader from any depth of nested calls. The line and the token as written travel with
// the problem into the ReadError that the caller prints.
[[noreturn]] void stop(int line, const std::string& token, const std::string& problem) {
  throw ReadStop{ReadError{line, token, problem}};
}

// The cast matters: isalpha and isalnum are undefined for negative values, which a plain char
// holds for bytes above 127 where char is signed.
bool name_start(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool name_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Splits the text into tokens. A '*' where a statement begins starts a
// comment that ends at the next ';'; /* ... */ is a comment anywhere.
std::vector<Token> tokenize(std::string_view s) {
  std::vector<Token> out;
  int line = 1;
  size_t i = 0;
  // True at the start of the text and after ';' or ':', where '*' opens a comment instead of
  // multiplying. Skipping a comment leaves it true, so several such comments may follow one
  // another. It is false after THEN or ELSE.
  bool statement_start = true;
  const auto skip_space_and_block_comments = [&] {
    for (;;) {
      while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) {
        if (s[i] == '\n') ++line;
        ++i;
      }
      if (i + 1 < s.size() && s[i] == '/' && s[i + 1] == '*') {
        // The line is saved before the search so that an unclosed comment is reported where it
        // opens, not at the end of the text. The newlines inside the comment are then counted, or
        // later tokens would carry line numbers that are too low.
        const int first = line;
        const size_t end = s.find("*/", i + 2);
        if (end == std::string_view::npos) stop(first, "/*", "a comment that does not end");
        line += static_cast<int>(std::count(s.begin() + static_cast<ptrdiff_t>(i),
                                            s.begin() + static_cast<ptrdiff_t>(end), '\n'));
        i = end + 2;
        continue;
      }
      return;
    }
  };
  for (;;) {
    skip_space_and_block_comments();
    if (i >= s.size()) break;
    if (statement_start && s[i] == '*') {
      const int first = line;
      const size_t end = s.find(';', i);
      if (end == std::string_view::npos) stop(first, "*", "a comment without its ';'");
      line += static_cast<int>(std::count(s.begin() + static_cast<ptrdiff_t>(i),
                                          s.begin() + static_cast<ptrdiff_t>(end), '\n'));
      i = end + 1;
      continue;
    }
    Token t;
    t.line = line;
    const size_t start = i;
    const char c = s[i];
    if (name_start(c)) {
      while (i < s.size() && name_char(s[i])) ++i;
      t.kind = Tok::Name;
      t.text = std::string(s.substr(start, i - start));
    } else if (std::isdigit(static_cast<unsigned char>(c)) ||
               (c == '.' && i + 1 < s.size() &&
                std::isdigit(static_cast<unsigned char>(s[i + 1])))) {
      while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
      if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
      }
      // The exponent is taken only when a digit follows the e and its optional sign. In "2e5" the
      // whole text is one number; in "2em" the scan stops after 2, and "em" becomes a name of its
      // own.
      if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        size_t j = i + 1;
        if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
        if (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) {
          i = j;
          while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
        }
      }
      t.kind = Tok::Number;
      t.text = std::string(s.substr(start, i - start));
      t.number = std::strtod(t.text.c_str(), nullptr);
    } else if (c == '.') {
      // A point that no digit follows. The letter test below looks one character further, so ".A"
      // is a special missing value, while ".or" gives an ordinary missing value and then the word
      // OR.
      ++i;
      t.kind = Tok::Missing;
      t.number = missing::ordinary();
      // ._ and .A to .Z: one character that no name character follows.
      if (i < s.size() && (s[i] == '_' || std::isalpha(static_cast<unsigned char>(s[i]))) &&
          (i + 1 >= s.size() || !name_char(s[i + 1]))) {
        t.number = s[i] == '_' ? missing::underscore() : missing::letter(s[i]);
        ++i;
      }
      t.text = std::string(s.substr(start, i - start));
    } else if (c == '\'' || c == '"') {
      ++i;
      std::string value;
      for (;;) {
        if (i >= s.size())
          stop(t.line, std::string(s.substr(start, 20)), "a quoted text that does not end");
        // A doubled quote stands for one quote character: 'it''s' gives it's. The other kind of
        // quote needs no doubling. A text may run over several lines, so newlines are counted here
        // while the token keeps the line where it began.
        if (s[i] == c) {
          if (i + 1 < s.size() && s[i + 1] == c) {
            value.push_back(c);
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        if (s[i] == '\n') ++line;
        value.push_back(s[i++]);
      }
      t.kind = Tok::Text;
      // A letter x or n right after the quote makes it a hexadecimal or a
      // name literal.
      if (i < s.size() && (i + 1 >= s.size() || !name_char(s[i + 1]))) {
        // Blanks between the digits are dropped, then each pair makes one byte: '4A'x has hi = 4
        // and lo = 10, so 4 * 16 + 10 = 74, the letter J. An odd count is refused because the last
        // digit would have no partner.
        if (s[i] == 'x' || s[i] == 'X') {
          ++i;
          std::string bytes;
          std::string digits;
          for (char d : value) {
            if (d != ' ') digits.push_back(d);
          }
          if (digits.size() % 2 != 0)
            stop(t.line, std::string(s.substr(start, i - start)),
                 "an odd number of hexadecimal digits");
          for (size_t k = 0; k < digits.size(); k += 2) {
            const int hi = hex_digit(digits[k]), lo = hex_digit(digits[k + 1]);
            if (hi < 0 || lo < 0)
              stop(t.line, std::string(s.substr(start, i - start)),
                   "a hexadecimal literal with a character that is no hexadecimal digit");
            bytes.push_back(static_cast<char>(hi * 16 + lo));
          }
          value = bytes;
        } else if (s[i] == 'n' || s[i] == 'N') {
          ++i;
          t.kind = Tok::NameLiteral;
        }
      }
      t.text = value;
    } else {
      // The two-character operators are tried first; otherwise "<=" would be split into "<" and
      // "=" and the comparison would not be recognised.
      static const char* const kTwo[] = {"**", "||", "<=", ">=", "^=", "~=", "!="};
      t.kind = Tok::Punct;
      for (const char* two : kTwo) {
        if (s.substr(i, 2) == two) {
          t.text = two;
          break;
        }
      }
      if (t.text.empty()) {
        if (std::string_view("();,=<>+-*/|&^~:$").find(c) == std::string_view::npos) {
          stop(line, std::string(1, c), "a character that no statement of the code uses");
        }
        t.text = std::string(1, c);
      }
      // "!=" becomes "^=" so the parser knows one spelling less. Both have two characters, so the
      // advance by the text's size on the next line still matches the source.
      if (t.text == "!=") t.text = "^=";
      i += t.text.size();
    }
    // The slice covers quotes and suffix letters, so messages show the token as the user wrote it,
    // unlike text, which holds the decoded value.
    if (t.raw.empty()) t.raw = std::string(s.substr(start, i - start));
    statement_start = t.kind == Tok::Punct && (t.text == ";" || t.text == ":");
    out.push_back(std::move(t));
  }
  // The closing End token is what the reader's lookahead relies on: the vector is not empty even
  // for an empty text, and reading past the end keeps giving End.
  Token end;
  end.line = line;
  end.raw = "end of file";
  out.push_back(end);
  return out;
}

}  // namespace

// ---------------------------------------------------------------- records

enum class ExprKind : uint8_t {
  Number,
  Text,
  Variable,
  Negate,
  Not,
  Arithmetic,  // op: + - * / ^ (power)
  Concat,
  Compare,  // op: = n(e) < l(e) > g(e)
  In,
  And,
  Or,
  Function,
  Put,
};

enum class Fn : uint8_t { Exp, Log, Sqrt, Abs, Probnorm, Missing, Nmiss, Left, Trim };

// One node of an expression tree. The program's exprs_ owns the nodes in a flat list and args are
// plain pointers into it, so nodes must live as long as the instructions that use them, and
// freeing a deep tree needs no recursion.
struct Expr {
  ExprKind kind = ExprKind::Number;
  Type type = Type::Numeric;
  // An upper bound known while reading, not the size at run time. It sets the length of a variable
  // that first receives this value: 'abc' || 'de' has length 5.
  int32_t length = 8;  // of a text result
  char op = 0;
  Fn fn = Fn::Exp;
  double number = 0.0;
  std::string text;
  int32_t variable = -1;
  std::vector<Expr*> args;
  // put(): the format's kind, width and decimals; is_char for $w.
  FormatObject::Kind format_kind = FormatObject::Kind::Best;
  int32_t width = 0;
  int32_t decimals = 0;
  int32_t depth = 1;  // of the tree below it, itself included
};

// All control flow is reduced to these two jumps. IF and SELECT emit them with targets filled in
// later, GOTO emits a Jump, and DO emits nothing of its own.
enum class Op : uint8_t { Assign, Substr, JumpIfFalse, Jump };

struct Instruction {
  Op op = Op::Jump;
  int32_t variable = -1;
  Expr* value = nullptr;  // the assigned value or the tested condition
  Expr* position = nullptr;
  Expr* count = nullptr;
  // An index into the program's code. It may equal the number of instructions, which ends the row;
  // a label or an END at the very end of the code gives this value.
  int32_t target = 0;
};

// ---------------------------------------------------------------- reader

class Reader {
 public:
  Reader(std::vector<Token> tokens, Program& program) : t_(std::move(tokens)), p_(program) {}

  void read_all() {
    while (peek().kind != Tok::End) statement();
    // Labels are known only once the whole text has been read, since a GOTO may jump forward. Each
    // GOTO was emitted with a placeholder target and remembered here with its token, so an unknown
    // label is reported at the GOTO's own line.
    for (const auto& [at, label] : gotos_) {
      auto it = labels_.find(upper_case(label.text));
      if (it == labels_.end())
        stop(label.line, label.raw, "GOTO to a label the code does not have");
      p_.code_[static_cast<size_t>(at)].target = it->second;
    }
  }

  // Finds or adds a variable by its name without regard to case; the spelling met first is the one
  // stored. With creates false the variable is entered but not marked, so a name that occurs only
  // in DROP does not reach the output.
  int32_t variable(const std::string& name, bool creates) {
    const std::string key = upper_case(name);
    auto it = index_.find(key);
    int32_t v;
    if (it == index_.end()) {
      v = static_cast<int32_t>(p_.variables_.size());
      Variable var;
      var.name = name;
      p_.variables_.push_back(var);
      index_[key] = v;
    } else {
      v = it->second;
    }
    if (creates) p_.variables_[static_cast<size_t>(v)].created = true;
    return v;
  }

 private:
  // The index is clamped to the last token, so looking ahead near the end gives End instead of
  // running off the vector. The token list does not change while reading, so a returned reference
  // stays valid after take().
  const Token& peek(size_t ahead = 0) const { return t_[std::min(k_ + ahead, t_.size() - 1)]; }
  Token take() {
    Token t = peek();
    if (k_ < t_.size() - 1) ++k_;
    return t;
  }
  bool is(const char* punct, size_t ahead = 0) const {
    return peek(ahead).kind == Tok::Punct && peek(ahead).text == punct;
  }
  // The word must be passed in upper case, since only the token is converted. Name literals do not
  // match, which lets a quoted name use a keyword's spelling.
  bool is_word(const char* word, size_t ahead = 0) const {
    return peek(ahead).kind == Tok::Name && upper_case(peek(ahead).text) == word;
  }
  [[noreturn]] void fail(const std::string& problem) const {
    stop(peek().line, peek().raw, problem);
  }
  void expect(const char* punct, const char* what) {
    if (!is(punct)) fail(std::string("expected ") + what);
    take();
  }
  void expect_word(const char* word) {
    if (!is_word(word)) fail(std::string("expected ") + word);
    take();
  }
  void end_statement() { expect(";", "';'"); }

  // The reference is good only until another variable is added, since that can move the vector's
  // elements. Code that calls variable_token() or expression() in between must keep the index and
  // fetch the variable again.
  Variable& var(int32_t v) { return p_.variables_[static_cast<size_t>(v)]; }

  // A variable named by a name or a name literal.
  int32_t variable_token(bool creates) {
    if (peek().kind != Tok::Name && peek().kind != Tok::NameLiteral)
      fail("expected a variable name");
    const Token t = take();
    if (t.kind == Tok::NameLiteral && (t.text.empty() || t.text.size() > 32)) {
      stop(t.line, t.raw, "a name of 1 to 32 characters");
    }
    return variable(t.text, creates);
  }

  // The node's address stays the same when exprs_ grows, because the vector holds owning pointers
  // and not the nodes themselves. Callers that fill args must finish with done(), or the depth
  // limit does not see the node.
  Expr* make(ExprKind kind, Type type) {
    p_.exprs_.push_back(std::make_unique<Expr>());
    Expr* e = p_.exprs_.back().get();
    e->kind = kind;
    e->type = type;
    return e;
  }

  // Returns the index and not a reference, because a later emit can move the instructions. Jumps
  // are patched through this index.
  int32_t emit(Op op) {
    p_.code_.push_back(Instruction{});
    p_.code_.back().op = op;
    return static_cast<int32_t>(p_.code_.size() - 1);
  }
  int32_t here() const { return static_cast<int32_t>(p_.code_.size()); }
  // Makes the jump at `at` go to the next instruction to be emitted, so it must be called just
  // before the code it should land on is read.
  void patch(int32_t at) { p_.code_[static_cast<size_t>(at)].target = here(); }

  // Fixes the type of a variable the first time it is given one.
  void settle(int32_t v, Type type, int32_t length, const Token& where) {
    Variable& x = var(v);
    if (!x.typed) {
      x.typed = true;
      x.type = type;
      x.length = type == Type::Character ? std::clamp(length, 1, 32767) : 8;
    } else if (x.type != type) {
      stop(where.line, where.raw,
           std::string("variable ") + x.name + " is " +
               (x.type == Type::Numeric ? "numeric" : "character") + " here given a " +
               (type == Type::Numeric ? "number" : "text"));
    }
  }

  // ------------------------------------------------------------ statements

  void statement() {
    // Statements nest through IF, DO and SELECT, and each level is a recursive call here. The
    // guard counts them together with expression nesting, so deep input ends in a message and not
    // in an exhausted stack.
    const Deeper d(this);
    const Token& first = peek();
    if (first.kind == Tok::Punct && first.text == ";") {
      take();
      return;
    }
    // A label emits no instruction; it only records the index of whatever comes next. Labels have
    // their own table, so a label and a variable may share a name.
    if (first.kind == Tok::Name && is(":", 1)) {
      const Token label = take();
      take();
      const std::string key = upper_case(label.text);
      if (labels_.count(key) != 0) stop(label.line, label.raw, "a label defined twice");
      labels_[key] = here();
      return;
    }
    // Keywords are not reserved. A name followed by '=' is an assignment whatever the name is, so
    // if = 3; sets a variable called IF. This test must come before the keyword tests for that to
    // work.
    if (first.kind == Tok::Name && !is("=", 1)) {
      const std::string w = upper_case(first.text);
      if (w == "IF") return if_statement();
      if (w == "DO") return do_block();
      if (w == "SELECT") return select_statement();
      if (w == "GOTO") return goto_statement();
      if (w == "LENGTH") return length_statement();
      if (w == "LABEL") return label_statement();
      if (w == "FORMAT") return format_statement();
      if (w == "DROP") return drop_statement();
      if (w == "CALL") {
        if (is_word("DMNORM", 1)) {
          fail("CALL DMNORM is not available: no fit of this host writes code that needs it");
        }
        fail("a CALL routine outside the scoring code's statements");
      }
      if (w == "SUBSTR" && is("(", 1)) return substr_statement();
      if (w == "END") fail("END without DO or SELECT");
      if (w == "ELSE") fail("ELSE without IF");
      if (w == "WHEN" || w == "OTHERWISE") fail(w + " outside SELECT");
      fail("a statement outside the scoring code's statements");
    }
    if ((first.kind == Tok::Name || first.kind == Tok::NameLiteral) && is("=", 1)) {
      return assignment();
    }
    fail("a statement outside the scoring code's statements");
  }

  // The target is entered before the value is read but typed only after it. In x = x + 1; with a
  // new x, the use on the right already makes x numeric, and it starts as missing. With a new x, x
  // = x || 'a'; is refused for the same reason.
  void assignment() {
    const Token target = peek();
    const int32_t v = variable_token(true);
    take();  // =
    Expr* value = expression();
    settle(v, value->type, value->length, target);
    const int32_t at = emit(Op::Assign);
    p_.code_[static_cast<size_t>(at)].variable = v;
    p_.code_[static_cast<size_t>(at)].value = value;
    end_statement();
  }

  // substr(v, position[, count]) = text;
  void substr_statement() {
    take();
    take();  // (
    const Token target = peek();
    const int32_t v = variable_token(true);
    // A variable first met here is a text of 8 characters.
    settle(v, Type::Character, 8, target);
    expect(",", "','");
    Expr* position = numeric(expression(), target);
    Expr* count = nullptr;
    if (is(",")) {
      take();
      count = numeric(expression(), target);
    }
    expect(")", "')'");
    expect("=", "'='");
    // Kept before the value is read, since afterwards the current token is already the one behind
    // it and the message would point at the wrong place.
    const Token at_value = peek();
    Expr* value = expression();
    if (value->type != Type::Character) stop(at_value.line, at_value.raw, "SUBSTR= takes a text");
    const int32_t at = emit(Op::Substr);
    Instruction& in = p_.code_[static_cast<size_t>(at)];
    in.variable = v;
    in.value = value;
    in.position = position;
    in.count = count;
    end_statement();
  }

  // The code laid out is: JumpIfFalse to the ELSE part, the THEN part, Jump over the ELSE part,
  // the ELSE part. Without ELSE the first jump lands right after the THEN part. An ELSE belongs to
  // the nearest open IF, because the inner call sees it first.
  void if_statement() {
    take();
    const Token at = peek();
    Expr* condition = numeric(expression(), at);
    expect_word("THEN");
    const int32_t jump = emit(Op::JumpIfFalse);
    p_.code_[static_cast<size_t>(jump)].value = condition;
    nested_statement();
    if (is_word("ELSE")) {
      take();
      const int32_t over = emit(Op::Jump);
      patch(jump);
      nested_statement();
      patch(over);
    } else {
      patch(jump);
    }
  }

  // The statement after THEN, ELSE or WHEN: anything but a label.
  void nested_statement() {
    // A label has to be followed by a statement of its own, so accepting one here would leave THEN
    // or ELSE guarding nothing. Inside a DO block a label is allowed.
    if (peek().kind == Tok::Name && is(":", 1)) fail("a label where a statement must follow");
    if (peek().kind == Tok::End) fail("a statement");
    statement();
  }

  void do_block() {
    take();
    if (!is(";")) fail("DO with anything but ';' (loops are not among the code's statements)");
    take();
    block_until_end();
  }

  void block_until_end() {
    // An END followed by '=' is an assignment to a variable of that name, so it does not close the
    // block.
    while (!is_word("END") || is("=", 1)) {
      if (peek().kind == Tok::End) fail("END for the DO or SELECT");
      statement();
    }
    take();
    end_statement();
  }

  void select_statement() {
    const Token at = take();
    expect("(", "'(' (SELECT without a value is not among the code's statements)");
    Expr* selected = expression();
    expect(")", "')'");
    end_statement();
    // The value is kept in a variable of the runner's own, set once.
    Variable hidden;
    // The name holds a blank and is not entered in index_, so no name in the code can reach this
    // variable. A SELECT inside another gets a slot of its own, as each one adds to the list.
    hidden.name = "select " + std::to_string(p_.variables_.size());
    hidden.hidden = true;
    hidden.typed = true;
    hidden.type = selected->type;
    hidden.length = selected->length;
    p_.variables_.push_back(hidden);
    const auto slot = static_cast<int32_t>(p_.variables_.size() - 1);
    const int32_t set = emit(Op::Assign);
    p_.code_[static_cast<size_t>(set)].variable = slot;
    p_.code_[static_cast<size_t>(set)].value = selected;
    // Each WHEN branch ends in a Jump whose target is known only at END; the indices gather here
    // and are patched together after the loop.
    std::vector<int32_t> to_end;
    bool otherwise = false;
    for (;;) {
      if (is_word("WHEN")) {
        if (otherwise) fail("WHEN after OTHERWISE");
        take();
        expect("(", "'('");
        // A list of values becomes a chain of comparisons joined by OR: when (1, 2) tests slot = 1
        // or slot = 2. The chain grows one level per value, so a very long list meets the depth
        // limit.
        Expr* any = nullptr;
        for (;;) {
          const Token vt = peek();
          Expr* value = expression();
          Expr* ref = make(ExprKind::Variable, selected->type);
          ref->variable = slot;
          ref->length = selected->length;
          Expr* eq = compare(ref, value, '=', vt);
          if (any == nullptr) {
            any = eq;
          } else {
            // The new node takes the chain so far as its left side, so values are tested in
            // written order and the first match ends the test.
            Expr* o = make(ExprKind::Or, Type::Numeric);
            o->args = {any, eq};
            any = done(o);
          }
          if (!is(",")) break;
          take();
        }
        expect(")", "')'");
        // A failed test goes to the next WHEN, to OTHERWISE or to the end. Since patch(skip) comes
        // after the Jump is emitted, a branch that ran does not fall into the next one. With no
        // match and no OTHERWISE the SELECT changes nothing.
        const int32_t skip = emit(Op::JumpIfFalse);
        p_.code_[static_cast<size_t>(skip)].value = any;
        nested_statement();
        to_end.push_back(emit(Op::Jump));
        patch(skip);
      } else if (is_word("OTHERWISE")) {
        if (otherwise) fail("a second OTHERWISE");
        // OTHERWISE has no test of its own and is reached only when the tests before it fail. A
        // WHEN after it would run even though OTHERWISE had run, which is why that order is
        // refused.
        otherwise = true;
        take();
        if (is(";")) {
          take();
        } else {
          nested_statement();
        }
      } else if (is_word("END")) {
        take();
        end_statement();
        break;
      } else {
        if (peek().kind == Tok::End) stop(at.line, at.raw, "SELECT without its END");
        fail("WHEN, OTHERWISE or END in SELECT");
      }
    }
    for (int32_t j : to_end) patch(j);
  }

  void goto_statement() {
    take();
    if (peek().kind != Tok::Name) fail("a label after GOTO");
    gotos_.emplace_back(emit(Op::Jump), take());
    end_statement();
  }

  // length v ... [$] n ...;
  void length_statement() {
    take();
    // Names wait here until their length is read. In length a b $ 10 c 4; the names a and b become
    // texts of 10 characters, then the list is cleared and c becomes numeric.
    std::vector<std::pair<int32_t, Token>> pending;
    while (!is(";")) {
      if (peek().kind == Tok::Name || peek().kind == Tok::NameLiteral) {
        const Token t = peek();
        pending.emplace_back(variable_token(true), t);
        continue;
      }
      bool text = false;
      if (is("$")) {
        take();
        text = true;
      }
      if (peek().kind != Tok::Number || pending.empty()) fail("a length after the names");
      const Token n = take();
      const double len = n.number;
      // Written with a negated range so that a length that compares false to everything is refused
      // too. The check against floor turns down fractions such as 2.5. For a number the value is
      // only checked; its stored length stays 8.
      if (!(len >= 1 && len <= (text ? 32767 : 8)) || len != std::floor(len)) {
        stop(n.line, n.raw, "a length of 1 to 32767 for a text, up to 8 for a number");
      }
      for (const auto& [v, t] : pending) {
        Variable& x = var(v);
        // A text that already has a length may be given another one here, which settle() would not
        // do. A variable that comes from the input keeps the width of its column, and the
        // statement is accepted without effect.
        if (x.typed && x.type == Type::Character && text) {
          if (x.input < 0) x.length = static_cast<int32_t>(len);
          continue;
        }
        settle(v, text ? Type::Character : Type::Numeric, static_cast<int32_t>(len), t);
      }
      pending.clear();
    }
    if (!pending.empty()) fail("a length after the names");
    take();
  }

  // label v = 'text' ...;
  void label_statement() {
    take();
    while (!is(";")) {
      const int32_t v = variable_token(true);
      expect("=", "'='");
      if (peek().kind != Tok::Text) fail("a quoted label");
      var(v).label = take().text;
    }
    take();
  }

  // The text of a format written as tokens: $w., NAMEw.d, w.d.
  std::string format_text() {
    std::string f;
    if (is("$")) f += take().raw;
    if (peek().kind == Tok::Name) f += take().raw;
    if (peek().kind == Tok::Number) f += take().raw;
    if (peek().kind == Tok::Missing && peek().raw == ".") f += take().raw;
    if (f.empty() || f.find('.') == std::string::npos) fail("a format (BEST12., 8.2, $10.)");
    return f;
  }

  // Checks a format's name and sets the put() fields of e; false when the
  // host has no such format.
  static bool known_format(const std::string& f, Expr* e) {
    // The host decides whether the format exists before the text is taken apart, so the scan below
    // only needs to pick out name, width and decimals: 8.2 gives an empty name, width 8 and 2
    // decimals.
    if (format_object_create(f, false, false, 0) == nullptr) return false;
    const bool text = f[0] == '$';
    size_t i = text ? 1 : 0;
    std::string base;
    while (i < f.size() && std::isalpha(static_cast<unsigned char>(f[i]))) base += f[i++];
    int32_t width = 0, decimals = 0;
    while (i < f.size() && std::isdigit(static_cast<unsigned char>(f[i]))) {
      // The cap is applied at each digit, so a long run of digits cannot overflow the integer.
      width = std::min(width * 10 + (f[i++] - '0'), 32767);
    }
    if (i < f.size() && f[i] == '.') ++i;
    while (i < f.size() && std::isdigit(static_cast<unsigned char>(f[i]))) {
      decimals = std::min(decimals * 10 + (f[i++] - '0'), 99);
    }
    e->type = Type::Character;
    e->op = text ? '$' : 0;
    e->format_kind = text ? FormatObject::Kind::Character : numeric_format_kind(upper_case(base));
    // A format without a width gets 8 for a text and 12 for a number. This width is also the
    // length of the put() result.
    e->width = width > 0 ? width : (text ? 8 : 12);
    e->decimals = decimals;
    e->length = e->width;
    return true;
  }

  // Whether a format begins here: "$", a number (8.2), or a name that a
  // point follows (BEST12. is a name and a point, E10.4 a name and ".4").
  bool format_starts() const {
    if (is("$") || peek().kind == Tok::Number) return true;
    if (peek().kind != Tok::Name) return false;
    const Token& next = peek(1);
    return (next.kind == Tok::Missing && next.raw == ".") ||
           (next.kind == Tok::Number && next.raw[0] == '.');
  }

  // format v ... fmt ...;
  void format_statement() {
    take();
    std::vector<int32_t> pending;
    while (!is(";")) {
      if (!format_starts()) {
        pending.push_back(variable_token(true));
        continue;
      }
      const Token at = peek();
      const std::string f = format_text();
      // Only the check matters here; the put() fields are thrown away with this node and the
      // variables keep the text of the format.
      Expr probe;
      if (!known_format(f, &probe)) stop(at.line, f, "a format the host does not have");
      if (pending.empty()) stop(at.line, f, "a format without variables");
      for (int32_t v : pending) var(v).format = f;
      pending.clear();
    }
    take();
  }

  void drop_statement() {
    take();
    while (!is(";")) {
      const int32_t v = variable_token(false);
      var(v).dropped = true;
    }
    take();
  }

  // ------------------------------------------------------------ expressions

  // Sets the depth of a node made from its arguments; a tree deeper than
  // kMaxDepth is refused, so that running it needs little stack.
  Expr* done(Expr* e) {
    // The guard on nested calls does not see long chains, because a + b + c is read in a loop, yet
    // its tree leans left and running it recurses. A sum of n plain terms has depth n, so 400
    // terms pass and 401 are refused.
    for (const Expr* a : e->args) e->depth = std::max(e->depth, a->depth + 1);
    if (e->depth > kMaxDepth) fail("an expression nested too deeply");
    return e;
  }
  static constexpr int32_t kMaxDepth = 400;

  Expr* numeric(Expr* e, const Token& at) {
    if (e->type != Type::Numeric) stop(at.line, at.raw, "a text where a number is needed");
    return e;
  }

  // The operators are split over one method per level, loosest first: OR, AND, comparison, ||, +
  // and -, * and /, prefixes, then **. Each loop puts the result so far on the left, so 8 - 3 - 2
  // is (8 - 3) - 2 = 3.
  Expr* expression() { return or_expr(); }

  Expr* or_expr() {
    Expr* left = and_expr();
    while (is_word("OR") || is("|")) {
      const Token at = take();
      Expr* right = and_expr();
      Expr* e = make(ExprKind::Or, Type::Numeric);
      e->args = {numeric(left, at), numeric(right, at)};
      left = done(e);
    }
    return left;
  }

  Expr* and_expr() {
    Expr* left = comparison();
    while (is_word("AND") || is("&")) {
      const Token at = take();
      Expr* right = comparison();
      Expr* e = make(ExprKind::And, Type::Numeric);
      e->args = {numeric(left, at), numeric(right, at)};
      left = done(e);
    }
    return left;
  }

  Expr* compare(Expr* left, Expr* right, char op, const Token& at) {
    // Both sides must have one type, because the evaluator picks text or number order from the
    // left side alone.
    if (left->type != right->type) stop(at.line, at.raw, "a comparison of a text with a number");
    Expr* e = make(ExprKind::Compare, Type::Numeric);
    e->op = op;
    e->args = {left, right};
    return done(e);
  }

  // The comparison operator at the current token, or 0.
  char comparison_op() const {
    const Token& t = peek();
    if (t.kind == Tok::Punct) {
      if (t.text == "=") return '=';
      if (t.text == "^=" || t.text == "~=") return 'n';
      if (t.text == "<") return '<';
      if (t.text == "<=") return 'l';
      if (t.text == ">") return '>';
      if (t.text == ">=") return 'g';
      return 0;
    }
    if (t.kind != Tok::Name) return 0;
    const std::string w = upper_case(t.text);
    if (w == "EQ") return '=';
    if (w == "NE") return 'n';
    if (w == "LT") return '<';
    if (w == "LE") return 'l';
    if (w == "GT") return '>';
    if (w == "GE") return 'g';
    return 0;
  }

  // At most one comparison is read at this level, so a < b < c is not a chain: the second '<' is
  // left over and the statement fails. The items of an IN list are read with concat(), so a
  // comparison inside one needs parentheses.
  Expr* comparison() {
    Expr* left = concat();
    if (is_word("IN")) {
      const Token at = take();
      expect("(", "'(' after IN");
      Expr* e = make(ExprKind::In, Type::Numeric);
      e->args.push_back(left);
      for (;;) {
        const Token vt = peek();
        Expr* v = concat();
        if (v->type != left->type)
          stop(vt.line, vt.raw, "an IN list of another type than its value");
        e->args.push_back(v);
        if (!is(",")) break;
        take();
      }
      expect(")", "')'");
      (void)at;
      return done(e);
    }
    if (const char op = comparison_op(); op != 0) {
      const Token at = take();
      Expr* right = concat();
      return compare(left, right, op, at);
    }
    return left;
  }

  Expr* concat() {
    Expr* left = additive();
    // Two bars written apart arrive as two tokens and are accepted as one operator. Since this
    // level is tried before OR, they do not read as OR.
    while (is("||") || (is("|") && is("|", 1))) {
      const Token at = take();
      if (at.text == "|") take();
      Expr* right = additive();
      if (left->type != Type::Character || right->type != Type::Character) {
        stop(at.line, at.raw, "'||' joins texts");
      }
      Expr* e = make(ExprKind::Concat, Type::Character);
      e->args = {left, right};
      // The sum of two lengths is capped at the longest text a variable can hold. It affects the
      // length given to a new variable, not the joined text itself.
      e->length = std::min(left->length + right->length, 32767);
      left = done(e);
    }
    return left;
  }

  Expr* arithmetic(Expr* left, Expr* right, char op, const Token& at) {
    if (left->type != Type::Numeric || right->type != Type::Numeric) {
      stop(at.line, at.raw, "arithmetic on a text");
    }
    Expr* e = make(ExprKind::Arithmetic, Type::Numeric);
    e->op = op;
    e->args = {left, right};
    return done(e);
  }

  Expr* additive() {
    Expr* left = multiplicative();
    while (is("+") || is("-")) {
      const Token at = take();
      left = arithmetic(left, multiplicative(), at.text[0], at);
    }
    return left;
  }

  Expr* multiplicative() {
    Expr* left = unary();
    while (is("*") || is("/")) {
      const Token at = take();
      left = arithmetic(left, unary(), at.text[0], at);
    }
    return left;
  }

  // A prefix applies to what unary() reads next, which is tighter than any comparison: not a = b
  // means (not a) = b. A plus sign makes no node; it only insists on a number.
  Expr* unary() {
    const Deeper d(this);
    if (is("-") || is("+")) {
      const Token at = take();
      Expr* operand = numeric(unary(), at);
      if (at.text == "+") return operand;
      Expr* e = make(ExprKind::Negate, Type::Numeric);
      e->args = {operand};
      return done(e);
    }
    if (is_word("NOT") || is("^") || is("~")) {
      const Token at = take();
      Expr* e = make(ExprKind::Not, Type::Numeric);
      e->args = {numeric(unary(), at)};
      return done(e);
    }
    return power();
  }

  // The exponent goes back to unary(), which allows 2 ** -1 and groups to the right: 2 ** 3 ** 2
  // is 2 ** 9 = 512. A minus in front is read outside the power, so -2 ** 2 is -4.
  Expr* power() {
    Expr* base = primary();
    if (is("**")) {
      const Token at = take();
      return arithmetic(base, unary(), '^', at);
    }
    return base;
  }

  Expr* primary() {
    const Deeper d(this);
    return primary_inner();
  }

  // Counts the nesting of the reader's own calls (parentheses, prefixes,
  // statements inside statements).
  struct Deeper {
    explicit Deeper(Reader* r) : reader(r) {
      if (++reader->depth_ > kMaxDepth) reader->fail("statements or expressions nested too deeply");
    }
    ~Deeper() { --reader->depth_; }
    Reader* reader;
  };

  Expr* primary_inner() {
    const Token& t = peek();
    switch (t.kind) {
      case Tok::Number:
      case Tok::Missing: {
        Expr* e = make(ExprKind::Number, Type::Numeric);
        e->number = take().number;
        return e;
      }
      case Tok::Text: {
        Expr* e = make(ExprKind::Text, Type::Character);
        e->text = take().text;
        // '' is one blank.
        if (e->text.empty()) e->text = " ";
        e->length = static_cast<int32_t>(std::min<size_t>(e->text.size(), 32767));
        return e;
      }
      case Tok::NameLiteral: {
        return reference(variable_token(true));
      }
      case Tok::Name: {
        // A name before '(' is read as a function call, so a variable cannot be followed directly
        // by a parenthesis.
        if (is("(", 1)) return call();
        return reference(variable_token(true));
      }
      case Tok::Punct:
        if (t.text == "(") {
          take();
          Expr* e = expression();
          expect(")", "')'");
          return e;
        }
        fail("a value");
      case Tok::End:
        fail("a value");
    }
    fail("a value");
  }

  // A variable read before anything gave it a type becomes numeric for good. Its callers also mark
  // it as created, so a name the code only reads is kept in the output and holds a missing value.
  Expr* reference(int32_t v) {
    Variable& x = var(v);
    if (!x.typed) {
      x.typed = true;
      x.type = Type::Numeric;
      x.length = 8;
    }
    Expr* e = make(ExprKind::Variable, x.type);
    e->variable = v;
    e->length = x.length;
    return e;
  }

  Expr* call() {
    const Token name = take();
    take();  // (
    const std::string w = upper_case(name.text);
    static const std::map<std::string, Fn> kFunctions = {
        {"EXP", Fn::Exp},     {"LOG", Fn::Log},           {"SQRT", Fn::Sqrt},
        {"ABS", Fn::Abs},     {"PROBNORM", Fn::Probnorm}, {"MISSING", Fn::Missing},
        {"NMISS", Fn::Nmiss}, {"LEFT", Fn::Left},         {"TRIM", Fn::Trim}};
    // PUT is handled apart from the other functions because its second argument is a format, which
    // the expression methods cannot read.
    if (w == "PUT") {
      const Token at = peek();
      Expr* value = expression();
      expect(",", "',' and a format");
      const Token ft = peek();
      const std::string f = format_text();
      expect(")", "')'");
      Expr* e = make(ExprKind::Put, Type::Character);
      e->args = {value};
      if (!known_format(f, e)) stop(ft.line, f, "a format the host does not have");
      // The '$' that known_format() left in op must agree with the value's type, since the
      // evaluator chooses between copying text and formatting a number by that mark alone.
      if ((e->op == '$') != (value->type == Type::Character)) {
        stop(at.line, at.raw,
             value->type == Type::Character ? "a text put with a numeric format"
                                            : "a number put with a text format");
      }
      return done(e);
    }
    auto it = kFunctions.find(w);
    if (it == kFunctions.end())
      stop(name.line, name.raw, "a function outside the scoring code's functions");
    Expr* e = make(ExprKind::Function, Type::Numeric);
    e->fn = it->second;
    for (;;) {
      const Token at = peek();
      Expr* a = expression();
      // MISSING accepts both types, LEFT and TRIM need a text, and the others need a number.
      // Checking while reading lets the evaluator use the number or the text of a value without
      // testing its type.
      if (e->fn != Fn::Missing && e->fn != Fn::Left && e->fn != Fn::Trim) numeric(a, at);
      if ((e->fn == Fn::Left || e->fn == Fn::Trim) && a->type != Type::Character) {
        stop(at.line, at.raw, "LEFT and TRIM take a text");
      }
      e->args.push_back(a);
      if (!is(",")) break;
      take();
    }
    expect(")", "')'");
    if (e->fn != Fn::Nmiss && e->args.size() != 1) {
      stop(name.line, name.raw, "one argument");
    }
    if (e->fn == Fn::Left || e->fn == Fn::Trim) {
      e->type = Type::Character;
      // LEFT keeps the length of its argument and TRIM can only shorten it, so the argument's
      // length is enough for a variable that first receives the result.
      e->length = e->args[0]->length;
    }
    return done(e);
  }

  std::vector<Token> t_;
  size_t k_ = 0;
  int depth_ = 0;
  Program& p_;
  std::map<std::string, int32_t> index_;
  std::map<std::string, int32_t> labels_;
  std::vector<std::pair<int32_t, Token>> gotos_;
};

std::unique_ptr<Program> read_program(std::string_view text,
                                      const std::vector<InputVariable>& inputs, ReadError* error) {
  auto program = std::make_unique<Program>();
  try {
    Reader reader(tokenize(text), *program);
    // The inputs are entered before the code is read, so they get their types from the data and
    // the code cannot retype them. They are not marked as created; x.input links each one back to
    // its column.
    for (size_t i = 0; i < inputs.size(); ++i) {
      const int32_t v = reader.variable(inputs[i].name, false);
      Variable& x = program->variables_[static_cast<size_t>(v)];
      x.typed = true;
      x.type = inputs[i].type;
      x.length = inputs[i].type == Type::Character ? std::max(inputs[i].length, 1) : 8;
      x.input = static_cast<int32_t>(i);
    }
    reader.read_all();
  } catch (const ReadStop& s) {
    // Only ReadStop is turned into a null result; other exceptions pass through. The caller may
    // give no error object, and the partly built program is freed on return.
    if (error != nullptr) *error = s.error;
    return nullptr;
  }
  return program;
}

// ---------------------------------------------------------------- running

Program::Program() = default;
// Defined here, where Expr is complete: the program owns its nodes through unique_ptr, and
// deleting them needs the full type.
Program::~Program() = default;

std::vector<int32_t> Program::kept() const {
  std::vector<int32_t> out;
  for (size_t v = 0; v < variables_.size(); ++v) {
    const Variable& x = variables_[v];
    // Inputs are left out because the caller writes them itself, so DROP of an input does not
    // remove it. Hidden SELECT slots and names met only in DROP are left out too. The order is
    // that of first mention in the code.
    if (x.input < 0 && !x.hidden && x.created && !x.dropped) out.push_back(static_cast<int32_t>(v));
  }
  return out;
}

std::vector<Value> Program::fresh_row() const {
  std::vector<Value> row(variables_.size());
  for (size_t v = 0; v < variables_.size(); ++v) {
    if (variables_[v].type == Type::Character) {
      // Texts start as blanks at their full length, not empty, because SUBSTR= replaces characters
      // in place and takes the variable's length from the current text.
      row[v].text.assign(static_cast<size_t>(variables_[v].length), ' ');
    } else {
      row[v].number = missing::ordinary();
    }
  }
  return row;
}

namespace {

// Turns overflow and undefined results into an ordinary missing value, so infinities do not spread
// through later steps: exp(1000) gives missing.
double checked(double x) { return std::isfinite(x) ? x : missing::ordinary(); }

// A missing value counts as false, so IF skips its THEN part for it and NOT of it gives 1.
bool truth(double x) { return !missing::is_missing(x) && x != 0.0; }

// -1, 0, 1: missing values below numbers, "._" then "." then .A to .Z.
int order_numbers(double a, double b) {
  const bool ma = missing::is_missing(a), mb = missing::is_missing(b);
  if (ma || mb) {
    // Two missing values compare by their codes, so . = . is true and . = .A is false. One missing
    // value is below any number, which makes x < 0 true when x is missing.
    if (ma && mb) {
      const int ca = missing::code(a), cb = missing::code(b);
      return ca < cb ? -1 : (ca > cb ? 1 : 0);
    }
    return ma ? -1 : 1;
  }
  return a < b ? -1 : (a > b ? 1 : 0);
}

// Texts compared as if the shorter were padded with blanks.
int order_texts(const std::string& a, const std::string& b) {
  const size_t n = std::max(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    // Bytes compare as unsigned so that those above 127 sort after the ASCII letters whether or
    // not char is signed. With the padding, 'ab' equals 'ab  '.
    const auto ca = static_cast<unsigned char>(i < a.size() ? a[i] : ' ');
    const auto cb = static_cast<unsigned char>(i < b.size() ? b[i] : ' ');
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  return 0;
}

// A text made exactly `length` characters: cut, or padded with blanks.
std::string fitted(std::string s, int32_t length) {
  s.resize(static_cast<size_t>(std::max(length, 0)), ' ');
  return s;
}

// Works out a tree against one row, which it refers to and does not own. Evaluating changes
// nothing in the row; only run_row() stores results. A Value carries both a number and a text, and
// the node's type tells which one counts.
struct Evaluator {
  std::vector<Value>& row;

  Value eval(const Expr* e) const {
    Value out;
    switch (e->kind) {
      case ExprKind::Number:
        out.number = e->number;
        return out;
      case ExprKind::Text:
        out.text = e->text;
        return out;
      case ExprKind::Variable:
        return row[static_cast<size_t>(e->variable)];
      case ExprKind::Negate: {
        const double x = eval(e->args[0]).number;
        // The negative of a special missing value such as .A is the ordinary one, as in the
        // arithmetic below.
        out.number = missing::is_missing(x) ? missing::ordinary() : -x;
        return out;
      }
      case ExprKind::Not:
        out.number = truth(eval(e->args[0]).number) ? 0.0 : 1.0;
        return out;
      case ExprKind::Arithmetic:
        out.number = arithmetic(e->op, eval(e->args[0]).number, eval(e->args[1]).number);
        return out;
      case ExprKind::Concat:
        out.text = eval(e->args[0]).text + eval(e->args[1]).text;
        return out;
      case ExprKind::Compare:
        out.number =
            compare(e->op, eval(e->args[0]), eval(e->args[1]), e->args[0]->type) ? 1.0 : 0.0;
        return out;
      case ExprKind::In: {
        // The tested value is worked out once and the list stops at the first match. The result is
        // 1 or 0, also for a missing value, which matches a missing value of the same kind in the
        // list.
        const Value x = eval(e->args[0]);
        out.number = 0.0;
        for (size_t i = 1; i < e->args.size(); ++i) {
          if (compare('=', x, eval(e->args[i]), e->args[0]->type)) {
            out.number = 1.0;
            break;
          }
        }
        return out;
      }
      case ExprKind::And:
        // The right side is not evaluated when the left one settles the result. Missing counts as
        // false here, so the result is 0 or 1 and not missing.
        out.number = truth(eval(e->args[0]).number) && truth(eval(e->args[1]).number) ? 1.0 : 0.0;
        return out;
      case ExprKind::Or:
        out.number = truth(eval(e->args[0]).number) || truth(eval(e->args[1]).number) ? 1.0 : 0.0;
        return out;
      case ExprKind::Function:
        return function(e);
      case ExprKind::Put: {
        const Value x = eval(e->args[0]);
        if (e->op == '$') {
          out.text = fitted(x.text, e->width);
        } else {
          out.text = format_number(e->format_kind, x.number, e->width, e->decimals);
          out.text = fitted(out.text, e->width);
        }
        return out;
      }
    }
    return out;
  }

  static double arithmetic(char op, double a, double b) {
    // A missing operand gives an ordinary missing value whatever its kind, so .A + 1 is "." and
    // not .A.
    if (missing::is_missing(a) || missing::is_missing(b)) return missing::ordinary();
    switch (op) {
      case '+':
        return checked(a + b);
      case '-':
        return checked(a - b);
      case '*':
        return checked(a * b);
      case '/':
        return b == 0.0 ? missing::ordinary() : checked(a / b);
      default:
        // Covers '^'. A negative base with a fractional exponent, or a result too large for a
        // double, becomes missing through checked().
        return checked(std::pow(a, b));
    }
  }

  static bool compare(char op, const Value& a, const Value& b, Type type) {
    // Both sides are reduced to -1, 0 or 1 first, so the operators follow one order for numbers,
    // missing values and texts. The last case stands for 'g', greater or equal.
    const int c =
        type == Type::Character ? order_texts(a.text, b.text) : order_numbers(a.number, b.number);
    switch (op) {
      case '=':
        return c == 0;
      case 'n':
        return c != 0;
      case '<':
        return c < 0;
      case 'l':
        return c <= 0;
      case '>':
        return c > 0;
      default:
        return c >= 0;
    }
  }

  Value function(const Expr* e) const {
    Value out;
    // Handled before the rest because it is the one function that takes several arguments; below,
    // only the first argument is evaluated. That is why its case in the switch does nothing.
    if (e->fn == Fn::Nmiss) {
      double n = 0;
      for (const Expr* a : e->args) n += missing::is_missing(eval(a).number) ? 1 : 0;
      out.number = n;
      return out;
    }
    const Value a = eval(e->args[0]);
    const double x = a.number;
    // The number of a text value means nothing, so the missing flag is set only for a numeric
    // argument.
    const bool m = e->args[0]->type == Type::Numeric && missing::is_missing(x);
    switch (e->fn) {
      case Fn::Exp:
        out.number = m ? missing::ordinary() : checked(std::exp(x));
        break;
      case Fn::Log:
        // Zero and negative arguments give a missing value instead of stopping the row; SQRT does
        // the same for negative ones.
        out.number = m || x <= 0.0 ? missing::ordinary() : checked(std::log(x));
        break;
      case Fn::Sqrt:
        out.number = m || x < 0.0 ? missing::ordinary() : std::sqrt(x);
        break;
      case Fn::Abs:
        out.number = m ? missing::ordinary() : std::fabs(x);
        break;
      case Fn::Probnorm:
        out.number = m ? missing::ordinary() : prob_normal_cdf(x);
        break;
      case Fn::Missing:
        out.number = e->args[0]->type == Type::Character
                         ? (a.text.find_first_not_of(' ') == std::string::npos ? 1.0 : 0.0)
                         : (m ? 1.0 : 0.0);
        break;
      case Fn::Left: {
        // The blanks move from the front to the back, so the size stays: '  ab' becomes 'ab  '. A
        // text of blanks only is returned as it is.
        const size_t first = a.text.find_first_not_of(' ');
        out.text = first == std::string::npos
                       ? a.text
                       : fitted(a.text.substr(first), static_cast<int32_t>(a.text.size()));
        break;
      }
      case Fn::Trim: {
        const size_t last = a.text.find_last_not_of(' ');
        // A text of blanks only becomes empty, so 'a' || trim(' ') || 'b' gives 'ab'.
        out.text = last == std::string::npos ? std::string() : a.text.substr(0, last + 1);
        break;
      }
      case Fn::Nmiss:
        break;
    }
    return out;
  }
};

}  // namespace

// Runs the instructions over one row and changes it in place. The row must have a slot for each
// variable with texts at full length, as fresh_row() makes it. When false is returned, the row
// holds whatever had been stored so far.
bool Program::run_row(std::vector<Value>& values) const {
  const Evaluator ev{values};
  int64_t steps = 0;
  size_t pc = 0;
  while (pc < code_.size()) {
    // Only a GOTO can jump backward, as the other jumps are patched to later instructions, so this
    // limit is what ends a loop that does not stop by itself.
    if (++steps > kStepLimit) return false;
    const Instruction& in = code_[pc];
    switch (in.op) {
      case Op::Assign: {
        Value v = ev.eval(in.value);
        const Variable& x = variables_[static_cast<size_t>(in.variable)];
        // Cuts or pads the text to the variable's fixed length, which keeps the stored text at the
        // size that SUBSTR= counts on.
        if (x.type == Type::Character) v.text = fitted(std::move(v.text), x.length);
        values[static_cast<size_t>(in.variable)] = std::move(v);
        ++pc;
        break;
      }
      case Op::Substr: {
        const double p = ev.eval(in.position).number;
        // The new text is copied before the target is touched, so a statement that reads and
        // changes the same variable uses its old contents.
        const std::string with = ev.eval(in.value).text;
        std::string& target = values[static_cast<size_t>(in.variable)].text;
        // Without a count the replacement runs to the end of the variable: with 8 characters and
        // position 3 it covers 8 - 3 + 1 = 6.
        const double n = in.count == nullptr ? static_cast<double>(target.size()) - p + 1.0
                                             : ev.eval(in.count).number;
        // Positions outside the variable, or missing, change nothing.
        if (!missing::is_missing(p) && !missing::is_missing(n) && p >= 1.0 &&
            p <= static_cast<double>(target.size()) && n >= 1.0) {
          // Positions count from 1. For 'abcdefgh' with position 3, count 2 and the text 'X',
          // first is 2, count is min(2, 6) = 2, and 'X ' replaces 'cd', giving 'abX efgh'.
          const auto first = static_cast<size_t>(p) - 1;
          // The count is limited as a double before the cast, because converting a value too large
          // for size_t is undefined. The second limit stops at the end of the variable, so its
          // length does not change.
          const size_t count =
              std::min(static_cast<size_t>(std::min(n, 32767.0)), target.size() - first);
          target.replace(first, count, fitted(with, static_cast<int32_t>(count)));
        }
        ++pc;
        break;
      }
      case Op::JumpIfFalse:
        pc = truth(ev.eval(in.value).number) ? pc + 1 : static_cast<size_t>(in.target);
        break;
      case Op::Jump:
        pc = static_cast<size_t>(in.target);
        break;
    }
  }
  return true;
}

}  // namespace qor::runcode
