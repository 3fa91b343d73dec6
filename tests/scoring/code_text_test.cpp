// The text primitives of the scoring-code writer: quoted literals (quotes,
// empty texts, hexadecimal literals, "|| " continuation), indentation,
// label statements, the prefix table and the reserved-prefix test.
#include <random>

#include "scoring/code_text.h"
#include "tests/scoring/code_test_support.h"

namespace kelvorin_test {
namespace {

using CodeText = CodeFixture;

// Each case goes through zcodqs alone and is compared with the finished print lines. The blank
// after the closing quote belongs to what zcodqs writes, so the expected texts carry it too.
TEST_F(CodeText, LiteralsTable) {
  struct Case {
    const char* what;
    std::string text;
    int32_t flags;
    std::vector<std::string> lines;
  };
  // With 100 letters the first line takes 76 either way. A split closes the quote there (76 + 2
  // quotes = 78 columns) and puts the other 24 in a second literal, while the unsplit form runs on
  // inside one pair of quotes.
  const std::string a100(100, 'a');
  // One byte such as the tab turns the whole literal hexadecimal, not just that byte: "a\tb" gives
  // 61, 09, 62.
  const Case cases[] = {
      {"quote doubled", "it's", 0, {"'it''s' "}},
      {"double quote keeps the single one", "it's", kQuoteDouble, {"\"it's\" "}},
      {"double quote doubled", "say \"x\"", kQuoteDouble, {"\"say \"\"x\"\"\" "}},
      {"empty literal is a quoted blank", "", 0, {"' ' "}},
      {"trailing blanks trimmed", "ab   ", kQuoteTrim, {"'ab' "}},
      {"trailing blanks kept", "ab ", 0, {"'ab ' "}},
      {"tab as hexadecimal", "a\tb", 0, {"'610962'x "}},
      {"unclassed byte as hexadecimal", "\x80", kQuoteDouble, {"\"80\"x "}},
      {"split at 78 with || ",
       a100,
       0,
       {"'" + std::string(76, 'a') + "'", "|| '" + std::string(24, 'a') + "' "}},
      {"never split",
       a100,
       kQuoteNoSplit,
       {"'" + std::string(76, 'a'), std::string(24, 'a') + "' "}},
  };
  for (const Case& c : cases) {
    zcodqs(&options, c.text.data(), static_cast<int32_t>(c.text.size()), c.flags);
    // The literal stays in the open line until the line is ended. Without this, take_lines would
    // miss it and the next case would continue on the same line.
    wqLineEnd(nullptr);
    EXPECT_EQ(take_lines(), c.lines) << c.what;
  }
}

TEST_F(CodeText, LiteralThatFitsAFreshLineStartsOne) {
  // Leaves the line open at 60 characters. The literal needs 22 with its quotes, which would reach
  // 82, so it moves to the next line in one piece and isn't split.
  wqTextPrintf("%s", std::string(60, 'x').c_str());
  zcodqs(&options, "twenty characters ab", 20, 0);
  wqLineEnd(nullptr);
  EXPECT_EQ(take_lines(),
            (std::vector<std::string>{std::string(60, 'x'), "'twenty characters ab' "}));
  // A long hexadecimal literal is continued with "|| " like a text.
  const std::string tabs(50, '\t');
  // 50 tabs make 100 hexadecimal digits. The first piece holds 38 pairs, so no byte is cut in
  // half, and the second holds the other 12.
  zcodqs(&options, tabs.data(), 50, 0);
  wqLineEnd(nullptr);
  const std::vector<std::string> lines = take_lines();
  ASSERT_EQ(lines.size(), 2U);
  // Each piece is a hexadecimal literal of its own.
  EXPECT_EQ(
      lines[0], "'" + [] {
        std::string s;
        for (int k = 0; k < 38; ++k) s += "09";
        return s;
      }() + "'x");
  EXPECT_EQ(lines[1].substr(0, 4), "|| '");
  EXPECT_EQ(lines[1].substr(lines[1].size() - 3), "'x ");
}

// A round trip: the written lines are joined and read back with read_literal, which must return
// the original bytes. The fixed seed makes a failing round repeatable.
TEST_F(CodeText, RandomTextsReadBackFromTheirLiterals) {
  std::mt19937 gen(41);
  std::uniform_int_distribution<int> length(1, 200);
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<int> printable(32, 126);
  std::bernoulli_distribution plain(0.7);
  std::uniform_int_distribution<int> flags_of(0, 3);
  std::uniform_int_distribution<int> margin(1, 20);
  for (int round = 0; round < 300; ++round) {
    std::string s(static_cast<size_t>(length(gen)), ' ');
    // Drawn once for the whole text, because a single unprintable byte makes the literal
    // hexadecimal; mixing per character would leave few long texts in plain quotes.
    const bool only_printable = plain(gen);
    for (char& c : s) c = static_cast<char>(only_printable ? printable(gen) : byte(gen));
    const int32_t flags = flags_of(gen);
    // A random start column varies where the pieces break. The indentation it causes lies between
    // pieces, where the reader skips blanks.
    line->margin = margin(gen);
    zcodqs(&options, s.data(), static_cast<int32_t>(s.size()), flags);
    wqLineEnd(nullptr);
    line->margin = 1;
    std::string text;
    for (const std::string& l : take_lines()) {
      // One column over the line size is accepted: 38 pairs of digits, two quotes and the closing
      // x come to 79.
      EXPECT_LE(static_cast<int32_t>(l.size()), kCodeDefaultLineSize + 1) << l;
      // A line break between pieces is skipped by the reader, but one inside the quotes would stay
      // in the value and fail the comparison.
      text += l + "\n";
    }
    size_t p = 0;
    bool ok = false;
    std::string expected = s;
    if ((flags & kQuoteTrim) != 0) {
      while (!expected.empty() && expected.back() == ' ') expected.pop_back();
      // A text of blanks only trims to nothing, and an empty literal is written as one quoted
      // blank.
      if (expected.empty()) expected = " ";
    }
    // This call also sets ok, so it has to come before the check of ok.
    EXPECT_EQ(read_literal(text, p, ok), expected) << text;
    EXPECT_TRUE(ok) << text;
  }
}

// The margin is indent + 1 held within 1 to 40, and the column word is 9 less the margin but at
// least 1: indent 3 gives 4 and 5. The indent itself isn't clipped, so 100 stays 100 and later
// steps back still balance.
TEST_F(CodeText, IndentationMargins) {
  struct Case {
    int32_t level;
    int32_t margin;
    int32_t word;
  };
  const Case cases[] = {{-3, 1, 8}, {0, 1, 8}, {3, 4, 5}, {9, 10, 1}, {40, 40, 1}, {100, 40, 1}};
  for (const Case& c : cases) {
    // zcodind adds to the current indent, so each case has to start from zero.
    options.indent = 0;
    zcodind(&options, c.level);
    EXPECT_EQ(options.indent, c.level);
    EXPECT_EQ(line->margin, c.margin) << c.level;
    EXPECT_EQ(line->column_word, c.word) << c.level;
  }
  options.indent = 6;
  zcodind(&options, -3);
  wqLinePrintf("end;");
  EXPECT_EQ(take_lines(), std::vector<std::string>{"   end;"});
  zcodind(&options, -3);
}

TEST_F(CodeText, NullLineStateIsAnInternalErrorAndWritesNothing) {
  // Only the options lose the pointer; the fixture's own line still refers to the print file, for
  // the checks below and for TearDown.
  options.lineptr = nullptr;
  options.indent = 3;
  zcodind(&options, 3);
  zcodqs(&options, "x", 1, 0);
  zcodlab(&options, "y", 1, "label", 5);
  // The indent is unchanged, so zcodind gives up before it adds the step.
  EXPECT_EQ(options.indent, 3);
  EXPECT_EQ(internal_errors("zcodind: lineptr is NULL"), 1U);
  EXPECT_EQ(internal_errors("zcodqs: lineptr is NULL"), 1U);
  EXPECT_EQ(internal_errors("zcodlab: lineptr is NULL"), 1U);
  EXPECT_EQ(line->length, 0);
  EXPECT_TRUE(take_lines().empty());
}

TEST_F(CodeText, LabelStatements) {
  // The length of 20 includes three trailing blanks, which the written label drops. zcodlab ends
  // its own line, so no wqLineEnd follows.
  zcodlab(&options, "P_breaks", 8, "Predicted: breaks   ", 20);
  // A label longer than half the line is written whole, never split, with
  // its continuation lines (none here) from the first column.
  const std::string long_label(60, 'L');
  options.indent = 0;
  zcodind(&options, 3);
  zcodlab(&options, "P_y", 3, long_label.data(), 60);
  // The margin is back at the indented column once zcodlab returns, so following statements keep
  // their indentation.
  EXPECT_EQ(line->margin, 4);
  zcodind(&options, -3);
  // The line keeps the margin it began with.
  EXPECT_EQ(take_lines(), (std::vector<std::string>{"label P_breaks = 'Predicted: breaks' ;",
                                                    "   label P_y = '" + long_label + "' ;"}));
  // A name with a blank in it is written as a quoted name literal with the suffix n.
  zcodlab(&options, "a b", 3, "x", 1);
  EXPECT_EQ(take_lines(), std::vector<std::string>{"label 'a b'n = 'x' ;"});
}

class Prefix : public CodeFixture {
 protected:
  // The buffer only points into area, so a second call on the same area changes the earlier
  // buffer's text too. The text must fit the capacity; the rest is blank-filled, with no
  // terminating null.
  CodeTextBuffer make(char* area, int32_t capacity, const std::string& text) {
    std::memset(area, ' ', static_cast<size_t>(capacity));
    std::memcpy(area, text.data(), text.size());
    return CodeTextBuffer{capacity, static_cast<int64_t>(text.size()), area};
  }
  static std::string text(const CodeTextBuffer& b) {
    return std::string(b.text, static_cast<size_t>(b.length));
  }
  char base_area[32];
  char arg_area[32];
  char name_area[32];
  char label_area[256];
};

// The prefix overwrites the leading characters of the base, here the two underscores, and the
// length stays 3: "__Y" with "P_" becomes "P_Y".
TEST_F(Prefix, NamesAndLabelsByIndex) {
  const CodeTextBuffer base = make(base_area, 32, "__Y");
  const CodeTextBuffer arg = make(arg_area, 32, "Y");
  struct Case {
    int32_t index;
    std::string name;
    std::string label;
  };
  const Case cases[] = {{9, "P_Y", "Predicted: Y"},
                        {7, "R_Y", "Residual: Y"},
                        {8, "E_Y", "Error: Y"},
                        {10, "I_Y", "Into: Y"},
                        {11, "F_Y", "From: Y"},
                        {28, "U_Y", "Unnormalized Into: Y"},
                        {0, "__Y", "Y"},
                        {12, "__Y", "Y"},
                        // A prefix longer than the base's free characters
                        // keeps the base's length.
                        {43, "AOV", "Y (AOV16)"},
                        {37, "PLC", "Lower 95% Confidence Limit for Y"}};
  for (const Case& c : cases) {
    CodeTextBuffer name = make(name_area, 32, "");
    CodeTextBuffer label = make(label_area, 256, "");
    ASSERT_EQ(zprefix(c.index, &base, &arg, &name, &label, 0.95), 0) << c.index;
    EXPECT_EQ(text(name), c.name) << c.index;
    EXPECT_EQ(text(label), c.label) << c.index;
    // The byte behind the label is still the blank from make, so zprefix writes no terminator
    // there.
    EXPECT_EQ(label_area[label.length], ' ');
  }
}

TEST_F(Prefix, WarnEntryOutsideIndicesAndConfidenceOutsideTheUnitInterval) {
  const CodeTextBuffer base = make(base_area, 32, "__Y");
  const CodeTextBuffer arg = make(arg_area, 32, "Y");
  CodeTextBuffer name = make(name_area, 32, "keep");
  CodeTextBuffer label = make(label_area, 256, "");
  // Indices outside the table return 1 and leave the name as it was.
  EXPECT_EQ(zprefix(50, &base, &arg, &name, &label, 0.0), 1);
  EXPECT_EQ(zprefix(-1, &base, &arg, &name, &label, 0.0), 1);
  EXPECT_EQ(text(name), "keep");
  // Index 39 takes a fixed name and label, so base and arg may be null, but a null name is
  // refused.
  EXPECT_EQ(zprefix(39, &base, &arg, nullptr, &label, 0.0), 1);
  EXPECT_EQ(zprefix(39, nullptr, nullptr, &name, &label, 0.0), 0);
  EXPECT_EQ(text(name), "_WARN_");
  EXPECT_EQ(text(label), "Warnings");
  // A level above 1 is logged as an internal error, yet the call succeeds and prints it as 150%.
  EXPECT_EQ(zprefix(38, &base, &arg, &name, &label, 1.5), 0);
  EXPECT_EQ(text(label), "Upper 150% Confidence Limit for Y");
  EXPECT_EQ(internal_errors("zprefix: confidence level < 0 or > 1"), 1U);
  // Name only, label only.
  EXPECT_EQ(zprefix(9, &base, nullptr, &name, nullptr, 0.0), 0);
  EXPECT_EQ(text(name), "P_Y");
}

// A match needs the whole prefix with its underscore, so "P" and "_warn" don't count, while "P_"
// with nothing after it does.
TEST_F(CodeText, ReservedPrefixesIgnoringCase) {
  const std::pair<std::string, int32_t> cases[] = {
      {"p_x", 1},   {"P_", 1},   {"_Warn_x", 1}, {"_WARN_", 1}, {"aov16_z", 1},
      {"rpt_a", 1}, {"P", 0},    {"Pz", 0},      {"x", 0},      {"", 0},
      {"_warn", 0}, {"RPX_", 0}, {"NUM_1", 1},   {"Q_", 1},     {"breaks", 0},
  };
  for (const auto& [name, reserved] : cases) {
    EXPECT_EQ(code_is_reserved_prefix(name.data(), static_cast<int32_t>(name.size())), reserved)
        << name;
  }
}

}  // namespace
}  // namespace kelvorin_test

namespace kelvorin_test {
namespace {

TEST(CodeRecords, DefaultsAndTheSwitchWord) {
  CodeOptions o{};
  code_options_defaults(&o);
  EXPECT_EQ(o.line_size, 78);
  EXPECT_EQ(o.saved_route_mode, -99);
  EXPECT_EQ(o.format_code, 99);
  EXPECT_EQ(o.number_width, 20);
  EXPECT_EQ(o.lookup_method, kLookupAutomatic);
  // Residual and error are read together as one 16-bit word.
  EXPECT_EQ(offsetof(CodeOptions, error), offsetof(CodeOptions, residual) + 1);
  o.error = 1;
  uint16_t word = 0;
  // Copies two bytes starting at residual, which takes in error as well. The word is only compared
  // with zero because its value depends on the byte order.
  std::memcpy(&word, &o.residual, 2);
  EXPECT_NE(word, 0);
  static_assert(sizeof(CodeNameRecord) == sizeof(CodeTextBuffer) + 32);
}

}  // namespace
}  // namespace kelvorin_test
