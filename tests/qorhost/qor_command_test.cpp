// The qor command end to end: programs from a file and standard input, exit
// statuses, and the version report.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

struct Result {
  int status = -1;
  std::string output;
};

Result run_command(const std::string& command) {
  Result r;
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (p == nullptr) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
  const int raw = pclose(p);
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return r;
}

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
        << arm << "\n" << r.output;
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

}  // namespace
