// The item methods that end with statement processing: release item (entry 6)
// and reset items (entry 13).
#include <cstring>

#include "engine/fit/fit_quantities.h"
#include "engine/kernel/pool.h"
#include "engine/methods.h"
#include "engine/output/item_set.h"
#include "engine/statements/statements.h"
#include "host/services.h"
#include "store/analysis_state.h"
#include "store/members.h"

namespace {

void mark_absent(EngineContext* ctx, int32_t code) {
  if (ctx->item_set != nullptr && code >= 0 && code < kItemSetMemberCodes) {
    ctx->item_set->present[code] = '0';
  }
}

// The analysis state forgets the quantity of a released member: its
// availability flag and its slot, so that the provider looks for it again.
void forget_quantity(EngineContext* ctx, int32_t code, bool shared) {
  AnalysisState* as = ctx->analysis;
  if (as == nullptr) return;
  uint8_t* a = as->available;
  auto clear = [a](int32_t flag) {
    if (a != nullptr) a[flag] = 0;
  };
  switch (code) {
    case kCodeParameters:
      clear(kFitParameters);
      as->parameters = nullptr;
      break;
    case kCodeCovariance:
      clear(kFitCovariance);
      as->covariance = nullptr;
      break;
    case kCodeXpX:
    case kCodeXpXY:
      if (code == kCodeXpX || shared) {
        clear(kFitXpX);
        as->xpx = nullptr;
      }
      if (code == kCodeXpXY || shared) {
        clear(kFitXpXY);
        as->xpxy = nullptr;
      }
      break;
    case kCodeHermite:
      clear(kFitHermite);
      if (as->estimability != nullptr) as->estimability->hermite = nullptr;
      break;
    case kCodeSweepDf:
      // The marks and the per-effect df array are statement processing's
      // own buffers, which the preparation of statements fills again: they
      // stay in place, only the flag is cleared.
      clear(kFitSweepDf);
      break;
    case kCodeFitInfo:
      clear(kFitFitInfo);
      break;
    case kCodeEffectMeans:
      clear(kFitEffectMeans);
      as->effect_means = nullptr;
      break;
    case kCodeContMeans:
      clear(kFitContMeans);
      as->cont_means = nullptr;
      break;
    case kCodeContMeansNM:
      clear(kFitContMeansNM);
      as->cont_means_nm = nullptr;
      break;
    case kCodeXpXI:
      clear(kFitXpXI);
      as->xpxi = nullptr;
      break;
    case kCodeDenDF:
      clear(kFitDenDF);
      break;
    case kCodeKRSatInfo:
      clear(kFitKRSatInfo);
      as->krsat_info = nullptr;
      break;
    case kCodeHessian:
      clear(kFitHessian);
      as->hessian = nullptr;
      break;
    case kCodeXpXChol:
      clear(kFitXpXChol);
      as->xpx_chol = nullptr;
      break;
    case kCodeYMean:
      clear(kFitYMean);
      as->ymean = nullptr;
      break;
    default:
      break;
  }
}

}  // namespace

int32_t engine_release_item(EngineContext* ctx, int32_t code) {
  ItemRecord* record = item_slot_for_kind(ctx, code);
  bool shared = false;
  if (record != nullptr && (code == kMemberXpX || code == kMemberXpXY)) {
    // XpX and XpXY may share one block: the released member lets go of it
    // without freeing it, and the other keeps it.
    const ItemRecord* other =
        item_slot_for_kind(ctx, code == kMemberXpX ? kMemberXpXY : kMemberXpX);
    if (other != nullptr && other->data != nullptr && other->data == record->data) {
      std::memset(record, 0, sizeof(ItemRecord));
      mark_absent(ctx, code);
      shared = true;
    }
  }
  if (record != nullptr && record->owned != 0) {
    void* block = code == kMemberSweepDf ? static_cast<void*>(record->byte_data)
                                         : static_cast<void*>(record->data);
    if (block != nullptr) {
      pool_free(ctx->item_pool, block);
    }
  }
  item_clear(ctx, code);
  mark_absent(ctx, code);
  forget_quantity(ctx, code, shared);
  return item_method_finish(ctx, 0);
}

int32_t engine_reset_items(EngineContext* ctx) {
  // Statement processing ends with its analysis state (its statement pool
  // goes with it); the state itself lives in the item pool, which is made
  // again below.
  if (ctx->analysis != nullptr) stmt_processing_end(ctx);
  if (ctx->item_pool != nullptr) {
    wqPoolDestroy(ctx->item_pool);
    ctx->item_pool = nullptr;
  }
  HostTask* main_task = host_main_task();
  if (wqPoolCreate(&ctx->item_pool, nullptr, 1024, kPoolEngine,
                   main_task != nullptr ? main_task->task_pool : nullptr) != 0) {
    return 1;
  }
  item_clear_all(ctx);
  ctx->analysis = nullptr;
  return item_method_finish(ctx, 0);
}
