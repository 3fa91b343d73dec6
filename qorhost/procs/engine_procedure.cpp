#include "qorhost/procs/engine_procedure.h"

#include <algorithm>
#include <cstring>

#include "host/step_abort.h"
#include "qorhost/output/output_system.h"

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
  return ctx;
}

void* task_zeroed(Session& s, int64_t bytes) {
  void* block = s.task_pool()->allocate(bytes, kAllocZeroed);
  if (block == nullptr) throw boundary::StepAbort{kHostErrorOutOfMemory};
  return block;
}

void engine_stop(EngineContext* ctx) {
  if (ctx != nullptr && ctx->methods != nullptr && ctx->methods->terminate != nullptr) {
    ctx->methods->terminate(ctx, 0);
  }
}

}  // namespace qor
