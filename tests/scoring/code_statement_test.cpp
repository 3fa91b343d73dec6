// The CODE statement in KORVEL steps: where the code goes (a bare name, a
// quoted path, a fileref, a catalog entry, PRINT, LOG), BY groups appending to
// the statement's own file, destinations owned by another statement, the
// label prefix under VALIDVARNAME=V6, number formats, MISSING put back after
// a failure, the refusals, and the host services behind them. At the end
// tests/programs/code_runcode.qor through qor: the code each fit writes, run
// by RUNCODE on the fit's data, gives R's predictions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "host/message_numbers.h"
#include "host/services.h"
#include "qorhost/build_services.h"
#include "qorhost/code_services.h"
#include "qorhost/data/data_host.h"
#include "qorhost/program.h"
#include "qorhost/scoring_services.h"
#include "qorhost/step.h"
#include "scoring/code_statement.h"
#include "tests/support/command.h"
#include "tests/support/host_fixture.h"
#include "tests/support/reference_csv.h"

namespace {

namespace fs = std::filesystem;

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

int count_of(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class CodeStatement : public kelvorin_test::LibraryFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    open_libraries("code_");
  }
  void TearDown() override {
    qor::scoring_host().reset_switches();
    HostFixture::TearDown();
  }
  std::string work() { return qor::data_host(session()).work_dir(); }
  // Runs every step of the program text; the outcome of the last.
  qor::StepOutcome run(const std::string& text) {
    qor::StepOutcome last;
    for (const qor::ProgramItem& item : qor::parse_program(text)) {
      if (const auto* step = std::get_if<qor::ProcStep>(&item))
        last = qor::run_step(session(), *step);
    }
    return last;
  }
  std::string all_log() const {
    std::string text;
    for (const std::string& line : log().lines()) text += line + "\n";
    return text;
  }
  static std::string spray(const std::string& code) {
    return "proc korvel data=ref.insectsprays_poisson; class spray;"
           " model count = spray / dist=poisson; " +
           code + " run;";
  }
};

// Each destination gets one program with its banner, and the notes name it.
TEST_F(CodeStatement, DestinationsOfTheFileAndCatalogOptions) {
  ASSERT_EQ(qor::assign_fileref(session(), "mycode", dir_ + "/by_ref.txt"), "");
  const struct {
    std::string option;
    std::string file;
    std::string note;
  } cases[] = {
      {"file=spray", work() + "/spray.txt", "written to the file " + work() + "/spray.txt"},
      {"file=SPRAY2", work() + "/spray2.txt", "written to the file " + work() + "/spray2.txt"},
      {"file='" + dir_ + "/quoted name.txt'", dir_ + "/quoted name.txt",
       "written to the file " + dir_ + "/quoted name.txt"},
      {"file=mycode", dir_ + "/by_ref.txt", "written to the fileref MYCODE"},
      {"catalog=lab.cat.entry", dir_ + "/cat.entry.source.txt",
       "written to the catalog entry LAB.CAT.ENTRY.SOURCE"},
      {"catalog=lab.cat.entry.prog", dir_ + "/cat.entry.prog.txt",
       "written to the catalog entry LAB.CAT.ENTRY.PROG"},
      {"catalog=lab.cat", dir_ + "/cat.qorcode.source.txt",
       "written to the catalog entry LAB.CAT.QORCODE.SOURCE"},
      {"catalog=only", work() + "/only.qorcode.source.txt",
       "written to the catalog entry WORK.ONLY.QORCODE.SOURCE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option);
    const qor::StepOutcome out = run(spray("code " + c.option + ";"));
    ASSERT_FALSE(out.failed);
    const std::string code = read_text(c.file);
    EXPECT_EQ(count_of(code, "QOR Scoring Code for PROC KORVEL"), 1) << code;
    EXPECT_NE(code.find("P_count"), std::string::npos) << code;
    EXPECT_NE(all_log().find(c.note), std::string::npos) << all_log();
    EXPECT_NE(all_log().find("The KORVEL procedure wrote scoring code to"), std::string::npos);
  }
  // The fileref the statement assigned for a path is released again.
  EXPECT_EQ(wqFilerefCheck("#LN00001"), 1);
}

// PRINT and LOG register no file: no note names a file, and the report
// does not say that no code was written.
TEST_F(CodeStatement, PrintAndLogWriteNoFile) {
  for (const char* option : {"print", "log"}) {
    SCOPED_TRACE(option);
    const size_t before = log().lines().size();
    ASSERT_FALSE(run(spray(std::string("code file=") + option + ";")).failed);
    std::string since;
    for (size_t i = before; i < log().lines().size(); ++i) since += log().lines()[i] + "\n";
    EXPECT_EQ(since.find("written to the file"), std::string::npos) << since;
    EXPECT_EQ(since.find("wrote no scoring code"), std::string::npos) << since;
    EXPECT_FALSE(fs::exists(work() + "/" + option + ".txt"));
    if (std::string(option) == "log") {
      EXPECT_NE(since.find("P_count"), std::string::npos) << since;
    }
  }
}

// In the second BY group the statement appends to its own file, with no
// second banner; a second statement naming the same file fails with 505/913
// in the first BY group only.
TEST_F(CodeStatement, ByGroupsAppendAndASecondStatementIsRefusedOnce) {
  const qor::StepOutcome out =
      run("proc korvel data=ref.toothgrowth_by; by supp; class dose; model len = dose;"
          " code file=tg; code file=tg; run;");
  EXPECT_FALSE(out.failed);
  const std::string code = read_text(work() + "/tg.txt");
  EXPECT_EQ(count_of(code, "QOR Scoring Code"), 1) << code;
  EXPECT_EQ(count_of(code, "_byvar0 = 'OJ'"), 1) << code;
  EXPECT_EQ(count_of(code, "_byvar0 = 'VC'"), 1) << code;
  EXPECT_LT(code.find("'OJ'"), code.find("'VC'"));
  EXPECT_EQ(message_args(kMessageGroupEngine, 913).size(), 1u);
  EXPECT_EQ(count_of(all_log(), "Another CODE statement writes to the same file."), 1);
}

TEST_F(CodeStatement, LabelPrefixUnderV6AndNumberFormats) {
  session().set_option("VALIDVARNAME", "V6");
  ASSERT_FALSE(run(spray("code file=v6 labelprefix='Abcdef';")).failed);
  EXPECT_NE(all_log().find("The label prefix is cut to 4 characters."), std::string::npos);
  EXPECT_NE(all_log().find("The label prefix is Abcd."), std::string::npos) << all_log();
  session().set_option("VALIDVARNAME", "V7");

  ASSERT_FALSE(run(spray("code file=badfmt format='nosuch12.';")).failed);
  EXPECT_NE(all_log().find("The format nosuch12. is not known; BEST20. is used in the CODE"),
            std::string::npos)
      << all_log();
  EXPECT_TRUE(fs::exists(work() + "/badfmt.txt"));

  // w.d writes the coefficients with that many decimals.
  ASSERT_FALSE(run(spray("code file=fixed format='12.3';")).failed);
  const std::string fixed = read_text(work() + "/fixed.txt");
  EXPECT_NE(fixed.find("_LP0 = _LP0 + (-0.139      ) * _0_0;"), std::string::npos) << fixed;
  EXPECT_NE(fixed.find("_LP0 = _LP0 +        2.813;"), std::string::npos) << fixed;
}

// MISSING is "." while the code is written and is put back afterwards, also
// when the writer fails; the route ends, so the next file gets its own code.
TEST_F(CodeStatement, MissingAndTheRouteArePutBackAfterAFailure) {
  session().set_option("MISSING", "*");
  qor::scoring_host().fail_module_load = true;
  run(spray("code file=failed;"));
  EXPECT_NE(all_log().find("Could not load dravenul bridge."), std::string::npos) << all_log();
  EXPECT_EQ(session().option("MISSING").value_or(""), "*");
  EXPECT_NE(all_log().find("wrote no scoring code to"), std::string::npos) << all_log();
  qor::scoring_host().fail_module_load = false;
  ASSERT_FALSE(run(spray("code file=after;")).failed);
  EXPECT_EQ(session().option("MISSING").value_or(""), "*");
  EXPECT_EQ(count_of(read_text(work() + "/after.txt"), "QOR Scoring Code"), 1);
  EXPECT_EQ(read_text(work() + "/failed.txt").find("P_count"), std::string::npos);

  // A file that cannot be opened is a host error; MISSING stays as it was.
  // The error ends the step before the engine's terminate: the step's end
  // destroys the destinations' tree the statement made.
  const int64_t trees = qor::build_host().live_trees.load();
  run(spray("code file='" + dir_ + "/no/such/dir/x.txt';"));
  EXPECT_NE(all_log().find("cannot be written"), std::string::npos) << all_log();
  EXPECT_EQ(session().option("MISSING").value_or(""), "*");
  EXPECT_EQ(qor::build_host().live_trees.load(), trees);
}

// ERROR: E_ for a Poisson response; gamma is not served (505/912) and the
// code is still written, without E_.
TEST_F(CodeStatement, ErrorServesPoissonButNotGamma) {
  ASSERT_FALSE(run(spray("code file=perr residual error;")).failed);
  EXPECT_NE(read_text(work() + "/perr.txt").find("E_count"), std::string::npos);
  ASSERT_FALSE(run("proc korvel data=ref.mtcars_gamma_inverse; class cyl;"
                   " model mpg = wt cyl / dist=gamma; code file=gerr error; run;")
                   .failed);
  EXPECT_EQ(message_args(kMessageGroupEngine, 912).size(), 1u);
  const std::string code = read_text(work() + "/gerr.txt");
  EXPECT_NE(code.find("P_mpg"), std::string::npos) << code;
  EXPECT_EQ(code.find("E_mpg"), std::string::npos) << code;
}

// The statements that are refused write nothing.
TEST_F(CodeStatement, RefusalsWriteNothing) {
  const struct {
    std::string program;
    int message;
  } cases[] = {
      {spray("code file=both catalog=lab.cat;"), 901},
      {"proc korvel data=ref.mtcars_spline; class cyl;"
       " effect sx = spline(x / knotmethod=equal(3)); model y = cyl sx; code file=spline; run;",
       911},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    run(c.program);
    EXPECT_EQ(message_args(kMessageGroupEngine, c.message).size(), 1u) << all_log();
  }
  EXPECT_FALSE(fs::exists(work() + "/both.txt"));
  EXPECT_FALSE(fs::exists(work() + "/spline.txt"));
}

// A model read back from an item store with one model per BY group: QPO
// names the stored response, and the statement writes each group's code
// after the guard on its BY values, appending in the second group (it once
// failed for want of the response's name). MISSING and the route are back.
TEST_F(CodeStatement, StoredByGroupsWriteTheirCode) {
  ASSERT_FALSE(run("proc korvel data=ref.toothgrowth_by store=lab.tg; by supp; class dose;"
                   " model len = dose; run;")
                   .failed);
  ASSERT_FALSE(run("proc qpo instore=lab.tg; code file='" + dir_ + "/qpo.txt'; run;").failed)
      << all_log();
  EXPECT_NE(all_log().find("The QPO procedure wrote scoring code to " + dir_ + "/qpo.txt"),
            std::string::npos)
      << all_log();
  const std::string code = read_text(dir_ + "/qpo.txt");
  size_t guards = 0;
  for (size_t at = code.find("_byvar0="); at != std::string::npos;
       at = code.find("_byvar0=", at + 1)) {
    ++guards;
  }
  EXPECT_EQ(guards, 2u) << code;
  EXPECT_NE(code.find("P_len"), std::string::npos) << code;
  EXPECT_EQ(session().option("MISSING").value_or("."), ".");
  int32_t mode = 0;
  EXPECT_EQ(wqOutputRouteGet(nullptr, nullptr, 0, &mode), 0);
}

// Format texts: the code the line output reads (100 times the
// format's number, plus the decimals) and the width within the limits.
TEST_F(CodeStatement, FormatTextsResolveWithinTheirLimits) {
  const struct {
    const char* spec;
    int32_t status;
    int32_t code;
    int32_t width;
  } cases[] = {
      {"BEST12.", 0, 100, 12}, {"best", 0, 100, 12},   {"BEST40.", 0, 100, 32},
      {"10.4", 0, 304, 10},    {"F8.40", 0, 331, 8},   {"8.", 0, 300, 8},
      {"$10.", 0, 200, 10},    {"NOSUCH5.", -1, 0, 5}, {"12.3x", -1, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.spec);
    int32_t code = -7;
    int32_t width = -7;
    const int32_t status = format_resolve_width(c.spec, &code, &width);
    EXPECT_EQ(status != 0, c.status != 0);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(width, c.width);
  }
}

// Built paths stay under WORK; filerefs the host names do not clash.
TEST_F(CodeStatement, PathsAndFilerefsOfTheHost) {
  char path[svc::kHostPathSize];
  int32_t length = 0;
  ASSERT_EQ(wqFilePathBuild(path, &length, "Spray   ", 8, "txt     ", 0, 0), 0);
  EXPECT_EQ(std::string(path, static_cast<size_t>(length)), work() + "/spray.txt");
  for (const char* bad : {"../up", "a/b", "1abc", " "}) {
    SCOPED_TRACE(bad);
    EXPECT_LT(wqFilePathBuild(path, &length, bad, static_cast<int32_t>(std::strlen(bad)),
                              "txt     ", 0, 0),
              0);
  }
  char a[9] = "        ";
  char b[9] = "        ";
  ASSERT_EQ(wqFilerefAssign(a, nullptr, "        ", "/tmp/a", 6, 0), 0);
  ASSERT_EQ(wqFilerefAssign(b, nullptr, "        ", "/tmp/b", 6, 0), 0);
  EXPECT_NE(std::string(a), std::string(b));
  EXPECT_EQ(wqFilerefCheck(a), 0);
  EXPECT_EQ(wqFilerefClear(a), 0);
  EXPECT_EQ(wqFilerefCheck(a), 1);
  EXPECT_EQ(qor::fileref_path(session(), b), "/tmp/b");
  EXPECT_NE(qor::assign_fileref(session(), "toolongname", "/tmp/c"), "");
}

// tests/programs/code_runcode.qor through qor: per fit, CODE writes the code
// and RUNCODE runs it on the fit's data; what the code computes agrees with
// R's predictions (tests/reference/scoring/make_code_runcode.R) to 1e-12.
// The fits of the binomial cloglog and loglog links stop at a relative
// estimate change of 1e-10 and so differ from R's by up to 2e-12 in the
// predictions; there the code is held to 1e-11.
TEST_F(CodeStatement, CodeThenRuncodeAgreesWithR) {
  const kelvorin_test::CommandResult r = kelvorin_test::run_command(
      std::string(QOR_BINARY) + " --library REF=" + KELVORIN_REFERENCE_DIR +
      "/korvel/programs --library OUT=" + dir_ + " --csv " + dir_ + " " + KELVORIN_SOURCE_DIR +
      "/tests/programs/code_runcode.qor 2>&1");
  ASSERT_EQ(r.status, 0) << r.output;
  const struct {
    const char* name;
    std::vector<std::pair<std::string, std::string>> columns;  // OUT= column, fixture column
    double tolerance = 1e-12;
    const char* fixture = nullptr;  // the fixture, when it is not the name's
  } cases[] = {
      {"insectsprays_poisson", {{"P_count", "p"}, {"E_count", "e"}}},
      {"mtcars_gamma_inverse", {{"P_mpg", "p"}}},
      {"mtcars_igauss", {{"P_mpg", "p"}}},
      {"esoph_logit", {{"P_EVENT", "p_event"}, {"P_NONEVENT", "p_nonevent"}}},
      {"esoph_probit", {{"P_EVENT", "p_event"}, {"P_NONEVENT", "p_nonevent"}}},
      {"esoph_cloglog", {{"P_EVENT", "p_event"}, {"P_NONEVENT", "p_nonevent"}}, 1e-11},
      {"esoph_loglog", {{"P_EVENT", "p_event"}, {"P_NONEVENT", "p_nonevent"}}, 1e-11},
      {"esoph_trials", {{"P_EVENT", "p_event"}, {"P_NONEVENT", "p_nonevent"}}},
      // Written by QPO from the stored model.
      {"insectsprays_poisson_stored",
       {{"P_count", "p"}, {"E_count", "e"}},
       1e-12,
       "insectsprays_poisson"},
      {"esoph_logit_stored",
       {{"P_EVENT", "p_event"}, {"P_NONEVENT", "p_nonevent"}},
       1e-12,
       "esoph_logit"},
      // One model per stored BY group: each row takes its group's.
      {"toothgrowth_by", {{"P_len", "p"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const kelvorin_test::TextTable got = kelvorin_test::read_text_csv(dir_ + "/" + c.name + ".csv");
    const kelvorin_test::ReferenceTable want = kelvorin_test::read_reference_csv(
        std::string("scoring/runcode_") + (c.fixture != nullptr ? c.fixture : c.name) + ".csv");
    ASSERT_EQ(got.rows.size(), want.rows.size());
    for (const auto& [out_column, ref_column] : c.columns) {
      const int g = got.column(out_column);
      const int w = want.column(ref_column);
      ASSERT_GE(g, 0) << out_column;
      ASSERT_GE(w, 0) << ref_column;
      for (size_t i = 0; i < got.rows.size(); ++i) {
        const double a = std::stod(got.rows[i][static_cast<size_t>(g)]);
        const double b = want.rows[i][static_cast<size_t>(w)];
        EXPECT_NEAR(a, b, c.tolerance * std::max(1.0, std::fabs(b)))
            << out_column << " row " << i + 1;
      }
    }
  }
}

}  // namespace

namespace {

// A step that ends on a host error (out of memory, 1016) while the code is
// being written still puts MISSING, the route and the fileref back: the
// failing allocation is moved over the step's last 40 allocations, where
// the writer's are.
TEST_F(CodeStatement, HostErrorsWhileWritingPutEverythingBack) {
  session().set_option("MISSING", "*");
  // Serial, so that every run of the step makes the same allocations and the
  // search below finds the same last one.
  session().set_option("THREADS", "0");
  const std::string file = dir_ + "/oom.txt";
  const std::string program = spray("code file='" + file + "';");
  // The step's allocations: the first failure point that is not reached.
  int64_t low = 1;
  int64_t high = 1 << 22;
  while (low < high) {
    const int64_t mid = (low + high) / 2;
    session().arm_step_failure(qor::Session::FailurePoint::Allocation, mid);
    run(program);
    if (session().step_failure_reached()) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  const int64_t total = low - 1;
  ASSERT_GT(total, 10);
  int in_writer = 0;
  for (int64_t at = total; at > std::max<int64_t>(total - 40, 1); --at) {
    fs::remove(file);
    session().arm_step_failure(qor::Session::FailurePoint::Allocation, at);
    const qor::StepOutcome out = run(program);
    if (!session().step_failure_reached()) continue;
    EXPECT_EQ(session().option("MISSING").value_or(""), "*") << at;
    int32_t mode = 0;
    EXPECT_EQ(wqOutputRouteGet(nullptr, nullptr, 0, &mode), 0) << at;
    EXPECT_EQ(wqFilerefCheck("#LN00001"), 1) << at;
    const std::string code = read_text(file);
    if (out.error_code == 1016 && !code.empty() && code.find("P_count =") == std::string::npos) {
      ++in_writer;
    }
  }
  session().arm_step_failure(qor::Session::FailurePoint::None, 0);
  EXPECT_GT(in_writer, 0) << total;
}

}  // namespace

namespace {

// qor --fileref NAME=PATH: CODE writes the fileref's file and RUNCODE reads
// it back by the same name; a fileref that is no name is refused.
TEST_F(CodeStatement, FilerefsFromTheCommandLine) {
  std::ofstream(dir_ + "/prog.qor")
      << spray("code file=mycode residual error;") +
             " proc runcode code=mycode data=ref.insectsprays_poisson out=out.coded; run;";
  const std::string qor = std::string(QOR_BINARY) + " --library REF=" + KELVORIN_REFERENCE_DIR +
                          "/korvel/programs --library OUT=" + dir_;
  const kelvorin_test::CommandResult r = kelvorin_test::run_command(
      qor + " --fileref MYCODE=" + dir_ + "/from_ref.txt " + dir_ + "/prog.qor 2>&1");
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("The KORVEL procedure wrote scoring code to MYCODE."), std::string::npos)
      << r.output;
  EXPECT_NE(read_text(dir_ + "/from_ref.txt").find("E_count"), std::string::npos);
  EXPECT_GE(kelvorin_test::read_text_csv(dir_ + "/coded.csv").column("E_count"), 0);
  for (const char* bad : {"my/ref=x", "toolongname=x", "=x", "ref"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(kelvorin_test::run_command(qor + " --fileref " + bad + " " + dir_ +
                                         "/prog.qor > /dev/null 2>&1")
                  .status,
              2);
  }
}

}  // namespace
