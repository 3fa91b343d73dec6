// The post-fit statements' tables: what each written option puts into the
// option bits and slots of the statement node, per statement: ESTIMATE and
// LSMESTIMATE rows with brackets and in-row divisors, LSMEANS and SLICE
// differences, joint tests, plots and slice-by values, the ADJUST words each
// statement takes, CODE's catalog entry and EFFECTPLOT's type, plot
// variables, AT values, slots and bits.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/statements.h"
#include "qorhost/parser/statement_parser.h"
#include "qorhost/parser/statement_table.h"
#include "tests/parser/parsed_node.h"

namespace {

using namespace parser_test;

// An ESTIMATE statement is flattened into parallel lists, and the boundaries are kept as running
// totals rather than as lengths. Slot 11 gives per effect where its values end in slot 10, slot 13
// how many brackets have been read so far, and slot 14 where each bracket's values end in slot 10.
// Slots 15, 18 and 19 do the same per row for labels, divisors and effects. An entry that adds
// nothing repeats the previous total, so a reader takes the difference of two neighbours to get a
// count.
TEST(PostFitTables, EstimateRowsWithBracketsAndDivisors) {
  // In the first case a*b puts its bracket values 2 3 and 1 1 into slot 10 and x adds its number
  // 2, so the effect ends are 4, 5 and 5: c [0.5] has a coefficient but no selecting values. The
  // brackets end at 2, 4 and 5, the last one empty but placed after the number of x. Slot 13 reads
  // 2, 2, 3 because x has no bracket, and slot 19 reads 2, 3 because the first row holds two
  // effects and the second one.
  const Case cases[] = {
      // Brackets: coefficient, then the selecting values; positional numbers
      // of another occurrence go to the same value list.
      {"ESTIMATE",
       "'b' a*b [1, 2 3] [-1, 1 1] x 2, c [0.5] / e",
       "ESTIMATE",
       {{0, 0x40}},
       {{6, kSlotEffectList, {"a*b", "x", "c"}},
        {10, kSlotNumberList, {}, {2, 3, 1, 1, 2}},
        {11, kSlotIntList, {}, {4, 5, 5}},
        {12, kSlotNumberList, {}, {1, -1, 0.5}},
        {13, kSlotIntList, {}, {2, 2, 3}},
        {14, kSlotIntList, {}, {2, 4, 5}},
        {15, kSlotIntList, {}, {1, 1}},
        {16, kSlotTextList, {"b"}},
        {19, kSlotIntList, {}, {2, 3}}}},
      // DIVISOR= inside a row: per row the cumulative count of divisors.
      {"ESTIMATE",
       "a 1 -1 divisor=2, b 1 div=3 divisor=4, c 1",
       "ESTIMATE",
       {},
       {{6, kSlotEffectList, {"a", "b", "c"}},
        {10, kSlotNumberList, {}, {1, -1, 1, 1}},
        {11, kSlotIntList, {}, {2, 3, 4}},
        {15, kSlotIntList, {}, {0, 0, 0}},
        {16, kSlotTextList, {}},
        {17, kSlotNumberList, {}, {2, 3, 4}},
        {18, kSlotIntList, {}, {1, 3, 3}},
        {19, kSlotIntList, {}, {1, 2, 3}}}},
      // The estimate options beyond the common ones: per-row df off, no fill, categories,
      // step-down, simulation and joint settings, sample plots.
      {"ESTIMATE",
       "a 1 / norowdf nofill category=('lo' 'hi') adjdfe=source "
       "stepdown(report logical=3 int2=90 flag2 flag3) "
       "adjust=simulate(int=40 threads nothreads) joint(nsamp=500) "
       "plots=(distplot(nohist normal nokernel unpack nobox nrows=2 ncols=3) "
       "boxplot(orient=horizontal groups=4))",
       "ESTIMATE",
       {{0, 0x10}, {2, 0x7e}, {3, 0x03}, {4, 0x33}, {5, 0x03}, {6, 0x70}},
       {{6, kSlotEffectList, {"a"}},
        {10, kSlotNumberList, {}, {1}},
        {11, kSlotIntList, {}, {1}},
        {15, kSlotIntList, {}, {0}},
        {16, kSlotTextList, {}},
        {19, kSlotIntList, {}, {1}},
        {21, kSlotIntList, {}, {-5}},
        {22, kSlotNumber, {}, {3}},
        {23, kSlotNumber, {}, {90}},
        {27, kSlotNumber, {}, {40}},
        {31, kSlotTextList, {"lo", "hi"}},
        {32, kSlotNumber, {}, {500}},
        {35, kSlotNumber, {}, {2}},
        {36, kSlotNumber, {}, {3}},
        {37, kSlotNumber, {}, {2}},
        {38, kSlotNumber, {}, {4}}}},
      // ADJDFE=ROW is the per-comparison bit; CATEGORY=ALL and SEPARATE are
      // bits; PLOTS=ALL asks for both sample plots.
      {"ESTIMATE",
       "a 1 / adjdfe=row category=all plots=all",
       "ESTIMATE",
       {{1, 0x01}, {3, 0x02 | 0x04}, {5, 0x08}},
       {{6, kSlotEffectList, {"a"}},
        {10, kSlotNumberList, {}, {1}},
        {11, kSlotIntList, {}, {1}},
        {15, kSlotIntList, {}, {0}},
        {16, kSlotTextList, {}},
        {19, kSlotIntList, {}, {1}}}},
  };
  // A failed ASSERT inside expect_node returns from that helper alone, so the remaining cases
  // still run. Slots not listed must be empty, which is why a row without a label still lists slot
  // 16: the parser stores a present list with no texts there.
  for (const Case& c : cases) expect_node(c);
  // The node and its lists lie in the arena's blocks, so the arena has to stay in scope for as
  // long as the outcome is read.
  Arena arena;
  const ParseOutcome sep = parse(arena, "ESTIMATE", "a 1 / category=separate");
  ASSERT_TRUE(sep.ok());
  // CATEGORY=SEPARATE is held as a bit alone. The category list of slot 31 is filled when quoted
  // levels are written, as with 'lo' 'hi' above, so here it has to stay empty.
  EXPECT_EQ(sep.node->option_bits[3], 0x08);
  EXPECT_EQ(sep.node->options[31].kind, kSlotEmpty);
}

// LSMESTIMATE names one effect for the whole statement, so the ends in slots 11 and 13 run per row
// instead of per effect, and there is no slot 19.
TEST(PostFitTables, LsmestimateRowsMarginsAndAt) {
  // In the first case row 'x' puts the bracket values 1 2 and 2 2 into slot 10 and row 'y' its
  // plain numbers 1 -1, so the rows end at 4 and 6. The bracket total stays 2 for the second row,
  // and so does the divisor total of 1, since 'y' has neither. AT splits into the name in slot 7
  // and the value in slot 8, and the data set name is stored in upper case.
  const Case cases[] = {
      {"LSMESTIMATE",
       "a*b 'x' [1, 1 2] [-1, 2 2] divisor=2, 'y' 1 -1 / at z=1.5 om=work.m bylevel e",
       "LSMESTIMATE",
       {{1, 0x80 | 0x20 | 0x40}, {5, 0x01}},
       {{6, kSlotEffectList, {"a*b"}},
        {7, kSlotNameList, {"z"}},
        {8, kSlotNumberList, {}, {1.5}},
        {9, kSlotDataSet, {"WORK.M"}},
        {10, kSlotNumberList, {}, {1, 2, 2, 2, 1, -1}},
        {11, kSlotIntList, {}, {4, 6}},
        {12, kSlotNumberList, {}, {1, -1}},
        {13, kSlotIntList, {}, {2, 2}},
        {14, kSlotIntList, {}, {2, 4}},
        {15, kSlotIntList, {}, {1, 2}},
        {16, kSlotTextList, {"x", "y"}},
        {17, kSlotNumberList, {}, {2}},
        {18, kSlotIntList, {}, {1, 1}}}},
      // OM alone: margins from the model's own data, no data set slot.
      {"LSMESTIMATE",
       "a 1 -1 / om",
       "LSMESTIMATE",
       {{1, 0x20}},
       {{6, kSlotEffectList, {"a"}},
        {10, kSlotNumberList, {}, {1, -1}},
        {11, kSlotIntList, {}, {2}},
        {15, kSlotIntList, {}, {0}},
        {16, kSlotTextList, {}}}},
  };
  for (const Case& c : cases) expect_node(c);
}

// The DIFF word becomes a negative code, stored as a list of one integer in slot 10 and not as a
// number slot. The same slot number holds coefficients in ESTIMATE and LSMESTIMATE, so a slot can
// be read only together with its statement.
TEST(PostFitTables, LsmeansDiffWordsAreTheTypesTheDifferencesRead) {
  struct D {
    const char* text;
    int32_t type;
  };
  // CONTROLU and CONTROLL are written here with a control level, while plain CONTROL stands
  // without one; the type code does not depend on whether a level follows.
  const D cases[] = {
      {"a / diff=all", -1},           {"a / diff=control", -2},
      {"a / diff=controlu('1')", -3},  // levels above the control, upper-tailed
      {"a / diff=controll('1')", -4},  // levels below the control
      {"a / diff=anom", -5},
  };
  for (const D& d : cases) {
    Arena arena;
    const ParseOutcome out = parse(arena, "LSMEANS", d.text);
    ASSERT_TRUE(out.ok()) << d.text;
    // The mask looks at the difference bit alone and leaves the rest of the byte open. The slots
    // holding the control levels are checked in a test of their own.
    EXPECT_EQ(out.node->option_bits[1] & 0x10, 0x10) << d.text;
    EXPECT_EQ(ints(out.node->options[10]), std::vector<int32_t>{d.type}) << d.text;
  }
}

// The joint test is built up from separate bits: JOINT alone sets 0x80 of byte 3, CHISQ adds 0x40
// to it, and PAIRWISE sets 0x01 of byte 7. Both suboptions together give 0xc0 and 0x01, so neither
// replaces the other. NOJOINT has its own bit in byte 7 and does not merely leave the JOINT bit
// clear.
TEST(PostFitTables, LsmeansJointFormsAndMeans) {
  const Case cases[] = {
      {"LSMEANS", "a / joint", "LSMEANS", {{3, 0x80}}, {{6, kSlotEffectList, {"a"}}}},
      {"LSMEANS", "a / joint(chisq)", "LSMEANS", {{3, 0xc0}}, {{6, kSlotEffectList, {"a"}}}},
      {"LSMEANS",
       "a / joint(pairwise)",
       "LSMEANS",
       {{3, 0x80}, {7, 0x01}},
       {{6, kSlotEffectList, {"a"}}}},
      {"LSMEANS",
       "a / joint(chisq pairwise)",
       "LSMEANS",
       {{3, 0xc0}, {7, 0x01}},
       {{6, kSlotEffectList, {"a"}}}},
      {"SLICE", "a*b / nojoint means", "SLICE", {{7, 0x60}}, {{6, kSlotEffectList, {"a*b"}}}},
      {"LSMEANS", "a / nomeans", "LSMEANS", {{2, 0x01}}, {{6, kSlotEffectList, {"a"}}}},
  };
  for (const Case& c : cases) expect_node(c);
}

// Many of these suboptions are also taken by ESTIMATE, but their values go to other slots: NROWS=
// is slot 23 here and 35 there, and INT= of SIMULATE is slot 16 here and 27 there. A change to one
// statement's table therefore does not carry over to the other.
TEST(PostFitTables, LsmeansPlotsStepdownSimulationAndMargins) {
  // Word values are stored as numbers, so ORIENT=HORIZONTAL is the 2 in slot 25. SLICEBY= and
  // PLOTBY= of the mean plot are effect lists even with a single variable. In the second case ALL
  // and NONE are written together and the node keeps what both set; the parser does not settle the
  // contradiction.
  const Case cases[] = {
      {"LSMEANS",
       "a*b / plots=(meanplot(cl clband join ascending ilink sliceby=a plotby=b) "
       "diffplot(noabs center nolines) "
       "distplot(nohist normal nokernel unpack nobox nrows=2 ncols=2) "
       "boxplot(orient=horizontal groups=3) linesplot(width=1.5 height=2)) linestable",
       "LSMEANS",
       {{2, 0x02}, {3, 0x14}, {4, 0x7f}, {5, 0x56}, {6, 0x42}, {7, 0x08}, {8, 0xe0}},
       {{6, kSlotEffectList, {"a*b"}},
        {21, kSlotEffectList, {"a"}},
        {22, kSlotEffectList, {"b"}},
        {23, kSlotNumber, {}, {2}},
        {24, kSlotNumber, {}, {2}},
        {25, kSlotNumber, {}, {2}},
        {26, kSlotNumber, {}, {3}},
        {31, kSlotNumber, {}, {1.5}},
        {32, kSlotNumber, {}, {2}}}},
      {"LSMEANS",
       "a / plots=(meanplot(descending) controlplot anomplot all none)",
       "LSMEANS",
       {{2, 0x02}, {3, 0x04 | 0x08 | 0x20 | 0x01 | 0x02}, {5, 0x80}},
       {{6, kSlotEffectList, {"a"}}}},
      {"LSMEANS",
       "a / adjust=simulate(seed=1 acc=0.01 eps=0.05 int=20 nsamp=1000 report threads "
       "nothreads) stepdown(report logical=2 int2=30 flag2)",
       "LSMEANS",
       {{2, 0xfc}, {7, 0x06}},
       {{6, kSlotEffectList, {"a"}},
        {11, kSlotIntList, {}, {-5}},
        {14, kSlotNumber, {}, {0.01}},
        {15, kSlotNumber, {}, {0.05}},
        {16, kSlotNumber, {}, {20}},
        {17, kSlotNumber, {}, {1}},
        {18, kSlotNumber, {}, {1000}},
        {19, kSlotNumber, {}, {2}},
        {20, kSlotNumber, {}, {30}}}},
      // ADJDFE=ROW is the per-comparison bit, SOURCE (the default) none; OM
      // alone asks for observed margins of the model's own data.
      {"LSMEANS", "a / adjdfe=row", "LSMEANS", {{1, 0x04}}, {{6, kSlotEffectList, {"a"}}}},
      {"LSMEANS", "a / adjdfe=source om", "LSMEANS", {{1, 0x20}}, {{6, kSlotEffectList, {"a"}}}},
      {"LSMEANS",
       "a / om=lib.margins norowdf",
       "LSMEANS",
       {{0, 0x10}, {1, 0x20}},
       {{6, kSlotEffectList, {"a"}}, {9, kSlotDataSet, {"LIB.MARGINS"}}}},
  };
  for (const Case& c : cases) expect_node(c);
}

// SLICEBY= needs two levels of running totals, because an effect can have several value tuples and
// a tuple several texts. Slot 29 gives where each tuple ends among the texts of slot 28, and slot
// 30 how many tuples have been read up to each effect.
TEST(PostFitTables, SliceByEffectsTheirValueTuplesAndCounts) {
  // In the first case the tuples are b1, c1, c2 and the pair a1 b2, which end at 1, 2, 3 and 5.
  // Effect b has one tuple, c two and a*b one, giving totals 1, 3 and 4; the final c has no values
  // and repeats 4. In the second case the number 1 is stored as the text "1". When no effect has
  // values, as in the last case, slots 28 to 30 are absent altogether.
  const Case cases[] = {
      {"SLICE",
       "a*b*c / sliceby=(b='b1' c=('c1', 'c2') a*b='a1' 'b2' c)",
       "SLICE",
       {},
       {{6, kSlotEffectList, {"a*b*c"}},
        {27, kSlotEffectList, {"b", "c", "a*b", "c"}},
        {28, kSlotTextList, {"b1", "c1", "c2", "a1", "b2"}},
        {29, kSlotIntList, {}, {1, 2, 3, 5}},
        {30, kSlotIntList, {}, {1, 3, 4, 4}}}},
      {"SLICE",
       "a*b / sliceby=b=1 diff",
       "SLICE",
       {{1, 0x10}},
       {{6, kSlotEffectList, {"a*b"}},
        {27, kSlotEffectList, {"b"}},
        {28, kSlotTextList, {"1"}},
        {29, kSlotIntList, {}, {1}},
        {30, kSlotIntList, {}, {1}}}},
      {"SLICE",
       "a*b / sliceby=b",
       "SLICE",
       {},
       {{6, kSlotEffectList, {"a*b"}}, {27, kSlotEffectList, {"b"}}}},
  };
  for (const Case& c : cases) expect_node(c);
}

// The control texts are divided among the effects: each takes as many as it
// names variables, the last also what is left; without effects one entry.
TEST(PostFitTables, ControlTextsEndPerEffect) {
  struct C {
    const char* text;
    std::vector<int32_t> ends;
  };
  // In the first case a takes one text, a*b two and c the last one, so the ends are 1, 3 and 4.
  // With a single text for a and a*b the first effect uses it up and the second repeats the end 1.
  // In the third case a names one variable but is also the last effect, so it takes both texts.
  const C cases[] = {
      {"a a*b c / diff=control('a1' 'a2' 'b1' 'c1')", {1, 3, 4}},
      {"a a*b / diff=controlu('a1')", {1, 1}},
      {"a / diff=control('1' '2')", {2}},
      {"a*b(c) / diff=controll('1' '2' '3')", {3}},
      {"/ diff=control('x' 'y')", {2}},
  };
  for (const C& c : cases) {
    Arena arena;
    const ParseOutcome out = parse(arena, "LSMEANS", c.text);
    ASSERT_TRUE(out.ok()) << c.text << ": " << out.error.expected;
    EXPECT_EQ(out.node->options[13].kind, kSlotIntList) << c.text;
    EXPECT_EQ(ints(out.node->options[13]), c.ends) << c.text;
  }
  // CONTROL without levels leaves the slot of the ends empty instead of filling it with zeros, so
  // a reader has to check the slot's kind before using the list.
  Arena arena;
  const ParseOutcome none = parse(arena, "LSMEANS", "a / diff=control");
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(none.node->options[13].kind, kSlotEmpty);
}

// Each ADJUST word is its code in the statement's adjustment slot; ESTIMATE
// and LSMESTIMATE refuse the words of the LS-means families.
TEST(PostFitTables, AdjustWordsPerStatement) {
  struct A {
    const char* word;
    int32_t code;
    bool rows_take;  // ESTIMATE and LSMESTIMATE take it
  };
  // Some words share a code: SMM with GT2, SIMULATE with SIM, and T with NONE, so the node no
  // longer tells which one was written. DEFAULT is stored as an explicit 0, which is different
  // from an absent slot.
  const A words[] = {
      {"tukey", -9, false},  {"default", 0, false},  {"bon", -1, true},     {"sidak", -2, true},
      {"scheffe", -3, true}, {"smm", -4, true},      {"gt2", -4, true},     {"simulate", -5, true},
      {"sim", -5, true},     {"dunnett", -6, false}, {"nelson", -7, false}, {"t", -8, true},
      {"none", -8, true},
  };
  struct S {
    const char* keyword;
    const char* prefix;
    int slot;
    bool rows;
  };
  // Each prefix is a complete statement up to the word, so a refusal can come from the word alone.
  // The row statements need coefficients after the effect for that.
  const S statements[] = {{"LSMEANS", "a / adjust=", 11, false},
                          {"SLICE", "a*b / adjust=", 11, false},
                          {"ESTIMATE", "a 1 -1 / adjust=", 21, true},
                          {"LSMESTIMATE", "a 1 -1 / adjust=", 21, true}};
  for (const S& s : statements) {
    for (const A& w : words) {
      Arena arena;
      const std::string text = std::string(s.prefix) + w.word;
      SCOPED_TRACE(std::string(s.keyword) + " " + text);
      const ParseOutcome out = parse(arena, s.keyword, text.c_str());
      // The error has to give the word as it was written, in lower case, and list the words the
      // statement does take.
      if (s.rows && !w.rows_take) {
        ASSERT_FALSE(out.ok());
        EXPECT_EQ(out.error.statement, s.keyword);
        EXPECT_EQ(out.error.token, w.word);
        EXPECT_NE(out.error.expected.find("a keyword of ADJUST (BON, SIDAK, SCHEFFE, SMM, GT2, "
                                          "SIMULATE, T or NONE)"),
                  std::string::npos)
            << out.error.expected;
        // A refused word has no node to look at, so the slot check below is skipped.
        continue;
      }
      ASSERT_TRUE(out.ok()) << out.error.expected;
      EXPECT_EQ(ints(out.node->options[s.slot]), std::vector<int32_t>{w.code});
    }
  }
}

// The number of parts decides what a dotted name means: a single part is the catalog and not the
// library, and two parts are library and catalog. Parts left out are stored blank with length 0,
// and names are put in upper case. The 32-character entry name fills its field completely, so no
// blank follows it, and the LINESIZE= after it shows that the statement is read on correctly.
TEST(PostFitTables, CodeCatalogEntryParts) {
  const Case cases[] = {
      {"CODE",
       "catalog=mylib.codecat.score.source",
       "CODE",
       {},
       {{12, kSlotCatalog, {"MYLIB", "CODECAT", "SCORE", "SOURCE"}}}},
      {"CODE", "catalog=cat", "CODE", {}, {{12, kSlotCatalog, {"", "CAT", "", ""}}}},
      {"CODE", "cat=lib.cat", "CODE", {}, {{12, kSlotCatalog, {"LIB", "CAT", "", ""}}}},
      {"CODE",
       "catalog=lib.cat.an_entry_name_of_exactly_32_chrs linesize=80",
       "CODE",
       {},
       {{12, kSlotCatalog, {"LIB", "CAT", "AN_ENTRY_NAME_OF_EXACTLY_32_CHRS", ""}},
        {14, kSlotNumber, {}, {80}}}},
  };
  for (const Case& c : cases) expect_node(c);
}

TEST(PostFitTables, EffectPlotTypeWordsAndPlotVariables) {
  // The type is a double because a number slot holds its value as one, even for a code.
  struct T {
    const char* text;
    double type;
  };
  // INTER and INTERACTION are two spellings of code 6. No word in this table gives 5, so the codes
  // cannot be derived from a word's position.
  const T types[] = {{"fit", 1},   {"contour", 2},     {"slicefit", 3},         {"box", 4},
                     {"inter", 6}, {"interaction", 6}, {"mosaic(x=(a b c))", 7}};
  for (const T& t : types) {
    Arena arena;
    const ParseOutcome out = parse(arena, "EFFECTPLOT", t.text);
    ASSERT_TRUE(out.ok()) << t.text << ": " << out.error.expected;
    EXPECT_EQ(out.node->options[2].kind, kSlotNumber) << t.text;
    EXPECT_EQ(out.node->options[2].value, t.type) << t.text;
  }
  // In the long AT list, z=1 3 is one entry with the single code -1 for its run of numbers, and
  // the four words after w are one entry of four codes, ending at 5. CODED takes two codes, -9 and
  // then -1 for its six numbers, so its entry ends at 10. In z=5 max the kind changes from number
  // to word, which makes two entries, both named z. Slots 15 and 17 count only the entries that
  // have numbers or texts: the number runs end at 2, 8 and 9.
  const Case cases[] = {
      // No type word: the automatic choice (slot 2 absent).
      {"EFFECTPLOT", "/ clm", "EFFECTPLOT", {{0, 0x20}}, {}},
      {"EFFECTPLOT", "", "EFFECTPLOT", {}, {}},
      {"EFFECTPLOT",
       "slicefit(x=x sliceby=z=1 3 plotby=w=(2 4 6) y=v)",
       "EFFECTPLOT",
       {},
       {{2, kSlotNumber, {}, {3}},
        {3, kSlotEffectList, {"x"}},
        {4, kSlotEffectList, {"z"}},
        {35, kSlotNumberList, {}, {1, 3}},
        {5, kSlotEffectList, {"w"}},
        {36, kSlotNumberList, {}, {2, 4, 6}},
        {6, kSlotEffectList, {"v"}}}},
      // AT: one entry per run of one kind; the codes, numbers and texts in
      // their lists with their cumulative ends.
      {"EFFECTPLOT",
       "slicefit(x=x at(z=1 3 w=min max mean midrange a='lo' 'hi' b=all c=ref "
       "d=coded(1 0 0, 0 1 0) z=5 max))",
       "EFFECTPLOT",
       {{0, 0x02}},
       {{2, kSlotNumber, {}, {3}},
        {3, kSlotEffectList, {"x"}},
        {13, kSlotTextList, {"z", "w", "a", "b", "c", "d", "z", "z"}},
        {10, kSlotIntList, {}, {-1, -3, -2, -4, -5, -6, -7, -8, -9, -1, -1, -2}},
        {11, kSlotIntList, {}, {1, 5, 6, 7, 8, 10, 11, 12}},
        {14, kSlotNumberList, {}, {1, 3, 1, 0, 0, 0, 1, 0, 5}},
        {15, kSlotIntList, {}, {2, 8, 9}},
        {16, kSlotTextList, {"lo", "hi"}},
        {17, kSlotIntList, {}, {2}}}},
      // AT without parentheses runs to the closing parenthesis.
      {"EFFECTPLOT",
       "fit(x=x at a='lo')",
       "EFFECTPLOT",
       {{0, 0x02}},
       {{2, kSlotNumber, {}, {1}},
        {3, kSlotEffectList, {"x"}},
        {13, kSlotTextList, {"a"}},
        {10, kSlotIntList, {}, {-6}},
        {11, kSlotIntList, {}, {1}},
        {16, kSlotTextList, {"lo"}},
        {17, kSlotIntList, {}, {1}}}},
  };
  for (const Case& c : cases) expect_node(c);
}

// Every EFFECTPLOT option bit by its keyword: byte B, mask 2^k for bit B.k.
TEST(PostFitTables, EffectPlotBits) {
  struct B {
    const char* option;
    int byte;
    uint8_t mask;
  };
  // The table holds the keywords that set a bit and fill no further slot. Other options use the
  // same bytes: AT sets 0x02 of byte 0 and RESIDCUTOFF= sets 0x80 of byte 3, so those masks are
  // taken although they are not listed here.
  const B bits[] = {
      {"obscells", 0, 0x01},   {"nocli", 0, 0x04},     {"noclm", 0, 0x08},
      {"cli", 0, 0x10},        {"clm", 0, 0x20},       {"probs", 1, 0x01},
      {"unpack", 1, 0x02},     {"probsmean", 1, 0x04}, {"smooth", 1, 0x08},
      {"noslice", 1, 0x10},    {"nofit", 1, 0x20},     {"obslabel", 1, 0x40},
      {"useobs", 1, 0x80},     {"legend", 2, 0x01},    {"rate", 2, 0x02},
      {"jitter", 2, 0x04},     {"noobs", 2, 0x08},     {"obs", 2, 0x10},
      {"fringe", 2, 0x20},     {"distance", 2, 0x40},  {"obsrange", 2, 0x80},
      {"datalabels", 3, 0x02}, {"freq", 3, 0x04},      {"freqexpand", 3, 0x08},
      {"noborder", 3, 0x10},   {"nocounts", 3, 0x20},  {"varlabel", 3, 0x40},
  };
  for (const B& b : bits) {
    // Case keeps plain character pointers, and the text built here is a temporary string that
    // lives until the end of this full expression. The call must therefore stay in the same
    // expression; a Case stored in a variable first would point to freed text.
    expect_node({"EFFECTPLOT",
                 (std::string("fit / ") + b.option).c_str(),
                 "EFFECTPLOT",
                 {{b.byte, b.mask}},
                 {{2, kSlotNumber, {}, {1}}}});
  }
}

// Every EFFECTPLOT option slot by its keyword.
TEST(PostFitTables, EffectPlotSlots) {
  struct S {
    const char* option;
    std::vector<SlotCheck> slots;
    // The default is an empty list because most of these options fill a slot without setting a
    // bit.
    std::vector<std::pair<int, uint8_t>> bits = {};
  };
  // Words that stand in for a number get codes of their own: EXTEND=DATA is -1, and CLUSTER=ON and
  // OFF are -1 and -2 beside a written value such as 0.05. A value of 0, as in ALPHA=0 or
  // JITTER(Y=0), makes the slot present and so differs from leaving the option out. JITTER=2 and
  // JITTER(X= Y=) set the same bit but use different slots, and OBS=2 sets the bit of plain OBS as
  // well as slot 34.
  const S cases[] = {
      {"layout=3", {{9, kSlotNumber, {}, {3}}}},
      {"atlen=12", {{12, kSlotNumber, {}, {12}}}},
      {"fixcont=max", {{18, kSlotNumber, {}, {1}}}},
      {"fixcont=midrange", {{18, kSlotNumber, {}, {3}}}},
      {"atorder=ascending", {{19, kSlotNumber, {}, {2}}}},
      {"atorder=descending", {{19, kSlotNumber, {}, {1}}}},
      {"fixclass=all", {{20, kSlotNumber, {}, {1}}}},
      {"alpha=0", {{21, kSlotNumber, {}, {0}}}},
      {"extend=0.2", {{22, kSlotNumber, {}, {0.2}}}},
      {"extend=data", {{22, kSlotNumber, {}, {-1}}}},
      {"gridsize=2", {{23, kSlotNumber, {}, {2}}}},
      {"gridsize=1000", {{23, kSlotNumber, {}, {1000}}}},
      {"boxmode=1", {{24, kSlotNumber, {}, {1}}}},
      {"trace=2", {{25, kSlotNumber, {}, {2}}}},
      {"yview=(0 10)", {{26, kSlotNumber, {}, {0}}, {27, kSlotNumber, {}, {10}}}},
      {"ilink", {{28, kSlotNumber, {}, {1}}}},
      {"noilink", {{28, kSlotNumber, {}, {2}}}},
      {"rows=2 columns=3", {{29, kSlotNumber, {}, {2}}, {30, kSlotNumber, {}, {3}}}},
      {"plotbylen=20", {{31, kSlotNumber, {}, {20}}}},
      {"range=2", {{32, kSlotNumber, {}, {2}}}},
      {"leveloffset=0.05", {{33, kSlotNumber, {}, {0.05}}}},
      {"obs=2", {{34, kSlotNumber, {}, {2}}}, {{2, 0x10}}},
      {"obsdepth=1", {{37, kSlotNumber, {}, {1}}}},
      {"jitter(x=0.1 y=0)",
       {{38, kSlotNumber, {}, {0.1}}, {39, kSlotNumber, {}, {0}}},
       {{2, 0x04}}},
      {"jitter=2", {{41, kSlotNumber, {}, {2}}}, {{2, 0x04}}},
      {"seed=7", {{40, kSlotNumber, {}, {7}}}},
      {"titles=('one' 'two')", {{42, kSlotTextList, {"one", "two"}}}},
      {"estcheck", {{43, kSlotNumber, {}, {1}}}},
      {"noestcheck", {{43, kSlotNumber, {}, {2}}}},
      {"xlabels=('x') ylabels=('y') zlabels=('z')",
       {{44, kSlotTextList, {"x"}}, {45, kSlotTextList, {"y"}}, {48, kSlotTextList, {"z"}}}},
      {"cluster=on", {{46, kSlotNumber, {}, {-1}}}},
      {"cluster=off", {{46, kSlotNumber, {}, {-2}}}},
      {"cluster=0.05", {{46, kSlotNumber, {}, {0.05}}}},
      {"connect=1", {{47, kSlotNumber, {}, {1}}}},
      {"mosaicstat=2", {{49, kSlotNumber, {}, {2}}}},
      {"residcutoff=2.5", {{50, kSlotNumber, {}, {2.5}}}, {{3, 0x80}}},
      {"mosaicadd=-1", {{51, kSlotNumber, {}, {-1}}}},
      {"boxwidth=0.4", {{53, kSlotNumber, {}, {0.4}}}},
      // The cluster grid word is held in the slot itself (kind 2).
      {"clustergrid=yes", {{54, kSlotName, {"YES     "}}}},
  };
  for (const S& c : cases) {
    std::vector<SlotCheck> slots = c.slots;
    // The statement is written with the type word FIT, so slot 2 holds 1 in addition to the
    // option's own slots; without this entry the check for absent slots would fail.
    slots.push_back({2, kSlotNumber, {}, {1}});
    expect_node(
        {"EFFECTPLOT", (std::string("fit / ") + c.option).c_str(), "EFFECTPLOT", c.bits, slots});
  }
}

// These cases fix the place where parsing stops as well as the refusal. The token is the offending
// piece as written, with the sign of a number and the quotes of a string, or the words "the end of
// the statement" when the text runs out.
TEST(PostFitTables, BadPostFitOptionsAreSyntaxErrors) {
  struct E {
    const char* keyword;
    const char* text;
    const char* token;
    const char* expected;  // a part of the expectation
  };
  // GRIDSIZE= refuses 1 and 1001 while the slot test accepts 2 and 1000, which pins both ends of
  // its range. An effect takes either brackets or plain numbers, so mixing them is an error in
  // both orders. X= is known inside the parentheses of a plot type but not after the slash.
  const E cases[] = {
      {"EFFECTPLOT", "fit / gridsize=1", "1", "in its range"},
      {"EFFECTPLOT", "fit / gridsize=1001", "1001", "in its range"},
      {"EFFECTPLOT", "fit / jitter=-0.1", "-0.1", "in its range"},
      {"EFFECTPLOT", "fit / jitter(x=-1)", "-1", "in its range"},
      {"EFFECTPLOT", "fit / jitter(y=-0.5)", "-0.5", "in its range"},
      {"EFFECTPLOT", "wobble(x=a)", "wobble", "a plot type (FIT, CONTOUR, SLICEFIT, BOX"},
      {"EFFECTPLOT", "fit(z=a)", "z", "an option of the EFFECTPLOT statement"},
      {"EFFECTPLOT", "fit(at(z=))", ")", "a value for z"},
      {"EFFECTPLOT", "fit(at(z=lo))", "lo", "a value for z"},
      {"EFFECTPLOT", "fit(at(z=coded 1))", "1", "( after CODED"},
      {"EFFECTPLOT", "fit / cluster=maybe", "maybe", "a keyword of CLUSTER"},
      {"EFFECTPLOT", "fit / yview=(1)", ")", "a number for YVIEW"},
      {"EFFECTPLOT", "fit / x=a", "x", "an option of the EFFECTPLOT statement"},
      {"ESTIMATE", "a [1, ]", "]", "a value after the comma"},
      {"ESTIMATE", "a [x]", "x", "a coefficient after ["},
      {"ESTIMATE", "a [1, 2", "the end of the statement", "a value or ]"},
      {"ESTIMATE", "a [1, 2] 3", "3", "numbers after brackets"},
      {"ESTIMATE", "a 1 foo=2", "foo", "DIVISOR= or a coefficient"},
      {"ESTIMATE", "'x' divisor=2", "divisor", "an effect"},
      {"ESTIMATE", "a 1 divisor=x", "x", "a number for DIVISOR"},
      {"LSMESTIMATE", "a 'x' divisor=2", "divisor", "a coefficient"},
      {"LSMESTIMATE", "a 1 [1, 2]", "[", "brackets after numbers"},
      {"SLICE", "a*b / sliceby=b=", "the end of the statement", "a quoted level value"},
      {"SLICE", "a*b / sliceby=b=('b1' 'b2'", "the end of the statement", ", or )"},
      {"LSMEANS", "a / joint=chisq", "=", "an option name"},
      {"LSMEANS", "a / plots=boxplot(orient=sideways)", "sideways", "a keyword of ORIENT"},
      {"CODE", "catalog=a.b.c.d.e", ".", "at most four parts"},
      {"CODE", "catalog=longlibrary.cat", "longlibrary", "library name of at most 8"},
      {"CODE", "catalog='x'", "'x'", "a catalog name"},
  };
  for (const E& e : cases) {
    Arena arena;
    SCOPED_TRACE(std::string(e.keyword) + " " + e.text);
    const ParseOutcome out = parse(arena, e.keyword, e.text);
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error.statement, e.keyword);
    EXPECT_EQ(out.error.token, e.token);
    // The expectation is searched for a part of its text, so the wording around it may change,
    // while the statement and the token have to match exactly.
    EXPECT_NE(out.error.expected.find(e.expected), std::string::npos) << out.error.expected;
  }
}

}  // namespace
