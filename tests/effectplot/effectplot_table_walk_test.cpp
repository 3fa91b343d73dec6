// Every option slot and bit that the EFFECTPLOT options reader and the cell
// builder read, walked through the host's parser: for each, a statement that
// sets it. A slot or bit the parser cannot set fails here.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "host/statements.h"
#include "tests/parser/parsed_node.h"

namespace {

// The slots the reader reads: the plot type, the plot variables, the AT
// lists, the layout and label widths, the cell builder's defaults (18-20,
// 33), the numbers, the jitter, the text lists, the mosaic settings, the
// box width and the cluster-grid word. 40 is the seed of the statement
// dispatcher; 52 is read by nothing.
const std::set<int> kSlotsRead = {2,  3,  4,  5,  6,  9,  10, 11, 12, 13, 14, 15, 16,
                                  17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29,
                                  30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 41, 42, 43,
                                  44, 45, 46, 47, 48, 49, 50, 51, 53, 54};
// Bits B.k of bytes 0 to 3 the reader reads (3.0 is read by nothing).
const std::set<std::pair<int, int>> kBitsRead = {
    {0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 4}, {0, 5}, {1, 0}, {1, 1}, {1, 2}, {1, 3},
    {1, 4}, {1, 5}, {1, 6}, {1, 7}, {2, 0}, {2, 1}, {2, 2}, {2, 3}, {2, 4}, {2, 5},
    {2, 6}, {2, 7}, {3, 1}, {3, 2}, {3, 3}, {3, 4}, {3, 5}, {3, 6}, {3, 7}};

struct SlotCase {
  int slot;
  const char* text;
  uint8_t kind;  // the kind byte the reader relies on (0: any)
};

const SlotCase kSlotCases[] = {
    {2, "fit", kSlotNumber},
    {3, "fit(x=x)", 0},
    {4, "slicefit(x=x sliceby=z)", 0},
    {5, "slicefit(x=x plotby=z)", 0},
    {6, "contour(x=x y=z)", 0},
    {9, "fit / layout=2", kSlotNumber},
    {10, "fit(x=x at(z=1))", kSlotIntList},
    {11, "fit(x=x at(z=1))", kSlotIntList},
    {12, "fit / atlen=8", kSlotNumber},
    {13, "fit(x=x at(z=1))", 0},
    {14, "fit(x=x at(z=1))", kSlotNumberList},
    {15, "fit(x=x at(z=1))", kSlotIntList},
    {16, "fit(x=x at(a='lo'))", 0},
    {17, "fit(x=x at(a='lo'))", kSlotIntList},
    {18, "fit / fixcont=min", kSlotNumber},
    {19, "fit / atorder=ascending", kSlotNumber},
    {20, "fit / fixclass=all", kSlotNumber},
    {21, "fit / alpha=0.1", kSlotNumber},
    {22, "fit / extend=0.2", kSlotNumber},
    {23, "fit / gridsize=30", kSlotNumber},
    {24, "fit / boxmode=1", kSlotNumber},
    {25, "fit / trace=2", kSlotNumber},
    {26, "fit / yview=(1 2)", 0},
    {27, "fit / yview=(1 2)", 0},
    {28, "fit / ilink", kSlotNumber},
    {29, "fit / rows=2", kSlotNumber},
    {30, "fit / columns=2", kSlotNumber},
    {31, "fit / plotbylen=20", kSlotNumber},
    {32, "fit / range=4", kSlotNumber},
    {33, "fit / leveloffset=0.1", kSlotNumber},
    {34, "fit / obs=2", kSlotNumber},
    {35, "slicefit(x=x sliceby=z=1 2)", kSlotNumberList},
    {36, "slicefit(x=x plotby=z=1 2)", kSlotNumberList},
    {37, "fit / obsdepth=2", kSlotNumber},
    {38, "fit / jitter(x=0.1)", kSlotNumber},
    {39, "fit / jitter(y=0.1)", kSlotNumber},
    {41, "fit / jitter=2", kSlotNumber},
    {42, "fit / titles=('a' 'b')", kSlotTextList},
    {43, "fit / estcheck", kSlotNumber},
    {44, "fit / xlabels=('a')", kSlotTextList},
    {45, "fit / ylabels=('a')", kSlotTextList},
    {46, "fit / cluster=0.5", kSlotNumber},
    {47, "fit / connect=1", kSlotNumber},
    {48, "fit / zlabels=('a')", kSlotTextList},
    {49, "fit / mosaicstat=2", kSlotNumber},
    {50, "fit / residcutoff=2", kSlotNumber},
    {51, "fit / mosaicadd=1", kSlotNumber},
    {53, "fit / boxwidth=0.5", kSlotNumber},
    {54, "fit / clustergrid=yes", kSlotName},
};

struct BitCase {
  int byte;
  int bit;
  const char* text;
};

const BitCase kBitCases[] = {
    {0, 0, "fit / obscells"},   {0, 1, "fit(x=x at(z=1))"},    {0, 2, "fit / nocli"},
    {0, 3, "fit / noclm"},      {0, 4, "fit / cli"},           {0, 5, "fit / clm"},
    {1, 0, "fit / probs"},      {1, 1, "fit / unpack"},        {1, 2, "fit / probsmean"},
    {1, 3, "fit / smooth"},     {1, 4, "fit / noslice"},       {1, 5, "fit / nofit"},
    {1, 6, "fit / obslabel"},   {1, 7, "fit / useobs"},        {2, 0, "fit / legend"},
    {2, 1, "fit / rate"},       {2, 2, "fit / jitter"},        {2, 3, "fit / noobs"},
    {2, 4, "fit / obs"},        {2, 5, "fit / fringe"},        {2, 6, "fit / distance"},
    {2, 7, "fit / obsrange"},   {3, 1, "fit / datalabels"},    {3, 2, "fit / freq"},
    {3, 3, "fit / freqexpand"}, {3, 4, "fit / noborder"},      {3, 5, "fit / nocounts"},
    {3, 6, "fit / varlabel"},   {3, 7, "fit / residcutoff=1"},
};

TEST(EffectPlotTableWalk, EverySlotTheReaderReadsCanBeSet) {
  std::set<int> walked;
  for (const SlotCase& c : kSlotCases) {
    parser_test::Arena arena;
    const auto out = parser_test::parse(arena, "EFFECTPLOT", c.text);
    ASSERT_TRUE(out.ok()) << c.text << ": " << out.error.expected;
    ASSERT_LT(c.slot, out.node->slot_count) << c.text;
    const StatementOptionSlot& s = out.node->options[c.slot];
    // Slots 26 and 27 count as given by their second byte; 54 holds a word
    // when its second byte is 2; the others by their present byte.
    if (c.slot == 26 || c.slot == 27) {
      EXPECT_NE(s.kind, 0) << c.text;
    } else {
      EXPECT_NE(s.present, 0) << "slot " << c.slot << ": " << c.text;
    }
    if (c.kind != 0) {
      EXPECT_EQ(s.kind, c.kind) << "slot " << c.slot << ": " << c.text;
    }
    walked.insert(c.slot);
  }
  EXPECT_EQ(walked, kSlotsRead);
}

TEST(EffectPlotTableWalk, EveryPlotTypeCode) {
  // Slot 2: absent is the automatic choice (0); 5 is no plot type.
  const std::pair<const char*, double> types[] = {{"fit", 1}, {"contour", 2},     {"slicefit", 3},
                                                  {"box", 4}, {"interaction", 6}, {"mosaic", 7}};
  for (const auto& [word, code] : types) {
    parser_test::Arena arena;
    const auto out = parser_test::parse(arena, "EFFECTPLOT", word);
    ASSERT_TRUE(out.ok()) << word;
    EXPECT_EQ(out.node->options[2].value, code) << word;
  }
  parser_test::Arena arena;
  const auto none = parser_test::parse(arena, "EFFECTPLOT", "/ clm");
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(none.node->options[2].present, 0);
}

TEST(EffectPlotTableWalk, EveryBitTheReaderReadsCanBeSet) {
  std::set<std::pair<int, int>> walked;
  for (const BitCase& c : kBitCases) {
    parser_test::Arena arena;
    const auto out = parser_test::parse(arena, "EFFECTPLOT", c.text);
    ASSERT_TRUE(out.ok()) << c.text << ": " << out.error.expected;
    EXPECT_NE(out.node->option_bits[c.byte] & (1 << c.bit), 0)
        << "bit " << c.byte << "." << c.bit << ": " << c.text;
    walked.insert({c.byte, c.bit});
  }
  EXPECT_EQ(walked, kBitsRead);
}

// The word of slot 54 is held as the parser stored it, upper case.
TEST(EffectPlotTableWalk, ClusterGridWord) {
  parser_test::Arena arena;
  const auto out = parser_test::parse(arena, "EFFECTPLOT", "fit / clustergrid=off");
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(std::string(out.node->options[54].name, 3), "OFF");
}

}  // namespace
