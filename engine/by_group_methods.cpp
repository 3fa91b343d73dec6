// The methods that step through BY groups and models: open stores (entry 1),
// next BY group (entry 8), variable attributes (entry 11), begin item set
// (entry 14) and prepare model (entry 15).
#include <algorithm>
#include <cstring>

#include "engine/kernel/pool.h"
#include "engine/methods.h"
#include "engine/output/item_set.h"
#include "engine/statements/statements.h"
#include "host/binding.h"
#include "host/message_numbers.h"
#include "host/services.h"
#include "store/by_groups.h"
#include "store/item_store_handle.h"
#include "store/members.h"
#include "store/var_info.h"

namespace {

constexpr int32_t kPoolFlags = 0x4004;

HostTaskPool* main_task_pool() {
  HostTask* t = host_main_task();
  return t != nullptr ? t->task_pool : nullptr;
}

// Every store method ends the same way: a store whose worst status reached
// 1012 ends the step.
void check_output_store(EngineContext* ctx) {
  const FittedModel* model = ctx->model;
  if (model != nullptr && model->out_store != nullptr &&
      model->out_store->worst_status >= kHostErrorStoreOrOption) {
    wqErrorRaise(kHostErrorStoreOrOption, 0);
  }
}

// Destroys a pool and makes it again; false when it cannot be made.
bool renew_pool(HostPool*& pool) {
  if (pool != nullptr) {
    wqPoolDestroy(pool);
    pool = nullptr;
  }
  return wqPoolCreate(&pool, nullptr, 1024, kPoolFlags, main_task_pool()) == 0 && pool != nullptr;
}

}  // namespace

int32_t engine_open_stores(EngineContext* ctx, int32_t selector, int32_t strict) {
  // The method's third argument is the strict flag: a refused or failed store
  // gives 10 without it and ends the step with it.
  auto failed = [&]() {
    if (strict == 0) return 10;
    wqErrorRaise(kHostErrorStoreOrOption, 0);
  };
  int32_t status = 0;
  if (store_open_output(ctx, selector, nullptr) != 0 || store_write_environment(ctx) != 0) {
    status = failed();
  }
  check_output_store(ctx);
  return status;
}

int32_t engine_var_attributes(EngineContext* ctx, ItemStoreHandle* store, VarInfoRecord* info,
                              ModelVariable* variable, int32_t mode, int32_t flag) {
  const int32_t r = store_codec_var_info(store, info, variable, mode, flag);
  check_output_store(ctx);
  return r;
}

int32_t engine_begin_item_set(EngineContext* ctx, int32_t n) {
  if (ItemSet* set = ctx->item_set;
      set != nullptr && ctx->methods != nullptr && ctx->methods->release_item != nullptr) {
    for (int32_t c = 0; c < kItemSetMemberCodes; ++c) {
      if (set->present[c] != '0') ctx->methods->release_item(ctx, c);
    }
  }
  ctx->item_set = nullptr;
  if (!renew_pool(ctx->model_pool)) return 1;
  if (n < 0) return 0;
  auto* set = static_cast<ItemSet*>(
      pool_alloc(ctx->model_pool, static_cast<int64_t>(sizeof(ItemSet)), kAllocZeroed));
  ctx->last_allocation = set;
  if (set == nullptr) return 1;
  std::memset(set->present, '0', sizeof set->present);
  if (n > 0) {
    set->id_vars = static_cast<VariableDescriptor**>(pool_alloc(
        ctx->model_pool, static_cast<int64_t>(n) * sizeof(VariableDescriptor*), kAllocZeroed));
    set->id_values = static_cast<ItemSetIdValue*>(pool_alloc(
        ctx->model_pool, static_cast<int64_t>(n) * sizeof(ItemSetIdValue), kAllocZeroed));
    ctx->last_allocation = set->id_values;
    if (set->id_vars == nullptr || set->id_values == nullptr) return 1;
    set->id_var_count = n;
  }
  ctx->item_set = set;
  return 0;
}

int32_t engine_next_by_group(EngineContext* ctx) {
  ctx->by_group_noted = 0;
  FittedModel* model = ctx->model;
  if (model != nullptr && model->sample_fetch != nullptr) {
    wqThunkFree(reinterpret_cast<void*>(model->sample_fetch));
    model->sample_fetch = nullptr;
  }
  if (ctx->model_pool != nullptr) {
    wqPoolDestroy(ctx->model_pool);
    ctx->model_pool = nullptr;
  }
  ctx->item_set = nullptr;

  int32_t status = 0;
  ItemStoreHandle* in = model != nullptr ? model->in_store : nullptr;
  ItemStoreHandle* out = model != nullptr ? model->out_store : nullptr;
  if (in != nullptr) {
    const int32_t r = store_next_by_group(ctx);
    if (r == 7) {
      status = 15;
    } else if (r != 0) {
      status = 3;
    } else if (in->by_var_count > 0 && in->by_dir != nullptr && in->model_dir == nullptr) {
      status = 13;
      if (in->quiet == 0) {
        wqMessageIssue(kMessageGroupEngine, kMsgStoredModelMissing, in->name_length, in->full_name);
        in->worst_status = std::max(in->worst_status, int32_t{4});
        ctx->by_group_noted = 1;
      }
    } else {
      ++ctx->by_groups_done;
    }
  } else if (out != nullptr) {
    const int32_t r = store_next_by_group(ctx);
    if (r == 0) {
      ++ctx->by_groups_done;
    } else {
      status = r == 7 ? 15 : 3;
    }
  } else {
    // A fit without stores counts its groups too: the scoring code of each
    // group takes the group's number into its labels, which must differ
    // from one group's code to the next.
    ++ctx->by_groups_done;
  }
  if (out != nullptr) out->group_committed = 0;
  if (ctx->analysis != nullptr) stmt_processing_end(ctx);
  if (status == 0 || status == 13) {
    // After the input store's last group the walk is over: no group follows
    // to make pools for, and the group's pools serve until the step ends.
    const bool group_follows = in == nullptr || in->by_dir != nullptr;
    const bool renewed =
        !group_follows || (renew_pool(ctx->item_pool) && renew_pool(ctx->store_pool));
    // The member slots pointed into the old pools: cleared as reset items
    // clears them, whether or not the new pools could be made.
    item_clear_all(ctx);
    if (!renewed) {
      // No group runs without its pools: the step ends here, naming why,
      // rather than go on with the previous group's freed members.
      // The message names the group whose BY line the listing shows last
      // (the store's By.n), or the model of a step without BY groups.
      ctx->analysis = nullptr;
      const ItemStoreHandle* by = in != nullptr ? in : out;
      if (by != nullptr && by->by_var_count > 0) {
        wqMessageIssue(kMessageGroupEngine, kMsgByGroupPoolsOutOfMemory, by->by_number);
      } else {
        wqMessageIssue(kMessageGroupEngine, kMsgModelPoolsOutOfMemory);
      }
      wqErrorRaise(kHostErrorOutOfMemory, 0);
    }
  }
  ctx->analysis = nullptr;
  ctx->item_set = nullptr;
  check_output_store(ctx);
  return status;
}

int32_t engine_prepare_model(EngineContext* ctx) {
  // Begin statement processing makes the AnalysisState in the item pool
  // when there is none.
  return stmt_processing_begin(ctx, 1);
}
