// The names and labels of the parameters (ParmNames, ParmLabels) in the BY
// group's directory.
#include <algorithm>
#include <cstring>

#include "host/binding.h"
#include "host/message_numbers.h"
#include "store/analysis_state.h"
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

// Reads count counted texts; a stored length of 0 is a missing name, a
// negative one, or one beyond any text a store holds, is refused as damaged
// before anything is allocated (the writer never stores one). The
// longest length read raises *width when given.
int32_t read_texts(StoreItem* item, HostPool* pool, char** texts, int32_t count, int32_t* width) {
  int32_t s = 0;
  for (int32_t i = 0; s == 0 && i < count; ++i) {
    int32_t length = 0;
    s = wqItemStoreRead(item, "i", &length);
    if (s == 0 && (length < 0 || length > kStoreTextMax)) s = kStoreDamaged;
    if (s != 0) break;
    if (length == 0) {
      texts[i] = nullptr;
      continue;
    }
    char* text = st_alloc_array<char>(pool, static_cast<int64_t>(length) + 1, false);
    s = wqItemStoreRead(item, "*c", length, text);
    text[s == 0 ? length : 0] = 0;
    texts[i] = text;
    if (s == 0 && width != nullptr) *width = std::max(*width, length);
  }
  return s;
}

// The default names "Parm1", "Parm2", ... of message 505/408, in the names
// pool; the longest length raises *width.
void default_names(HostPool* pool, char** names, int32_t count, int32_t* width) {
  char buffer[1024];
  for (int32_t i = 0; i < count; ++i) {
    HostString* text = wqStringFromMessageArgs(kMessageGroupEngine, kMsgParameterName, i + 1);
    const int32_t length =
        text != nullptr ? std::clamp(wqStringLength(text), 0, int32_t{sizeof buffer - 1}) : 0;
    if (length > 0) wqStringCopyOut(text, buffer, length);
    char* name = st_alloc_array<char>(pool, static_cast<int64_t>(length) + 1, false);
    std::memcpy(name, buffer, static_cast<size_t>(length));
    name[length] = 0;
    names[i] = name;
    *width = std::max(*width, length);
  }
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
  AnalysisState* as = ctx->analysis;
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
  int32_t width = 0;
  bool names_read = false;
  bool labels_read = false;
  StoreItem* item = nullptr;
  s = st_open(h->by_dir, &item, "ParmNames", kStoreKindItem, kStoreAccessRead);
  if (s != 0 && !store_not_found(s)) return store_status_rule(h, s);
  if (s != 0) {
    // No stored names: with an analysis state the names are made from the
    // parameter numbers; they do not count as read.
    if (as != nullptr) default_names(ctx->names_pool, m->parm_names, m->column_count, &width);
  } else {
    if (read_texts(item, ctx->names_pool, m->parm_names, m->column_count, &width) != 0) {
      wqPoolDestroy(ctx->names_pool);
      ctx->names_pool = nullptr;
      m->parm_names = nullptr;
      width = 0;
    } else {
      names_read = true;
    }
    const int32_t c = st_close(item, 0);
    if (c != 0) return store_status_rule(h, c);
  }
  if (ctx->names_pool != nullptr &&
      st_open(h->by_dir, &item, "ParmLabels", kStoreKindItem, kStoreAccessRead) == 0) {
    m->parm_labels = st_alloc_array<char*>(ctx->names_pool, m->column_count);
    if (read_texts(item, ctx->names_pool, m->parm_labels, m->column_count, nullptr) != 0) {
      m->parm_labels = nullptr;
    } else {
      labels_read = true;
    }
    const int32_t c = st_close(item, 0);
    if (c != 0) return store_status_rule(h, c);
  }
  if (as != nullptr) {
    as->stored_name_width = width;
    if (as->use_parm_labels == 0 && as->use_parm_names == 0) {
      if (labels_read) {
        as->use_parm_labels = 1;
      } else if (names_read) {
        as->use_parm_names = 1;
      }
    }
  }
  return 0;
}
