// The 17 methods of the engine method table, the handler's companion routines
// and the terminate sequence.
#pragma once

#include <cstdint>

#include "host/engine_records.h"

int32_t engine_terminate(EngineContext* ctx, int32_t quiet);
// Entry 7: does nothing and returns 0.
int32_t engine_return_zero(EngineContext* ctx);
int32_t engine_open_stores(EngineContext* ctx, int32_t selector, int32_t strict);
int32_t engine_item_request(EngineContext* ctx, ItemRequest* request);
int32_t engine_store_section(EngineContext* ctx, int32_t code);
int32_t engine_run_statements(EngineContext* ctx, const char* kind_name);
int32_t engine_put_item(EngineContext* ctx, int32_t code, void* data, int32_t tag);
int32_t engine_release_item(EngineContext* ctx, int32_t code);
int32_t engine_next_by_group(EngineContext* ctx);
int32_t engine_commit_items(EngineContext* ctx);
int32_t engine_insert_effect(EngineContext* ctx, ModelEffect* effect, int32_t position,
                             int32_t with_names);
int32_t engine_var_attributes(EngineContext* ctx, ItemStoreHandle* store, VarInfoRecord* info,
                              ModelVariable* variable, int32_t mode, int32_t flag);
int32_t engine_reset_fit_info(EngineContext* ctx, FitInfoRecord* record);
int32_t engine_reset_items(EngineContext* ctx);
int32_t engine_begin_item_set(EngineContext* ctx, int32_t n);
int32_t engine_prepare_model(EngineContext* ctx);
int32_t engine_save_full_model(EngineContext* ctx, ModelDescription* model);

// Runs every statement of one keyword (a prefix of it is enough) inside that
// keyword's output group; 9 when the name matches no keyword.
int32_t stmt_run_kind(EngineContext* ctx, AnalysisState* as, const char* kind_name);

// The handler's default tolerances, in stored order.
extern const double kDefaultTolerances[kToleranceCount];
