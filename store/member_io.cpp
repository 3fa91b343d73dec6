// The member writer, reader and query by member code, and the codec of the
// matrix members: one item of two records, "ll" (element size, element
// count) and the elements' bytes.
#include <algorithm>
#include <cstdio>

#include "engine/output/item_set.h"
#include "host/message_numbers.h"
#include "store/store_io.h"

namespace {

// The largest matrix member the engine reads: a little below 2 GiB.
constexpr double kMatrixMemberByteLimit = 2104533974.06;

const char* matrix_member_name(int32_t code) {
  switch (code) {
    case 3:
      return "Parameters";
    case 4:
      return "LowerBounds";
    case 5:
      return "UpperBounds";
    case 6:
      return "Covariance";
    case 7:
      return "XpX";
    case 8:
      return "XpXY";
    case 9:
      return "Hermite";
    case 11:
      return "SweepDf";
    case 13:
      return "EffectMeans";
    case 14:
      return "ContMeans";
    case 15:
      return "ContMeansNM";
    case 16:
      return "XpXI";
    case 18:
      return "DenDF";
    case 22:
      return "Hessian";
    case 24:
      return "XpXChol";
    case 25:
      return "YMean";
    default:
      return nullptr;
  }
}

bool in_fit_info(int32_t code) { return code != 13 && code != 14 && code != 15; }
bool kept_in_instances(int32_t code) { return code >= 3 && code <= 6 ? true : code == 8; }

bool bit_set(const uint8_t bits[4], int32_t code) {
  return code >= 0 && code < 32 && (bits[code / 8] & (0x80 >> (code % 8))) != 0;
}
void bit_put(uint8_t bits[4], int32_t code, bool on) {
  if (code < 0 || code >= 32) return;
  const auto mask = static_cast<uint8_t>(0x80 >> (code % 8));
  bits[code / 8] = on ? static_cast<uint8_t>(bits[code / 8] | mask)
                      : static_cast<uint8_t>(bits[code / 8] & ~mask);
}

// Reports a matrix member whose header or elements no sound store holds,
// by its path below the BY group, and ends the step unless `fatal` is
// false; a quiet handle reports nothing and the caller refuses the member.
// The path of a matrix member below its group: "Model/FitInfo/<name>" or
// "Model/<name>".
void matrix_member_path(int32_t code, char* out, size_t size) {
  const char* name = matrix_member_name(code);
  std::snprintf(out, size, "Model/%s%s", in_fit_info(code) ? "FitInfo/" : "",
                name != nullptr ? name : "?");
}

void matrix_damaged(ItemStoreHandle* handle, const ItemRequest* request, const char* problem,
                    bool fatal = true) {
  if (handle->quiet != 0) return;
  char member[600];
  if (request->name != nullptr && request->name_length > 0) {
    std::snprintf(member, sizeof member, "%.*s",
                  static_cast<int>(std::min<int64_t>(request->name_length, 512)), request->name);
  } else {
    matrix_member_path(static_cast<int32_t>(request->code), member, sizeof member);
  }
  if (!fatal) {
    store_damage_report(handle, member, problem);
    return;
  }
  store_damaged(handle, member, problem);
}

// Whether the member is one a BY group's statements write rather than its
// fit, so that the groups of a sound store may differ in it: a statement
// that fails in one group only, or a process killed during the last group's
// statements (after the store's commit), leaves it in some groups and not in
// others. The estimability basis (Hermite) is swept from XpX by the first
// statement that needs it; the effects' column means come from a statement's
// pass over the data when the model has no continuous variables (with them
// the fit writes the means in every group). A group without either derives
// it again as a store written without statements does: the basis from XpX,
// the means as 1 (the statements use them only for effects of continuous
// variables).
bool written_by_statements(EngineContext* ctx, int32_t code) {
  if (code == kMemberHermite) return true;
  const ModelDescription* model = store_current_model(ctx);
  return code == kMemberEffectMeans && model != nullptr && model->cont_var_count == 0;
}

void raise_context_worst(EngineContext* ctx, const ItemStoreHandle* handle) {
  ctx->worst_status = std::max(ctx->worst_status, handle->worst_status);
}

// Writes the two records of a matrix member into an open item.
int32_t write_matrix_records(ItemStoreHandle* handle, StoreItem* item, const ItemRequest* request) {
  const int32_t elem = request->elem_size != 0 ? request->elem_size : 8;
  int32_t status = wqItemStoreWrite(item, "ll", elem, request->count);
  if (status == 0) {
    const int64_t bytes = static_cast<int64_t>(elem) * request->count;
    status = wqItemStoreWrite(item, st_signature(handle, bytes, 'b'), request->data);
  }
  return status;
}

}  // namespace

bool store_member_selected(const ItemStoreHandle* handle, int32_t code) {
  return bit_set(handle->selected, code);
}
void store_member_read_mark(ItemStoreHandle* handle, int32_t code, bool on) {
  bit_put(handle->members_read, code, on);
}

int32_t store_read_matrix_record(ItemStoreHandle* handle, StoreItem* item, ItemRequest* request,
                                 HostPool* pool) {
  request->item = nullptr;
  int32_t elem = 0;
  int32_t stored = 0;
  int32_t status = wqItemStoreRead(item, "ll", &elem, &stored);
  // The item is there without the record that counts its elements.
  if (status == kStoreStatusWrongType || status == kStoreStatusEndOfItem) {
    matrix_damaged(handle, request, "holds no record of its element size and count");
  }
  if (request->op == kItemOpQuery) {
    request->count = status == 0 ? stored : 0;
    request->elem_size = status == 0 ? elem : 0;
    request->found = status == 0 && stored > 0 ? 1 : 0;
    return 0;
  }
  if (status != 0) {
    store_status_rule(handle, status);
    if (!host_status_tolerated(status)) {
      wqErrorRaise(kHostErrorStoreOrFile, 0);
    }
    return 1;
  }
  // A stored element size or count that cannot be true, or an element size
  // other than the one the request's block is made for, would write outside
  // the block: the member is refused as damaged.
  const int32_t wanted_elem = request->elem_size != 0 ? request->elem_size : 8;
  if (stored < 0 || (elem != 1 && elem != 8) || (request->data != nullptr && elem != wanted_elem)) {
    matrix_damaged(handle, request, "gives an element size or count no member has");
    store_status_rule(handle, -1);
    request->count = 0;
    return 1;
  }
  // Fewer elements than the model asks for: the member is refused, and
  // named, while the caller decides what the refusal means for its step.
  const int32_t c = request->count;
  if (c > 0 && c > stored) {
    matrix_damaged(handle, request, "holds fewer elements than the model counts", false);
    request->count = 0;
    return 1;
  }
  request->count = c > 0 ? c : stored;
  request->elem_size = elem;
  const double bytes = static_cast<double>(request->count) * elem;
  if (bytes > kMatrixMemberByteLimit) {
    wqMessageIssue(kMessageGroupEngine, kMsgMemberTooLarge, bytes / 1048576.0);
    wqErrorRaise(kHostErrorOutOfMemory, 0);
  }
  const auto byte_count = static_cast<int64_t>(request->count) * elem;
  if (byte_count > 0) {
    if (request->data == nullptr) {
      // The header's count is checked against the elements' record as they
      // are read: the block grows with what the record holds.
      void* block = nullptr;
      status = st_read_new(item, pool, byte_count, 'b', 1, &block);
      if (status == 0) {
        handle->last_block = block;
        request->data = block;
      }
    } else {
      status = wqItemStoreRead(item, st_signature(handle, byte_count, 'b'), request->data);
      if (status == kStoreStatusWrongType || status == kStoreStatusEndOfItem) {
        status = kStoreDamaged;
      }
    }
    if (status == kStoreDamaged) {
      matrix_damaged(handle, request, "holds fewer elements than its header counts");
    }
    if (status != 0) {
      store_status_rule(handle, status);
      request->count = 0;
      return 1;
    }
  }
  request->item = item;
  return 0;
}

int32_t store_matrix_io(EngineContext* ctx, ItemStoreHandle* handle, ItemRequest* request,
                        int32_t mode, HostPool* pool) {
  const auto code = static_cast<int32_t>(request->code);
  const char* name = matrix_member_name(code);
  if (name == nullptr) {
    return mode == kStoreModeWrite ? 5 : 2;
  }
  const bool writing = mode == kStoreModeWrite;
  const int32_t fail = writing ? 5 : 2;
  if (writing && (request->count == 0 || request->data == nullptr)) {
    return 0;
  }
  const int32_t access = writing ? kStoreAccessUpdate : kStoreAccessRead;
  int32_t status = 0;
  if (handle->model_dir == nullptr) {
    status = st_open(handle->by_dir, &handle->model_dir, "Model", kStoreKindDirectory, access,
                     &handle->model_instance);
    if (!writing) st_require_as_in_other_groups(ctx, handle, status, "Model");
    if (status != 0) {
      if (writing || !store_not_found(status)) store_status_rule(handle, status);
      raise_context_worst(ctx, handle);
      if (request->op == kItemOpQuery && store_not_found(status)) {
        request->found = 0;
        request->count = 0;
        return 0;
      }
      return fail;
    }
  }

  // Opens the group level, FitInfo (for its members) and the pass level.
  StoreItem* group = nullptr;
  StoreItem* fitinfo = nullptr;
  StoreItem* pass = nullptr;
  StoreItem* item = nullptr;
  bool in_group = false;
  auto close_path = [&]() {
    if (pass != nullptr && pass != fitinfo && pass != group && pass != handle->model_dir)
      st_close(pass, 1);
    pass = nullptr;
    if (fitinfo != nullptr) st_close(fitinfo, 1);
    handle->fitinfo_dir = nullptr;
    if (group != nullptr && group != handle->model_dir) st_close(group, 1);
    group = nullptr;
  };
  auto open_path = [&](bool grouped) -> int32_t {
    StoreItem* parent = handle->model_dir;
    int32_t s = 0;
    if (grouped) {
      s = store_open_group_dir(handle, parent, &group, access);
      if (s != 0) return s;
      parent = group;
    }
    if (in_fit_info(code)) {
      s = st_open(parent, &fitinfo, "FitInfo", kStoreKindDirectory, access);
      if (s != 0) return s;
      handle->fitinfo_dir = fitinfo;
      parent = fitinfo;
    }
    s = store_open_pass_dir(handle, parent, &pass, access);
    if (s != 0) return s;
    int32_t* instance = kept_in_instances(code) ? &handle->pass_instance : nullptr;
    return st_open(pass, &item, name, kStoreKindItem,
                   writing ? kStoreAccessWrite : kStoreAccessRead, instance);
  };

  status = open_path(handle->group_number != 0);
  in_group = status == 0 && handle->group_number != 0;
  if (!writing && store_not_found(status) && handle->group_number != 0) {
    // Not in the group: look again on the ungrouped path.
    close_path();
    status = open_path(false);
  }
  int32_t result = 0;
  if (!writing && store_not_found(status)) {
    char path[64];
    matrix_member_path(code, path, sizeof path);
    if (!written_by_statements(ctx, code)) {
      st_require_as_in_other_groups(ctx, handle, status, path);
    }
    // The estimates: no statement has anything to work on without them.
    // (A model of several per BY group is passed over by SCORE instead.)
    if (code == kMemberParameters && request->op != kItemOpQuery && handle->quiet == 0 &&
        ctx->model != nullptr && handle == ctx->model->in_store && !st_several_models(handle)) {
      store_damaged(handle, path, kStoreMissingForModel);
    }
  }
  if (status != 0) {
    if (writing || !store_not_found(status)) store_status_rule(handle, status);
    if (request->op == kItemOpQuery) {
      request->found = 0;
      request->count = 0;
      result = store_not_found(status) ? 0 : 2;
    } else {
      result = fail;
    }
  } else if (writing) {
    status = write_matrix_records(handle, item, request);
    const int32_t close_status = st_close(item, 0);
    if (status == 0) status = close_status;
    if (status != 0) {
      store_status_rule(handle, status);
      result = status < 0 ? 5 : 0;
    } else {
      request->item = handle->root;
    }
  } else {
    bit_put(handle->members_read, code, false);
    const int32_t r = store_read_matrix_record(handle, item, request, pool);
    st_close(item, 0);
    if (r != 0) {
      result = 2;
    } else if (request->op != kItemOpQuery) {
      bit_put(handle->members_read, code, true);
      if (in_group && ctx->item_set != nullptr && code < kItemSetMemberCodes) {
        ctx->item_set->present[code] = '1';
      }
    }
  }
  close_path();
  raise_context_worst(ctx, handle);
  return result;
}

int32_t store_write_member(EngineContext* ctx, ItemRequest* request) {
  ItemStoreHandle* handle = ctx->model != nullptr ? ctx->model->out_store : nullptr;
  if (handle == nullptr) {
    return 0;
  }
  if (request->elem_size == 0) request->elem_size = 8;
  request->item = nullptr;
  if (st_ensure_mode(handle, kStoreModeWrite) != 0) {
    raise_context_worst(ctx, handle);
    return 5;
  }
  if (request->name != nullptr && request->name_length > 0) {
    StoreItem* item = nullptr;
    const auto length = static_cast<int32_t>(request->name_length);
    int32_t status = 0;
    if (request->is_directory != 0) {
      status = st_open_n(handle->by_dir, &item, request->name, length, kStoreKindDirectory,
                         kStoreAccessWrite);
      if (status == 0) status = st_close(item, 1);
    } else {
      status = st_open_n(handle->by_dir, &item, request->name, length, kStoreKindItem,
                         kStoreAccessWrite);
      if (status == 0) {
        status = write_matrix_records(handle, item, request);
        const int32_t close_status = st_close(item, 0);
        if (status == 0) status = close_status;
      }
    }
    if (status != 0) {
      store_status_rule(handle, status);
    } else {
      request->item = handle->root;
    }
    raise_context_worst(ctx, handle);
    return status < 0 ? 5 : 0;
  }
  const auto code = static_cast<int32_t>(request->code);
  if (code < 1 || code > 25 || !bit_set(handle->selected, code)) {
    return 0;
  }
  ModelDescription* model = store_current_model(ctx);
  int32_t section = 0;
  switch (code) {
    case kMemberClassVars:
      if (model == nullptr) return 0;
      section = store_io_class_vars(handle, handle->by_dir, model, kStoreModeWrite,
                                    &handle->classvars_dir, ctx->item_pool);
      break;
    case kMemberModelCore:
      if (model == nullptr) return 0;
      section = store_write_model_core(ctx, handle, model);
      break;
    case kMemberContVars:
      if (model == nullptr) return 0;
      section = store_io_cont_vars(handle, handle->root, model, kStoreModeWrite,
                                   &handle->contvars_dir, ctx->item_pool);
      break;
    case kMemberRoleVars:
      section = store_role_vars_write(handle, ctx->model->design);
      break;
    case 12:
    case 19:
    case 20:
    case 21:
    case 23:
      return 0;
    default: {
      const uint32_t op = request->op;
      request->op = kItemOpWrite;
      section = store_matrix_io(ctx, handle, request, kStoreModeWrite, ctx->item_pool);
      request->op = op;
      break;
    }
  }
  raise_context_worst(ctx, handle);
  return section != 0 ? 5 : 0;
}

int32_t store_read_member(EngineContext* ctx, ItemRequest* request) {
  ItemStoreHandle* handle = ctx->read_store;
  if (handle == nullptr) {
    return 2;
  }
  if (st_ensure_mode(handle, kStoreModeRead) != 0) {
    raise_context_worst(ctx, handle);
    return 2;
  }
  if (request->name != nullptr && request->name_length > 0) {
    if (request->is_directory != 0) {
      return 0;
    }
    StoreItem* item = nullptr;
    int32_t status =
        st_open_n(handle->by_dir, &item, request->name, static_cast<int32_t>(request->name_length),
                  kStoreKindItem, kStoreAccessRead);
    if (status != 0) {
      store_status_rule(handle, status);
      raise_context_worst(ctx, handle);
      return 2;
    }
    const int32_t r = store_read_matrix_record(handle, item, request, ctx->item_pool);
    st_close(item, 0);
    raise_context_worst(ctx, handle);
    return r != 0 ? 2 : 0;
  }
  const auto code = static_cast<int32_t>(request->code);
  if (code < 1 || code > 25 || !bit_set(handle->selected, code)) {
    return 2;
  }
  ModelDescription* model = store_current_model(ctx);
  int32_t result = 0;
  switch (code) {
    case kMemberClassVars:
    case kMemberContVars: {
      if (model == nullptr) return 2;
      bit_put(handle->members_read, code, false);
      const int32_t r = code == kMemberClassVars
                            ? store_io_class_vars(handle, handle->by_dir, model, kStoreModeRead,
                                                  &handle->classvars_dir, ctx->item_pool)
                            : store_io_cont_vars(handle, handle->root, model, kStoreModeRead,
                                                 &handle->contvars_dir, ctx->item_pool);
      if (r == 0 && code == kMemberContVars) store_read_group_ranges(ctx, handle, model);
      if (r == 0) {
        bit_put(handle->members_read, code, true);
      } else {
        result = 2;
      }
      break;
    }
    case kMemberModelCore:
      result = store_load_model_core(ctx, handle, model) != 0 ? 2 : 0;
      break;
    case 12:
    case 17:
    case 19:
    case 20:
    case 21:
    case 23:
      return 2;
    default: {
      const uint32_t op = request->op;
      request->op = kItemOpLoad;
      result = store_matrix_io(ctx, handle, request, kStoreModeRead, ctx->item_pool) != 0 ? 2 : 0;
      request->op = op;
      break;
    }
  }
  raise_context_worst(ctx, handle);
  return result;
}

namespace {

// Opens "Model"/"Effects" (and the pass level) of a store open for reading.
int32_t open_effects_listing(ItemStoreHandle* handle, StoreItem** effects, StoreItem** listing) {
  *effects = nullptr;
  *listing = nullptr;
  if (handle->model_dir == nullptr) {
    const int32_t s = st_open(handle->by_dir, &handle->model_dir, "Model", kStoreKindDirectory,
                              kStoreAccessRead, &handle->model_instance);
    if (s != 0) return s;
  }
  int32_t s = st_open(handle->model_dir, effects, "Effects", kStoreKindDirectory, kStoreAccessRead);
  if (s != 0) return s;
  return store_open_pass_dir(handle, *effects, listing, kStoreAccessRead);
}

void close_listing(StoreItem*& directory, StoreItem*& listing) {
  if (listing != nullptr && listing != directory) st_close(listing, 0);
  listing = nullptr;
  st_close(directory, 0);
}

// Whether every stored classification variable has the default coding:
// false at the first whose information can not be read or has another.
bool class_vars_default_coded(ItemStoreHandle* handle) {
  bool coded = true;
  StoreItem* classvars = nullptr;
  StoreItem* listing = nullptr;
  int32_t s =
      st_open(handle->by_dir, &classvars, "Classvars", kStoreKindDirectory, kStoreAccessRead);
  if (s == 0) s = store_open_pass_dir(handle, classvars, &listing, kStoreAccessRead);
  StoreDirEntry entry{};
  while (s == 0 && coded) {
    s = wqItemStoreRead(listing, "D", &entry);
    if (s != 0) break;
    StoreItem* dir = nullptr;
    StoreItem* info = nullptr;
    int32_t size = 0;
    uint8_t bytes[112] = {};
    const bool ok = st_open_n(listing, &dir, entry.name, entry.name_length, kStoreKindDirectory,
                              kStoreAccessRead) == 0 &&
                    st_open(dir, &info, "VarInfo", kStoreKindItem, kStoreAccessRead) == 0 &&
                    wqItemStoreRead(info, "i", &size) == 0 && size == 112 &&
                    wqItemStoreRead(info, "*b", 112, bytes) == 0;
    int32_t coding = 0;
    std::memcpy(&coding, bytes + 76, sizeof coding);
    if (!ok || coding != 0) coded = false;
    st_close(info, 0);
    st_close(dir, 0);
  }
  close_listing(classvars, listing);
  return coded;
}

// Requests -6, -5 and -1 on the stored model description (ZLEVMOD): -6
// whether it is there; -5 whether its flags leave the intercept in; -1
// whether the model has the default coding, found unless the evidence says
// otherwise (full-rank coding, or a stored classification variable of
// another coding). The status of the last store call (0 for -1).
int32_t query_model_description(ItemStoreHandle* handle, ItemRequest* request, int32_t code) {
  int32_t last = 0;
  if (handle->model_dir == nullptr) {
    last = st_open(handle->by_dir, &handle->model_dir, "Model", kStoreKindDirectory,
                   kStoreAccessRead, &handle->model_instance);
  }
  StoreItem* zlevmod = nullptr;
  if (last == 0)
    last = st_open(handle->model_dir, &zlevmod, "ZLEVMOD", kStoreKindItem, kStoreAccessRead);
  if (code == -6) {
    request->found = last == 0 ? 1 : 0;
    st_close(zlevmod, 0);
    return last;
  }
  int32_t f[14] = {};
  uint8_t flags[9] = {};
  char make = 0;
  char checked = 0;
  if (last == 0) {
    last = code == -5
               ? wqItemStoreRead(zlevmod, "iiiiiiiiiiiiii", &f[0], &f[1], &f[2], &f[3], &f[4],
                                 &f[5], &f[6], &f[7], &f[8], &f[9], &f[10], &f[11], &f[12], &f[13])
               : wqItemStoreRead(zlevmod, "iiiiiiiiiiii", &f[0], &f[1], &f[2], &f[3], &f[4], &f[5],
                                 &f[6], &f[7], &f[8], &f[9], &f[10], &f[11]);
    if (last == 0) last = wqItemStoreRead(zlevmod, "9ccc", flags, &make, &checked);
  }
  st_close(zlevmod, 0);
  if (code == -5) {
    request->found = last == 0 && (flags[0] & 0x40) == 0 ? 1 : 0;
    return last;
  }
  // -1: found unless the evidence says otherwise.
  request->found = 1;
  if (last == 0 && (flags[0] & 0x10) != 0) request->found = 0;
  if (request->found != 0 && !class_vars_default_coded(handle)) request->found = 0;
  return 0;
}

}  // namespace

int32_t store_query_member(EngineContext* ctx, ItemRequest* request) {
  ItemStoreHandle* handle = store_for_reading(ctx);
  if (handle == nullptr) {
    return 2;
  }
  request->item = nullptr;
  request->count = 0;
  request->elem_size = 0;
  request->found = 0;
  if (st_ensure_mode(handle, kStoreModeRead) != 0) {
    return 2;
  }
  const auto code = static_cast<int32_t>(request->code);
  int32_t last = 0;
  switch (code) {
    case -9: {  // design columns of all stored effects
      StoreItem* effects = nullptr;
      StoreItem* listing = nullptr;
      last = open_effects_listing(handle, &effects, &listing);
      StoreDirEntry entry{};
      int64_t columns = 0;
      while (last == 0) {
        last = wqItemStoreRead(listing, "D", &entry);
        if (last != 0) break;
        columns += st_effect_column_span(listing, entry);
      }
      close_listing(effects, listing);
      request->count = static_cast<int32_t>(std::clamp<int64_t>(columns, 0, INT32_MAX));
      request->found = request->count > 0 ? 1 : 0;
      break;
    }
    case -8:
    case 1: {
      StoreItem* classvars = nullptr;
      StoreItem* listing = nullptr;
      last =
          st_open(handle->by_dir, &classvars, "Classvars", kStoreKindDirectory, kStoreAccessRead);
      if (last == 0) last = store_open_pass_dir(handle, classvars, &listing, kStoreAccessRead);
      int32_t n = 0;
      if (last == 0) last = st_count_entries(listing, &n);
      close_listing(classvars, listing);
      request->count = n;
      request->found = n > 0 ? 1 : 0;
      break;
    }
    case -7:
    case -4: {
      StoreItem* effects = nullptr;
      StoreItem* listing = nullptr;
      last = open_effects_listing(handle, &effects, &listing);
      int32_t n = 0;
      if (last == 0) last = st_count_entries(listing, &n);
      close_listing(effects, listing);
      request->count = n;
      request->found = n > 0 ? 1 : 0;
      break;
    }
    case -6:
    case -5:
    case -1:
      last = query_model_description(handle, request, code);
      break;
    case -3:
    case -2: {
      StoreItem* item = nullptr;
      if (request->name != nullptr) {
        last = st_open_n(handle->by_dir, &item, request->name,
                         static_cast<int32_t>(request->name_length),
                         code == -3 ? kStoreKindDirectory : kStoreKindItem, kStoreAccessRead);
        request->found = last == 0 ? 1 : 0;
        st_close(item, 0);
      }
      break;
    }
    case 27: {
      StoreItem* item = nullptr;
      last = st_open(handle->root, &item, "CreatedBy", kStoreKindItem, kStoreAccessRead);
      request->found = last == 0 ? 1 : 0;
      st_close(item, 0);
      break;
    }
    case 3:
    case 4:
    case 5:
    case 6:
    case 7:
    case 8:
    case 9:
    case 11:
    case 13:
    case 14:
    case 15:
    case 16:
    case 18:
    case 22:
    case 24:
    case 25: {
      const uint32_t op = request->op;
      request->op = kItemOpQuery;
      last = store_matrix_io(ctx, handle, request, kStoreModeRead, ctx->item_pool);
      request->op = op;
      request->found = request->count > 0 ? 1 : 0;
      break;
    }
    default:
      break;
  }
  raise_context_worst(ctx, handle);
  return last != 0 && last != kStatusNoFurtherEntry && !store_not_found(last) ? 2 : 0;
}
