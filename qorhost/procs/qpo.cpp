// PROC QPO: runs post-fit statements on a stored model. It starts the engine,
// runs the step's statements and terminates the engine.
#include "qorhost/procs/engine_procedure.h"

namespace qor {

namespace {

class QpoProcedure : public Procedure {
 public:
  const ProcedureSyntax& syntax() const override {
    static const ProcedureSyntax kSyntax{{}, {"PERFORMANCE"}};
    return kSyntax;
  }

  void run(StepRun& run) override {
    EngineContext* ctx = engine_start(run, "QPO");
    if (ctx == nullptr) {
      return;
    }
    engine_stop(ctx);
  }
};

}  // namespace

void register_qpo_procedure() {
  register_procedure("QPO", [] { return std::make_unique<QpoProcedure>(); });
}

}  // namespace qor
