// The host's statement parser: statements to nodes (keyword, option bits,
// option slots, name lists), abbreviations, quoted texts, comments and case,
// syntax errors, the procedure statement's options, and the step driver that
// hands the nodes to the procedure.
#include <gtest/gtest.h>

#include <cfloat>

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/kernel/text.h"
#include "host/binding.h"
#include "host/interface.h"
#include "host/statements.h"
#include "qorhost/parser/statement_parser.h"
#include "qorhost/parser/statement_table.h"
#include "tests/parser/parsed_node.h"
#include "tests/support/host_fixture.h"

namespace {

using namespace parser_test;

// Each row gives the keyword and text as written, the full keyword expected, the option bits as
// pairs of byte index and mask, and the filled slots with kind, texts and numbers. An abbreviated
// keyword must come out in full: lsmean as LSMEANS, PERFORM as PERFORMANCE. Lists kept per CLASS
// variable run parallel to the names. For a(ref='lo' ...) b c(... ref=first), slot 9 is 2, 0, 1: a
// quoted level, none, a keyword; slot 10 holds the matching texts lo, empty, FIRST.
TEST(StatementParser, StatementsBecomeTheirNodes) {
  // ESTIMATE and LSMESTIMATE store their rows flat, with running ends instead of lengths. For
  // 'a1-a2' a 1 -1 intercept 1, 'b' b 1 0 -1, slot 10 holds all six coefficients and slot 11 the
  // ends per effect: 2 after a, 3 after intercept, 6 after b. Slot 19 holds the effects read by
  // the end of each row, 2 and 3, and slot 15 the labels read so far, 1 and 2. A row without a
  // label repeats the last count, as in 1, 2, 2 for the LSMESTIMATE row.
  const Case cases[] = {
      {"TEST",
       "a b*c a(b) / chisq e3 htype=(1 3)",
       "TEST",
       {{0, 0x02 | 0x08}},
       {{2, kSlotEffectList, {"a", "b*c", "a(b)"}}, {3, kSlotNumberList, {}, {1, 3}}}},
      {"lsmean",
       "a*b / diff=control('1' 'x y') adjust=sim(seed=77 nsamp=100) "
       "plots=(meanplot diffplot) cl alpha=0.1",
       "LSMEANS",
       {{0, 0x20}, {1, 0x10}, {2, 0x02 | 0x20}, {3, 0x04 | 0x10}},
       {{6, kSlotEffectList, {"a*b"}},
        {10, kSlotIntList, {}, {-2}},
        {12, kSlotTextList, {"1", "x y"}},
        {13, kSlotIntList, {}, {2}},
        {11, kSlotIntList, {}, {-5}},
        {17, kSlotNumber, {}, {77}},
        {18, kSlotNumber, {}, {100}},
        {4, kSlotNumber, {}, {0.1}}}},
      {"LSMEANS",
       "a / at (x z)=(1.5, 2) e",
       "LSMEANS",
       {{0, 0x40}, {1, 0x80}},
       {{6, kSlotEffectList, {"a"}},
        {7, kSlotNameList, {"x", "z"}},
        {8, kSlotNumberList, {}, {1.5, 2}}}},
      {"LSMEANS",
       "a b / at x=-1 cl",
       "LSMEANS",
       {{0, 0x20}, {1, 0x80}},
       {{6, kSlotEffectList, {"a", "b"}},
        {7, kSlotNameList, {"x"}},
        {8, kSlotNumberList, {}, {-1}}}},
      {"SLICE",
       "a*b / sliceby=(b c) plots=none",
       "SLICE",
       {{2, 0x02}, {3, 0x02}},
       {{6, kSlotEffectList, {"a*b"}}, {27, kSlotEffectList, {"b", "c"}}}},
      {"ESTIMATE",
       "'a1-a2' a 1 -1 intercept 1, 'b' b 1 0 -1 / e upper joint(chisq label='all')",
       "ESTIMATE",
       {{0, 0x40}, {1, 0x08}, {2, 0x40 | 0x80 | 0x01}},
       {{6, kSlotEffectList, {"a", "intercept", "b"}},
        {10, kSlotNumberList, {}, {1, -1, 1, 1, 0, -1}},
        {11, kSlotIntList, {}, {2, 3, 6}},
        {15, kSlotIntList, {}, {1, 2}},
        {16, kSlotTextList, {"a1-a2", "b"}},
        {19, kSlotIntList, {}, {2, 3}},
        {24, kSlotText, {"all"}}}},
      // Effects without coefficients: empty lists, never a null copy.
      {"ESTIMATE",
       "a b",
       "ESTIMATE",
       {},
       {{6, kSlotEffectList, {"a", "b"}},
        {10, kSlotNumberList, {}, {}},
        {11, kSlotIntList, {}, {0, 0}},
        {15, kSlotIntList, {}, {0}},
        {16, kSlotTextList, {}},
        {19, kSlotIntList, {}, {2}}}},
      {"LSMESTIMATE",
       "a 'one' 1 -1, 'two' 1 0 -1, 1 1 / e adjust=bon",
       "LSMESTIMATE",
       {{5, 0x01}},
       {{6, kSlotEffectList, {"a"}},
        {10, kSlotNumberList, {}, {1, -1, 1, 0, -1, 1, 1}},
        {11, kSlotIntList, {}, {2, 5, 7}},
        {15, kSlotIntList, {}, {1, 2, 2}},
        {16, kSlotTextList, {"one", "two"}},
        {21, kSlotIntList, {}, {-1}}}},
      {"SHOW",
       "param(n=5) cov fitstats program(width=80)",
       "SHOW",
       {{0, 0x10 | 0x08}, {1, 0x80 | 0x04}},
       {{2, kSlotNumber, {}, {5}}, {3, kSlotNumber, {}, {80}}}},
      {"SCORE",
       "data=work.new out=scored predicted=p stderr ilink",
       "SCORE",
       {{0, 0x08 | 0x04}, {1, 0x10}},
       {{2, kSlotDataSet, {"WORK.NEW"}}, {3, kSlotDataSet, {"SCORED"}}, {5, kSlotText, {"p"}}}},
      {"CODE",
       "file='/tmp/score code.txt' residual nodummies",
       "CODE",
       {{1, 0x10}, {2, 0x80}},
       {{11, kSlotText, {"/tmp/score code.txt"}}}},
      {"CODE",
       "file=mycode linesize=100",
       "CODE",
       {},
       {{11, kSlotName, {"MYCODE  "}}, {14, kSlotNumber, {}, {100}}}},
      {"EFFECTPLOT",
       "interaction(x=a sliceby=b*c) / seed=5 clm",
       "EFFECTPLOT",
       {{0, 0x20}},
       {{2, kSlotNumber, {}, {6}},
        {3, kSlotEffectList, {"a"}},
        {4, kSlotEffectList, {"b*c"}},
        {40, kSlotNumber, {}, {5}}}},
      {"PERFORM",
       "threads cpucount=4 blockrows=500",
       "PERFORMANCE",
       {{0, 0x40}},
       {{1, kSlotNumber, {}, {4}}, {2, kSlotNumber, {}, {500}}}},
      {"PERFORMANCE", "nothreads cpucount=actual", "PERFORMANCE", {{0, 0x20 | 0x04}}, {}},
      {"EFFECT",
       "sx = spline(x / degree=2 knotmethod=equal(4) naturalcubic)",
       "EFFECT",
       {{0, 0x40}},
       {{1, kSlotTextList, {"sx"}},
        {2, kSlotNumber, {}, {3}},
        {3, kSlotNameList, {"x"}},
        {5, kSlotNumber, {}, {2}},
        {13, kSlotNumber, {}, {1}},
        {8, kSlotNumber, {}, {4}, kSlotPresentSingle}}},
      {"EFFECT",
       "sp = spline(x z / knotmethod=percentiles(10 50 90) basis=tpf(noint))",
       "EFFECT",
       {{0, 0x04}},
       {{1, kSlotTextList, {"sp"}},
        {2, kSlotNumber, {}, {3}},
        {3, kSlotNameList, {"x", "z"}},
        {13, kSlotNumber, {}, {5}},
        {8, kSlotNumberList, {}, {10, 50, 90}},
        {10, kSlotNumber, {}, {2}}}},
      {"EFFECT",
       "lg = lag(y / period=t within=(s g) nlag=2 details)",
       "EFFECT",
       {{0, 0x40}},
       {{1, kSlotTextList, {"lg"}},
        {2, kSlotNumber, {}, {5}},
        {3, kSlotNameList, {"y"}},
        {22, kSlotNumber, {}, {2}},
        {23, kSlotNameList, {"s", "g"}},
        {24, kSlotNameList, {"t"}}}},
      {"CLASS",
       "a b c / descending param=ref",
       "CLASS",
       {{0, 0x01}},
       {{1, kSlotNameList, {"a", "b", "c"}}, {3, kSlotName, {"REF     "}}}},
      // A coding is held by its code; ORDER by its letter; REF= as a keyword
      // (a name) or a level (a quoted text).
      {"CLASS",
       "a b / param=reference order=freqdata ref='x y'",
       "CLASS",
       {},
       {{1, kSlotNameList, {"a", "b"}},
        {3, kSlotName, {"REF     "}},
        {4, kSlotText, {"x y"}},
        {5, kSlotNumber, {}, {'Y'}}}},
      // Options in parentheses are kept per variable, in the order of the
      // names; a variable without them gets empty entries.
      {"CLASS",
       "a(ref='lo' desc param=orthpoly) b c(order=data ref=first) / order=internal",
       "CLASS",
       {},
       {{1, kSlotNameList, {"a", "b", "c"}},
        {5, kSlotNumber, {}, {'I'}},
        {6, kSlotTextList, {"ORTHPOLY", "", ""}},
        {7, kSlotIntList, {}, {0, 0, 'D'}},
        {8, kSlotIntList, {}, {1, 0, 0}},
        {9, kSlotIntList, {}, {2, 0, 1}},
        {10, kSlotTextList, {"lo", "", "FIRST"}}}},
      {"MODEL",
       "y = a b a*b x(a) / noint dist=poisson",
       "MODEL",
       {{0, 0x01}},
       {{1, kSlotNameList, {"y"}},
        {2, kSlotEffectList, {"a", "b", "a*b", "x(a)"}},
        {3, kSlotName, {"POISSON "}}}},
      {"WEIGHT", "w", "WEIGHT", {}, {{1, kSlotNameList, {"w"}}}},
      {"FREQ", "f", "FREQ", {}, {{1, kSlotNameList, {"f"}}}},
      {"BY",
       "g h / notsorted",
       "BY",
       {{0, 0x01}},
       {{1, kSlotNameList, {"g", "h"}}, {2, kSlotIntList, {}, {0, 0}}}},
      {"BY",
       "descending g h DESCENDING k",
       "BY",
       {},
       {{1, kSlotNameList, {"g", "h", "k"}}, {2, kSlotIntList, {}, {1, 0, 1}}}},
      {"BY",
       "g NOTSORTED h",
       "BY",
       {{0, 0x01}},
       {{1, kSlotNameList, {"g", "h"}}, {2, kSlotIntList, {}, {0, 0}}}},
  };
  for (const Case& c : cases) expect_node(c);
}

// Whether a statement asks for graphics, read from its option bits as the
// engine's statement check reads them.
bool asks_for_graphics(const StatementNode& n, const std::string& keyword) {
  const uint8_t* b = n.option_bits;
  // One bit says that PLOTS= was written and a second one, in another byte, that it was NONE, so
  // both have to be read. These two statements keep the pair in bytes 3 and 5.
  if (keyword == "ESTIMATE" || keyword == "LSMESTIMATE") return (b[3] & 0x02) && !(b[5] & 0x04);
  // Here the pair lies in bytes 2 and 3. SLICE with plots=none sets 0x02 in both bytes, as the
  // node table above shows, so the request is cancelled and the result is false.
  if (keyword == "LSMEANS" || keyword == "SLICE") return (b[2] & 0x02) && !(b[3] & 0x02);
  // EFFECTPLOT needs no bit: the statement itself is the request. Any other keyword gives false.
  return keyword == "EFFECTPLOT";
}

// The expected answer is written by hand for each text, so a table entry that sets a wrong byte or
// mask shows up as a changed decision. LSMEANS and ESTIMATE are tried with a plot, with NONE and
// without PLOTS=, as a missing option and a cancelled one must both give false by different bits.
TEST(StatementParser, PlotOptionsLandOnTheGraphicsBitsTheEngineChecks) {
  struct G {
    const char* keyword;
    const char* text;
    bool graphics;
  };
  const G cases[] = {
      {"LSMEANS", "a / plots=meanplot", true},
      {"LSMEANS", "a / plots=none", false},
      {"LSMEANS", "a / diff", false},
      {"SLICE", "a*b / plots=(diffplot anomplot)", true},
      {"ESTIMATE", "a 1 / plots=boxplot", true},
      {"ESTIMATE", "a 1 / plots=none", false},
      {"ESTIMATE", "a 1 / cl", false},
      {"LSMESTIMATE", "a 1 -1 / plots=distplot", true},
      {"EFFECTPLOT", "fit", true},
  };
  for (const G& g : cases) {
    // The node's memory comes from this arena, so the arena has to live as long as the node is
    // read. A new one per case keeps the cases apart.
    Arena arena;
    const ParseOutcome out = parse(arena, g.keyword, g.text);
    // ASSERT leaves the test at the first failure, so the next line does not follow the node of a
    // failed parse. The price is that the cases after it are not tried.
    ASSERT_TRUE(out.ok()) << g.text;
    EXPECT_EQ(asks_for_graphics(*out.node, g.keyword), g.graphics) << g.keyword << " " << g.text;
  }
}

// The seed of a statement lies where the engine's seed prologue looks for it.
TEST(StatementParser, SeedsLandInTheSlotsTheSeedPrologueReads) {
  struct S {
    const char* keyword;
    const char* text;
    int slot;
    double seed;
  };
  const S cases[] = {
      {"LSMEANS", "a / seed=11", 5, 11},
      {"LSMEANS", "a / diff adjust=simulate(seed=12)", 17, 12},
      {"SLICE", "a*b / adjust=sim(seed=13)", 17, 13},
      {"ESTIMATE", "a 1 -1 / seed=14", 5, 14},
      {"ESTIMATE", "a 1 -1 / adjust=simulate(seed=15)", 28, 15},
      {"LSMESTIMATE", "a 1 -1 / adjust=simulate(seed=16)", 28, 16},
      {"EFFECTPLOT", "box / seed=17 jitter=0.1", 40, 17},
  };
  for (const S& c : cases) {
    Arena arena;
    const ParseOutcome out = parse(arena, c.keyword, c.text);
    ASSERT_TRUE(out.ok()) << c.text;
    // Exact comparison is fine here, as small whole numbers have an exact double value.
    EXPECT_EQ(out.node->options[c.slot].value, c.seed) << c.keyword << " " << c.text;
  }
  // A simulated adjustment is the first integer -5 of the adjustment slot.
  Arena arena;
  // Both parses take their memory from the one arena, and the first node stays readable after the
  // second parse.
  const ParseOutcome lsm = parse(arena, "LSMEANS", "a / adjust=simulate");
  ASSERT_TRUE(lsm.ok());
  // The adjustment slot also differs by statement: 11 for LSMEANS, 21 for ESTIMATE. The code for a
  // simulated adjustment, -5, is the same in both.
  EXPECT_EQ(ints(lsm.node->options[11]), std::vector<int32_t>{-5});
  const ParseOutcome est = parse(arena, "ESTIMATE", "a 1 / adjust=simulate");
  ASSERT_TRUE(est.ok());
  EXPECT_EQ(ints(est.node->options[21]), std::vector<int32_t>{-5});
}

// Each row holds two keyword and text pairs, the first in full and the second shortened, in
// another case or with a comment. The comment in the first row contains a semicolon, which must
// not end the statement, and .1 must read as the same double as 0.1.
TEST(StatementParser, CaseAbbreviationsCommentsAndQuotesDoNotChangeTheNode) {
  // Pairs of statements that must give byte-identical bits and equal slots.
  const char* pairs[][4] = {
      {"ESTIMATE", "'x' a 1 -1 / EXP CL ALPHA=0.1", "estimate",
       "'x' A 1 -1 /* a note; with a semicolon */ / exp cl alpha=.1"},
      {"LSMEANS", "a / diff adjust=simulate(report) stepdown", "LSMEAN",
       "a / DIFF ADJ=SIM(REPORT) STEP"},
      {"SHOW", "parameters covariance correlation", "show", "PARAM COV CORR"},
      {"EFFECTPLOT", "contour(x=a y=b) / gridsize=20", "effectplot", "CONT(X=a Y=b) / GRID=20"},
  };
  for (const auto& p : pairs) {
    Arena arena;
    // The trace names both spellings, since the messages inside the slot loop give only a slot
    // number.
    SCOPED_TRACE(std::string(p[1]) + " | " + p[3]);
    const ParseOutcome a = parse(arena, p[0], p[1]);
    const ParseOutcome b = parse(arena, p[2], p[3]);
    ASSERT_TRUE(a.ok()) << a.error.expected;
    ASSERT_TRUE(b.ok()) << b.error.token << " " << b.error.expected;
    // The node holds the full keyword in 32 bytes, so LSMEAN and LSMEANS must give the same bytes
    // and not just the same start.
    EXPECT_EQ(std::memcmp(a.node->keyword, b.node->keyword, 32), 0);
    // All 40 option bytes are compared, so a bit that only one spelling sets is found even if no
    // slot differs.
    EXPECT_EQ(std::memcmp(a.node->option_bits, b.node->option_bits, 40), 0);
    for (int k = 0; k < a.node->slot_count; ++k) {
      const StatementOptionSlot& x = a.node->options[k];
      const StatementOptionSlot& y = b.node->options[k];
      EXPECT_EQ(x.present, y.present) << k;
      // This has to stop the test: the branches below pick the reader by the kind of x and then
      // apply it to y as well, which is only meaningful if both slots have the same kind.
      ASSERT_EQ(x.kind, y.kind) << k;
      // Only the numeric kinds are compared by value. Names, effects and texts are held to
      // presence and kind, as the pairs also change the case of a name: the first one writes its
      // effect as a and as A.
      if (x.kind == kSlotNumber) {
        EXPECT_EQ(x.value, y.value) << k;
      } else if (x.kind == kSlotNumberList) {
        EXPECT_EQ(numbers(x), numbers(y)) << k;
      } else if (x.kind == kSlotIntList) {
        EXPECT_EQ(ints(x), ints(y)) << k;
      }
    }
  }
}

// A doubled quote of the enclosing kind stands for one quote, while the other kind of quote needs
// no doubling. Inside quotes the comment marks and the semicolon are plain text, so the scanner
// has to recognize a quoted text before it looks for comments.
TEST(StatementParser, QuotedTextsKeepEmbeddedQuotesAndBlanks) {
  struct Q {
    const char* text;
    const char* label;
  };
  const Q cases[] = {
      {"'it''s' a 1", "it's"},  {"\"say \"\"hi\"\"\" a 1", "say \"hi\""},
      {"\"it's\" a 1", "it's"}, {"'a /* not a comment */ ; b' a 1", "a /* not a comment */ ; b"},
      {"'' a 1", ""},
  };
  for (const Q& q : cases) {
    Arena arena;
    const ParseOutcome out = parse(arena, "ESTIMATE", q.text);
    ASSERT_TRUE(out.ok()) << q.text << ": " << out.error.expected;
    // The whole list is compared, so exactly one label must be there. For '' that is one empty
    // text, which is not the same as the empty list that a row without a label gives.
    EXPECT_EQ(texts(out.node->options[16]), std::vector<std::string>{q.label}) << q.text;
  }
}

// The token is the place where reading could not go on, in the spelling of the statement. When the
// text simply stops, the words "the end of the statement" take its place. For at (x z)=(1) the
// token is the closing parenthesis, because a second number had to come there.
TEST(StatementParser, SyntaxErrorsNameTheStatementTokenAndWhatWasExpected) {
  struct E {
    const char* keyword;
    const char* text;
    // The full keyword of the statement; a keyword that no entry matches, such as FROBNICATE, is
    // reported as both statement and token.
    const char* statement;
    const char* token;
    const char* expected;  // a part of the expectation
  };
  const E cases[] = {
      {"TEST", "a / nosuch", "TEST", "nosuch", "an option of the TEST statement"},
      {"LSMEANS", "a / singular=-1", "LSMEANS", "-1", "in its range"},
      {"LSMEANS", "a / alpha=", "LSMEANS", "the end of the statement", "a number for ALPHA"},
      {"LSMEANS", "a / diff=sideways", "LSMEANS", "sideways", "a keyword of DIFF"},
      // Slice-by effects belong to SLICE.
      {"LSMEANS", "a*b / sliceby=a='x' diff", "LSMEANS", "sliceby",
       "an option of the LSMEANS statement"},
      {"ESTIMATE", "'x'", "ESTIMATE", "the end of the statement", "an effect"},
      {"ESTIMATE", "'unclosed a 1", "ESTIMATE", "'", "the closing quote"},
      {"ESTIMATE", "a 1 [1, 2]", "ESTIMATE", "[", "brackets after numbers"},
      {"SHOW", "param(n=)", "SHOW", ")", "a number for N"},
      {"MODEL", "= a", "MODEL", "=", "the response variable"},
      {"EFFECT", "s = wobble(x)", "EFFECT", "wobble", "an effect kind"},
      {"EFFECT", "s = spline()", "EFFECT", ")", "a variable of the effect"},
      {"TEST", "a b(", "TEST", "the end of the statement", "a variable inside the parentheses"},
      {"TEST", "a /* open", "TEST", "/*", "the end of the comment"},
      {"CLASS", "a_name_that_is_far_too_long_to_be_a_name", "CLASS",
       "a_name_that_is_far_too_long_to_be_a_name", "at most 32 characters"},
      {"WEIGHT", "w / x", "WEIGHT", "/", "the end of the statement"},
      {"BY", "descending", "BY", "the end of the statement", "a variable name"},
      {"PERFORMANCE", "cpucount=0", "PERFORMANCE", "0", "in its range"},
      {"CODE", "file=averyverylongname", "CODE", "averyverylongname", "at most 8 characters"},
      {"FROBNICATE", "x", "FROBNICATE", "FROBNICATE", "a statement of the procedure step"},
      {"LSMEANS", "a / at (x z)=(1)", "LSMEANS", ")", "as many numbers as variables"},
      {"LSMEANS", "a / at x", "LSMEANS", "the end of the statement", "= after the variable"},
      {"SCORE", "data=toolonglib.x", "SCORE", "toolonglib", "library name of at most 8"},
      {"CLASS", "a / param=helmert", "CLASS", "helmert",
       "a keyword of PARAM (GLM, EFFECT, REFERENCE"},
      {"CLASS", "a(order=random)", "CLASS", "random", "a keyword of ORDER"},
      {"CLASS", "a(desc b", "CLASS", "b", "an option of the CLASS statement"},
      {"CLASS", "a(ref=)", "CLASS", ")", "a name of at most 8 characters or a quoted text for REF"},
  };
  for (const E& e : cases) {
    Arena arena;
    // Statement and text are in the trace because the comparisons below print only the differing
    // parts of the error.
    SCOPED_TRACE(std::string(e.keyword) + " " + e.text);
    const ParseOutcome out = parse(arena, e.keyword, e.text);
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error.statement, e.statement);
    EXPECT_EQ(out.error.token, e.token);
    // Only a part has to match, since some messages go on with a list of the keywords allowed, as
    // the one for PARAM= does. A new keyword at the end of such a list then leaves this test
    // alone.
    EXPECT_NE(out.error.expected.find(e.expected), std::string::npos) << out.error.expected;
    // No text contains a line break, so the error line is the same for every case. The 7 is not
    // part of the cases; it comes from the parse helper they share.
    EXPECT_EQ(out.error.line, 7);
  }
}

// ALPHA= is read as written in every statement that takes it, whatever the
// number: the statement, not the parser, warns about one that is not
// strictly between 0 and 1 and uses 0.05. No procedure takes an ALPHA= of
// its own.
TEST(StatementParser, AlphaOfEveryStatementIsReadAsWritten) {
  const struct {
    const char* keyword;
    const char* before;  // the statement's text before ALPHA=
  } statements[] = {{"LSMEANS", "a / "},       {"SLICE", "a*b / "}, {"LSMESTIMATE", "a 1 -1 / "},
                    {"ESTIMATE", "a 1 -1 / "}, {"SCORE", ""},       {"EFFECTPLOT", "fit / "}};
  // The scan of the statement table guards the list above: a statement that gains ALPHA= fails
  // here until it is added to the list with a text that may stand before the option.
  std::set<std::string> listed;
  for (const auto& s : statements) listed.insert(s.keyword);
  for (const qor::parser::StatementEntry& e : qor::parser::statement_table()) {
    if (qor::parser::find_option(e.options, "ALPHA") != nullptr) {
      EXPECT_EQ(listed.count(e.keyword), 1u) << e.keyword << " takes ALPHA= and is not listed";
    }
  }
  EXPECT_EQ(qor::parser::find_option(qor::parser::procedure_option_table(), "ALPHA"), nullptr);
  const struct {
    const char* written;
    double value;
  } values[] = {{"0", 0.0}, {"1", 1.0}, {"-0.1", -0.1}, {"1.5", 1.5}, {".1", 0.1}};
  // This is the other direction: each listed statement must really have the option. Together with
  // the scan above, list and table have to agree. SCORE has an empty text before ALPHA= because
  // its options are written without a slash.
  for (const auto& s : statements) {
    const qor::parser::StatementEntry* entry = qor::parser::find_statement(s.keyword);
    ASSERT_NE(entry, nullptr) << s.keyword;
    // The slot is taken from the table and not written here, so the test still holds if a
    // statement keeps ALPHA= in another slot.
    const qor::parser::OptionEntry* alpha = qor::parser::find_option(entry->options, "ALPHA");
    // Without this stop a missing option would be a null pointer at alpha->slot below.
    ASSERT_NE(alpha, nullptr) << s.keyword;
    for (const auto& v : values) {
      const std::string text = std::string(s.before) + "alpha=" + v.written;
      SCOPED_TRACE(std::string(s.keyword) + " " + text);
      Arena arena;
      const ParseOutcome out = parse(arena, s.keyword, text.c_str());
      ASSERT_TRUE(out.ok()) << out.error.expected;
      EXPECT_EQ(out.node->options[alpha->slot].kind, kSlotNumber);
      // The comparison is exact, also for 0.1 and -0.1, which have no exact double value. The
      // parser therefore has to round a decimal to the same double as the compiler does for the
      // literal in the table.
      EXPECT_EQ(out.node->options[alpha->slot].value, v.value);
    }
  }
}

// DF= in every statement that takes it reads any number from 0 to the
// largest double (once DF=1e305 was refused while the reference said "at
// least 0"); a number outside that range is refused with the range in the
// message, one beyond the double range as too large a number.
TEST(StatementParser, DfOfEveryStatementTakesEveryNumberUpToTheLargestDouble) {
  const struct {
    const char* keyword;
    const char* before;  // the statement's text before DF=
  } statements[] = {{"LSMEANS", "a / "},
                    {"SLICE", "a*b / "},
                    {"LSMESTIMATE", "a 1 -1 / "},
                    {"ESTIMATE", "a 1 -1 / "},
                    {"SCORE", ""}};
  // The same guard as for ALPHA=: a statement that takes DF= and is missing from the list makes
  // the scan fail.
  std::set<std::string> listed;
  for (const auto& s : statements) listed.insert(s.keyword);
  for (const qor::parser::StatementEntry& e : qor::parser::statement_table()) {
    if (qor::parser::find_option(e.options, "DF") != nullptr) {
      EXPECT_EQ(listed.count(e.keyword), 1u) << e.keyword << " takes DF= and is not listed";
    }
  }
  // The last text has 17 significant digits, enough to name one double without doubt, so it must
  // read back as DBL_MAX itself and not overflow. 1e300 and 1e305 make sure that no lower limit
  // comes into play before it.
  const struct {
    const char* written;
    double value;
  } values[] = {{"0", 0.0},       {"24", 24.0},     {"1e12", 1e12},
                {"1e300", 1e300}, {"1e305", 1e305}, {"1.7976931348623157e308", DBL_MAX}};
  // The two refusals come from different checks. -1 is a proper number that fails the range of DF,
  // so the message names the option. 1e309 has no finite double value, so there is nothing to hold
  // against a range and the message speaks of the number's size only.
  const struct {
    const char* written;
    const char* expected;
  } refused[] = {{"-1", "a number for DF in its range from 0 to 1.79769e+308"},
                 {"1e309", "a number of at most 1.79769e+308 in size"}};
  for (const auto& s : statements) {
    const qor::parser::StatementEntry* entry = qor::parser::find_statement(s.keyword);
    ASSERT_NE(entry, nullptr) << s.keyword;
    const qor::parser::OptionEntry* df = qor::parser::find_option(entry->options, "DF");
    ASSERT_NE(df, nullptr) << s.keyword;
    for (const auto& v : values) {
      const std::string text = std::string(s.before) + "df=" + v.written;
      SCOPED_TRACE(std::string(s.keyword) + " " + text);
      Arena arena;
      const ParseOutcome out = parse(arena, s.keyword, text.c_str());
      ASSERT_TRUE(out.ok()) << out.error.expected;
      EXPECT_EQ(out.node->options[df->slot].kind, kSlotNumber);
      EXPECT_EQ(out.node->options[df->slot].value, v.value);
    }
    for (const auto& r : refused) {
      const std::string text = std::string(s.before) + "df=" + r.written;
      SCOPED_TRACE(std::string(s.keyword) + " " + text);
      Arena arena;
      const ParseOutcome out = parse(arena, s.keyword, text.c_str());
      ASSERT_FALSE(out.ok());
      // The token is the whole number as written, with its sign or exponent, not the character
      // where reading stopped.
      EXPECT_EQ(out.error.token, r.written);
      // Here the whole message is compared, not a part, so both the wording and the printed limits
      // are fixed by this test.
      EXPECT_EQ(out.error.expected, r.expected);
    }
  }
}

// A name written with points, as other programs name variables, is given
// with the error at its first point; points with blanks around them are not
// one name.
TEST(StatementParser, SyntaxErrorsAtAPointNameTheNameWrittenWithPoints) {
  const struct {
    const char* keyword;
    const char* text;
    const char* dotted;
  } cases[] = {
      {"MODEL", "y = a yrs.service", "yrs.service"},
      {"MODEL", "y = a yrs.since.phd b", "yrs.since.phd"},
      {"CLASS", "rank yrs.service", "yrs.service"},
      {"LSMEANS", "a / at yrs.service=10", "yrs.service"},
      {"MODEL", "y = a yrs . service", ""},
      {"MODEL", "y = a yrs. service", ""},
      {"MODEL", "y = a / nosuch", ""},
  };
  for (const auto& c : cases) {
    Arena arena;
    SCOPED_TRACE(std::string(c.keyword) + " " + c.text);
    const ParseOutcome out = parse(arena, c.keyword, c.text);
    // These texts must remain errors: the dotted name only helps to explain the refusal, it does
    // not make such a name valid.
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error.dotted_name, c.dotted);
  }
}

TEST(StatementParser, OutOfMemoryIsReportedNotACrash) {
  // Each round lets one more allocation succeed, from none up to five, so the failure hits a
  // different place in the parser each time. It relies on the statement needing at least six
  // allocations; a parser that needs fewer would succeed in a late round and fail the test.
  for (int allow = 0; allow < 6; ++allow) {
    Arena arena;
    int left = allow;
    // The counter is captured by reference and goes down on each call. With allow = 2 the first
    // two calls get memory and the third gets null, as does each later one, because the counter
    // stays at or below zero. A parser that carries on after one null gets no memory by luck.
    const qor::parser::ZeroedAllocator tight = [&](size_t n) -> void* {
      return left-- > 0 ? arena(n) : nullptr;
    };
    const ParseOutcome out =
        qor::parser::parse_statement("ESTIMATE", "'x' a 1 -1, 'y' b 1", 1, tight);
    EXPECT_FALSE(out.ok()) << allow;
    // The text itself has no syntax error, so the outcome must say that memory was the cause; a
    // plain failure is not enough.
    EXPECT_TRUE(out.out_of_memory) << allow;
  }
}

// A name list is a chain of chunks. The total count lies in the slot, while each chunk carries the
// index of its last name, counted from 0 over the whole list. A reader finds the chunk of a name
// by walking until last_index reaches it.
TEST(StatementParser, LongNameListsComeOutInChunksTheEngineReadsInOrder) {
  std::string text;
  std::vector<std::string> names;
  for (int i = 0; i < 120; ++i) {
    names.push_back("variable_number_" + std::to_string(i));
    text += names.back() + " ";
  }
  Arena arena;
  const ParseOutcome out = parse(arena, "CLASS", text.c_str());
  ASSERT_TRUE(out.ok());
  const StatementOptionSlot& s = out.node->options[1];
  EXPECT_EQ(s.count, 120);
  EXPECT_EQ(texts(s), names);
  int chunks = 0;
  // Starting from -1 makes the first chunk hold at least the name with index 0. As last_index must
  // then grow strictly, no chunk may be empty or out of order.
  int32_t last = -1;
  for (const auto* c = static_cast<const ParsedNameList*>(s.list); c != nullptr; c = c->next) {
    EXPECT_GT(c->last_index, last);
    last = c->last_index;
    ++chunks;
  }
  // Makes sure that the list really was split. If a chunk ever grows to hold 120 names this fails,
  // and the test needs a longer list to cover the chain again.
  EXPECT_GT(chunks, 1);
  // 120 names counted from 0 end at index 119.
  EXPECT_EQ(last, 119);
}

// Every option of every table is reached by its least abbreviation and by its
// full name, and one character less than the least abbreviation reaches
// another option or none.
void check_table(std::span<const qor::parser::OptionEntry> table, const std::string& where) {
  using qor::parser::find_option;
  // The loop must bind by reference: the lookups return a pointer into the table, and the checks
  // compare it with the address of o. Comparing addresses also finds two entries that share a
  // name, because the lookup can return only one of them.
  for (const auto& o : table) {
    const std::string name(o.name);
    // An ASSERT in a void function leaves only this call of check_table. It keeps the lengths for
    // substr sensible below, while the caller goes on with its next table.
    ASSERT_GE(o.min, 1u) << where << " " << name;
    ASSERT_LE(o.min, name.size()) << where << " " << name;
    EXPECT_LE(o.slot, qor::parser::kMaxSlot) << where << " " << name;
    // A node has 40 option bytes, so a byte index of 40 or more would set a bit outside of them.
    EXPECT_LT(o.byte, 40) << where << " " << name;
    EXPECT_EQ(find_option(table, name), &o) << where << " " << name;
    // If two options of one table both claim the same shortest form, the lookup returns one entry
    // for both, and the other one fails here.
    EXPECT_EQ(find_option(table, name.substr(0, o.min)), &o) << where << " " << name;
    // With a least length of 1, one character less would be the empty text, which is no
    // abbreviation to look up.
    if (o.min > 1) {
      EXPECT_NE(find_option(table, name.substr(0, o.min - 1)), &o) << where << " " << name;
    }
    // A keyword after the equals sign has a least abbreviation of its own, as SIM for SIMULATE. It
    // can also name two slots, so both are held to the limit.
    for (const auto& c : o.choices) {
      const std::string w(c.word);
      EXPECT_EQ(qor::parser::find_choice(o.choices, w.substr(0, c.min)), &c) << where << " " << w;
      EXPECT_LE(c.slot, qor::parser::kMaxSlot) << where << " " << w;
      EXPECT_LE(c.arg_slot, qor::parser::kMaxSlot) << where << " " << w;
      EXPECT_LT(c.byte, 40) << where << " " << w;
      // A choice can have options of its own in parentheses, like SEED= in adjust=sim(seed=77).
      // The call goes down until a table is empty, and the path grows with each level so that a
      // failure can be located.
      check_table(c.sub, where + " " + name + "=" + w);
    }
    check_table(o.sub, where + " " + name);
  }
}

// Three tables are covered: the statements, the kinds of EFFECT with their options, and the
// procedure options. A new entry in any of them is checked without a change here.
TEST(StatementTable, EveryOptionIsReachedByItsLeastAbbreviation) {
  for (const auto& s : qor::parser::statement_table()) {
    check_table(s.options, s.keyword);
    EXPECT_EQ(qor::parser::find_statement(std::string(s.keyword).substr(0, s.min)), &s)
        << s.keyword;
  }
  for (const auto& k : qor::parser::effect_kind_table()) check_table(k.options, k.word);
  check_table(qor::parser::procedure_option_table(), "PROC");
}

// This watches the table; the cases storex and itemstores further down watch the parser, which
// refuses a written option that begins like a store option but is none.
TEST(StatementTable, OnlyTheOutputStoreOptionsBeginWithStore) {
  // The engine makes an output store of any procedure option whose name
  // begins with STORE or ITEMSTORE.
  for (const auto& o : qor::parser::procedure_option_table()) {
    const std::string n(o.name);
    // rfind with position 0 can match only at the start of the name, so this is a test for a
    // prefix that does not search the rest.
    if (n.rfind("STORE", 0) == 0 || n.rfind("ITEMSTORE", 0) == 0) {
      EXPECT_TRUE(n == "STORE" || n == "ITEMSTORE") << n;
    }
  }
}

TEST(StatementTable, TheNineKindsCarryTheStampAndTheOthersDoNot) {
  const std::set<std::string> post_fit = {"SHOW",     "TEST",  "LSMEANS",    "SLICE", "LSMESTIMATE",
                                          "ESTIMATE", "SCORE", "EFFECTPLOT", "CODE"};
  for (const auto& s : qor::parser::statement_table()) {
    // Both sides are truth values, so the check works in two directions: a listed statement
    // without the stamp fails, and so does a stamped one that is not listed.
    EXPECT_EQ(s.stamped, post_fit.count(s.keyword) == 1) << s.keyword;
  }
}

// The procedure statement's options, read at the byte positions the store
// code reads.
std::string counted_at(const OptionValues* v, size_t offset) {
  // The fields are read by byte offset and not by member name on purpose of the check: a member
  // that moves within OptionValues would still compile, but is found here.
  const auto* base = reinterpret_cast<const unsigned char*>(v);
  const CountedText* t = nullptr;
  // Only the pointer is copied, and memcpy does it without any demand on alignment or type at that
  // offset. The text it points to stays in the arena.
  std::memcpy(&t, base + offset, sizeof t);
  // The text is taken by its length, so no ending zero is needed. The marker for a null pointer
  // keeps "no name written" apart from an empty name.
  return t == nullptr ? std::string("<none>") : std::string(t->text, t->length);
}

// The options form a chain in the order written, with names in upper case whatever the spelling:
// Store= becomes STORE. A two-part name is split, with the member at offset 40 and the library at
// offset 160, so work.a gives A and WORK. A flag without a value, like NOPRINT, takes a place in
// the chain too.
TEST(ProcedureOptions, OptionsBecomeTheChainWithTheirValuesWhereTheStoreReadsThem) {
  Arena arena;
  const auto out = qor::parser::parse_procedure_options(
      "korvel", "data=work.a Store=mylib.model(label='My ''best'' model') noprint itemstore=m2", 1,
      arena.allocator());
  ASSERT_FALSE(out.failed) << out.error.token << " " << out.error.expected;
  std::vector<std::string> names;
  for (const StatementOption* o = out.first; o != nullptr; o = o->next) {
    // The name is a field of 32 characters padded with blanks, so it is copied by length and
    // trimmed on the next line. For a field of blanks only, find_last_not_of gives npos, and npos
    // + 1 is 0, which erases everything.
    names.emplace_back(o->name, 32);
    names.back().erase(names.back().find_last_not_of(' ') + 1);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"DATA", "STORE", "NOPRINT", "ITEMSTORE"}));
  const StatementOption* data = out.first;
  const StatementOption* store = data->next;
  // Two steps from STORE, as NOPRINT lies between them.
  const StatementOption* item = store->next->next;
  EXPECT_EQ(counted_at(data->values, 40), "A");
  EXPECT_EQ(counted_at(data->values, 160), "WORK");
  EXPECT_EQ(data->flags, 0);
  EXPECT_EQ(counted_at(store->values, 40), "MODEL");
  EXPECT_EQ(counted_at(store->values, 160), "MYLIB");
  EXPECT_EQ(store->flags & kOptionFlagLabel, kOptionFlagLabel);
  const char* label = nullptr;
  // The label at offset 136 is a plain zero-ended string, not a counted text like the names. It
  // keeps its case, and each doubled quote has become one.
  std::memcpy(&label, reinterpret_cast<const unsigned char*>(store->values) + 136, sizeof label);
  EXPECT_STREQ(label, "My 'best' model");
  EXPECT_EQ(counted_at(item->values, 40), "M2");
  EXPECT_EQ(counted_at(item->values, 160), "<none>");  // no library written
  // No selection lists were written: both counts are 0.
  int32_t exclude = -1, include = -1;
  // Both variables start at -1, so a 0 below must have come from the option values.
  std::memcpy(&exclude, reinterpret_cast<const unsigned char*>(store->values) + 80, 4);
  std::memcpy(&include, reinterpret_cast<const unsigned char*>(store->values) + 104, 4);
  EXPECT_EQ(exclude, 0);
  EXPECT_EQ(include, 0);
}

// Codes may be separated by commas, blanks or both, and the lists and the label may come in any
// order: (2, 3 6) becomes -2, -3, -6. Each list is a count with a pointer 8 bytes after it, at 80
// and 88 for EXCLUDE and at 104 and 112 for INCLUDE.
TEST(ProcedureOptions, StoreMemberListsAreWrittenAsNegativeCodes) {
  Arena arena;
  const auto out = qor::parser::parse_procedure_options(
      "korvel", "store=m(include=(2, 3 6) label='x' exclude=(24))", 1, arena.allocator());
  ASSERT_FALSE(out.failed) << out.error.token << " " << out.error.expected;
  const auto* base = reinterpret_cast<const unsigned char*>(out.first->values);
  auto list_at = [&](size_t count_at, size_t ref_at) {
    int32_t n = 0;
    const int32_t* codes = nullptr;
    std::memcpy(&n, base + count_at, 4);
    std::memcpy(&codes, base + ref_at, sizeof codes);
    // The codes are copied by the stored count, since the list has no end mark. The copy is made
    // while the arena is still alive.
    return std::vector<int32_t>(codes, codes + n);
  };
  EXPECT_EQ(list_at(104, 112), (std::vector<int32_t>{-2, -3, -6}));
  EXPECT_EQ(list_at(80, 88), (std::vector<int32_t>{-24}));
  EXPECT_EQ(out.first->flags & kOptionFlagLabel, kOptionFlagLabel);
}

// The member codes are tried just outside both ends of 1 to 27 and with a fraction. A bad store
// name is reported whole, as a.b.c, while an unknown option beginning with STORE is reported in
// upper case.
TEST(ProcedureOptions, BadOptionsAreSyntaxErrors) {
  struct E {
    const char* text;
    const char* token;
    const char* expected;
  };
  const E cases[] = {
      {"store=", "the end of the statement", "an item store name: MEMBER or LIBRARY.MEMBER"},
      {"store", "the end of the statement", "= after STORE"},
      {"data=longlibrary.x", "longlibrary", "the library at most 8 characters"},
      // What a name must be, said at the name as written.
      {"store=a.b.c", "a.b.c", "an item store name: MEMBER or LIBRARY.MEMBER, of letters, digits"},
      {"store=s.1abc", "s.1abc", "not starting with a digit"},
      {"instore=s.", "s.", "an item store name"},
      {"data=2x", "2", "a data set name: MEMBER or LIBRARY.MEMBER"},
      {"store=m(title='x')", "title", "LABEL="},
      {"store=m(label=x)", "x", "a quoted label"},
      {"opt=", "the end of the statement", "a value after OPT="},
      {"storex=x", "STOREX", "STORE= or ITEMSTORE="},
      {"itemstores", "ITEMSTORES", "STORE= or ITEMSTORE="},
      {"store=m(include=(0))", "0", "a member code from 1 to 27"},
      {"store=m(include=(28))", "28", "a member code from 1 to 27"},
      {"store=m(exclude=(2.5))", "2.5", "a member code from 1 to 27"},
      {"store=m(exclude=3)", "3", "( before the member codes"},
  };
  for (const E& e : cases) {
    Arena arena;
    const auto out = qor::parser::parse_procedure_options("QPO", e.text, 3, arena.allocator());
    ASSERT_TRUE(out.failed) << e.text;
    // A failure hands out no half-built chain, even if the error comes late, as in
    // store=m(label=x), where the name was already read.
    EXPECT_EQ(out.first, nullptr);
    // The statement is PROC followed by the procedure name given to the call.
    EXPECT_EQ(out.error.statement, "PROC QPO") << e.text;
    EXPECT_EQ(out.error.token, e.token) << e.text;
    EXPECT_NE(out.error.expected.find(e.expected), std::string::npos)
        << e.text << ": " << out.error.expected;
  }
}

// The step driver hands the statements to the procedure as a node chain, in
// the order written; a syntax error ends that step with 3000 and the next
// step still runs.
class StepStatements : public ::testing::Test {
 protected:
  void SetUp() override {
    qor::register_builtin_procedures();
    kelvorin_test::start_static_module(session_);
    // The factory captures this, which is valid only while the present fixture lives. GoogleTest
    // makes a new fixture for every test, so the registration has to be repeated in SetUp.
    qor::register_procedure("STMTPROC", [this] {
      return std::make_unique<kelvorin_test::FunctionProcedure>(
          qor::ProcedureSyntax{{"DATA", "STORE"},
                               {"CLASS", "MODEL", "LSMEANS", "ESTIMATE", "SHOW"}},
          [this](qor::StepRun&) {
            ++runs_;
            // Cleared at each run, so seen_ describes the last step that reached the procedure,
            // while runs_ counts all of them.
            seen_.clear();
            for (const StatementNode* n = host_current_task()->statements->first; n != nullptr;
                 n = n->next) {
              // The keyword is copied into a string of its own, cut at the first padding blank,
              // because the tests look at it after the program has ended and must not follow the
              // node then.
              std::string k(n->keyword, 32);
              seen_.push_back(k.substr(0, k.find(' ')));
            }
            count_ = host_current_task()->statements->count;
            const auto* opt =
                static_cast<const StatementOption*>(host_current_task()->procedure_options);
            // Five characters are kept so that the padding shows: DATA comes out with one blank
            // behind it. A step without options has a null chain and gives an empty text.
            first_option_ = opt != nullptr ? std::string(opt->name, 5) : "";
          });
    });
  }
  // Whether some line of the log holds every one of the parts.
  bool logged(std::initializer_list<const char*> parts) {
    for (const std::string& l : session_.log().lines()) {
      bool all = true;
      // All parts must be found in the same line; parts spread over several messages do not count.
      for (const char* p : parts) all = all && l.find(p) != std::string::npos;
      if (all) return true;
    }
    return false;
  }
  qor::Session session_;
  int runs_ = 0;
  int count_ = 0;
  std::vector<std::string> seen_;
  std::string first_option_;
};

// Covers the path from program text to procedure: an abbreviated LSMEAN arrives under its full
// name, the count in the statement list agrees with the chain, and SHOW stays before ESTIMATE as
// written.
TEST_F(StepStatements, TheProcedureSeesItsStatementsInOrder) {
  const int failures =
      qor::run_program(session_,
                       "proc stmtproc data=work.a store=work.m;\n"
                       "  class a b;\n  model y = a b a*b;\n  lsmean a / diff;\n  show all;\n"
                       "  estimate 'x' a 1 -1;\nrun;\n");
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(runs_, 1);
  EXPECT_EQ(seen_, (std::vector<std::string>{"CLASS", "MODEL", "LSMEANS", "SHOW", "ESTIMATE"}));
  EXPECT_EQ(count_, 5);
  EXPECT_EQ(first_option_, "DATA ");
}

// An adjustment the statement does not take is a syntax error: the step
// ends with 3000 before the procedure runs any statement.
TEST_F(StepStatements, AnAdjustmentTheStatementDoesNotTakeEndsTheStepBeforeItRuns) {
  const int failures = qor::run_program(session_,
                                        "proc stmtproc store=work.m;\n  class a;\n"
                                        "  lsmeans a / adjust=dunnett;\n"
                                        "  estimate 'x' a 1 -1 / adjust=dunnett;\nrun;\n");
  EXPECT_EQ(failures, 1);
  // The procedure is never entered: the statements of a step are all parsed before it runs, so
  // none of them takes effect.
  EXPECT_EQ(runs_, 0);
  EXPECT_TRUE(logged({"ESTIMATE", "line 4", "dunnett", "ADJUST (BON"}));
  EXPECT_EQ(session_.log().find(qor::kGroupHost, qor::kMsgStatementSyntax).size(), 1u);
  // The syntax error is the one message of the problem: the step's code line
  // is not printed after it.
  EXPECT_EQ(session_.log().count(qor::kGroupHostError, 3000) +
                session_.log().find(qor::kGroupHost, qor::kMsgStepErrorCode).size(),
            0u);
}

TEST_F(StepStatements, ASyntaxErrorEndsItsStepWith3000AndTheNextStepRuns) {
  const int failures =
      qor::run_program(session_,
                       "proc stmtproc;\n  class a;\n  lsmeans a / adjust=guess;\nrun;\n"
                       "proc stmtproc;\n  show all;\nrun;\n");
  // One failure for two steps: the return value counts the step with the error and not the one
  // that ran after it.
  EXPECT_EQ(failures, 1);
  EXPECT_EQ(runs_, 1);  // only the second step reached its procedure
  // The first step's CLASS must not turn up here; the second step starts with a statement list of
  // its own.
  EXPECT_EQ(seen_, (std::vector<std::string>{"SHOW"}));
  const auto errors = session_.log().find(qor::kGroupHost, qor::kMsgStatementSyntax);
  ASSERT_EQ(errors.size(), 1u);
  const std::string line = session_.log().lines().at(0);
  EXPECT_TRUE(logged({"LSMEANS", "line 3", "guess", "ADJUST"}));
  // The syntax error is the one message of the problem.
  EXPECT_EQ(session_.log().count(qor::kGroupHostError, 3000) +
                session_.log().find(qor::kGroupHost, qor::kMsgStepErrorCode).size(),
            0u);
}

}  // namespace
