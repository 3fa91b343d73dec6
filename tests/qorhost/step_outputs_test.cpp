// What the end of a step keeps, through the step driver with a procedure of
// the test's own that plays the engine: it marks where its post-fit
// statements begin and end (wqStatementMark), writes their files, reports
// errors and ends the step early. A statement's error costs only its own
// files; an error of the procedure costs all; an early end keeps what the
// statements of the last BY group finished before it. A note that a file
// was written (the engine's, of scoring code; the host's, of a data set) is
// said only once the file is in place, and each output left unwritten is
// named.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "host/message_numbers.h"
#include "host/services.h"
#include "host/step_abort.h"
#include "tests/support/command.h"
#include "tests/support/host_fixture.h"

namespace {

namespace fs = std::filesystem;
using kelvorin_test::count_of;

StatementNode statement(const char* keyword, int32_t line) {
  StatementNode n{};
  std::memset(n.keyword, ' ', sizeof n.keyword);
  std::memcpy(n.keyword, keyword, std::strlen(keyword));
  n.line = line;
  return n;
}

class StepEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    qor::register_builtin_procedures();
    kelvorin_test::start_static_module(session_);
    dir_ = kelvorin_test::fresh_directory("step_outputs");
  }
  qor::StepOutcome run_with(std::function<void(qor::StepRun&)> body) {
    qor::register_procedure("TESTPROC", [body] {
      return std::make_unique<kelvorin_test::FunctionProcedure>(qor::ProcedureSyntax{{}, {}}, body);
    });
    qor::ProcStep step;
    step.name = "TESTPROC";
    return qor::run_step(session_, step);
  }
  // A finished file for dir/name, held for the statement that runs now.
  void write(const std::string& name) {
    auto file = std::make_unique<qor::WholeFile>();
    ASSERT_TRUE(file->start(path(name)));
    ASSERT_TRUE(file->append(name + "\n"));
    ASSERT_TRUE(file->finish());
    session_.hold_file(std::move(file), "The file " + path(name));
  }
  // The engine's note at its end that scoring code went to dir/name.
  void note_code(const std::string& name) {
    const std::string to = path(name);
    session_.issue_message(kMessageGroupEngine, kMsgCodeWrittenToFile, 8, "TESTPROC",
                           static_cast<int>(to.size()), to.c_str());
  }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  std::string log() const {
    std::string all;
    for (const std::string& line : session_.log().lines()) all += line + "\n";
    return all;
  }
  qor::Session session_;
  std::string dir_;
  StatementNode code_ = statement("CODE", 3);
  StatementNode score_ = statement("SCORE", 4);
  StatementNode lsmeans_ = statement("LSMEANS", 5);
};

// Two statements write a file each; the second reports an error: the first
// keeps its file, and the note of the engine on it follows the file; the
// second's file is removed and named; one error names the statement that
// failed; the step fails.
TEST_F(StepEnd, AStatementsErrorCostsOnlyItsOwnFiles) {
  const qor::StepOutcome out = run_with([&](qor::StepRun&) {
    session_.last_group_begins();
    wqStatementMark(&code_, svc::kStatementMarkBegins);
    write("code.txt");
    wqStatementMark(&code_, svc::kStatementMarkEnds);
    wqStatementMark(&score_, svc::kStatementMarkBegins);
    write("score.txt");
    session_.issue_message(qor::kGroupHost, qor::kMsgProcedureError, "The data do not fit.");
    wqStatementMark(&score_, svc::kStatementMarkEnds);
    note_code("code.txt");
    // Nothing is said of the file before the step has put it in place.
    EXPECT_EQ(count_of(log(), "wrote scoring code"), 0U);
  });
  EXPECT_TRUE(out.failed);
  const std::string text = log();
  EXPECT_TRUE(fs::exists(path("code.txt")));
  EXPECT_FALSE(fs::exists(path("score.txt")));
  EXPECT_EQ(count_of(text, "ERROR: The SCORE statement (line 4) ended with an error."), 1U) << text;
  EXPECT_EQ(count_of(text, "ERROR: The CODE statement"), 0U) << text;
  EXPECT_EQ(count_of(text, "NOTE: The TESTPROC procedure wrote scoring code to " +
                               path("code.txt") + "."),
            1U)
      << text;
  EXPECT_EQ(count_of(text, "NOTE: The file " + path("score.txt") +
                               " was not written: the SCORE statement (line 4) that makes it "
                               "ended with an error."),
            1U)
      << text;
}

// An error outside the statements (the procedure's) keeps nothing: the
// engine's note that code was written gives way to one that says it was not.
TEST_F(StepEnd, AnErrorOfTheProcedureKeepsNothing) {
  run_with([&](qor::StepRun&) {
    session_.last_group_begins();
    wqStatementMark(&code_, svc::kStatementMarkBegins);
    write("code.txt");
    wqStatementMark(&code_, svc::kStatementMarkEnds);
    note_code("code.txt");
    session_.issue_message(qor::kGroupHost, qor::kMsgProcedureError, "The store failed.");
  });
  const std::string text = log();
  EXPECT_FALSE(fs::exists(path("code.txt")));
  EXPECT_EQ(count_of(text, "wrote scoring code"), 0U) << text;
  EXPECT_EQ(count_of(text, "NOTE: The file " + path("code.txt") +
                               " was not written: the step ended with an error."),
            1U)
      << text;
  EXPECT_EQ(count_of(text, "statement (line"), 0U) << text;
}

// A statement that ends the step early fails; of the others, those that
// ran to their end in the last BY group keep their files, one that ran only
// in an earlier group does not. Before the last group's statements, an early
// end keeps nothing.
TEST_F(StepEnd, AnEarlyEndKeepsWhatTheLastGroupFinished) {
  const struct {
    const char* name;
    bool in_last_group;
  } cases[] = {{"last", true}, {"earlier", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* f : {"code.txt", "score.txt", "lsmeans.txt"}) fs::remove(path(f));
    const qor::StepOutcome out = run_with([&](qor::StepRun&) {
      // The first BY group: CODE and SCORE write their files.
      wqStatementMark(&code_, svc::kStatementMarkBegins);
      write("code.txt");
      wqStatementMark(&code_, svc::kStatementMarkEnds);
      wqStatementMark(&score_, svc::kStatementMarkBegins);
      write("score.txt");
      wqStatementMark(&score_, svc::kStatementMarkEnds);
      // The next: CODE appends to its file; LSMEANS writes one and ends the
      // step before SCORE runs again.
      if (c.in_last_group) session_.last_group_begins();
      wqStatementMark(&code_, svc::kStatementMarkBegins);
      std::unique_ptr<qor::WholeFile> code = session_.take_held_file(path("code.txt"));
      ASSERT_NE(code, nullptr);
      ASSERT_TRUE(code->reopen() && code->append("more\n") && code->finish());
      session_.hold_file(std::move(code), "The file " + path("code.txt"));
      wqStatementMark(&code_, svc::kStatementMarkEnds);
      wqStatementMark(&lsmeans_, svc::kStatementMarkBegins);
      write("lsmeans.txt");
      throw boundary::StepAbort{kHostErrorOutOfMemory};
    });
    EXPECT_TRUE(out.failed);
    const std::string text = log();
    EXPECT_EQ(fs::exists(path("code.txt")), c.in_last_group) << text;
    EXPECT_FALSE(fs::exists(path("score.txt"))) << text;
    EXPECT_FALSE(fs::exists(path("lsmeans.txt"))) << text;
    EXPECT_EQ(count_of(text, "ERROR: The LSMEANS statement (line 5) ended with an error."), 1U)
        << text;
    EXPECT_EQ(count_of(text, "NOTE: The file " + path("score.txt") + " was not written"), 1U)
        << text;
    session_.log().clear();
  }
}

}  // namespace
