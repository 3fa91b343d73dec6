// The host's services for the scoring-code writer: the line state and the
// formatted line output, the record sort and the naming bridge.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>

#include "qorhost/output/output_services.h"
#include "qorhost/scoring_services.h"
#include "tests/scoring/code_test_support.h"

namespace kelvorin_test {
namespace {

using LineOutput = CodeFixture;

TEST_F(LineOutput, ModuleStoresIntoTheLineAndTheHostEndsItAtTheMargin) {
  OutputFileSettings* log_line = wqLogFileInfo(nullptr);
  ASSERT_NE(log_line, nullptr);
  // With a null context the host still hands out a log line state, and it is a separate object
  // from the document's line, so text for one cannot change the length or margin of the other.
  EXPECT_NE(log_line, line);
  // The module's direct store: buffer[length + 1], the length grows by one.
  line->margin = 4;
  for (const char c : std::string("abc")) {
    line->buffer[line->length + 1] = c;
    line->length += 1;
  }
  // The host appends behind the module's own characters because both work from the same length: 3
  // stored directly and 2 added here give 5.
  wqTextPut(nullptr, "de", 2, 0);
  EXPECT_EQ(line->length, 5);
  // Margin 4 means text starts in column 4, so three blank columns count against the line: 78 - 5
  // - 3 leaves room for 70.
  EXPECT_EQ(line_room(line), 78 - 5 - 3);
  wqLineEnd(nullptr);
  EXPECT_EQ(line->length, 0);
  // Ending a line that holds nothing still writes one, and it comes out empty, without the three
  // margin blanks.
  wqLineEnd(nullptr);
  EXPECT_EQ(take_lines(), (std::vector<std::string>{"   abcde", ""}));

  // Log lines go to the log, not to the document.
  wqOutputSelect(nullptr, -1);
  wqLinePrintf("to the log %i", 7);
  wqOutputSelect(nullptr, 0);
  EXPECT_EQ(log().lines().back(), "to the log 7");
  EXPECT_TRUE(take_lines().empty());
}

TEST_F(LineOutput, NamesAreWrittenAsTheyStandOrAsNameLiterals) {
  struct Case {
    std::string name;
    std::string written;
  };
  // Trailing blanks are cut before the choice is made. A name of letters, digits and underscores
  // that does not start with a digit stands bare up to 32 characters; otherwise it is quoted, with
  // inner quotes doubled, and gets the suffix n.
  const Case cases[] = {
      {"breaks", "breaks"},
      {"_LP0  ", "_LP0"},
      {"a b", "'a b'n"},
      {"it's", "'it''s'n"},
      {"1st", "'1st'n"},
      {std::string(32, 'x'), std::string(32, 'x')},
      {std::string(33, 'x'), "'" + std::string(33, 'x') + "'n"},
      {"x;y", "'x;y'n"},
  };
  for (const Case& c : cases) {
    wqLinePrintf("%*v", static_cast<int32_t>(c.name.size()), c.name.data());
    EXPECT_EQ(take_lines(), std::vector<std::string>{c.written}) << c.name;
  }
}

TEST_F(LineOutput, BreakPointsContinueAtTheMarginWhenTheNextTokenDoesNotFit) {
  line->line_size = 20;
  line->margin = 3;
  // Room 18: "if " (3) + 12 fits, the next token of 5 does not.
  wqLinePrintf("if %w%s%w = 'abc';", "aaaaaaaaaaaa");
  // "if " and the twelve letters take 15 of the 18 columns. The nine characters left would make
  // 24, so they move to the next line, where their own leading blank follows the two margin
  // blanks.
  EXPECT_EQ(take_lines(), (std::vector<std::string>{"  if aaaaaaaaaaaa", "   = 'abc';"}));
  // A token longer than a line on an empty line stays on it.
  wqLinePrintf("%w%s", std::string(30, 'b').c_str());
  EXPECT_EQ(take_lines(), std::vector<std::string>{"  " + std::string(30, 'b')});
}

TEST_F(LineOutput, NumbersInTheirWidthByFormatCode) {
  struct Case {
    double value;
    int width;
    int code;
    std::string left;
  };
  const Case cases[] = {
      {1.5, 20, 99, "1.5                 "},
      {-0.1, 20, 99, "-0.1                "},
      {1.0 / 3.0, 20, 99, "0.3333333333333333  "},
      {1e-10 / 3.0, 20, 99, "3.33333333333333e-11"},
      {123456789.0, 6, 99, "1.23e8"},
      {2.0, 8, 302, "2.00    "},
      {std::nan(""), 4, 99, ".   "},
  };
  for (const Case& c : cases) {
    // The second star carries a format code, not a count of decimals: 1.5 with code 99 stays
    // "1.5". The parentheses make the padding up to the width part of the comparison.
    wqLinePrintf("(%-*.*f)", c.width, c.code, c.value);
    EXPECT_EQ(take_lines(), std::vector<std::string>{"(" + c.left + ")"}) << c.value;
  }
  // Without the minus sign the number is right-justified: 2.5 in width 6 gets three blanks in
  // front.
  wqLinePrintf("[%*.*f] %g %c %i %s %*s", 6, 99, 2.5, 0.1, 'Q', -3, "s", 2, "ab");
  EXPECT_EQ(take_lines(), std::vector<std::string>{"[   2.5] 0.1 Q -3 s ab"});
}

TEST_F(LineOutput, NumbersOfCodeNinetyNineReadBackWithinTheirDigits) {
  std::mt19937_64 gen(20261215);
  std::uniform_real_distribution<double> mantissa(0.1, 1.0);
  std::bernoulli_distribution negative(0.5);
  // Coefficients of ordinary size read back within 1e-15 relative; any
  // size keeps at least 13 significant digits in the width of 20.
  const struct {
    int low;
    int high;
    // The wide range allows for the longest layout: sign, first digit, point and an exponent such
    // as e-300 take 8 of 20 characters, leaving 12 decimals, so 13 digits. Rounding at the 13th
    // digit is off by at most 5e-13 relative.
    double relative;
  } ranges[] = {{-1, 3, 1e-15}, {-300, 300, 5e-13}};
  for (const auto& r : ranges) {
    std::uniform_int_distribution<int> exponent(r.low, r.high);
    for (int k = 0; k < 2000; ++k) {
      const double x = (negative(gen) ? -1.0 : 1.0) * mantissa(gen) * std::pow(10.0, exponent(gen));
      const std::string text = qor::line_number_text(x, 20, 99, true);
      ASSERT_EQ(text.size(), 20U) << x;
      // strtod stops at the blanks that fill the width, so the padded text can be read as it is.
      const double back = std::strtod(text.c_str(), nullptr);
      EXPECT_LE(std::fabs(back - x), r.relative * std::fabs(x)) << text;
    }
  }
}

// 2.25 is exact in binary and so lies halfway between 2.2 and 2.3; the expected 2.2 is the tie
// rounded to the even digit.
TEST(HostFormat, StarWidthComesBeforeStarPrecision) {
  // A width and a precision both given as "*" are taken in that order.
  EXPECT_EQ(qor::format_args("%*.*f|%-*.*f|", 8, 3, 3.14159, 6, 1, 2.25), "   3.142|2.2   |");
  EXPECT_EQ(qor::format_args("%*s|%.*s", 3, "abc", 2, "xyz"), "abc|xy");
}

TEST_F(LineOutput, HexadecimalDigitsOfBytes) {
  char out[16] = {};
  EXPECT_EQ(wqTextToHex("\t", 1, 2, 1, out), 2);
  EXPECT_EQ(std::string(out, 2), "09");
  // Byte AF is negative where char is signed, so its digits have to come from the unsigned value.
  // The result counts digits, two per byte.
  EXPECT_EQ(wqTextToHex("A\xaf", 2, 4, 1, out), 4);
  EXPECT_EQ(std::string(out, 4), "41AF");
  EXPECT_EQ(wqTextToHex("\xaf", 1, 2, 0, out), 2);
  EXPECT_EQ(std::string(out, 2), "af");
  // Two bytes need four digits; room for three gives a negative result.
  EXPECT_LT(wqTextToHex("ab", 2, 3, 1, out), 0);
}

// --- the record sort --------------------------------------------------------------------

struct SortRecord {
  // Holds the record's place in the input, which shows whether equal keys kept their order. Its
  // four bytes put the key at offset 4, the offset given to the sort.
  int32_t index;
  char key[3];
  char pad;
};

TEST_F(LineOutput, RecordsSortByUnsignedKeyBytesAndKeepEqualKeysInOrder) {
  std::vector<SortRecord> r = {{0, {'\x80', 'a', 'a'}, 0}, {1, {'\x7f', 'a', 'a'}, 0},
                               {2, {'b', 'b', 'b'}, 0},    {3, {'a', 'a', 'a'}, 0},
                               {4, {'b', 'b', 'b'}, 0},    {5, {'a', 'a', 'b'}, 0}};
  const SortKeyDescription key{4, 0};
  ASSERT_EQ(wqRecordsSort(r.data(), sizeof(SortRecord), 6, 3, &key, 0), 0);
  std::vector<int32_t> order;
  for (const SortRecord& s : r) order.push_back(s.index);
  // Compared as signed bytes, 0x80 would come first; unsigned, it follows 0x7f and record 0 ends
  // last. Records 2 and 4 share the key "bbb" and stay in that order.
  EXPECT_EQ(order, (std::vector<int32_t>{3, 5, 2, 4, 1, 0}));

  // A three-byte key at offset 6 would end at byte 9 of an 8-byte record, so the sort refuses it.
  const SortKeyDescription outside{6, 0};
  EXPECT_EQ(wqRecordsSort(r.data(), sizeof(SortRecord), 6, 3, &outside, 0), -1);
  qor::scoring_host().sort_out_of_memory = true;
  EXPECT_EQ(wqRecordsSort(r.data(), sizeof(SortRecord), 6, 3, &key, 0), kSortOutOfMemory);
  qor::scoring_host().reset_switches();
}

// --- the naming bridge -------------------------------------------------------------------

class Bridge : public CodeFixture {
 protected:
  // Clears the switches here as well, because a failed ASSERT leaves a test before its own reset
  // and the next test would inherit the forced failure.
  void TearDown() override {
    qor::scoring_host().reset_switches();
    CodeFixture::TearDown();
  }
  // Loads the bridge and calls its entry: 0, or 1 (load), 2 (lookup), 3 (entry).
  int load(NamingBridge* bridge) {
    void* handle = nullptr;
    if (wqModuleLoad(&handle, "dravenul", 3, 1, 0, 1) != 0 || handle == nullptr) return 1;
    void* entry = nullptr;
    if (wqModuleEntryGet(handle, &entry) != 0 || entry == nullptr) return 2;
    int64_t word = 0;
    *bridge = NamingBridge{};
    // The handle is set after the bridge is cleared, or the clearing would wipe it, and before the
    // entry runs. The entry then supplies the functions the tests call through the bridge.
    bridge->module_handle = handle;
    if (reinterpret_cast<NamingBridgeEntry>(entry)(bridge, &word) != 0) return 3;
    return 0;
  }
  static int32_t check(NamingBridge* bridge, const std::string& name) {
    InputCheckRequest request{};
    request.name_length = static_cast<int64_t>(name.size());
    request.name = name.data();
    return bridge->input_check(bridge, 0, &request);
  }
  static std::string text(const CodeTextBuffer* b) {
    return std::string(b->text, static_cast<size_t>(b->length));
  }
};

TEST_F(Bridge, RefusesTheNamesTheWriterCanMake) {
  NamingBridge bridge{};
  ASSERT_EQ(load(&bridge), 0);
  EXPECT_NE(bridge.names_present, 0);
  // Case is ignored for whole words ("pzero", "pZero  "), but the whole word must match: "Errors"
  // and "Xbeta2" pass. A letter and an underscore are not enough for refusal, as "T_x" shows.
  const std::pair<std::string, int32_t> cases[] = {
      {"breaks", 0}, {"tension", 0}, {"P", 0},      {"PX_a", 0},  {"Errors", 0},
      {"_TEMP", 1},  {"P_x", 1},     {"r_x", 1},    {"E_", 1},    {"i_y", 1},
      {"F_y", 1},    {"u_Y", 1},     {"pzero", 1},  {"XBETA", 1}, {"residual", 1},
      {"ERROR", 1},  {"pZero  ", 1}, {"Xbeta2", 0}, {"T_x", 0},
  };
  for (const auto& [name, refused] : cases) EXPECT_EQ(check(&bridge, name), refused) << name;
  // The counter belongs to the shared host and may already include other tests' bridges, so only
  // its growth is checked.
  const int64_t finalized = qor::scoring_host().bridges_finalized;
  bridge.finalize(&bridge);
  EXPECT_EQ(qor::scoring_host().bridges_finalized, finalized + 1);
}

TEST_F(Bridge, MakesBasesWithTwoFreeLeadingCharacters) {
  NamingBridge bridge{};
  ASSERT_EQ(load(&bridge), 0);
  const std::string y = "breaks";
  bridge.request.input.name = y.data();
  bridge.request.input.name_length = 6;
  ASSERT_EQ(bridge.name_maker(&bridge, 0), 0);
  EXPECT_EQ(text(bridge.request.base_name), "__breaks");
  EXPECT_EQ(bridge.request.base_name->capacity, 32);
  EXPECT_EQ(text(bridge.request.label_argument), "breaks");

  // Level texts lie end to end in cells of five bytes, blank-filled and without terminators: "low
  // ", "med-1", "high ".
  const std::string levels = "low  med-1high ";
  bridge.request.level_texts = levels.data();
  bridge.request.level_width = 5;
  bridge.request.level_count = 3;
  ASSERT_EQ(bridge.name_maker(&bridge, 0, 3), 0);
  // For three levels the slots hold the label, the three trimmed level texts, the three names
  // built from base and level, and last the base itself.
  CodeTextBuffer** s = bridge.request.level_slots;
  EXPECT_EQ(text(s[0]), "breaks");
  EXPECT_EQ(text(s[1]), "low");
  EXPECT_EQ(text(s[2]), "med-1");
  EXPECT_EQ(text(s[3]), "high");
  EXPECT_EQ(text(s[4]), "__breakslow");
  // The hyphen cannot stand in a name, so it becomes an underscore here, while slot 2 keeps the
  // text as given.
  EXPECT_EQ(text(s[5]), "__breaksmed_1");
  EXPECT_EQ(text(s[6]), "__breakshigh");
  EXPECT_EQ(text(s[7]), "__breaks");
  // A long name is cut at the 32-byte area.
  const std::string longer(40, 'y');
  bridge.request.input.name = longer.data();
  bridge.request.input.name_length = 40;
  // The request keeps its fields between calls, so the levels are taken out before a base alone is
  // asked for.
  bridge.request.level_texts = nullptr;
  bridge.request.level_count = 0;
  ASSERT_EQ(bridge.name_maker(&bridge, 0), 0);
  // The two underscores count towards the 32 bytes, which leaves 30 of the 40 letters.
  EXPECT_EQ(text(bridge.request.base_name), "__" + std::string(30, 'y'));
  bridge.finalize(&bridge);
}

TEST_F(Bridge, TestSwitchesFailLoadEntryAndNameMaker) {
  NamingBridge bridge{};
  void* handle = nullptr;
  EXPECT_NE(wqModuleLoad(&handle, "othermod", 3, 1, 0, 1), 0);
  EXPECT_EQ(handle, nullptr);
  qor::scoring_host().fail_module_load = true;
  EXPECT_EQ(load(&bridge), 1);
  // Each switch is cleared before the next is set, since load stops at the first stage that fails
  // and an earlier failure would hide the later one.
  qor::scoring_host().reset_switches();
  qor::scoring_host().fail_entry_lookup = true;
  EXPECT_EQ(load(&bridge), 2);
  qor::scoring_host().reset_switches();
  qor::scoring_host().fail_entry_call = true;
  EXPECT_EQ(load(&bridge), 3);
  qor::scoring_host().reset_switches();
  qor::scoring_host().fail_name_maker = true;
  // This switch leaves loading alone; the failure shows only when the name maker is called.
  ASSERT_EQ(load(&bridge), 0);
  const std::string y = "y";
  bridge.request.input.name = y.data();
  bridge.request.input.name_length = 1;
  EXPECT_NE(bridge.name_maker(&bridge, 0), 0);
  bridge.finalize(&bridge);
}

}  // namespace
}  // namespace kelvorin_test
