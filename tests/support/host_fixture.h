// A real host session for the module's tests: the module is linked in and
// started with mcn_main on the session's host interface, inside a step.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/engine_records.h"
#include "host/step_abort.h"
#include "qorhost/session.h"
#include "qorhost/step.h"

namespace kelvorin_test {

// Registers the module linked into the test program with a session and starts
// it, which binds it to the session's host interface, so that test code can
// call host services the way the module does.
void start_static_module(qor::Session& session);

// A procedure for tests: accepts the given syntax and runs a function inside
// the step.
class FunctionProcedure : public qor::Procedure {
 public:
  FunctionProcedure(qor::ProcedureSyntax syntax, std::function<void(qor::StepRun&)> body)
      : syntax_(std::move(syntax)), body_(std::move(body)) {}
  const qor::ProcedureSyntax& syntax() const override { return syntax_; }
  void run(qor::StepRun& run) override { body_(run); }

 private:
  qor::ProcedureSyntax syntax_;
  std::function<void(qor::StepRun&)> body_;
};

class HostFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  qor::Session& session() { return *session_; }
  const qor::MessageLog& log() const { return session_->log(); }

  // A zeroed context in the task pool, as a calling procedure makes one.
  EngineContext* new_context();
  // A new context given to the module handler, which must succeed.
  EngineContext* start_engine();

  // The host error that ended the step inside f, or 0 when f returned.
  template <class F>
  static int step_error(F&& f) {
    try {
      f();
    } catch (const boundary::StepAbort& e) {
      return e.code;
    }
    return 0;
  }

  // The arguments of every message (group, number) issued so far, as texts.
  std::vector<std::vector<std::string>> message_args(int group, int number) const;

 private:
  std::unique_ptr<qor::Session> session_;
};

// A host session with the built-in procedures registered and two libraries:
// LAB, a fresh directory per test (the prefix followed by the test's name),
// and REF, the reference programs' data.
class LibraryFixture : public HostFixture {
 protected:
  // Called by the derived fixture's SetUp after HostFixture::SetUp.
  void open_libraries(const std::string& prefix);
  // The path of LAB's data set member.
  std::string member_path(const std::string& member) const { return dir_ + "/" + member + ".csv"; }
  std::string dir_;
};

}  // namespace kelvorin_test
