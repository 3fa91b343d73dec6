// The Classvars and Contvars directories: one entry per classification or
// continuous variable with its attributes, label and, for a classification
// variable, its level texts, their order, raw values and coding matrix.
#include <algorithm>
#include <cstring>
#include <vector>

#include "host/binding.h"
#include "host/message_numbers.h"
#include "store/store_io.h"

namespace {

// The record is 112 bytes. Two doubles at offset 96 take bytes 96 to 111, so they end exactly
// where the record ends; a change to either constant has to keep 96 + 16 within the record.
constexpr int32_t kVarInfoBytes = 112;
constexpr int32_t kContWordsOffset = 96;

// Raw bytes on an 8-byte boundary, so that the same storage can be handed to the codec as a record
// and to the item calls as plain bytes. Callers value-initialize it, which leaves zeros wherever
// the codec writes nothing.
struct VarInfoBytes {
  alignas(8) unsigned char bytes[kVarInfoBytes];
  VarInfoRecord* record() { return reinterpret_cast<VarInfoRecord*>(bytes); }
};

// A variable without a descriptor has a null name and length 0. The entry name is then asked for
// with just the variable's index to tell it apart, so the index passed must be the same when
// writing and when reading.
const char* var_name(const ModelVariable& v) {
  return v.descriptor != nullptr ? v.descriptor->name : nullptr;
}
int32_t var_name_length(const ModelVariable& v) {
  return v.descriptor != nullptr ? v.descriptor->name_length : 0;
}

// Writes the items of one open entry in a fixed order and stops at the first failure, whose status
// it returns. A continuous variable ends after VarInfo and Label. For a classification variable
// Levels and Reference are written in any case, while Index, True and OrthoColMat depend on what
// the variable holds, and the readers accept their absence.
int32_t write_variable(ItemStoreHandle* h, StoreItem* dir, ModelVariable& v, int32_t index,
                       bool classification) {
  if (h->data_set != nullptr && v.descriptor != nullptr) {
    const int32_t number = v.descriptor->var_number;
    wqVarsRequest(static_cast<HostDataSet*>(h->data_set), 70, &number, 1);
  }
  VarInfoBytes info{};
  int32_t s = write_item(dir, "VarInfo", [&](StoreItem* item) {
    store_codec_var_info(h, info.record(), &v, kStoreModeWrite, index);
    // The codec has to pack first: the centre and scale of a continuous variable are then laid
    // over bytes 96 to 111 of the packed record, and packing afterwards could overwrite them.
    if (!classification) {
      const double words[2] = {v.centre, v.scale};
      std::memcpy(info.bytes + kContWordsOffset, words, sizeof words);
    }
    // The byte count precedes the bytes, so that a reader can compare it with 112 before it copies
    // anything into its fixed buffer.
    return wqItemStoreWrite(item, "*b", kVarInfoBytes, info.bytes);
  });
  if (s != 0) return s;
  const VariableDescriptor* d = v.descriptor;
  if (d != nullptr && d->label_length != 0) {
    StoreItem* item = nullptr;
    if (st_open(dir, &item, "Label", kStoreKindItem, kStoreAccessWrite) == 0) {
      s = st_write_text(item, d->label, d->label_length);
      // The item is closed even when the write failed, and the earlier of the two failures is the
      // one reported.
      const int32_t c = st_close(item, 0);
      if (s == 0) s = c;
      if (s != 0) return s;
    }
  }
  if (!classification) return 0;
  s = write_item(dir, "Levels", [&](StoreItem* item) {
    // The level count comes first, then one text of format_width bytes per level without a length
    // of its own. With a format width of 0 the count stands alone.
    int32_t t = wqItemStoreWrite(item, "i", v.level_count);
    for (int32_t l = 0; t == 0 && l < v.level_count && v.format_width > 0; ++l) {
      t = wqItemStoreWrite(item, st_signature(h, v.format_width, 'b'), v.level_texts[l]);
    }
    return t;
  });
  if (s == 0) {
    s = write_item(dir, "Reference",
                   [&](StoreItem* item) { return wqItemStoreWrite(item, "i", v.reference_level); });
  }
  // The sorted order is optional. Without this item a reader ends up with null order tables or
  // builds the identity order, depending on what its caller asks for.
  if (s == 0 && v.sorted_levels != nullptr && v.level_count > 0) {
    s = write_item(dir, "Index", [&](StoreItem* item) {
      return st_write_ints(h, item, v.sorted_levels, v.level_count);
    });
  }
  if (s == 0 && v.level_values != nullptr) {
    // The item does not record whether it holds numbers or texts. The reader repeats this same
    // test on its descriptor, so the two conditions must stay alike.
    const bool numeric = d != nullptr && d->type == kVarNumeric;
    s = write_item(dir, "True", [&](StoreItem* item) {
      int32_t t = 0;
      for (int32_t l = 0; t == 0 && l < v.level_count; ++l) {
        const LevelText& value = v.level_values[l];
        t = numeric ? wqItemStoreWrite(item, "d", value.number)
                    : st_write_text(item, value.text, value.length);
      }
      return t;
    });
  }
  if (s == 0 && store_orthogonal_coding(v.param_type) && v.coding_matrix != nullptr) {
    StoreItem* item = nullptr;
    if (st_open(dir, &item, "OrthoColMat", kStoreKindItem, kStoreAccessWrite) == 0) {
      // The matrix is counted from the levels and one fewer, 3 and 2 for three levels. With a
      // single level the second factor is 0; a count that is not positive leaves the item without
      // values.
      const int64_t n = st_checked_count(v.level_count, v.level_count - 1);
      s = n > 0 ? st_write_doubles(h, item, v.coding_matrix, n) : 0;
      const int32_t c = st_close(item, 0);
      if (s == 0) s = c;
    }
  }
  return s;
}

// Reads VarInfo of an open entry: the length must read and be 112; the record
// is applied to the variable. Returns 0, the failing status, or 2 for a
// wrong length.
int32_t read_var_info(ItemStoreHandle* h, StoreItem* entry, ModelVariable& v, int32_t position,
                      bool continuous, bool* wrong_length) {
  *wrong_length = false;
  // The count is read and checked before the bytes, because the buffer behind them has room for
  // exactly one record. A wrong count returns status 0 with the flag set, which lets each caller
  // choose its own result for it.
  StoreItem* item = nullptr;
  if (st_open(entry, &item, "VarInfo", kStoreKindItem, kStoreAccessRead) != 0) {
    return 0;  // absent: the variable stays as it was
  }
  int32_t size = 0;
  int32_t s = wqItemStoreRead(item, "i", &size);
  if (s != 0 || size != kVarInfoBytes) {
    st_close(item, 0);
    *wrong_length = true;
    return s;
  }
  VarInfoBytes info{};
  s = wqItemStoreRead(item, "*b", kVarInfoBytes, info.bytes);
  st_close(item, 0);
  if (s != 0) return s;
  // A nonzero codec result means that a restored attribute does not fit the variable, and it is
  // raised as a host error instead of being returned as a status.
  if (store_codec_var_info(h, info.record(), &v, kStoreModeRead, position) != 0) {
    wqErrorRaise(kHostErrorStoreOrOption, 0);
  }
  // The last 16 bytes are centre and scale for a continuous variable alone, so a classification
  // variable keeps the values it had.
  if (continuous) {
    double words[2];
    std::memcpy(words, info.bytes + kContWordsOffset, sizeof words);
    v.centre = words[0];
    v.scale = words[1];
  }
  // Both numbers come from the stored record and afterwards size arrays and bound loops, so
  // negative ones are refused before the level items are read.
  if (v.level_count < 0 || v.format_width < 0) return kStoreDamaged;
  return 0;
}

// Fetches the label into memory from the allocator and hangs it on the descriptor. An absent label
// is no failure and leaves the descriptor's present label in place.
int32_t read_label(ItemStoreHandle* h, StoreItem* entry, ModelVariable& v,
                   StoreAllocator* allocator) {
  StoreItem* item = nullptr;
  // The descriptor is tested before the open, so that the early return never leaves an open item
  // behind.
  if (v.descriptor == nullptr ||
      st_open(entry, &item, "Label", kStoreKindItem, kStoreAccessRead) != 0) {
    return 0;
  }
  char* text = nullptr;
  int32_t length = 0;
  const int32_t s = st_read_text(h, item, allocator, &text, &length);
  st_close(item, 0);
  if (s == 0) {
    // The descriptor takes over the pointer, so the label lives as long as the allocator's memory.
    // A null text is given length 0, which keeps pointer and length consistent.
    v.descriptor->label = text;
    v.descriptor->label_length = static_cast<int16_t>(text != nullptr ? length : 0);
  }
  return s;
}

// The level order of an open entry's Index item, or the identity order.
int32_t read_level_order(StoreItem* entry, ModelVariable& v, StoreAllocator* allocator,
                         bool identity_when_absent) {
  // Both tables are cleared first, so a variable without a stored order is recognized by null
  // pointers and not by tables left from an earlier read.
  v.sorted_levels = nullptr;
  v.sorted_texts = nullptr;
  StoreItem* item = nullptr;
  int32_t s = 0;
  if (st_open(entry, &item, "Index", kStoreKindItem, kStoreAccessRead) == 0) {
    s = st_read_new_array(item, allocator, v.level_count, &v.sorted_levels);
    st_close(item, 0);
  } else if (identity_when_absent) {
    v.sorted_levels = st_alloc_array<int32_t>(allocator, v.level_count, false);
    for (int32_t l = 0; l < v.level_count; ++l) v.sorted_levels[l] = l;
  } else {
    return 0;
  }
  if (s != 0) return s;
  // A stored order must be a permutation of the levels: anything else would
  // make the lookup table point outside the level texts.
  for (int32_t j = 0; j < v.level_count; ++j) {
    if (v.sorted_levels[j] < 0 || v.sorted_levels[j] >= v.level_count) return kStoreDamaged;
  }
  v.sorted_texts = st_alloc_array<char*>(allocator, v.level_count);
  // The lookup table shares the level texts and copies none, so they must have been read already
  // and must outlive it. With texts b, c, a and order 2, 0, 1 it points to a, b, c.
  for (int32_t j = 0; j < v.level_count; ++j) {
    v.sorted_texts[j] = v.level_texts != nullptr ? v.level_texts[v.sorted_levels[j]] : nullptr;
  }
  return 0;
}

// The level texts: the count the variable's attributes give, then one text
// of the format width per level. The arrays grow with the records read, so
// a count the item does not hold sizes nothing.
int32_t read_levels(StoreItem* entry, ModelVariable& v, StoreAllocator* allocator) {
  v.level_texts = nullptr;
  StoreItem* item = nullptr;
  if (st_open(entry, &item, "Levels", kStoreKindItem, kStoreAccessRead) != 0) {
    // A missing item is acceptable just for a variable without levels; otherwise later code would
    // index texts that do not exist.
    return v.level_count > 0 ? kStoreDamaged : 0;
  }
  int32_t stored = 0;
  int32_t s = wqItemStoreRead(item, "i", &stored);
  // The count is stored twice, in VarInfo and here. A disagreement is treated as damage, since the
  // loops below and those for the other items run on the count from VarInfo.
  if (s == 0 && stored != v.level_count) s = kStoreDamaged;
  int64_t room = 0;
  for (int32_t l = 0; s == 0 && l < v.level_count; ++l) {
    v.level_texts = st_grow_array(allocator, v.level_texts, l, v.level_count, &room);
    s = st_read_new_array(item, allocator, v.format_width, &v.level_texts[l]);
  }
  st_close(item, 0);
  return s;
}

// The reference level kept beside the level texts; a store written before
// it was kept holds none, and the variable then has the last level, the
// default reference level. *stored tells which.
int32_t read_reference_level(StoreItem* entry, ModelVariable& v, bool* stored) {
  *stored = false;
  // With three levels the default is 2. The lower bound of 0 keeps a variable without levels from
  // getting -1.
  v.reference_level = std::max(v.level_count - 1, 0);
  StoreItem* item = nullptr;
  if (st_open(entry, &item, "Reference", kStoreKindItem, kStoreAccessRead) != 0) return 0;
  int32_t r = 0;
  const int32_t s = wqItemStoreRead(item, "i", &r);
  st_close(item, 0);
  if (s != 0) return s;
  *stored = true;
  // With no levels no index could pass the range test below, so the stored number is passed over
  // and the reference stays 0, although it still counts as stored.
  if (v.level_count == 0) return 0;
  // A reference outside the levels would code and label past the level texts.
  if (r < 0 || r >= v.level_count) return kStoreDamaged;
  v.reference_level = r;
  return 0;
}

// Reads one raw value per level, as a number or as a text with its own length. The item is
// optional, and without it the values are null.
int32_t read_true_values(ItemStoreHandle* h, StoreItem* entry, ModelVariable& v,
                         StoreAllocator* allocator) {
  v.level_values = nullptr;
  StoreItem* item = nullptr;
  if (st_open(entry, &item, "True", kStoreKindItem, kStoreAccessRead) != 0) return 0;
  const bool numeric = v.descriptor != nullptr && v.descriptor->type == kVarNumeric;
  int32_t s = 0;
  int64_t room = 0;
  for (int32_t l = 0; s == 0 && l < v.level_count; ++l) {
    v.level_values = st_grow_array(allocator, v.level_values, l, v.level_count, &room);
    // The reference is taken after the growth, which may have put the array elsewhere; one taken
    // before it could point into the old block.
    LevelText& value = v.level_values[l];
    if (numeric) {
      s = wqItemStoreRead(item, "d", &value.number);
    } else {
      char* text = nullptr;
      s = st_read_text(h, item, allocator, &text, &value.length);
      value.text = text;
    }
  }
  st_close(item, 0);
  return s;
}

// Reads the coding matrix for the orthogonal codings and leaves other variables' matrix pointer
// alone. A read failure goes to the status rule and 0 is returned, so it does not end the reading
// of the variable. The memory comes from the handle's read pool, not from the allocator used for
// the other level data.
int32_t read_ortho(ItemStoreHandle* h, StoreItem* entry, ModelVariable& v) {
  if (!store_orthogonal_coding(v.param_type)) return 0;
  v.coding_matrix = nullptr;
  StoreItem* item = nullptr;
  if (st_open(entry, &item, "OrthoColMat", kStoreKindItem, kStoreAccessRead) != 0) return 0;
  const int64_t n = st_checked_count(v.level_count, v.level_count - 1);
  const int32_t s = n > 0 ? st_read_new_array(item, st_read_pool(h), n, &v.coding_matrix) : 0;
  st_close(item, 0);
  if (s != 0) store_status_rule(h, s);  // reading goes on
  return 0;
}

}  // namespace

// Reads the level items in the order they depend on each other: the texts come first because the
// sorted lookup table points into them. The level count, format width and coding type must already
// be set from VarInfo. With kLevelOrderNone the order tables are not touched.
int32_t store_read_class_levels(ItemStoreHandle* h, StoreItem* entry, ModelVariable& v,
                                StoreAllocator* allocator, int32_t order, bool* reference_stored) {
  int32_t s = read_levels(entry, v, allocator);
  bool stored = false;
  if (s == 0) s = read_reference_level(entry, v, &stored);
  // Reported whatever the status is; when the level texts failed, the reference was never looked
  // for and the answer is false.
  if (reference_stored != nullptr) *reference_stored = stored;
  if (s == 0 && order != kLevelOrderNone) {
    s = read_level_order(entry, v, allocator, order == kLevelOrderOrIdentity);
  }
  if (s == 0) s = read_true_values(h, entry, v, allocator);
  if (s == 0) s = read_ortho(h, entry, v);
  return s;
}

namespace {

// Opens the directory of a kind and its pass level (Classvars only).
int32_t open_vars_dir(ItemStoreHandle* h, StoreItem* parent, bool classification, int32_t access,
                      StoreItem** directory, StoreItem** listing) {
  *listing = nullptr;
  int32_t s = st_open(parent, directory, classification ? "Classvars" : "Contvars",
                      kStoreKindDirectory, access);
  if (s != 0) return s;
  // Classification entries lie one directory deeper, so directory and listing are two open handles
  // here. For continuous variables both pointers name the same one, which the closing function has
  // to notice.
  if (classification) return store_open_pass_dir(h, *directory, listing, access);
  *listing = *directory;
  return 0;
}

// Closes the inner level before the outer one and skips the listing when it is the directory
// itself, which would otherwise be closed twice. It also serves after an open that got no further
// than the outer directory.
void close_vars_dir(StoreItem*& directory, StoreItem*& listing, StoreItem** slot) {
  if (listing != nullptr && listing != directory) st_close(listing, 1);
  listing = nullptr;
  st_close(directory, 1);
  // The caller's slot held the handle just closed and must not keep it.
  if (slot != nullptr) *slot = nullptr;
}

// Writes one entry per variable and returns the raw status, which the two public functions turn
// into their own codes. Without variables no directory is created.
int32_t write_vars(ItemStoreHandle* h, StoreItem* parent, ModelDescription* m, bool classification,
                   StoreItem** slot) {
  const int32_t count = classification ? m->class_var_count : m->cont_var_count;
  ModelVariable* vars = classification ? m->class_vars : m->cont_vars;
  if (count == 0) return 0;
  StoreItem* directory = nullptr;
  StoreItem* listing = nullptr;
  int32_t s =
      open_vars_dir(h, parent, classification,
                    classification ? kStoreAccessUpdate : kStoreAccessWrite, &directory, &listing);
  // The handle is published while the entries are written and withdrawn on closing, so the slot is
  // meaningful just for the time between.
  if (slot != nullptr) *slot = directory;
  for (int32_t i = 0; s == 0 && i < count; ++i) {
    StoreItem* entry = nullptr;
    s = st_open(listing, &entry, st_entry_name(h, var_name(vars[i]), var_name_length(vars[i]), i),
                kStoreKindDirectory, kStoreAccessWrite);
    if (s == 0) {
      s = write_variable(h, entry, vars[i], i, classification);
      const int32_t c = st_close(entry, 0);
      if (s == 0) s = c;
    }
  }
  // Reached after success and failure alike, so that the directories are closed on both paths.
  store_status_rule(h, s);
  close_vars_dir(directory, listing, slot);
  return s;
}

// Presence pass: every variable's entry must exist.
bool all_present(ItemStoreHandle* h, StoreItem* listing, ModelVariable* vars, int32_t count,
                 int32_t missing_message, int32_t incomplete_message) {
  bool complete = true;
  // The loop goes on after a missing entry, so one run names all the missing variables before the
  // single closing message. Another open failure is not counted here; it shows up when the entry
  // is opened again for reading.
  for (int32_t i = 0; i < count; ++i) {
    StoreItem* entry = nullptr;
    const int32_t s =
        st_open(listing, &entry, st_entry_name(h, var_name(vars[i]), var_name_length(vars[i]), i),
                kStoreKindDirectory, kStoreAccessRead);
    if (s == kStatusNoSuchMember) {
      wqMessageIssue(kMessageGroupEngine, missing_message, var_name_length(vars[i]),
                     var_name(vars[i]), h->name_length, h->full_name);
      complete = false;
    }
    st_close(entry, 0);
  }
  if (!complete) {
    wqMessageIssue(kMessageGroupEngine, incomplete_message, h->name_length, h->full_name);
  }
  return complete;
}

}  // namespace

// Returns 0, 5 after a failed write or 2 after a failed read. Every mode but the write mode reads.
int32_t store_io_class_vars(ItemStoreHandle* h, StoreItem* parent, ModelDescription* m,
                            int32_t mode, StoreItem** slot, StoreAllocator* allocator) {
  if (mode == kStoreModeWrite) {
    return write_vars(h, parent, m, true, slot) != 0 ? 5 : 0;
  }
  if (m->class_var_count == 0) {
    store_member_read_mark(h, kMemberClassVars, false);
    return 0;
  }
  StoreItem* directory = nullptr;
  StoreItem* listing = nullptr;
  int32_t s = open_vars_dir(h, parent, true, kStoreAccessRead, &directory, &listing);
  if (s != 0) {
    store_status_rule(h, s);
    close_vars_dir(directory, listing, slot);
    return 2;
  }
  if (slot != nullptr) *slot = directory;
  // The presence of all entries is settled before the first one is applied, so a store that lacks
  // a variable leaves the model's variables unchanged.
  if (!all_present(h, listing, m->class_vars, m->class_var_count, kMsgClassVarMissing,
                   kMsgClassVarsIncomplete)) {
    close_vars_dir(directory, listing, slot);
    return 2;
  }
  // Set before the entries are read, so it is also 1 when one of them then fails.
  h->vars_read = 1;
  int32_t result = 0;
  for (int32_t i = 0; i < m->class_var_count && result == 0; ++i) {
    ModelVariable& v = m->class_vars[i];
    StoreItem* entry = nullptr;
    s = st_open(listing, &entry, st_entry_name(h, var_name(v), var_name_length(v), i),
                kStoreKindDirectory, kStoreAccessRead);
    bool wrong_length = false;
    // Position 0 is below 1 and therefore makes the codec apply the record to the variable instead
    // of comparing the two. VarInfo has to be first, as the level readers use the counts it sets.
    if (s == 0) s = read_var_info(h, entry, v, 0, false, &wrong_length);
    if (s == 0 && wrong_length) s = kStoreDamaged;
    if (s == 0) s = store_read_class_levels(h, entry, v, allocator, kLevelOrderIfStored);
    if (s == 0) s = read_label(h, entry, v, allocator);
    st_close(entry, 0);
    if (s != 0) {
      store_status_rule(h, s);
      result = 2;
    }
  }
  close_vars_dir(directory, listing, slot);
  return result;
}

// Its results differ from those for classification variables: 1 after a failed write, a failed
// entry read or an unknown mode, and 2 for no variables, a directory that does not open, missing
// entries or a wrong record length.
int32_t store_io_cont_vars(ItemStoreHandle* h, StoreItem* parent, ModelDescription* m, int32_t mode,
                           StoreItem** slot, StoreAllocator* allocator) {
  (void)allocator;
  if (mode == kStoreModeWrite) {
    return write_vars(h, parent, m, false, slot) != 0 ? 1 : 0;
  }
  if (mode != kStoreModeRead) return 1;
  store_member_read_mark(h, kMemberContVars, false);
  if (m->cont_var_count == 0) return 2;
  StoreItem* directory = nullptr;
  StoreItem* listing = nullptr;
  if (open_vars_dir(h, parent, false, kStoreAccessRead, &directory, &listing) != 0) {
    close_vars_dir(directory, listing, slot);
    return 2;
  }
  if (slot != nullptr) *slot = directory;
  if (!all_present(h, listing, m->cont_vars, m->cont_var_count, kMsgContVarMissing,
                   kMsgContVarsIncomplete)) {
    close_vars_dir(directory, listing, slot);
    return 2;
  }
  h->vars_read = 1;
  int32_t result = 0;
  for (int32_t i = 0; i < m->cont_var_count && result == 0; ++i) {
    ModelVariable& v = m->cont_vars[i];
    StoreItem* entry = nullptr;
    int32_t s = st_open(listing, &entry, st_entry_name(h, var_name(v), var_name_length(v), i),
                        kStoreKindDirectory, kStoreAccessRead);
    bool wrong_length = false;
    if (s == 0) {
      s = read_var_info(h, entry, v, 0, true, &wrong_length);
      // A record of another length ends the loop with 2 and does not reach the status rule; a
      // failing status takes the branch below and gives 1.
      if (s == 0 && wrong_length) result = 2;
    }
    st_close(entry, 0);
    if (s != 0) {
      store_status_rule(h, s);
      result = 1;
    }
  }
  close_vars_dir(directory, listing, slot);
  return result;
}

namespace {

// Whether a store keeps the ranges of each BY group: one with BY groups,
// whose groups are directories of their own below the root.
bool keeps_group_ranges(const ItemStoreHandle* h, const ModelDescription* m) {
  return h->by_dir != nullptr && h->by_dir != h->root && m->cont_var_count > 0 &&
         m->cont_vars != nullptr;
}

}  // namespace

// Stores centre and scale of each continuous variable as neighbouring doubles in the group's Model
// directory, so two variables give centre, scale, centre, scale. Without separate group
// directories or an open Model directory nothing is written and 0 is returned.
int32_t store_write_group_ranges(ItemStoreHandle* h, const ModelDescription* m) {
  if (!keeps_group_ranges(h, m) || h->model_dir == nullptr) return 0;
  // The count is widened before it is used in a product, so doubling it cannot overflow 32 bits.
  std::vector<double> ranges(2 * static_cast<size_t>(m->cont_var_count));
  for (int32_t i = 0; i < m->cont_var_count; ++i) {
    ranges[2 * static_cast<size_t>(i)] = m->cont_vars[i].centre;
    ranges[2 * static_cast<size_t>(i) + 1] = m->cont_vars[i].scale;
  }
  return write_item(h->model_dir, "ContRanges", [&](StoreItem* item) {
    return st_write_doubles(h, item, ranges.data(), static_cast<int64_t>(ranges.size()));
  });
}

// Replaces the centres and scales with those of the current BY group. They are read into a local
// array first, and the variables are assigned after the read has been checked.
int32_t store_read_group_ranges(const EngineContext* ctx, ItemStoreHandle* h, ModelDescription* m) {
  if (!keeps_group_ranges(h, m)) return 0;
  // The group's Model directory is opened on first need and stays open in the handle. If it cannot
  // be opened, the pointer is reset to null and the variables keep their values.
  if (h->model_dir == nullptr && st_open(h->by_dir, &h->model_dir, "Model", kStoreKindDirectory,
                                         kStoreAccessRead, &h->model_instance) != 0) {
    h->model_dir = nullptr;
    return 0;
  }
  std::vector<double> ranges(2 * static_cast<size_t>(m->cont_var_count));
  StoreItem* item = nullptr;
  // A store written before the groups kept their ranges has the last
  // group's at the root, which stay; a group without them while another
  // group holds them is damaged.
  const int32_t opened =
      st_open(h->model_dir, &item, "ContRanges", kStoreKindItem, kStoreAccessRead);
  st_require_as_in_other_groups(ctx, h, opened, "Model/ContRanges");
  // Tells later code that the variables still carry the ranges that were there before, because
  // this group holds none of its own.
  h->ranges_of_last_group = opened != 0 ? 1 : 0;
  if (opened != 0) return 0;
  const int32_t s = st_read_doubles(h, item, ranges.data(), static_cast<int64_t>(ranges.size()));
  st_close(item, 0);
  if (s != 0) {
    store_damaged(h, "Model/ContRanges",
                  "holds another number of values than two for each continuous variable");
  }
  for (int32_t i = 0; i < m->cont_var_count; ++i) {
    m->cont_vars[i].centre = ranges[2 * static_cast<size_t>(i)];
    m->cont_vars[i].scale = ranges[2 * static_cast<size_t>(i) + 1];
  }
  return 0;
}

// The constant has bits 1, 3, 5, 8 and 10 set, one for each coding that keeps a matrix. Shifted by
// 5 it gives 0x29, which is odd, so 5 qualifies; shifted by 6 it gives 0x14, so 6 does not. The
// range test comes first because shifting by a negative amount or by 64 and more is undefined.
bool store_orthogonal_coding(int32_t coding) {
  return coding >= 0 && coding < 64 && ((0x52Aull >> coding) & 1) != 0;
}

// Returns the number after the last '.', so "x.12" gives 12. The result is 0 when no digits follow
// the dot, and also when the scan meets a byte flagged in the class table, or the start of the
// name, before a dot.
int32_t store_entry_index(const char* name, int32_t length) {
  const uint8_t* classes = host_interface() != nullptr ? host_interface()->class_table : nullptr;
  for (int32_t k = length - 1; k >= 0; --k) {
    const auto c = static_cast<unsigned char>(name[k]);
    if (c == '.') {
      int64_t value = 0;
      for (int32_t j = k + 1; j < length && name[j] >= '0' && name[j] <= '9'; ++j) {
        value = value * 10 + (name[j] - '0');
        // Tested after each digit, so the 64-bit value never gets far above the 32-bit range, and
        // a number that is too large gives -1 instead of wrapping.
        if (value > INT32_MAX) return -1;
      }
      return static_cast<int32_t>(value);
    }
    if (classes != nullptr && (classes[c] & 3) != 0) break;
  }
  return 0;
}

// The name of a per-object entry: the text before its last '.' (a letter met
// first, scanning back, ends the name before that letter).
int32_t store_entry_name_length(const char* name, int32_t length) {
  const uint8_t* classes = host_interface() != nullptr ? host_interface()->class_table : nullptr;
  // For "x.12" the scan passes 2 and 1 and returns 1, the length of "x". Without a dot or a
  // flagged byte the whole length is the name.
  for (int32_t k = length - 1; k >= 0; --k) {
    const auto c = static_cast<unsigned char>(name[k]);
    if (c == '.') return k;
    if (classes != nullptr && (classes[c] & 3) != 0) return k + 1;
  }
  return length;
}

// Restores a variable from its entry alone, taking its name from the entry name. The descriptor
// must exist, because name and label are stored in it. Without a VarInfo item the name stays as it
// was and just the label is looked for.
int32_t store_read_var_entry(ItemStoreHandle* h, const char* entry_name, int32_t entry_name_length,
                             ModelVariable* v, StoreItem* entry, StoreItem** item_slot,
                             StoreAllocator* allocator) {
  (void)item_slot;
  const int32_t name_length = store_entry_name_length(entry_name, entry_name_length);
  StoreItem* item = nullptr;
  if (st_open(entry, &item, "VarInfo", kStoreKindItem, kStoreAccessRead) == 0) {
    int32_t size = 0;
    int32_t s = wqItemStoreRead(item, "i", &size);
    if (s != 0 || size != kVarInfoBytes) {
      st_close(item, 0);
      return s;
    }
    VarInfoBytes info{};
    s = wqItemStoreRead(item, "*b", kVarInfoBytes, info.bytes);
    if (s != 0) {
      st_close(item, 0);
      return store_status_rule(h, s);
    }
    // One byte more than the name, for the terminating 0 that the entry name does not have at this
    // position.
    char* name = static_cast<char*>(st_alloc(allocator, name_length + 1, false));
    std::memcpy(name, entry_name, static_cast<size_t>(name_length));
    name[name_length] = 0;
    v->descriptor->name = name;
    v->descriptor->name_length = static_cast<int16_t>(name_length);
    s = store_codec_var_info(h, info.record(), v, kStoreModeRead, -1);
    // Centre and scale are taken for either kind of variable, and the item is closed before the
    // codec's status is looked at, so a refusal leaves no open item.
    double words[2];
    std::memcpy(words, info.bytes + kContWordsOffset, sizeof words);
    v->centre = words[0];
    v->scale = words[1];
    st_close(item, 0);
    if (s != 0) return s;
  }
  return read_label(h, entry, *v, allocator);
}
