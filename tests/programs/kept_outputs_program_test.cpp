// What a step keeps when one of its post-fit statements fails, end to end
// through the qor command: the model committed before the statements, and
// the files and data sets of the statements that finished, are kept; the
// failing statement leaves no file of its own and an error names it; an
// error of the fit keeps nothing. The log says a file was written only when
// it is there at the end of the step, and names each output an error left
// unwritten. The data and R's predictions are made by
// tests/reference/kept_outputs/make_kept_outputs.R.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/command.h"
#include "tests/support/csv_table.h"
#include "tests/support/json_tables.h"
#include "tests/support/reference_csv.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using kelvorin_test::count_of;

// One run of a program of tests/programs, or of a program text: the exit
// status, the log, each step's JSON document and the folder that is the
// library RES, where the fileref CF writes its file cf.txt.
struct ProgramRun {
  int status = -1;
  std::string log;
  Json documents = Json::array();
  std::string results;
  std::string code_file() const { return results + "/cf.txt"; }
  bool has(const std::string& file) const { return fs::exists(results + "/" + file); }
};

ProgramRun run(const std::string& name, const std::string& text = "") {
  ProgramRun r;
  r.results = kelvorin_test::fresh_directory(name);
  std::string program = std::string(KELVORIN_SOURCE_DIR) + "/tests/programs/" + name + ".qor";
  if (!text.empty()) {
    program = r.results + "/program.qor";
    std::ofstream(program) << text;
  }
  const std::string json = r.results + "/doc.json";
  const std::string log = r.results + "/log.txt";
  const auto result = kelvorin_test::run_command(
      "(" + std::string(QOR_BINARY) + " --library REF=" + KELVORIN_REFERENCE_DIR +
      "/korvel/programs --library KO=" + KELVORIN_REFERENCE_DIR +
      "/kept_outputs --library RES=" + r.results + " --fileref CF=" + r.code_file() + " --json " +
      json + " " + program + " >/dev/null 2>" + log + ")");
  r.status = result.status;
  r.log = kelvorin_test::read_file(log);
  const std::string doc = kelvorin_test::read_file(json);
  if (!doc.empty()) r.documents = Json::parse(doc)["documents"];
  return r;
}

void expect_logged(const ProgramRun& r, const std::string& line, size_t times = 1) {
  EXPECT_EQ(count_of(r.log, line), times) << line << "\n" << r.log;
}

std::vector<kelvorin_test::JsonTableView> tables(const ProgramRun& r, size_t step,
                                                 const std::string& name) {
  if (step >= r.documents.size()) return {};
  return kelvorin_test::JsonDocumentView(&r.documents[step]).tables(name);
}

// A statement's error after the fit (an ESTIMATE naming a level tension does
// not have): the model is stored and a QPO step reads it back with KORVEL's
// estimates; the CODE file and the scored data set made before the error are
// kept, the LSMEANS after it runs; the error names the ESTIMATE statement,
// never the model's building, and the step exits 1.
TEST(KeptOutputs, StatementErrorAfterTheFitKeepsTheModelAndWhatFinished) {
  const ProgramRun r = run("kept_outputs_korvel");
  EXPECT_EQ(r.status, 1) << r.log;
  expect_logged(r, "ERROR: The level 4 of the variable tension is not between 1 and its 3 levels.");
  expect_logged(r, "ERROR: The ESTIMATE statement (line 8) ended with an error.");
  expect_logged(r, "while the model was built", 0);
  expect_logged(r, "NOTE: The KORVEL procedure saved its model in the item store RES.WBFIT.");
  expect_logged(r, "NOTE: The KORVEL procedure wrote scoring code to CF.");
  expect_logged(r, "NOTE: The data set RES.WBSC (54 observations, 4 variables) is written to " +
                       r.results + "/wbsc.csv");
  expect_logged(r, "NOTE: PROCEDURE QPO ended.");
  expect_logged(r, "was not written", 0);
  EXPECT_TRUE(r.has("wbfit.qis"));
  EXPECT_NE(kelvorin_test::read_file(r.code_file()).find("breaks"), std::string::npos);
  EXPECT_EQ(kelvorin_test::read_csv_table(r.results + "/wbsc.csv").rows.size(), 54U);
  EXPECT_EQ(tables(r, 0, "LSMeans").size(), 1U);

  const auto fitted = tables(r, 0, "ParameterEstimates");
  const auto stored = tables(r, 1, "ParameterEstimates");
  ASSERT_EQ(fitted.size(), 1U);
  ASSERT_EQ(stored.size(), 1U);
  const std::vector<double> want = fitted[0].numbers("Estimate");
  const std::vector<double> got = stored[0].numbers("Estimate");
  ASSERT_EQ(got.size(), want.size());
  // The aliased rows aside, which the stored model shows as 0.
  for (size_t i = 0; i < want.size(); ++i) {
    if (std::isnan(want[i])) continue;
    EXPECT_NEAR(got[i], want[i], 1e-9 * std::max(1.0, std::fabs(want[i]))) << "row " << i;
  }
}

// The fit of the second BY group fails (its CLASS variable has one level)
// after the first group's CODE and SCORE ran: no store, no code file, no
// scored data set; the log claims none of them (not even where the code was
// to go) and names each one left unwritten; the step exits 1.
TEST(KeptOutputs, FitErrorInALaterByGroupKeepsNothing) {
  const ProgramRun r = run("kept_outputs_fit_by");
  EXPECT_EQ(r.status, 1) << r.log;
  expect_logged(r,
                "ERROR: The CLASS variable c has only one level among the observations used of "
                "g=b. Nothing was stored.");
  expect_logged(
      r, "NOTE: The file " + r.code_file() + " was not written: the step ended with an error.");
  expect_logged(r, "NOTE: The data set RES.B2SC was not written: the step ended with an error.");
  expect_logged(r, "wrote scoring code", 0);
  expect_logged(r, "The scoring code is written", 0);
  expect_logged(r, "saved its model", 0);
  expect_logged(r, "statement (line", 0);
  EXPECT_FALSE(r.has("b2.qis"));
  EXPECT_FALSE(r.has("cf.txt"));
  EXPECT_FALSE(r.has("b2sc.csv"));
}

// In QPO, the second SCORE reads a data set without the offset variable:
// the CODE file and the first SCORE's data set (its predictions R's) are
// kept, the failing SCORE's data set is not written and a note says so; the
// error names that SCORE statement; the step exits 1.
TEST(KeptOutputs, FailingScoreInQpoKeepsTheCodeAndTheScoresBeforeIt) {
  const ProgramRun r = run("kept_outputs_qpo");
  EXPECT_EQ(r.status, 1) << r.log;
  expect_logged(r, "ERROR: The OFFSET variable lt is not in the data set KO.OFFNOLT.");
  expect_logged(r, "ERROR: The SCORE statement (line 12) ended with an error.");
  expect_logged(r, "NOTE: The QPO procedure wrote scoring code to CF.");
  expect_logged(r,
                "NOTE: The data set RES.SC25B was not written: the SCORE statement (line 12) "
                "that makes it ended with an error.");
  expect_logged(r, "NOTE: The data set RES.SC25 (9 observations, 4 variables) is written to");
  EXPECT_NE(kelvorin_test::read_file(r.code_file()).find("lt"), std::string::npos);
  EXPECT_FALSE(r.has("sc25b.csv"));

  const kelvorin_test::CsvTable scored = kelvorin_test::read_csv_table(r.results + "/sc25.csv");
  const kelvorin_test::ReferenceTable ref =
      kelvorin_test::read_reference_csv("kept_outputs/offs_score.csv");
  ASSERT_EQ(scored.rows.size(), ref.rows.size());
  for (size_t i = 0; i < ref.rows.size(); ++i) {
    EXPECT_NEAR(scored.number(i, "Predicted"), ref.rows[i][0], 1e-9) << "row " << i;
  }
}

// Two SCORE statements of a step write the same OUT=: the second replaces
// the first, and the log says so in the one note on that data set, which
// holds the second's columns. The CODE statement's file is named once, when
// it is there.
TEST(KeptOutputs, ASecondScoreOfTheSameOutSaysItReplacesTheFirst) {
  const ProgramRun r = run("kept_outputs_same_out",
                           "proc korvel data=ko.offs store=res.ofit noprint;\n"
                           "  class g;\n  model y = g / dist=poisson offset=lt;\nrun;\n"
                           "proc qpo instore=res.ofit;\n"
                           "  code file=cf;\n"
                           "  score data=ko.offs out=res.same predicted;\n"
                           "  score data=ko.offs out=res.same predicted stderr;\n"
                           "run;\n");
  EXPECT_EQ(r.status, 0) << r.log;
  expect_logged(r, "NOTE: The scoring code is written to the fileref CF.");
  expect_logged(r, "NOTE: The QPO procedure wrote scoring code to CF.");
  expect_logged(r, "The data set RES.SAME (", 1);
  expect_logged(r, "NOTE: The data set RES.SAME (9 observations, 5 variables) is written to " +
                       r.results + "/same.csv; it replaces the data set the SCORE statement "
                                   "(line 7) wrote there.");
  const kelvorin_test::CsvTable scored = kelvorin_test::read_csv_table(r.results + "/same.csv");
  EXPECT_EQ(scored.rows.size(), 9U);
  EXPECT_GE(scored.column("StdErr"), 0);
  EXPECT_TRUE(r.has("cf.txt"));
}

// Two SCORE statements of a step write the same OUT=, the first failing (its
// data lack the offset variable) before it wrote any of it: the second's
// data set is there, and the one note on it says so; none says it was not
// written. The error names the first SCORE statement.
TEST(KeptOutputs, AFailedScoreBeforeAnotherOfTheSameOutClaimsNothing) {
  const ProgramRun r = run("kept_outputs_failed_first",
                           "proc korvel data=ko.offs store=res.ofit noprint;\n"
                           "  class g;\n  model y = g / dist=poisson offset=lt;\nrun;\n"
                           "proc qpo instore=res.ofit;\n"
                           "  score data=ko.offnolt out=res.same predicted;\n"
                           "  score data=ko.offs out=res.same predicted stderr;\n"
                           "run;\n");
  EXPECT_EQ(r.status, 1) << r.log;
  expect_logged(r, "ERROR: The SCORE statement (line 6) ended with an error.");
  expect_logged(r, "The data set RES.SAME", 1);
  expect_logged(r, "NOTE: The data set RES.SAME (9 observations, 5 variables) is written to " +
                       r.results + "/same.csv.");
  expect_logged(r, "was not written", 0);
  const kelvorin_test::CsvTable scored = kelvorin_test::read_csv_table(r.results + "/same.csv");
  EXPECT_EQ(scored.rows.size(), 9U);
  EXPECT_GE(scored.column("StdErr"), 0);
}

// The log claims no file that is not there: CODE and SCORE finish before
// an LSMEANS names an effect the model does not have; the note that the code
// was written stands, and its file is there, as is the scored data set; the
// error names the LSMEANS statement.
TEST(KeptOutputs, NoteOfTheScoringCodeOnlyWithItsFile) {
  const std::string dir = kelvorin_test::fresh_directory("kept_outputs_claims");
  const std::string code = dir + "/c.txt";
  const ProgramRun r =
      run("kept_outputs_claims",
          "proc korvel data=ko.birthwt store=res.bw noprint;\n"
          "  class race smoke;\n  model bwt = race smoke race*smoke lwt;\nrun;\n"
          "proc qpo instore=res.bw; code file='" +
              code + "'; score data=ko.birthwt out=res.sc predicted; lsmeans nosuch; run;\n");
  EXPECT_EQ(r.status, 1) << r.log;
  expect_logged(r, "ERROR: The effect nosuch of the LSMEANS statement is not in the model.");
  expect_logged(r, "ERROR: The LSMEANS statement (line 5) ended with an error.");
  expect_logged(r, "NOTE: The QPO procedure wrote scoring code to " + code + ".");
  EXPECT_TRUE(fs::exists(code));
  EXPECT_EQ(kelvorin_test::read_csv_table(r.results + "/sc.csv").rows.size(), 189U);
}

}  // namespace
