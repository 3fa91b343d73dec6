// PROC RUNCODE in a session: what OUT= holds, where CODE= and CATALOG= look
// for the code, code in the writer's own form against R (fixtures and script
// in tests/reference/runcode/), a hand-written program end to end, and the
// failures that end the step without writing OUT=.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "host/message_numbers.h"
#include "qorhost/data/data_host.h"
#include "qorhost/messages.h"
#include "qorhost/program.h"
#include "qorhost/step.h"
#include "tests/support/command.h"
#include "tests/support/csv_table.h"
#include "tests/support/host_fixture.h"
#include "tests/support/reference_csv.h"

namespace {

namespace fs = std::filesystem;

// A CSV data set as texts: header, then rows.
using Table = kelvorin_test::CsvTable;
using kelvorin_test::read_csv_table;

// Each test writes its code and data under dir_, runs one step through run() and reads the result
// back from there, since the data set lab.NAME is dir_/NAME.csv. The log and the assigned
// libraries belong to the session, so they carry over from one run() to the next within a test.
class RuncodeProcedure : public kelvorin_test::LibraryFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    open_libraries("runcode_");
    ASSERT_EQ(
        qor::assign_library(session(), "RCODE", std::string(KELVORIN_REFERENCE_DIR) + "/runcode"),
        "");
    // The second row has a missing x and the third a longer g, so tests on lab.plots meet a
    // missing number and texts of different lengths. The unnamed stream closes at the end of the
    // statement, so the file is complete before a step reads it.
    std::ofstream(dir_ + "/plots.csv") << "x,g\n1,a\n.,b\n4,zz\n";
  }
  std::string work() { return qor::data_host(session()).work_dir(); }
  void write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }
  // Runs the one step of the program text.
  qor::StepOutcome run(const std::string& text) {
    // Only the first procedure step of the text is run, because the function returns from inside
    // the loop. A text without one adds a failure, so the default outcome below cannot pass
    // unnoticed.
    for (const qor::ProgramItem& item : qor::parse_program(text)) {
      if (const auto* step = std::get_if<qor::ProcStep>(&item))
        return qor::run_step(session(), *step);
    }
    ADD_FAILURE() << "no step in " << text;
    return {};
  }
  // The error lines of the log.
  std::vector<std::string> errors() const {
    std::vector<std::string> out;
    for (const std::string& line : log().lines()) {
      // With start 0, rfind can match only at the first character. The list grows over the whole
      // session, so tests with several runs look at back() or compare sizes.
      if (line.rfind("ERROR", 0) == 0) out.push_back(line);
    }
    return out;
  }
};

TEST_F(RuncodeProcedure, OutHoldsTheDataAndTheKeptVariablesOfEachRow) {
  // The order matters: t is computed from the x of the data before the last statement adds 100 to
  // it. t is named in DROP before it has a value and still serves the line for y. Were n kept from
  // row to row, it would count 1, 2, 3.
  write(dir_ + "/code.txt",
        "length kind $ 5; drop t;\n"
        "t = x * 2;\n"
        "if missing(x) then kind = 'none'; else kind = 'some';\n"
        "y = t + 1;\n"
        "/* made anew each row: missing at the start of every row */\n"
        "if missing(n) then n = 0; n = n + 1;\n"
        "x = x + 100;\n");
  const qor::StepOutcome out =
      run("proc runcode code='" + dir_ + "/code.txt' data=lab.plots out=lab.scored; run;");
  ASSERT_FALSE(out.failed) << (errors().empty() ? "" : errors()[0]);
  const Table t = read_csv_table(dir_ + "/scored.csv");
  // The data's own variables come first, then the new ones in the order the code names them; kind
  // leads through its LENGTH statement.
  EXPECT_EQ(t.names, (std::vector<std::string>{"x", "g", "kind", "y", "n"}));
  // Row 1: x = 1 gives t = 2, y = 3 and then x = 101. Row 3: x = 4 gives t = 8, y = 9 and x = 104.
  // In row 2 the missing x passes through t, y and the final sum, and each missing number reads
  // back as NA.
  const std::vector<std::vector<std::string>> rows = {{"101", "a", "some", "3", "1"},
                                                      {"NA", "b", "none", "NA", "1"},
                                                      {"104", "zz", "some", "9", "1"}};
  EXPECT_EQ(t.rows, rows);
}

TEST_F(RuncodeProcedure, CodeAndCatalogNameTheirFiles) {
  // Every file sets y to another number, so the y in the output tells which file was read. A bare
  // CODE= name is looked up in the work directory with .txt added. The parts of a catalog name are
  // joined by dots; an entry type that is not given is source, and a name alone gets the entry
  // qorcode in the work directory.
  write(work() + "/bare.txt", "y = 1;");
  write(dir_ + "/cat.entry.source.txt", "y = 2;");
  write(dir_ + "/cat.entry.prog.txt", "y = 3;");
  write(work() + "/only.qorcode.source.txt", "y = 4;");
  write(dir_ + "/spaced name.txt", "y = 5;");
  const struct {
    std::string option;
    const char* y;
  } cases[] = {
      {"code=bare", "1"},
      {"code=BARE", "1"},
      {"catalog=lab.cat.entry", "2"},
      {"catalog=lab.cat.entry.prog", "3"},
      {"catalog=only", "4"},
      {"code='" + dir_ + "/spaced name.txt'", "5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option);
    const qor::StepOutcome out =
        run("proc runcode " + c.option + " data=lab.plots out=lab.named; run;");
    ASSERT_FALSE(out.failed) << (errors().empty() ? "" : errors().back());
    const Table t = read_csv_table(dir_ + "/named.csv");
    ASSERT_EQ(t.column("y"), 2);
    EXPECT_EQ(t.rows[0][2], c.y);
    // All cases write the same data set; removing it keeps a case that writes nothing from passing
    // on the file of the one before.
    fs::remove(dir_ + "/named.csv");
  }
}

TEST_F(RuncodeProcedure, FailuresEndTheStepNamingFileLineAndTokenWithoutOut) {
  write(dir_ + "/bad.txt", "y = 1;\n\n  output;\n");
  write(dir_ + "/dmnorm.txt", "y = 1;\ncall dmnorm(y, 1);\n");
  // This program can be read and fails only while it runs on the first row, so it also checks that
  // a failure at run time leaves no data set behind.
  write(dir_ + "/loop.txt", "AGAIN: goto AGAIN;\n");
  const struct {
    std::string options;
    std::vector<std::string> says;
  } cases[] = {
      {"code='" + dir_ + "/bad.txt'", {dir_ + "/bad.txt", "line 3", "\"output\""}},
      {"code='" + dir_ + "/dmnorm.txt'", {"dmnorm.txt", "line 2", "\"call\"", "DMNORM"}},
      {"code='" + dir_ + "/missing.txt'", {"cannot read the code file", "missing.txt"}},
      {"code=nosuch", {"cannot read", "nosuch.txt"}},
      {"code='" + dir_ + "'", {"cannot read", "a directory"}},
      {"code='" + dir_ + "/loop.txt'", {"did not end", "observation 1"}},
      {"catalog=nolib.cat.entry", {"NOLIB", "not assigned"}},
      {"code=../up", {"a value after CODE="}},
      {"code=a.b", {"neither a quoted path nor a name"}},
      {"catalog=lab.a.b.c.d", {"more than four"}},
      {"code=bare catalog=lab.cat", {"either CODE= or CATALOG="}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    // The log still holds the errors of earlier cases, so a case is judged by its growth: exactly
    // one more error line.
    const size_t before = errors().size();
    const qor::StepOutcome out =
        run("proc runcode " + c.options + " data=lab.plots out=lab.never; run;");
    EXPECT_TRUE(out.failed);
    EXPECT_EQ(out.error_code, kHostErrorStatement);
    ASSERT_EQ(errors().size(), before + 1);
    for (const std::string& s : c.says) {
      EXPECT_NE(errors().back().find(s), std::string::npos) << errors().back();
    }
    EXPECT_FALSE(fs::exists(dir_ + "/never.csv"));
  }
}

// Code in the form the CODE statement writes, with R's coefficients, run on
// the data R fitted: the predicted values, residuals and errors agree with R
// to 1e-12 relative.
TEST_F(RuncodeProcedure, WriterFormCodeAgreesWithR) {
  const struct {
    const char* code;
    const char* data;
    std::vector<std::string> columns;
  } cases[] = {
      {"insectsprays_poisson", "insectsprays_poisson", {"P_count", "R_count", "E_count"}},
      {"mtcars_gamma_inverse", "mtcars_gamma_inverse", {"P_mpg", "R_mpg", "E_mpg"}},
      {"mtcars_probit", "mtcars_gamma_inverse", {"P_am1", "P_am0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    const qor::StepOutcome out =
        run(std::string("proc runcode code='") + KELVORIN_REFERENCE_DIR + "/runcode/" + c.code +
            ".txt' data=ref." + c.data + " out=lab.scored; run;");
    ASSERT_FALSE(out.failed) << (errors().empty() ? "" : errors().back());
    const Table t = read_csv_table(dir_ + "/scored.csv");
    const kelvorin_test::ReferenceTable r =
        kelvorin_test::read_reference_csv(std::string("runcode/") + c.code + "_expected.csv");
    ASSERT_EQ(t.rows.size(), r.rows.size());
    for (const std::string& name : c.columns) {
      const int tc = t.column(name), rc = r.column(name);
      ASSERT_GE(tc, 0) << name;
      ASSERT_GE(rc, 0) << name;
      for (size_t i = 0; i < t.rows.size(); ++i) {
        const double got = std::stod(t.rows[i][static_cast<size_t>(tc)]);
        const double want = r.rows[i][static_cast<size_t>(rc)];
        // The bound is relative above 1 and absolute below: 2e-11 for a value of 20, 1e-12 for a
        // value of 0.01.
        EXPECT_NEAR(got, want, 1e-12 * std::max(1.0, std::fabs(want))) << name << " row " << i + 1;
      }
    }
    // The writer's working variables are dropped.
    for (const char* dropped : {"_Y", "_LP0", "_R", "_PQT_BAD", "_0_0", "_st1", "_P0"}) {
      EXPECT_EQ(t.column(dropped), -1) << dropped;
    }
  }
}

// The design-variable texts the writer's tests keep, run on levels known,
// unknown and missing: each level sets its own columns, an unknown level
// makes them missing and marks the row.
TEST_F(RuncodeProcedure, WriterDesignTextsSetTheirColumns) {
  // The rows cover three known tension levels, the unknown X, a blank, and L once more to show
  // that nothing carries over from the bad rows before it. grade runs from a to e and ends with z,
  // for the text that codes that variable.
  std::ofstream(dir_ + "/levels.csv") << "tension,grade\nL,a\nM,b\nH,c\nX,d\n,e\nL,z\n";
  const std::string scoring = std::string(KELVORIN_REFERENCE_DIR) + "/scoring/";
  const struct {
    const char* file;
    // The tail copies them into variables that are not dropped. It also supplies the label
    // SKIP_000, so that a jump to it lands on the copies.
    std::string tail;  // shows the dropped columns
    std::vector<std::string> show;
    // One row of texts per data row of levels.csv. H gives 0, 0 in the reference coding and -1, -1
    // in the effect coding. The bisection rows follow grade: the first and the last row both have
    // tension L but differ, as a is a known level and z is not. In the last text U stands second
    // in _WARN_ for X, hence the leading blank, and M stands first for the blank tension.
    std::vector<std::vector<std::string>> rows;
  } cases[] = {
      {"coding_reference_chain.txt",
       "SKIP_000: c0 = _0_0; c1 = _0_1; bad = _PQT_BAD;",
       {"c0", "c1", "bad"},
       {{"1", "0", "NA"},
        {"0", "1", "NA"},
        {"0", "0", "NA"},
        {"NA", "NA", "1"},
        {"NA", "NA", "1"},
        {"1", "0", "NA"}}},
      {"coding_effect_select.txt",
       "SKIP_000: c0 = _0_0; c1 = _0_1; bad = _PQT_BAD;",
       {"c0", "c1", "bad"},
       {{"1", "0", "NA"},
        {"0", "1", "NA"},
        {"-1", "-1", "NA"},
        {"NA", "NA", "1"},
        {"NA", "NA", "1"},
        {"1", "0", "NA"}}},
      {"coding_bisection_5.txt",
       "SKIP_000: c0 = _0_0; c1 = _0_1; c2 = _0_2; c3 = _0_3;",
       {"c0", "c1", "c2", "c3"},
       {{"0", "0", "0", "1"},
        {"0", "1", "0", "0"},
        {"0", "0", "0", "0"},
        {"0", "0", "1", "0"},
        {"1", "0", "0", "0"},
        {"NA", "NA", "NA", "NA"}}},
      {"indicators_select_averages.txt",
       "",
       {"_n0_0", "_n0_1", "_n0_2", "_WARN_", "_PQT_IMPUTE"},
       {{"1", "0", "0", "", "NA"},
        {"0", "1", "0", "", "NA"},
        {"0", "0", "1", "", "NA"},
        {"NA", "NA", "NA", " U", "1"},
        {"0", "0", "0", "M", "1"},
        {"1", "0", "0", "", "NA"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    write(dir_ + "/prog.txt", kelvorin_test::read_file(scoring + c.file) + c.tail);
    const qor::StepOutcome out =
        run("proc runcode code='" + dir_ + "/prog.txt' data=lab.levels out=lab.coded; run;");
    ASSERT_FALSE(out.failed) << (errors().empty() ? "" : errors().back());
    const Table t = read_csv_table(dir_ + "/coded.csv");
    ASSERT_EQ(t.rows.size(), c.rows.size());
    for (size_t i = 0; i < t.rows.size(); ++i) {
      std::vector<std::string> got;
      for (const std::string& name : c.show) {
        const int j = t.column(name);
        ASSERT_GE(j, 0) << name;
        // A row with fewer cells than the header counts the absent cell as an empty text instead
        // of reading past its end.
        got.push_back(static_cast<size_t>(j) < t.rows[i].size() ? t.rows[i][static_cast<size_t>(j)]
                                                                : "");
      }
      EXPECT_EQ(got, c.rows[i]) << "row " << i + 1;
    }
  }
}

// tests/programs/runcode_spray.qor through qor: a hand-written code file
// (CATALOG=, tests/reference/runcode/programs.spray_means.source.txt) on the
// InsectSprays counts gives each spray's mean count, residual and Poisson
// deviance as R computes them.
TEST_F(RuncodeProcedure, HandWrittenProgramEndToEnd) {
  // 2>&1 puts the error output into r.output, so a failing status shows the program's own
  // messages. Both OUT= and --csv point at dir_, where sprays.csv is then read.
  const kelvorin_test::CommandResult r = kelvorin_test::run_command(
      std::string(QOR_BINARY) + " --library REF=" + KELVORIN_REFERENCE_DIR +
      "/korvel/programs --library RCODE=" + KELVORIN_REFERENCE_DIR +
      "/runcode --library OUT=" + dir_ + " --csv " + dir_ + " " + KELVORIN_SOURCE_DIR +
      "/tests/programs/runcode_spray.qor 2>&1");
  ASSERT_EQ(r.status, 0) << r.output;
  const Table t = read_csv_table(dir_ + "/sprays.csv");
  EXPECT_EQ(t.names, (std::vector<std::string>{"count", "spray", "spray_kind", "mean_count",
                                               "residual", "deviance"}));
  const kelvorin_test::ReferenceTable ref =
      kelvorin_test::read_reference_csv("runcode/spray_means_expected.csv");
  ASSERT_EQ(t.rows.size(), ref.rows.size());
  for (size_t i = 0; i < t.rows.size(); ++i) {
    for (const char* name : {"mean_count", "residual", "deviance"}) {
      const double got = std::stod(t.rows[i][static_cast<size_t>(t.column(name))]);
      const double want = ref.rows[i][static_cast<size_t>(ref.column(name))];
      EXPECT_NEAR(got, want, 1e-12 * std::max(1.0, std::fabs(want))) << name << " row " << i + 1;
    }
    const std::string& spray = t.rows[i][1];
    EXPECT_EQ(t.rows[i][2], spray == "A" || spray == "B" || spray == "F" ? "weak" : "strong");
  }
  // PRINT lists the scored data set.
  EXPECT_NE(r.output.find("OUT.SPRAYS"), std::string::npos) << r.output;
}

}  // namespace
