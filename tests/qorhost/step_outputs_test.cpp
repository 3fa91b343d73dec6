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
#include <fstream>
#include <string>

#include "host/message_numbers.h"
#include "host/services.h"
#include "host/step_abort.h"
#include "qorhost/data/data_host.h"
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
  StatementNode score2_ = statement("SCORE", 6);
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

// Two SCORE statements (lines 4 and 6) name one OUT= data set; each writes
// it, fails before it wrote any of it (the end of the step then names it
// unwritten) or fails after writing it. The target holds the output of the
// last statement that finished, or what it held before when none did, and
// the log says one thing of it, true of what is there: that it is written,
// or why it was not.
TEST_F(StepEnd, TwoStatementsOfOneOutputLeaveOneNoteTrueOfTheFileThere) {
  enum class Run { kWrites, kFailsBefore, kFailsAfter };
  const struct {
    const char* what;
    Run first;
    Run second;
    const char* holds;   // the line of the statement whose output is there, or "before"
    const char* failed;  // the statement the note that it was not written names, or ""
  } cases[] = {
      {"the first fails before writing", Run::kFailsBefore, Run::kWrites, "6", ""},
      {"the second fails before writing", Run::kWrites, Run::kFailsBefore, "4", ""},
      {"the second fails after writing", Run::kWrites, Run::kFailsAfter, "4", ""},
      {"the first fails after writing", Run::kFailsAfter, Run::kWrites, "6", ""},
      {"both write", Run::kWrites, Run::kWrites, "6", ""},
      {"both fail before writing", Run::kFailsBefore, Run::kFailsBefore, "before", "4"},
      {"both fail after writing", Run::kFailsAfter, Run::kFailsAfter, "before", "6"},
  };
  const std::string target = path("same.csv");
  const std::string name = "The data set RES.SAME";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    { std::ofstream(target) << "before\n"; }
    run_with([&](qor::StepRun&) {
      session_.last_group_begins();
      const std::pair<StatementNode*, Run> runs[] = {{&score_, c.first}, {&score2_, c.second}};
      for (const auto& [node, how] : runs) {
        wqStatementMark(node, svc::kStatementMarkBegins);
        if (how != Run::kWrites) {
          session_.issue_message(qor::kGroupHost, qor::kMsgProcedureError, "No offset.");
        }
        wqStatementMark(node, svc::kStatementMarkEnds);
      }
      // The end of the step closes the output data sets in the order of
      // their statements, as the engine's procedures do.
      for (const auto& [node, how] : runs) {
        if (how == Run::kFailsBefore) {
          session_.hold_unwritten(node, name, target);
          continue;
        }
        auto file = std::make_unique<qor::WholeFile>();
        ASSERT_TRUE(file->start(target));
        ASSERT_TRUE(file->append(std::to_string(node->line) + "\n"));
        ASSERT_TRUE(file->finish());
        session_.hold_output(std::move(file), node, name);
        session_.note_when_written(target, qor::kGroupHostData, qor::kMsgDataWritten, "RES.SAME",
                                   "1 observation, 1 variable", target.c_str(), "");
      }
    });
    const std::string text = log();
    EXPECT_EQ(kelvorin_test::read_file(target), std::string(c.holds) + "\n") << text;
    const bool written = std::string(c.failed).empty();
    EXPECT_EQ(count_of(text, "NOTE: The data set RES.SAME (1 observation, 1 variable) is written"),
              written ? 1U : 0U)
        << text;
    EXPECT_EQ(count_of(text, "was not written"), written ? 0U : 1U) << text;
    if (!written) {
      EXPECT_EQ(count_of(text, name + " was not written: the SCORE statement (line " + c.failed +
                                   ") that makes it ended with an error."),
                1U)
          << text;
    }
    // Each failed statement is named by its own error.
    EXPECT_EQ(count_of(text, "ERROR: The SCORE statement (line 4) ended with an error."),
              c.first == Run::kWrites ? 0U : 1U)
        << text;
    EXPECT_EQ(count_of(text, "ERROR: The SCORE statement (line 6) ended with an error."),
              c.second == Run::kWrites ? 0U : 1U)
        << text;
    // No temporary is left beside the target.
    size_t files = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir_)) ++files;
    EXPECT_EQ(files, 1U);
    session_.log().clear();
  }
}

}  // namespace
