// The per-observation regression statistics: the closure of the request
// bits, the worked example, the rules that leave results "." and the
// statistics of two least-squares fits against R (tests/reference/obsstats).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "effectplot/obs_statistics.h"
#include "host/missing.h"
#include "tests/support/reference_csv.h"

namespace kelvorin_test {
namespace {

// Compares bit patterns because a NaN never equals itself under ==. A NaN with other bits is not
// taken for ".".
bool is_dot(double x) { return missing::bits_of(x) == missing::kOrdinaryBits; }

// Starts from a zeroed struct, so the result holds the closed request bits and no inputs yet. The
// three numeric arguments are passed as 0 in this mode.
ObsStatistics closed(uint8_t r1, uint8_t r2, uint8_t r3) {
  ObsStatistics s{};
  s.request = r1;
  s.request2 = r2;
  s.request3 = r3;
  obs_stats_set_input(kObsCloseRequests, &s, 0, 0, 0);
  return s;
}

// Every request bit, closed, with the inputs given through the three modes.
ObsStatistics computed(double y, double yhat, double w, double v, double s2, double t, double df,
                       double p, double in_fit = 1) {
  // With every bit requested, a result left "." is due to the inputs and not to a missing request.
  ObsStatistics s = closed(0xff, 0xff, 0x80);
  obs_stats_set_input(kObsInputModel, &s, t, df, p);
  // This mode takes v before w, the reverse of the order in this helper's own parameters.
  obs_stats_set_input(kObsInputPoint, &s, v, w, in_fit);
  obs_stats_set_input(kObsInputPrediction, &s, y, yhat, s2);
  // Must come after the three input calls, since the computation reads what they stored in the
  // struct.
  obs_stats_compute(&s);
  return s;
}

// Closing keeps the requested bits and adds to them. For example, 0x08 becomes 0xcc: 0xc0 comes
// with every closure and 0x04 with the prediction group, which also sets 0x90 in the second byte.
// The 0x30 and 0x0c rows end like 0x20 and 0x08 because the extra bit already belongs to the
// group.
TEST(ObsStatistics, ClosureAddsTheBitsEachGroupNeeds) {
  struct Case {
    uint8_t in[3];
    uint8_t out[3];
  };
  const Case cases[] = {
      {{0x00, 0x00, 0x00}, {0xc0, 0x00, 0x00}},  // every closure sets 0xc0
      {{0x20, 0x00, 0x00}, {0xf2, 0x10, 0x00}},  // mean group
      {{0x00, 0x00, 0x80}, {0xc0, 0x16, 0x80}},  // RSTUDENT's p-value: the deletion group
      {{0x08, 0x00, 0x00}, {0xcc, 0x90, 0x00}},  // prediction group
      {{0x01, 0x00, 0x00}, {0xc1, 0x78, 0x00}},  // residual group
      {{0x00, 0x01, 0x00}, {0xc0, 0x11, 0x00}},  // COVRATIO needs the leverage
      {{0x30, 0x00, 0x00}, {0xf2, 0x10, 0x00}},  // the effect plots' limits of the mean
      {{0x0c, 0x00, 0x00}, {0xcc, 0x90, 0x00}},  // their prediction limits
      {{0xe8, 0x34, 0x00}, {0xff, 0xfe, 0x00}},  // the diagnostics' requests
  };
  for (const Case& c : cases) {
    const ObsStatistics s = closed(c.in[0], c.in[1], c.in[2]);
    // The casts make the message show numbers, as a uint8_t would be streamed as a character.
    EXPECT_EQ(s.request, c.out[0]) << int(c.in[0]) << " " << int(c.in[1]) << " " << int(c.in[2]);
    EXPECT_EQ(s.request2, c.out[1]) << int(c.in[0]) << " " << int(c.in[1]);
    EXPECT_EQ(s.request3, c.out[2]);
  }
}

TEST(ObsStatistics, InputModesStoreTheirValues) {
  // Within each call the three values differ, so two arguments stored in each other's field would
  // be noticed.
  ObsStatistics s{};
  obs_stats_set_input(kObsInputModel, &s, 2.5, 20, 3);
  obs_stats_set_input(kObsInputPoint, &s, 0.25, 2, 1);
  obs_stats_set_input(kObsInputPrediction, &s, 10, 8, 4);
  EXPECT_EQ(s.t_value, 2.5);
  EXPECT_EQ(s.df_error, 20);
  EXPECT_EQ(s.rank, 3);
  EXPECT_EQ(s.xvx, 0.25);
  EXPECT_EQ(s.weight, 2);
  EXPECT_EQ(s.in_fit, 1);
  EXPECT_EQ(s.observed, 10);
  EXPECT_EQ(s.predicted, 8);
  EXPECT_EQ(s.mse, 4);
  // A frequency of 0 or below means "left out of the fit": ".".
  for (double f : {0.0, -2.0}) {
    obs_stats_set_input(kObsInputPoint, &s, 0.25, 2, f);
    EXPECT_TRUE(is_dot(s.in_fit)) << f;
  }
  // A lettered missing value is kept with its letter and is not turned into "." like 0 or a
  // negative frequency.
  obs_stats_set_input(kObsInputPoint, &s, 0.25, 2, missing::letter('A'));
  EXPECT_EQ(missing::code(s.in_fit), missing::code(missing::letter('A')));
  // Another mode changes nothing.
  const ObsStatistics before = s;
  // 7 stands for a mode the function does not handle.
  obs_stats_set_input(7, &s, 1, 1, 1);
  // Compared as bytes because in_fit holds a missing value here, which == would report as
  // different from itself.
  EXPECT_EQ(std::memcmp(&before, &s, sizeof s), 0);
}

// y = 10, yhat = 8, w = 1, v = 0.25, s2 = 4, t = 2, df = 20, p = 3.
TEST(ObsStatistics, WorkedExample) {
  const ObsStatistics s = computed(10, 8, 1, 0.25, 4, 2, 20, 3);
  // The error variance without this observation: (df s2 - w r^2 / (1 - h)) / (df - 1) = (80 - 4 /
  // 0.75) / 19 = 224 / 57, about 3.93.
  const double s2i = 224.0 / 57.0;
  const double rstudent = 2 / std::sqrt(s2i * 0.75);
  // With h = w v = 0.25, stdp is sqrt(0.25 * 4) = 1, so the mean limits are 8 -/+ 2 * 1. PRESS is
  // 2 / 0.75 = 8/3. Cook's D is student^2 * h / (1 - h) / p = 4/3 * 1/3 / 3 = 4/27. COVRATIO
  // raises the variance ratio to the power p = 3.
  const struct {
    const char* name;
    double got;
    double want;
  } expect[] = {
      {"residual", s.residual, 2},
      {"leverage", s.leverage, 0.25},
      {"one_minus_h", s.one_minus_h, 0.75},
      {"stdp", s.stdp, 1},
      {"lclm", s.lclm, 6},
      {"uclm", s.uclm, 10},
      {"stdi", s.stdi, std::sqrt(5.0)},
      {"lcl", s.lcl, 8 - 2 * std::sqrt(5.0)},
      {"ucl", s.ucl, 8 + 2 * std::sqrt(5.0)},
      {"press", s.press, 8.0 / 3.0},
      {"stdr", s.stdr, std::sqrt(3.0)},
      {"cooksd", s.cooksd, 4.0 / 27.0},
      {"student", s.student, 2 / std::sqrt(3.0)},
      {"rstudent", s.rstudent, rstudent},
      {"dffits", s.dffits, rstudent * std::sqrt(1.0 / 3.0)},
      {"covratio", s.covratio, std::pow(s2i / 4, 3) / 0.75},
  };
  for (const auto& e : expect) {
    // The tolerance is relative and leaves room for only a few rounding errors in a double.
    EXPECT_NEAR(e.got, e.want, 1e-15 * std::fabs(e.want)) << e.name;
  }
  // Stays "." even though every request bit is set.
  EXPECT_TRUE(is_dot(s.spare_stat));
  // Only the range is checked here; the comparison with R below covers the value.
  EXPECT_GT(s.rstudent_p, 0);
  EXPECT_LT(s.rstudent_p, 1);
}

// Which results each case leaves ".": the name of every result computed.
TEST(ObsStatistics, MissingOrUnusableInputsLeaveTheirResultsDot) {
  // The last member lists the expected results separated by single spaces, in the order of the
  // results table below. The t value and the rank are the same for all cases and are given in the
  // loop.
  struct Case {
    const char* what;
    double y, yhat, w, v, s2, df, in_fit;
    const char* computed;
  };
  const double dot = missing::ordinary();
  // A result drops out when something it depends on is unusable. Residual, leverage and PRESS = r
  // / (1 - h) do not use the mse, so they survive a bad one. With df 1 the deleted variance would
  // divide by df - 1 = 0, which removes rstudent, dffits, covratio and the p-value but not Cook's
  // D. At leverage 1 the divisor 1 - h vanishes; 1 - 1e-13 counts as 1 because it lies within
  // 1e-12.
  const Case cases[] = {
      {"all inputs", 10, 8, 1, 0.25, 4, 20, 1,
       "residual leverage one_minus_h stdp lclm uclm stdi lcl ucl press cooksd stdr student "
       "rstudent dffits covratio rstudent_p"},
      {"no prediction", 10, dot, 1, 0.25, 4, 20, 1, ""},
      {"no observation", dot, 8, 1, 0.25, 4, 20, 1,
       "leverage one_minus_h stdp lclm uclm stdi lcl ucl"},
      {"zero weight: stops before stdi", 10, 8, 0, 0.25, 4, 20, 1,
       "residual leverage one_minus_h stdp lclm uclm"},
      {"negative weight: stops before stdi", 10, 8, -1, 0.25, 4, 20, 1, "residual stdp lclm uclm"},
      {"negative mse", 10, 8, 1, 0.25, -4, 20, 1, "residual leverage one_minus_h press"},
      {"missing mse", 10, 8, 1, 0.25, dot, 20, 1, "residual leverage one_minus_h press"},
      {"left out of the fit", 10, 8, 1, 0.25, 4, 20, 0,
       "residual leverage one_minus_h stdp lclm uclm stdi lcl ucl stdr student"},
      {"df 1: residual statistics only", 10, 8, 1, 0.25, 4, 1, 1,
       "residual leverage one_minus_h stdp lclm uclm stdi lcl ucl press cooksd stdr student"},
      {"leverage exactly 1", 10, 8, 1, 1, 4, 20, 1,
       "residual leverage one_minus_h stdp lclm uclm stdi lcl ucl"},
      {"leverage within 1e-12 of 1", 10, 8, 1, 1 - 1e-13, 4, 20, 1,
       "residual leverage one_minus_h stdp lclm uclm stdi lcl ucl"},
  };
  // The order matters, since the names found are joined in this order and compared with the case's
  // text. spare_stat is listed although no case expects it, so a value stored there fails the
  // test.
  const struct {
    const char* name;
    double ObsStatistics::*field;
  } results[] = {
      {"residual", &ObsStatistics::residual},
      {"leverage", &ObsStatistics::leverage},
      {"one_minus_h", &ObsStatistics::one_minus_h},
      {"stdp", &ObsStatistics::stdp},
      {"lclm", &ObsStatistics::lclm},
      {"uclm", &ObsStatistics::uclm},
      {"stdi", &ObsStatistics::stdi},
      {"lcl", &ObsStatistics::lcl},
      {"ucl", &ObsStatistics::ucl},
      {"press", &ObsStatistics::press},
      {"cooksd", &ObsStatistics::cooksd},
      {"stdr", &ObsStatistics::stdr},
      {"student", &ObsStatistics::student},
      {"spare_stat", &ObsStatistics::spare_stat},
      {"rstudent", &ObsStatistics::rstudent},
      {"dffits", &ObsStatistics::dffits},
      {"covratio", &ObsStatistics::covratio},
      {"rstudent_p", &ObsStatistics::rstudent_p},
  };
  for (const Case& c : cases) {
    const ObsStatistics s = computed(c.y, c.yhat, c.w, c.v, c.s2, 2, c.df, 3, c.in_fit);
    std::string got;
    for (const auto& r : results) {
      const double x = s.*r.field;
      if (!is_dot(x)) {
        // Whatever is not "." must be a real number; an infinity or another NaN would otherwise
        // pass as computed.
        EXPECT_TRUE(std::isfinite(x)) << c.what << ": " << r.name;
        got += (got.empty() ? "" : " ") + std::string(r.name);
      }
    }
    // Comparing the whole list catches a result that should have stayed "." as well as one that is
    // absent.
    EXPECT_EQ(got, c.computed) << c.what;
  }
  // The left-out observation's residual standard error counts the point's
  // own variance: sqrt((1/w + h) s2).
  const ObsStatistics out = computed(10, 8, 1, 0.25, 4, 2, 20, 3, 0);
  // Here 1/w + h = 1.25, giving sqrt(5); the same point inside the fit has 1 - h = 0.75 and gives
  // sqrt(3).
  EXPECT_DOUBLE_EQ(out.stdr, std::sqrt(1.25 * 4));
}

// The inputs are set by hand because computed() closes the requests, which would add the leverage
// bit. The computation does not add it on its own.
TEST(ObsStatistics, WithoutTheLeverageBitOnlyTheResidualIsComputed) {
  ObsStatistics s{};
  s.request = 0xff;  // not closed: R2 0x10 stays clear
  obs_stats_set_input(kObsInputModel, &s, 2, 20, 3);
  obs_stats_set_input(kObsInputPoint, &s, 0.25, 1, 1);
  obs_stats_set_input(kObsInputPrediction, &s, 10, 8, 4);
  obs_stats_compute(&s);
  EXPECT_EQ(s.residual, 2);
  // The struct began as zeros, so a "." here was stored on purpose and is not just an untouched
  // field.
  EXPECT_TRUE(is_dot(s.leverage));
  EXPECT_TRUE(is_dot(s.stdp));
}

// Limits without a t value: the standard errors alone.
TEST(ObsStatistics, AMissingTValueLeavesTheLimitsDot) {
  // The missing t value reaches only the four limits, which are a prediction plus or minus t times
  // a standard error.
  const ObsStatistics s = computed(10, 8, 1, 0.25, 4, missing::ordinary(), 20, 3);
  EXPECT_EQ(s.stdp, 1);
  EXPECT_TRUE(is_dot(s.lclm) && is_dot(s.uclm) && is_dot(s.lcl) && is_dot(s.ucl));
  EXPECT_DOUBLE_EQ(s.stdi, std::sqrt(5.0));
}

// lm(mpg ~ wt + hp, mtcars) and the weighted fit lm(mpg ~ wt + hp + cylf,
// weights = disp/100): every observation's inputs from R, every result
// against R to 1e-9 relative.
TEST(ObsStatistics, LeastSquaresFitsAgreeWithR) {
  // These names serve both as column names in the reference file and as labels in failure
  // messages.
  const char* const results[] = {"residual", "leverage",  "one_minus_h", "stdp",     "lclm",
                                 "uclm",     "stdi",      "lcl",         "ucl",      "press",
                                 "cooksd",   "stdr",      "student",     "rstudent", "dffits",
                                 "covratio", "rstudent_p"};
  // Runs parallel to the names above: entry k of both arrays must mean the same result, so a new
  // result has to be added to both at the same position.
  const double ObsStatistics::*fields[] = {
      &ObsStatistics::residual, &ObsStatistics::leverage,  &ObsStatistics::one_minus_h,
      &ObsStatistics::stdp,     &ObsStatistics::lclm,      &ObsStatistics::uclm,
      &ObsStatistics::stdi,     &ObsStatistics::lcl,       &ObsStatistics::ucl,
      &ObsStatistics::press,    &ObsStatistics::cooksd,    &ObsStatistics::stdr,
      &ObsStatistics::student,  &ObsStatistics::rstudent,  &ObsStatistics::dffits,
      &ObsStatistics::covratio, &ObsStatistics::rstudent_p};
  for (const char* fit : {"mtcars_lm", "mtcars_wlm"}) {
    const ReferenceTable ref = read_reference_csv(std::string("obsstats/") + fit + ".csv");
    // Stops the test on a wrong row count, as a table without rows would otherwise pass with
    // nothing compared.
    ASSERT_EQ(ref.rows.size(), 32u) << fit;
    // Finds a value by its column name, so the order of columns in the file does not matter.
    auto in = [&](const std::vector<double>& row, const char* name) {
      return row[static_cast<size_t>(ref.column(name))];
    };
    for (size_t i = 0; i < ref.rows.size(); ++i) {
      const std::vector<double>& row = ref.rows[i];
      ObsStatistics s = closed(0xff, 0xff, 0x80);
      obs_stats_set_input(kObsInputModel, &s, in(row, "t_value"), in(row, "df_error"),
                          in(row, "rank"));
      // The frequency is 1 throughout because each row took part in its fit.
      obs_stats_set_input(kObsInputPoint, &s, in(row, "xvx"), in(row, "weight"), 1);
      obs_stats_set_input(kObsInputPrediction, &s, in(row, "observed"), in(row, "predicted"),
                          in(row, "mse"));
      obs_stats_compute(&s);
      for (size_t k = 0; k < std::size(results); ++k) {
        const double want = in(row, results[k]);
        // The allowed error scales with the expected value: 20 may be off by 2e-8, while an
        // expected 0 must be matched exactly.
        EXPECT_NEAR(s.*fields[k], want, 1e-9 * std::fabs(want))
            << fit << " observation " << i + 1 << " " << results[k];
      }
    }
  }
}

}  // namespace
}  // namespace kelvorin_test
