// The host's formatting directives and the arguments it records.
#include <gtest/gtest.h>

#include "qorhost/format.h"
#include "qorhost/host_objects.h"

namespace {

// Hands its variadic arguments to format_va as a va_list, with length -1 so that the whole format
// is read, and returns the text. The tests compare that text and, where they pass a vector instead
// of null, the values recorded in it.
std::string fmt(std::vector<qor::MessageArg>* recorded, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  std::string out = qor::format_va(format, -1, &ap, recorded);
  va_end(ap);
  return out;
}

TEST(HostFormat, CountedTextTakesLengthThenCharacters) {
  std::vector<qor::MessageArg> args;
  // The text is not terminated where the length ends.
  EXPECT_EQ(fmt(&args, "[%*s]", 3, "KVLXYZ"), "[KVL]");
  // The length and its characters are recorded as one argument, not two.
  ASSERT_EQ(args.size(), 1u);
  EXPECT_EQ(qor::arg_text(args[0]), "KVL");
  EXPECT_EQ(fmt(nullptr, "PROC%*s", 4, " kvl x"), "PROC kvl");
  // With length 0 no character is needed, so the text pointer may be null.
  EXPECT_EQ(fmt(nullptr, "[%*s]", 0, nullptr), "[]");
}

TEST(HostFormat, HostStringsAndNumbers) {
  HostString a{"Stat"};
  HostString b{"Model"};
  std::vector<qor::MessageArg> args;
  EXPECT_EQ(fmt(&args, "%k.%k", &a, &b), "Stat.Model");
  EXPECT_EQ(fmt(nullptr, "Col%d", 12), "Col12");
  // The value does not fit in 32 bits, so a narrower read would change the digits.
  EXPECT_EQ(fmt(nullptr, "%ld", int64_t{-5000000000}), "-5000000000");
  EXPECT_EQ(fmt(nullptr, "%-6g|", 0.5), "0.5   |");
  EXPECT_EQ(fmt(nullptr, "%*g|", 6, 2.0), "     2|");
  EXPECT_EQ(fmt(nullptr, "%08X", 0x1F8A1u), "0001F8A1");
  EXPECT_EQ(fmt(nullptr, "100%%"), "100%");
  EXPECT_EQ(fmt(nullptr, "%s and %.2s", "one", "two"), "one and tw");
}

TEST(HostFormat, RecordsEveryValueConsumedInOrder) {
  std::vector<qor::MessageArg> args;
  fmt(&args, "%d kilobytes of %d; %s at %g", 3, 1024, "pool", 1.5);
  ASSERT_EQ(args.size(), 4u);
  EXPECT_EQ(args[0].kind, qor::MessageArg::Kind::Integer);
  EXPECT_EQ(args[0].integer, 3);
  EXPECT_EQ(args[1].integer, 1024);
  EXPECT_EQ(args[2].text, "pool");
  EXPECT_EQ(args[3].kind, qor::MessageArg::Kind::Real);
  // 1.5 is exact in binary, so plain equality holds.
  EXPECT_EQ(args[3].real, 1.5);
}

TEST(HostFormat, FormatLengthLimitsTheFormat) {
  std::vector<qor::MessageArg> args;
  auto limited = [&](const char* f, int64_t n, ...) {
    va_list ap;
    va_start(ap, n);
    std::string out = qor::format_va(f, n, &ap, &args);
    va_end(ap);
    return out;
  };
  // The 3 ends the format after "%*s", so XYZ is not output; the 2 is the length of the text "ab".
  EXPECT_EQ(limited("%*sXYZ", 3, 2, "ab"), "ab");
}

}  // namespace
