// Outputs and messages as a new user meets them, on Cars93 of R's MASS
// package and a few small data sets written by R's write.csv
// (tests/reference/new_user_outputs/make_new_user_outputs.R): the coefficient
// tables name the level of every row; graphics that are off are said once per
// step with the plots not made; SHOW tells what a stored model supports;
// messages name the file, value or width they are about; the data sets
// written are named with their files; one mistake has one severity.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/command.h"
#include "tests/support/json_tables.h"

namespace {

using Json = nlohmann::json;
using kelvorin_test::count_of;
using kelvorin_test::JsonDocumentView;
using kelvorin_test::JsonTableView;

const std::string kData = std::string(KELVORIN_REFERENCE_DIR) + "/new_user_outputs";

// One run of a program: the exit status, the log (standard error), the JSON
// documents and the folder of the library RES, which also holds the CSV
// tables (csv/).
struct ProgramRun {
  int status = -1;
  std::string log;
  Json documents = Json::array();
  std::string results;
};

ProgramRun run_program(const std::string& name, const std::string& options = "") {
  ProgramRun run;
  run.results = kelvorin_test::fresh_directory(name);
  const std::string json = run.results + "/doc.json";
  const std::string log = run.results + "/log.txt";
  const auto result = kelvorin_test::run_command(
      "(" + std::string(QOR_BINARY) + " " + options + " --library NU=" + kData +
      " --library REF=" + KELVORIN_REFERENCE_DIR + "/korvel/programs --library RES=" + run.results +
      " --json " + json + " --csv " + run.results + "/csv " + KELVORIN_SOURCE_DIR +
      "/tests/programs/" + name + ".qor >/dev/null 2>" + log + ")");
  run.status = result.status;
  run.log = kelvorin_test::read_file(log);
  const std::string text = kelvorin_test::read_file(json);
  if (!text.empty()) run.documents = Json::parse(text)["documents"];
  return run;
}

// qor on a program given as text, in the folder dir (its WORK aside).
kelvorin_test::CommandResult run_text(const std::string& dir, const std::string& program,
                                      const std::string& options = "") {
  const std::string file = dir + "/program.qor";
  kelvorin_test::run_command("printf '%s' '" + program + "' > " + file);
  // The log alone: the listing goes nowhere.
  return kelvorin_test::run_command("(" + std::string(QOR_BINARY) + " " + options + " " + file +
                                    " 2>&1 >/dev/null)");
}

std::vector<JsonTableView> tables(const ProgramRun& run, size_t step, const std::string& name) {
  if (step >= run.documents.size()) return {};
  return JsonDocumentView(&run.documents[step]).tables(name);
}

void expect_logged(const ProgramRun& run, const std::string& text, size_t times = 1) {
  EXPECT_EQ(count_of(run.log, text), times) << text << "\n" << run.log;
}

// The rows of a coefficient table name their own effect's levels: each row
// of Type shows its level in the Type column, each row of Origin in the
// Origin column, in the model's order.
void expect_levels_shown(const JsonTableView& t, const std::string& what) {
  const std::vector<std::string> type_levels{"Compact", "Large",  "Midsize",
                                             "Small",   "Sporty", "Van"};
  const std::vector<std::string> origin_levels{"USA", "non-USA"};
  ASSERT_TRUE(t.has_column("Type")) << what;
  ASSERT_TRUE(t.has_column("Origin")) << what;
  std::vector<std::string> types;
  std::vector<std::string> origins;
  for (size_t r = 0; r < t.row_count(); ++r) {
    const std::string effect = kelvorin_test::trimmed(t.text(r, "Effect"));
    if (effect == "Type") types.push_back(kelvorin_test::trimmed(t.text(r, "Type")));
    if (effect == "Origin") origins.push_back(kelvorin_test::trimmed(t.text(r, "Origin")));
  }
  EXPECT_EQ(types, type_levels) << what;
  EXPECT_EQ(origins, origin_levels) << what;
}

TEST(NewUserOutputs, CoefficientTablesShowTheLevelOfEveryRow) {
  const ProgramRun run = run_program("new_user_outputs_coef");
  ASSERT_EQ(run.status, 0) << run.log;
  const auto coef = tables(run, 0, "Coef");
  // LSMEANS Origin, ESTIMATE (after it) and the Type III hypothesis of TEST.
  ASSERT_EQ(coef.size(), 3u);
  expect_levels_shown(coef[0], "LSMEANS");
  expect_levels_shown(coef[1], "ESTIMATE");
  // TEST's table has the levels too; its first column "Type" is the type of
  // the hypothesis, the variable Type's column comes after Effect.
  const std::vector<std::string> names = coef[2].column_names();
  EXPECT_EQ(std::count(names.begin(), names.end(), "Type"), 2) << coef[2].node();
  // The CSV file of the LS-means table has them too.
  const std::string csv = kelvorin_test::read_file(run.results + "/csv/1.KORVEL.Coef.csv");
  ASSERT_FALSE(csv.empty());
  for (const char* row :
       {"Type,Compact,", "Type,Van,", "Origin,\"\",USA,", "Origin,\"\",non-USA,"}) {
    EXPECT_NE(csv.find(row), std::string::npos) << row << "\n" << csv;
  }
}

// With GRAPHICS=OFF each step says once which plots are not made: the BY
// groups of the first step do not repeat it, the stored model of the last
// one is told too; an LSMEANS statement without PLOTS= (which makes its mean
// plot) is named, one with PLOTS=NONE is not.
TEST(NewUserOutputs, GraphicsOffAreSaidOncePerStepWithThePlotsNotMade) {
  const ProgramRun run = run_program("new_user_outputs_graphics", "--option GRAPHICS=OFF");
  ASSERT_EQ(run.status, 0) << run.log;
  expect_logged(run,
                "WARNING: Graphics are off (option GRAPHICS): the statements run without their "
                "plots; no plot is made for PLOTS= of PROC KORVEL, LSMEANS at line 9, LSMEANS at "
                "line 10, EFFECTPLOT at line 11.");
  expect_logged(run,
                "WARNING: Graphics are off (option GRAPHICS): the statements run without their "
                "plots; no plot is made for LSMEANS at line 18, EFFECTPLOT at line 19.");
  // Not again per BY group, nor in the engine's words or the fit plots' own.
  expect_logged(run, "Graphics are off", 2);
  expect_logged(run, "graphics are off", 0);
  ASSERT_EQ(run.documents.size(), 3u);
  for (const Json& doc : run.documents) {
    EXPECT_TRUE(JsonDocumentView(&doc).items("graph").empty());
  }
  // The statements ran: the differences of both BY groups and of the store.
  EXPECT_EQ(tables(run, 0, "Diffs").size(), 2u);
  EXPECT_EQ(tables(run, 2, "Diffs").size(), 1u);
}

// A stored model without its data runs LSMEANS, SLICE and LSMESTIMATE: SHOW
// says so and names what does need the data (OM and BYLEVEL without a margins
// data set); SHOW PROGRAM says why it lists nothing.
TEST(NewUserOutputs, ShowSaysWhatAStoredModelSupports) {
  const ProgramRun run = run_program("new_user_outputs_show");
  ASSERT_EQ(run.documents.size(), 3u) << run.log;
  const JsonTableView info = JsonDocumentView(&run.documents[1]).table("AnalysisInfo");
  const std::string runs =
      "Runs; OM and BYLEVEL need the input data, which is not reachable, or a margins data set "
      "(OM=data-set).";
  std::vector<std::string> said;
  for (size_t r = 0; r < info.row_count(); ++r) {
    const std::string stmt = kelvorin_test::trimmed(info.text(r, "Stmt"));
    if (stmt.empty()) continue;
    said.push_back(stmt + ": " + kelvorin_test::trimmed(info.text(r, "Info")));
  }
  EXPECT_EQ(said, (std::vector<std::string>{
                      "TEST: Supported.", "LSMEANS, SLICE: " + runs, "LSMESTIMATE: " + runs,
                      "SCORE: Needs an input data set to score.", "ESTIMATE: Supported."}));
  // They run.
  EXPECT_EQ(tables(run, 1, "LSMeans").size(), 1u);
  EXPECT_EQ(tables(run, 1, "SliceTests").size(), 2u);  // one per slice
  EXPECT_EQ(tables(run, 1, "LSMEstimates").size(), 1u);
  expect_logged(run,
                "NOTE: QPO: SHOW PROGRAM lists nothing: the item store RES.CARFIT holds no program "
                "text (the procedure that stored the model kept none).");
  // OM without a data set needs the data, as SHOW said; with one it runs.
  expect_logged(run, "The LSMEANS statement needs the data of the model or a margins data set");
  EXPECT_EQ(tables(run, 2, "LSMeans").size(), 1u);
}

TEST(NewUserOutputs, MessagesSayWhichFileValueOrWidth) {
  const ProgramRun run = run_program("new_user_outputs_messages");
  EXPECT_EQ(run.status, 1) << run.log;
  const std::string store_file = run.results + "/carfitt.qis";
  expect_logged(run,
                "ERROR: QPO: the item store RES.CARFITT could not be opened for reading: its "
                "file " +
                    store_file + " does not exist.\n");
  expect_logged(run, "ERROR: The continuous variable Horsepower is character (line 8 of " + kData +
                         "/cars_na_text.csv holds 'n/a', which is not a number); it must be "
                         "numeric.");
  // One value NA, said as one (in each of the three steps that read it).
  expect_logged(run,
                "NOTE: The data set NU.NEWCARS has 1 value NA, read as missing values "
                "(Horsepower 1).",
                3);
  // Texts shorter than the model's change no level: no word of formats. A
  // wider one is named with both widths.
  expect_logged(run, "format $ of", 0);
  expect_logged(run,
                "WARNING: The format $9. of the variable Type in the data set is not its format "
                "$7. in the model.");
  // The data sets written, with their files; WORK's is removed at the end.
  expect_logged(run, "NOTE: The data set RES.SCORED (3 observations, 4 variables) is written to " +
                         run.results + "/scored.csv.");
  expect_logged(run, "NOTE: The data set RES.CODED (3 observations, ");
  expect_logged(run, run.results + "/coded.csv.\n");
  expect_logged(run, "NOTE: The data set WORK.CODED (3 observations, ");
  expect_logged(run,
                "/coded.csv, which is removed when the run ends (write it to a library given "
                "with --library NAME=DIR to keep it).");
  EXPECT_TRUE(std::filesystem::exists(run.results + "/scored.csv"));
}

// A store written to WORK is gone in the next run: the error says so.
TEST(NewUserOutputs, AStoreInWorkIsGoneInTheNextRun) {
  const std::string dir = kelvorin_test::fresh_directory("new_user_outputs_work");
  const std::string libs = "--library NU=" + kData;
  const auto first = run_text(dir,
                              "proc korvel data=nu.cars93 store=carfit noprint; class Type; "
                              "model Price = Type; run;",
                              libs);
  ASSERT_EQ(first.status, 0) << first.output;
  const auto second = run_text(dir, "proc qpo instore=carfit; show; run;", libs);
  EXPECT_EQ(second.status, 1);
  EXPECT_NE(second.output.find("ERROR: QPO: the item store WORK.CARFIT could not be opened for "
                               "reading: its file "),
            std::string::npos)
      << second.output;
  EXPECT_NE(second.output.find("does not exist. WORK is a new folder in each run and is removed "
                               "when the run ends"),
            std::string::npos)
      << second.output;
}

// A data set file named in other letter cases than the lower-case name
// looked for is pointed to.
TEST(NewUserOutputs, ADataSetFileInOtherCasesIsNamed) {
  const std::string dir = kelvorin_test::fresh_directory("new_user_outputs_case");
  std::filesystem::copy_file(kData + "/cars93.csv", dir + "/Cars93.csv");
  const auto r = run_text(dir, "proc korvel data=d.Cars93; class Type; model Price = Type; run;",
                          "--library D=" + dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find("ERROR: The data set D.CARS93 does not exist (no file " + dir +
                          "/cars93.csv); the folder holds Cars93.csv, which is not read: a data "
                          "set's file is named in lower case, so rename it cars93.csv."),
            std::string::npos)
      << r.output;
}

// Output folders are checked before the first step: a JSON document that
// cannot be written stops qor before any step writes its store.
TEST(NewUserOutputs, OutputFoldersAreCheckedBeforeTheFirstStep) {
  const std::string dir = kelvorin_test::fresh_directory("new_user_outputs_folders");
  const std::string program =
      "proc korvel data=nu.cars93 store=res.carfit noprint; class Type; model Price = Type; run;";
  const std::string libs = "--library NU=" + kData + " --library RES=" + dir;
  const auto r = run_text(dir, program, libs + " --json " + dir + "/out/a.json");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(
      r.output.find("qor: cannot write the JSON document " + dir + "/out/a.json: the folder " +
                    dir + "/out does not exist; no step was run"),
      std::string::npos)
      << r.output;
  EXPECT_EQ(r.output.find("PROCEDURE KORVEL"), std::string::npos) << r.output;
  EXPECT_FALSE(std::filesystem::exists(dir + "/carfit.qis"));
  // A CSV folder that cannot be made stops it the same way.
  kelvorin_test::run_command("touch " + dir + "/file");
  const auto csv = run_text(dir, program, libs + " --csv " + dir + "/file/tables");
  EXPECT_EQ(csv.status, 1);
  EXPECT_NE(csv.output.find("qor: cannot make the folder " + dir + "/file/tables"),
            std::string::npos)
      << csv.output;
  EXPECT_FALSE(std::filesystem::exists(dir + "/carfit.qis"));
}

// An effect the model does not have is an error wherever it is named: its
// step ends with errors and the run's status is 1. AT names a continuous
// variable only; SCORE on a data set without rows says so.
TEST(NewUserOutputs, AnEffectTheModelDoesNotHaveIsAnError) {
  const ProgramRun run = run_program("new_user_outputs_severity");
  EXPECT_EQ(run.status, 1);
  for (const char* statement : {"LSMEANS", "LSMESTIMATE", "TEST", "ESTIMATE"}) {
    expect_logged(run, std::string("ERROR: The effect Typo of the ") + statement +
                           " statement is not in the model.");
  }
  expect_logged(run, "ERROR: The effect Typo*Origin of the SLICE statement is not in the model.");
  expect_logged(run, "WARNING: The effect Typo", 0);
  // The five steps that name Typo end with errors, and so does SCORE's.
  expect_logged(run, "NOTE: PROCEDURE QPO ended with errors", 6);
  // The step between them is not touched.
  EXPECT_EQ(tables(run, 6, "LSMeans").size(), 1u);
  expect_logged(run,
                "WARNING: The AT variable Origin of the LSMEANS statement is not a continuous "
                "variable of the model; AT takes continuous variables only.");
  expect_logged(run,
                "ERROR: The data set NU.NOCARS of the DATA= option of the SCORE statement has no "
                "rows (only a header): there is nothing to score.");
  expect_logged(run, "another type", 0);
}

}  // namespace
