// The LSMEANS programs of this folder (lsm_*.qor) end to end through the JSON
// document of qor, against R (tests/reference/lsmeans/make_lsmeans.R):
// emmeans with equal weights, weights = "proportional" for observed margins of
// an additive model, weights = "cells" for margins by level, at = list() for
// AT, type = "response" for the inverse link; the observed margins of an
// interaction model against L rows built from the cell counts.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/command.h"
#include "tests/support/json_tables.h"
#include "tests/support/reference_csv.h"

namespace {

using Json = nlohmann::json;

using kelvorin_test::JsonDocumentView;
using kelvorin_test::JsonTableView;

class LsmeansPrograms : public ::testing::Test {
 protected:
  void SetUp() override {
    expected_ = kelvorin_test::read_reference_csv("lsmeans/lsmeans_expected.csv");
  }
  // The documents of the steps of tests/programs/<name>.qor, and its log;
  // the run ends with the exit status given (1: a step ended with errors).
  Json run(const std::string& name, std::string* log = nullptr, int status = 0) {
    const std::string out_dir = kelvorin_test::fresh_directory("lsm_" + name);
    const std::string json_path = out_dir + "/doc.json";
    const auto result = kelvorin_test::run_command(
        std::string(QOR_BINARY) + " --library REF=" + KELVORIN_REFERENCE_DIR +
        "/korvel/programs --library OUT=" + out_dir + " --json " + json_path + " " +
        KELVORIN_SOURCE_DIR + "/tests/programs/" + name + ".qor 2>&1");
    EXPECT_EQ(result.status, status) << result.output;
    if (log != nullptr) *log = result.output;
    if (result.status != status) return Json::array();
    return kelvorin_test::read_json_documents(json_path);
  }
  static std::vector<JsonTableView> tables(const Json& step, const std::string& name) {
    return JsonDocumentView(&step).tables(name);
  }
  double ref(const std::string& key) const {
    const int c = expected_.column(key);
    EXPECT_GE(c, 0) << key;
    return c < 0 ? NAN : expected_.rows[0][static_cast<size_t>(c)];
  }
  // Each row's columns against prefix<row>_<key>, relative tolerance rel.
  void expect_rows(const JsonTableView& table, const std::string& prefix,
                   const std::vector<std::pair<std::string, std::string>>& columns,
                   double rel = 1e-9) const {
    for (size_t i = 0; i < table.row_count(); ++i) {
      for (const auto& [column, key] : columns) {
        const std::string k = prefix + std::to_string(i + 1) + "_" + key;
        const double e = ref(k);
        EXPECT_NEAR(table.number(i, column), e, rel * std::max(1.0, std::fabs(e))) << k;
      }
    }
  }
  static const std::vector<std::pair<std::string, std::string>>& t_columns() {
    static const std::vector<std::pair<std::string, std::string>> c{
        {"Estimate", "est"}, {"StdErr", "se"},   {"DF", "df"},      {"tValue", "t"},
        {"Probt", "p"},      {"Lower", "lower"}, {"Upper", "upper"}};
    return c;
  }

  kelvorin_test::ReferenceTable expected_;
};

TEST_F(LsmeansPrograms, WarpbreaksMainEffectsCellsMarginsAndByLevel) {
  const Json steps = run("lsm_warpbreaks");
  ASSERT_EQ(steps.size(), 1u);
  const auto means = tables(steps[0], "LSMeans");
  ASSERT_EQ(means.size(), 5u);
  ASSERT_EQ(means[0].row_count(), 2u);
  ASSERT_EQ(means[1].row_count(), 3u);
  ASSERT_EQ(means[2].row_count(), 6u);
  expect_rows(means[0], "wb_w", t_columns());
  expect_rows(means[1], "wb_t", t_columns());
  expect_rows(means[2], "wb_wt", t_columns());
  // Balanced: the observed margins are the equal ones; by level is R's
  // weights = "cells" (the mean fitted value of each tension level).
  expect_rows(means[3], "wb_t", t_columns());
  EXPECT_TRUE(means[3].has_column("Margins"));
  expect_rows(means[4], "wb_bylevel", t_columns());
  EXPECT_TRUE(means[4].has_column("ByLevel"));

  // E: the tension rows over the full-dummy columns. R's treatment columns
  // stand each for the full-dummy column of the same levels.
  const auto coef = tables(steps[0], "Coef");
  ASSERT_EQ(coef.size(), 3u);
  const JsonTableView& c = coef[1];
  ASSERT_EQ(c.row_count(), 12u);
  // Parameter rows: 0 intercept, 1-2 wool A B, 3-5 tension L M H,
  // 6-11 wool*tension A*L .. B*H.
  const std::vector<std::pair<size_t, std::string>> stands_for{
      {0, "Intercept"}, {2, "woolB"},           {4, "tensionM"},
      {5, "tensionH"},  {10, "woolB_tensionM"}, {11, "woolB_tensionH"}};
  for (int i = 1; i <= 3; ++i) {
    for (const auto& [row, name] : stands_for) {
      const std::string k = "wb_t" + std::to_string(i) + "_coef_" + name;
      EXPECT_NEAR(c.number(row, "Row" + std::to_string(i)), ref(k), 1e-12) << k;
    }
  }
}

TEST_F(LsmeansPrograms, UnbalancedMarginsOfAnInteractionAreNotEstimable) {
  std::string log;
  const Json steps = run("lsm_unbalanced", &log);
  ASSERT_EQ(steps.size(), 2u);
  const auto coef = tables(steps[0], "Coef");
  ASSERT_EQ(coef.size(), 1u);
  for (int i = 1; i <= 3; ++i) {
    for (size_t j = 0; j < 12; ++j) {
      const std::string k = "wu_om" + std::to_string(i) + "_coef" + std::to_string(j + 1);
      EXPECT_NEAR(coef[0].number(j, "Row" + std::to_string(i)), ref(k), 1e-9) << k;
    }
  }
  // The fitting step and the stored model with the margins named agree:
  // R finds no row in the row space of the design, so every estimate is
  // missing. The stored model has no data: OM alone is refused.
  std::vector<JsonTableView> both = tables(steps[0], "LSMeans");
  const auto later = tables(steps[1], "LSMeans");
  ASSERT_EQ(both.size(), 1u);
  ASSERT_EQ(later.size(), 1u);
  both.push_back(later[0]);
  for (const JsonTableView& t : both) {
    ASSERT_EQ(t.row_count(), 3u);
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(ref("wu_om" + std::to_string(i + 1) + "_estimable"), 0.0);
      EXPECT_TRUE(std::isnan(t.number(i, "Estimate"))) << i;
    }
  }
  EXPECT_NE(log.find("needs the data of the model or a margins data set"), std::string::npos)
      << log;
}

TEST_F(LsmeansPrograms, CovariateAtItsMeanAtAValueAndOverMargins) {
  const Json steps = run("lsm_mtcars");
  ASSERT_EQ(steps.size(), 1u);
  const auto means = tables(steps[0], "LSMeans");
  ASSERT_EQ(means.size(), 3u);
  expect_rows(means[0], "mt_cyl", t_columns());
  expect_rows(means[1], "mt_at", t_columns());
  ASSERT_TRUE(means[1].has_column("wt"));
  EXPECT_EQ(means[1].number(0, "wt"), 3.0);
  expect_rows(means[2], "mt_om", t_columns());
}

// Observed margins read from a data set whose weights and frequencies are
// not all usable (tests/reference/lsmeans/make_lsm_margins.R): missing, zero
// and negative weights, missing, negative and below-one frequencies leave
// their cars out, a frequency of 2.7 counts 2; the rows agree with R's rows
// built from the usable cars' shares of am.
TEST_F(LsmeansPrograms, MarginsPassOverUnusableWeightsAndFrequencies) {
  const auto r = kelvorin_test::read_reference_csv("lsmeans/lsm_margins.csv");
  const Json steps = run("lsm_margins");
  ASSERT_EQ(steps.size(), 1u);
  const auto means = tables(steps[0], "LSMeans");
  ASSERT_EQ(means.size(), 1u);
  ASSERT_EQ(means[0].row_count(), 3u);
  ASSERT_EQ(r.rows.size(), 3u);
  const std::pair<const char*, const char*> columns[] = {
      {"Estimate", "est"}, {"StdErr", "se"},   {"DF", "df"},      {"tValue", "t"},
      {"Probt", "p"},      {"Lower", "lower"}, {"Upper", "upper"}};
  for (size_t i = 0; i < 3; ++i) {
    for (const auto& [column, key] : columns) {
      const double e = r.rows[i][static_cast<size_t>(r.column(key))];
      EXPECT_NEAR(means[0].number(i, column), e, 1e-9 * std::max(1.0, std::fabs(e)))
          << column << " " << i;
    }
  }
}

TEST_F(LsmeansPrograms, PoissonOnThreeScales) {
  const Json steps = run("lsm_poisson");
  ASSERT_EQ(steps.size(), 1u);
  const auto means = tables(steps[0], "LSMeans");
  ASSERT_EQ(means.size(), 1u);
  ASSERT_EQ(means[0].row_count(), 6u);
  expect_rows(means[0], "ins",
              {{"Estimate", "est"},
               {"StdErr", "se"},
               {"zValue", "z"},
               {"Lower", "lower"},
               {"Upper", "upper"},
               {"Mu", "mu"},
               {"StdErrMu", "semu"},
               {"LowerMu", "lowermu"},
               {"UpperMu", "uppermu"},
               {"ExpEstimate", "exp"},
               {"LowerExp", "lowerexp"},
               {"UpperExp", "upperexp"}},
              1e-6);
  EXPECT_FALSE(means[0].has_column("DF"));
}

TEST_F(LsmeansPrograms, MarginsOfEachByGroupAreItsOwnObservations) {
  const Json steps = run("lsm_by");
  ASSERT_EQ(steps.size(), 1u);
  const auto means = tables(steps[0], "LSMeans");
  ASSERT_EQ(means.size(), 4u);
  expect_rows(means[0], "by_auto_om", t_columns());
  expect_rows(means[1], "by_auto_eq", t_columns());
  expect_rows(means[2], "by_manual_om", t_columns());
  expect_rows(means[3], "by_manual_eq", t_columns());
}

TEST_F(LsmeansPrograms, StatementsThatCannotRunSayWhy) {
  std::string log;
  // The effect nosuch is an error: its step ends with errors.
  const Json steps = run("lsm_cases", &log, 1);
  ASSERT_EQ(steps.size(), 2u);
  // Only the statement with AT ignored under BYLEVEL makes tables: the
  // first ends with its error for nosuch before any table, cyl's too.
  EXPECT_EQ(tables(steps[0], "LSMeans").size(), 1u);
  EXPECT_TRUE(tables(steps[1], "LSMeans").empty());
  const auto count = [&](const std::string& text) {
    size_t n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  };
  struct Expectation {
    const char* text;
    size_t times;
  };
  for (const Expectation& e : std::vector<Expectation>{
           {"The effect nosuch of the LSMEANS statement is not in the model.", 1},
           {"The effect wt cannot carry LS-means", 1},
           // A name that is no variable of the model is an error.
           {"ERROR: The AT variable nosuch of the LSMEANS statement is not a variable of the "
            "model.",
            1},
           {"AT values are ignored with margins taken by level.", 1},
           // Refused once, refused again for the next statement naming it.
           {"The margins data set REF.WARPBREAKS_LM holds other variables", 2},
           {"No effect of the model can carry LS-means", 1}}) {
    EXPECT_EQ(count(e.text), e.times) << e.text << "\n" << log;
  }
}

}  // namespace
