// tests/programs/lsm_slice.qor end to end through the JSON document of qor,
// against R (tests/reference/lsmeans/make_lsm_slice.R): the slices of
// wool*tension against joint_tests(fit, by = "wool") and pairs() of
// emmeans(fit, ~ tension | wool); analysis of means against contrast(emm,
// "eff"); the simulated
// adjustment against the studentized range it estimates; the step-down
// Bonferroni adjustment against glht's Holm; odds ratios of a logit fit
// against exp(confint(pairs(...))).
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/command.h"
#include "tests/support/json_tables.h"
#include "tests/support/program_suite.h"

namespace {

using Json = nlohmann::json;

using kelvorin_test::JsonDocumentView;
using kelvorin_test::JsonTableView;
using kelvorin_test::trimmed;

class LsmSliceProgram : public kelvorin_test::ProgramSuite<LsmSliceProgram> {
 protected:
  static void SetUpTestSuite() { run_program_suite("lsm_slice", "lsmeans/lsm_slice_expected.csv"); }
  // Each row's column against the reference key <prefix><first + row>_<key>,
  // within rel (relative, at least 1) or, for an infinite reference, a
  // missing or infinite value.
  static void expect_rows(const JsonTableView& t, const std::string& prefix, size_t first,
                          const std::vector<std::pair<std::string, std::string>>& columns,
                          double tolerance, bool absolute = false) {
    for (size_t i = 0; i < t.row_count(); ++i) {
      for (const auto& [column, key] : columns) {
        const std::string k = prefix + std::to_string(first + i) + "_" + key;
        const double r = ref(k);
        const double ours = t.number(i, column);
        if (std::isinf(r)) {
          EXPECT_TRUE(std::isnan(ours) || std::isinf(ours)) << k << ": " << ours;
          continue;
        }
        const double tol = absolute ? tolerance : tolerance * std::max(1.0, std::fabs(r));
        EXPECT_NEAR(ours, r, tol) << k;
      }
    }
  }
};

const std::vector<std::pair<std::string, std::string>> kPlain{
    {"Estimate", "est"}, {"StdErr", "se"},   {"DF", "df"},      {"tValue", "t"},
    {"Probt", "p"},      {"Lower", "lower"}, {"Upper", "upper"}};

// The joint tests of the slices: by wool (statement 1, and the slices by
// wool that statement 4 makes first), then by tension (statement 4's
// second member), each against R's F of the slice.
TEST_F(LsmSliceProgram, SliceTestsMatchR) {
  ASSERT_EQ(steps_->size(), 3u) << *output_;
  const auto tests = tables(0, "SliceTests");
  // Statement 1: wool A, B; statement 4: wool A, B, tension L, M, H.
  ASSERT_EQ(tests.size(), 7u) << *output_;
  struct Case {
    size_t table;
    const char* slice;
    const char* key;
  };
  const Case cases[] = {{0, "wool A", "s_w1"},   {1, "wool B", "s_w2"},    {2, "wool A", "s_w1"},
                        {3, "wool B", "s_w2"},   {4, "tension L", "s_t1"}, {5, "tension M", "s_t2"},
                        {6, "tension H", "s_t3"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    const JsonTableView& t = tests[c.table];
    ASSERT_EQ(t.row_count(), 1u);
    const std::string k = c.key;
    EXPECT_EQ(trimmed(t.text(0, "Slice")), c.slice);
    EXPECT_EQ(t.label(), "Tests of Slices of wool*tension");
    EXPECT_EQ(t.number(0, "NumDF"), ref(k + "_numdf"));
    EXPECT_EQ(t.number(0, "DenDF"), ref(k + "_dendf"));
    EXPECT_NEAR(t.number(0, "FValue"), ref(k + "_f"), 1e-9 * ref(k + "_f"));
    EXPECT_NEAR(t.number(0, "ProbF"), ref(k + "_p"), 1e-9 * ref(k + "_p"));
  }
}

// The differences inside the slices: unadjusted, Tukey within each wool (a
// family per slice), and against the control M inside wool B alone; the
// rows of statement 4's slices are the LS-means of the slice in level order.
TEST_F(LsmSliceProgram, SliceDifferencesMatchR) {
  ASSERT_EQ(steps_->size(), 3u) << *output_;
  const auto diffs = tables(0, "SliceDiffs");
  ASSERT_EQ(diffs.size(), 5u) << *output_;
  // Unadjusted: wool A rows 1-3, wool B rows 4-6.
  expect_rows(diffs[0], "sd_none", 1, kPlain, 1e-9);
  expect_rows(diffs[1], "sd_none", 4, kPlain, 1e-9);
  const std::vector<std::pair<std::string, std::string>> adjusted{
      {"Adjp", "adjp"}, {"AdjLower", "adjlower"}, {"AdjUpper", "adjupper"}};
  expect_rows(diffs[2], "sd_tukey", 1, kPlain, 1e-9);
  expect_rows(diffs[2], "sd_tukey", 1, adjusted, 1e-9);
  expect_rows(diffs[3], "sd_tukey", 4, adjusted, 1e-9);
  EXPECT_EQ(trimmed(diffs[2].text(0, "Slice")), "wool A");
  EXPECT_EQ(trimmed(diffs[3].text(0, "Slice")), "wool B");
  // sliceby=wool='B': one slice; control M: L - M, then H - M.
  const JsonTableView& control = diffs[4];
  ASSERT_EQ(control.row_count(), 2u);
  EXPECT_EQ(trimmed(control.text(0, "Slice")), "wool B");
  EXPECT_EQ(trimmed(control.text(0, "tension")), "L");
  EXPECT_EQ(trimmed(control.text(1, "tension")), "H");
  EXPECT_EQ(trimmed(control.text(0, "_tension")), "M");
  expect_rows(control, "sd_ctl", 1, kPlain, 1e-9);
  // Statement 4 asks for the means of each slice: 2 slices by wool of three
  // rows, 3 by tension of two.
  const auto means = tables(0, "Slices");
  ASSERT_EQ(means.size(), 5u);
  EXPECT_EQ(trimmed(means[0].text(2, "tension")), "H");
  EXPECT_EQ(trimmed(means[4].text(1, "wool")), "B");
}

// Analysis of means, with Bonferroni's adjustment and unadjusted: each
// tension against the centre, as R's "eff" contrasts.
TEST_F(LsmSliceProgram, AnalysisOfMeansMatchesR) {
  ASSERT_EQ(steps_->size(), 3u) << *output_;
  const auto diffs = tables(1, "Diffs");
  ASSERT_EQ(diffs.size(), 4u) << *output_;
  for (size_t n : {0u, 1u}) {
    const JsonTableView& t = diffs[n];
    ASSERT_EQ(t.row_count(), 3u);
    expect_rows(t, "anom", 1, kPlain, 1e-9);
    EXPECT_EQ(trimmed(t.text(0, "tension")), "L");
    EXPECT_EQ(trimmed(t.text(2, "tension")), "H");
  }
  const JsonTableView& bon = diffs[0];
  EXPECT_EQ(trimmed(bon.text(0, "Adjustment")), "Bonferroni");
  EXPECT_EQ(diffs[1].column_index("Adjustment"), -1);
  expect_rows(bon, "anom", 1,
              {{"Adjp", "adjp"}, {"AdjLower", "adjlower"}, {"AdjUpper", "adjupper"}}, 1e-9);
}

// The simulated adjustment of all pairs (seed 1, accuracy 0.005): Adjp
// within 3 x 0.005 of the studentized range's, and the critical value of
// its limits between the quantiles at coverage 0.95 -/+ 3 x 0.005.
TEST_F(LsmSliceProgram, SimulatedAdjustmentMatchesTheStudentizedRange) {
  ASSERT_EQ(steps_->size(), 3u) << *output_;
  const JsonTableView t = tables(1, "Diffs")[2];
  ASSERT_EQ(t.row_count(), 3u);
  EXPECT_EQ(trimmed(t.text(0, "Adjustment")), "Simulated");
  expect_rows(t, "sim", 1, kPlain, 1e-9);
  expect_rows(t, "sim", 1, {{"Adjp", "adjp"}}, 3 * 0.005, true);
  for (size_t i = 0; i < 3; ++i) {
    const double c = (t.number(i, "AdjUpper") - t.number(i, "Estimate")) / t.number(i, "StdErr");
    EXPECT_GT(c, ref("sim_crit_low")) << i;
    EXPECT_LT(c, ref("sim_crit_high")) << i;
    const double lower_c =
        (t.number(i, "Estimate") - t.number(i, "AdjLower")) / t.number(i, "StdErr");
    EXPECT_NEAR(lower_c, c, 1e-9) << i;
  }
}

// The step-down Bonferroni adjustment equals Holm's.
TEST_F(LsmSliceProgram, StepDownBonferroniIsHolm) {
  ASSERT_EQ(steps_->size(), 3u) << *output_;
  const JsonTableView t = tables(1, "Diffs")[3];
  ASSERT_EQ(t.row_count(), 3u);
  EXPECT_EQ(trimmed(t.text(0, "Adjustment")), "Step-Down Bonferroni");
  expect_rows(t, "holm", 1, {{"Estimate", "est"}, {"StdErr", "se"}, {"Probt", "p"}}, 1e-9);
  expect_rows(t, "holm", 1, {{"Adjp", "adjp"}}, 1e-9);
}

// Odds ratios of the alcohol groups, each row matched to R's pair by the
// level texts (the fit sorts the levels as texts).
TEST_F(LsmSliceProgram, OddsRatiosMatchR) {
  ASSERT_EQ(steps_->size(), 3u) << *output_;
  const auto diffs = tables(2, "Diffs");
  ASSERT_EQ(diffs.size(), 1u) << *output_;
  const JsonTableView& t = diffs[0];
  ASSERT_EQ(t.row_count(), 6u);
  for (size_t i = 0; i < 6; ++i) {
    const std::string k =
        "or_" + trimmed(t.text(i, "alcgp")) + "_" + trimmed(t.text(i, "_alcgp")) + "_";
    SCOPED_TRACE(k);
    EXPECT_NEAR(t.number(i, "OddsRatio"), ref(k + "or"), 1e-6 * ref(k + "or"));
    EXPECT_NEAR(t.number(i, "LowerOR"), ref(k + "lower"), 1e-6 * ref(k + "lower"));
    EXPECT_NEAR(t.number(i, "UpperOR"), ref(k + "upper"), 1e-6 * ref(k + "upper"));
  }
}

}  // namespace

namespace {

// Slice-by entries that cannot be used are noted and dropped (or end the
// statement, for a continuous slice-by effect); the other entries and
// statements still run. A value that names no level is an error, as a
// control level that names none is: its step ends with errors. A control
// level missing from one slice skips that slice only. A tuple short of
// values reads only its own (it selects no rows), so the next tuple keeps
// its values.
TEST(LsmSliceBadInput, UnusableEntriesAreNotedAndDropped) {
  const std::string out_dir = kelvorin_test::fresh_directory("lsm_slice_bad");
  const std::string json_path = out_dir + "/doc.json";
  const auto result = kelvorin_test::run_command(
      std::string(QOR_BINARY) + " --library REF=" + KELVORIN_REFERENCE_DIR +
      "/korvel/programs --json " + json_path + " " + KELVORIN_SOURCE_DIR +
      "/tests/programs/lsm_slice_bad.qor 2>&1");
  EXPECT_NE(result.status, 0) << result.output;
  for (const char* message : {
           "ERROR: The text Q names no level of the variable wool.",
           "WARNING: A value tuple of wool holds more values than the effect has members",
           "NOTE: The slice-by effect wool*tension is the sliced effect wool*tension; it is "
           "dropped.",
           "NOTE: The slice-by effect wt must be made of classification variables.",
           "NOTE: The slice-by effect wt*cyl must be made of classification variables.",
           "NOTE: The slice-by effect am is not contained in the sliced effect cyl*gear; it is "
           "dropped.",
           "WARNING: The control level is not among the levels of the slice of wool*tension.",
       }) {
    EXPECT_NE(result.output.find(message), std::string::npos) << message << "\n" << result.output;
  }
  // The steps with the value Q end with errors; the notes about the other
  // entries are no errors.
  int step_errors = 0;
  const std::string ended = "NOTE: PROCEDURE KORVEL ended with errors";
  for (size_t at = result.output.find(ended); at != std::string::npos;
       at = result.output.find(ended, at + 1)) {
    ++step_errors;
  }
  EXPECT_EQ(step_errors, 2) << result.output;
  // A value of a constructed slice-by effect is matched with the levels of
  // its member variable: 'A' is one, 'Q' is noted once, naming wool.
  EXPECT_EQ(result.output.find("The text A names no level"), std::string::npos);
  EXPECT_EQ(result.output.find("names no level of the variable ."), std::string::npos);
  int q_notes = 0;  // the first step's 'Q' and this one's
  const std::string q_note = "ERROR: The text Q names no level of the variable wool.";
  for (size_t at = result.output.find(q_note); at != std::string::npos;
       at = result.output.find(q_note, at + 1)) {
    ++q_notes;
  }
  EXPECT_EQ(q_notes, 2) << result.output;
  const Json steps = kelvorin_test::read_json_documents(json_path);
  ASSERT_EQ(steps.size(), 6u);
  auto slices = JsonDocumentView(&steps[0]).tables("Slices");
  // 'Q' selects no rows; 'A' 'B' keeps 'A'; tension='H' runs without the
  // dropped entry.
  ASSERT_EQ(slices.size(), 2u);
  EXPECT_EQ(trimmed(slices[0].text(0, "Slice")), "wool A");
  EXPECT_EQ(trimmed(slices[1].text(0, "Slice")), "tension H");
  slices = JsonDocumentView(&steps[1]).tables("Slices");
  EXPECT_TRUE(slices.empty());
  slices = JsonDocumentView(&steps[2]).tables("Slices");
  ASSERT_EQ(slices.size(), 1u);
  EXPECT_EQ(trimmed(slices[0].text(0, "Slice")), "gear g4");
  slices = JsonDocumentView(&steps[3]).tables("Slices");
  ASSERT_EQ(slices.size(), 1u);
  EXPECT_EQ(trimmed(slices[0].text(0, "Slice")), "cyl c6 gear g4");
  EXPECT_EQ(slices[0].row_count(), 2u);
  EXPECT_EQ(result.output.find("names no level of the variable gear"), std::string::npos);
  EXPECT_EQ(result.output.find("names no level of the variable cyl"), std::string::npos);
  const auto diffs = JsonDocumentView(&steps[4]).tables("SliceDiffs");
  ASSERT_EQ(diffs.size(), 1u);
  EXPECT_EQ(trimmed(diffs[0].text(0, "Slice")), "wool A");
  EXPECT_EQ(trimmed(diffs[0].text(0, "_tension")), "H");
}

}  // namespace
