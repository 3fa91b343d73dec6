// What the store tests share: a small model bound to a design state, made in
// the task pool, and an engine with that model.
#pragma once

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "design/design_records.h"
#include "engine/output/item_set.h"
#include "host/services.h"
#include "store/members.h"
#include "tests/support/host_fixture.h"

namespace store_test {

// A pool-backed arena for test records: everything lives in the engine pool
// of the context, so nothing outlives the step.
class Arena {
 public:
  explicit Arena(HostPool* pool) : pool_(pool) {}
  template <class T>
  T* make(int64_t count = 1) {
    auto* p = static_cast<T*>(
        pool_->table->allocate(pool_, static_cast<int64_t>(sizeof(T)) * count, kAllocZeroed));
    return p;
  }
  char* text(const std::string& s) {
    char* p = make<char>(static_cast<int64_t>(s.size()) + 1);
    std::memcpy(p, s.data(), s.size());
    return p;
  }
  template <class T>
  T* array(const std::vector<T>& v) {
    T* p = make<T>(static_cast<int64_t>(v.size()));
    std::copy(v.begin(), v.end(), p);
    return p;
  }

 private:
  HostPool* pool_;
};

// Binds a model with the given column, effect and continuous-variable counts
// to the context's fitted model.
inline ModelDescription* bind_model(EngineContext* ctx, int32_t columns, int32_t effects = 1,
                                    int32_t cont_vars = 0) {
  Arena a(ctx->engine_pool);
  auto* design = a.make<DesignState>();
  auto* model = a.make<ModelDescription>();
  model->column_count = columns;
  model->effect_count = effects;
  model->effects = a.make<ModelEffect>(effects);
  for (int32_t i = 0; i < effects; ++i) {
    model->effects[i].name = a.text(i == 0 ? "Intercept" : "E" + std::to_string(i));
  }
  model->cont_var_count = cont_vars;
  design->model = model;
  ctx->model->design = design;
  return model;
}

}  // namespace store_test

namespace store_test {

// A store handle made the way a reading procedure makes one: the root is
// opened (or created) directly, and the handle fields the readers and
// writers use are set by hand.
inline ItemStoreHandle* create_store(EngineContext* ctx, const char* full_name) {
  Arena a(ctx->engine_pool);
  auto* h = a.make<ItemStoreHandle>();
  h->scratch = a.make<char>(1024);
  h->scratch_size = 1024;
  std::snprintf(h->full_name, sizeof h->full_name, "%s", full_name);
  h->name_length = static_cast<int32_t>(std::strlen(full_name));
  StoreOpenInfo info{};
  info.tag = kStoreKindTag;
  info.tag_length = 6;
  info.word = kStoreTagWord;
  void* root = nullptr;
  const int32_t s = wqItemStoreOpen(nullptr, &root, full_name, h->name_length, nullptr,
                                    kStoreKindRoot, kStoreAccessCreate, &info);
  EXPECT_EQ(s, 0);
  h->root = root;
  h->by_dir = root;
  h->open_mode = 8;
  h->model_instance = -1;
  h->group_instance = -1;
  h->pass_instance = -1;
  h->by_number = 0;
  for (int32_t c = 1; c <= 27; ++c) h->selected[c / 8] |= static_cast<uint8_t>(0x80 >> (c % 8));
  ctx->model->out_store = h;
  return h;
}

// The input store of a reading procedure's step, its handle made as QPO
// makes it: the store full_name opened for reading with every member
// selected and by_var_count BY variables, placed in the context's input slot
// beside a design state of its own. Null when the store does not open.
inline ItemStoreHandle* open_input_store(EngineContext* ctx, const std::string& full_name,
                                         int32_t by_var_count) {
  Arena a(ctx->engine_pool);
  auto* in = a.make<ItemStoreHandle>();
  std::snprintf(in->full_name, sizeof in->full_name, "%s", full_name.c_str());
  in->name_length = static_cast<int32_t>(std::strlen(in->full_name));
  in->scratch = a.make<char>(1024);
  in->scratch_size = 1024;
  in->by_var_count = by_var_count;
  in->model_instance = 1;
  std::memset(in->selected, 0xFF, sizeof in->selected);
  if (store_open(in, kStoreModeRead) != 0) return nullptr;
  ctx->model->in_store = in;
  ctx->model->design = a.make<DesignState>();
  return in;
}

// Commits what was written and opens the root again for reading, as a later
// procedure would; the handle becomes the context's input and read store.
inline void reopen_for_reading(EngineContext* ctx, ItemStoreHandle* h) {
  EXPECT_EQ(wqItemStoreClose(h->root, kStoreCloseKeep), 0);
  StoreOpenInfo info{};
  void* root = nullptr;
  EXPECT_EQ(wqItemStoreOpen(nullptr, &root, h->full_name, h->name_length, nullptr, kStoreKindRoot,
                            kStoreAccessRead, &info),
            0);
  h->root = root;
  h->by_dir = root;
  h->model_dir = nullptr;
  h->fitinfo_dir = nullptr;
  h->full_model_dir = nullptr;
  h->open_mode = 1;
  h->model_instance = 1;
  h->pass_instance_read = 1;
  ctx->model->out_store = nullptr;
  ctx->model->in_store = h;
  ctx->read_store = h;
}

}  // namespace store_test
