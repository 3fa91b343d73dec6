// The kernel's option store by 16-bit key, as the host offers it.
#include <cstdlib>
#include <cstring>
#include <string>

#include "qorhost/session.h"
#include "tests/support/host_fixture.h"

namespace {

using kelvorin_test::HostFixture;

// Exercises the session kernel's get, set and test calls through small wrappers that turn a UTF-16
// string into the pointer and length pair those calls take. Tests write an option through either
// the kernel or the session and often read it back through the other, which shows that both work
// on one store. Whether a value came in typed or as outside text decides which later reads and
// writes are accepted.
class KernelOptions : public HostFixture {
 protected:
  KernelInterface* k() { return session().kernel(); }
  // The key length counts UTF-16 units, while size counts bytes: buffer capacity going in, value
  // length coming out.
  int32_t get(const std::u16string& key, int32_t type, void* buf, int64_t* size) {
    return k()->option_get(k(), key.data(), static_cast<int32_t>(key.size()), type, buf, size);
  }
  int32_t set(const std::u16string& key, int32_t type, const void* value, int64_t size) {
    return k()->option_set(k(), key.data(), static_cast<int32_t>(key.size()), 1, type, value, size,
                           0, 0);
  }
  bool test(const std::u16string& key) {
    return k()->option_test(k(), key.data(), static_cast<int32_t>(key.size())) != 0;
  }
  // Returns an empty string on failure as well as for an empty value, so callers need status to
  // tell them apart. The byte count is halved to get characters: "-3" comes back as 4 bytes, hence
  // 2 units.
  std::u16string text(const std::u16string& key, int32_t* status) {
    char16_t buf[64];
    int64_t size = sizeof buf;
    *status = get(key, kOptionTypeText, buf, &size);
    return *status == 0 ? std::u16string(buf, static_cast<size_t>(size / 2)) : u"";
  }
};

TEST_F(KernelOptions, AbsentOptionsAndTypedRoundTrips) {
  double d = 0;
  int64_t size = 8;
  EXPECT_EQ(static_cast<uint32_t>(get(u"OSENV.NOPE", kOptionTypeDouble, &d, &size)),
            kKernelOptionAbsent);
  EXPECT_FALSE(test(u"OSENV.NOPE"));

  const double v = 42.5;
  ASSERT_EQ(set(u"wqbug.RNGSEED", kOptionTypeDouble, &v, 8), 0);
  EXPECT_EQ(get(u"WQBUG.rngseed", kOptionTypeDouble, &d, &size), 0);  // keys ignore case
  EXPECT_EQ(d, 42.5);
  int64_t i = 0;
  // The stored 42.5 would lose its fraction as an integer, so the read is refused rather than
  // rounded.
  EXPECT_EQ(static_cast<uint32_t>(get(u"wqbug.RNGSEED", kOptionTypeInteger, &i, &size)),
            kKernelOptionWrongType);  // not whole

  const int64_t n = -3;
  ASSERT_EQ(set(u"OSENV.LIMIT", kOptionTypeInteger, &n, 8), 0);
  EXPECT_EQ(get(u"OSENV.LIMIT", kOptionTypeInteger, &i, &size), 0);
  EXPECT_EQ(i, -3);
  int32_t st = -1;
  EXPECT_EQ(text(u"OSENV.LIMIT", &st), u"-3");
  EXPECT_TRUE(test(u"OSENV.LIMIT"));

  // Text: truncated to the buffer; size 0 erases.
  const std::u16string t = u"MT1998";
  // Sizes are in bytes: six characters at two bytes each make 12.
  ASSERT_EQ(set(u"OSENV.QOR_RNG_METHOD", kOptionTypeText, t.data(), 12), 0);
  char16_t small[4];
  // Size still holds the result of an earlier read, so it is set again to the capacity, 4 units or
  // 8 bytes. All four units carry text, leaving no terminator.
  size = sizeof small;
  EXPECT_EQ(get(u"OSENV.QOR_RNG_METHOD", kOptionTypeText, small, &size), 0);
  EXPECT_EQ(size, 8);
  EXPECT_EQ(std::u16string(small, 4), u"MT19");
  ASSERT_EQ(set(u"OSENV.QOR_RNG_METHOD", kOptionTypeText, t.data(), 0), 0);
  EXPECT_FALSE(session().option("OSENV.QOR_RNG_METHOD").has_value());
}

TEST_F(KernelOptions, OutsideTextsKeepTheirType) {
  session().set_option("OSENV.QOR_RNG_NOTE_LIMIT", "7");
  int64_t i = 0;
  int64_t size = 8;
  // Integers are never read from text; doubles are, when the text is a number.
  EXPECT_EQ(static_cast<uint32_t>(get(u"OSENV.QOR_RNG_NOTE_LIMIT", kOptionTypeInteger, &i, &size)),
            kKernelOptionWrongType);
  double d = 0;
  EXPECT_EQ(get(u"OSENV.QOR_RNG_NOTE_LIMIT", kOptionTypeDouble, &d, &size), 0);
  EXPECT_EQ(d, 7.0);
  // A leading digit is not enough; the whole text must parse as a number.
  session().set_option("wqbug.RNGSEED", "4x");
  EXPECT_EQ(static_cast<uint32_t>(get(u"wqbug.RNGSEED", kOptionTypeDouble, &d, &size)),
            kKernelOptionWrongType);
  // A number written over an outside text is refused; a text is taken.
  const int64_t six = 6;
  EXPECT_EQ(static_cast<uint32_t>(set(u"OSENV.QOR_RNG_NOTE_LIMIT", kOptionTypeInteger, &six, 8)),
            kKernelOptionWrongType);
  const std::u16string t = u"6";
  EXPECT_EQ(set(u"OSENV.QOR_RNG_NOTE_LIMIT", kOptionTypeText, t.data(), 2), 0);
  EXPECT_EQ(session().option("OSENV.QOR_RNG_NOTE_LIMIT"), "6");
}

TEST_F(KernelOptions, BooleanTestReadsWordsAndNumbers) {
  const struct {
    const char* value;
    bool expected;
  } cases[] = {{"1", true},      {"0", true},    {"YES", true}, {"yes ", true}, {"no", false},
               {"FALSE", false}, {"Off", false}, {"", false},   {"  ", false}};
  // Case and trailing blanks don't matter, blank text is false, and "0" counts as true.
  for (const auto& c : cases) {
    session().set_option("OSENV.QOR_WQNR_DEBUG", c.value);
    EXPECT_EQ(test(u"OSENV.QOR_WQNR_DEBUG"), c.expected) << "'" << c.value << "'";
  }
}

TEST_F(KernelOptions, EnvironmentVariablesAreOsenvOptions) {
  ASSERT_EQ(setenv("QOR_KERNEL_OPTION_PROBE", "mt1998", 1), 0);
  session().import_environment();
  // Unsetting before the read shows that the import took a copy, and keeps the probe out of later
  // tests.
  unsetenv("QOR_KERNEL_OPTION_PROBE");
  int32_t st = -1;
  EXPECT_EQ(text(u"OSENV.QOR_KERNEL_OPTION_PROBE", &st), u"mt1998");
  EXPECT_EQ(st, 0);
}

}  // namespace
