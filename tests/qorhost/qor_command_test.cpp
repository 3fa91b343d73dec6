// The qor command end to end: programs from a file and standard input, exit
// statuses, and the version report.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "tests/support/command.h"

namespace {

using kelvorin_test::run_command;
using Result = kelvorin_test::CommandResult;

std::string write_program(const std::string& name, const std::string& text) {
  const std::string path = ::testing::TempDir() + name;
  std::ofstream(path) << text;
  return path;
}

TEST(QorCommand, RunsAGoodProgramWithExitStatusZero) {
  const Result r =
      run_command(std::string(QOR_BINARY) + " " + KELVORIN_SOURCE_DIR + "/examples/hello.qor");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("NOTE: PROCEDURE QPO ended."), std::string::npos) << r.output;
}

TEST(QorCommand, TwoStepsOneFailingGivesNonZeroAndRunsBoth) {
  const std::string path =
      write_program("two_steps.qor", "proc nosuch; run;\nPROC QPO; /* fine */ RUN;\n");
  const Result r = run_command(std::string(QOR_BINARY) + " " + path);
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_NE(r.output.find("Procedure NOSUCH not found"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("NOTE: PROCEDURE QPO ended."), std::string::npos) << r.output;
}

// The host's own calls of the service wrappers (QPO opening its input store)
// reach the session in the qor process too, where the module is a loaded
// library with a binding of its own.
TEST(QorCommand, QpoReadingAMissingStoreSaysSoAndTheNextStepRuns) {
  const std::string path = write_program(
      "qpo_missing_store.qor", "proc qpo instore=nosuchfit; show all; run;\nproc qpo; run;\n");
  const Result r = run_command(std::string(QOR_BINARY) + " " + path + " 2>&1");
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_NE(r.output.find("the item store WORK.NOSUCHFIT could not be opened"), std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("NOTE: PROCEDURE QPO ended."), std::string::npos) << r.output;
}

TEST(QorCommand, SyntaxErrorIsNamedAndLaterStepsStillRun) {
  const Result r = run_command("printf 'proc qpo bad=1; run;\\nshow;\\nproc qpo; run;\\n' | " +
                               std::string(QOR_BINARY) + " -");
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_NE(r.output.find("bad=1"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("SHOW (line 2)"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("NOTE: PROCEDURE QPO ended."), std::string::npos) << r.output;
}

TEST(QorCommand, VersionComesFromTheModulesVersionRecord) {
  const Result r = run_command(std::string(QOR_BINARY) + " --version");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("kelvorin KELVORIN V0.01.000"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("LXA64"), std::string::npos) << r.output;
}

TEST(QorCommand, MissingModuleIsAClearError) {
  const Result r = run_command("echo 'proc qpo; run;' | " + std::string(QOR_BINARY) +
                               " --module-dir /nonexistent -");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find("could not be loaded"), std::string::npos) << r.output;
}

TEST(QorCommand, BadCommandLine) {
  EXPECT_EQ(run_command(std::string(QOR_BINARY) + " --frobnicate").status, 2);
  EXPECT_EQ(run_command(std::string(QOR_BINARY) + " /nonexistent/prog.qor").status, 2);
  EXPECT_EQ(run_command(std::string(QOR_BINARY) + " --option NOEQUALS").status, 2);
}

// The host links the numerical library, never the module shell: the qor
// binary carries no module entry, handler or method of the engine, which it
// reaches only by loading the module.
TEST(QorCommand, CarriesNoCopyOfTheEngine) {
  const Result r = run_command(std::string("nm -C ") + QOR_BINARY);
  ASSERT_EQ(r.status, 0) << r.output;
  for (const char* symbol : {"mcn_main", "wqbldtg1", "engine_module_handler", "engine_terminate",
                             "engine_open_stores", "engine_run_statements", "engine_put_item"}) {
    EXPECT_EQ(r.output.find(symbol), std::string::npos) << symbol << " is linked into qor";
  }
  // The host's own sweep service is there, from the numerical library.
  EXPECT_NE(r.output.find("sweep_packed_pivot_avx"), std::string::npos);
}

size_t occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// qor --fail-at: the first step fails at the point given, the next runs.
TEST(QorCommand, FailAtFailsTheFirstStepOnlyAndRunsTheNext) {
  const std::string qor = std::string(QOR_BINARY) + " --fail-at ";
  const std::string path = write_program(
      "fail_at.qor", "proc qpo; performance threads cpucount=2; run;\nproc qpo; run;\n");
  for (const char* arm : {"allocation=1", "allocation=3", "pool=1", "pool=2"}) {
    const Result r = run_command(qor + arm + " " + path);
    EXPECT_EQ(r.status, 1) << arm << "\n" << r.output;
    EXPECT_TRUE(r.output.find("ERROR: Out of memory") != std::string::npos ||
                r.output.find("could not start its engine") != std::string::npos)
        << arm << "\n"
        << r.output;
    EXPECT_EQ(occurrences(r.output, "NOTE: PROCEDURE QPO ended with errors"), 1u) << r.output;
    EXPECT_EQ(occurrences(r.output, "NOTE: PROCEDURE QPO ended."), 1u) << r.output;
  }
  // Past the last point nothing fails.
  EXPECT_EQ(run_command(qor + "event=1 " + path).status, 0);
  for (const char* bad : {"allocation", "allocation=0", "memory=1", "pool=x", "=3"}) {
    const Result r = run_command(qor + bad + " " + path);
    EXPECT_EQ(r.status, 2) << bad << "\n" << r.output;
    EXPECT_NE(r.output.find("--fail-at"), std::string::npos) << r.output;
  }
}

// An allocation failure while KORVEL builds its model levels names figures
// that are the host's own: the message gets both of its arguments, never
// whatever the argument area held.
TEST(QorCommand, OutOfMemoryInTheModelBuildingGivesItsFigures) {
  const std::string path = write_program(
      "levels_fail.qor", "proc korvel data=ref.mtcars_wlm; class am; model mpg = wt am; run;\n");
  const Result r =
      run_command(std::string(QOR_BINARY) + " --library REF=" + KELVORIN_REFERENCE_DIR +
                  "/korvel/programs --fail-at pool=6 " + path + " 2>&1");
  EXPECT_EQ(r.status, 1) << r.output;
  const size_t at = r.output.find("ERROR: Out of memory: ");
  ASSERT_NE(at, std::string::npos) << r.output;
  const std::string line = r.output.substr(at, r.output.find('\n', at) - at);
  // A pool that could not be made asked for its first block (1 kilobyte);
  // the host holds less than its default memory figure of 2 GB.
  const std::string head =
      "ERROR: Out of memory: 1 kilobytes could not be allocated; the host holds ";
  ASSERT_EQ(line.rfind(head, 0), 0u) << line;
  const long long held = std::atoll(line.c_str() + head.size());
  EXPECT_GE(held, 0) << line;
  EXPECT_LE(held, 2LL * 1024 * 1024) << line;
}

}  // namespace

// A program reads a CSV data set by name from a library given on the command
// line, with FORMAT, LABEL and BY statements; a data set out of BY order ends
// its step with an error naming the observation.
TEST(QorCommand, ReadsADataSetByName) {
  const std::string dir = kelvorin_test::fresh_directory("qorlib");
  std::ofstream(dir + "/cars.csv") << "make,weight,g\nvw,1200.5,1\naudi,1350,1\nfiat,.,2\n";
  const std::string program = write_program(
      "print.qor",
      "proc print data=mine.cars; by g; format weight 8.1; label weight='Weight (kg)'; run;\n"
      "proc print data=mine.cars; by descending g; run;\n");
  const Result r = run_command(std::string(QOR_BINARY) + " --library mine=" + dir + " " + program);
  EXPECT_EQ(r.status, 1) << r.output;  // the second step fails
  EXPECT_NE(r.output.find("g=1"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("Weight (kg)"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("  1200.5"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("fiat"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("observation 3 is out of order"), std::string::npos) << r.output;
  const Result bad =
      run_command(std::string(QOR_BINARY) + " --library toolonglib=" + dir + " " + program);
  EXPECT_EQ(bad.status, 2) << bad.output;
}
