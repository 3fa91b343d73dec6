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
#include "tests/support/reference_csv.h"

namespace {

using Json = nlohmann::json;

void gather(const Json& items, const std::string& name, std::vector<const Json*>* out) {
  for (const Json& item : items) {
    const std::string type = item.value("type", "");
    if (type == "group") gather(item["items"], name, out);
    if (type == "table" && item.value("name", "") == name) out->push_back(&item);
  }
}

int column_of(const Json& table, const std::string& column) {
  const Json& columns = table["columns"];
  for (size_t c = 0; c < columns.size(); ++c) {
    if (columns[c]["name"] == column) return static_cast<int>(c);
  }
  return -1;
}

double value_at(const Json& table, size_t row, const std::string& column) {
  const int c = column_of(table, column);
  if (c < 0) {
    ADD_FAILURE() << "no column " << column;
    return NAN;
  }
  const Json& v = table["rows"][row][static_cast<size_t>(c)];
  return v.is_number() ? v.get<double>() : NAN;
}

std::string text_at(const Json& table, size_t row, const std::string& column) {
  const int c = column_of(table, column);
  if (c < 0) return "";
  const Json& v = table["rows"][row][static_cast<size_t>(c)];
  std::string s = v.is_string() ? v.get<std::string>() : "";
  while (!s.empty() && s.back() == ' ') s.pop_back();
  while (!s.empty() && s.front() == ' ') s.erase(s.begin());
  return s;
}

class LsmSliceProgram : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    expected_ = new kelvorin_test::ReferenceTable(
        kelvorin_test::read_reference_csv("lsmeans/lsm_slice_expected.csv"));
    const std::string out_dir = kelvorin_test::fresh_directory("lsm_slice");
    const std::string json_path = out_dir + "/doc.json";
    const auto result = kelvorin_test::run_command(
        std::string(QOR_BINARY) + " --library REF=" + KELVORIN_REFERENCE_DIR +
        "/korvel/programs --json " + json_path + " " + KELVORIN_SOURCE_DIR +
        "/tests/programs/lsm_slice.qor 2>&1");
    output_ = new std::string(result.output);
    steps_ =
        new Json(result.status == 0 ? Json::parse(kelvorin_test::read_file(json_path))["documents"]
                                    : Json::array());
  }
  static void TearDownTestSuite() {
    delete expected_;
    delete output_;
    delete steps_;
  }
  static double ref(const std::string& key) {
    const int c = expected_->column(key);
    EXPECT_GE(c, 0) << key;
    return c < 0 ? NAN : expected_->rows[0][static_cast<size_t>(c)];
  }
  static std::vector<const Json*> tables(size_t step, const std::string& name) {
    std::vector<const Json*> out;
    if (step < steps_->size()) gather((*steps_)[step]["items"], name, &out);
    return out;
  }
  // Each row's column against the reference key <prefix><first + row>_<key>,
  // within rel (relative, at least 1) or, for an infinite reference, a
  // missing or infinite value.
  static void expect_rows(const Json& t, const std::string& prefix, size_t first,
                          const std::vector<std::pair<std::string, std::string>>& columns,
                          double tolerance, bool absolute = false) {
    for (size_t i = 0; i < t["rows"].size(); ++i) {
      for (const auto& [column, key] : columns) {
        const std::string k = prefix + std::to_string(first + i) + "_" + key;
        const double r = ref(k);
        const double ours = value_at(t, i, column);
        if (std::isinf(r)) {
          EXPECT_TRUE(std::isnan(ours) || std::isinf(ours)) << k << ": " << ours;
          continue;
        }
        const double tol = absolute ? tolerance : tolerance * std::max(1.0, std::fabs(r));
        EXPECT_NEAR(ours, r, tol) << k;
      }
    }
  }
  static kelvorin_test::ReferenceTable* expected_;
  static std::string* output_;
  static Json* steps_;
};
kelvorin_test::ReferenceTable* LsmSliceProgram::expected_ = nullptr;
std::string* LsmSliceProgram::output_ = nullptr;
Json* LsmSliceProgram::steps_ = nullptr;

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
    const Json& t = *tests[c.table];
    ASSERT_EQ(t["rows"].size(), 1u);
    const std::string k = c.key;
    EXPECT_EQ(text_at(t, 0, "Slice"), c.slice);
    EXPECT_EQ(t["label"], "Tests of Slices of wool*tension");
    EXPECT_EQ(value_at(t, 0, "NumDF"), ref(k + "_numdf"));
    EXPECT_EQ(value_at(t, 0, "DenDF"), ref(k + "_dendf"));
    EXPECT_NEAR(value_at(t, 0, "FValue"), ref(k + "_f"), 1e-9 * ref(k + "_f"));
    EXPECT_NEAR(value_at(t, 0, "ProbF"), ref(k + "_p"), 1e-9 * ref(k + "_p"));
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
  expect_rows(*diffs[0], "sd_none", 1, kPlain, 1e-9);
  expect_rows(*diffs[1], "sd_none", 4, kPlain, 1e-9);
  const std::vector<std::pair<std::string, std::string>> adjusted{
      {"Adjp", "adjp"}, {"AdjLower", "adjlower"}, {"AdjUpper", "adjupper"}};
  expect_rows(*diffs[2], "sd_tukey", 1, kPlain, 1e-9);
  expect_rows(*diffs[2], "sd_tukey", 1, adjusted, 1e-9);
  expect_rows(*diffs[3], "sd_tukey", 4, adjusted, 1e-9);
  EXPECT_EQ(text_at(*diffs[2], 0, "Slice"), "wool A");
  EXPECT_EQ(text_at(*diffs[3], 0, "Slice"), "wool B");
  // sliceby=wool='B': one slice; control M: L - M, then H - M.
  const Json& control = *diffs[4];
  ASSERT_EQ(control["rows"].size(), 2u);
  EXPECT_EQ(text_at(control, 0, "Slice"), "wool B");
  EXPECT_EQ(text_at(control, 0, "tension"), "L");
  EXPECT_EQ(text_at(control, 1, "tension"), "H");
  EXPECT_EQ(text_at(control, 0, "_tension"), "M");
  expect_rows(control, "sd_ctl", 1, kPlain, 1e-9);
  // Statement 4 asks for the means of each slice: 2 slices by wool of three
  // rows, 3 by tension of two.
  const auto means = tables(0, "Slices");
  ASSERT_EQ(means.size(), 5u);
  EXPECT_EQ(text_at(*means[0], 2, "tension"), "H");
  EXPECT_EQ(text_at(*means[4], 1, "wool"), "B");
}

// Analysis of means, with Bonferroni's adjustment and unadjusted: each
// tension against the centre, as R's "eff" contrasts.
TEST_F(LsmSliceProgram, AnalysisOfMeansMatchesR) {
  ASSERT_EQ(steps_->size(), 3u) << *output_;
  const auto diffs = tables(1, "Diffs");
  ASSERT_EQ(diffs.size(), 4u) << *output_;
  for (size_t n : {0u, 1u}) {
    const Json& t = *diffs[n];
    ASSERT_EQ(t["rows"].size(), 3u);
    expect_rows(t, "anom", 1, kPlain, 1e-9);
    EXPECT_EQ(text_at(t, 0, "tension"), "L");
    EXPECT_EQ(text_at(t, 2, "tension"), "H");
  }
  const Json& bon = *diffs[0];
  EXPECT_EQ(text_at(bon, 0, "Adjustment"), "Bonferroni");
  EXPECT_EQ(column_of(*diffs[1], "Adjustment"), -1);
  expect_rows(bon, "anom", 1,
              {{"Adjp", "adjp"}, {"AdjLower", "adjlower"}, {"AdjUpper", "adjupper"}}, 1e-9);
}

// The simulated adjustment of all pairs (seed 1, accuracy 0.005): Adjp
// within 3 x 0.005 of the studentized range's, and the critical value of
// its limits between the quantiles at coverage 0.95 -/+ 3 x 0.005.
TEST_F(LsmSliceProgram, SimulatedAdjustmentMatchesTheStudentizedRange) {
  ASSERT_EQ(steps_->size(), 3u) << *output_;
  const Json& t = *tables(1, "Diffs")[2];
  ASSERT_EQ(t["rows"].size(), 3u);
  EXPECT_EQ(text_at(t, 0, "Adjustment"), "Simulated");
  expect_rows(t, "sim", 1, kPlain, 1e-9);
  expect_rows(t, "sim", 1, {{"Adjp", "adjp"}}, 3 * 0.005, true);
  for (size_t i = 0; i < 3; ++i) {
    const double c =
        (value_at(t, i, "AdjUpper") - value_at(t, i, "Estimate")) / value_at(t, i, "StdErr");
    EXPECT_GT(c, ref("sim_crit_low")) << i;
    EXPECT_LT(c, ref("sim_crit_high")) << i;
    const double lower_c =
        (value_at(t, i, "Estimate") - value_at(t, i, "AdjLower")) / value_at(t, i, "StdErr");
    EXPECT_NEAR(lower_c, c, 1e-9) << i;
  }
}

// The step-down Bonferroni adjustment equals Holm's.
TEST_F(LsmSliceProgram, StepDownBonferroniIsHolm) {
  ASSERT_EQ(steps_->size(), 3u) << *output_;
  const Json& t = *tables(1, "Diffs")[3];
  ASSERT_EQ(t["rows"].size(), 3u);
  EXPECT_EQ(text_at(t, 0, "Adjustment"), "Step-Down Bonferroni");
  expect_rows(t, "holm", 1, {{"Estimate", "est"}, {"StdErr", "se"}, {"Probt", "p"}}, 1e-9);
  expect_rows(t, "holm", 1, {{"Adjp", "adjp"}}, 1e-9);
}

// Odds ratios of the alcohol groups, each row matched to R's pair by the
// level texts (the fit sorts the levels as texts).
TEST_F(LsmSliceProgram, OddsRatiosMatchR) {
  ASSERT_EQ(steps_->size(), 3u) << *output_;
  const auto diffs = tables(2, "Diffs");
  ASSERT_EQ(diffs.size(), 1u) << *output_;
  const Json& t = *diffs[0];
  ASSERT_EQ(t["rows"].size(), 6u);
  for (size_t i = 0; i < 6; ++i) {
    const std::string k = "or_" + text_at(t, i, "alcgp") + "_" + text_at(t, i, "_alcgp") + "_";
    SCOPED_TRACE(k);
    EXPECT_NEAR(value_at(t, i, "OddsRatio"), ref(k + "or"), 1e-6 * ref(k + "or"));
    EXPECT_NEAR(value_at(t, i, "LowerOR"), ref(k + "lower"), 1e-6 * ref(k + "lower"));
    EXPECT_NEAR(value_at(t, i, "UpperOR"), ref(k + "upper"), 1e-6 * ref(k + "upper"));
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
  const Json steps = Json::parse(kelvorin_test::read_file(json_path))["documents"];
  ASSERT_EQ(steps.size(), 6u);
  std::vector<const Json*> slices;
  gather(steps[0]["items"], "Slices", &slices);
  // 'Q' selects no rows; 'A' 'B' keeps 'A'; tension='H' runs without the
  // dropped entry.
  ASSERT_EQ(slices.size(), 2u);
  EXPECT_EQ(text_at(*slices[0], 0, "Slice"), "wool A");
  EXPECT_EQ(text_at(*slices[1], 0, "Slice"), "tension H");
  slices.clear();
  gather(steps[1]["items"], "Slices", &slices);
  EXPECT_TRUE(slices.empty());
  slices.clear();
  gather(steps[2]["items"], "Slices", &slices);
  ASSERT_EQ(slices.size(), 1u);
  EXPECT_EQ(text_at(*slices[0], 0, "Slice"), "gear g4");
  slices.clear();
  gather(steps[3]["items"], "Slices", &slices);
  ASSERT_EQ(slices.size(), 1u);
  EXPECT_EQ(text_at(*slices[0], 0, "Slice"), "cyl c6 gear g4");
  EXPECT_EQ((*slices[0])["rows"].size(), 2u);
  EXPECT_EQ(result.output.find("names no level of the variable gear"), std::string::npos);
  EXPECT_EQ(result.output.find("names no level of the variable cyl"), std::string::npos);
  std::vector<const Json*> diffs;
  gather(steps[4]["items"], "SliceDiffs", &diffs);
  ASSERT_EQ(diffs.size(), 1u);
  EXPECT_EQ(text_at(*diffs[0], 0, "Slice"), "wool A");
  EXPECT_EQ(text_at(*diffs[0], 0, "_tension"), "H");
}

}  // namespace
