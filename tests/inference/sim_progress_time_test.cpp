// The times of the simulation's progress note: whole seconds truncated,
// minutes and seconds in two digits, and times that do not fit.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "inference/sim_progress_time.h"
#include "tests/support/host_fixture.h"

namespace {

class SimProgressTime : public kelvorin_test::HostFixture {};

TEST_F(SimProgressTime, HoursMinutesSeconds) {
  const std::pair<double, const char*> rows[] = {
      {3600 + 120 + 5.9, "1:02:05"},
      {3600 + 300 + 3, "1:05:03"},
      {0, "0:00:00"},
      {59.999, "0:00:59"},
      {60, "0:01:00"},
      {36000 * 10 + 599, "100:09:59"},
  };
  for (const auto& [seconds, expected] : rows) {
    char text[80] = "untouched";
    ASSERT_TRUE(sim_progress_time_text(seconds, text)) << seconds;
    EXPECT_STREQ(text, expected) << seconds;
  }
}

TEST_F(SimProgressTime, TimesThatDoNotFit) {
  for (double seconds : {3600.0 * 2147483648.0, HUGE_VAL, -1.0, std::nan("")}) {
    char text[80] = "untouched";
    EXPECT_FALSE(sim_progress_time_text(seconds, text)) << seconds;
    EXPECT_STREQ(text, "untouched");
  }
}

}  // namespace
