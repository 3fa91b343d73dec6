// The VarInfo codec, counted texts read from a store, the Variables section
// of a stored model and the role-variable directories.
#include "store/var_info.h"
#include "host/message_numbers.h"

#include <algorithm>
#include <cstring>
#include <tuple>

#include "design/design_records.h"
#include "engine/kernel/pool.h"
#include "engine/output/item_set.h"
#include "host/binding.h"
#include "host/services.h"
#include "store/store_io.h"

namespace {

// Null when the calling thread has no current task, so format_name_of may pass a null pool on.
HostTaskPool* task_pool() {
  HostTask* task = host_current_task();
  return task != nullptr ? task->task_pool : nullptr;
}

// The descriptor's format name without trailing blanks, at most 32 bytes.
int32_t format_name_of(const VariableDescriptor& d, char out[32]) {
  // The zero fill clears the whole field, so when this writes into a record the bytes past the
  // name are zero and not leftovers. A name of exactly 32 bytes fills it with no terminator, so
  // callers must go by the returned length.
  std::memset(out, 0, 32);
  const char* name = wqFormatNameGet(task_pool(), d.format_number);
  if (name == nullptr) return 0;
  int32_t n = static_cast<int32_t>(strnlen(name, 32));
  while (n > 0 && name[n - 1] == ' ') --n;
  std::memcpy(out, name, static_cast<size_t>(n));
  return n;
}

// The length comes from a stored record, so it is clamped to the 32 bytes of the name field before
// it bounds a copy, a compare or a message: a stored 40 becomes 32 and a stored -3 becomes 0.
int32_t stored_name_length(const VarInfoRecord& r) {
  return std::clamp(r.format_name_length, 0, 32);
}

// Looks the record's stored format up; 0 and the descriptor's format number
// set, or nonzero when the host does not know it.
int32_t lookup_stored_format(const VarInfoRecord& r, VariableDescriptor* d) {
  int32_t number = 0;
  // The name is passed with its length because the record's field need not end in a zero. On
  // failure the descriptor keeps its old format number.
  const int32_t s =
      wqFormatLookup(r.format_name, stored_name_length(r), kRequestFormatted, &number);
  if (s == 0) d->format_number = number;
  return s;
}

// The descriptor's format_name buffer, made (32 blanks, default pool) when
// it has none, holding the stored name.
void give_format_name(const VarInfoRecord& r, VariableDescriptor* d) {
  // A new buffer comes from the host's default pool, while an existing one is reused in place. If
  // the allocation fails the descriptor is left without a name buffer and the caller is not told.
  if (d->format_name == nullptr) {
    HostInterface* host = host_required("store_codec_var_info");
    d->format_name = static_cast<char*>(pool_alloc(host->default_pool, 32, kAllocUninit));
    if (d->format_name == nullptr) return;
    std::memset(d->format_name, ' ', 32);
  }
  // Blanking first keeps the tail of a longer earlier name from showing behind a shorter one. The
  // result is padded with blanks to 32 bytes and has no terminator.
  std::memset(d->format_name, ' ', 32);
  std::memcpy(d->format_name, r.format_name, static_cast<size_t>(stored_name_length(r)));
}

// Restores the fields that are neither compared nor tied to the format. Both apply paths of the
// codec end up here, so a field added to the record for the model side belongs here and in the
// pack branch.
void copy_back(const VarInfoRecord& r, ModelVariable* v) {
  VariableDescriptor* d = v->descriptor;
  d->type = r.type;
  d->var_number = r.number;
  v->level_count = r.level_count;
  v->format_width = r.level_width;
  v->var_setting_a = r.var_setting_a;
  v->var_setting_b = r.var_setting_b;
  v->var_setting_c = r.var_setting_c;
  v->var_setting_d = r.var_setting_d;
  v->param_type = r.coding;
}

}  // namespace

// Packs a variable into a record, or applies a record to a variable; returns 0, or 2 on failure.
// When packing, position is just stored in the record. When applying, it selects the behaviour: 1
// or more compares the variable with the record, 0 copies the attributes without looking up the
// format, and -1 copies them and also resolves the format through the host. Other modes do nothing
// and return 0.
int32_t store_codec_var_info(ItemStoreHandle* handle, VarInfoRecord* r, ModelVariable* v,
                             int32_t mode, int32_t position) {
  if (r == nullptr || v == nullptr || v->descriptor == nullptr) return 2;
  VariableDescriptor* d = v->descriptor;
  // The store's name and length are used in messages alone, so a null handle is accepted.
  const char* store_name = handle != nullptr ? handle->full_name : "";
  const int32_t store_length = handle != nullptr ? handle->name_length : 0;
  if (mode == kCodecPack) {
    // The record is later written as one block of bytes, so clearing it first keeps unset bytes
    // from reaching the store with random contents.
    std::memset(r, 0, sizeof *r);
    r->format_extra = d->format_extra;
    r->format_flag_a = d->format_flag;
    r->format_width = d->format_width;
    // Two lengths are kept: format_flag_b holds the descriptor's own format name length, and
    // format_name_length holds the length after trailing blanks are dropped. The compare below
    // checks them separately.
    r->format_flag_b = d->format_name_length;
    r->type = d->type;
    r->number = d->var_number;
    r->storage_length = d->length;
    r->length = d->display_width;
    if (descriptor_has_format(*d)) r->format_name_length = format_name_of(*d, r->format_name);
    r->level_count = v->level_count;
    r->level_width = v->format_width;
    r->var_setting_b = v->var_setting_b;
    r->coding = v->param_type;
    r->var_setting_d = v->var_setting_d;
    r->var_setting_c = v->var_setting_c;
    r->var_setting_a = v->var_setting_a;
    r->position = position;
    return 0;
  }
  if (mode != kCodecApply) return 0;
  // Whether the model was stored with a format is judged by the two flag fields, not by the length
  // of the stored name.
  const bool record_has_format = r->format_flag_a != 0 || r->format_flag_b != 0;
  if (position < 1) {
    d->format_extra = r->format_extra;
    d->format_flag = r->format_flag_a;
    d->format_width = r->format_width;
    d->length = r->storage_length;
    d->display_width = r->length;
    copy_back(*r, v);
    if (position == -1) {
      d->format_name_length = static_cast<int16_t>(r->format_flag_b);
      d->format_width = r->format_width;
      // A name buffer the descriptor already has is left as it is; the stored name is filled in
      // just where there was none.
      if (r->format_flag_b != 0 && d->format_name == nullptr) give_format_name(*r, d);
      // A variable stored without a format has none to look up.
      if (record_has_format && lookup_stored_format(*r, d) != 0) {
        wqMessageIssue(kMessageGroupEngine, kMsgStoredFormatToRestoreUnknown,
                       stored_name_length(*r), r->format_name, static_cast<int32_t>(d->name_length),
                       d->name, store_length, store_name);
        return 2;
      }
    }
    return 0;
  }
  // Compare the variable against the record.
  char name[32];
  // Without a format the length is 0 and the name buffer stays uninitialised. That is harmless
  // below, because the memcmp then covers 0 bytes.
  const int32_t name_length = descriptor_has_format(*d) ? format_name_of(*d, name) : 0;
  const bool differs = d->format_extra != r->format_extra || d->format_flag != r->format_flag_a ||
                       d->format_width != r->format_width || d->length != r->storage_length ||
                       d->display_width != r->length || d->format_name_length != r->format_flag_b ||
                       name_length != stored_name_length(*r) ||
                       std::memcmp(name, r->format_name, static_cast<size_t>(name_length)) != 0;
  if (differs) {
    // A difference can be repaired in one case: the record has a format and the variable has none.
    // If the variable has its own format, or the record has none to give back, the mismatch is an
    // error and nothing is changed.
    if (!record_has_format || descriptor_has_format(*d)) {
      wqMessageIssue(kMessageGroupEngine, kMsgStoredAttributesDiffer,
                     static_cast<int32_t>(d->name_length), d->name, store_length, store_name);
      return 2;
    }
    // The stored model used a format the variable now lacks: give it back.
    if (lookup_stored_format(*r, d) != 0) {
      wqMessageIssue(kMessageGroupEngine, kMsgStoredFormatToRestoreUnknown, stored_name_length(*r),
                     r->format_name, static_cast<int32_t>(d->name_length), d->name, store_length,
                     store_name);
      return 2;
    }
    d->format_name_length = static_cast<int16_t>(r->format_flag_b);
    d->format_extra = r->format_extra;
    d->format_flag = r->format_flag_a;
    d->format_width = r->format_width;
    d->length = r->storage_length;
    d->display_width = r->length;
    give_format_name(*r, d);
    wqMessageIssue(kMessageGroupEngine, kMsgStoredFormatRestored, stored_name_length(*r),
                   r->format_name, static_cast<int32_t>(d->name_length), d->name, store_length,
                   store_name);
  } else if (record_has_format) {
    // The attributes agree, so the lookup just confirms that the host still knows the format. It
    // works on a copy because a successful lookup overwrites format_number, and the variable's own
    // number must stay.
    VariableDescriptor probe = *d;
    if (lookup_stored_format(*r, &probe) != 0) {
      wqMessageIssue(kMessageGroupEngine, kMsgStoredFormatUnknown,
                     static_cast<int32_t>(d->name_length), d->name, store_length, store_name);
      return 2;
    }
  }
  // Reached when the attributes matched or the format was restored; the error returns above leave
  // the model fields untouched.
  copy_back(*r, v);
  return 0;
}

// Reads a text stored as a count followed by its bytes, and returns it with a terminating zero in
// memory from the given pool. A null length pointer is allowed. If the count cannot be read, is
// out of range, or the allocation fails, the outputs are not touched, so callers should initialise
// them; if the bytes cannot be read they are set to 0 and null.
int32_t store_read_text(StoreItem* item, int32_t* length, char** text, HostPool* pool) {
  if (text == nullptr || pool == nullptr) return 1;
  int32_t n = 0;
  int32_t s = wqItemStoreRead(item, "i", &n);
  if (s != 0) return s;
  // A stored length is outside input: a negative one, or one beyond any text
  // this system stores, is not a text (and allocates nothing).
  if (n < 0 || n > kStoreTextMax) return kStoreStatusWrongType;
  // One byte more than the count holds the terminator: a count of 5 takes 6 bytes and the zero
  // goes to buffer[5]. The sum is done in 64 bits.
  auto* buffer = static_cast<char*>(pool_alloc(pool, static_cast<int64_t>(n) + 1, kAllocUninit));
  if (buffer == nullptr) return 1;
  // An empty text has no bytes to fetch, so the read is skipped and the caller gets a one-byte
  // buffer holding an empty string.
  s = n > 0 ? wqItemStoreRead(item, "*c", n, buffer) : 0;
  if (s != 0) {
    pool_free(pool, buffer);
    if (length != nullptr) *length = 0;
    *text = nullptr;
    return s;
  }
  buffer[n] = 0;
  if (length != nullptr) *length = n;
  *text = buffer;
  return 0;
}

namespace {

// Opens an item or directory below parent by a C name.
int32_t open_named(StoreItem* parent, StoreItem** out, const char* name, int32_t kind,
                   int32_t access) {
  return wqItemStoreOpen(parent, out, name, static_cast<int32_t>(std::strlen(name)), nullptr, kind,
                         access, nullptr);
}

// Writes the engine's item set into a new numbered group directory: flags, title and label, then
// either the column name and entry or one directory per ID variable. Returns 0 or 5. Without an
// item set the group is still created, empty.
int32_t write_variables(EngineContext* ctx, ItemStoreHandle* h) {
  if (h->open_mode != kStoreModeUpdate) {
    if (store_open(h, kStoreModeUpdate) != 0) return 5;
  }
  // The number is raised before use, so a handle at 0 writes Group1. The reader takes 0 to mean
  // that no group was chosen.
  ++h->group_number;
  StoreItem* group = nullptr;
  const int32_t n = wqTextFormat(h->scratch, h->scratch_size, "Group%d", h->group_number);
  if (store_status_rule(h, wqItemStoreOpen(h->by_dir, &group, h->scratch, n, nullptr,
                                           kStoreKindDirectory, kStoreAccessUpdate, nullptr)) !=
      0) {
    return 5;
  }
  const ItemSet* set = ctx->item_set;
  StoreItem* item = nullptr;
  StoreItem* vars = nullptr;
  StoreItem* var_dir = nullptr;
  // Closes whatever is still open, innermost first, and records the status in the handle. It sees
  // the four pointers by reference, so each must be null whenever its item is not open.
  auto fail = [&](int32_t status) {
    store_status_rule(h, status);
    for (StoreItem* open : {item, var_dir, vars, group}) {
      if (open != nullptr) wqItemStoreClose(open, kStoreCloseKeep);
    }
    return 5;
  };
  // One item of one record; a creation that fails skips the item unless
  // required.
  auto put = [&](StoreItem* parent, const char* name, bool required, auto&& write) -> int32_t {
    int32_t s = open_named(parent, &item, name, kStoreKindItem, kStoreAccessWrite);
    if (s != 0) {
      item = nullptr;
      return required ? s : 0;
    }
    // If the write fails, item stays set on purpose so that fail() closes it.
    s = write(item);
    if (s != 0) return s;
    // The pointer is cleared before the close, so a failing close cannot lead fail() to close the
    // same item again. The directories below follow the same pattern.
    StoreItem* done = item;
    item = nullptr;
    return wqItemStoreClose(done, kStoreCloseItem);
  };
  if (set != nullptr) {
    int32_t s = put(group, "Flags", false, [&](StoreItem* it) {
      return wqItemStoreWrite(it, "cc", set->flags[0], set->flags[1]);
    });
    if (s == 0 && set->title_length != 0 && set->title != nullptr) {
      s = put(group, "Title", false, [&](StoreItem* it) {
        return wqItemStoreWrite(it, "*c", set->title_length, set->title);
      });
    }
    if (s == 0 && set->label_length != 0 && set->label != nullptr) {
      s = put(group, "Label", false, [&](StoreItem* it) {
        return wqItemStoreWrite(it, "*c", set->label_length, set->label);
      });
    }
    if (s != 0) return fail(s);
    // The column entry wins over the ID variables: when both are present the Variables directory
    // is not written, and the reader, counting no variables, turns to the column items.
    if (set->col_entry != nullptr && set->col_entry_length != 0) {
      const auto col = static_cast<int32_t>(strnlen(set->col_name, sizeof set->col_name));
      s = put(group, "ColName", true,
              [&](StoreItem* it) { return wqItemStoreWrite(it, "*c", col, set->col_name); });
      if (s == 0) {
        s = put(group, "ColEntry", true, [&](StoreItem* it) {
          return wqItemStoreWrite(it, "*c", set->col_entry_length, set->col_entry);
        });
      }
      if (s != 0) return fail(s);
    } else if (set->id_var_count != 0 && set->id_vars != nullptr) {
      s = open_named(group, &vars, "Variables", kStoreKindDirectory, kStoreAccessWrite);
      if (s != 0) {
        vars = nullptr;
        return fail(s);
      }
      for (int32_t j = 0; j < set->id_var_count; ++j) {
        VariableDescriptor* d = set->id_vars[j];
        if (d == nullptr || d->name == nullptr || d->name_length <= 0) continue;
        s = wqItemStoreOpen(vars, &var_dir, d->name, d->name_length, nullptr, kStoreKindDirectory,
                            kStoreAccessWrite, nullptr);
        if (s != 0) {
          var_dir = nullptr;
          return fail(s);
        }
        // The codec works on a ModelVariable, so the descriptor is wrapped in a zeroed one; the
        // record's level and setting fields are therefore 0 here. The index j goes in as the
        // position, which tells the reader the slot to fill.
        ModelVariable mv{};
        mv.descriptor = d;
        VarInfoRecord rec{};
        store_codec_var_info(h, &rec, &mv, kCodecPack, j);
        s = put(var_dir, "VarInfo", true,
                [&](StoreItem* it) { return wqItemStoreWrite(it, "*b", kVarInfoSize, &rec); });
        if (s == 0 && d->label_length != 0 && d->label != nullptr) {
          s = put(var_dir, "Label", false, [&](StoreItem* it) {
            return wqItemStoreWrite(it, "*c", static_cast<int32_t>(d->label_length), d->label);
          });
        }
        if (s == 0) {
          const ItemSetIdValue* value = set->id_values != nullptr ? &set->id_values[j] : nullptr;
          // The value item is written even when there is no value, as 0.0 for a numeric variable
          // and as an empty text otherwise.
          s = put(var_dir, "True", true, [&](StoreItem* it) {
            if (d->type == kVarNumeric) {
              return wqItemStoreWrite(it, "d", value != nullptr ? value->number : 0.0);
            }
            const bool text = value != nullptr && value->text != nullptr;
            return wqItemStoreWrite(it, "*c", text ? value->length : 0, text ? value->text : "");
          });
        }
        if (s != 0) return fail(s);
        StoreItem* done = var_dir;
        var_dir = nullptr;
        s = wqItemStoreClose(done, kStoreCloseKeep);
        if (s != 0) return fail(s);
      }
      StoreItem* done = vars;
      vars = nullptr;
      s = wqItemStoreClose(done, kStoreCloseKeep);
      if (s != 0) return fail(s);
    }
  }
  StoreItem* done = group;
  group = nullptr;
  return store_status_rule(h, wqItemStoreClose(done, kStoreCloseKeep)) != 0 ? 5 : 0;
}

// The label and the value of an ID variable stored in its entry.
void read_id_label_and_value(StoreItem* entry_dir, ItemSet* set, int32_t at, VariableDescriptor* d,
                             HostPool* pool) {
  StoreItem* item = nullptr;
  if (open_named(entry_dir, &item, "Label", kStoreKindItem, kStoreAccessRead) == 0) {
    int32_t length = 0;
    char* label = nullptr;
    if (store_read_text(item, &length, &label, pool) == 0) {
      d->label = label;
      // The descriptor keeps the label length in 16 bits, so it is capped at 32767 while the text
      // itself stays whole.
      d->label_length = static_cast<int16_t>(std::min(length, 32767));
    }
    wqItemStoreClose(item, kStoreCloseItem);
  }
  item = nullptr;
  if (open_named(entry_dir, &item, "True", kStoreKindItem, kStoreAccessRead) == 0) {
    if (set->id_values != nullptr) {
      ItemSetIdValue* value = &set->id_values[at];
      // Cleared first, so a value that cannot be read is left as zero or a null text and not as
      // stale data. The choice below depends on d->type, so the codec must have been applied to
      // the descriptor before this function is called.
      std::memset(value, 0, sizeof *value);
      if (d->type == kVarNumeric) {
        wqItemStoreRead(item, "d", &value->number);
      } else {
        store_read_text(item, &value->length, &value->text, pool);
      }
    }
    wqItemStoreClose(item, kStoreCloseItem);
  }
}

// The column name and entry of an item set without ID variables.
void read_column_names(StoreItem* group, ItemSet* set, HostPool* pool) {
  StoreItem* item = nullptr;
  if (open_named(group, &item, "ColName", kStoreKindItem, kStoreAccessRead) == 0) {
    int32_t length = 0;
    char* text = nullptr;
    if (store_read_text(item, &length, &text, pool) == 0) {
      // The text is cut to leave room for the terminator in the fixed col_name array. The pool
      // copy is not freed here.
      const auto n = std::min<size_t>(static_cast<size_t>(length), sizeof set->col_name - 1);
      std::memcpy(set->col_name, text, n);
      set->col_name[n] = 0;
    }
    wqItemStoreClose(item, kStoreCloseItem);
  }
  item = nullptr;
  if (open_named(group, &item, "ColEntry", kStoreKindItem, kStoreAccessRead) == 0) {
    store_read_text(item, &set->col_entry_length, &set->col_entry, pool);
    wqItemStoreClose(item, kStoreCloseItem);
  }
}

// Reads back what write_variables stores, in two passes: the variables are counted, the engine's
// begin_item_set is called with that count, and then the item set is filled. Returns 0 or 2.
int32_t read_variables(EngineContext* ctx, ItemStoreHandle* h) {
  if (h->open_mode != kStoreModeRead) {
    if (store_open(h, kStoreModeRead) != 0) return 2;
  }
  if (h->by_dir == nullptr) return 2;
  // If no group is chosen, or the chosen one does not open, the by-directory itself is read.
  // own_group records whether the directory was opened here and so must be closed here.
  StoreItem* group = h->by_dir;
  bool own_group = false;
  if (h->group_number != 0) {
    const int32_t n = wqTextFormat(h->scratch, h->scratch_size, "Group%d", h->group_number);
    StoreItem* g = nullptr;
    if (wqItemStoreOpen(h->by_dir, &g, h->scratch, n, nullptr, kStoreKindDirectory,
                        kStoreAccessRead, nullptr) == 0) {
      group = g;
      own_group = true;
    }
  }
  StoreItem* vars = nullptr;
  int32_t count = 0;
  if (open_named(group, &vars, "Variables", kStoreKindDirectory, kStoreAccessRead) == 0) {
    StoreDirEntry e;
    while (wqItemStoreListNext(vars, &e) == 0) ++count;
    wqItemStoreClose(vars, kStoreCloseItem);
  }
  vars = nullptr;
  StoreItem* item = nullptr;
  StoreItem* entry_dir = nullptr;
  int32_t result = 0;
  // Closes and clears the open items, so the cleanup after the loop finds nulls and closes nothing
  // twice. A result of 2 also ends the loop condition.
  auto fail = [&](int32_t status) {
    store_status_rule(h, status);
    for (StoreItem* open : {item, entry_dir, vars}) {
      if (open != nullptr) wqItemStoreClose(open, kStoreCloseKeep);
    }
    item = entry_dir = vars = nullptr;
    result = 2;
  };
  if (ctx->methods != nullptr && ctx->methods->begin_item_set != nullptr) {
    ctx->methods->begin_item_set(ctx, count);
  }
  // Fetched after begin_item_set, so that an item set installed by that call is the one filled.
  ItemSet* set = ctx->item_set;
  HostPool* pool = ctx->model_pool;
  if (set != nullptr && pool != nullptr) {
    if (open_named(group, &item, "Flags", kStoreKindItem, kStoreAccessRead) == 0) {
      char f0 = 0;
      char f1 = 0;
      if (wqItemStoreRead(item, "cc", &f0, &f1) == 0) {
        set->flags[0] = static_cast<uint8_t>(f0);
        set->flags[1] = static_cast<uint8_t>(f1);
      }
      wqItemStoreClose(item, kStoreCloseItem);
    }
    item = nullptr;
    for (auto [name, text, length] : {std::tuple{"Title", &set->title, &set->title_length},
                                      std::tuple{"Label", &set->label, &set->label_length}}) {
      if (open_named(group, &item, name, kStoreKindItem, kStoreAccessRead) == 0) {
        store_read_text(item, length, text, pool);
        wqItemStoreClose(item, kStoreCloseItem);
      }
      item = nullptr;
    }
    // The arrays are indexed by stored positions below count, so they are filled only if the item
    // set was made for exactly that many variables.
    if (count != 0 && set->id_var_count == count) {
      int32_t s = open_named(group, &vars, "Variables", kStoreKindDirectory, kStoreAccessRead);
      if (s != 0) {
        vars = nullptr;
        fail(s);
      }
      HostInterface* host = host_required("store_io_variables");
      StoreDirEntry e;
      while (result == 0 && vars != nullptr && wqItemStoreListNext(vars, &e) == 0) {
        if (wqItemStoreOpen(vars, &entry_dir, e.name, e.name_length, nullptr, kStoreKindDirectory,
                            kStoreAccessRead, nullptr) != 0) {
          entry_dir = nullptr;
          continue;
        }
        if (open_named(entry_dir, &item, "VarInfo", kStoreKindItem, kStoreAccessRead) != 0) {
          item = nullptr;
          // Leaves entry_dir open; the cleanup after the loop closes it.
          break;
        }
        int32_t n = 0;
        VarInfoRecord rec{};
        // The block is preceded by its byte count. A count other than the record size is refused
        // before reading, so the fixed-size record cannot be filled with a different layout.
        s = wqItemStoreRead(item, "i", &n);
        if (s == 0 && n != kVarInfoSize) s = 1;
        if (s == 0) s = wqItemStoreRead(item, "*b", kVarInfoSize, &rec);
        // A position from the file places the variable: one outside the
        // counted entries is damage, not an index.
        if (s == 0 && (rec.position < 0 || rec.position >= count)) s = 1;
        if (s != 0) {
          fail(s);
          break;
        }
        const int32_t at = rec.position;
        // The descriptor is zeroed and comes from the model pool, while its name comes from the
        // host's default pool.
        auto* d = static_cast<VariableDescriptor*>(
            pool_alloc(pool, static_cast<int64_t>(sizeof(VariableDescriptor)), kAllocZeroed));
        auto* name =
            static_cast<char*>(pool_alloc(host->default_pool, e.name_length + 1, kAllocUninit));
        if (d == nullptr || name == nullptr) {
          fail(1);
          break;
        }
        // The record does not hold the variable's name; it is the name of the directory entry,
        // copied here because e is reused by the next listing call.
        std::memcpy(name, e.name, e.name_length);
        name[e.name_length] = 0;
        d->name = name;
        d->name_length = static_cast<int16_t>(e.name_length);
        set->id_vars[at] = d;
        ModelVariable mv{};
        mv.descriptor = d;
        // Position 0 copies the stored attributes without a format lookup or a comparison; the new
        // descriptor has nothing to compare. This also sets the type that the value reading on the
        // following lines needs.
        store_codec_var_info(h, &rec, &mv, kCodecApply, 0);
        wqItemStoreClose(item, kStoreCloseItem);
        item = nullptr;
        read_id_label_and_value(entry_dir, set, at, d, pool);
        wqItemStoreClose(entry_dir, kStoreCloseKeep);
        entry_dir = nullptr;
      }
      if (entry_dir != nullptr) wqItemStoreClose(entry_dir, kStoreCloseKeep);
      if (vars != nullptr) wqItemStoreClose(vars, kStoreCloseKeep);
      entry_dir = vars = nullptr;
    } else if (count == 0) {
      read_column_names(group, set, pool);
    }
  }
  if (own_group) wqItemStoreClose(group, kStoreCloseKeep);
  return result;
}

// Writes the VarInfo (and Label) of one role variable into a new directory
// below parent. 0, or the failing status; a VarInfo or Label item that does
// not open is reported through opened (false) when given.
int32_t write_role_var(ItemStoreHandle* h, StoreItem* parent, const char* dir_name,
                       int32_t dir_length, ModelVariable* v, int32_t index, bool* item_not_opened) {
  // The caller must set the flag to false beforehand: it is set to true when an item does not open
  // and is otherwise left alone. Passing null ignores such items.
  VariableDescriptor* d = v->descriptor;
  StoreItem* dir = nullptr;
  int32_t s = wqItemStoreOpen(parent, &dir, dir_name, dir_length, nullptr, kStoreKindDirectory,
                              kStoreAccessWrite, nullptr);
  if (s != 0) return s;
  StoreItem* item = nullptr;
  if (open_named(dir, &item, "VarInfo", kStoreKindItem, kStoreAccessWrite) == 0) {
    const int32_t number = d->var_number;
    if (h->data_set != nullptr) {
      wqVarsRequest(static_cast<HostDataSet*>(h->data_set), kRequestFormatted, &number, 1);
    }
    VarInfoRecord rec{};
    store_codec_var_info(h, &rec, v, kCodecPack, index);
    s = wqItemStoreWrite(item, "*b", kVarInfoSize, &rec);
    // The item is closed even after a failed write, and the earlier status is the one kept. The
    // directory close at the end follows the same rule.
    const int32_t c = wqItemStoreClose(item, kStoreCloseItem);
    if (s == 0) s = c;
  } else if (item_not_opened != nullptr) {
    *item_not_opened = true;
  }
  if (s == 0 && d->label_length != 0 && d->label != nullptr) {
    if (open_named(dir, &item, "Label", kStoreKindItem, kStoreAccessWrite) == 0) {
      s = wqItemStoreWrite(item, "*c", static_cast<int32_t>(d->label_length), d->label);
      const int32_t c = wqItemStoreClose(item, kStoreCloseItem);
      if (s == 0) s = c;
    } else if (item_not_opened != nullptr) {
      *item_not_opened = true;
    }
  }
  const int32_t c = wqItemStoreClose(dir, kStoreCloseItem);
  return s != 0 ? s : c;
}

}  // namespace

int32_t store_io_variables(EngineContext* ctx, ItemStoreHandle* handle, int32_t mode) {
  // A missing handle gives the same code the chosen direction uses for its own failures, 5 for
  // writing and 2 for reading.
  if (handle == nullptr) return mode == kStoreModeUpdate ? 5 : 2;
  const int32_t r =
      mode == kStoreModeUpdate ? write_variables(ctx, handle) : read_variables(ctx, handle);
  // Taking the maximum means the engine keeps the worst status seen so far and a later good result
  // cannot lower it.
  ctx->worst_status = std::max(ctx->worst_status, handle->worst_status);
  return r;
}

int32_t store_role_vars_write(ItemStoreHandle* h, DesignState* design) {
  // With no responses the function succeeds at once, and the other roles below are not written
  // either.
  if (design == nullptr || design->response_count <= 0 || design->responses == nullptr) return 0;
  StoreItem* depvars = nullptr;
  int32_t s = open_named(h->root, &depvars, "Depvars", kStoreKindDirectory, kStoreAccessUpdate);
  if (s != 0) {
    store_status_rule(h, s);
    return 1;
  }
  StoreItem* level = nullptr;
  // The call may hand back depvars itself as the level, which is why the closes below compare the
  // two before closing level.
  s = store_open_pass_dir(h, depvars, &level, kStoreAccessWrite);
  if (s != 0) {
    store_status_rule(h, s);
    wqItemStoreClose(depvars, kStoreCloseKeep);
    return 1;
  }
  for (int32_t i = 0; i < design->response_count; ++i) {
    ModelVariable* v = &design->responses[i];
    if (v->descriptor == nullptr || v->descriptor->name == nullptr) continue;
    // The index keeps directories apart when a variable is listed twice: y as responses 0 and 1
    // gives y.0 and y.1.
    const int32_t n =
        wqTextFormat(h->scratch, h->scratch_size, "%*s.%d",
                     static_cast<int32_t>(v->descriptor->name_length), v->descriptor->name, i);
    bool not_opened = false;
    s = write_role_var(h, level, h->scratch, n, v, i, &not_opened);
    if (s != 0 || not_opened) {
      if (s != 0) {
        store_status_rule(h, s);
      } else {
        // An item that did not open leaves no failing status, so the handle's worst status is
        // raised to at least 4 to record it.
        h->worst_status = std::max(h->worst_status, int32_t{4});
      }
      if (level != depvars) wqItemStoreClose(level, kStoreCloseKeep);
      wqItemStoreClose(depvars, kStoreCloseKeep);
      return 1;
    }
  }
  if (level != depvars) wqItemStoreClose(level, kStoreCloseKeep);
  s = wqItemStoreClose(depvars, kStoreCloseKeep);
  if (s != 0) {
    store_status_rule(h, s);
    return 1;
  }
  // These roles hold one variable each, so the directory below takes the plain variable name
  // without an index, and the stored position is 0.
  const std::pair<const char*, ModelVariable*> roles[] = {{"Offsetvar", design->offset_var},
                                                          {"Trialvar", design->trials_var},
                                                          {"Weightvar", design->weight_vars},
                                                          {"Freqvar", design->freq_var},
                                                          {"Censorvar", design->censor_var}};
  for (const auto& [name, v] : roles) {
    if (v == nullptr || v->descriptor == nullptr || v->descriptor->name == nullptr) continue;
    StoreItem* dir = nullptr;
    s = open_named(h->root, &dir, name, kStoreKindDirectory, kStoreAccessUpdate);
    if (s == 0) {
      // With null as the last argument, a VarInfo or Label item that does not open is passed over,
      // whereas for a response it ends the write.
      s = write_role_var(h, dir, v->descriptor->name, v->descriptor->name_length, v, 0, nullptr);
      const int32_t c = wqItemStoreClose(dir, kStoreCloseKeep);
      if (s == 0) s = c;
    }
    if (s != 0) {
      store_status_rule(h, s);
      return 1;
    }
  }
  return 0;
}
