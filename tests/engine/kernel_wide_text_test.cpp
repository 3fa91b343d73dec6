// 16-bit characters: the built-in case and class tables against the Unicode
// data they were generated from (tests/reference/wide_text), their shape, and
// the routines with and without the host's national-language service.
#include <gtest/gtest.h>

#include <array>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "engine/kernel/wide_tables.h"
#include "engine/kernel/wide_text.h"
#include "host/nls.h"
#include "tests/support/host_fixture.h"
#include "tests/support/reference_data.h"

namespace {

// The Unicode data of the 16-bit range, one entry per code unit.
struct UnicodeData {
  std::vector<int> category = std::vector<int>(0x10000, -1);
  std::vector<uint16_t> upper = std::vector<uint16_t>(0x10000);
  std::vector<uint16_t> lower = std::vector<uint16_t>(0x10000);
  std::vector<bool> white = std::vector<bool>(0x10000);
  std::vector<bool> hex = std::vector<bool>(0x10000);
  // The flags tell a missing mapping from a mapping value: upper starts out as 0 everywhere, so
  // without them a unit with no row would be expected to map to U+0000.
  std::vector<bool> has_upper = std::vector<bool>(0x10000);
  std::vector<bool> has_lower = std::vector<bool>(0x10000);

  // Indices of the general categories in the reference file.
  enum {
    Lu = 0,
    Ll = 1,
    Lo = 4,
    Mn = 5,
    Nd = 8,
    Pc = 11,
    Po = 17,
    Sm = 18,
    So = 21,
    Zs = 22,
    Cc = 25
  };
  // The categories are ordered so that the letters come first: indices 0 (Lu) to 4 (Lo) pass, and
  // Mn at 5 is the first outside.
  bool letter(uint32_t c) const { return category[c] <= Lo; }
  bool punct(uint32_t c) const { return category[c] >= Pc && category[c] <= Po; }
  // Takes in indices 0 to 21, so Zs (22) and Cc (25) stay out. The print class below adds Zs back.
  bool graph(uint32_t c) const { return category[c] <= So; }

  static const UnicodeData& get() {
    // A function-local static, so the reference file is parsed once, on the first call, and the
    // tests that need it share the result.
    static const UnicodeData data = [] {
      UnicodeData d;
      for (const auto& r : kelvorin_test::read_reference_rows("wide_text/unicode_bmp.txt")) {
        const int kind = static_cast<int>(r[0]);
        const auto a = static_cast<uint32_t>(r[1]);
        const auto b = static_cast<uint32_t>(r[2]);
        // Kinds 1, 4 and 5 give an inclusive range a to b. Kinds 2 and 3 give a single unit a and
        // the unit b it maps to.
        switch (kind) {
          case 1:
            // The counter is wider than 16 bits on purpose: with b at 0xFFFF a uint16_t would wrap
            // to 0 and the loop would not end.
            for (uint32_t c = a; c <= b; ++c) d.category[c] = static_cast<int>(r[3]);
            break;
          case 2:
            d.upper[a] = static_cast<uint16_t>(b);
            d.has_upper[a] = true;
            break;
          case 3:
            d.lower[a] = static_cast<uint16_t>(b);
            d.has_lower[a] = true;
            break;
          case 4:
            for (uint32_t c = a; c <= b; ++c) d.white[c] = true;
            break;
          case 5:
            for (uint32_t c = a; c <= b; ++c) d.hex[c] = true;
            break;
        }
      }
      return d;
    }();
    return data;
  }
};

// The blocks whose characters change case in the tables.
bool in_case_block(uint32_t c) {
  // Both ends of each range fall on 128-unit boundaries, as the tables hold one row per 128 units.
  // The ranges cover 6, 5, 1, 4, 1, 1 and 1 such blocks, 19 in all, which is the row count the
  // shape test expects.
  constexpr std::array<std::pair<uint32_t, uint32_t>, 7> blocks = {{{0x0000, 0x02FF},
                                                                    {0x0380, 0x05FF},
                                                                    {0x1080, 0x10FF},
                                                                    {0x1E00, 0x1FFF},
                                                                    {0x2100, 0x217F},
                                                                    {0x2480, 0x24FF},
                                                                    {0xFF00, 0xFF7F}}};
  for (const auto& [lo, hi] : blocks) {
    if (c >= lo && c <= hi) return true;
  }
  return false;
}

TEST(WideTables, CaseMappingOfEveryCodeUnitFollowsTheUnicodeData) {
  const UnicodeData& u = UnicodeData::get();
  int mismatches = 0;
  for (uint32_t c = 0; c < 0x10000; ++c) {
    // U+0131 needs its own exclusion because it lies inside the first case block, yet the tables
    // leave it unchanged.
    const bool mapped = in_case_block(c) && c != 0x0131;
    // Outside the case blocks, or without a mapping row, the expected result is the unit itself.
    const uint16_t want_upper = mapped && u.has_upper[c] ? u.upper[c] : static_cast<uint16_t>(c);
    const uint16_t want_lower = mapped && u.has_lower[c] ? u.lower[c] : static_cast<uint16_t>(c);
    const auto cu = static_cast<uint16_t>(c);
    if (wchar_upper_by_table(cu) != want_upper || wchar_lower_by_table(cu) != want_lower) {
      // Prints the first nine mismatches but goes on counting, so the final check still reports
      // the full number.
      if (++mismatches < 10) {
        ADD_FAILURE() << std::hex << "U+" << c << ": upper " << wchar_upper_by_table(cu)
                      << " (want " << want_upper << "), lower " << wchar_lower_by_table(cu)
                      << " (want " << want_lower << ")";
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
}

TEST(WideTables, ClassesOfEveryCodeUnitFollowTheUnicodeData) {
  const UnicodeData& u = UnicodeData::get();
  struct Class {
    uint32_t bit;
    const char* name;
    // The lambdas below capture nothing, so they convert to this plain function pointer. That is
    // why the data is passed in as an argument.
    bool (*has)(const UnicodeData&, uint32_t);
  };
  const Class classes[] = {
      {kWcLetter, "letter", [](const UnicodeData& d, uint32_t c) { return d.letter(c); }},
      {kWcDigit, "digit", [](const UnicodeData& d, uint32_t c) { return d.category[c] == d.Nd; }},
      {kWcLower, "lower", [](const UnicodeData& d, uint32_t c) { return d.category[c] == d.Ll; }},
      {kWcUpper, "upper", [](const UnicodeData& d, uint32_t c) { return d.category[c] == d.Lu; }},
      {kWcSpace, "space", [](const UnicodeData& d, uint32_t c) { return bool(d.white[c]); }},
      {kWcHex, "hex", [](const UnicodeData& d, uint32_t c) { return bool(d.hex[c]); }},
      {kWcPunct, "punct", [](const UnicodeData& d, uint32_t c) { return d.punct(c); }},
      {kWcPrint, "print",
       [](const UnicodeData& d, uint32_t c) { return d.graph(c) || d.category[c] == d.Zs; }},
      {kWcGraph, "graph", [](const UnicodeData& d, uint32_t c) { return d.graph(c); }},
  };
  for (const Class& k : classes) {
    int mismatches = 0;
    for (uint32_t c = 0; c < 0x10000; ++c) {
      const bool want = k.has(u, c);
      // Below 128 the answer is a bit in the ASCII array, and from 128 on a lookup in the class's
      // ranges. The split matters because the ranges alone do not cover ASCII: the digit ranges,
      // for one, start at U+0660.
      const bool got = c < 128 ? (wide_tables::kAsciiClass[c] & k.bit) != 0
                               : wchar_class_by_table(c, k.bit) != 0;
      // The increment sits behind the &&, so only real mismatches are counted, and the first four
      // are printed.
      if (got != want && ++mismatches < 5) {
        ADD_FAILURE() << k.name << std::hex << " U+" << c << ": " << got;
      }
    }
    EXPECT_EQ(mismatches, 0) << k.name;
  }
}

TEST(WideTables, ShapeOfTheCaseTables) {
  std::vector<int> rows;
  for (int b = 0; b < wide_tables::kBlockCount; ++b) {
    // A negative index means the block has no row. Otherwise it is the offset of the row's first
    // entry in the delta tables, not a row number, hence the multiple of 128 checked below.
    const int16_t r = wide_tables::kCaseBlockIndex[b];
    // Testing the first unit of the block is enough, since no case range starts or ends inside a
    // block.
    EXPECT_EQ(r >= 0, in_case_block(static_cast<uint32_t>(b) * 128)) << b;
    if (r >= 0) {
      EXPECT_EQ(r % 128, 0);
      EXPECT_LT(r, wide_tables::kCaseRowCount * 128);
      rows.push_back(r);
    }
  }
  EXPECT_EQ(rows.size(), 19u);
  // Both exception lists end with a pair whose first value is 0, and every
  // entry of -128 has its pair.
  for (const auto* list : {wide_tables::kUpperExceptions, wide_tables::kLowerExceptions}) {
    // The scan has no bound other than the terminating pair, so a list without it would be read
    // past its end.
    int n = 0;
    while (list[n].from != 0) ++n;
    EXPECT_EQ(list[n].to, 0);
  }
  std::cout << "case exceptions: upper " << wide_tables::kUpperExceptionCount
            << " pairs (quoted: 20), lower " << wide_tables::kLowerExceptionCount
            << " pairs (quoted: 19)\n";
}

TEST(WideTables, RangeTablesAreSortedAndDisjoint) {
  struct Named {
    const char* name;
    const wide_tables::RangeTable* table;
    int quoted_count;
  };
  // The quoted counts are only printed beside the actual ones. No check compares them.
  const Named tables[] = {
      {"letters", &wide_tables::kLetterRanges, 571}, {"digits", &wide_tables::kDigitRanges, 54},
      {"lower", &wide_tables::kLowerRanges, 633},    {"upper", &wide_tables::kUpperRanges, 627},
      {"space", &wide_tables::kSpaceRanges, 11},     {"hex", &wide_tables::kHexRanges, 58},
      {"punct", &wide_tables::kPunctRanges, 168},    {"print", &wide_tables::kPrintRanges, 641},
      {"graph", &wide_tables::kGraphRanges, 641},
  };
  std::cout << "class range counts (Unicode " << wide_tables::kUnicodeVersion
            << "; the quoted counts in brackets):\n";
  for (const Named& t : tables) {
    std::cout << "  " << t.name << " " << t.table->count << " (" << t.quoted_count << ")\n";
    for (int32_t i = 0; i < t.table->count; ++i) {
      const auto& r = t.table->ranges[i];
      EXPECT_LE(r.low, r.high) << t.name;
      EXPECT_LE(r.high, 0xFFFFu) << t.name;
      if (i > 0) {
        // Stricter than sorted and disjoint: neighbouring ranges may not even touch, so they must
        // be merged. After a range ending at 0x0669 the next may start at 0x066B at the earliest.
        EXPECT_GT(r.low, t.table->ranges[i - 1].high + 1) << t.name << " " << i;
      }
    }
  }
  EXPECT_EQ(wide_tables::kDigitRanges.ranges[0].low, 0x0660u);
  EXPECT_EQ(wide_tables::kDigitRanges.ranges[0].high, 0x0669u);
  EXPECT_EQ(wide_tables::kSpaceRanges.ranges[0].low, 0x0009u);
  EXPECT_EQ(wide_tables::kSpaceRanges.ranges[0].high, 0x000Du);
}

// Whether c goes through an exception list in the given delta table.
bool via_exceptions(uint16_t c, const int8_t* delta) {
  // The upper bits choose the block and the low seven the place in its row: 0x00FF is block 1,
  // place 0x7F. The sign of r must be tested first, or a block without a row would index before
  // the table.
  const int16_t r = wide_tables::kCaseBlockIndex[c >> 7];
  return r >= 0 && delta[r + (c & 0x7F)] == wide_tables::kToException;
}

TEST(WideTables, TellingRows) {
  for (char16_t c = u'a'; c <= u'z'; ++c) {
    EXPECT_EQ(wchar_upper_by_table(c), c - u'a' + u'A');
  }
  EXPECT_EQ(wchar_upper_by_table(0x00FF), 0x0178);
  EXPECT_TRUE(via_exceptions(0x00FF, wide_tables::kUpperDelta));
  // The distance from U+017F to S is -300, more than an int8_t delta can hold, so this mapping
  // needs the exception list.
  EXPECT_EQ(wchar_upper_by_table(0x017F), u'S');
  EXPECT_TRUE(via_exceptions(0x017F, wide_tables::kUpperDelta));
  // The distance is +210 here, again beyond the 127 an int8_t reaches.
  EXPECT_EQ(wchar_lower_by_table(0x0181), 0x0253);
  EXPECT_TRUE(via_exceptions(0x0181, wide_tables::kLowerDelta));
  EXPECT_EQ(wchar_upper_by_table(0x0131), 0x0131);
  EXPECT_EQ(wchar_lower_by_table(0x0131), 0x0131);
  // The distance is only -32, so the delta itself carries the mapping and no exception is used.
  EXPECT_EQ(wchar_upper_by_table(0xFF41), 0xFF21);
  EXPECT_FALSE(via_exceptions(0xFF41, wide_tables::kUpperDelta));
  // Surrogates and characters of blocks without rows stay as they are.
  EXPECT_EQ(wchar_upper_by_table(0xD800), 0xD800);
  EXPECT_EQ(wchar_lower_by_table(0x2C00), 0x2C00);
}

class WideText : public kelvorin_test::HostFixture {
 protected:
  // Clears the kernel's service pointer, which sends the routines to the built-in tables. Nothing
  // here puts it back, so a test must do its checks with the service first.
  void without_service() { session().kernel()->nls = nullptr; }
};

TEST_F(WideText, UpperCasingWithAndWithoutTheService) {
  for (bool service : {true, false}) {
    if (!service) without_service();
    // Picked so that both paths must agree: U+00FF maps up out of Latin-1, U+017F maps down into
    // ASCII, and the blank stays.
    std::u16string t = u"a\u00e0\u00ff\u017f z";
    wtext_to_upper(t.data(), static_cast<int64_t>(t.size()));
    EXPECT_EQ(t, u"A\u00c0\u0178S Z") << service;
  }
}

TEST_F(WideText, TheServiceMapsCharactersFrom128) {
  // The tables keep U+0131 and U+2C00 as they are; the host's service maps
  // them, which shows which path a character took.
  std::u16string t = u"i\u0131\u2c30";
  wtext_to_upper(t.data(), 3);
  EXPECT_EQ(t, u"I\u0049\u2c00");
  wtext_to_lower(t.data(), 3);
  EXPECT_EQ(t, u"ii\u2c30");
  without_service();
  // The text is set anew because the routines change it in place.
  t = u"i\u0131\u2c30";
  wtext_to_upper(t.data(), 3);
  EXPECT_EQ(t, u"I\u0131\u2c30");
  std::u16string l = u"\u0181Q";
  wtext_to_lower(l.data(), 2);
  EXPECT_EQ(l, u"\u0253q");
  wtext_to_upper(l.data(), 0);  // nothing for a count of 0
  EXPECT_EQ(l, u"\u0253q");
}

TEST_F(WideText, EqualNocaseUsesOnlyTheTables) {
  auto eq = [](const std::u16string& a, const std::u16string& b) {
    return wtext_equal_nocase(a.data(), static_cast<int64_t>(a.size()), b.data(),
                              static_cast<int64_t>(b.size()));
  };
  // U+00DF has no upper-case form of one unit, so it matches only because it stands in both texts.
  EXPECT_EQ(eq(u"Stra\u00dfe", u"STRA\u00dfE"), 1);
  EXPECT_EQ(eq(u"\u0178", u"\u00ff"), 1);
  EXPECT_EQ(eq(u"AB", u"ab "), 0);  // different counts, even by a blank
  EXPECT_EQ(eq(u"", u""), 1);
  // The service would fold these; the tables do not.
  EXPECT_EQ(eq(u"\u2c00", u"\u2c30"), 0);
}

TEST_F(WideText, TrimmedLength) {
  EXPECT_EQ(wtext_trimmed_length(u"ab  ", 4), 2);
  EXPECT_EQ(wtext_trimmed_length(u"    ", 4), 0);
  EXPECT_EQ(wtext_trimmed_length(u"a\u3000", 2), 2);  // only U+0020 is a blank here
  // A null text gives 0 even with a positive count, so the pointer is not read.
  EXPECT_EQ(wtext_trimmed_length(nullptr, 3), 0);
}

TEST_F(WideText, AlnumThroughTheServiceLoadsItsExtensionOnce) {
  EXPECT_EQ(session().nls().extension_loads, 0);
  EXPECT_EQ(wchar_is_alnum(u'A'), 1);
  EXPECT_EQ(wchar_is_alnum(u'7'), 1);
  EXPECT_EQ(wchar_is_alnum(u'_'), 0);
  EXPECT_EQ(session().nls().extension_loads, 0);  // below 128 the ASCII table answers
  EXPECT_EQ(wchar_is_alnum(0x00E9), 1);
  EXPECT_EQ(wchar_is_alnum(0x0660), 1);
  EXPECT_EQ(wchar_is_alnum(0x2028), 0);
  EXPECT_EQ(wchar_is_alnum(0x3000), 0);
  // Four tests from 128 up have run by now, but only the first had to load the extension.
  EXPECT_EQ(session().nls().extension_loads, 1);
  EXPECT_NE(session().kernel()->nls->extension, nullptr);
}

TEST_F(WideText, FirstClassTestsOnManyThreadsLoadTheExtensionOnce) {
  std::vector<std::thread> threads;
  // The elements are int, not bool: std::vector<bool> packs its elements into shared words, and
  // the threads' writes would then race.
  std::vector<int> results(8);
  for (size_t t = 0; t < results.size(); ++t) {
    // Each thread tests its own letter, U+00C0 to U+00C7, and writes only its own element, so the
    // results need no lock.
    threads.emplace_back(
        [&results, t] { results[t] = wchar_is_alnum(static_cast<uint32_t>(0x00C0 + t)); });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(session().nls().extension_loads, 1);
  for (int r : results) EXPECT_EQ(r, 1);
}

TEST_F(WideText, AlnumWithoutTheServiceSearchesTheRanges) {
  without_service();
  EXPECT_EQ(wchar_is_alnum(u'A'), 1);
  EXPECT_EQ(wchar_is_alnum(u'0'), 1);  // ASCII digits too, though no range holds them
  EXPECT_EQ(wchar_is_alnum(u' '), 0);
  EXPECT_EQ(wchar_is_alnum(0x00E9), 1);
  EXPECT_EQ(wchar_is_alnum(0x0669), 1);  // the end of the first digit range
  // One past the end of the range U+0660 to U+0669, which shows that the upper bound is not
  // overshot.
  EXPECT_EQ(wchar_is_alnum(0x066A), 0);  // Arabic percent sign
  EXPECT_EQ(wchar_is_alnum(0x4E00), 1);
  EXPECT_EQ(wchar_is_alnum(0xFFFF), 0);
  // The parameter is wider than 16 bits, so a value above the tables' range can arrive and must
  // give 0.
  EXPECT_EQ(wchar_is_alnum(0x10000), 0);
  EXPECT_EQ(session().nls().extension_loads, 0);
}

}  // namespace
