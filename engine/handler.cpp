// The module handler: builds the engine context's pools and, once per
// context, its method table, fitted model and caller record.
#include <cstddef>
#include <cstring>

#include "engine/fit/fit_quantities.h"
#include "engine/kernel/memory.h"
#include "engine/methods.h"
#include "engine/module.h"
#include "engine/statements/statements.h"
#include "host/missing.h"
#include "host/services.h"
#include "inference/inference_record.h"
#include "store/members.h"

const double kDefaultTolerances[kToleranceCount] = {
    1e-13,
    1.3407807929942596e154,  // square root of the largest double
    -1e20,
    709.782712893384,       // natural logarithm of the largest double
    -708.3964185,           // natural logarithm of the smallest normal double
    1.110223024625157e-12,  // 5000 times the machine epsilon
    1.110223024625157e-12,
    1.110223024625157e-12,
    1.110223024625157e-12,
    1e-8,
    1e-4,
};

int32_t engine_reset_fit_info(EngineContext* /*ctx*/, FitInfoRecord* record) {
  fit_info_reset(record);
  return 0;
}

int32_t engine_return_zero(EngineContext* /*ctx*/) { return 0; }

namespace {

template <class Fn>
int32_t make_entry(Fn function, Fn* slot, HostTaskPool* pool) {
  return wqThunkCreate(reinterpret_cast<void*>(function), reinterpret_cast<void**>(slot), pool,
                       host_module_handle());
}

// Fills the 17 entries with host-callable thunks. Returns nonzero when the host
// could not make one.
int32_t fill_method_entries(EngineMethodTable* m, HostTaskPool* pool) {
  int32_t failed = 0;
  failed |= make_entry(&engine_terminate, &m->terminate, pool);
  failed |= make_entry(&engine_open_stores, &m->open_stores, pool);
  failed |= make_entry(&engine_item_request, &m->item_request, pool);
  failed |= make_entry(&engine_store_section, &m->store_section, pool);
  failed |= make_entry(&engine_run_statements, &m->run_statements, pool);
  failed |= make_entry(&engine_put_item, &m->put_item, pool);
  failed |= make_entry(&engine_release_item, &m->release_item, pool);
  failed |= make_entry(&engine_return_zero, &m->return_zero, pool);
  failed |= make_entry(&engine_next_by_group, &m->next_by_group, pool);
  failed |= make_entry(&engine_commit_items, &m->commit_items, pool);
  failed |= make_entry(&engine_insert_effect, &m->insert_effect, pool);
  failed |= make_entry(&engine_var_attributes, &m->var_attributes, pool);
  failed |= make_entry(&engine_reset_fit_info, &m->reset_fit_info, pool);
  failed |= make_entry(&engine_reset_items, &m->reset_items, pool);
  failed |= make_entry(&engine_begin_item_set, &m->begin_item_set, pool);
  failed |= make_entry(&engine_prepare_model, &m->prepare_model, pool);
  failed |= make_entry(&engine_save_full_model, &m->save_full_model, pool);
  return failed;
}

}  // namespace

int32_t engine_module_handler(EngineContext* ctx) {
  HostTask* main_task = host_main_task();
  HostTaskPool* parent = main_task != nullptr ? main_task->task_pool : nullptr;

  if (wqPoolCreate(&ctx->engine_pool, nullptr, 1024, kPoolEngine, parent) != 0 ||
      wqPoolCreate(&ctx->item_pool, nullptr, 1024, kPoolEngine, parent) != 0 ||
      wqPoolCreate(&ctx->store_pool, nullptr, 1024, kPoolEngine, parent) != 0) {
    return 1;
  }

  // The fit-quantity provider begins statement processing when it is asked
  // for a quantity before the statements have run.
  fit_quantity_bind_begin(&stmt_processing_begin);

  KernelInterface* kernel = module_kernel();
  const NamedPoolParams params{};
  ctx->named_pool = kernel->named_pool_create(kernel, &params, 0, "PQT WQ pool");
  if (ctx->named_pool == nullptr) {
    return 1;
  }

  if (ctx->methods == nullptr) {
    ctx->methods = engine_alloc_record<EngineMethodTable>(ctx, ctx->engine_pool, kAllocZeroed);
  }
  if (ctx->model == nullptr) {
    ctx->model = engine_alloc_record<FittedModel>(ctx, ctx->engine_pool, kAllocZeroed);
    ctx->model->fit_info = engine_alloc_record<FitInfoRecord>(ctx, ctx->engine_pool, kAllocUninit);
    engine_reset_fit_info(ctx, ctx->model->fit_info);
    std::memcpy(ctx->model->tolerances, kDefaultTolerances, sizeof(kDefaultTolerances));
  }
  if (ctx->caller == nullptr) {
    ctx->caller = engine_alloc_record<CallerInfo>(ctx, ctx->engine_pool, kAllocZeroed);
  }
  // A fresh inference record on every call. A failed allocation takes the
  // out-of-memory path like every other; a NULL record would only fail later.
  ctx->inference = engine_alloc_record<InferenceRecord>(ctx, ctx->engine_pool, kAllocZeroedShort);

  ctx->link_power = missing::ordinary();
  ctx->alpha = missing::ordinary();
  std::memset(&ctx->code_label_counter, 0,
              sizeof(EngineContext) - offsetof(EngineContext, code_label_counter));

  if (ctx->methods != nullptr && ctx->model != nullptr &&
      fill_method_entries(ctx->methods, parent) == 0) {
    return 0;
  }
  engine_terminate(ctx, 0);
  return 1;
}
