// tests/programs/alpha_rule.qor end to end: one rule for ALPHA= in every
// statement that takes it. A value not strictly between 0 and 1 (0, 1, -0.1,
// 1.5) draws one warning that names the statement, and the statement runs
// with its limits at 0.05; a value inside (0.1) is used. Each step's log
// holds its warnings; the JSON document the level of each statement's
// limits (its Alpha column, or the effect plot's _ALPHA), in statement
// order; SCORE's data sets their limits.
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/command.h"
#include "tests/support/json_tables.h"
#include "tests/support/reference_csv.h"

namespace {

using Json = nlohmann::json;
using kelvorin_test::count_of;
using kelvorin_test::JsonDocumentView;

// The levels the five statements of a step use: 0, 1, -0.1 and 1.5 fall
// back to 0.05, 0.1 is kept.
const std::vector<double> kLevels{0.05, 0.05, 0.05, 0.05, 0.1};

class AlphaRuleProgram : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new std::string(kelvorin_test::fresh_directory("alpha_rule"));
    const std::string json = *dir_ + "/doc.json";
    // The listing goes to a file, the log to the pipe.
    const auto r = kelvorin_test::run_command(
        "(" + std::string(QOR_BINARY) + " --library REF=" + KELVORIN_REFERENCE_DIR +
        "/korvel/programs --library OUT=" + *dir_ + " --json " + json + " " + KELVORIN_SOURCE_DIR +
        "/tests/programs/alpha_rule.qor 2>&1 >" + *dir_ + "/listing.txt)");
    status_ = r.status;
    logs_ = new std::vector<std::string>(kelvorin_test::step_logs(r.output));
    const std::string text = kelvorin_test::read_file(json);
    documents_ = new Json(text.empty() ? Json::array() : Json::parse(text)["documents"]);
  }
  static void TearDownTestSuite() {
    delete dir_;
    delete logs_;
    delete documents_;
  }
  static JsonDocumentView step(size_t k) {
    return JsonDocumentView(k < documents_->size() ? &(*documents_)[k] : nullptr);
  }
  // The step's log has the warning of the statement exactly once per value
  // outside (0, 1), and no error.
  static void expect_warnings(size_t k, const std::string& keyword) {
    ASSERT_LT(k, logs_->size());
    const std::string& log = (*logs_)[k];
    EXPECT_EQ(count_of(log, "WARNING: The significance level of the " + keyword +
                                " statement must lie strictly between 0 and 1; 0.05 is used."),
              4u)
        << log;
    EXPECT_EQ(count_of(log, "significance level"), 4u) << log;
    EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;
  }
  // The Alpha column of every table of that name, in document order.
  static std::vector<double> alpha_column(size_t k, const std::string& table) {
    std::vector<double> out;
    for (const auto& t : step(k).tables(table)) {
      EXPECT_TRUE(t.has_column("Lower") && t.has_column("Upper")) << table;
      for (const double a : t.numbers("Alpha")) out.push_back(a);
    }
    return out;
  }

  static inline std::string* dir_ = nullptr;
  static inline int status_ = -1;
  static inline std::vector<std::string>* logs_ = nullptr;
  static inline Json* documents_ = nullptr;
};

TEST_F(AlphaRuleProgram, EveryStepRunsWithItsWarnings) {
  EXPECT_EQ(status_, 0);
  ASSERT_EQ(logs_->size(), 6u);
  ASSERT_EQ(documents_->size(), 6u);
  const char* const keywords[] = {"LSMEANS",  "SLICE", "LSMESTIMATE",
                                  "ESTIMATE", "SCORE", "EFFECTPLOT"};
  for (size_t k = 0; k < std::size(keywords); ++k) {
    SCOPED_TRACE(keywords[k]);
    expect_warnings(k, keywords[k]);
  }
}

// LSMEANS, SLICE (two slices, each with its differences), LSMESTIMATE and
// ESTIMATE: ALPHA= asks for limits whatever its value, at the level the rule
// gives.
TEST_F(AlphaRuleProgram, TablesCarryTheLevelTheirLimitsAreAt) {
  // Each statement's level once per row of its tables.
  const auto per_row = [](int rows) {
    std::vector<double> out;
    for (const double a : kLevels) out.insert(out.end(), rows, a);
    return out;
  };
  EXPECT_EQ(alpha_column(0, "LSMeans"), per_row(3));
  // Two slices of wool*tension by wool, each with the three differences of
  // its tension levels.
  EXPECT_EQ(alpha_column(1, "SliceDiffs"), per_row(2 * 3));
  EXPECT_EQ(alpha_column(2, "LSMEstimates"), per_row(1));
  EXPECT_EQ(alpha_column(3, "Estimates"), per_row(1));
}

// SCORE: a refused level gives the limits of the statement without ALPHA=,
// 0.1 the narrower ones, t(0.95, 48) / t(0.975, 48) of their width.
TEST_F(AlphaRuleProgram, ScoreLimitsAreAtTheLevelTheRuleGives) {
  const auto read = [](const std::string& member) {
    return kelvorin_test::read_text_csv(*dir_ + "/" + member + ".csv");
  };
  const kelvorin_test::TextTable plain = read("alphadef");
  ASSERT_EQ(plain.rows.size(), 54u);
  for (const char* member : {"alpha0", "alpha1", "alphaneg", "alpha15"}) {
    const kelvorin_test::TextTable t = read(member);
    EXPECT_EQ(t.names, plain.names) << member;
    EXPECT_EQ(t.rows, plain.rows) << member;
  }
  const kelvorin_test::TextTable narrow = read("alpha01");
  ASSERT_EQ(narrow.rows.size(), plain.rows.size());
  const int lower = plain.column("LCLM");
  const int upper = plain.column("UCLM");
  ASSERT_GE(lower, 0);
  ASSERT_GE(upper, 0);
  const double ratio = 1.6772241961243388 / 2.0106347576242318;  // qt(.95, 48) / qt(.975, 48)
  for (size_t i = 0; i < plain.rows.size(); ++i) {
    const auto width = [&](const kelvorin_test::TextTable& t) {
      return std::stod(t.rows[i][upper]) - std::stod(t.rows[i][lower]);
    };
    EXPECT_NEAR(width(narrow), ratio * width(plain), 1e-9 * width(plain)) << "row " << i;
  }
}

// EFFECTPLOT: the graph of each statement is drawn at the level the rule
// gives, which its label names.
TEST_F(AlphaRuleProgram, EffectPlotsAreDrawnAtTheLevelTheRuleGives) {
  const auto graphs = step(5).items("graph", "InteractionPlot");
  ASSERT_EQ(graphs.size(), kLevels.size());
  for (size_t i = 0; i < graphs.size(); ++i) {
    const Json& g = *graphs[i];
    EXPECT_EQ(g["dynamics"]["_ALPHA"].get<double>(), kLevels[i]) << "statement " << i + 1;
    const std::string percent = kLevels[i] == 0.1 ? "90%" : "95%";
    EXPECT_NE(g["label"].get<std::string>().find("with " + percent + " Confidence Limits"),
              std::string::npos)
        << g["label"];
  }
}

}  // namespace
