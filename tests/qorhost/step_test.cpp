// The procedure-step driver, with the engine module linked in: steps that end
// normally, by a host error, by out of memory and by a floating-point
// exception all end cleanly.
#include <gtest/gtest.h>

#include "host/item_store.h"
#include "host/services.h"
#include "host/step_abort.h"
#include "tests/support/host_fixture.h"

namespace {

class StepDriver : public ::testing::Test {
 protected:
  void SetUp() override {
    qor::register_builtin_procedures();
    kelvorin_test::start_static_module(session_);
  }
  qor::StepOutcome run_qpo() {
    qor::ProcStep step;
    step.name = "QPO";
    return qor::run_step(session_, step);
  }
  qor::StepOutcome run_with(std::function<void(qor::StepRun&)> body, std::string options = "") {
    qor::register_procedure("TESTPROC", [body] {
      return std::make_unique<kelvorin_test::FunctionProcedure>(
          qor::ProcedureSyntax{{"OPT"}, {"SHOW"}}, body);
    });
    qor::ProcStep step;
    step.name = "TESTPROC";
    step.options = std::move(options);
    return qor::run_step(session_, step);
  }
  qor::Session session_;
};

TEST_F(StepDriver, QpoStartsAndTerminatesTheEngineWithNothingLeft) {
  const qor::ResourceCounts before = session_.resources();
  const qor::StepOutcome out = run_qpo();
  EXPECT_FALSE(out.failed);
  EXPECT_EQ(out.error_code, 0);
  EXPECT_EQ(session_.resources(), before);
  EXPECT_EQ(session_.log().count(qor::kGroupHost, qor::kMsgStepEnded), 1u);
  EXPECT_EQ(session_.log().count(qor::kGroupHost, qor::kMsgStepLeaked), 0u);
  EXPECT_EQ(session_.log().error_count(), 0u);
  // The module was started once and is reused by the next step.
  EXPECT_FALSE(run_qpo().failed);
}

TEST_F(StepDriver, OutOfMemoryInTheHandlerEndsTheStepWith1016AndLeaksNothing) {
  const qor::ResourceCounts before = session_.resources();
  // Allocation 1 is the procedure's context; 2 is the engine's method table.
  qor::StepOutcome out = run_with([](qor::StepRun& run) {
    run.session.pools().fail_allocation_at(2);
    qor::ProcStep qpo;
    qpo.name = "QPO";
    qor::make_procedure("QPO")->run(run);
  });
  EXPECT_TRUE(out.failed);
  EXPECT_EQ(out.error_code, 1016);
  EXPECT_EQ(session_.log().count(505, 18), 1u);
  // 505/18 has said what ended the step: the code's own text does not follow.
  EXPECT_TRUE(session_.log().find(qor::kGroupHost, qor::kMsgStepErrorCode).empty());
  EXPECT_EQ(session_.resources(), before);
}

TEST_F(StepDriver, AHostErrorEndsTheStepAndTheNextStepRuns) {
  qor::StepOutcome out = run_with([](qor::StepRun&) { wqErrorRaise(1012, 0); });
  EXPECT_TRUE(out.failed);
  EXPECT_EQ(out.error_code, 1012);
  // Nothing said why: the code's own text does.
  const auto ends = session_.log().find(qor::kGroupHost, qor::kMsgStepErrorCode);
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(ends[0].args.back().integer, 1012);
  EXPECT_FALSE(run_qpo().failed);
}

TEST_F(StepDriver, StatusWordsAreReportedInWordsAndOnlyWhenNotExplained) {
  session_.report_status(kStoreStatusDamaged);
  EXPECT_EQ(session_.log().lines().back(), "WARNING: An item store is damaged.");
  // A service that said what went wrong leaves the status unsaid.
  const size_t lines = session_.log().lines().size();
  session_.status_explained();
  session_.report_status(kStoreStatusBadName);
  EXPECT_EQ(session_.log().lines().size(), lines);
  // Once only: the next failure is said again.
  session_.report_status(kStoreStatusBadName);
  EXPECT_EQ(session_.log().lines().back(), "WARNING: An item store name is not valid.");
  session_.report_status(static_cast<int32_t>(0x80001234u));
  EXPECT_EQ(session_.log().lines().back(),
            "WARNING: An operation of the host failed (status 80001234).");
  EXPECT_EQ(session_.log().statuses().size(), 4u);  // every status is recorded
}

TEST_F(StepDriver, AFloatingPointExceptionEndsTheStep) {
  qor::StepOutcome out = run_with([](qor::StepRun&) {
    svc::call(svc::FpExceptionRaise, static_cast<int32_t>(boundary::kFpOverflow));
  });
  EXPECT_TRUE(out.failed);
  const auto fp = session_.log().find(qor::kGroupHost, qor::kMsgFpException);
  ASSERT_EQ(fp.size(), 1u);
  EXPECT_EQ(fp[0].args[0].text, "overflow");
}

TEST_F(StepDriver, UnknownOptionsAndStatementsEndTheStepWith3000) {
  EXPECT_FALSE(run_with([](qor::StepRun&) {}, "opt=1").failed);
  qor::StepOutcome out = run_with([](qor::StepRun&) { FAIL() << "must not run"; }, "other");
  EXPECT_EQ(out.error_code, 3000);
  EXPECT_EQ(session_.log().count(qor::kGroupHost, qor::kMsgOptionNotValid), 1u);

  qor::ProcStep qpo;
  qpo.name = "QPO";
  qpo.statements.push_back({"MODEL", "y = x", 3});  // a statement of the fitting procedure
  out = qor::run_step(session_, qpo);
  EXPECT_EQ(out.error_code, 3000);
  const auto bad = session_.log().find(qor::kGroupHost, qor::kMsgStatementNotValid);
  ASSERT_EQ(bad.size(), 1u);
  EXPECT_EQ(bad[0].args[0].text, "MODEL");
}

TEST_F(StepDriver, UnknownProcedureIsNamed) {
  qor::ProcStep step;
  step.name = "NOSUCH";
  EXPECT_TRUE(qor::run_step(session_, step).failed);
  const auto m = session_.log().find(qor::kGroupHost, qor::kMsgUnknownProcedure);
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].args[0].text, "NOSUCH");
}

TEST_F(StepDriver, LeftoverHandlesOfANormalStepAreReleasedWithAWarning) {
  qor::StepOutcome out = run_with(
      [](qor::StepRun& run) { run.session.open_handle(qor::HandleKind::Reader, "forgotten"); });
  EXPECT_EQ(session_.log().count(qor::kGroupHost, qor::kMsgStepLeaked), 1u);
  EXPECT_FALSE(out.failed);
  EXPECT_EQ(session_.resources().handles, 0u);
}

TEST_F(StepDriver, ServiceCallsMarkTheirGroupUsed) {
  run_with([](qor::StepRun& run) {
    HostInterface* host = run.session.host();
    EXPECT_EQ(host->used[svc::kGroupSymbols], 0);
    HostSymbolTable* t = wqSymbolTableGet(nullptr);
    wqSymbolSetText(t, "abc", 3, "value", 5, 70, 0);
    EXPECT_EQ(host->used[svc::kGroupSymbols], 1);
    EXPECT_EQ(run.session.symbol("ABC"), std::optional<std::string>("value"));
  });
}

TEST_F(StepDriver, AMissingServiceEndsTheStepWith120) {
  // A slot the host does not offer: calling it must not jump to null.
  static constexpr svc::Service<int32_t(void*, int32_t)> kNotOffered{svc::kGroupItemStores, 99,
                                                                     "wqNotOffered"};
  qor::StepOutcome out = run_with([](qor::StepRun&) { svc::call(kNotOffered, nullptr, 1); });
  EXPECT_EQ(out.error_code, 120);
  EXPECT_EQ(session_.log().count(qor::kGroupHost, qor::kMsgInternalError), 1u);
}

}  // namespace
