// tests/programs/score.qor end to end through the qor command: every step
// runs (its JSON document lists the procedures in order, each fitting step
// with its estimates) and the OUT= data sets of its SCORE statements agree
// with R (tests/reference/score/make_score.R).
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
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

// Runs a program written into its own directory (OUT= is that directory):
// the command's status and listing.
kelvorin_test::CommandResult run_program(const std::string& dir, const std::string& text) {
  const std::string program = dir + "/program.qor";
  std::ofstream(program) << text;
  return kelvorin_test::run_command(
      std::string(QOR_BINARY) + " --library REF=" + KELVORIN_REFERENCE_DIR +
      "/korvel/programs --library OUT=" + dir + " " + program + " 2>&1");
}

const char* const kToothGrowthByStore =
    "proc korvel data=ref.toothgrowth_by store=work.tg;\n"
    "  by supp;\n  class dose;\n  model len = dose;\nrun;\n";

// A store with one model per BY group, scored by QPO on data that carry the
// BY variable: every observation is scored with its own group's model, once,
// in data order; per group predict(lm(len ~ dose, subset = supp == s),
// interval = "confidence").
TEST(ScoreProgram, StoredByGroupsScoreEachObservationWithItsGroupsModel) {
  const std::string dir = kelvorin_test::fresh_directory("score_program_by");
  const auto r =
      run_program(dir, std::string(kToothGrowthByStore) +
                           "proc qpo instore=work.tg;\n"
                           "  score data=ref.toothgrowth_by out=out.tgp predicted lclm uclm;\n"
                           "  show parameters;\nrun;\n");
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output.find("ERROR"), std::string::npos) << r.output;
  const kelvorin_test::CsvTable t = kelvorin_test::read_csv_table(dir + "/tgp.csv");
  const kelvorin_test::ReferenceTable ref =
      kelvorin_test::read_reference_csv("score/toothgrowth_by_score.csv");
  // After the pass the store is back on the group the step is on: SHOW
  // lists each group's own estimates (the d200 cell means).
  EXPECT_TRUE(std::regex_search(r.output, std::regex("OJ +Intercept +26\\.06 ")) &&
              std::regex_search(r.output, std::regex("VC +Intercept +26\\.14 ")))
      << r.output;
  // The second BY group's run finds the statement done: no row twice.
  ASSERT_EQ(t.rows.size(), ref.rows.size());
  for (const char* column : {"Predicted", "LCLM", "UCLM"}) {
    const int rc = ref.column(column);
    ASSERT_GE(rc, 0) << column;
    for (size_t i = 0; i < ref.rows.size(); ++i) {
      const double want = ref.rows[i][static_cast<size_t>(rc)];
      EXPECT_LE(std::fabs(t.number(i, column) - want), 1e-9 * std::max(1.0, std::fabs(want)))
          << column << " row " << i;
    }
  }
}

// The scoring code of a weighted fit by BY groups, without a store and from
// its store, with AVERAGES: each group's code has labels of its own (one
// program holds every group's), and a row with a missing input gets its
// group's response mean, weighted as the fit weighs; the other rows R's
// predictions (tests/reference/roundtrip/make_roundtrip_more.R).
TEST(ScoreProgram, CodeAveragesGiveEachGroupsResponseMean) {
  const std::string dir = kelvorin_test::fresh_directory("score_program_averages");
  const std::string model = "by g; class c d; weight wt; model y = c d x;\n";
  std::string program;
  for (const char* step : {"fit", "store"}) {
    const std::string code = dir + "/" + step + ".txt";
    program += std::string(step) == "fit"
                   ? "proc korvel data=rt.roundtrip noprint;\n" + model
                   : "proc korvel data=rt.roundtrip store=out.model noprint;\n" + model +
                         "run;\nproc qpo instore=out.model;\n";
    program += "code file='" + code + "' averages;\nrun;\n";
    program +=
        "proc runcode code='" + code + "' data=rt.roundtrip_holes out=out." + step + ";\nrun;\n";
  }
  std::ofstream(dir + "/program.qor") << program;
  const auto r = kelvorin_test::run_command(
      std::string(QOR_BINARY) + " --library RT=" + KELVORIN_REFERENCE_DIR +
      "/roundtrip --library OUT=" + dir + " " + dir + "/program.qor 2>&1");
  ASSERT_EQ(r.status, 0) << r.output;
  const kelvorin_test::ReferenceTable ref =
      kelvorin_test::read_reference_csv("roundtrip/roundtrip_holes_averages.csv");
  for (const char* step : {"fit", "store"}) {
    SCOPED_TRACE(step);
    const kelvorin_test::CsvTable t = kelvorin_test::read_csv_table(dir + "/" + step + ".csv");
    ASSERT_EQ(t.rows.size(), ref.rows.size());
    for (size_t i = 0; i < ref.rows.size(); ++i) {
      const double want = ref.rows[i][0];
      EXPECT_NEAR(t.number(i, "P_y"), want, 1e-9 * std::fabs(want)) << "row " << i + 1;
    }
  }
}

// The matching by BY values, on data in another order than the store's
// groups: each row gets its group's model (the predictions are the group's
// cell means), a row whose BY value matches no stored group is written with
// every statistic missing, and the rows stay in data order. A store with two
// groups of the same BY values (OJ, VC, then OJ again with every length
// 100 more) scores with the first of them.
TEST(ScoreProgram, ByMatchingFollowsTheDataRowByRow) {
  const std::string dir = kelvorin_test::fresh_directory("score_program_by_rows");
  std::ofstream(dir + "/mixed.csv") << "supp,dose,len\n"
                                       "VC,d050,0\n"
                                       "OJ,d050,0\n"
                                       "XX,d050,0\n"
                                       "OJ,d200,0\n"
                                       "VC,d100,0\n"
                                       "VC,d200,0\n"
                                       "OJ,d100,0\n";
  {
    // toothgrowth_by's rows, then its OJ rows again 100 longer.
    std::ifstream in(std::string(KELVORIN_REFERENCE_DIR) + "/korvel/programs/toothgrowth_by.csv");
    std::ofstream out(dir + "/twice.csv");
    std::string line, again;
    std::getline(in, line);
    out << line << "\n";
    while (std::getline(in, line)) {
      out << line << "\n";
      if (line.rfind("OJ,", 0) != 0) continue;
      const size_t comma = line.rfind(',');
      again += line.substr(0, comma + 1) + std::to_string(std::stod(line.substr(comma + 1)) + 100) +
               "\n";
    }
    out << again;
  }
  // Cell means of ToothGrowth by supp and dose: R tapply(len, list(supp, dose), mean).
  const double means[] = {7.98, 13.23, NAN, 26.06, 16.77, 26.14, 22.70};
  const struct {
    const char* name;
    const char* store;
  } cases[] = {
      {"sorted", "proc korvel data=ref.toothgrowth_by store=work.tg noprint;\n  by supp;\n"},
      {"twice", "proc korvel data=out.twice store=work.tg noprint;\n  by supp notsorted;\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = run_program(dir, std::string(c.store) +
                                        "  class dose;\n  model len = dose;\nrun;\n"
                                        "proc qpo instore=work.tg;\n"
                                        "  score data=out.mixed out=out.mixedp predicted;\nrun;\n");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output.find("ERROR"), std::string::npos) << r.output;
    const kelvorin_test::CsvTable t = kelvorin_test::read_csv_table(dir + "/mixedp.csv");
    ASSERT_EQ(t.rows.size(), std::size(means)) << r.output;
    for (size_t i = 0; i < std::size(means); ++i) {
      if (std::isnan(means[i])) {
        EXPECT_TRUE(std::isnan(t.number(i, "Predicted"))) << "row " << i;
      } else {
        EXPECT_NEAR(t.number(i, "Predicted"), means[i], 1e-9) << "row " << i;
      }
    }
  }
}

// Scored data without the BY variables: every stored BY group scores them
// (505/422), and OUT= takes each group's BY values first, so that the rows of
// the groups can be told apart; the predictions are the group's cell means
// (R tapply(len, list(supp, dose), mean)).
TEST(ScoreProgram, ScoredDataWithoutByVariablesTakeEachGroupsByValues) {
  const std::string dir = kelvorin_test::fresh_directory("score_program_by_values");
  std::ofstream(dir + "/doses.csv") << "dose,len\nd050,10\nd200,20\n";
  const auto r = run_program(dir,
                             "proc korvel data=ref.toothgrowth_by store=work.tg noprint;\n"
                             "  by supp;\n  class dose;\n  model len = dose;\nrun;\n"
                             "proc qpo instore=work.tg;\n"
                             "  score data=out.doses out=out.dosesp predicted;\nrun;\n");
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("No BY variable is in the data set OUT.DOSES"), std::string::npos)
      << r.output;
  const kelvorin_test::CsvTable t = kelvorin_test::read_csv_table(dir + "/dosesp.csv");
  ASSERT_EQ(t.column("supp"), 0);
  ASSERT_EQ(t.rows.size(), 4U);
  const struct {
    const char* supp;
    const char* dose;
    double mean;
  } rows[] = {
      {"OJ", "d050", 13.23}, {"OJ", "d200", 26.06}, {"VC", "d050", 7.98}, {"VC", "d200", 26.14}};
  for (size_t i = 0; i < std::size(rows); ++i) {
    EXPECT_EQ(t.rows[i][0], rows[i].supp) << "row " << i;
    EXPECT_EQ(t.rows[i][static_cast<size_t>(t.column("dose"))], rows[i].dose) << "row " << i;
    EXPECT_NEAR(t.number(i, "Predicted"), rows[i].mean, 1e-9) << "row " << i;
  }
}

// Scored data without the BY variables (tests/programs/score_by_absent.qor):
// the fitting step with no item store and QPO from a store write every
// observation once per BY group, each row with the BY values of the group
// whose model scored it, and the warning says so -- R's predict of each
// group's lm (tests/reference/score/make_score_by_absent.R). QPO writes rows
// whose BY values no stored group has with missing statistics and counts
// them in a warning.
TEST(ScoreProgram, DataWithoutByVariablesAreScoredByEveryGroupWithItsByValues) {
  const std::string dir = kelvorin_test::fresh_directory("score_program_by_absent");
  const auto r = run_program(dir, kelvorin_test::read_file(std::string(KELVORIN_SOURCE_DIR) +
                                                           "/tests/programs/score_by_absent.qor"));
  ASSERT_EQ(r.status, 0) << r.output;
  for (const char* data : {"REF.NOG", "REF.WARPBREAKS_NOWOOL"}) {
    EXPECT_EQ(kelvorin_test::count_of(
                  r.output, std::string("WARNING: No BY variable is in the data set ") + data +
                                "; each observation is scored by every BY group's model, once "
                                "per BY group, and each row carries that group's BY values."),
              1U)
        << r.output;
  }
  EXPECT_EQ(kelvorin_test::count_of(
                r.output,
                "WARNING: The BY values of 1 observation of REF.WARPBREAKS_WOOLC are those of "
                "no BY group of the stored model: it is not scored, and its row of "
                "OUT.WOOLCSC holds missing values."),
            1U)
      << r.output;
  const struct {
    const char* output;
    const char* fixture;
    const char* by;
    std::vector<const char*> texts;
  } cases[] = {
      {"nogsc", "score/misss_nog_score.csv", "g", {}},
      {"nowoolsc", "score/warpbreaks_nowool_score.csv", "wool", {"tension"}},
      {"woolcsc", "score/warpbreaks_woolc_score.csv", "wool", {"tension"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    const kelvorin_test::CsvTable want =
        kelvorin_test::read_csv_table(std::string(KELVORIN_REFERENCE_DIR) + "/" + c.fixture);
    const kelvorin_test::CsvTable got =
        kelvorin_test::read_csv_table(dir + "/" + c.output + ".csv");
    ASSERT_EQ(got.rows.size(), want.rows.size()) << r.output;
    // The BY variable first, then the scored data's variables.
    ASSERT_EQ(got.column(c.by), 0) << r.output;
    for (size_t i = 0; i < want.rows.size(); ++i) {
      for (const char* text : c.texts) {
        EXPECT_EQ(got.rows[i][static_cast<size_t>(got.column(text))],
                  want.rows[i][static_cast<size_t>(want.column(text))])
            << text << " row " << i;
      }
      EXPECT_EQ(got.rows[i][0], want.rows[i][static_cast<size_t>(want.column(c.by))])
          << "row " << i;
      const double p = want.number(i, "Predicted");
      if (std::isnan(p)) {
        EXPECT_TRUE(std::isnan(got.number(i, "Predicted"))) << "row " << i;
      } else {
        EXPECT_NEAR(got.number(i, "Predicted"), p, 1e-9 * std::max(1.0, std::fabs(p)))
            << "row " << i;
      }
    }
  }
}

}  // namespace

namespace {

// SCORE in the fitting step with BY groups (tests/programs/score_fitted_by.qor):
// every group's observations are scored with that group's model, the rows
// with a missing response too, into one data set in data order -- R's
// predict(lm(y ~ x), interval = "confidence") per group
// (tests/reference/score/make_score_fitted_by.R) -- and QPO writes the same
// rows from the store. Another data set is scored group by group; its
// observation of no fitted group is named in a warning, not written.
TEST(ScoreProgram, FittingStepWithByScoresEachGroupWithItsModel) {
  const std::string dir = kelvorin_test::fresh_directory("score_program_fitted_by");
  const auto r = run_program(dir, kelvorin_test::read_file(std::string(KELVORIN_SOURCE_DIR) +
                                                           "/tests/programs/score_fitted_by.qor"));
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output.find("only with a model stored per BY group"), std::string::npos) << r.output;
  EXPECT_EQ(kelvorin_test::count_of(
                r.output,
                "WARNING: The BY values of 1 observation of REF.MISSS_NEW are those of no BY group "
                "of the fit: it is not scored, and OUT.NEWSC does not hold it."),
            1U)
      << r.output;
  const kelvorin_test::ReferenceTable ref =
      kelvorin_test::read_reference_csv("score/misss_by_score.csv");
  const kelvorin_test::CsvTable fitted = kelvorin_test::read_csv_table(dir + "/bysc.csv");
  const kelvorin_test::CsvTable stored = kelvorin_test::read_csv_table(dir + "/bysc2.csv");
  ASSERT_EQ(fitted.rows.size(), ref.rows.size()) << r.output;
  ASSERT_EQ(stored.rows.size(), ref.rows.size()) << r.output;
  for (const char* column : {"x", "Predicted", "StdErr", "LCLM", "UCLM", "Residual"}) {
    const int rc = ref.column(column);
    ASSERT_GE(rc, 0) << column;
    for (size_t i = 0; i < ref.rows.size(); ++i) {
      const double want = ref.rows[i][static_cast<size_t>(rc)];
      for (const auto* t : {&fitted, &stored}) {
        const double got = t->number(i, column);
        if (std::isnan(want)) {
          EXPECT_TRUE(std::isnan(got)) << column << " row " << i;
        } else {
          EXPECT_LE(std::fabs(got - want), 1e-9 * std::max(1.0, std::fabs(want)))
              << column << " row " << i;
        }
      }
    }
  }
  for (size_t i = 0; i < fitted.rows.size(); ++i) {
    EXPECT_EQ(fitted.rows[i][static_cast<size_t>(fitted.column("g"))],
              i < 4 ? std::string("a") : std::string("b"))
        << "row " << i;
  }
  const kelvorin_test::ReferenceTable other =
      kelvorin_test::read_reference_csv("score/misss_new_score.csv");
  const kelvorin_test::CsvTable scored = kelvorin_test::read_csv_table(dir + "/newsc.csv");
  ASSERT_EQ(scored.rows.size(), other.rows.size()) << r.output;
  for (size_t i = 0; i < other.rows.size(); ++i) {
    EXPECT_EQ(scored.number(i, "x"), other.rows[i][0]) << "row " << i;
    EXPECT_NEAR(scored.number(i, "Predicted"), other.rows[i][1], 1e-9) << "row " << i;
  }
}

}  // namespace
