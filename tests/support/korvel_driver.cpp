/*
 * Runs a KORVEL program with the engine module's entries wrapped, so that a test can act just
 * before the run-statements entry and see its status just after. run_korvel_fit swaps the module's
 * handler for driven_handler, which in turn swaps two entries of the method table the real handler
 * made; driven_terminate puts those back. The wrappers are plain function pointers that cannot
 * carry state, so the originals and the callbacks sit in globals, and one driven program can run
 * at a time.
 */
#include "tests/support/korvel_driver.h"

#include "diagplots/fit_plot_handlers.h"
#include "host/services.h"
#include "qorhost/data/data_host.h"
#include "qorhost/output/output_system.h"
#include "qorhost/procs/engine_procedure.h"
#include "qorhost/step.h"

namespace kelvorin_test {
namespace {

// The module's own handler and run-statements entry, and the test's call
// back, while a driven program runs.
ModuleHandlerFn g_handler = nullptr;
int32_t (*g_run_statements)(EngineContext*, const char*) = nullptr;
int32_t (*g_terminate)(EngineContext*, int32_t) = nullptr;
const StatementsReached* g_reached = nullptr;
const StatementsRan* g_ran = nullptr;

int32_t driven_run_statements(EngineContext* ctx, const char* kind_name) {
  // Both the pointer and the function it points to are tested, because a caller may pass an empty
  // callback.
  if (g_reached != nullptr && *g_reached) (*g_reached)(ctx);
  const int32_t status = g_run_statements(ctx, kind_name);
  if (g_ran != nullptr && *g_ran) (*g_ran)(ctx, status);
  return status;
}

// Terminate releases the method table's entries: it finds its own again.
int32_t driven_terminate(EngineContext* ctx, int32_t quiet) {
  ctx->methods->run_statements = g_run_statements;
  ctx->methods->terminate = g_terminate;
  return g_terminate(ctx, quiet);
}

// The module handler, then the run-statements entry of the method table it
// made replaced by the driver's (terminate too, to put them back).
int32_t driven_handler(EngineContext* ctx) {
  const int32_t status = g_handler(ctx);
  // When the handler fails, its status is passed on and the method table is left alone.
  if (status == 0 && ctx->methods != nullptr) {
    g_run_statements = ctx->methods->run_statements;
    ctx->methods->run_statements = &driven_run_statements;
    g_terminate = ctx->methods->terminate;
    ctx->methods->terminate = &driven_terminate;
  }
  return status;
}

}  // namespace

int run_korvel_fit(qor::Session& session, const std::string& library, const std::string& directory,
                   const std::string& program, const StatementsReached& reached) {
  // The temporary empty callback lives until this call returns, which is long enough for the
  // pointer kept to it.
  return run_korvel_fit(session, library, directory, program, reached, StatementsRan{});
}

int run_korvel_fit(qor::Session& session, const std::string& library, const std::string& directory,
                   const std::string& program, const StatementsReached& reached,
                   const StatementsRan& ran) {
  // A setup failure returns 1, the same value as one failed step, and the program is not run.
  if (!qor::assign_library(session, library, directory).empty()) return 1;
  qor::register_builtin_procedures();
  std::string error;
  qor::LoadedModule* module = session.load_module(qor::kEngineModule, &error);
  if (module == nullptr) return 1;
  g_handler = module->handler;
  g_reached = &reached;
  g_ran = &ran;
  module->handler = &driven_handler;
  const int failed = qor::run_program(session, program);
  // Put back so that later programs in this session reach the module's handler directly.
  module->handler = g_handler;
  g_reached = nullptr;
  g_ran = nullptr;
  return failed;
}

int run_korvel_fit_with_builder(qor::Session& session, const std::string& library,
                                const std::string& directory, const std::string& program,
                                const std::string& template_root, const BuilderReady& body) {
  return run_korvel_fit(session, library, directory, program, [&](EngineContext* ctx) {
    plot_builder_bind_drawing(&plot_run_diagnostics, &plot_run_fit_plots, &plot_run_surface);
    PlotBuilder* b = plot_builder_create(
        wqStringFromText(template_root.data(), static_cast<int32_t>(template_root.size())));
    // Without a builder the body is not called, and the program goes on to its run-statements
    // entry.
    if (b == nullptr) return;
    b->setters->set_parent(b, session.output().procedure_object());
    b->setters->set_design_state(b, ctx->model->design);
    b->setters->set_response_index(b, 0);
    body(b);
    // The builder lasts only for this callback, so body must not keep the pointer.
    plot_builder_destroy(b);
  });
}

}  // namespace kelvorin_test
