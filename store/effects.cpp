// The Effects directory: one entry per effect with its sizes, member lists,
// level tables, column means, the definition its statement gave and constructed members.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "store/store_io.h"

namespace {

// Gives the text length that goes both into the entry name and into the KVLEF item, so the two are
// always cut at the same place.
int32_t effect_name_length(const ModelEffect& e) { return st_text_length(e.name); }

// Opens the Effects directory below parent and its pass level.
int32_t open_effects(ItemStoreHandle* handle, StoreItem* parent, int32_t access,
                     StoreItem** effects, StoreItem** listing) {
  *effects = nullptr;
  *listing = nullptr;
  // Both handles start as null and are filled in turn, so a failure halfway leaves a state that
  // close_effects can take. The listing is opened only once the directory is open.
  int32_t s = st_open(parent, effects, "Effects", kStoreKindDirectory, access);
  if (s == 0) s = store_open_pass_dir(handle, *effects, listing, access);
  return s;
}

// Counterpart of open_effects, called on success and on failure alike. The listing goes first
// because it was opened from the directory.
void close_effects(StoreItem*& effects, StoreItem*& listing, int32_t disposition) {
  // The pass level may be the Effects directory itself; the comparison keeps that one item from
  // being closed twice.
  if (listing != nullptr && listing != effects) st_close(listing, disposition);
  listing = nullptr;
  st_close(effects, disposition);
}

// Writes one effect as a series of items in its open entry. The status s is carried through, so
// the first failure skips the remaining items and is returned. Optional items are left out when
// there is nothing to store, and the readers use the same counts, or the absence of the item, to
// know what to expect.
int32_t write_effect_entry(ItemStoreHandle* handle, StoreItem* entry, const ModelEffect& e,
                           int32_t index) {
  // Eleven integers and two characters, index first. read_sizes takes them in the same order, so a
  // field added or moved here has to change there as well.
  int32_t s = write_item(entry, "Sizes", [&](StoreItem* item) {
    return wqItemStoreWrite(
        item, "iiiiiiiiiiicc", index, e.first_column, e.column_count, e.class_rows, e.level_count,
        e.carried_count, e.tuple_width, e.full_member_count, e.class_count, e.cont_member_count,
        e.constructed_count, static_cast<char>(e.carried_flag), static_cast<char>(e.run_continues));
  });
  // store_read_effects opens varLists under this same condition and fails if it is absent, so the
  // two tests have to stay alike. Continuous members precede classification members in the item.
  if (s == 0 && (e.cont_member_count != 0 || e.class_count != 0)) {
    s = write_item(entry, "varLists", [&](StoreItem* item) {
      int32_t t = st_write_list(item, e.cont_members, e.cont_member_count);
      return t != 0 ? t : st_write_list(item, e.class_members, e.class_count);
    });
  }
  if (s == 0) {
    // Levels is written for every effect, even when no integers go into it, because
    // store_read_effect_levels treats an entry that lacks the item as an error.
    s = write_item(entry, "Levels", [&](StoreItem* item) {
      const int64_t n = st_checked_count(e.level_count, e.class_count);
      // A model coded at full rank keeps its level tuples in the full-rank
      // table (one row per level tuple, as many as level_count): the readers
      // expect the rows whenever the counts announce them.
      const bool full_rank = e.model != nullptr && (e.model->coding_flags & kCodingFullRank) != 0;
      // The effect's own level table wins; the full-rank table is used only when that is null and
      // the model is coded at full rank. With neither, the item stays empty.
      const int32_t* table = e.level_table != nullptr ? e.level_table
                             : full_rank              ? e.full_rank_table
                                                      : nullptr;
      return n > 0 && table != nullptr ? st_write_ints(handle, item, table, n) : 0;
    });
  }
  if (s == 0 && e.column_values != nullptr) {
    s = write_item(entry, "Means", [&](StoreItem* item) {
      return e.column_count > 0 ? st_write_doubles(handle, item, e.column_values, e.column_count)
                                : 0;
    });
  }
  // Layout of KVLEF: index, name, four member lists, three carried values. read_spec relies on
  // this exact order. The index is repeated here because the definition is read before Sizes.
  if (s == 0 && e.spec != nullptr) {
    s = write_item(entry, "KVLEF", [&](StoreItem* item) {
      const EffectSpec& spec = *e.spec;
      int32_t t = wqItemStoreWrite(item, "i", index);
      if (t == 0) t = st_write_text(item, e.name, effect_name_length(e));
      for (int k = 0; k < 4 && t == 0; ++k)
        t = st_write_list(item, effect_spec_list_of(spec, k), effect_spec_count_of(spec, k));
      if (t == 0)
        t = wqItemStoreWrite(item, "iii", spec.carried_values[0], spec.carried_values[1],
                             spec.carried_values[2]);
      return t;
    });
  }
  if (s == 0 && e.constructed_count != 0) {
    StoreItem* info = nullptr;
    // The constructed members get a directory of their own. BaseName appears in it only when the
    // effect has one, and the reader accepts its absence.
    s = st_open(entry, &info, "EftVarInfo", kStoreKindDirectory, kStoreAccessWrite);
    if (s == 0 && e.base_name != nullptr) {
      s = write_item(info, "BaseName", [&](StoreItem* item) {
        return st_write_text(item, e.base_name, st_text_length(e.base_name));
      });
    }
    if (s == 0) {
      s = write_item(info, "EfCt", [&](StoreItem* item) {
        return e.constructed_members != nullptr
                   ? st_write_ints(handle, item, e.constructed_members, e.constructed_count)
                   : 0;
      });
    }
    // The directory is closed even after a failed write, and an earlier error takes precedence
    // over the status of the close.
    const int32_t c = st_close(info, 0);
    if (s == 0) s = c;
  }
  // Written only when the effect has a column table and both dimensions are nonzero. The reader
  // tests the same two dimensions to decide whether to look for LevelsAll or to reuse the level
  // table.
  if (s == 0 && e.tuple_width != 0 && e.column_count != 0 && e.column_levels != nullptr) {
    s = write_item(entry, "LevelsAll", [&](StoreItem* item) {
      return st_write_ints(handle, item, e.column_levels,
                           st_checked_count(e.column_count, e.tuple_width));
    });
  }
  return s;
}

// Stores a pointer to a field inside the model, not a copy, so the model has to stay at the same
// address for as long as its effects are used.
void link_effect(ModelDescription* model, ModelEffect* effect) {
  effect->model = model;
  effect->constructed_table = &model->constructed_count;
}

// Reads the Sizes item of an open entry: the index, then fields 2 to 13.
int32_t read_sizes(StoreItem* entry, ModelDescription* model, ModelEffect** out) {
  *out = nullptr;
  StoreItem* sizes = nullptr;
  int32_t s = st_open(entry, &sizes, "Sizes", kStoreKindItem, kStoreAccessRead);
  if (s != 0) return s;
  int32_t index = -1;
  s = wqItemStoreRead(sizes, "i", &index);
  // The stored index picks the slot in model->effects, so it is checked before any address is
  // formed from it. With 4 effects, 0 to 3 pass and 4 is reported as damaged.
  if (s == 0 && (index < 0 || index >= model->effect_count || model->effects == nullptr)) {
    s = kStoreDamaged;  // the writer never stores an index outside the effects
  }
  if (s == 0) {
    ModelEffect* e = &model->effects[index];
    link_effect(model, e);
    // The two flags are stored as characters but kept as uint8_t, so they pass through locals of
    // the type the format writes.
    char carried = 0;
    char continues = 0;
    s = wqItemStoreRead(sizes, "iiiiiiiiiicc", &e->first_column, &e->column_count, &e->class_rows,
                        &e->level_count, &e->carried_count, &e->tuple_width, &e->full_member_count,
                        &e->class_count, &e->cont_member_count, &e->constructed_count, &carried,
                        &continues);
    e->carried_flag = static_cast<uint8_t>(carried);
    e->run_continues = static_cast<uint8_t>(continues);
    // These counts later size arrays and products of arrays, so a negative one is rejected here
    // before a caller allocates or reads with it.
    if (s == 0 && (e->column_count < 0 || e->level_count < 0 || e->class_count < 0 ||
                   e->cont_member_count < 0 || e->constructed_count < 0 || e->tuple_width < 0)) {
      s = kStoreDamaged;
    }
    *out = e;
  }
  const int32_t c = st_close(sizes, 0);
  return s != 0 ? s : c;
}

// Reads the stored definition into the slot of specs that its own index names, not by position in
// the listing. It runs before read_sizes, so that set_member_views and stored_effect_name can look
// the definition up by effect.
int32_t read_spec(ItemStoreHandle* handle, StoreItem* entry, StoreAllocator* allocator,
                  int32_t effect_count, EffectSpec** specs) {
  StoreItem* item = nullptr;
  if (st_open(entry, &item, "KVLEF", kStoreKindItem, kStoreAccessRead) != 0) {
    return 0;  // optional
  }
  auto* spec = st_alloc_array<EffectSpec>(allocator, 1);
  int32_t slot = -1;
  int32_t s = wqItemStoreRead(item, "i", &slot);
  // An index outside the array would write past specs, so it counts as damage before the slot is
  // touched.
  if (s == 0 && (slot < 0 || slot >= effect_count)) s = kStoreDamaged;
  if (s == 0) {
    specs[slot] = spec;
    s = st_read_text(handle, item, allocator, const_cast<char**>(&spec->name), &spec->name_length);
  }
  for (int k = 0; k < 4 && s == 0; ++k) {
    s = st_read_list(item, allocator, &effect_spec_list(*spec, k), &effect_spec_count(*spec, k));
  }
  if (s == 0)
    s = wqItemStoreRead(item, "iii", &spec->carried_values[0], &spec->carried_values[1],
                        &spec->carried_values[2]);
  const int32_t c = st_close(item, 0);
  return s != 0 ? s : c;
}

// The name statements know the effect by: the name its stored definition carries when
// one was stored, else the name part of its entry ("%*s.%d"), where the
// writer put it. Without either the effect keeps no name.
char* stored_effect_name(StoreAllocator* allocator, EffectSpec** specs, const ModelEffect* e,
                         const ModelDescription* model, const StoreDirEntry& entry) {
  // The effect has to be an element of model->effects, since its index comes from pointer
  // subtraction.
  const int64_t index = e - model->effects;
  if (specs != nullptr && specs[index] != nullptr && specs[index]->name != nullptr) {
    return const_cast<char*>(specs[index]->name);
  }
  // Scans back to the last dot, so dots within the name survive: "a.b.12" shrinks to "a.b." here
  // and becomes "a.b" once the dot is dropped below. A length of 1 or less means there was no dot
  // or nothing in front of it, and the result is null.
  int32_t length = std::min<int32_t>(entry.name_length, kStoreEntryNameMax);
  while (length > 0 && entry.name[length - 1] != '.') --length;
  if (length <= 1) return nullptr;
  --length;
  char* name = st_alloc_array<char>(allocator, length + 1);
  std::memcpy(name, entry.name, static_cast<size_t>(length));
  name[length] = '\0';
  return name;
}

// The crossed and nesting views of an effect's classification members: the
// store keeps them as one list, crossed members first. How many nest comes
// from the effect's stored definition when it has one (its nesting
// references that are not constructed effects); without one every member is
// crossed.
void set_member_views(ModelEffect* e, const EffectSpec* spec) {
  int32_t nested = 0;
  for (int32_t k = 0; spec != nullptr && k < spec->nested_count; ++k) {
    // Only references above kEffectRefConstructedBase count as nesting classification members;
    // those at or below it refer to constructed effects, which are not in class_members.
    if (spec->nested != nullptr && spec->nested[k] > kEffectRefConstructedBase) ++nested;
  }
  // A definition that claims more nested members than the effect has classification members cannot
  // describe this list, so all of them are taken as crossed. This also keeps crossed_count from
  // going negative.
  if (nested > e->class_count) nested = 0;
  e->crossed_count = e->class_count - nested;
  e->nested_count = nested;
  e->crossed_members = e->class_members;
  // Both views point into class_members and own nothing. With class_count 3 and one nested member,
  // crossed_count is 2 and nested_members starts at the third element.
  e->nested_members = e->class_members != nullptr ? e->class_members + e->crossed_count : nullptr;
}

// Whether the writer keeps column means for the effect: one with a spline,
// a polynomial or a collection of continuous variables among its members.
bool has_column_means(const ModelDescription* model, const ModelEffect& e) {
  for (int32_t k = 0; k < e.constructed_count && e.constructed_members != nullptr; ++k) {
    const int32_t c = e.constructed_members[k];
    // An index that matches no constructed effect of the model is passed over rather than used to
    // read the table.
    if (c < 0 || c >= model->constructed_count || model->constructed == nullptr) continue;
    const ConstructedEffectVar& ce = model->constructed[c];
    if (ce.kind == kConstructedSpline || ce.kind == kConstructedPolynomial ||
        (ce.kind == kConstructedCollection && ce.numericCount > 0)) {
      return true;
    }
  }
  return false;
}

}  // namespace

int32_t store_write_effects(const ModelDescription* model, ItemStoreHandle* handle,
                            StoreItem* parent) {
  StoreItem* effects = nullptr;
  StoreItem* listing = nullptr;
  int32_t s = open_effects(handle, parent, kStoreAccessUpdate, &effects, &listing);
  // The loop position i goes into the entry name and into the stored index. The readers place an
  // effect by that index, so the order in which the listing returns the entries does not matter.
  for (int32_t i = 0; s == 0 && i < model->effect_count; ++i) {
    const ModelEffect& e = model->effects[i];
    StoreItem* entry = nullptr;
    s = st_open(listing, &entry, st_entry_name(handle, e.name, effect_name_length(e), i),
                kStoreKindDirectory, kStoreAccessWrite);
    if (s == 0) {
      s = write_effect_entry(handle, entry, e, i);
      // The entry is closed before the next one is opened, and a failing close ends the loop like
      // a failing write.
      const int32_t c = st_close(entry, 0);
      if (s == 0) s = c;
    }
  }
  store_status_rule(handle, s);
  close_effects(effects, listing, 1);
  return s;
}

int32_t store_read_effects(ModelDescription* model, ItemStoreHandle* handle,
                           StoreAllocator* allocator, StoreItem* parent) {
  // One slot per effect. An entry without a KVLEF item leaves its slot untouched, and later code
  // takes a null slot to mean that there is no definition.
  auto** specs = st_alloc_array<EffectSpec*>(allocator, model->effect_count);
  // The handle keeps the definitions of the model directory apart from those of any other parent.
  // They are attached before the directory is opened, so the handle has the array even if that
  // open fails.
  if (parent == handle->model_dir) {
    handle->model_specs = specs;
  } else {
    handle->other_specs = specs;
  }
  StoreItem* effects = nullptr;
  StoreItem* listing = nullptr;
  int32_t s = open_effects(handle, parent, kStoreAccessRead, &effects, &listing);
  if (s != 0) {
    store_status_rule(handle, s);
    close_effects(effects, listing, 1);
    return s;
  }
  StoreDirEntry dir_entry{};
  for (;;) {
    s = wqItemStoreRead(listing, "D", &dir_entry);
    if (s == kStatusNoFurtherEntry) {
      s = 0;
      break;
    }
    if (s != 0) break;  // a failing listing ends the read without a report
    StoreItem* entry = nullptr;
    // An entry that does not open as a directory is skipped here, whereas store_read_effect_levels
    // treats the same case as an error.
    if (st_open_n(listing, &entry, dir_entry.name, dir_entry.name_length, kStoreKindDirectory,
                  kStoreAccessRead) != 0) {
      continue;
    }
    ModelEffect* e = nullptr;
    s = specs != nullptr ? read_spec(handle, entry, allocator, model->effect_count, specs) : 0;
    if (s == 0) s = read_sizes(entry, model, &e);
    if (s == 0 && (e->cont_member_count != 0 || e->class_count != 0)) {
      StoreItem* lists = nullptr;
      s = st_open(entry, &lists, "varLists", kStoreKindItem, kStoreAccessRead);
      // Same order as the writer: continuous members, then classification members. The counts are
      // passed by address along with the lists.
      if (s == 0) s = st_read_list(lists, allocator, &e->cont_members, &e->cont_member_count);
      if (s == 0) s = st_read_list(lists, allocator, &e->class_members, &e->class_count);
      const int32_t c = st_close(lists, 0);
      if (s == 0) s = c;
    }
    // Needs class_members and class_count from varLists and the definition from read_spec, so it
    // can only run after both.
    if (s == 0) set_member_views(e, specs != nullptr ? specs[e - model->effects] : nullptr);
    // A name the effect already has is kept; only an unnamed one takes its name from the store.
    if (s == 0 && e->name == nullptr)
      e->name = stored_effect_name(allocator, specs, e, model, dir_entry);
    StoreItem* info = nullptr;
    if (s == 0 && st_open(entry, &info, "EftVarInfo", kStoreKindDirectory, kStoreAccessRead) == 0) {
      StoreItem* item = nullptr;
      if (st_open(info, &item, "BaseName", kStoreKindItem, kStoreAccessRead) == 0) {
        s = st_read_text(handle, item, allocator, &e->base_name, nullptr);
        st_close(item, 0);
      }
      if (s == 0 && st_open(info, &item, "EfCt", kStoreKindItem, kStoreAccessRead) == 0) {
        // The array length comes from the constructed_count that read_sizes took from Sizes.
        s = st_read_new_array(item, allocator, e->constructed_count, &e->constructed_members);
        st_close(item, 0);
      }
      st_close(info, 0);
    }
    st_close(entry, 0);
    // The report names the entry and therefore comes before the loop is left; the first damaged
    // entry ends the whole read.
    if (s != 0) {
      store_damaged_entry(handle, parent == handle->model_dir ? "Model/Effects" : "Effects",
                          dir_entry.name, dir_entry.name_length, nullptr, st_damage_problem(s));
    }
    if (s != 0) {
      store_status_rule(handle, s);
      break;
    }
  }
  close_effects(effects, listing, 1);
  return s;
}

// Walks the listing again to load the numeric tables of effects that already exist in the model.
// Unlike the member lists of store_read_effects, these arrays come from the read pool, and each
// call replaces the table pointers that an earlier group left in the effect.
int32_t store_read_effect_levels(ModelDescription* model, ItemStoreHandle* handle,
                                 StoreItem* parent) {
  HostPool* pool = st_read_pool(handle);
  const char* directory = parent == handle->model_dir ? "Model/Effects" : "Effects";
  StoreItem* effects = nullptr;
  StoreItem* listing = nullptr;
  int32_t s = open_effects(handle, parent, kStoreAccessRead, &effects, &listing);
  // Every effect of the model takes its levels from its entry in this
  // group's listing: one without an entry would keep what another group
  // (or no group) gave it.
  std::vector<char> read(static_cast<size_t>(std::max(model->effect_count, 0)), 0);
  StoreDirEntry dir_entry{};
  while (s == 0) {
    s = wqItemStoreRead(listing, "D", &dir_entry);
    if (s == kStatusNoFurtherEntry) {
      s = 0;
      break;
    }
    if (s != 0) break;
    StoreItem* entry = nullptr;
    s = st_open_n(listing, &entry, dir_entry.name, dir_entry.name_length, kStoreKindDirectory,
                  kStoreAccessRead);
    ModelEffect* e = nullptr;
    if (s == 0) s = read_sizes(entry, model, &e);
    if (s == 0) read[static_cast<size_t>(e - model->effects)] = 1;
    StoreItem* item = nullptr;
    if (s == 0) s = st_open(entry, &item, "Levels", kStoreKindItem, kStoreAccessRead);
    if (s == 0) {
      const int64_t n = st_checked_count(e->level_count, e->class_count);
      // A negative n means the two counts give no usable size, so it is treated as damage instead
      // of being passed on as a length.
      s = n < 0 ? kStoreDamaged : st_read_new_array(item, pool, n, &e->level_table);
      st_close(item, 0);
    }
    // What an optional member sets is cleared first: an entry without it
    // must not keep what another group's entry gave (in that group's pool).
    if (e != nullptr) {
      e->column_values = nullptr;
      e->column_levels = nullptr;
    }
    const char* missing = nullptr;
    if (s == 0 && st_open(entry, &item, "Means", kStoreKindItem, kStoreAccessRead) == 0) {
      s = st_read_new_array(item, pool, e->column_count, &e->column_values);
      st_close(item, 0);
    } else if (s == 0 && e->column_count > 0 && has_column_means(model, *e)) {
      missing = "Means";
    }
    if (s == 0 && missing == nullptr) {
      if (e->tuple_width != 0 && e->column_count != 0) {
        // The column table the Sizes announce.
        if (st_open(entry, &item, "LevelsAll", kStoreKindItem, kStoreAccessRead) == 0) {
          const int64_t n = st_checked_count(e->column_count, e->tuple_width);
          s = n < 0 ? kStoreDamaged : st_read_new_array(item, pool, n, &e->column_levels);
          st_close(item, 0);
        } else {
          missing = "LevelsAll";
        }
      } else {
        // The level table serves as the column table.
        e->tuple_width = e->class_count;
        e->column_levels = e->level_table;
      }
    }
    st_close(entry, 0);
    if (s != 0) {
      store_damaged_entry(handle, directory, dir_entry.name, dir_entry.name_length, nullptr,
                          st_damage_problem(s));
    }
    if (missing != nullptr) {
      close_effects(effects, listing, 0);
      store_damaged_entry(handle, directory, dir_entry.name, dir_entry.name_length, missing,
                          kStoreMissingForModel);
    }
  }
  store_status_rule(handle, s);
  close_effects(effects, listing, 0);
  // The check for unlisted effects runs only after a complete pass, because a read that broke off
  // would leave later effects unmarked for another reason.
  if (s == 0) {
    // Only the first unmarked effect is reported, by name if it has one and otherwise by its
    // index, such as 2 for the third effect.
    const auto unread = std::find(read.begin(), read.end(), 0);
    if (unread != read.end()) {
      const auto index = unread - read.begin();
      const char* name = model->effects != nullptr ? model->effects[index].name : nullptr;
      const std::string problem =
          "lists no entry for the model's effect " +
          (name != nullptr ? std::string(name, static_cast<size_t>(st_text_length(name)))
                           : std::to_string(index));
      store_damaged(handle, directory, problem.c_str());
    }
  }
  return s;
}
