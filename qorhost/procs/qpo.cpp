// PROC QPO: runs post-fit statements on a stored model. It starts the engine,
// runs the step's statements and terminates the engine.
#include "qorhost/procs/engine_procedure.h"

namespace qor {

namespace {

class QpoProcedure : public Procedure {
 public:
  const ProcedureSyntax& syntax() const override {
    static const ProcedureSyntax kSyntax{{},
                                         {"PERFORMANCE", "TEST", "LSMEANS", "SLICE", "LSMESTIMATE",
                                          "ESTIMATE", "SCORE", "EFFECTPLOT", "CODE", "SHOW"}};
    return kSyntax;
  }

  void run(StepRun& run) override {
    EngineContext* ctx = engine_start(run, "QPO");
    if (ctx == nullptr) {
      return;
    }
    // The engine answers 7 when it holds no model: without a stored model
    // read there is nothing to run the statements on.
    constexpr int32_t kNoModel = 7;
    if (ctx->methods->run_statements(ctx, nullptr) == kNoModel && !run.step.statements.empty()) {
      run.session.issue_message(kGroupHost, kMsgNoModelForStatements, "QPO");
    }
    engine_stop(ctx);
  }
};

}  // namespace

void register_qpo_procedure() {
  register_procedure("QPO", [] { return std::make_unique<QpoProcedure>(); });
}

}  // namespace qor
