#include "qorhost/procs/engine_procedure.h"

#include <algorithm>
#include <cstring>

#include "qorhost/output/output_system.h"
#include "qorhost/parser/postfit_binding.h"

namespace qor {

EngineContext* engine_start(StepRun& run, const std::string& procedure_name) {
  Session& s = run.session;
  std::string error;
  LoadedModule* module = s.load_module(kEngineModule, &error);
  if (module == nullptr) {
    s.issue_message(kGroupHost, kMsgModuleLoadFailed, kEngineModule, error.c_str());
    run.failed = true;
    return nullptr;
  }
  auto* ctx = static_cast<EngineContext*>(
      s.task_pool()->allocate(static_cast<int64_t>(sizeof(EngineContext)), kAllocZeroed));
  if (ctx == nullptr) {
    s.issue_message(kGroupHostError, kHostErrorOutOfMemory);
    run.failed = true;
    return nullptr;
  }
  const int32_t status = module->handler(ctx);
  if (status != 0) {
    s.issue_message(kGroupHost, kMsgHandlerFailed, kEngineModule, status);
    run.failed = true;
    return nullptr;
  }
  CallerInfo* caller = ctx->caller;
  const size_t n = std::min(procedure_name.size(), sizeof(caller->procedure_name));
  std::memcpy(caller->procedure_name, procedure_name.data(), n);
  caller->procedure_name_length = static_cast<int32_t>(n);
  std::memcpy(caller->path_prefix, procedure_name.data(), n);
  caller->path_prefix_length = static_cast<int32_t>(n);
  caller->output = s.output().procedure_object();
  // Plots are drawn when the host's graphics are on (option GRAPHICS, on by
  // default); the engine's statement checks switch them off per statement.
  ctx->graphics = s.output().graphics_on() ? 1 : 0;
  return ctx;
}

namespace {
BindingObserver& binding_observer() {
  static BindingObserver observer;
  return observer;
}
}  // namespace

void set_binding_observer(BindingObserver observer) { binding_observer() = std::move(observer); }

bool bind_statement_effects(Session& s, const ModelDescription* model,
                            EffectSpec* const* stored_specs) {
  HostTask* task = s.main_task();
  if (task == nullptr || task->statements == nullptr) return true;
  const parser::ZeroedAllocator allocate = [&s](size_t bytes) -> void* {
    return s.task_pool()->allocate(static_cast<int64_t>(std::max<size_t>(bytes, 1)), kAllocZeroed);
  };
  if (bind_postfit_statements(task->statements->first, model, stored_specs, allocate)) {
    if (binding_observer()) binding_observer()(task->statements->first, model);
    return true;
  }
  s.issue_message(kGroupHostError, kHostErrorOutOfMemory);
  return false;
}

void engine_stop(EngineContext* ctx) {
  if (ctx != nullptr && ctx->methods != nullptr && ctx->methods->terminate != nullptr) {
    ctx->methods->terminate(ctx, 0);
  }
}

}  // namespace qor
