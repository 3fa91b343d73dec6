// The host's format objects and transcoders.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/missing.h"
#include "host/nls.h"
#include "qorhost/formats.h"
#include "qorhost/transcoders.h"
#include "qorhost/wide_format.h"

namespace {

using Kind = qor::FormatObject::Kind;

TEST(HostFormats, Best) {
  struct Case {
    double v;
    int w;
    const char* text;
  } cases[] = {
      {3.5, 8, "     3.5"},
      {42, 5, "   42"},
      {-42, 3, "-42"},
      {0, 4, "   0"},
      {1.0 / 3, 12, "0.3333333333"},
      {2.0 / 3, 6, "0.6667"},
      {123456789, 6, "1.23E8"},
      {1e20, 5, " 1E20"},
      {-1.25e-7, 8, "-1.25E-7"},
      {1234.5678, 6, "1234.6"},
      {99999, 5, "99999"},
      {123456, 3, "1E5"},
      {123456, 2, "**"},
      {0.1 + 0.2, 12, "         0.3"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(qor::format_number(Kind::Best, c.v, c.w, 0), c.text) << c.v << " in " << c.w;
  }
}

TEST(HostFormats, FixedDecimalsMissingValuesAndDates) {
  EXPECT_EQ(qor::format_number(Kind::Fixed, 3.14159, 8, 2), "    3.14");
  EXPECT_EQ(qor::format_number(Kind::Fixed, -2.5, 6, 0), "    -2");  // rounds half to even
  EXPECT_EQ(qor::format_number(Kind::Fixed, 12345.678, 6, 2), " 12346");
  EXPECT_EQ(qor::format_number(Kind::Fixed, missing::ordinary(), 5, 2), "    .");
  EXPECT_EQ(qor::format_number(Kind::Best, missing::letter('C'), 3, 0), "  C");
  EXPECT_EQ(qor::format_number(Kind::Best, missing::underscore(), 3, 0), "  _");
  EXPECT_EQ(qor::format_number(Kind::Datetime, 0, 18, 0), "01JAN1970:00:00:00");
  EXPECT_EQ(qor::format_number(Kind::Datetime, 951782400 + 3723, 20, 0), "  29FEB2000:01:02:03");
  EXPECT_EQ(qor::format_number(Kind::Datetime, -1, 16, 0), "31DEC69:23:59:59");
  EXPECT_EQ(qor::format_number(Kind::Datetime, 86400 * 365, 7, 0), "01JAN71");
  EXPECT_EQ(qor::format_number(Kind::Best, 1, 0, 0), "");
}

TEST(HostFormats, PvaluesExponentsAndNoNegativeZero) {
  EXPECT_EQ(qor::format_number(Kind::Pvalue, 0.00005, 6, 4), "<.0001");
  EXPECT_EQ(qor::format_number(Kind::Pvalue, 0.0, 6, 4), "<.0001");
  EXPECT_EQ(qor::format_number(Kind::Pvalue, 0.0001, 6, 4), "0.0001");
  EXPECT_EQ(qor::format_number(Kind::Pvalue, 0.04321, 6, 4), "0.0432");
  EXPECT_EQ(qor::format_number(Kind::Pvalue, 1.0, 6, 4), "1.0000");
  EXPECT_EQ(qor::format_number(Kind::Pvalue, 0.001, 6, 2), "  <.01");
  EXPECT_EQ(qor::format_number(Kind::Pvalue, missing::ordinary(), 6, 4), "     .");
  // A value that rounds to zero shows no sign.
  EXPECT_EQ(qor::format_number(Kind::Fixed, -0.001, 5, 2), " 0.00");
  EXPECT_EQ(qor::format_number(Kind::Fixed, -0.0, 4, 1), " 0.0");
  EXPECT_EQ(qor::format_number(Kind::Fixed, -0.006, 5, 2), "-0.01");
  EXPECT_EQ(qor::format_number(Kind::Exponent, 6.2507373e-4, 12, 6), "6.250737E-04");
  EXPECT_EQ(qor::format_number(Kind::Exponent, -0.0, 8, 1), " 0.0E+00");
  EXPECT_EQ(qor::format_number(Kind::Exponent, 1e100, 6, 0), "1E+100");
  EXPECT_EQ(qor::format_number(Kind::Exponent, -1.5e10, 5, 3), "*****");
  for (const char* name : {"PVALUE6.4", "e12.5"}) {
    auto f = qor::format_object_create(name, false, false, kEncodingLatin1);
    ASSERT_NE(f, nullptr) << name;
    EXPECT_EQ(f->kind, name[0] == 'P' ? Kind::Pvalue : Kind::Exponent);
  }
  EXPECT_EQ(qor::numeric_format_kind("pvalue"), Kind::Pvalue);
  EXPECT_EQ(qor::numeric_format_kind(""), Kind::Fixed);
  EXPECT_EQ(qor::numeric_format_kind("BEST"), Kind::Best);
}

// Columns of numbers laid out as R's format(x, digits = 7) lays them out:
// one layout for the whole column (fixed with common decimals, or E notation
// for all), each value with at most 7 significant digits.
TEST(HostFormats, ColumnLayoutsAreThoseOfR) {
  std::ifstream in(std::string(KELVORIN_REFERENCE_DIR) + "/formats/column_layouts.ref");
  ASSERT_TRUE(in.good());
  std::string values_line;
  std::string texts_line;
  int cases = 0;
  while (std::getline(in, values_line) && std::getline(in, texts_line)) {
    std::vector<double> values;
    std::istringstream vs(values_line);
    for (double v; vs >> v;) values.push_back(v);
    std::vector<std::string> expected;
    std::istringstream ts(texts_line);
    for (std::string t; std::getline(ts, t, '|');) {
      for (char& c : t) c = c == 'e' ? 'E' : c;
      expected.push_back(t);
    }
    ASSERT_EQ(values.size(), expected.size()) << values_line;
    const qor::ColumnLayout layout = qor::column_layout(values.data(), values.size(), 7);
    const Kind kind = qor::numeric_format_kind(layout.format);
    for (size_t i = 0; i < values.size(); ++i) {
      const std::string text = qor::format_number(kind, values[i], layout.width, layout.decimals);
      EXPECT_EQ(static_cast<int32_t>(text.size()), layout.width);
      EXPECT_EQ(text.substr(text.find_first_not_of(' ')), expected[i])
          << values_line << " value " << i;
    }
    ++cases;
  }
  EXPECT_EQ(cases, 16);
  // Missing values and a column of zeros.
  const double none[] = {missing::ordinary(), 0.0, -0.0};
  const qor::ColumnLayout zeros = qor::column_layout(none, 3, 7);
  EXPECT_EQ(zeros.format, "");
  EXPECT_EQ(zeros.decimals, 0);
}

// An infinity prints as itself in every numeric format, shortened or starred
// where the width is small; it was once "INFE0", and undefined behaviour on
// the way there.
TEST(HostFormats, InfinitiesPrintAsSuch) {
  const double inf = HUGE_VAL;
  struct Case {
    Kind kind;
    double v;
    int w;
    const char* text;
  } cases[] = {
      {Kind::Best, inf, 12, "    Infinity"},
      {Kind::Best, -inf, 9, "-Infinity"},
      {Kind::Best, inf, 5, "  Inf"},
      {Kind::Best, -inf, 4, "-Inf"},
      {Kind::Best, inf, 2, "**"},
      {Kind::Fixed, inf, 10, "  Infinity"},
      {Kind::Fixed, -inf, 6, "  -Inf"},
      {Kind::Datetime, inf, 18, "          Infinity"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(qor::format_number(c.kind, c.v, c.w, 2), c.text) << c.v << " in " << c.w;
  }
}

// Outputs take text as valid UTF-8: valid text as it is, other bytes read as
// the Latin-1 characters they code.
TEST(HostFormats, TextBecomesValidUtf8) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"plain", "plain"},
      {"caf\xc3\xa9 \xe2\x82\xac", "caf\xc3\xa9 \xe2\x82\xac"},
      {"caf\xe9", "caf\xc3\xa9"},
      {"\xc3\xa9\xe9", "\xc3\xa9\xc3\xa9"},          // a valid character, then a Latin-1 byte
      {"\xed\xa0\x80", "\xc3\xad\xc2\xa0\xc2\x80"},  // a surrogate is not valid UTF-8
      {"\xf0\x9f", "\xc3\xb0\xc2\x9f"},              // a character cut short
  };
  for (const auto& c : cases) {
    EXPECT_EQ(qor::valid_utf8(c.in), c.out) << c.in;
  }
}

TEST(HostFormats, ObjectsFromNames) {
  auto f = qor::format_object_create("best12.", false, false, kEncodingLatin1);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->kind, Kind::Best);
  EXPECT_EQ(f->format.width, 12);
  auto g = qor::format_object_create("8.3", true, true, kEncodingUtf8);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->kind, Kind::Fixed);
  EXPECT_EQ(g->format.decimals, 3);
  EXPECT_EQ(g->format.input_encoding, kFormatTranscode);
  EXPECT_EQ(qor::format_object_create("$10.", false, false, kEncodingLatin1)->kind,
            Kind::Character);
  EXPECT_EQ(qor::format_object_create("DATETIME19.", false, false, kEncodingLatin1)->kind,
            Kind::Datetime);
  EXPECT_EQ(qor::format_object_create("NOSUCH8.", false, false, kEncodingLatin1), nullptr);
  EXPECT_EQ(qor::format_object_create("BEST", false, false, kEncodingLatin1), nullptr);

  // Driving one: a numeric value in 16-bit characters.
  double v = 2.5;
  char16_t out[16];
  g->format.input = &v;
  g->format.output = out;
  g->format.output_size = 16;
  g->format.format(&g->format, 0);
  EXPECT_EQ(std::u16string(out, static_cast<size_t>(g->format.result_length)), u"   2.500");
  g->format.output_size = 4;  // too small: nothing is formatted
  g->format.format(&g->format, 0);
  EXPECT_EQ(g->format.result_length, 0);
}

TEST(Transcoders, Utf8AndLatin1RoundTrips) {
  const std::string utf8 = "h\xC3\xA9llo \xE2\x82\xAC \xF0\x9F\x98\x80";  // é, €, an emoji
  char16_t wide[32];
  int64_t n = 0;
  ASSERT_EQ(qor::transcode_to_wide(kEncodingUtf8, utf8.data(), static_cast<int64_t>(utf8.size()),
                                   wide, sizeof wide, &n),
            0);
  EXPECT_EQ(std::u16string(wide, static_cast<size_t>(n / 2)), u"h\u00e9llo \u20ac \U0001F600");
  char back[64];
  int64_t m = 0;
  ASSERT_EQ(qor::transcode_from_wide(kEncodingUtf8, wide, n, back, sizeof back, &m), 0);
  EXPECT_EQ(std::string(back, static_cast<size_t>(m)), utf8);

  // Latin-1 has no euro sign: it becomes '?' and the status says so.
  EXPECT_EQ(qor::transcode_from_wide(kEncodingLatin1, wide, n, back, sizeof back, &m),
            kTranscodePartial);
  EXPECT_EQ(std::string(back, static_cast<size_t>(m)), "h\xE9llo ? ?");

  // A destination too small takes whole characters only.
  EXPECT_EQ(qor::transcode_from_wide(kEncodingUtf8, wide, n, back, 2, &m), kTranscodePartial);
  EXPECT_EQ(std::string(back, static_cast<size_t>(m)), "h");

  // Invalid UTF-8: an overlong form, a lone continuation byte, a cut sequence.
  for (const std::string bad : {"\xC0\xAF", "a\x80", "\xE2\x82"}) {
    EXPECT_EQ(qor::transcode_to_wide(kEncodingUtf8, bad.data(), static_cast<int64_t>(bad.size()),
                                     wide, sizeof wide, &n),
              kTranscodeInvalid);
  }
  EXPECT_EQ(qor::transcoder_create(99, true), nullptr);
  HostTranscoder* t = qor::transcoder_create(kEncodingLatin1, true);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(qor::transcoders_alive(), 1);
  EXPECT_EQ(t->transcode(t, "\xFC", 1, wide, sizeof wide, &n, 0), 0);
  EXPECT_EQ(wide[0], u'\u00fc');
  t->destroy(t);
  EXPECT_EQ(qor::transcoders_alive(), 0);
}

}  // namespace
