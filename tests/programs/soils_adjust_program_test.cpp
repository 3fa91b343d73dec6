// tests/programs/soils_adjust.qor and soils_adjust_logs.qor through the JSON
// document and the log of qor: adjusted comparisons of the Depth LS-means of
// carData's Soils do what their tables, charts and logs say, against
// tests/reference/multcomp/make_soils_adjust.R.
// - ADJUST=DEFAULT is the own method of the family DIFF= gives: Dunnett's
//   with a control (single-step and step-down), Nelson's for the analysis of
//   means; TUKEY still names all pairs.
// - NELSON (and DEFAULT with DIFF=ANOM) with STEPDOWN warn that Nelson's has
//   no step-down form and give its single-step p-values, limits and chart.
// - STEPDOWN with CL shows the method's single-step limits, said once in
//   the title; SCHEFFE with STEPDOWN notes that it has no step-down form and
//   is titled Scheffe; unadjusted lines name no method.
// - The control and analysis-of-means charts of a step-down have no decision
//   limits, and a note says so.
// - NSAMP=1 warns that its adjusted values are missing; the logical
//   step-down over 66 pairs notes that it counts them; a single simulated
//   comparison keeps at least its own p-value.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/support/command.h"
#include "tests/support/json_tables.h"
#include "tests/support/program_suite.h"

namespace {

using kelvorin_test::JsonDocumentView;
using kelvorin_test::JsonTableView;
using kelvorin_test::trimmed;

class SoilsAdjust : public kelvorin_test::ProgramSuite<SoilsAdjust> {
 protected:
  static void SetUpTestSuite() { run_program_suite("soils_adjust", "multcomp/soils_adjust.csv"); }
  // The Diffs table of the n-th LSMEANS statement of the first step.
  static JsonTableView diffs(size_t n) {
    const auto all = tables(0, "Diffs");
    EXPECT_EQ(all.size(), 9u) << *output_;
    return n < all.size() ? all[n] : JsonTableView(nullptr);
  }
  static std::string title(const JsonTableView& t) {
    const nlohmann::json* title = t.dynamic("Title");
    return title != nullptr ? title->get<std::string>() : t.label();
  }
  static std::string diffs_title(const std::string& method) {
    return "Differences of Depth Least Squares Means;Adjustment for Multiple Comparisons: " +
           method;
  }
  // The p-values of a column against R's, relative.
  static void expect_p(const JsonTableView& t, const std::string& key, size_t rows,
                       double relative) {
    ASSERT_EQ(t.row_count(), rows) << *output_;
    for (size_t i = 0; i < rows; ++i) {
      const double r = ref(key + std::to_string(i + 1));
      // R's tails are exact to about 1e-15 absolute.
      EXPECT_NEAR(t.number(i, "Adjp"), r, relative * r + 1e-15) << key << " " << i;
    }
  }
  static void expect_limits(const JsonTableView& t, const std::string& key, size_t rows,
                            double tolerance) {
    ASSERT_EQ(t.row_count(), rows) << *output_;
    for (size_t i = 0; i < rows; ++i) {
      const std::string at = std::to_string(i + 1);
      EXPECT_NEAR(t.number(i, "AdjLower"), ref(key + "_lower" + at), tolerance) << key << i;
      EXPECT_NEAR(t.number(i, "AdjUpper"), ref(key + "_upper" + at), tolerance) << key << i;
    }
  }
};

// DEFAULT with DIFF=CONTROL: the three comparisons with 0-10, Dunnett's
// (10-30: t -2.752, adjusted p 0.0236), and with STEPDOWN Dunnett's
// step-down; no warning that Tukey's adjustment does not fit.
TEST_F(SoilsAdjust, DefaultWithAControlIsDunnett) {
  const JsonTableView single = diffs(0);
  const JsonTableView step = diffs(1);
  EXPECT_EQ(title(single), diffs_title("Dunnett"));
  EXPECT_EQ(title(step), diffs_title("Step-Down Dunnett"));
  expect_p(single, "dunnett_p", 3, 1e-6);
  expect_p(step, "dunnett_step_p", 3, 1e-6);
  for (size_t i = 0; i < 3; ++i) {
    const std::string at = std::to_string(i + 1);
    EXPECT_NEAR(single.number(i, "Estimate"), ref("control_est" + at), 1e-10);
    EXPECT_NEAR(single.number(i, "tValue"), ref("control_t" + at), 1e-9);
  }
  EXPECT_NEAR(single.number(0, "Adjp"), 0.0236, 5e-5);
  // Only TUKEY with DIFF=CONTROL (the eighth statement) is told it does not
  // fit; it gives the six pairs.
  EXPECT_EQ(kelvorin_test::count_of(*output_, "does not fit Tukey's adjustment"), 1u) << *output_;
  EXPECT_EQ(diffs(7).row_count(), 6u);
}

// DEFAULT with DIFF=ANOM is Nelson's; with STEPDOWN it warns, as NELSON
// does, and both give the single-step p-values and limits.
TEST_F(SoilsAdjust, AnalysisOfMeansIsNelsonsSingleStep) {
  for (size_t n : {2u, 3u}) {
    const JsonTableView t = diffs(n);
    EXPECT_EQ(title(t), diffs_title("Nelson")) << n;
    expect_p(t, "nelson_p", 4, 1e-5);
    expect_limits(t, "nelson", 4, 1e-5);
  }
  EXPECT_EQ(kelvorin_test::count_of(*output_,
                                    "WARNING: Nelson's adjustment of the analysis of means has no "
                                    "step-down form; no step-down is made: the adjusted p-values "
                                    "and limits are single-step Nelson's."),
            2u)
      << *output_;
  EXPECT_EQ(kelvorin_test::count_of(*output_, "not available for analysis of means"), 0u);
}

// STEPDOWN with CL: the single-step Tukey limits, which R's
// confint(pairs(emm, adjust = "tukey")) gives, under a title that says the
// limits are single-step once.
TEST_F(SoilsAdjust, StepDownLimitsAreTheSingleStepLimitsTheTitleNames) {
  const JsonTableView t = diffs(4);
  EXPECT_EQ(title(t), diffs_title("Step-Down Tukey, Single-Step Limits"));
  expect_limits(t, "tukey", 6, 1e-9);
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_GE(t.number(i, "Adjp"), t.number(i, "Probt") * (1 - 1e-13)) << i;
    EXPECT_LE(t.number(i, "Adjp"), ref("tukey_p" + std::to_string(i + 1)) * (1 + 1e-6)) << i;
  }
  EXPECT_EQ(kelvorin_test::count_of(*output_, "Single-Step Limits: Step-Down"), 0u);
}

// Scheffe's has no step-down: STEPDOWN and STEPDOWN(LOGICAL) note it, and
// the tables are Scheffe's single-step ones, titled so (0.07081 for 0-10 and
// 10-30); ESTIMATE alike.
TEST_F(SoilsAdjust, ScheffeWithStepDownIsSingleStepScheffe) {
  for (size_t n : {5u, 6u}) {
    const JsonTableView t = diffs(n);
    EXPECT_EQ(title(t), diffs_title("Scheffe")) << n;
    expect_p(t, "scheffe_p", 6, 1e-9);
    for (const std::string& text : t.texts("Adjustment")) EXPECT_EQ(trimmed(text), "Scheffe");
  }
  EXPECT_NEAR(diffs(5).number(0, "Adjp"), 0.07081, 1e-5);
  const auto estimates = tables(0, "Estimates");
  ASSERT_EQ(estimates.size(), 1u);
  EXPECT_EQ(estimates[0].label(), "Estimates, Adjustment for Multiplicity: Scheffe");
  EXPECT_EQ(kelvorin_test::count_of(*output_,
                                    "NOTE: Scheffe's adjustment has no step-down form; no "
                                    "step-down is made: the adjusted p-values and limits are "
                                    "single-step Scheffe's."),
            3u)
      << *output_;
}

// Unadjusted lines name no method, in the table and in the plot.
TEST_F(SoilsAdjust, UnadjustedLinesNameNoMethod) {
  const auto lines = tables(0, "LSMLines");
  ASSERT_EQ(lines.size(), 1u) << *output_;
  EXPECT_EQ(lines[0].label(), "Lines of Comparisons of Depth LS-Means (Alpha = 0.05)");
  EXPECT_EQ(kelvorin_test::count_of(*output_, "Lines of None"), 0u);
  ASSERT_GE(steps_->size(), 2u);
  const auto plots = JsonDocumentView(&(*steps_)[1]).items("plot_data", "LSMLinePhantom");
  ASSERT_EQ(plots.size(), 1u);
  EXPECT_EQ((*plots[0])["dynamics"]["_Title"],
            "Lines of Comparisons of Depth LS-Means (Alpha = 0.05)");
}

// The charts of step-down adjustments show the means and the reference with
// no decision limits (never limits at the centre), titled without the
// method, each with a note; Nelson's with STEPDOWN has its single-step
// limits: centre -+ c SE.
TEST_F(SoilsAdjust, StepDownChartsHaveNoDecisionLimits) {
  ASSERT_GE(steps_->size(), 2u) << *output_;
  const JsonDocumentView charts(&(*steps_)[1]);
  const auto control = charts.plot_data("ControlPlotData");
  const auto anom = charts.plot_data("AnomPlotData");
  ASSERT_EQ(control.size(), 1u) << *output_;
  ASSERT_EQ(anom.size(), 1u) << *output_;
  for (const JsonTableView* t : {&control[0], &anom[0]}) {
    ASSERT_GT(t->row_count(), 0u);
    for (size_t i = 0; i < t->row_count(); ++i) {
      EXPECT_FALSE(t->value(i, "LDL").is_number()) << t->name() << " " << i;
      EXPECT_FALSE(t->value(i, "UDL").is_number()) << t->name() << " " << i;
    }
  }
  const auto nelson = JsonDocumentView(&(*steps_)[0]).plot_data("AnomPlotData");
  ASSERT_EQ(nelson.size(), 1u) << *output_;
  ASSERT_EQ(nelson[0].row_count(), 4u);
  const double centre = nelson[0].number(0, "Mean") - ref("anom_est1");
  const double half = (ref("nelson_upper1") - ref("nelson_lower1")) / 2;
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_NEAR(nelson[0].number(i, "LDL"), centre - half, 1e-5) << i;
    EXPECT_NEAR(nelson[0].number(i, "UDL"), centre + half, 1e-5) << i;
  }
  for (const char* plot : {"CONTROLPLOT", "ANOMPLOT"}) {
    EXPECT_EQ(kelvorin_test::count_of(*output_, std::string("NOTE: The ") + plot +
                                                    " of the LSMEANS statement is drawn without "
                                                    "decision limits: STEPDOWN gives the "
                                                    "differences none."),
              1u)
        << plot << *output_;
  }
  // Titled without a method; Nelson's chart names Nelson's.
  for (const nlohmann::json* g : charts.items("graph")) {
    EXPECT_EQ(g->dump().find("Adjustment"), std::string::npos) << g->dump().substr(0, 400);
  }
  const auto titled = JsonDocumentView(&(*steps_)[0]).items("graph", "AnomPlot");
  ASSERT_EQ(titled.size(), 1u);
  EXPECT_NE(titled[0]->dump().find("Analysis of Means with Nelson Adjustment"), std::string::npos);
}

class SoilsAdjustLogs : public kelvorin_test::ProgramSuite<SoilsAdjustLogs> {
 protected:
  static void SetUpTestSuite() {
    run_program_suite("soils_adjust_logs", "multcomp/soils_adjust.csv");
  }
};

// One sample gives no adjusted value: a WARNING says which and why, and no
// note calls the results less accurate.
TEST_F(SoilsAdjustLogs, OneSampleWarnsThatTheAdjustedValuesAreMissing) {
  EXPECT_EQ(kelvorin_test::count_of(*output_,
                                    "WARNING: NSAMP=1 gives 1 sample of the simulated adjustment, "
                                    "too few: at least 2 are needed. Its adjusted p-values and "
                                    "adjusted limits are missing."),
            1u)
      << *output_;
  EXPECT_EQ(kelvorin_test::count_of(*output_, "less accurate"), 0u) << *output_;
  const auto diffs = tables(0, "Diffs");
  ASSERT_GE(diffs.size(), 1u) << *output_;
  ASSERT_EQ(diffs[0].row_count(), 6u);
  for (size_t i = 0; i < 6; ++i) EXPECT_FALSE(diffs[0].value(i, "Adjp").is_number()) << i;
}

// The logical step-down over 66 pairs counts them, and its log line is a
// NOTE like every other.
TEST_F(SoilsAdjustLogs, TheCountedLogicalStepDownIsANote) {
  const std::string line =
      "The logical constraints of more than 20 comparisons, or past the search's bound of 60 "
      "seconds, are not used: every remaining comparison is counted.";
  EXPECT_EQ(kelvorin_test::count_of(*output_, line), 1u) << *output_;
  EXPECT_EQ(kelvorin_test::count_of(*output_, "NOTE: " + line), 1u) << *output_;
}

// A family of one simulated comparison: the share of its 4000 samples at or
// beyond |t| (seed 1) falls below the comparison's own p-value, which is
// kept.
TEST_F(SoilsAdjustLogs, ASimulatedShareBelowTheRawPValueKeepsIt) {
  const auto rows = tables(0, "LSMEstimates");
  ASSERT_EQ(rows.size(), 1u) << *output_;
  const double raw = rows[0].number(0, "Probt");
  EXPECT_NEAR(rows[0].number(0, "Adjp"), raw, 1e-12 * raw);
}

}  // namespace
