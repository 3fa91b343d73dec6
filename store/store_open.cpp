// Store handles: making the output store from the procedure statement's
// options, writing its root members, opening and closing a store's root, and
// the Group and Pass levels of its directories.
#include <algorithm>
#include <cstring>

#include "design/design_records.h"
#include "engine/kernel/pool.h"
#include "engine/kernel/text_case.h"
#include "host/binding.h"
#include "host/message_numbers.h"
#include "host/services.h"
#include "host/statements.h"
#include "host/status.h"
#include "store/item_store_handle.h"
#include "store/var_info.h"

namespace {

// Looks at no more than max bytes, so a text without a terminating zero is still bounded. A null
// text counts as length 0. max must not be negative, since it is converted to size_t;
// write_created_by clamps a line's length for that reason.
int32_t cstr_length(const char* text, int32_t max) {
  return text == nullptr ? 0 : static_cast<int32_t>(strnlen(text, static_cast<size_t>(max)));
}

// Whether an option of the procedure statement names an output store.
bool is_store_option(const StatementOption* option) {
  // Only the leading nine or five letters are compared, so option->name has to be a field of at
  // least nine bytes, and a longer name that begins with STORE matches too.
  return std::memcmp(option->name, "ITEMSTORE", 9) == 0 ||
         std::memcmp(option->name, "STORE", 5) == 0;
}

// Null when the option has no values or the entry has no text. The entry index is not checked
// here; the callers pass the fixed kOptionEntry constants.
const CountedText* counted(const OptionValues* values, int entry) {
  return values == nullptr ? nullptr : static_cast<const CountedText*>(values->entry[entry].ref);
}

// The closes and status of a writer of root members: every nonzero status
// stops the writing after the store status rule, closing what is open with
// disposition 1.
struct RootWriter {
  ItemStoreHandle* handle;
  // The most recent status, not the worst: a later success sets it back to 0. A caller therefore
  // has to stop at the first false, or the failure is lost by the time store_open_output looks at
  // it.
  int32_t last = 0;

  // Returns true when status is a failure. The item is closed before the directory that contains
  // it, and the statuses of these closes are dropped so that last keeps the original cause.
  bool failed(int32_t status, StoreItem* open_item = nullptr, StoreItem* open_dir = nullptr) {
    last = status;
    if (status == 0) return false;
    store_status_rule(handle, status);
    if (open_item != nullptr) wqItemStoreClose(open_item, kStoreCloseKeep);
    if (open_dir != nullptr) wqItemStoreClose(open_dir, kStoreCloseKeep);
    return true;
  }
  // Writes one item of one "*b" record; false after a failure.
  bool bytes_item(const char* name, const char* text, int32_t length) {
    StoreItem* item = nullptr;
    if (failed(wqItemStoreOpen(handle->root, &item, name, static_cast<int32_t>(std::strlen(name)),
                               nullptr, kStoreKindItem, kStoreAccessWrite, nullptr))) {
      return false;
    }
    if (failed(wqItemStoreWrite(item, "*b", length, text), item)) return false;
    // The item is not handed to failed() here, since the close has already been tried and must not
    // be repeated.
    return !failed(wqItemStoreClose(item, kStoreCloseItem));
  }
};

// Takes the name from the first source line when there is one, otherwise from default_name. With
// neither, CreatedBy is not written and the result is still true, because only a store failure
// stops the root members that follow.
bool write_created_by(EngineContext* ctx, RootWriter& w, const char* default_name) {
  ItemStoreHandle* h = w.handle;
  const SourceLines* source = ctx->created_by_source;
  if (source != nullptr && source->first != nullptr && source->first->text != nullptr) {
    const char* t = source->first->text;
    const int32_t n = cstr_length(t, std::max(source->first->length, 0));
    int32_t word = n;
    // The search starts at 1 because the text may begin with the blank that separates it from
    // PROC. For " mixed data=a;" it stops at the blank at 6, so word is 6 and the item becomes
    // "PROC MIXED", 10 bytes. Without a blank or semicolon the whole line is used.
    for (int32_t i = 1; i < n; ++i) {
      if (t[i] == ' ' || t[i] == ';') {
        word = i;
        break;
      }
    }
    // "PROC" and the first word; the scratch buffer bounds it.
    word = std::min(word, h->scratch_size - 5);
    const int32_t len = wqTextFormat(h->scratch, h->scratch_size, "PROC%*s", word, t);
    text_upcase_in_place(h->scratch, len);
    return w.bytes_item("CreatedBy", h->scratch, len);
  }
  if (default_name != nullptr) {
    return w.bytes_item("CreatedBy", default_name, cstr_length(default_name, kStoreScratchSize));
  }
  return true;
}

// Writes the line count, the longest line length and then one "*b" record per line. The longest
// length goes ahead of the text, hence the separate first pass over the list. The count is the one
// held in the source record, not counted here, so it must agree with the list.
bool write_program(EngineContext* ctx, RootWriter& w) {
  const SourceLines* source = ctx->created_by_source;
  if (source == nullptr) return true;
  int32_t longest = 0;
  for (const SourceLine* l = source->first; l != nullptr; l = l->next) {
    longest = std::max(longest, l->length);
  }
  StoreItem* item = nullptr;
  if (w.failed(wqItemStoreOpen(w.handle->root, &item, "Program", 7, nullptr, kStoreKindItem,
                               kStoreAccessWrite, nullptr))) {
    return false;
  }
  if (w.failed(wqItemStoreWrite(item, "i", source->count), item) ||
      w.failed(wqItemStoreWrite(item, "i", longest), item)) {
    return false;
  }
  for (const SourceLine* l = source->first; l != nullptr; l = l->next) {
    // A negative length is written as an empty record, so every line in the list still gives one
    // record.
    if (w.failed(wqItemStoreWrite(item, "*b", std::max(l->length, 0), l->text), item)) {
      return false;
    }
  }
  return !w.failed(wqItemStoreClose(item, kStoreCloseItem));
}

// A negative index means the data set of the model's design and has no fallback. Any other index
// looks in the values of the first procedure option, then falls back to the task's default data
// set; an index past the entries goes straight to that fallback. The result may be null, and
// store_open_output then leaves out CreatedDS and ByVars.
HostDataSet* store_data_set(EngineContext* ctx, int32_t index, const StatementOption* first) {
  HostDataSet* ds = nullptr;
  if (index < 0) {
    const DesignState* design = ctx->model != nullptr ? ctx->model->design : nullptr;
    if (design != nullptr && design->source != nullptr) ds = design->source->data_set;
  } else if (first != nullptr && first->values != nullptr && index < kOptionValueEntries) {
    ds = static_cast<HostDataSet*>(first->values->entry[index].data_set);
  }
  if (ds == nullptr && index >= 0) {
    HostTask* task = host_current_task();
    if (task != nullptr) ds = static_cast<HostDataSet*>(task->default_data_set);
  }
  return ds;
}

// Writes "library.member " with the blank padding of both names removed and one blank kept at the
// end. Library WORK and member A give "WORK.A ", 4 + 1 + 2 = 7 bytes. It builds the text in the
// handle's scratch, which must already be allocated.
bool write_created_ds(RootWriter& w, HostDataSet* ds) {
  char library[8];
  char member[32];
  // The names are handled as blank padded fields without a terminator, so the lengths are found by
  // stepping back over trailing blanks.
  std::memset(library, ' ', sizeof library);
  std::memset(member, ' ', sizeof member);
  wqDataSetAttr(ds, kAttrLibraryName, library);
  wqDataSetAttr(ds, kAttrMemberName, member);
  int32_t lib = 8;
  while (lib > 0 && library[lib - 1] == ' ') --lib;
  int32_t mem = 32;
  while (mem > 0 && member[mem - 1] == ' ') --mem;
  char* s = w.handle->scratch;
  std::memcpy(s, library, static_cast<size_t>(lib));
  s[lib] = '.';
  std::memcpy(s + lib + 1, member, static_cast<size_t>(mem));
  s[lib + 1 + mem] = ' ';
  return w.bytes_item("CreatedDS", s, lib + mem + 2);
}

// Keeps the BY variable numbers in the handle and writes one directory per variable below ByVars,
// holding Position, VarInfo and, when there is one, Label. A data set whose BY variables cannot be
// had is not a failure. With a count of 0 the ByVars directory is still created, empty.
bool write_by_vars(EngineContext* ctx, RootWriter& w, HostDataSet* ds) {
  ItemStoreHandle* h = w.handle;
  int32_t count = 0;
  const int32_t* numbers = nullptr;
  if (wqDataSetByVars(ds, &count, &numbers, 0, 0, 0, 0, 0) != 0 || count < 0) return true;
  if (count > 0 && numbers != nullptr) {
    auto* copy = static_cast<int32_t*>(
        pool_alloc(ctx->engine_pool, static_cast<int64_t>(count) * 4, kAllocUninit));
    ctx->last_allocation = copy;
    if (copy == nullptr) {
      wqMessageIssue(kMessageGroupEngine, kMsgEngineOutOfMemory, 0, 0);
      wqErrorRaise(kHostErrorOutOfMemory, 0);
    }
    // The handle gets its own copy from the engine pool, so it does not depend on how long the
    // host's array lives. The copy is used unchecked, which relies on wqErrorRaise above not
    // returning.
    std::memcpy(copy, numbers, static_cast<size_t>(count) * 4);
    h->by_var_numbers = copy;
    h->by_var_count = count;
  }
  StoreItem* dir = nullptr;
  if (wqItemStoreOpen(h->root, &dir, "ByVars", 6, nullptr, kStoreKindDirectory, kStoreAccessWrite,
                      nullptr) != 0) {
    return true;
  }
  StoreItem* var_dir = nullptr;
  StoreItem* item = nullptr;
  // A failing service: what is open is closed (innermost first) and the
  // writing stops.
  auto failed = [&](int32_t status) {
    if (status == 0) return false;
    w.failed(status);
    // This works only while item, var_dir and dir are null whenever they are not open. That is why
    // each is moved into done and cleared before its normal close: a failing close would otherwise
    // be followed by a second close of the same handle.
    for (StoreItem* open : {item, var_dir, dir}) {
      if (open != nullptr) wqItemStoreClose(open, kStoreCloseKeep);
    }
    return true;
  };
  auto write_item = [&](const char* name, auto&& write) {
    if (failed(wqItemStoreOpen(var_dir, &item, name, static_cast<int32_t>(std::strlen(name)),
                               nullptr, kStoreKindItem, kStoreAccessWrite, nullptr))) {
      return false;
    }
    if (failed(write(item))) return false;
    StoreItem* done = item;
    item = nullptr;
    return !failed(wqItemStoreClose(done, kStoreCloseItem));
  };
  // Runs to the handle's count, not the local one: if the host gave a count but no numbers, the
  // handle's count is still 0 from its zeroed allocation and nothing is read.
  for (int32_t i = 0; i < h->by_var_count; ++i) {
    // The sign is dropped for looking the variable up; by_var_numbers keeps it.
    const int32_t number = std::abs(h->by_var_numbers[i]);
    VariableDescriptor d{};
    // A variable that cannot be described is skipped, but the others keep their own index as
    // Position. If the second of three is skipped, the positions written are 0 and 2.
    if (wqVarDescribe(ds, number, &d) != 0 || d.name == nullptr || d.name_length <= 0) continue;
    wqVarsRequest(ds, kRequestFormatted, &number, 1);
    if (failed(wqItemStoreOpen(dir, &var_dir, d.name, d.name_length, nullptr, kStoreKindDirectory,
                               kStoreAccessWrite, nullptr))) {
      return false;
    }
    ModelVariable mv{};
    // mv only points to the local descriptor d, and its other fields stay zero, so neither may be
    // kept beyond this pass of the loop.
    mv.descriptor = &d;
    VarInfoRecord rec{};
    store_codec_var_info(h, &rec, &mv, kCodecPack, 0);
    if (!write_item("Position", [&](StoreItem* it) { return wqItemStoreWrite(it, "i", i); }) ||
        !write_item("VarInfo", [&](StoreItem* it) {
          return wqItemStoreWrite(it, "*b", kVarInfoSize, &rec);
        })) {
      return false;
    }
    if (d.label_length > 0 && d.label != nullptr && !write_item("Label", [&](StoreItem* it) {
          return wqItemStoreWrite(it, "*c", static_cast<int32_t>(d.label_length), d.label);
        })) {
      return false;
    }
    StoreItem* done = var_dir;
    var_dir = nullptr;
    if (failed(wqItemStoreClose(done, kStoreCloseItem))) return false;
  }
  StoreItem* done = dir;
  dir = nullptr;
  return !failed(wqItemStoreClose(done, kStoreCloseKeep));
}

}  // namespace

// Reports a failure and raises the handle's worst status, to kHostErrorStoreOrOption for a
// negative status and to 4 for a positive one; the maximum keeps it from ever falling. A quiet
// handle neither reports nor records. The status comes back unchanged, so callers can return the
// call directly.
int32_t store_status_rule(ItemStoreHandle* handle, int32_t status) {
  if (status == 0 || handle == nullptr || handle->quiet != 0) return status;
  wqStatusReport(nullptr, status);
  handle->worst_status =
      std::max(handle->worst_status, status < 0 ? kHostErrorStoreOrOption : int32_t{4});
  return status;
}

// Builds the handle from a store option, or from member_name in the default library when option is
// null, then creates the store at once. Null comes back only for a refused member name; the other
// failures raise an error. The scratch buffer is not set here, so nothing on this path may use it.
ItemStoreHandle* store_handle_create(EngineContext* ctx, StatementOption* option,
                                     const char* member_name) {
  auto* h = static_cast<ItemStoreHandle*>(
      pool_alloc(ctx->engine_pool, static_cast<int64_t>(sizeof(ItemStoreHandle)), kAllocZeroed));
  ctx->last_allocation = h;
  if (h == nullptr) {
    wqMessageIssue(kMessageGroupEngine, kMsgEngineOutOfMemory, 0, 0);
    wqErrorRaise(kHostErrorOutOfMemory, 0);
  }
  // The library is compared and stored as eight blank padded characters, so it is blanked before a
  // shorter name is copied in.
  std::memset(h->library, ' ', sizeof h->library);
  const char* member = member_name;
  int32_t member_length = cstr_length(member_name, 64);
  if (option != nullptr) {
    const OptionValues* values = option->values;
    if ((option->flags & kOptionFlagLabel) != 0 && values != nullptr) {
      h->source_label = static_cast<char*>(values->entry[kOptionEntryLabel].ref);
    }
    const CountedText* lib = counted(values, kOptionEntryLibrary);
    if (lib != nullptr && lib->length > 0) {
      std::memcpy(h->library, lib->text, static_cast<size_t>(std::min<int16_t>(lib->length, 8)));
    }
    if (std::memcmp(h->library, "        ", 8) == 0) wqDefaultLibraryGet(h->library);
    if (std::memcmp(h->library, "QORHELP ", 8) == 0) {
      wqMessageIssue(kMessageGroupEngine, kMsgStoreRefusedLibrary);
      wqErrorRaise(kHostErrorStatement, 0);
    }
    const CountedText* m = counted(values, kOptionEntryMember);
    member = m != nullptr ? m->text : nullptr;
    member_length = m != nullptr ? m->length : 0;
    // The first two names are refused as prefixes, the third only as the whole name: PROFILE2 is
    // refused, REGSTRY2 is not. The length tests come first, so a null or short member is not
    // read.
    const bool reserved = (member_length >= 7 && (std::memcmp(member, "PROFILE", 7) == 0 ||
                                                  std::memcmp(member, "TEMPLAT", 7) == 0)) ||
                          (member_length == 7 && std::memcmp(member, "REGSTRY", 7) == 0);
    // A member name longer than the handle holds is refused like a reserved
    // one, rather than cut to another store's name.
    if (reserved || member_length <= 0 || member_length > 32) {
      wqMessageIssue(kMessageGroupEngine, kMsgStoreRefusedMember, std::max(member_length, 0),
                     member != nullptr ? member : "");
      pool_free(ctx->engine_pool, h);
      return nullptr;
    }
  } else {
    wqDefaultLibraryGet(h->library);
    // A default name is cut to 32 characters, whereas one from an option is refused when longer.
    if (member_length > 32) member_length = 32;
  }
  h->member_length = static_cast<int16_t>(member_length);
  if (member_length > 0) std::memcpy(h->member, member, static_cast<size_t>(member_length));
  int32_t lib = 8;
  while (lib > 0 && h->library[lib - 1] == ' ') --lib;
  // The full name is library, dot, member without padding: WORK and SALES give "WORK.SALES" and a
  // name_length of 4 + 1 + 5 = 10.
  std::memcpy(h->full_name, h->library, static_cast<size_t>(lib));
  h->full_name[lib] = '.';
  std::memcpy(h->full_name + lib + 1, h->member, static_cast<size_t>(member_length));
  h->name_length = lib + 1 + member_length;

  // Selection: the inclusion list (or all of 1..27), less the exclusion list.
  auto set_bit = [&](int32_t code, bool on) {
    // Codes count from the high bit of each byte: code 1 is 0x40 in byte 0, code 8 is 0x80 in byte
    // 1 and code 27 is 0x10 in byte 3. Code 0 would be the top bit of byte 0, which is left clear.
    const uint8_t bit = static_cast<uint8_t>(0x80 >> (code % 8));
    if (on) {
      h->selected[code / 8] |= bit;
    } else {
      h->selected[code / 8] &= static_cast<uint8_t>(~bit);
    }
  };
  auto list = [&](int entry, bool on) {
    const OptionValues* values = option != nullptr ? option->values : nullptr;
    if (values == nullptr) return 0;
    const int32_t n = values->entry[entry].count;
    const auto* codes = static_cast<const int32_t*>(values->entry[entry].ref);
    int32_t used = 0;
    for (int32_t i = 0; codes != nullptr && i < n; ++i) {
      // The lists hold member codes as negative numbers; anything outside -27 to -1 is ignored and
      // not counted.
      if (codes[i] >= -27 && codes[i] <= -1) {
        set_bit(-codes[i], on);
        ++used;
      }
    }
    return used;
  };
  // An inclusion list without a single usable code counts as no list, so all members are selected.
  // Exclusion comes afterwards and therefore wins for a code that is in both lists.
  if (list(kOptionEntryInclude, true) == 0) {
    for (int32_t c = 1; c <= 27; ++c) set_bit(c, true);
  }
  list(kOptionEntryExclude, false);

  if (store_open(h, kStoreModeCreate) != 0) wqErrorRaise(kHostErrorStoreOrOption, 0);
  return h;
}

// Returns 0 when the root members were written or no store was asked for, and 6 after a failure.
// For a refused or second store option, default_name decides: null gives 6, otherwise an error is
// raised. Both store pointers are cleared first, so a model without a store option does not keep
// old ones.
int32_t store_open_output(EngineContext* ctx, int32_t data_set_index, const char* default_name) {
  FittedModel* model = ctx->model;
  if (model == nullptr) return 0;
  model->in_store = nullptr;
  model->out_store = nullptr;
  HostTask* task = host_current_task();
  auto* first = task != nullptr ? static_cast<StatementOption*>(task->procedure_options) : nullptr;
  ItemStoreHandle* h = nullptr;
  for (StatementOption* o = first; o != nullptr; o = o->next) {
    if (!is_store_option(o) || counted(o->values, kOptionEntryMember) == nullptr) continue;
    if (h != nullptr) {
      wqMessageIssue(kMessageGroupEngine, kMsgSecondStoreOption);
      if (default_name == nullptr) return 6;
      wqErrorRaise(kHostErrorStoreOrOption, 0);
    }
    h = store_handle_create(ctx, o, nullptr);
    if (h == nullptr) {
      if (default_name == nullptr) return 6;
      wqErrorRaise(kHostErrorStoreOrOption, 0);
    }
    model->out_store = h;
  }
  // The default name is used only when no option gave a store and the caller passed this
  // particular index.
  if (h == nullptr && data_set_index == kStoreDefaultNameIndex && default_name != nullptr) {
    h = store_handle_create(ctx, nullptr, default_name);
    model->out_store = h;
  }
  if (h == nullptr) return 0;

  // Must come before the RootWriter is used, since CreatedBy and CreatedDS are put together in
  // this buffer.
  h->scratch = static_cast<char*>(pool_alloc(ctx->engine_pool, kStoreScratchSize, kAllocUninit));
  ctx->last_allocation = h->scratch;
  if (h->scratch == nullptr) {
    wqMessageIssue(kMessageGroupEngine, kMsgEngineOutOfMemory, 0, 0);
    wqErrorRaise(kHostErrorOutOfMemory, 0);
  }
  h->scratch_size = kStoreScratchSize;

  RootWriter w{h};
  // Every exit after this point goes through here, so the handle's worst status always reaches the
  // engine context.
  auto finish = [&]() {
    ctx->worst_status = std::max(ctx->worst_status, h->worst_status);
    return w.last != 0 ? 6 : 0;
  };
  if (!write_created_by(ctx, w, default_name)) return finish();
  if (h->source_label != nullptr &&
      !w.bytes_item("SourceLabel", h->source_label, cstr_length(h->source_label, 1 << 20))) {
    return finish();
  }
  if (!write_program(ctx, w)) return finish();
  HostDataSet* ds = store_data_set(ctx, data_set_index, first);
  if (ds == nullptr) return finish();
  h->data_set = ds;
  if (!write_created_ds(w, ds)) return finish();
  // The result can be ignored because a failure recorded by the writer is still in w.last when
  // finish() looks at it.
  write_by_vars(ctx, w, ds);
  return finish();
}

// Closes a root that is already open, then opens the store again in the given mode and sets by_dir
// and model_dir for the handle's current BY group. A mode other than the three known ones only
// closes and returns 0.
int32_t store_open(ItemStoreHandle* h, int32_t mode) {
  if (h->root != nullptr) {
    const int32_t s = wqItemStoreClose(h->root, kStoreCloseKeep);
    // by_dir can be the same pointer as root, and the others belong to directories below it, so
    // none may outlive the root's close.
    h->root = h->by_dir = h->classvars_dir = h->contvars_dir = nullptr;
    h->model_dir = h->full_model_dir = nullptr;
    if (s != 0) {
      store_status_rule(h, s);
      if (!host_status_tolerated(s)) wqErrorRaise(kHostErrorStoreOrFile, 0);
    }
  }
  int32_t status = 0;
  char name[16];
  auto by_name = [&]() {
    return wqTextFormat(name, static_cast<int32_t>(sizeof name), "By.%d", h->by_number);
  };
  if (mode == kStoreModeRead) {
    StoreOpenInfo info{};
    status = wqItemStoreOpen(nullptr, &h->root, h->full_name, h->name_length, nullptr,
                             kStoreKindRoot, kStoreAccessRead, &info);
    if (status == kStatusNoSuchMember) {
      // A store that does not exist gets its own message and returns before the status rule, so
      // worst_status is not raised.
      wqMessageIssue(kMessageGroupEngine, kMsgStoreNotFound, h->name_length, h->full_name);
      return status;
    }
    if (status != 0) return store_status_rule(h, status);
    // Only the tag's length and two of its bytes are checked; a store of another kind is closed
    // again before the error is raised.
    if (info.tag == nullptr || info.tag_length < 6 || info.tag[2] != 0 || info.tag[3] != 5) {
      wqMessageIssue(kMessageGroupEngine, kMsgNotAModelStore, h->name_length, h->full_name);
      wqItemStoreClose(h->root, kStoreCloseKeep);
      h->root = nullptr;
      wqErrorRaise(kHostErrorStatement, 0);
    }
    h->open_mode = kStoreModeRead;
    h->model_dir = nullptr;
    h->by_dir = h->root;
    h->model_instance = 1;
    // Without a BY number, by_dir stays the root and model_dir stays null. With by_number 3 this
    // opens "By.3" and then instance 1 of Model inside it. A failure of either open goes through
    // the status rule at the end, with the root left open.
    if (h->by_number > 0) {
      const int32_t n = by_name();
      status = wqItemStoreOpen(h->root, &h->by_dir, name, n, nullptr, kStoreKindDirectory,
                               kStoreAccessRead, nullptr);
      if (status == 0) {
        status = wqItemStoreOpen(h->by_dir, &h->model_dir, "Model", 5, &h->model_instance,
                                 kStoreKindDirectory, kStoreAccessRead, nullptr);
      }
    }
  } else if (mode == kStoreModeCreate) {
    StoreOpenInfo info{};
    info.tag = kStoreKindTag;
    info.tag_length = 6;
    info.word = kStoreTagWord;
    status = wqItemStoreOpen(nullptr, &h->root, h->full_name, h->name_length, nullptr,
                             kStoreKindRoot, kStoreAccessCreate, &info);
    if (status != 0) {
      store_status_rule(h, status);
      if (!host_status_tolerated(status)) wqErrorRaise(kHostErrorStoreOrFile, 0);
    }
    // A newly created store is from now on an update store, so open_mode never holds the create
    // mode. The -1 values mean that no BY group, model or group has been chosen yet.
    h->open_mode = kStoreModeUpdate;
    h->by_dir = h->root;
    h->by_number = -1;
    h->model_instance = -1;
    h->group_instance = -1;
  } else if (mode == kStoreModeUpdate) {
    status = wqItemStoreOpen(nullptr, &h->root, h->full_name, h->name_length, nullptr,
                             kStoreKindRoot, kStoreAccessUpdate, nullptr);
    if (status != 0) {
      store_status_rule(h, status);
      if (!host_status_tolerated(status)) wqErrorRaise(kHostErrorStoreOrFile, 0);
      return status;
    }
    h->open_mode = kStoreModeUpdate;
    h->model_dir = nullptr;
    h->by_dir = h->root;
    h->model_instance = 1;
    if (h->by_number > 0) {
      const int32_t n = by_name();
      status = wqItemStoreOpen(h->root, &h->by_dir, name, n, nullptr, kStoreKindDirectory,
                               kStoreAccessUpdate, nullptr);
    }
    // Unlike read mode, this opens Model even without a BY number, directly below the root.
    if (status == 0) {
      status = wqItemStoreOpen(h->by_dir, &h->model_dir, "Model", 5, &h->model_instance,
                               kStoreKindDirectory, kStoreAccessUpdate, nullptr);
      // Model exists but not in instance 1, so the open is repeated asking for a new instance.
      // Other failures, a missing BY directory among them, are not retried.
      if (status == kStatusNoSuchInstance) {
        h->model_instance = kStoreNewInstance;
        status = wqItemStoreOpen(h->by_dir, &h->model_dir, "Model", 5, &h->model_instance,
                                 kStoreKindDirectory, kStoreAccessUpdate, nullptr);
      }
    }
  } else {
    return 0;
  }
  return store_status_rule(h, status);
}

int32_t store_close(ItemStoreHandle* handle, int32_t disposition) {
  if (handle == nullptr || handle->root == nullptr) {
    return 0;
  }
  // The host knows 0 close, 1 keep and 5 discard; the engine's discard is 4.
  const int32_t host_disposition = disposition == kStoreDiscard ? 5 : disposition;
  const int32_t status = wqItemStoreClose(handle->root, host_disposition);
  // The pointers are cleared before the status is looked at, so the handle no longer refers to the
  // closed store even when an error is raised. A second store_close then returns 0 at once.
  handle->root = nullptr;
  handle->by_dir = nullptr;
  handle->model_dir = nullptr;
  handle->full_model_dir = nullptr;
  if (status != 0) {
    // A quiet handle suppresses only the report; a status that is not tolerated still raises the
    // error. worst_status is not changed here.
    if (handle->quiet == 0) {
      wqStatusReport(nullptr, status);
    }
    if (!host_status_tolerated(status)) {
      wqErrorRaise(kHostErrorStoreOrFile, 0);
    }
  }
  return status;
}

int32_t store_open_pass_dir(ItemStoreHandle* h, StoreItem* parent, StoreItem** out,
                            int32_t access) {
  // Without passes the parent itself is the result, so a caller must not close both *out and
  // parent.
  if (h->pass_number == 0) {
    *out = parent;
    return 0;
  }
  // Opening for write or update first writes the pass count to NPass, which lies in the BY
  // directory and not in parent. If that fails, the pass directory is not opened and the status
  // goes back to the caller without the status rule.
  if (access == kStoreAccessWrite || access == kStoreAccessUpdate) {
    StoreItem* item = nullptr;
    int32_t s = wqItemStoreOpen(h->by_dir, &item, "NPass", 5, nullptr, kStoreKindItem,
                                kStoreAccessWrite, nullptr);
    if (s == 0) s = wqItemStoreWrite(item, "i", h->pass_count);
    if (item != nullptr) wqItemStoreClose(item, kStoreCloseItem);
    if (s != 0) return s;
    // pass_instance is only recorded in the handle; the directory below is opened by name without
    // an instance.
    h->pass_instance = kStoreNewInstance;
  } else {
    h->pass_instance = h->pass_instance_read;
  }
  // Overwrites the start of the scratch buffer, so a caller cannot keep a name there across this
  // call.
  const int32_t n = wqTextFormat(h->scratch, h->scratch_size, "Pass%d", h->pass_number);
  return wqItemStoreOpen(parent, out, h->scratch, n, nullptr, kStoreKindDirectory, access, nullptr);
}

int32_t store_open_group_dir(ItemStoreHandle* h, StoreItem* parent, StoreItem** out,
                             int32_t access) {
  // As with passes, group number 0 gives the parent itself, which must then be closed only once.
  if (h->group_number == 0) {
    *out = parent;
    return 0;
  }
  const int32_t n = wqTextFormat(h->scratch, h->scratch_size, "Group%d", h->group_number);
  const int32_t s =
      wqItemStoreOpen(parent, out, h->scratch, n, nullptr, kStoreKindDirectory, access, nullptr);
  // When reading, any failure to open the group directory falls back to the parent, so members
  // kept without a group level are still found. The caller gets 0 and can tell the difference only
  // by comparing *out with parent. When writing, the failure is returned, so that a group's
  // members do not end up in the parent.
  if (s != 0 && access == kStoreAccessRead) {
    *out = parent;
    return 0;
  }
  return s;
}
