// The library's option readers, keyword lookups, message budgets and the
// message gate.
#include "random/options.h"
#include "tests/random/rng_fixture.h"

namespace {

using rng_test::RngFixture;

constexpr uint32_t kError = kRngKeyOutOfRange;  // a level-4 report
constexpr uint32_t kWarning = kRngSeedIgnored;  // a level-3 report
constexpr uint32_t kNote = kRngNoteMethod;      // a level-2 report
constexpr uint32_t kInfo = kRngInfoMethod;      // a level-1 report

class RngOptions : public RngFixture {
 protected:
  // Sends one report of each level and returns which codes were issued.
  std::vector<std::pair<uint32_t, int32_t>> send_each_level() {
    // The tests call this helper several times in one session, so the list is emptied first and
    // the result covers this call alone.
    session().clear_kernel_messages();
    rng_message(4, kError, 1ull, 2ull, u"M");
    rng_message(3, kWarning, 1.0, u"M");
    rng_message(2, kNote, "M");
    rng_message(1, kInfo, "M");
    std::vector<std::pair<uint32_t, int32_t>> out;
    // The message list also holds lines that were only printed, which have issued unset and are
    // skipped here. The level kept is the one the report went out with, not the one passed to
    // rng_message, so a level-1 report can come back as 2 or 4. Order is kept too, and the
    // comparisons depend on it.
    for (const auto& m : session().kernel_messages()) {
      if (m.issued) out.emplace_back(m.code, m.level);
    }
    return out;
  }
  using Issued = std::vector<std::pair<uint32_t, int32_t>>;
};

// Blanks may surround the number but may not follow the sign or split the digits, and after a
// point only zeros are accepted. The two directions of overflow differ: 2^53 + 1 and anything
// larger give 2^53, while a hugely negative text gives kOptionIntegerInvalid.
TEST(ParseOptionInteger, TheIntegerRule) {
  const struct {
    const char16_t* text;
    int64_t expected;
  } cases[] = {
      {u" -12 ", -12},
      {u"+3", 3},
      {u"7.", 7},
      {u"7.000", 7},
      {u"  42   ", 42},
      {u"0", 0},
      {u"9007199254740993", int64_t{1} << 53},
      {u"99999999999999999999999", int64_t{1} << 53},
      {u"-99999999999999999999999", kOptionIntegerInvalid},
      {u"-", kOptionIntegerInvalid},
      {u"", kOptionIntegerInvalid},
      {u"7.5", kOptionIntegerInvalid},
      {u"7.01", kOptionIntegerInvalid},
      {u"x", kOptionIntegerInvalid},
      {u"1 2", kOptionIntegerInvalid},
      {u". 0", kOptionIntegerInvalid},
      {u"- 5", kOptionIntegerInvalid},
  };
  for (const auto& c : cases) {
    // The text is narrowed unit by unit for the failure message, which works because all the cases
    // are ASCII.
    EXPECT_EQ(parse_option_integer(c.text), c.expected)
        << std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text));
  }
}

TEST_F(RngOptions, WithNoOptionsOnlyErrorsAreIssued) {
  EXPECT_EQ(send_each_level(), (Issued{{kError, 4}}));
  // The first use of a budget stores it.
  EXPECT_EQ(session().option("OSENV.QOR_RNG_ERROR_LIMIT"), "100");
  // The note was held back by the threshold, and a report held back there does not touch its
  // budget.
  EXPECT_FALSE(session().option("OSENV.QOR_RNG_NOTE_LIMIT").has_value());
}

TEST_F(RngOptions, ThresholdKeywords) {
  set_option("OSENV.QOR_RNG_MESSAGES", "all");
  // With ALL the level-1 report passes too, but it is issued at level 2. Keywords match in any
  // case, as the lower-case text here and "Warn" below show.
  EXPECT_EQ(send_each_level(), (Issued{{kError, 4}, {kWarning, 3}, {kNote, 2}, {kInfo, 2}}));
  set_option("OSENV.QOR_RNG_MESSAGES", "NONE");
  // NONE holds back even errors, which pass when the option is unset.
  EXPECT_EQ(send_each_level(), Issued{});
  set_option("OSENV.QOR_RNG_MESSAGES", "Warn");
  EXPECT_EQ(send_each_level(), (Issued{{kError, 4}, {kWarning, 3}}));
  set_option("OSENV.QOR_RNG_MESSAGES", "NOTES");
  EXPECT_EQ(send_each_level(), (Issued{{kError, 4}, {kWarning, 3}, {kNote, 2}}));
}

TEST_F(RngOptions, SeverityRaisesInformationReports) {
  set_option("OSENV.QOR_RNG_SEVERITY", "ERROR");
  // The information report is raised to level 4 before the threshold is applied, so it passes the
  // default errors-only gate. The warning and the note keep their own levels and are held back.
  EXPECT_EQ(send_each_level(), (Issued{{kError, 4}, {kInfo, 4}}));
  // Both counted against the error budget: 100 stored at the first, 99 after.
  EXPECT_EQ(session().option("OSENV.QOR_RNG_ERROR_LIMIT"), "99");
}

TEST_F(RngOptions, KeywordsIgnoreTrailingBlanksButNotLeadingOnes) {
  set_option("OSENV.QOR_RNG_MESSAGES", "WARN ");
  EXPECT_EQ(send_each_level(), (Issued{{kError, 4}, {kWarning, 3}}));
  EXPECT_EQ(issued(kRngOptionNoKeyword), 0u);

  set_option("OSENV.QOR_RNG_MESSAGES", " WARN");
  // The keyword is looked up while the gate decides on the first report, so the complaint about
  // the option comes before the error that triggered the lookup. The threshold then falls back to
  // the default, and only the error follows.
  EXPECT_EQ(send_each_level(), (Issued{{kRngOptionNoKeyword, 4}, {kError, 4}}));
  EXPECT_FALSE(session().option("OSENV.QOR_RNG_MESSAGES").has_value());  // erased
  const auto r = issued_list(kRngOptionNoKeyword);
  ASSERT_EQ(r.size(), 1u);
  ASSERT_EQ(r[0].args.size(), 2u);  // the counted texts: option text and key
  EXPECT_EQ(r[0].args[0].text, " WARN");
  EXPECT_EQ(r[0].args[1].text, "OSENV.QOR_RNG_MESSAGES");
  // The next lookup quietly takes the default.
  EXPECT_EQ(send_each_level(), (Issued{{kError, 4}}));
}

TEST_F(RngOptions, ErrorBudgetLetsOneHundredAndOneErrorsThrough) {
  int32_t shown = 0;
  // The first report stores 100 and each later one takes one off, so report i sees 101 - i. Report
  // 101 sees 0, still passes and brings the used-up notice; report 102 sees -1 and is dropped.
  for (int i = 1; i <= 105; ++i) {
    // Clearing on each pass makes both counts below belong to report i alone.
    session().clear_kernel_messages();
    rng_message(4, kError, 1ull, 2ull, u"M");
    const bool this_one = issued(kError) == 1;
    shown += this_one ? 1 : 0;
    EXPECT_EQ(this_one, i <= 101) << "report " << i;
    EXPECT_EQ(issued(kRngBudgetUsedUp), i == 101 ? 1u : 0u) << "report " << i;
  }
  EXPECT_EQ(shown, 101);
  EXPECT_EQ(session().option("OSENV.QOR_RNG_ERROR_LIMIT"), "-1");
}

TEST_F(RngOptions, BudgetCountsDownAndStaysAtMinusOne) {
  const char16_t* key = u"OSENV.QOR_RNG_NOTE_LIMIT";
  EXPECT_EQ(wqnrlimit(key, -1, 3), 3);  // unset: the default, stored
  EXPECT_EQ(wqnrlimit(key, -1, 3), 2);
  EXPECT_EQ(wqnrlimit(key, -1, 3), 1);
  EXPECT_EQ(issued(kRngBudgetUsedUp), 0u);
  // Zero is the last value that counts as available, and reaching it issues the notice. Later
  // calls return -1 without a second notice.
  EXPECT_EQ(wqnrlimit(key, -1, 3), 0);
  ASSERT_EQ(issued(kRngBudgetUsedUp), 1u);
  EXPECT_EQ(issued_list(kRngBudgetUsedUp)[0].level, 2);
  EXPECT_EQ(issued_list(kRngBudgetUsedUp)[0].args[0].text, "OSENV.QOR_RNG_NOTE_LIMIT");
  EXPECT_EQ(wqnrlimit(key, -1, 3), -1);
  EXPECT_EQ(wqnrlimit(key, -1, 3), -1);
  EXPECT_EQ(issued(kRngBudgetUsedUp), 1u);
}

TEST_F(RngOptions, BudgetsGivenAsTextAreConvertedAndWrittenBackAsText) {
  const char16_t* key = u"OSENV.QOR_RNG_NOTE_LIMIT";
  const struct {
    const char* text;
    int32_t expected;
    bool invalid;
  } cases[] = {{"7", 6, false}, {"7.000", 6, false}, {"7.5", 99, true}, {"x", 99, true}};
  for (const auto& c : cases) {
    session().clear_kernel_messages();
    set_option("OSENV.QOR_RNG_NOTE_LIMIT", c.text);
    EXPECT_EQ(wqnrlimit(key, -1, 100), c.expected) << c.text;
    EXPECT_EQ(issued(kRngOptionNotInteger), c.invalid ? 1u : 0u) << c.text;
    // The host keeps an outside text a text: the budget goes back as text.
    EXPECT_EQ(session().option_value("OSENV.QOR_RNG_NOTE_LIMIT")->type, kOptionTypeText);
    EXPECT_EQ(session().option("OSENV.QOR_RNG_NOTE_LIMIT"), std::to_string(c.expected));
  }
  // The messages were cleared on each pass, so this list holds only the report for the last case,
  // "x". Its last two arguments are the bounds of the accepted range, -2^53 and 2^53.
  const auto r = issued_list(kRngOptionNotInteger);
  ASSERT_EQ(r[0].args.size(), 4u);
  EXPECT_EQ(r[0].args[0].text, "x");
  EXPECT_EQ(r[0].args[2].integer, -(int64_t{1} << 53));
  EXPECT_EQ(r[0].args[3].integer, int64_t{1} << 53);
}

TEST_F(RngOptions, ReadersAndTheirTraces) {
  char16_t buf[15];
  // An unset text option returns length 0 and leaves an empty, terminated buffer.
  EXPECT_EQ(wqnrtget(u"OSENV.QOR_RNG_METHOD", -1, buf, 15), 0);
  EXPECT_EQ(buf[0], 0);
  // 13 is the length of the key in characters; the other calls pass -1 and leave the key's end to
  // its terminating zero.
  EXPECT_EQ(wqnrdget(u"wqbug.RNGSEED", 13, 2.5), 2.5);
  // The debug option is still unset, so the two reads above leave no trace and are absent from the
  // expected list below.
  EXPECT_TRUE(printed().empty());

  set_option("OSENV.QOR_WQNR_DEBUG", "1");
  set_option("OSENV.QOR_RNG_METHOD", "mt1998 and more text");
  EXPECT_EQ(wqnrtget(u"OSENV.QOR_RNG_METHOD", -1, buf, 15), 14);  // 14 units and the zero
  EXPECT_EQ(std::u16string(buf), u"mt1998 and mor");
  set_option("wqbug.RNGSEED", "42");
  EXPECT_EQ(wqnrdget(u"wqbug.RNGSEED", 13, 0.0), 42.0);
  set_option("OSENV.QOR_RNG_MESSAGES", "warn");
  // Keywords and their results follow in pairs, and the typed null pointer ends the list. The
  // keywords are tried in order, so the trace shows the failed comparison with NO before the match
  // with WARN.
  EXPECT_EQ(wqnrlook(u"OSENV.QOR_RNG_MESSAGES", -1, 4, u"NO", 9, u"WARN", 3,
                     static_cast<const char16_t*>(nullptr)),
            3);
  // The text read is traced as stored, 'warn', but the lookup compares it in upper case. The
  // number is padded on the left, so the blanks in that line matter.
  const std::vector<std::string> expected = {
      "wqnrtget(OSENV.QOR_RNG_METHOD)='mt1998 and mor'",
      "wqnrdget(wqbug.RNGSEED)=                  42",
      "wqnrtget(OSENV.QOR_RNG_MESSAGES)='warn'",
      "wqnrlook(OSENV.QOR_RNG_MESSAGES) 'WARN' != 'NO' 9",
      "wqnrlook(OSENV.QOR_RNG_MESSAGES) 'WARN' == 'WARN' 3",
      "wqnrlook(OSENV.QOR_RNG_MESSAGES)=3 'WARN'",
  };
  EXPECT_EQ(printed(), expected);
}

TEST_F(RngOptions, AReadFailureIsPrintedAndIssuedAndTheDefaultStays) {
  set_option("wqbug.RNGSEED", "4x");  // not a number: the double read fails
  EXPECT_EQ(wqnrdget(u"wqbug.RNGSEED", 13, 3.0), 3.0);
  // Tracing is off here, so this line shows that a failed read is printed whatever the debug
  // option says.
  ASSERT_EQ(printed().size(), 1u);
  EXPECT_EQ(printed()[0], "wqNameValueGet failed for wqbug.RNGSEED in wqnrdget");
  ASSERT_EQ(issued(kKernelOptionWrongType), 1u);
  EXPECT_EQ(issued_list(kKernelOptionWrongType)[0].level, 4);
}

TEST_F(RngOptions, NothingWithoutAMessageService) {
  session().set_kernel_message_service(false);
  // ALL would let every level through, so the silence below comes from the missing service and not
  // from the threshold.
  set_option("OSENV.QOR_RNG_MESSAGES", "ALL");
  EXPECT_EQ(rng_message(4, kError, 1ull, 2ull, u"M"), 0);
  EXPECT_TRUE(session().kernel_messages().empty());
  // The gate read no budget.
  EXPECT_FALSE(session().option("OSENV.QOR_RNG_ERROR_LIMIT").has_value());
  session().set_kernel_message_service(true);
}

}  // namespace
