/*
 * Gives a test its own host session with the statically linked module started and a step open, and
 * ends both when the test finishes. The session is created in SetUp, so the other helpers work
 * only after it has run. Contexts come from the session's task pool, and messages are read back
 * from its log.
 */
#include "tests/support/host_fixture.h"

#include "engine/module.h"
#include "qorhost/data/data_host.h"
#include "tests/support/command.h"

namespace kelvorin_test {

void start_static_module(qor::Session& session) {
  session.register_static_module("kelvorin", &mcn_main, &wqbldtg1);
  std::string error;
  // ASSERT_NE returns from this function only: after a failed load SetUp still goes on to begin
  // the step.
  ASSERT_NE(session.load_module("kelvorin", &error), nullptr) << error;
}

void HostFixture::SetUp() {
  session_ = std::make_unique<qor::Session>();
  start_static_module(*session_);
  session_->begin_step();
}

void HostFixture::TearDown() {
  session_->end_step();
  session_.reset();
}

void LibraryFixture::open_libraries(const std::string& prefix) {
  qor::register_builtin_procedures();
  dir_ = fresh_directory(prefix + ::testing::UnitTest::GetInstance()->current_test_info()->name());
  ASSERT_EQ(qor::assign_library(session(), "LAB", dir_), "");
  ASSERT_EQ(qor::assign_library(session(), "REF",
                                std::string(KELVORIN_REFERENCE_DIR) + "/korvel/programs"),
            "");
}

EngineContext* HostFixture::new_context() {
  return static_cast<EngineContext*>(
      session_->task_pool()->allocate(static_cast<int64_t>(sizeof(EngineContext)), kAllocZeroed));
}

EngineContext* HostFixture::start_engine() {
  EngineContext* ctx = new_context();
  // EXPECT, since gtest's ASSERT macros need a function returning void; the context is returned
  // even when the handler fails.
  EXPECT_EQ(engine_module_handler(ctx), 0);
  return ctx;
}

std::vector<std::vector<std::string>> HostFixture::message_args(int group, int number) const {
  std::vector<std::vector<std::string>> out;
  for (const auto& m : session_->log().find(group, number)) {
    std::vector<std::string> args;
    for (const auto& a : m.args) {
      args.push_back(qor::arg_text(a));
    }
    out.push_back(std::move(args));
  }
  return out;
}

}  // namespace kelvorin_test
