// The names and labels of the parameters (ParmNames, ParmLabels) in the BY
// group's directory.
#include "host/binding.h"
#include "store/store_io.h"

namespace {

int32_t write_texts(ItemStoreHandle* h, const char* name, char* const* texts, int32_t count) {
  StoreItem* item = nullptr;
  int32_t s = st_open(h->by_dir, &item, name, kStoreKindItem, kStoreAccessWrite);
  for (int32_t i = 0; s == 0 && i < count; ++i) {
    s = st_write_text(item, texts[i], st_text_length(texts[i]));
  }
  const int32_t c = st_close(item, 0);
  return s != 0 ? s : c;
}

// Reads count counted texts; a stored length of 0 is a missing name.
int32_t read_texts(ItemStoreHandle* h, StoreItem* item, HostPool* pool, char** texts,
                   int32_t count) {
  int32_t s = 0;
  for (int32_t i = 0; s == 0 && i < count; ++i) {
    s = st_read_text(h, item, pool, &texts[i], nullptr);
  }
  return s;
}

}  // namespace

int32_t store_io_parm_names(EngineContext* ctx, int32_t mode) {
  ModelDescription* m = store_current_model(ctx);
  if (m == nullptr) return 0;
  if (mode == kStoreModeWrite) {
    ItemStoreHandle* h = ctx->model->out_store;
    if (h == nullptr || (ctx->store_parm_names == 0 && ctx->parm_labels_option == 0)) return 0;
    if (st_ensure_mode(h, kStoreModeWrite) != 0) return h->worst_status;
    int32_t s = 0;
    if (m->parm_names != nullptr) s = write_texts(h, "ParmNames", m->parm_names, m->column_count);
    if (s == 0 && m->parm_labels != nullptr)
      s = write_texts(h, "ParmLabels", m->parm_labels, m->column_count);
    return store_status_rule(h, s);
  }
  ItemStoreHandle* h = store_for_reading(ctx);
  if (h == nullptr) return 0;
  if (ctx->names_pool != nullptr) wqPoolDestroy(ctx->names_pool);
  ctx->names_pool = nullptr;
  m->parm_names = nullptr;
  m->parm_labels = nullptr;
  HostTask* task = host_current_task();
  if (wqPoolCreate(&ctx->names_pool, nullptr, 1024, kPoolEngine,
                   task != nullptr ? task->task_pool : nullptr) != 0) {
    return 1;
  }
  int32_t s = st_ensure_mode(h, kStoreModeRead);
  if (s != 0) return s;
  m->parm_names = st_alloc_array<char*>(ctx->names_pool, m->column_count);
  StoreItem* item = nullptr;
  if (st_open(h->by_dir, &item, "ParmNames", kStoreKindItem, kStoreAccessRead) == 0) {
    s = read_texts(h, item, ctx->names_pool, m->parm_names, m->column_count);
    if (s != 0) {
      wqPoolDestroy(ctx->names_pool);
      ctx->names_pool = nullptr;
      m->parm_names = nullptr;
    }
    const int32_t c = st_close(item, 0);
    if (c != 0) return store_status_rule(h, c);
  }
  if (ctx->names_pool != nullptr &&
      st_open(h->by_dir, &item, "ParmLabels", kStoreKindItem, kStoreAccessRead) == 0) {
    m->parm_labels = st_alloc_array<char*>(ctx->names_pool, m->column_count);
    if (read_texts(h, item, ctx->names_pool, m->parm_labels, m->column_count) != 0) {
      m->parm_labels = nullptr;
    }
    const int32_t c = st_close(item, 0);
    if (c != 0) return store_status_rule(h, c);
  }
  return 0;
}
