// Thread settings from outside: the PERFORMANCE statement as the host hands it
// to the module, host.cpucount and the thread-test switches on the qor
// command line.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>

#include <unistd.h>

#include "host/services.h"
#include "host/statements.h"
#include "host/step_abort.h"
#include "numeric/puddles.h"
#include "qorhost/threads.h"
#include "tests/support/host_fixture.h"

namespace {

// Runs one-procedure steps in its own session and keeps what the module made of the thread
// settings. GoogleTest builds a new fixture for each test, so options and logged messages add up
// over the steps of one test but do not reach the next.
class ThreadSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    qor::register_builtin_procedures();
    kelvorin_test::start_static_module(session_);
    // CPUCOUNT (6) and host.cpucount (10) differ, so a count in a result shows its source: 6 from
    // the option, 10 from the processors, another number from the statement.
    session_.set_option("THREADS", "1");
    session_.set_option("CPUCOUNT", "6");
    qor::set_thread_option(session_, "host.cpucount", "10", nullptr);
  }

  // Runs a step of the given statements; the procedure reads the settings.
  qor::StepOutcome run(const std::vector<std::pair<std::string, std::string>>& statements) {
    // Registered anew at each call because the lambda captures this: a registration left by an
    // earlier test would point to a fixture that is gone.
    qor::register_procedure("PERFPROC", [this] {
      return std::make_unique<kelvorin_test::FunctionProcedure>(
          qor::ProcedureSyntax{{}, {"PERFORMANCE", "SHOW"}}, [this](qor::StepRun&) {
            // The module gets the head of the statement list and has to find PERFORMANCE itself;
            // the tests that put SHOW first depend on that search.
            performance_thread_options(host_current_task()->statements->first, &settings_,
                                       "PERFPROC", "test");
            // The node lives in the step's pool: keep what the test reads.
            keyword_ = settings_.statement != nullptr
                           ? std::string(settings_.statement->keyword, 11)
                           : std::string();
          });
    });
    qor::ProcStep step;
    step.name = "PERFPROC";
    int line = 1;
    for (const auto& [keyword, text] : statements) {
      step.statements.push_back(qor::RawStatement{keyword, text, ++line});
    }
    // Cleared so that a step ending before the procedure fills the settings cannot pass with the
    // values of the step before it.
    settings_ = PerformanceThreadSettings{};
    return qor::run_step(session_, step);
  }

  qor::Session session_;
  // After run() returns, settings_.statement may be compared with null but not followed; its
  // keyword is read from keyword_.
  PerformanceThreadSettings settings_{};
  std::string keyword_;
};

TEST_F(ThreadSettings, PerformanceStatementReachesTheModule) {
  struct Case {
    const char* text;
    uint8_t threads;
    int32_t count;
  };
  // The switch and the count are independent: "nothreads" alone clears threads and leaves the
  // option's 6, "nothreads cpucount=2" changes both, and ACTUAL takes the 10 of host.cpucount.
  const Case cases[] = {
      {"", 1, 6},
      {"nothreads", 0, 6},
      {"threads cpucount=3", 1, 3},
      {"CPUCOUNT=ACTUAL", 1, 10},
      {"nothreads cpucount=2", 0, 2},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(run({{"SHOW", ""}, {"PERFORMANCE", c.text}}).failed) << c.text;
    ASSERT_NE(settings_.statement, nullptr) << c.text;
    EXPECT_EQ(keyword_, "PERFORMANCE");
    EXPECT_EQ(settings_.threads, c.threads) << c.text;
    EXPECT_EQ(settings_.thread_count, c.count) << c.text;
    EXPECT_EQ(settings_.cpu_count, 10);
  }
  // Without the statement only the options count.
  ASSERT_FALSE(run({{"SHOW", ""}}).failed);
  EXPECT_EQ(settings_.statement, nullptr);
  EXPECT_EQ(settings_.thread_count, 6);
  // Two statements: one warning, the later one wins.
  ASSERT_FALSE(run({{"PERFORMANCE", "cpucount=2"}, {"PERFORMANCE", "cpucount=5"}}).failed);
  EXPECT_EQ(settings_.thread_count, 5);
  // The log covers the whole test, so a count of 1 also shows that the earlier steps, with one
  // PERFORMANCE statement or none, did not warn.
  EXPECT_EQ(session_.log().count(210, 1300), 1u);
}

TEST_F(ThreadSettings, UnknownPerformanceOptionEndsTheStep) {
  for (const char* text : {"cpucount=0", "cpucount=many", "fast"}) {
    const qor::StepOutcome out = run({{"PERFORMANCE", text}});
    EXPECT_TRUE(out.failed) << text;
    EXPECT_EQ(out.error_code, 3000) << text;
  }
  // One message from each of the three failed steps, added up in the same session's log.
  EXPECT_EQ(session_.log().count(qor::kGroupHost, qor::kMsgStatementSyntax), 3u);
}

TEST_F(ThreadSettings, HostCpuCountIsAWholeNumber) {
  std::string problem;
  // The result tells whether the name is one this function handles; a bad value is reported
  // through problem alone. So "3x" still returns true and leaves the stored 3, while CPUCOUNT
  // returns false.
  EXPECT_TRUE(qor::set_thread_option(session_, "HOST.CPUCOUNT", "3", &problem));
  EXPECT_TRUE(problem.empty());
  EXPECT_EQ(session_.option_value("host.cpucount")->integer, 3);
  EXPECT_TRUE(qor::set_thread_option(session_, "host.cpucount", "3x", &problem));
  EXPECT_FALSE(problem.empty());
  EXPECT_EQ(session_.option_value("host.cpucount")->integer, 3);
  EXPECT_FALSE(qor::set_thread_option(session_, "CPUCOUNT", "3", &problem));
}

// Blanks around the number do not count, after it no more than before it.
TEST_F(ThreadSettings, BlanksAroundHostCpuCountDoNotCount) {
  const std::pair<const char*, int64_t> cases[] = {{"5 ", 5}, {" 6", 6}, {"\t7\t ", 7}, {" 8 ", 8}};
  for (const auto& [text, count] : cases) {
    std::string problem;
    EXPECT_TRUE(qor::set_thread_option(session_, "host.cpucount", text, &problem));
    EXPECT_TRUE(problem.empty()) << '\'' << text << "': " << problem;
    EXPECT_EQ(session_.option_value("host.cpucount")->integer, count) << text;
  }
  // Blanks are dropped only at the ends: "- 5" has one between sign and digit, and a text of
  // blanks or nothing holds no number.
  for (const char* text : {"5 x", " ", "", "- 5"}) {
    std::string problem;
    EXPECT_TRUE(qor::set_thread_option(session_, "host.cpucount", text, &problem));
    EXPECT_FALSE(problem.empty()) << '\'' << text << '\'';
  }
}

// "host.cpucount" kept as a text, as options from outside are: a whole number
// reads as that number; any other text is reported, not taken for one
// processor in silence.
TEST_F(ThreadSettings, HostCpuCountGivenAsText) {
  constexpr uint32_t kNotInteger = 0x8c7fe8c8u;
  const std::pair<const char*, int32_t> numbers[] = {{"4", 4}, {" 12 ", 12}, {"+3", 3}};
  for (const auto& [text, count] : numbers) {
    // set_option stores the text without the check set_thread_option makes, so the conversion is
    // left to the step that reads it.
    session_.set_option("host.cpucount", text);
    ASSERT_FALSE(run({{"PERFORMANCE", "cpucount=actual"}}).failed) << text;
    EXPECT_EQ(settings_.cpu_count, count) << text;
    EXPECT_EQ(settings_.thread_count, count) << text;
  }
  // Has to come before the bad texts, whose reports stay in the session.
  EXPECT_TRUE(session_.kernel_issued(kNotInteger).empty());
  // A fraction, a negative number and one too large for 32 bits are refused like a word, and the
  // processor count falls back to 1.
  const char* others[] = {"four", "4.5", "-2", "99999999999"};
  for (const char* text : others) {
    session_.set_option("host.cpucount", text);
    run({{"PERFORMANCE", "cpucount=actual"}});
    EXPECT_EQ(settings_.cpu_count, 1) << text;
  }
  const auto reports = session_.kernel_issued(kNotInteger);
  ASSERT_EQ(reports.size(), std::size(others));
  EXPECT_NE(reports[0].text.find("four"), std::string::npos) << reports[0].text;
  EXPECT_NE(reports[0].text.find("host.cpucount"), std::string::npos) << reports[0].text;
}

// Runs the binary through the shell with its error output joined to the standard output. Text is
// appended to output, so callers clear it between runs. Returns the exit status, or -1 when the
// pipe cannot be opened or the command did not exit normally.
int run_qor(const std::string& arguments, std::string* output) {
  FILE* p = popen((std::string(QOR_BINARY) + " " + arguments + " 2>&1").c_str(), "r");
  if (p == nullptr) return -1;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) output->append(buf, n);
  const int raw = pclose(p);
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

TEST(QorThreadOptions, CommandLineSetsThreadOptionsAndSwitches) {
  // The process id keeps test processes running at the same time from sharing the file.
  const std::string path =
      ::testing::TempDir() + "performance_" + std::to_string(::getpid()) + ".qor";
  // The unnamed stream is closed at the end of this statement, so the program is on disk before
  // the binary reads it.
  std::ofstream(path) << "proc qpo;\n  performance threads cpucount=2;\nrun;\n";
  std::string out;
  EXPECT_EQ(run_qor("--option THREADS=0 --option CPUCOUNT=2 --option host.cpucount=4 "
                    "--symbol _testthread=1 " +
                        path,
                    &out),
            0)
      << out;
  out.clear();
  // On the command line a bad count stops the run with status 2, unlike the same text put into a
  // session, which is reported and read as 1.
  EXPECT_EQ(run_qor("--option host.cpucount=four " + path, &out), 2) << out;
  EXPECT_NE(out.find("host.cpucount"), std::string::npos) << out;
  out.clear();
  // The single quotes are for the shell: without them the blank after 5 would only separate
  // arguments and not reach the option.
  EXPECT_EQ(run_qor("--option 'host.cpucount=5 ' " + path, &out), 0) << out;
  out.clear();
  // A symbol given without an equals sign and value is refused with the same status.
  EXPECT_EQ(run_qor("--symbol novalue " + path, &out), 2) << out;
}

}  // namespace
