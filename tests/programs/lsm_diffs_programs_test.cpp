// tests/programs/lsm_diffs.qor end to end through the JSON document of qor,
// against R (tests/reference/lsmeans/make_lsm_diffs.R): the joint tests of
// equality of LS-means against emmeans' test(pairs(emm), joint = TRUE), and
// the Diffs tables against pairs() and contrast() with their adjustments; the
// pairwise form (all 15 differences of six cells) reduces to the same rank
// and F as the reference form.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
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

class LsmDiffsProgram : public kelvorin_test::ProgramSuite<LsmDiffsProgram> {
 protected:
  static void SetUpTestSuite() { run_program_suite("lsm_diffs", "lsmeans/lsm_diffs_expected.csv"); }
};

// A value of R against ours: relative for numbers, equal for infinities
// (R's Inf is the .I of a one-sided upper limit).
void expect_value(double ours, double r, double rel, const std::string& what) {
  if (std::isinf(r)) {
    EXPECT_TRUE(std::isnan(ours) || std::isinf(ours)) << what << ": " << ours;
    return;
  }
  EXPECT_NEAR(ours, r, rel * std::max(1.0, std::fabs(r))) << what;
}

TEST_F(LsmDiffsProgram, JointTestsOfEqualityMatchR) {
  ASSERT_EQ(steps_->size(), 3u) << *output_;
  const auto tests = tables(0, "LSMeansTests");
  ASSERT_EQ(tests.size(), 4u) << *output_;

  struct Case {
    size_t table;
    const char* prefix;
  };
  for (const Case& c : {Case{0, "wb_t"}, Case{1, "wb_w"}, Case{2, "wb_wt"}, Case{3, "wb_wt"}}) {
    SCOPED_TRACE(c.prefix);
    const JsonTableView& t = tests[c.table];
    ASSERT_EQ(t.row_count(), 1u);
    const std::string p = c.prefix;
    EXPECT_EQ(t.number(0, "NumDF"), ref(p + "_numdf"));
    EXPECT_EQ(t.number(0, "DenDF"), ref(p + "_dendf"));
    EXPECT_NEAR(t.number(0, "FValue"), ref(p + "_f"), 1e-9 * ref(p + "_f"));
    EXPECT_NEAR(t.number(0, "ProbF"), ref(p + "_p"), 1e-9 * ref(p + "_p"));
  }
  EXPECT_EQ(tests[0].label(), "Tests of Least Squares Means of tension");
  EXPECT_EQ(tests[2].label(), "Tests of Least Squares Means of wool*tension");
  EXPECT_NEAR(tests[0].number(0, "ChiSq"), ref("wb_t_chisq"), 1e-9 * ref("wb_t_chisq"));
  EXPECT_NEAR(tests[0].number(0, "ProbChiSq"), ref("wb_t_pchisq"), 1e-9 * ref("wb_t_pchisq"));
}

}  // namespace

namespace {

struct DiffsCase {
  size_t table;
  const char* plain;     // reference prefix of the unadjusted columns
  const char* adjusted;  // of the adjusted ones, or null
  double adj_tolerance;  // relative tolerance of Adjp and the adjusted limits
};

}  // namespace

// Each Diffs table row by row: the unadjusted columns against pairs() without
// adjustment (or the one-sided control contrasts), Adjp and the adjusted
// limits against the adjusted ones; Dunnett's multivariate t within the
// accuracy of the integration.
TEST_F(LsmDiffsProgram, DifferencesMatchR) {
  ASSERT_EQ(steps_->size(), 3u) << *output_;
  const auto diffs = tables(1, "Diffs");
  ASSERT_EQ(diffs.size(), 10u) << *output_;
  const DiffsCase cases[] = {
      {0, "d_none", nullptr, 0},           {1, "d_none", "d_tukey", 1e-9},
      {2, "d_none", "d_bonferroni", 1e-9}, {3, "d_none", "d_sidak", 1e-9},
      {4, "d_none", "d_scheffe", 1e-9},    {5, "d_dunnett", "d_dunnett", 1e-4},
      {6, "d_ctlu", nullptr, 0},           {7, "d_ctll", nullptr, 0},
      {8, "d_ctlm", nullptr, 0},           {9, "d_ctll", "d_ctll_bon", 1e-9},
  };
  const std::vector<std::pair<std::string, std::string>> plain{
      {"Estimate", "est"}, {"StdErr", "se"},   {"DF", "df"},      {"tValue", "t"},
      {"Probt", "p"},      {"Lower", "lower"}, {"Upper", "upper"}};
  for (const DiffsCase& c : cases) {
    const JsonTableView& t = diffs[c.table];
    SCOPED_TRACE(c.adjusted != nullptr ? c.adjusted : c.plain);
    const size_t rows = t.row_count();
    ASSERT_EQ(rows, std::string(c.plain).rfind("d_ct", 0) == 0 || c.table == 5 ? 2u : 3u);
    for (size_t i = 0; i < rows; ++i) {
      const std::string row = std::to_string(i + 1);
      for (const auto& [column, key] : plain) {
        // The Dunnett prefix carries adjusted p and limits; its plain
        // columns are those of pairs() with the control.
        if (c.table == 5 && (key == "p" || key == "lower" || key == "upper")) continue;
        const std::string k = std::string(c.plain) + row + "_" + key;
        expect_value(t.number(i, column), ref(k), 1e-9, k);
      }
      if (c.adjusted == nullptr) {
        EXPECT_FALSE(t.has_column("Adjp"));
        continue;
      }
      const std::string a = std::string(c.adjusted) + row + "_";
      const double p_tol = c.adj_tolerance == 1e-9 ? 1e-9 : 1e-5;
      EXPECT_NEAR(t.number(i, "Adjp"), ref(a + "p"), p_tol * std::max(1.0, ref(a + "p"))) << a;
      expect_value(t.number(i, "AdjLower"), ref(a + "lower"), c.adj_tolerance, a + "lower");
      expect_value(t.number(i, "AdjUpper"), ref(a + "upper"), c.adj_tolerance, a + "upper");
    }
  }
}

// The lines of a one-way step group the levels as R's compact letter
// display does: two levels share a letter in both or in neither.
TEST_F(LsmDiffsProgram, LinesGroupAsR) {
  ASSERT_EQ(steps_->size(), 3u) << *output_;
  const auto lines = tables(2, "LSMLines");
  ASSERT_EQ(lines.size(), 1u) << *output_;
  const JsonTableView& t = lines[0];
  ASSERT_EQ(t.row_count(), 5u);  // three means and two in-between rows
  // Level text and letters of the mean rows (rows 0, 2, 4).
  std::map<std::string, std::string> letters;
  for (size_t row = 0; row < 5; row += 2) {
    std::string level;
    std::string set;
    for (const std::string& name : t.column_names()) {
      const Json& v = t.value(row, name);
      if (name == "tension") level = v.get<std::string>();
      if (name.rfind("Line", 0) == 0 && v.is_string()) set += v.get<std::string>();
    }
    letters[level] = set;
  }
  auto share = [&](const std::string& a, const std::string& b) {
    for (char x : letters[a]) {
      if (x != ' ' && letters[b].find(x) != std::string::npos) return 1.0;
    }
    return 0.0;
  };
  for (const auto& [a, b] :
       std::vector<std::pair<std::string, std::string>>{{"L", "M"}, {"L", "H"}, {"M", "H"}}) {
    EXPECT_EQ(share(a, b), ref("lines_share_" + a + "_" + b)) << a << " " << b;
  }
}

// The listing titles each Diffs table with its effect and, under an
// adjustment, the adjustment's line, never with the table's name: the
// line after the title, table by table in statement order.
TEST_F(LsmDiffsProgram, TheListingTitlesTheDifferencesByTheirAdjustment) {
  std::vector<std::string> lines;
  size_t from = 0;
  for (size_t end = output_->find('\n'); end != std::string::npos;
       from = end + 1, end = output_->find('\n', from)) {
    std::string line = output_->substr(from, end - from);
    line.erase(0, line.find_first_not_of(' '));
    lines.push_back(line);
  }
  std::vector<std::string> after_title;
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    EXPECT_NE(lines[i], "Diffs");
    if (lines[i] == "Differences of tension Least Squares Means") {
      after_title.push_back(lines[i + 1]);
    }
  }
  const std::string plain = "Least Squares Means of tension";
  const std::string adjusted = "Adjustment for Multiple Comparisons: ";
  const std::vector<std::string> want = {
      plain,                    // diff cl
      adjusted + "Tukey",       // adjust=tukey
      adjusted + "Bonferroni",  // adjust=bon
      adjusted + "Sidak",       // adjust=sidak
      adjusted + "Scheffe",     // adjust=scheffe
      adjusted + "Dunnett",     // diff=control('L') adjust=dunnett
      plain,                    // controlu, controll, control('M') without an adjustment
      plain,
      plain,
      adjusted + "Bonferroni",  // controll('L') adjust=bon
      adjusted + "Tukey",       // the one-way step's adjust=tukey lines
  };
  EXPECT_EQ(after_title, want) << *output_;
}

// DIFF=CONTROLU rows are level - control (the level under tension, the
// control under _tension) and DIFF=CONTROLL rows control - level (the control
// first), both tested upper-tailed, as the statement reference says: each
// estimate is the difference of the two LS-means its row names, and a
// p-value is above 0.5 exactly when its t value is negative.
TEST_F(LsmDiffsProgram, OneSidedControlRowsAreOrientedAsTheReferenceSays) {
  const auto diffs = tables(1, "Diffs");
  const auto means = tables(1, "LSMeans");
  ASSERT_EQ(diffs.size(), 10u) << *output_;
  ASSERT_EQ(means.size(), 10u) << *output_;
  std::map<std::string, double> mean;
  for (size_t i = 0; i < means[6].row_count(); ++i) {
    mean[kelvorin_test::trimmed(means[6].text(i, "tension"))] = means[6].number(i, "Estimate");
  }
  ASSERT_EQ(mean.size(), 3u);
  struct Case {
    size_t table;
    const char* word;
    std::vector<std::string> first;   // tension
    std::vector<std::string> second;  // _tension
  };
  const Case cases[] = {{6, "CONTROLU('L')", {"M", "H"}, {"L", "L"}},
                        {7, "CONTROLL('L')", {"L", "L"}, {"M", "H"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    const JsonTableView& t = diffs[c.table];
    ASSERT_EQ(t.row_count(), c.first.size());
    for (size_t i = 0; i < t.row_count(); ++i) {
      EXPECT_EQ(kelvorin_test::trimmed(t.text(i, "tension")), c.first[i]);
      EXPECT_EQ(kelvorin_test::trimmed(t.text(i, "_tension")), c.second[i]);
      const double d = mean[c.first[i]] - mean[c.second[i]];
      EXPECT_NEAR(t.number(i, "Estimate"), d, 1e-9 * std::fabs(d));
      EXPECT_EQ(t.number(i, "Probt") > 0.5, t.number(i, "tValue") < 0) << "row " << i + 1;
    }
  }
}

// A control text naming no level, and a wrong count of texts, skip the
// effect with their messages (errors: the step ends with errors); the
// step's other statements still run. A SLICE with a wrong count, or with
// texts that name no level, says so once per statement, however many slices
// it has.
TEST(LsmDiffsBadInput, BadControlTextsSkipTheEffect) {
  const std::string out_dir = kelvorin_test::fresh_directory("lsm_diffs_bad");
  const std::string json_path = out_dir + "/doc.json";
  const auto result = kelvorin_test::run_command(
      std::string(QOR_BINARY) + " --library REF=" + KELVORIN_REFERENCE_DIR +
      "/korvel/programs --json " + json_path + " " + KELVORIN_SOURCE_DIR +
      "/tests/programs/lsm_diffs_bad.qor 2>&1");
  EXPECT_NE(result.output.find("The text Q names no level of the effect tension."),
            std::string::npos)
      << result.output;
  EXPECT_NE(
      result.output.find("The number of control levels given does not fit the effect tension."),
      std::string::npos)
      << result.output;
  EXPECT_EQ(result.output.find("not available yet"), std::string::npos) << result.output;
  const std::vector<std::string> logs = kelvorin_test::step_logs(result.output);
  ASSERT_EQ(logs.size(), 3u) << result.output;
  EXPECT_EQ(
      kelvorin_test::count_of(logs[2],
                              "ERROR: The number of control levels given does not fit the effect "
                              "wool*tension."),
      2u)
      << logs[2];
  EXPECT_EQ(kelvorin_test::count_of(
                logs[2], "ERROR: The level texts given name no level of the effect wool*tension."),
            2u)
      << logs[2];
  EXPECT_NE(logs[2].find("ended with errors"), std::string::npos) << logs[2];
  const Json steps = kelvorin_test::read_json_documents(json_path);
  ASSERT_EQ(steps.size(), 3u);
  EXPECT_FALSE(JsonDocumentView(&steps[2]).has_table("SliceDiffs"));
  auto diffs = JsonDocumentView(&steps[0]).tables("Diffs");
  ASSERT_EQ(diffs.size(), 1u);
  EXPECT_EQ(diffs[0].row_count(), 1u);
  diffs = JsonDocumentView(&steps[1]).tables("Diffs");
  ASSERT_EQ(diffs.size(), 1u);
  EXPECT_EQ(diffs[0].row_count(), 3u);
}

// Lines that cannot show the tests (tests/programs/lsm_lines_footnote.qor:
// two large groups that differ and a small one below them) carry a footnote
// naming exactly the pairs whose lines and adjusted test disagree: sharing
// a letter although Adjp <= alpha, or sharing none although Adjp > alpha,
// in sorted order.
TEST(LsmLinesFootnote, NamesThePairsTheLinesDoNotShow) {
  const std::string out_dir = kelvorin_test::fresh_directory("lsm_lines_footnote");
  const std::string json_path = out_dir + "/doc.json";
  const auto result = kelvorin_test::run_command(
      std::string(QOR_BINARY) + " --library REF=" + KELVORIN_REFERENCE_DIR +
      "/korvel/programs --json " + json_path + " " + KELVORIN_SOURCE_DIR +
      "/tests/programs/lsm_lines_footnote.qor 2>&1");
  ASSERT_EQ(result.status, 0) << result.output;
  const Json steps = kelvorin_test::read_json_documents(json_path);
  ASSERT_EQ(steps.size(), 1u);
  const JsonDocumentView step(&steps[0]);
  const auto lines = step.tables("LSMLines");
  const auto diffs = step.tables("Diffs");
  ASSERT_EQ(lines.size(), 1u);
  ASSERT_EQ(diffs.size(), 1u);
  // The letters of each mean row (rows 0, 2, 4), in sorted order.
  const JsonTableView& t = lines[0];
  std::vector<std::string> level;
  std::vector<std::string> letters;
  for (size_t row = 0; row < t.row_count(); row += 2) {
    std::string g;
    std::string set;
    for (const std::string& name : t.column_names()) {
      const Json& v = t.value(row, name);
      if (name == "g") g = v.get<std::string>();
      if (name.rfind("Line", 0) == 0 && v.is_string()) set += v.get<std::string>();
    }
    level.push_back(g);
    letters.push_back(set);
  }
  ASSERT_EQ(level, (std::vector<std::string>{"a", "b", "c"}));
  // Adjp of each pair, by level texts.
  std::map<std::pair<std::string, std::string>, double> adjp;
  const JsonTableView& dt = diffs[0];
  for (size_t row = 0; row < dt.row_count(); ++row) {
    const std::string g1 = dt.value(row, "g").get<std::string>();
    const std::string g2 = dt.value(row, "_g").get<std::string>();
    adjp[{g1, g2}] = adjp[{g2, g1}] = dt.number(row, "Adjp");
  }
  std::string pairs;
  for (size_t i = 0; i < level.size(); ++i) {
    for (size_t j = i + 1; j < level.size(); ++j) {
      bool share = false;
      for (char x : letters[i]) {
        share = share || (x != ' ' && letters[j].find(x) != std::string::npos);
      }
      if (share == (adjp.at({level[i], level[j]}) > 0.05)) continue;
      pairs += (pairs.empty() ? " (" : ", (") + level[i] + "," + level[j] + ")";
    }
  }
  ASSERT_FALSE(pairs.empty()) << "the data no longer make lines that disagree";
  ASSERT_TRUE(t.dynamic("Footnote") != nullptr);
  EXPECT_EQ(t.dynamic("Footnote")->get<std::string>(),
            "These pairs differ significantly although they share a line:" + pairs + ".");
}
