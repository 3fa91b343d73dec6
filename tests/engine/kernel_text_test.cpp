// Counted-text routines: comparisons, copies, joins, justification, integer
// fields, record keys and parsed name lists.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "host/missing.h"
#include "engine/kernel/text.h"
#include "host/services.h"
#include "tests/support/host_fixture.h"

namespace {

// Checks the counted-text routines mostly on local buffers, where lengths are passed explicitly
// and no terminator is relied on. Comparisons of text give a signed one-based position, while
// record keys give only a sign. Buffers are often filled with '#' first, so that a write past the
// permitted room or a missing blank shows. The padded comparison is also held against a simple
// reference on random texts. Only the case-blind tests need the host fixture, because their result
// depends on the session's locale state.
int32_t len(const std::string& s) { return static_cast<int32_t>(s.size()); }

int32_t padded(const std::string& a, const std::string& b) {
  return text_compare_padded(a.data(), len(a), b.data(), len(b));
}

// The definition the routine must agree with: pad the shorter text with
// blanks, find the first differing byte, sign by unsigned byte order.
int32_t padded_by_definition(std::string a, std::string b) {
  const size_t n = std::max(a.size(), b.size());
  a.resize(n, ' ');
  b.resize(n, ' ');
  for (size_t i = 0; i < n; ++i) {
    // Plain char may be signed, which would sort 0xE9 below 'e'; the casts give the byte order the
    // routine promises.
    const auto ca = static_cast<unsigned char>(a[i]);
    const auto cb = static_cast<unsigned char>(b[i]);
    if (ca != cb) {
      // Positions count from one so that a difference in the first byte is not mistaken for
      // equality. "AB" against "ABC" differs at i = 2, blank below 'C', giving -3.
      return ca < cb ? -static_cast<int32_t>(i + 1) : static_cast<int32_t>(i + 1);
    }
  }
  return 0;
}

// The longer text is not always the greater: in "A\t" against "A" the tab meets a padding blank
// and is below it, so the result is -2.
TEST(TextCompare, PaddedCasesFromTheRules) {
  struct Case {
    std::string a, b;
    int32_t expected;
  } cases[] = {
      {"AB", "AB  ", 0},     {"AB", "ABC", -3}, {"ABC", "AB", 3}, {"A\t", "A", -2},
      {"A", "A\t", 2},       {"", "", 0},       {"", "   ", 0},   {"a", "b", -1},
      {"ab", "aa", 2},       {"\xE9", "e", 1},  // bytes compare unsigned
      {"AB ", "AB \x01", 4},                    // a byte below the blank in the longer b
  };
  for (const auto& c : cases) {
    EXPECT_EQ(padded(c.a, c.b), c.expected) << "'" << c.a << "' vs '" << c.b << "'";
  }
  // A NULL text counts as empty whatever its length says, so it equals two blanks.
  EXPECT_EQ(text_compare_padded(nullptr, 5, "  ", 2), 0);
  EXPECT_EQ(text_compare_padded(nullptr, 0, "x", 1), -1);
}

TEST(TextCompare, PaddedAgreesWithPaddingThenComparing) {
  // The fixed seed repeats the same 5000 pairs on every run, so a failure can be reproduced.
  std::mt19937 rng(7);
  // Blank appears twice to make leading and trailing blanks frequent, and there are bytes on both
  // sides of it in unsigned order. Lengths run from 0 to 5, so unequal and empty texts occur as
  // well.
  const char alphabet[] = {' ', ' ', 'a', 'b', '\t', '\x01', '\xFF', 'A'};
  for (int trial = 0; trial < 5000; ++trial) {
    std::string a(rng() % 6, ' ');
    std::string b(rng() % 6, ' ');
    for (char& c : a) c = alphabet[rng() % sizeof alphabet];
    for (char& c : b) c = alphabet[rng() % sizeof alphabet];
    ASSERT_EQ(padded(a, b), padded_by_definition(a, b)) << "'" << a << "' vs '" << b << "'";
  }
}

TEST(TextCompare, TrimmedDropsBlanksOnBothSides) {
  auto trimmed = [](const std::string& a, const std::string& b) {
    return text_compare_trimmed(a.data(), len(a), b.data(), len(b));
  };
  EXPECT_EQ(trimmed("  AB ", "AB"), 0);
  EXPECT_EQ(trimmed("  AB", "AC  "), -2);  // position counts from the first kept byte
  EXPECT_EQ(trimmed("   ", ""), 0);
  // After trimming, "ABC" meets "AB" padded with a blank, and 'C' is above it at position 3.
  EXPECT_EQ(trimmed(" ABC", "AB"), 3);
}

TEST(TextSearch, FindFirstNotInSetAllCharReplace) {
  EXPECT_EQ(text_find_char("LIB.MEM", 7, '.'), 3);
  // A length of 3 ends the search just before the dot at index 3.
  EXPECT_EQ(text_find_char("LIB.MEM", 3, '.'), -1);
  EXPECT_EQ(text_find_char(nullptr, 3, '.'), -1);
  // The character is passed as the integer 0xFF and must match the byte even where plain char
  // would make it -1.
  EXPECT_EQ(text_find_char("a\xFF", 2, 0xFF), 1);

  EXPECT_EQ(text_first_not_in_set("  x ", 4, " ", 1), 2);
  EXPECT_EQ(text_first_not_in_set("    ", 4, " ", 1), -1);
  EXPECT_EQ(text_first_not_in_set("", 0, " ", 1), -1);
  // With an empty set the first byte is already outside it.
  EXPECT_EQ(text_first_not_in_set("ab", 2, "", 0), 0);

  EXPECT_EQ(text_is_all_char('*', "***", 3), 1);
  EXPECT_EQ(text_is_all_char('*', "**-", 3), 0);
  EXPECT_EQ(text_is_all_char('*', "", 0), 1);

  char buf[] = "a_b_c";
  // The new character comes before the old one in the arguments: underscores become blanks.
  text_replace_char(buf, 5, ' ', '_');
  EXPECT_STREQ(buf, "a b c");
  text_replace_char(nullptr, 5, ' ', '_');  // nothing happens
}

TEST(TextCopy, PaddedAndBounded) {
  char field[8];
  text_copy_padded("ABCDEFGHIJ", 10, field, 8);
  EXPECT_EQ(std::string(field, 8), "ABCDEFGH");
  text_copy_padded("AB", 2, field, 8);
  EXPECT_EQ(std::string(field, 8), "AB      ");
  text_copy_padded(nullptr, 3, field, 8);
  EXPECT_EQ(std::string(field, 8), "        ");
  // Overlapping areas: shift a text right inside its own buffer.
  char shift[8] = {'x', 'y', 'z', ' ', ' ', ' ', ' ', ' '};
  // Source and target share the byte at index 2. A plain forward copy would overwrite 'z' with 'x'
  // before reading it and give "xyxyx".
  text_copy_padded(shift, 3, shift + 2, 6);
  EXPECT_EQ(std::string(shift, 8), "xyxyz   ");

  char buf[10];
  std::memset(buf, '#', sizeof buf);
  // A positive room means a blank-padded field without a terminator, so the byte at index 8 must
  // keep its '#'.
  EXPECT_EQ(text_copy_bounded("HELLO", 5, buf, 8), 5);
  EXPECT_EQ(std::string(buf, 8), "HELLO   ");
  EXPECT_EQ(buf[8], '#');
  std::memset(buf, '#', sizeof buf);
  // A complemented room asks for a terminated string instead: ~3 allows three characters plus the
  // zero byte, so "HELLO" becomes "HEL" and 3 is returned.
  EXPECT_EQ(text_copy_bounded("HELLO", 5, buf, ~3), 3);
  EXPECT_STREQ(buf, "HEL");
  EXPECT_EQ(text_copy_bounded(nullptr, 5, buf, ~3), 0);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(text_copy_bounded(nullptr, 5, buf, 4), 0);
  EXPECT_EQ(std::string(buf, 4), "    ");
}

TEST(TextJoin, PaddedAndTerminated) {
  char buf[16];
  std::memset(buf, '#', sizeof buf);
  EXPECT_EQ(text_join_padded(buf, 10, '.', 2, "LIB", 3, "MEMBER", 6), 10);
  EXPECT_EQ(std::string(buf, 10), "LIB.MEMBER");
  EXPECT_EQ(buf[10], '#');

  std::memset(buf, '#', sizeof buf);
  EXPECT_EQ(text_join_padded(buf, 6, '.', 2, "LIB", 3, "MEMBER", 6), 6);
  EXPECT_EQ(std::string(buf, 6), "LIB.ME");

  std::memset(buf, '#', sizeof buf);
  // The result is the length of the joined text, 3 + 1 + 3 = 7, although blanks fill all 12 bytes.
  EXPECT_EQ(text_join_padded(buf, 12, '.', 2, "LIB", 3, "MEM", 3), 7);
  EXPECT_EQ(std::string(buf, 12), "LIB.MEM     ");

  std::memset(buf, '#', sizeof buf);
  // A separator of -1 means none, and ~12 selects the terminated form as in the bounded copy.
  EXPECT_EQ(text_join_padded(buf, ~12, -1, 3, "A", 1, "BC", 2, "D", 1), 4);
  EXPECT_STREQ(buf, "ABCD");

  // The separator is not written when the first text fills the room.
  std::memset(buf, '#', sizeof buf);
  EXPECT_EQ(text_join_padded(buf, ~3, '.', 2, "LIB", 3, "X", 1), 3);
  EXPECT_STREQ(buf, "LIB");
}

TEST(TextJustify, ModesMoveTheText) {
  // The offset is where the text starts after the move. Centring two characters in ten leaves 8
  // spare, so 4 go in front. An unknown mode such as 'x' leaves the text in place but still
  // reports its length and offset.
  struct Case {
    int32_t mode;
    const char* result;
    int32_t offset;
  } cases[] = {
      {'C', "    ab    ", 4}, {'c', "    ab    ", 4}, {'R', "        ab", 8},
      {'r', "        ab", 8}, {'L', "ab        ", 0}, {'l', "ab        ", 0},
      {'x', "  ab      ", 2},
  };
  for (const auto& c : cases) {
    // The field is edited in place, so each case needs a fresh copy.
    char field[] = "  ab      ";
    int32_t length = -1;
    int32_t offset = -1;
    text_justify(field, 10, c.mode, &length, &offset);
    EXPECT_EQ(std::string(field, 10), c.result) << static_cast<char>(c.mode);
    EXPECT_EQ(length, 2);
    EXPECT_EQ(offset, c.offset) << static_cast<char>(c.mode);
  }
  // An even number of spare blanks splits evenly; an odd number leaves the
  // extra one on the right.
  char even[] = "abc    ";
  int32_t offset = -1;
  text_justify(even, 7, 'C', nullptr, &offset);
  EXPECT_EQ(offset, 2);
  EXPECT_EQ(std::string(even, 7), "  abc  ");
  // The three texts begin with 0, 3 and 1 blanks, so centring has to move right, move left and
  // stay. Each has 3 spare blanks, and 3 / 2 puts one in front.
  for (const char* text : {"abcd   ", "   abcd", " abcd  "}) {
    char odd[8];
    // Each literal is seven characters plus its terminator, exactly the eight bytes copied.
    std::memcpy(odd, text, sizeof odd);
    offset = -1;
    text_justify(odd, 7, 'C', nullptr, &offset);
    EXPECT_EQ(offset, 1) << text;
    EXPECT_EQ(std::string(odd, 7), " abcd  ") << text;
  }
  // Inner blanks belong to the text.
  char inner[] = " a b    ";
  EXPECT_EQ(text_justified_length(inner, 8, 'R'), 3);
  EXPECT_EQ(std::string(inner, 8), "     a b");
  // An all-blank field gives zeros and stays as it is.
  char blank[] = "     ";
  int32_t length = -1;
  offset = -1;
  text_justify(blank, 5, 'R', &length, &offset);
  EXPECT_EQ(length, 0);
  EXPECT_EQ(offset, 0);
}

TEST(IntText, DigitsAndRightJustifiedFields) {
  char buf[16];
  // The smallest value is written as a subtraction because 2147483648 does not fit an int; its
  // magnitude has no positive int32_t counterpart either.
  for (int32_t v : {0, 7, -7, 42, 123456789, -2147483647 - 1, 2147483647}) {
    const int32_t n = int_to_text(v, buf);
    EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), std::to_string(v));
  }
  char field[5];
  EXPECT_EQ(int_to_text_right(42, field, 5), 0);
  EXPECT_EQ(std::string(field, 5), "   42");
  // The sign takes room too: -12345 needs six characters, so the five-byte field is filled with
  // asterisks, while -1234 just fits.
  EXPECT_EQ(int_to_text_right(-12345, field, 5), kIntFieldOverflow);
  EXPECT_EQ(std::string(field, 5), "*****");
  EXPECT_EQ(int_to_text_right(-1234, field, 5), 0);
  EXPECT_EQ(std::string(field, 5), "-1234");
  EXPECT_EQ(int_to_text_right(123456, field, 5), kIntFieldOverflow);
  EXPECT_EQ(std::string(field, 5), "*****");
  EXPECT_EQ(int_to_text_right(0, field, 1), 0);
  EXPECT_EQ(field[0], '0');
  EXPECT_EQ(int_to_text_right(0, field, 0), kIntFieldOverflow);
}

TEST(RecordKey, BytesIntegersAndDoubles) {
  // The third argument of the comparison chooses the key type: a positive value is a byte count, 0
  // a 32-bit integer and -8 a double. The leading pad keeps the tested keys away from offset 0.
  struct Rec {
    int64_t pad;
    char bytes[4];
    int32_t i;
    double d;
  };
  Rec a{0, {'a', 'b', '\xFF', 0}, -5, 1.0};
  Rec b{0, {'a', 'b', 'c', 0}, 3, 2.0};
  EXPECT_EQ(record_key_compare(&a, &b, 3, offsetof(Rec, bytes)), 1);  // 0xFF above 'c'
  // Two bytes stop short of the third, the only one that differs.
  EXPECT_EQ(record_key_compare(&a, &b, 2, offsetof(Rec, bytes)), 0);
  EXPECT_EQ(record_key_compare(&a, &b, 0, offsetof(Rec, i)), -1);
  EXPECT_EQ(record_key_compare(&b, &a, 0, offsetof(Rec, i)), 1);
  EXPECT_EQ(record_key_compare(&a, &b, -8, offsetof(Rec, d)), -1);
  a.d = missing::letter('Z');
  // A missing value sorts below any number here, so .Z comes before 2.0.
  EXPECT_EQ(record_key_compare(&a, &b, -8, offsetof(Rec, d)), -1);
  b.d = missing::ordinary();
  EXPECT_EQ(record_key_compare(&a, &b, -8, offsetof(Rec, d)), 1);  // .Z after .
  b.d = missing::letter('Z');
  // Missing values are NaNs, which == would never call equal, yet the same missing value must
  // compare as an equal key.
  EXPECT_EQ(record_key_compare(&a, &b, -8, offsetof(Rec, d)), 0);
}

// Builds one chunk of a parsed name list in a byte buffer.
std::vector<uint8_t> make_chunk(int32_t last_index, const std::vector<std::string>& names) {
  // The names start right after the header, each as one length byte followed by its characters
  // with no terminator.
  std::vector<uint8_t> buf(offsetof(ParsedNameList, names));
  buf.reserve(64);
  for (const auto& n : names) {
    buf.push_back(static_cast<uint8_t>(n.size()));
    buf.insert(buf.end(), n.begin(), n.end());
  }
  // A short list could end before the structure does, so the buffer is grown to cover the whole of
  // it before being viewed as one.
  buf.resize(std::max(buf.size(), sizeof(ParsedNameList)));
  // The pointer is taken only after the last growth, since inserting or resizing may move the
  // buffer.
  auto* chunk = reinterpret_cast<ParsedNameList*>(buf.data());
  chunk->next = nullptr;
  chunk->last_index = last_index;
  return buf;
}

TEST(OptionString, WalksTheChunks) {
  auto first = make_chunk(1, {"ALPHA", "B"});
  // last_index counts over the whole list: the first chunk holds names 0 and 1, this one 2 to 4.
  // The empty name still takes an index.
  auto second = make_chunk(4, {"", "GAMMA", "DELTA2"});
  auto* head = reinterpret_cast<ParsedNameList*>(first.data());
  // The link points into the second vector's storage, so both vectors must stay alive and
  // unresized while the list is walked.
  head->next = reinterpret_cast<ParsedNameList*>(second.data());

  const char* expected[] = {"ALPHA", "B", "", "GAMMA", "DELTA2"};
  for (int32_t n = 0; n < 5; ++n) {
    const char* text = nullptr;
    int32_t length = -1;
    ASSERT_EQ(option_string_at(head, n, &text, &length), 0) << n;
    // The length has to be used here, because a name is followed directly by the next length byte.
    EXPECT_EQ(std::string(text, static_cast<size_t>(length)), expected[n]);
  }
  // These values must survive a failed lookup, which returns 1 without touching its outputs.
  const char* text = "untouched";
  int32_t length = 99;
  EXPECT_EQ(option_string_at(head, 5, &text, &length), 1);
  EXPECT_STREQ(text, "untouched");
  EXPECT_EQ(length, 99);
  EXPECT_EQ(option_string_at(nullptr, 0, &text, &length), 1);
  EXPECT_EQ(option_string_at(head, -1, &text, &length), 1);
}

TEST(TextLengths, NulTerminatedAndTrimmed) {
  EXPECT_EQ(safe_strlen(nullptr), 0);
  EXPECT_EQ(safe_strlen("abc"), 3);
  EXPECT_EQ(strlen_or_zero("abcd"), 4);
  EXPECT_EQ(wcslen_or_zero(nullptr), 0);
  EXPECT_EQ(wcslen_or_zero(u"\u00e9t\u00e9"), 3);
  EXPECT_EQ(text_trimmed_length("ab  ", 4), 2);
  EXPECT_EQ(text_trimmed_length("a\0  ", 4), 2);  // a zero byte is a character
  EXPECT_EQ(text_trimmed_length("    ", 4), 0);
  EXPECT_EQ(text_trimmed_length(nullptr, 4), 0);
  EXPECT_EQ(int_max(-3, 2), 2);
  EXPECT_EQ(int_min(-3, 2), -3);
}

// Case-blind comparison goes through the host: its case table, or its
// collation when the locale has collation active.
class TextNocase : public kelvorin_test::HostFixture {
 protected:
  int32_t nocase(const std::string& a, const std::string& b) {
    return text_compare_nocase(a.data(), len(a), b.data(), len(b), 0);
  }
};

TEST_F(TextNocase, ThroughTheCaseTable) {
  EXPECT_EQ(nocase("Alpha", "ALPHA  "), 0);
  // The last letters differ once case is folded, 'A' below 'B' at position 5, hence -5.
  EXPECT_EQ(nocase("alpha", "ALPHB"), -5);
  EXPECT_EQ(nocase("ABC", "ab"), 3);
  EXPECT_EQ(nocase("a\t", "A"), -2);
  EXPECT_EQ(nocase("\xE9t\xE9", "\xC9T\xC9"), 0);  // the host table upper-cases Latin-1
  EXPECT_EQ(session().host()->used[svc::kGroupLocale], 0);
}

TEST_F(TextNocase, ThroughTheCollationWhenActive) {
  session().locale().collation_active = 1;
  // The locale's collation also folds accents, which the case table does not.
  EXPECT_EQ(nocase("cafe", "CAF\xC9"), 0);
  // Positions and blank padding work the same way under collation: 'c' sorts before 'D' at
  // position 3.
  EXPECT_EQ(nocase("abc", "ABD  "), -3);
  EXPECT_EQ(session().host()->used[svc::kGroupLocale], 1);
  session().locale().collation_active = 0;
  // The same pair differs again once the flag is cleared, so the choice of path follows the
  // current setting and not the one used before.
  EXPECT_NE(nocase("cafe", "CAF\xC9"), 0);
}

}  // namespace
