// The qor command end to end: programs from a file and standard input, exit
// statuses, and the version report.
#include <gtest/gtest.h>

#include <cstdio>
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
  const Result r = run_command(std::string(QOR_BINARY) + " " + KELVORIN_SOURCE_DIR +
                               "/examples/hello.qor");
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

}  // namespace
