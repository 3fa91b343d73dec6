// The listing's host options LINESIZE and PAGESIZE: whole numbers in their
// ranges, anything else refused with the option and its range named; qor
// refuses them before any step runs.
#include <gtest/gtest.h>

#include <string>

#include "qorhost/listing_options.h"
#include "qorhost/output/output_system.h"
#include "qorhost/session.h"
#include "tests/support/command.h"

namespace {

struct OptionCase {
  const qor::ListingOption* option;
  const char* text;
  bool valid;
  int32_t value;  // when valid
};

const OptionCase kCases[] = {
    {&qor::kLineSizeOption, "80", true, 80},
    {&qor::kLineSizeOption, "20", true, 20},
    {&qor::kLineSizeOption, "400", true, 400},
    {&qor::kLineSizeOption, " 132 ", true, 132},
    {&qor::kLineSizeOption, "+90", true, 90},
    {&qor::kLineSizeOption, "abc", false, 0},
    {&qor::kLineSizeOption, "0", false, 0},
    {&qor::kLineSizeOption, "-5", false, 0},
    {&qor::kLineSizeOption, "1e9", false, 0},  // once read as 1
    {&qor::kLineSizeOption, "19", false, 0},
    {&qor::kLineSizeOption, "401", false, 0},
    {&qor::kLineSizeOption, "10000000", false, 0},
    {&qor::kLineSizeOption, "99999999999", false, 0},
    {&qor::kLineSizeOption, "99999999999999999999999", false, 0},  // past a long long
    {&qor::kLineSizeOption, "4294967376", false, 0},               // 80 modulo 2^32
    {&qor::kLineSizeOption, "80.0", false, 0},
    {&qor::kLineSizeOption, "80x", false, 0},
    {&qor::kLineSizeOption, "8 0", false, 0},
    {&qor::kLineSizeOption, "", false, 0},
    {&qor::kLineSizeOption, " ", false, 0},
    {&qor::kPageSizeOption, "1", true, 1},
    {&qor::kPageSizeOption, "50", true, 50},
    {&qor::kPageSizeOption, "1000000", true, 1000000},
    {&qor::kPageSizeOption, "0", false, 0},
    {&qor::kPageSizeOption, "-3", false, 0},
    {&qor::kPageSizeOption, "1000001", false, 0},
    {&qor::kPageSizeOption, "2147483648", false, 0},
    {&qor::kPageSizeOption, "many", false, 0},
};

// Each text read as the option's value, or refused with a reason that names
// the option, its range and the text.
TEST(ListingOptions, AValueIsAWholeNumberInTheOptionsRange) {
  for (const OptionCase& c : kCases) {
    SCOPED_TRACE(std::string(c.option->name) + "='" + c.text + "'");
    int32_t value = -7;
    std::string error;
    EXPECT_EQ(qor::read_listing_option(*c.option, c.text, &value, &error), c.valid);
    if (c.valid) {
      EXPECT_EQ(value, c.value);
      EXPECT_TRUE(error.empty()) << error;
    } else {
      EXPECT_EQ(value, -7);  // left as it was
      EXPECT_EQ(error, std::string(c.option->name) + " needs a whole number from " +
                           std::to_string(c.option->least) + " to " +
                           std::to_string(c.option->most) + ", not '" + c.text + "'");
    }
  }
}

// The session's listing takes the options' values, their defaults when
// they are not set; a value not valid sets nothing. The engine's reading of
// the line width (its option by number) falls back to the default.
TEST(ListingOptions, TheSessionsListingTakesTheValues) {
  qor::Session session;
  std::string error;
  ASSERT_TRUE(qor::apply_listing_options(session, &error)) << error;
  EXPECT_EQ(session.output().line_width(), 100);
  EXPECT_EQ(qor::listing_option(session, qor::kPageSizeOption), 50);
  session.set_option("linesize", "72");
  ASSERT_TRUE(qor::apply_listing_options(session, &error)) << error;
  EXPECT_EQ(session.output().line_width(), 72);
  EXPECT_EQ(qor::listing_option(session, qor::kLineSizeOption), 72);
  session.set_option("PAGESIZE", "-3");
  session.set_option("LINESIZE", "90");
  EXPECT_FALSE(qor::apply_listing_options(session, &error));
  EXPECT_EQ(error, "PAGESIZE needs a whole number from 1 to 1000000, not '-3'");
  EXPECT_EQ(session.output().line_width(), 72);
  session.set_option("LINESIZE", "1e9");
  EXPECT_EQ(qor::listing_option(session, qor::kLineSizeOption), 100);
}

// qor: a value not valid ends the run with "qor: ..." and exit status 2
// before any step (no step's note in the log, no listing); a valid one runs.
TEST(ListingOptions, QorRefusesAValueNotValidBeforeAnyStep) {
  const struct {
    const char* setting;
    const char* message;
  } cases[] = {
      {"LINESIZE=abc", "qor: LINESIZE needs a whole number from 20 to 400, not 'abc'"},
      {"LINESIZE=0", "qor: LINESIZE needs a whole number from 20 to 400, not '0'"},
      {"linesize=1e9", "qor: LINESIZE needs a whole number from 20 to 400, not '1e9'"},
      {"LINESIZE=99999999999",
       "qor: LINESIZE needs a whole number from 20 to 400, not '99999999999'"},
      {"PAGESIZE=-3", "qor: PAGESIZE needs a whole number from 1 to 1000000, not '-3'"},
  };
  const std::string run = "echo 'proc qpo; run;' | " + std::string(QOR_BINARY) + " --option ";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    const auto r = kelvorin_test::run_command(run + c.setting + " - 2>&1");
    EXPECT_EQ(r.status, 2) << r.output;
    EXPECT_EQ(r.output, std::string(c.message) + "\n");
  }
  const auto good = kelvorin_test::run_command(run + "LINESIZE=' 64 ' --option PAGESIZE=10 - 2>&1");
  EXPECT_EQ(good.status, 0) << good.output;
  EXPECT_NE(good.output.find("NOTE: PROCEDURE QPO ended."), std::string::npos) << good.output;
}

}  // namespace
