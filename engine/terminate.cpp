// The terminate sequence: puts back what the engine changed in the host,
// closes the item stores, reports, releases everything the engine owns and
// zeroes the context.
#include <algorithm>
#include <cstring>

#include "engine/kernel/text_case.h"
#include "engine/methods.h"
#include "host/services.h"
#include "scoring/code_report.h"
#include "scoring/score_by_groups.h"
#include "store/members.h"

namespace {

// Shuts the engine down through engine_terminate, which calls the helpers above it in a fixed
// order. Host-side changes are undone first, then the environment is written while the output
// store is still open, and only then are the stores closed. Reports follow the stores, and the
// pools, trees and extension go last, before the context is zeroed. The helpers share the context:
// the store closers raise its worst_status, and released pointers are mostly set to null on the
// way.
void restore_titles(EngineContext* ctx) {
  if (ctx->byline_title_number == 0) {
    return;
  }
  wqLineListSet(ctx->title_list, 1, nullptr, 0);
  for (int32_t i = 1; i <= ctx->saved_title_count; ++i) {
    wqLineListSet(ctx->title_list, i, ctx->saved_title_texts[i - 1],
                  ctx->saved_title_lengths[i - 1]);
  }
}

void close_procedure_output(EngineContext* ctx) {
  ProcedureOutput* out = ctx->procedure_output;
  if (out == nullptr) {
    return;
  }
  if (ProcedureOutputInner* inner = out->inner; inner != nullptr) {
    // The inner handle is cleared under the lock when there is one, and the lock is released
    // before destroy runs on its owner.
    if (inner->lock != nullptr) {
      inner->lock->acquire(inner->lock, 1, 1);
      inner->handle = nullptr;
      inner->lock->release(inner->lock);
    } else {
      inner->handle = nullptr;
    }
    inner->destroy(inner);
  }
  ctx->procedure_output = nullptr;
  if (out->iface != nullptr) {
    ProcedureOutputInterface* iface = out->iface;
    out->iface = nullptr;
    iface->release(iface);
  }
}

// Takes the address of a pointer field, so one helper serves fields of different types; the field
// is nulled, which makes a second call harmless.
void release_entry(void* entry_slot) {
  void** slot = static_cast<void**>(entry_slot);
  if (*slot != nullptr) {
    wqThunkFree(*slot);
    *slot = nullptr;
  }
}

void release_method_entries(EngineContext* ctx) {
  if (ctx->methods != nullptr) {
    // Walks the method table as a plain array, so it must stay at least kMethodCount pointer-sized
    // entries with nothing in between.
    auto** entries = reinterpret_cast<void**>(ctx->methods);
    for (int i = 0; i < kMethodCount; ++i) {
      release_entry(&entries[i]);
    }
  }
  if (ctx->model != nullptr) {
    release_entry(&ctx->model->sample_fetch);
    release_entry(&ctx->model->by_group_callback);
  }
}

void close_input_store(EngineContext* ctx, ItemStoreHandle* store) {
  store_close(store, kStoreKeep);
  if (store->read_pool != nullptr) {
    wqPoolDestroy(store->read_pool);
    store->read_pool = nullptr;
  }
  // Read after the close, so a status the close records in the handle counts too. The handle
  // therefore must not live in its own read_pool.
  ctx->worst_status = std::max(ctx->worst_status, store->worst_status);
}

void close_output_store(EngineContext* ctx, ItemStoreHandle* store, int32_t quiet) {
  ctx->worst_status = std::max(ctx->worst_status, store->worst_status);
  // With BY variables one committed group is enough; without them group_committed decides. For
  // example, any_committed 1 and group_committed 0 keeps a store with by_var_count 2 but discards
  // one with 0.
  const bool keep =
      (store->by_var_count != 0 && store->any_committed != 0) || store->group_committed != 0;

  if (quiet == 0) {
    const CallerInfo* caller = ctx->caller;
    const int32_t name_length = caller != nullptr ? caller->procedure_name_length : 0;
    if (store->scratch != nullptr && name_length > 0) {
      // The shortest of the three lengths bounds the copy: a name of 8 with a scratch_size of 5
      // copies 5 bytes. No terminator is written, so n travels with the text.
      const int32_t n = std::min(
          {name_length, store->scratch_size, static_cast<int32_t>(sizeof(caller->procedure_name))});
      std::memcpy(store->scratch, caller->procedure_name, static_cast<size_t>(n));
      text_upcase_in_place(store->scratch, n);
      wqMessageIssue(kMessageGroupEngine,
                     keep ? kMsgStoreSavedByProcedure : kMsgStoreDiscardedByProcedure, n,
                     store->scratch, store->name_length, store->full_name);
    } else {
      wqMessageIssue(kMessageGroupEngine, keep ? kMsgStoreSaved : kMsgStoreDiscarded,
                     store->name_length, store->full_name);
    }
  }

  HostTask* task = host_current_task();
  HostSymbolTable* symbols = wqSymbolTableGet(task != nullptr ? task->task_pool : nullptr);
  // A discarded store clears the symbol, so it does not go on naming an earlier store.
  if (keep) {
    wqSymbolSetText(symbols, "PQTISTORELAST", 13, store->full_name, store->name_length, 70, 0);
  } else {
    wqSymbolClear(symbols, "PQTISTORELAST", 13, 78, 1, 0);
  }

  store_close(store, keep ? kStoreKeep : kStoreDiscard);
  if (store->read_pool != nullptr) {
    wqPoolDestroy(store->read_pool);
    store->read_pool = nullptr;
  }
}

void destroy_pool(HostPool*& pool) {
  if (pool != nullptr) {
    wqPoolDestroy(pool);
    pool = nullptr;
  }
}

}  // namespace

// A nonzero quiet drops the store message and both reports, but every release still happens.
int32_t engine_terminate(EngineContext* ctx, int32_t quiet) {
  restore_titles(ctx);

  if (ctx->by_reader != nullptr) {
    wqReaderClose(ctx->by_reader);
    ctx->by_reader = nullptr;
  }

  close_procedure_output(ctx);

  if (ctx->sample_diff_file != nullptr) {
    wqUtilFileClose(ctx->sample_diff_file, 1);
    ctx->sample_diff_file = nullptr;
  }

  // A failed Environment write leaves the stored model incomplete: the output
  // store is discarded, the rest of the sequence still runs (stores closed,
  // macro variable reset, pools destroyed), and the step ends with error
  // 1012 only once the context is released.
  const bool environment_failed = store_write_environment(ctx) != 0;
  if (environment_failed && ctx->model != nullptr && ctx->model->out_store != nullptr) {
    // With both flags 0, close_output_store computes keep as false whatever by_var_count is.
    ctx->model->out_store->any_committed = 0;
    ctx->model->out_store->group_committed = 0;
  }

  release_method_entries(ctx);

  if (FittedModel* model = ctx->model; model != nullptr) {
    if (model->in_store != nullptr) {
      close_input_store(ctx, model->in_store);
    }
    if (model->out_store != nullptr) {
      close_output_store(ctx, model->out_store, quiet);
    }
  }

  // Both reports run while the pools and the code_destinations trees still exist.
  if (quiet == 0) {
    code_report_destinations(ctx);
  }

  if (quiet == 0) score_report_unscored(ctx);
  score_by_tree_release(ctx);
  if (ctx->named_pool != nullptr) {
    ctx->named_pool->table->destroy(ctx->named_pool);
    ctx->named_pool = nullptr;
  }
  destroy_pool(ctx->names_pool);
  destroy_pool(ctx->engine_pool);
  destroy_pool(ctx->store_pool);
  destroy_pool(ctx->score_pool);

  if (ctx->host_handle != nullptr) {
    wqHandleRelease(ctx->host_handle, 0);
    ctx->host_handle = nullptr;
  }

  // The loop variable is a reference, so the null lands in the context's array. The trees go
  // before avl_extension is unloaded.
  for (AvlTree*& tree : ctx->code_destinations) {
    if (tree != nullptr) {
      tree->ops->destroy(tree);
      tree = nullptr;
    }
  }

  if (ctx->avl_extension != nullptr) {
    ctx->avl_extension->ops->unload(ctx->avl_extension);
    ctx->avl_extension = nullptr;
  }

  std::memset(static_cast<void*>(ctx), 0, sizeof(EngineContext));
  // The flag is a local because the context has just been wiped.
  if (environment_failed) {
    wqErrorRaise(kHostErrorStoreOrOption, 0);
  }
  return 0;
}
