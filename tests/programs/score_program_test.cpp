// tests/programs/score.qor end to end through the qor command: every step
// runs (its JSON document lists the procedures in order, each fitting step
// with its estimates) and the OUT= data sets of its SCORE statements agree
// with R (tests/reference/score/make_score.R).
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/command.h"
#include "tests/support/csv_table.h"
#include "tests/support/reference_csv.h"

namespace {

using Json = nlohmann::json;

TEST(ScoreProgram, OutDataSetsAgreeWithR) {
  const std::string out_dir = kelvorin_test::fresh_directory("score_program");
  const std::string json_path = out_dir + "/doc.json";
  const auto r = kelvorin_test::run_command(
      std::string(QOR_BINARY) + " --library REF=" + KELVORIN_REFERENCE_DIR +
      "/korvel/programs --library OUT=" + out_dir + " --json " + json_path + " " +
      KELVORIN_SOURCE_DIR + "/tests/programs/score.qor 2>&1");
  ASSERT_EQ(r.status, 0) << r.output;
  const Json doc = Json::parse(kelvorin_test::read_file(json_path));
  const std::vector<std::string> procedures = {"KORVEL", "KORVEL", "KORVEL", "PRINT",  "KORVEL",
                                               "QPO",    "KORVEL", "QPO",    "KORVEL", "QPO"};
  ASSERT_EQ(doc["documents"].size(), procedures.size());
  for (size_t i = 0; i < procedures.size(); ++i) {
    const Json& d = doc["documents"][i];
    EXPECT_EQ(d["procedure"], procedures[i]);
    if (procedures[i] != "KORVEL") continue;
    bool estimates = false;
    for (const Json& item : d["items"]) estimates |= item.value("name", "") == "ParameterEstimates";
    EXPECT_TRUE(estimates) << "step " << i + 1;
  }

  const struct {
    const char* member;
    const char* fixture;
    std::vector<std::pair<std::string, std::string>> columns;
    double tolerance;
  } cases[] = {
      {"wlm",
       "mtcars_wlm_score",
       {{"Predicted", "Predicted"},
        {"StdErr", "StdErr"},
        {"Residual", "Residual"},
        {"LCL", "LCL"},
        {"UCL", "UCL"},
        {"LCLM", "LCLM"},
        {"UCLM", "UCLM"}},
       1e-9},
      {"sprays_link",
       "insectsprays_poisson_score",
       {{"Predicted", "Predicted"}, {"StdErr", "StdErr"}, {"LCLM", "LCLM"}, {"UCLM", "UCLM"}},
       1e-9},
      {"sprays_mean",
       "insectsprays_poisson_score",
       {{"Predicted", "Mean"},
        {"StdErr", "StdErrMean"},
        {"LCLM", "LCLMMean"},
        {"UCLM", "UCLMMean"},
        {"Residual", "Residual"}},
       1e-9},
      // As in the statement's tests: one cell's standard error to 4e-8.
      {"esoph",
       "esoph_trials_score",
       {{"Predicted", "Mean"}, {"StdErr", "StdErrMean"}, {"Residual", "Residual"}},
       1e-7},
  };
  // Each model scored again from its store by QPO: the same rows.
  const auto stored = [&](const char* member, const char* from) {
    for (const auto& c : cases) {
      if (std::string(c.member) == from) {
        auto copy = c;
        copy.member = member;
        return copy;
      }
    }
    ADD_FAILURE() << from;
    return cases[0];
  };
  std::vector<std::decay_t<decltype(cases[0])>> all(std::begin(cases), std::end(cases));
  all.push_back(stored("wlm_stored", "wlm"));
  all.push_back(stored("sprays_stored", "sprays_mean"));
  all.push_back(stored("esoph_stored", "esoph"));
  for (const auto& c : all) {
    SCOPED_TRACE(c.member);
    const kelvorin_test::CsvTable t =
        kelvorin_test::read_csv_table(out_dir + "/" + c.member + ".csv");
    const kelvorin_test::ReferenceTable ref =
        kelvorin_test::read_reference_csv(std::string("score/") + c.fixture + ".csv");
    ASSERT_EQ(t.rows.size(), ref.rows.size());
    for (const auto& [mine, theirs] : c.columns) {
      const int rc = ref.column(theirs);
      ASSERT_GE(rc, 0) << theirs;
      for (size_t i = 0; i < ref.rows.size(); ++i) {
        const double want = ref.rows[i][static_cast<size_t>(rc)];
        const double got = t.number(i, mine);
        EXPECT_LE(std::fabs(got - want), c.tolerance * std::max(1.0, std::fabs(want)))
            << mine << " row " << i;
      }
    }
  }
}

}  // namespace

namespace {

// A store with one model per BY group, scored by QPO on data that carry the
// BY variable: matching each observation to its group's model is not built,
// so the statement says so once and writes no OUT= data set (it once scored
// every observation with every group's model).
TEST(ScoreProgram, StoredByGroupsAreNotScoredWithTheWrongModel) {
  const std::string out_dir = kelvorin_test::fresh_directory("score_program_by");
  const std::string program = out_dir + "/by.qor";
  {
    std::ofstream(program) << "proc korvel data=ref.toothgrowth_by store=work.tg;\n"
                              "  by supp;\n  class dose;\n  model len = dose;\nrun;\n"
                              "proc qpo instore=work.tg;\n"
                              "  score data=ref.toothgrowth_by out=out.tgp predicted lclm uclm;\n"
                              "run;\n";
  }
  const auto r = kelvorin_test::run_command(
      std::string(QOR_BINARY) + " --library REF=" + KELVORIN_REFERENCE_DIR +
      "/korvel/programs --library OUT=" + out_dir + " " + program + " 2>&1");
  const std::string said = "Scoring with the stored BY groups is not available yet.";
  size_t count = 0;
  for (size_t at = r.output.find(said); at != std::string::npos; at = r.output.find(said, at + 1)) {
    ++count;
  }
  EXPECT_EQ(count, 1u) << r.output;
  EXPECT_FALSE(std::filesystem::exists(out_dir + "/tgp.csv")) << r.output;
}

}  // namespace
