// The item methods that end with statement processing: release item (entry 6)
// and reset items (entry 13).
#include <cstring>

#include "engine/kernel/pool.h"
#include "engine/methods.h"
#include "engine/output/item_set.h"
#include "host/services.h"
#include "store/members.h"

namespace {

void mark_absent(EngineContext* ctx, int32_t code) {
  if (ctx->item_set != nullptr && code >= 0 && code < kItemSetMemberCodes) {
    ctx->item_set->present[code] = '0';
  }
}

}  // namespace

int32_t engine_release_item(EngineContext* ctx, int32_t code) {
  ItemRecord* record = item_slot_for_kind(ctx, code);
  if (record != nullptr && (code == kMemberXpX || code == kMemberXpXY)) {
    // XpX and XpXY may share one block: the released member lets go of it
    // without freeing it, and the other keeps it.
    const ItemRecord* other =
        item_slot_for_kind(ctx, code == kMemberXpX ? kMemberXpXY : kMemberXpX);
    if (other != nullptr && other->data != nullptr && other->data == record->data) {
      std::memset(record, 0, sizeof(ItemRecord));
      mark_absent(ctx, code);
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
  // The availability flags of the statement processing's own quantities are
  // forgotten by statement processing when it is built on this method.
  return item_method_finish(ctx, 0);
}

int32_t engine_reset_items(EngineContext* ctx) {
  // Statement processing ends with its analysis state; the state itself lives
  // in the item pool, which is made again below.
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
