// The scoring-code runner's reader and interpreter: small programs on one row
// with their expected values (each statement, the missing-value rules, text
// padding, GOTO and labels, SELECT), and code the reader refuses with the
// line and the token where it stopped.
#include "qorhost/procs/runcode_program.h"

#include <gtest/gtest.h>
#include <strings.h>

#include <cmath>
#include <string>
#include <vector>

#include "host/missing.h"

namespace {

using qor::runcode::InputVariable;
using qor::runcode::Program;
using qor::runcode::ReadError;
using qor::runcode::Type;
using qor::runcode::Value;

// The data set every case runs on: x (numeric), g (text of 3).
const std::vector<InputVariable> kInputs = {{"x", Type::Numeric, 8}, {"g", Type::Character, 3}};

// values[v] belongs to program->variables()[v], so the two are kept together. A null program means
// the code was refused; ended stays false when run_row stops before the end of the code.
struct Row {
  std::unique_ptr<Program> program;
  std::vector<Value> values;
  bool ended = false;

  // Names compare without case, so _warn_ finds _WARN_. The pointer leads into values and is good
  // only while they live; null means that the program has no such variable.
  const Value* find(const std::string& name) const {
    for (size_t v = 0; v < program->variables().size(); ++v) {
      if (strcasecmp(program->variables()[v].name.c_str(), name.c_str()) == 0) return &values[v];
    }
    return nullptr;
  }
};

// Reads the text and runs it on one row. The inputs stand first among the variables, in the order
// of kInputs, so index 0 is x and 1 is g; fresh_row has to come before they are filled, as it
// makes the values they are put into. Refused code adds a failure and returns a null program,
// which callers must check before they use the row.
Row run(const std::string& text, double x, const std::string& g) {
  Row r;
  ReadError error;
  r.program = qor::runcode::read_program(text, kInputs, &error);
  if (r.program == nullptr) {
    ADD_FAILURE() << "line " << error.line << " at " << error.token << ": " << error.problem;
    return r;
  }
  r.values = r.program->fresh_row();
  r.values[0].number = x;
  r.values[1].text = g;
  // g is declared with 3 characters and a text is held at its full length, so "a" becomes "a" and
  // two blanks.
  r.values[1].text.resize(3, ' ');
  r.ended = r.program->run_row(r.values);
  return r;
}

constexpr double kDot = missing::ordinary();

// A number (a missing value compares by its code) or a text, as the variable
// holds it: a text is padded to the variable's length.
struct Expect {
  const char* name;
  double number;
  const char* text;  // null for a number
};

struct Case {
  const char* what;
  const char* code;
  double x;
  const char* g;
  std::vector<Expect> expect;
};

// Each program runs on a row of its own, so no case sees the variables of another. A case checks
// only the variables it lists, and where it expects a missing value it must get the same kind,
// since ., ._ and .A are different values that sort apart.
TEST(RuncodeProgram, EachStatementAndRuleGivesItsValues) {
  // Some values traced: 1 + 2 * 3 ** 2 is 1 + 2 * 9 = 19. s takes length 2 from 'ab', so the later
  // 'abcd' is cut to 'ab', and e = '' still holds one blank. _WARN_ has no LENGTH and gets 8
  // characters from SUBSTR, while writing at position 9 of the 4-character w changes nothing. For
  // g = 'c' the second WHEN already matches, so y is 2 and not 9.
  const Case cases[] = {
      {"precedence: ** before * before +",
       "y = 1 + 2 * 3 ** 2; z = (1 + 2) * 3;",
       0,
       "a",
       {{"y", 19, nullptr}, {"z", 9, nullptr}}},
      {"numbers as the writer prints them, E notation",
       "y = (1.5                 ) * 2; z = 1E-10 * 1e10; w = .5;",
       0,
       "a",
       {{"y", 3, nullptr}, {"z", 1, nullptr}, {"w", 0.5, nullptr}}},
      {"a missing operand gives a missing result",
       "y = x + 1; z = -x; w = x * 0;",
       kDot,
       "a",
       {{"y", kDot, nullptr}, {"z", kDot, nullptr}, {"w", kDot, nullptr}}},
      {"log(0), sqrt(-1), division by 0 are missing",
       "a = log(0); b = log(-1); c = sqrt(-1); d = 1 / 0; e = 0 / 0;",
       0,
       "a",
       {{"a", kDot, nullptr},
        {"b", kDot, nullptr},
        {"c", kDot, nullptr},
        {"d", kDot, nullptr},
        {"e", kDot, nullptr}}},
      {"overflow is missing",
       "a = exp(1000); b = 10 ** 400; c = 1e300 * 1e300; d = exp(-1000);",
       0,
       "a",
       {{"a", kDot, nullptr}, {"b", kDot, nullptr}, {"c", kDot, nullptr}, {"d", 0, nullptr}}},
      {"missing values sort below every number",
       "a = (. < -1e300); b = (._ < .); c = (. < .A); d = (.Z > .A); e = (. = .); f = (x > .);",
       -1e300,
       "a",
       {{"a", 1, nullptr},
        {"b", 1, nullptr},
        {"c", 1, nullptr},
        {"d", 1, nullptr},
        {"e", 1, nullptr},
        {"f", 1, nullptr}}},
      {"comparison words and symbols",
       "a = 1 eq 1; b = 1 ne 2; c = 1 lt 2; d = 2 le 2; e = 3 gt 2; f = 2 ge 3; h = 1 ^= 1;",
       0,
       "a",
       {{"a", 1, nullptr},
        {"b", 1, nullptr},
        {"c", 1, nullptr},
        {"d", 1, nullptr},
        {"e", 1, nullptr},
        {"f", 0, nullptr},
        {"h", 0, nullptr}}},
      {"not, and, or: missing and 0 are false",
       "a = not .; b = . or 0; c = 2 and -1; d = not (x = 1 or x = 2); e = 1 & 0; f = 0 | 3;",
       2,
       "a",
       {{"a", 1, nullptr},
        {"b", 0, nullptr},
        {"c", 1, nullptr},
        {"d", 0, nullptr},
        {"e", 0, nullptr},
        {"f", 1, nullptr}}},
      {"in() of numbers and of padded texts",
       "a = x in (1, 2, 3); b = x in (4); c = g in ('b', 'a  '); d = . in (., 1);",
       2,
       "a",
       {{"a", 1, nullptr}, {"b", 0, nullptr}, {"c", 1, nullptr}, {"d", 1, nullptr}}},
      {"functions",
       "a = abs(-2.5); b = probnorm(0); c = nmiss(., 1, .A, x); d = missing(.B); e = missing(g); "
       "f = exp(log(7)); h = sqrt(16);",
       1,
       "   ",
       {{"a", 2.5, nullptr},
        {"b", 0.5, nullptr},
        {"c", 2, nullptr},
        {"d", 1, nullptr},
        {"e", 1, nullptr},
        {"f", 7, nullptr},
        {"h", 4, nullptr}}},
      // Phi(1.959963984540054) = 0.975: the normal quantile known to 16 digits.
      {"probnorm at a known quantile",
       "p = probnorm(-1.959963984540054);",
       0,
       "a",
       {{"p", 0.025, nullptr}}},
      {"texts compare as if padded with blanks",
       "a = ('ab' = 'ab   '); b = ('ab' < 'ab c'); c = (g = 'q'); length t $ 5; t = 'ab'; "
       "u = t || '|';",
       0,
       "q",
       {{"a", 1, nullptr},
        {"b", 1, nullptr},
        {"c", 1, nullptr},
        {"t", 0, "ab   "},
        {"u", 0, "ab   |"}}},
      {"a text takes the length of its LENGTH or of its first value",
       "length t $ 2; t = 'abcdef'; s = 'ab'; s = 'abcd'; e = '';",
       0,
       "a",
       {{"t", 0, "ab"}, {"s", 0, "ab"}, {"e", 0, " "}}},
      {"put, left and trim",
       "a = put(3.5, 8.2); b = left(trim(put(12, BEST12.))); c = put(g, $2.); d = left('  a');"
       " e = trim('a  ') || 'b'; f = left(trim(put (g, $3.)));",
       0,
       "xyz",
       {{"a", 0, "    3.50"},
        {"b", 0, "12          "},
        {"c", 0, "xy"},
        {"d", 0, "a  "},
        {"e", 0, "ab  "},
        {"f", 0, "xyz"}}},
      {"hexadecimal, name and joined literals",
       "a = '4142'x; 'my var'n = 3; b = 'ab' || 'cd'; c = 'it''s'; d = \"q\"\"\";",
       0,
       "a",
       {{"a", 0, "AB"},
        {"my var", 3, nullptr},
        {"b", 0, "abcd"},
        {"c", 0, "it's"},
        {"d", 0, "q\""}}},
      {"substr()= on a declared and on a new text",
       "length w $ 4; w = 'abcd'; substr(w, 2, 1) = 'Z'; substr(_WARN_,1,1) = 'M'; "
       "substr(_warn_,2,1) = 'U'; substr(w, 9, 1) = 'Q';",
       0,
       "a",
       {{"w", 0, "aZcd"}, {"_WARN_", 0, "MU      "}}},
      {"if/else if/else chains and nested do blocks",
       "if g = 'a' then y = 1; else if g = 'b' then do; y = 2; if x then do; z = 1; end; "
       "else do; z = 0; end; end; else y = 3;",
       0,
       "b",
       {{"y", 2, nullptr}, {"z", 0, nullptr}}},
      {"select: the first matching when, lists, otherwise",
       "select (g); when ('a') y = 1; when ('b', 'c') do; y = 2; end; when ('c') y = 9; "
       "otherwise y = 3; end; select( x ); when (1) z = 1; otherwise do; z = 0; end; end;",
       1,
       "c",
       {{"y", 2, nullptr}, {"z", 1, nullptr}}},
      {"select without a matching when or otherwise does nothing",
       "select (x); when (1) y = 1; end; z = 5;",
       7,
       "a",
       {{"y", kDot, nullptr}, {"z", 5, nullptr}}},
      {"goto jumps forward over statements and out of blocks",
       "if x = 1 then do; y = 1; goto SKIP_000; y = 2; end; y = 3; SKIP_000: z = 2;",
       1,
       "a",
       {{"y", 1, nullptr}, {"z", 2, nullptr}}},
      {"goto jumps backward to a label",
       "n = 0; AGAIN: n = n + 1; if n < 5 then goto AGAIN;",
       0,
       "a",
       {{"n", 5, nullptr}}},
      {"comments of both kinds, names in any case",
       "/* y = 9; */ *** a comment, with words = 3; Y = 1; ** y = 8; y = Y + 1; /* ; */",
       0,
       "a",
       {{"y", 2, nullptr}}},
      {"a variable first met in an expression is numeric and missing",
       "if _PQT_IMPUTE > 0 then y = 1; else y = 0; z = nmiss(w);",
       0,
       "a",
       {{"y", 0, nullptr}, {"z", 1, nullptr}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Row r = run(c.code, c.x, c.g);
    // run() has already recorded the failure, so this case is left and the others still run.
    if (r.program == nullptr) continue;
    EXPECT_TRUE(r.ended);
    for (const Expect& e : c.expect) {
      const Value* v = r.find(e.name);
      // A variable that is not there ends the test here, before its null pointer is used below.
      ASSERT_NE(v, nullptr) << e.name;
      // A text is compared with its padding: 'ab' in a variable of length 5 must be 'ab' and three
      // blanks. The number beside it is a filler and is not looked at.
      if (e.text != nullptr) {
        EXPECT_EQ(v->text, e.text) << e.name;
      } else if (missing::is_missing(e.number)) {
        // The code tells one missing value from another, which a difference of numbers cannot do.
        EXPECT_EQ(missing::code(v->number), missing::code(e.number))
            << e.name << " = " << v->number;
      } else {
        // The bound for 19 is 1.9e-14, and for results below 1 it stays at 1e-15.
        EXPECT_NEAR(v->number, e.number, 1e-15 * std::max(1.0, std::fabs(e.number))) << e.name;
      }
    }
  }
}

TEST(RuncodeProgram, KeptVariablesAreTheMadeOnesNotDroppedInOrder) {
  ReadError error;
  // P_y comes first because LABEL already names it, before LENGTH names I_y. x is assigned but
  // belongs to the inputs, _T is made and dropped, and onlydropped is never given a value, so none
  // of them is kept.
  const auto p = qor::runcode::read_program(
      "label P_y = 'Predicted: y'; drop _T; _T = x; x = 2; P_y = _T; length I_y $ 3; "
      "I_y = g; drop onlydropped;",
      kInputs, &error);
  ASSERT_NE(p, nullptr) << error.problem;
  std::vector<std::string> names;
  for (int32_t v : p->kept()) names.push_back(p->variables()[static_cast<size_t>(v)].name);
  EXPECT_EQ(names, (std::vector<std::string>{"P_y", "I_y"}));
  // Index 2 is the first variable after the two inputs, so the LABEL statement has made P_y
  // itself.
  EXPECT_EQ(p->variables()[2].label, "Predicted: y");
}

TEST(RuncodeProgram, AGotoLoopStopsAtTheStepLimit) {
  // The code can be read, since the label exists; it is run_row that gives up after a limited
  // number of steps and reports the row as not ended. Without that limit this test would not
  // return.
  const Row r = run("AGAIN: y = 1; goto AGAIN;", 0, "a");
  ASSERT_NE(r.program, nullptr);
  EXPECT_FALSE(r.ended);
}

TEST(RuncodeProgram, CodeOutsideTheSubsetNamesLineAndToken) {
  const struct {
    const char* code;
    int line;
    const char* token;
    const char* says;
  } cases[] = {
      {"y = 1;\n  output;", 2, "output", "outside"},
      {"y = 1;\n\ncall dmnorm(x, 2);", 3, "call", "DMNORM"},
      {"call symput('a', 'b');", 1, "call", "CALL routine"},
      {"y = 1;\ngoto NOWHERE;", 2, "NOWHERE", "label"},
      {"y = foo(1);", 1, "foo", "function"},
      {"do i = 1 to 3; end;", 1, "i", "loops"},
      {"y = 'a' + 1;", 1, "+", "arithmetic on a text"},
      {"y = 'a' || 1;", 1, "||", "joins texts"},
      {"if x then do;\n y = 1;\n", 3, "end of file", "END"},
      {"t = 'abc;\n", 1, "'abc;\n", "does not end"},
      {"y = 1;\n/* never ends", 2, "/*", "does not end"},
      {"t = '4G'x;", 1, "'4G'x", "hexadecimal"},
      {"t = '414'x;", 1, "'414'x", "odd"},
      {"y = 1; end;", 1, "end", "END without"},
      {"else y = 1;", 1, "else", "ELSE without"},
      {"y = x @ 2;", 1, "@", "character"},
      {"t = put(x, NOSUCH5.);", 1, "NOSUCH5.", "format"},
      {"t = put(g, 8.2);", 1, "g", "numeric format"},
      {"length t $ 3;\nt = 1;", 2, "t", "character"},
      {"y = 1;\ny = 'a';", 2, "y", "numeric"},
      {"select (x); when ('a') y = 1; end;", 1, "'a'", "comparison of a text"},
      {"select (x); when (1) y = 1;", 1, "select", "END"},
      {"y = (g = 1);", 1, "=", "comparison of a text"},
      {"format y NOSUCH.;", 1, "NOSUCH.", "format"},
      {"length y $ 0;", 1, "0", "length"},
      {"y = 1 ;\nretain y;", 2, "retain", "outside"},
      {"y = ;", 1, ";", "value"},
      {"y = 1", 1, "end of file", "';'"},
      {"L: y = 1; L: z = 1;", 1, "L", "twice"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    ReadError error;
    EXPECT_EQ(qor::runcode::read_program(c.code, kInputs, &error), nullptr);
    EXPECT_EQ(error.line, c.line);
    EXPECT_EQ(error.token, c.token);
    // Only a part of the message is fixed here; line and token must match exactly.
    EXPECT_NE(error.problem.find(c.says), std::string::npos) << error.problem;
  }
}

TEST(RuncodeProgram, DeepNestingIsRefusedNotOverflowed) {
  // Four shapes grow deep in different ways: parentheses, leading minus signs, a long sum, and IF
  // statements inside each other. The sum is deep without parentheses, because each + takes all
  // that stands before it as its left operand. Code that calls itself once per level could use up
  // the stack on such input, so the reader has to stop at a depth of its own and say so.
  for (const std::string& code :
       {"y = " + std::string(5000, '(') + "1" + std::string(5000, ')') + ";",
        "y = " + std::string(5000, '-') + "1;",
        [] {
          std::string s = "y = 1";
          for (int i = 0; i < 5000; ++i) s += " + 1";
          return s + ";";
        }(),
        [] {
          std::string s;
          for (int i = 0; i < 5000; ++i) s += "if 1 then ";
          return s + "y = 1;";
        }()}) {
    ReadError error;
    EXPECT_EQ(qor::runcode::read_program(code, kInputs, &error), nullptr);
    EXPECT_NE(error.problem.find("nested too deeply"), std::string::npos) << error.problem;
  }
}

}  // namespace
