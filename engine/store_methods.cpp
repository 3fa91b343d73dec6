// The store methods of the method table: store section (entry 3), commit
// items (entry 9) and save full model (entry 16). Each hands the store work
// to the store routines and decides the order, the preconditions and the
// status the calling procedure sees; each ends by ending the step when the
// output store's worst status has reached 1012.
#include <algorithm>
#include <cstring>

#include "engine/fit/fit_quantities.h"
#include "engine/kernel/memory.h"
#include "engine/methods.h"
#include "engine/statements/statements.h"
#include "host/services.h"
#include "store/by_groups.h"
#include "store/item_store_handle.h"
#include "store/members.h"
#include "store/show/show_work.h"
#include "store/store_info.h"
#include "store/var_info.h"

namespace {

// Store-section codes.
enum SectionCode : int32_t {
  kSectionInStoreInfo = 1,
  kSectionOutStoreInfo = 2,
  kSectionNextByGroup = 3,
  kSectionRestart = 4,
  kSectionReopenInput = 5,
  kSectionEnvironment = 6,
  kSectionPercentiles = 7,
  kSectionModelCore = 8,
  kSectionModelEffects = 9,
  kSectionByVarInfo = 10,
  kSectionByValues = 11,
  kSectionByBuffers = 12,
  kSectionProgram = 13,
  kSectionWriteVariables = 14,
  kSectionReadVariables = 15,
  kSectionFormats = 16,
  kSectionResetFitInfo = 17,
  kSectionFullModel = 18,
};

// The members commit items writes from the engine's slots, in order; XpXY
// takes XpX's place when its slot holds a record.
constexpr int32_t kCommitOrder[] = {kMemberDenDF,     kMemberEffectMeans, kMemberContMeansNM,
                                    kMemberContMeans, kMemberParameters,  kMemberXpX,
                                    kMemberXpXI,      kMemberHessian,     kMemberCovariance,
                                    kMemberHermite,   kMemberXpXChol,     kMemberYMean};

// The sections commit items writes through the member writer with an
// otherwise empty request, in order.
constexpr int32_t kCommitSections[] = {kMemberModelCore, kMemberContVars, kMemberClassVars,
                                       kMemberRoleVars};

// Members whose presence in the store spares commit items the Hermite basis.
constexpr int32_t kHermiteSources[] = {kMemberHermite, kMemberXpX, kMemberXpXY, kMemberHessian};

// Every store method ends the same way.
int32_t finish(EngineContext* ctx, int32_t status) { return item_method_finish(ctx, status); }

int32_t zero_or_3(int32_t r) { return r == 0 ? 0 : 3; }

ItemStoreHandle* input_store(EngineContext* ctx) {
  return ctx->model != nullptr ? ctx->model->in_store : nullptr;
}
ItemStoreHandle* output_store(EngineContext* ctx) {
  return ctx->model != nullptr ? ctx->model->out_store : nullptr;
}

// Opens the output store from the procedure's store option when there is
// none yet: false when that failed.
bool open_output_if_needed(EngineContext* ctx) {
  if (output_store(ctx) != nullptr) return true;
  return store_open_output(ctx, -1, nullptr) == 0;
}

// Writes the member of one engine slot when the slot holds a record with a
// count above 0 whose block it owns and that is not written yet. A failed
// write ends the step.
void commit_member(EngineContext* ctx, const ModelDescription* model, int32_t code) {
  ItemRecord* record = item_slot_for_kind(ctx, code);
  if (record == nullptr || record->owned == 0 || record->written != 0) return;
  ItemRequest request{};
  item_element_count(code, model, code == kMemberYMean ? 1 : item_parameter_count(ctx), &request);
  if (request.count <= 0) return;
  request.op = kItemOpWrite;
  request.data = record->data;
  if (store_write_member(ctx, &request) != 0) wqErrorRaise(kHostErrorStoreOrOption, 0);
  record->written = 1;
}

// Whether the store holds any member the Hermite basis can be had from.
bool store_holds_hermite_source(EngineContext* ctx) {
  for (const int32_t code : kHermiteSources) {
    ItemRequest query{};
    query.op = kItemOpQuery;
    query.code = static_cast<uint32_t>(code);
    store_query_member(ctx, &query);
    if (query.found != 0) return true;
  }
  return false;
}

// Asks the fit-quantity provider for the Hermite basis of the current
// model, which its put item hands to the output store.
void ensure_hermite(EngineContext* ctx) {
  const DesignState* design = ctx->model->design;
  const bool compute =
      ctx->no_data_pass == 0 && design->source != nullptr && design->source->data_set != nullptr;
  // Its result is not looked at: a stored model without the basis can
  // still be used, the reading procedure derives it again.
  fit_quantity_ensure(ctx, kCodeHermite, compute);
}

// Commit items on an open output store with a model, its members in the
// commit order: 0, or
// 3 when a section write failed (the store is then not marked).
int32_t commit_model(EngineContext* ctx, ModelDescription* model) {
  FittedModel* fm = ctx->model;
  for (int32_t code : kCommitOrder) {
    if (code == kMemberXpX && item_slot_for_kind(ctx, kMemberXpXY) != nullptr) code = kMemberXpXY;
    commit_member(ctx, model, code);
  }
  if (fm->sample_fetch != nullptr) {
    const int32_t n = ctx->analysis != nullptr ? ctx->analysis->parm_count : model->column_count;
    double* buffer =
        n > 0
            ? static_cast<double*>(engine_alloc(ctx, ctx->item_pool, int64_t{8} * n, kAllocZeroed))
            : nullptr;
    if (store_write_parm_sample(ctx, buffer) != 0) return 3;
  }
  if (store_io_fit_info(ctx, fm->fit_info, kStoreModeWrite) != 0) return 3;
  if (store_io_parm_names(ctx, kStoreModeWrite) != 0) return 3;
  if (store_io_krsat_info(ctx, kStoreModeWrite) != 0) return 3;
  for (const int32_t code : kCommitSections) {
    ItemRequest request{};
    request.op = kItemOpWrite;
    request.code = static_cast<uint32_t>(code);
    if (store_write_member(ctx, &request) != 0) return 3;
  }
  if (const ItemRecord* df = item_slot_for_kind(ctx, kMemberSweepDf);
      df != nullptr && df->byte_data != nullptr) {
    ItemRequest request{};
    request.op = kItemOpWrite;
    request.code = kMemberSweepDf;
    request.count = df->count;
    request.elem_size = 1;
    request.data = df->byte_data;
    if (store_write_member(ctx, &request) != 0) return 3;
  }
  if (ctx->formats_written == 0 && store_io_formats(ctx, model, kStoreModeWrite) != 0) return 3;
  if (fm->zi_model != nullptr && store_io_zero_inflation(ctx, kStoreModeWrite) != 0) return 3;
  const ItemRecord* hermite = item_slot_for_kind(ctx, kMemberHermite);
  if ((hermite == nullptr || hermite->data == nullptr) && !store_holds_hermite_source(ctx)) {
    ensure_hermite(ctx);
  }
  return 0;
}

}  // namespace

int32_t engine_store_section(EngineContext* ctx, int32_t code) {
  if (code < kSectionInStoreInfo || code > kSectionFullModel) return finish(ctx, 2);
  FittedModel* fm = ctx->model;
  ItemStoreHandle* in = input_store(ctx);
  switch (code) {
    case kSectionInStoreInfo:
    case kSectionReopenInput:
    case kSectionEnvironment:
    case kSectionPercentiles:
    case kSectionModelCore:
    case kSectionModelEffects:
    case kSectionByVarInfo:
    case kSectionByValues:
    case kSectionByBuffers:
    case kSectionReadVariables:
    case kSectionFullModel:
      if (in == nullptr) return finish(ctx, 2);
      break;
    default:
      break;
  }
  int32_t status = 0;
  switch (code) {
    case kSectionInStoreInfo:
      status = zero_or_3(store_emit_info_table(ctx, in));
      break;
    case kSectionOutStoreInfo:
      if (output_store(ctx) == nullptr) store_open_output(ctx, -1, nullptr);
      status = output_store(ctx) == nullptr
                   ? 2
                   : zero_or_3(store_emit_info_table(ctx, output_store(ctx)));
      break;
    case kSectionNextByGroup:
      status = zero_or_3(store_next_by_group(ctx));
      break;
    case kSectionRestart:
      status = stmt_processing_restart(ctx);
      break;
    case kSectionReopenInput:
      status = zero_or_3(store_open(in, kStoreModeRead));
      break;
    case kSectionEnvironment:
      status = zero_or_3(store_read_environment(ctx));
      break;
    case kSectionPercentiles:
      status = zero_or_3(store_io_percentiles(ctx, nullptr, 0, kStoreModeRead));
      break;
    case kSectionModelCore:
      status = zero_or_3(store_read_model_core(ctx, nullptr));
      break;
    case kSectionModelEffects:
      status = zero_or_3(store_read_model_effects(ctx));
      break;
    case kSectionByVarInfo:
      status = zero_or_3(store_emit_by_var_table(ctx));
      break;
    case kSectionByValues:
      status = zero_or_3(store_read_by_values(ctx));
      break;
    case kSectionByBuffers:
      status = zero_or_3(store_alloc_by_buffers(ctx));
      break;
    case kSectionProgram:
      status = show_emit_store_info(ctx, nullptr, nullptr);
      break;
    case kSectionWriteVariables:
      // Without a store option there is no output store to write to, and
      // nothing is asked of this request.
      if (output_store(ctx) == nullptr) store_open_output(ctx, -1, nullptr);
      status = output_store(ctx) == nullptr
                   ? 0
                   : zero_or_3(store_io_variables(ctx, output_store(ctx), kStoreModeWrite));
      break;
    case kSectionReadVariables:
      status = zero_or_3(store_io_variables(ctx, in, kStoreModeRead));
      break;
    case kSectionFormats:
      status = zero_or_3(store_io_formats(ctx, nullptr, kStoreModeRead));
      break;
    case kSectionResetFitInfo:
      if (fm == nullptr) {
        status = 2;
      } else {
        if (fm->fit_info != nullptr) fit_info_reset(fm->fit_info);
        status = 0;
      }
      break;
    case kSectionFullModel:
      status = zero_or_3(store_read_full_model(ctx));
      break;
    default:
      status = 2;
      break;
  }
  return finish(ctx, status);
}

int32_t engine_commit_items(EngineContext* ctx) {
  if (ctx->model == nullptr || input_store(ctx) != nullptr) return finish(ctx, 0);
  if (output_store(ctx) == nullptr) {
    if (store_open_output(ctx, -1, nullptr) != 0) {
      ItemStoreHandle* out = output_store(ctx);
      if (out != nullptr) ctx->worst_status = std::max(ctx->worst_status, out->worst_status);
      return finish(ctx, 3);
    }
    if (output_store(ctx) == nullptr) return finish(ctx, 3);
  }
  ItemStoreHandle* out = output_store(ctx);
  int32_t status = 0;
  bool began = false;
  if (store_write_environment(ctx) != 0) {
    status = 3;
  } else if (ModelDescription* model = store_current_model(ctx); model != nullptr) {
    if (ctx->analysis == nullptr) {
      // Its result is not looked at: commit needs only the parameter count
      // and the statement pool the analysis state brings.
      stmt_processing_begin(ctx, 0);
      began = true;
    }
    status = commit_model(ctx, model);
    if (status == 0) {
      out->group_committed = 1;
      out->any_committed = 1;
    }
  }
  if (began) {
    stmt_processing_end(ctx);
    ctx->analysis = nullptr;
  }
  ctx->worst_status = std::max(ctx->worst_status, out->worst_status);
  return finish(ctx, status);
}

int32_t engine_save_full_model(EngineContext* ctx, ModelDescription* model) {
  if (ctx->model == nullptr || ctx->full_model_saved != 0 || input_store(ctx) != nullptr) {
    return finish(ctx, 0);
  }
  if (!open_output_if_needed(ctx) || output_store(ctx) == nullptr) return finish(ctx, 3);
  ctx->model->full_model = model;
  if (model == nullptr) return finish(ctx, 3);
  return finish(ctx, zero_or_3(store_write_full_model(ctx)));
}
