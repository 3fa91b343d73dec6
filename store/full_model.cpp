// The full candidate model of a model-selection fit ("FullModel" in the store
// root) and the zero-inflation model of a zero-inflated fit ("ZIInfo" in each
// BY group).
#include <algorithm>
#include <cstring>

#include "engine/kernel/text.h"
#include "host/binding.h"
#include "host/statements.h"
#include "store/store_io.h"

// Saves and restores two optional parts of a fitted model: the full candidate model under the
// store root and the zero-inflation model under the current BY directory. Each writer has a reader
// that takes the same items in the same field order, so a change to one side needs the same change
// on the other. Status 0 lets a sequence go on, and the first failure skips the remaining steps
// down to the closes. Failures pass through store_status_rule, and the handle's worst status is
// then merged into the context. Counts and indexes read from a store are range-checked before they
// size or index an array.
int32_t store_entry_name_length(const char* name, int32_t length);
int32_t store_read_effect_texts(ItemStoreHandle* h, StoreItem* parent, StoreAllocator* allocator);

namespace {

// Writes the effect's index, its name, four lists and three carried values. The KVLEF part of
// store_read_full_model reads them back in this order. Each step runs only while the status is
// still 0.
int32_t write_spec(StoreItem* item, const ModelEffect& e, int32_t index) {
  const EffectSpec& spec = *e.spec;
  // The index goes into the item itself because the reader files the spec by this number, not by
  // the order of the directory listing.
  int32_t t = wqItemStoreWrite(item, "i", index);
  if (t == 0) t = st_write_text(item, e.name, st_text_length(e.name));
  for (int k = 0; k < 4 && t == 0; ++k)
    t = st_write_list(item, effect_spec_list_of(spec, k), effect_spec_count_of(spec, k));
  if (t == 0)
    t = wqItemStoreWrite(item, "iii", spec.carried_values[0], spec.carried_values[1],
                         spec.carried_values[2]);
  return t;
}

// Takes the EFFECT statements from the current task's statement list, not from the model. It goes
// through the list twice: once for the count that leads the item, once for the texts. Without a
// task or statements the item holds just the count 0.
int32_t write_effect_texts(StoreItem* parent) {
  return write_item(parent, "EftParseInfo", [&](StoreItem* item) {
    HostTask* task = host_current_task();
    const StatementNode* first =
        task != nullptr && task->statements != nullptr ? task->statements->first : nullptr;
    auto text_of = [](const StatementNode* node, const char** text, int32_t* length) {
      *text = nullptr;
      *length = 0;
      // A statement without options, or with too few slots to reach the name, keeps the null text
      // and length 0. It is still written as a text, so the number of texts agrees with the count.
      if (node->options != nullptr && node->slot_count > effect_opt::kNameSlot) {
        option_string_at(
            static_cast<const ParsedNameList*>(node->options[effect_opt::kNameSlot].list), 0, text,
            length);
      }
    };
    int32_t count = 0;
    for (const StatementNode* n = first; n != nullptr; n = n->next) {
      // Seven characters are compared, including the blank, so a longer keyword that merely begins
      // with EFFECT does not match. The second pass must use the same test or the count would be
      // wrong.
      if (std::memcmp(n->keyword, "EFFECT ", 7) == 0) ++count;
    }
    int32_t s = wqItemStoreWrite(item, "i", count);
    for (const StatementNode* n = first; n != nullptr && s == 0; n = n->next) {
      if (std::memcmp(n->keyword, "EFFECT ", 7) != 0) continue;
      const char* text = nullptr;
      int32_t length = 0;
      text_of(n, &text, &length);
      s = st_write_text(item, text, length);
    }
    return s;
  });
}

}  // namespace

// Writes the model's counts and flags, the effect texts, the constructed variables and then the
// effects. Having no output store, no full model or an unselected member is not an error and gives
// 0. Otherwise the store's own status is returned, unlike the reader, which reduces failures to 2.
int32_t store_write_full_model(EngineContext* ctx) {
  ItemStoreHandle* h = ctx->model != nullptr ? ctx->model->out_store : nullptr;
  const ModelDescription* f = ctx->model != nullptr ? ctx->model->full_model : nullptr;
  if (h == nullptr) return 0;
  int32_t s = st_ensure_mode(h, kStoreModeWrite);
  if (s != 0) return s;
  if (!store_member_selected(h, kMemberFullModel) || f == nullptr) return 0;
  // A directory already open on the handle is used again.
  if (h->full_model_dir == nullptr) {
    s = st_open(h->root, &h->full_model_dir, "FullModel", kStoreKindDirectory, kStoreAccessUpdate);
  }
  if (s == 0) {
    s = write_item(h->full_model_dir, "ZLEVMOD", [&](StoreItem* item) {
      int32_t t = wqItemStoreWrite(item, "ii", f->effect_count, f->constructed_count);
      if (t == 0)
        t = wqItemStoreWrite(item, "9ccc", f->model_flags, static_cast<char>(f->make_parm_names),
                             static_cast<char>(f->names_checked));
      return t;
    });
  }
  if (s == 0) s = write_effect_texts(h->full_model_dir);
  StoreItem* eftvars = nullptr;
  if (s == 0)
    s = st_open(h->full_model_dir, &eftvars, "EftVars", kStoreKindDirectory, kStoreAccessWrite);
  // Nothing below can be written without the EftVars directory, so the function leaves here after
  // closing what it opened.
  if (s != 0) {
    store_status_rule(h, s);
    st_close(h->full_model_dir, 0);
    ctx->worst_status = std::max(ctx->worst_status, h->worst_status);
    return s;
  }
  // Kept apart from s: a failure among the constructed variables ends this loop, but the Effects
  // directory is still attempted.
  int32_t loop = 0;
  for (int32_t a = 0; loop == 0 && a < f->constructed_count; ++a) {
    const ConstructedEffectVar& ce = f->constructed[a];
    StoreItem* entry = nullptr;
    loop = st_open(eftvars, &entry, st_entry_name(h, ce.name, ce.nameLength, a),
                   kStoreKindDirectory, kStoreAccessWrite);
    // The position a is stored because the listing order need not be the array order; the reader
    // uses it to pick the slot in constructed.
    if (loop == 0)
      loop = write_item(entry, "Sizes",
                        [&](StoreItem* item) { return wqItemStoreWrite(item, "i", a); });
    if (loop == 0)
      loop = write_item(entry, "Flags", [&](StoreItem* item) {
        return wqItemStoreWrite(item, "ccc", ce.split, ce.sharesHead, ce.isGroupHead);
      });
    // The second test compares pointers, not characters. When both names share one string the item
    // is left out, and the reader takes its absence to mean that the primary name is the name
    // itself.
    if (loop == 0 && ce.primaryNameLength != 0 && ce.primaryName != ce.name)
      loop = write_item(entry, "primaryName", [&](StoreItem* item) {
        return st_write_text(item, ce.primaryName, ce.primaryNameLength);
      });
    st_close(entry, 0);
  }
  if (loop != 0) store_status_rule(h, loop);
  st_close(eftvars, 1);

  StoreItem* effects = nullptr;
  StoreItem* listing = nullptr;
  s = st_open(h->full_model_dir, &effects, "Effects", kStoreKindDirectory, kStoreAccessUpdate);
  // The listing may be the Effects directory itself or a separate one below it, hence the
  // comparison before the closes at the end.
  if (s == 0) s = store_open_pass_dir(h, effects, &listing, kStoreAccessWrite);
  if (s != 0) {
    store_status_rule(h, s);
  } else {
    for (int32_t i = 0; s == 0 && i < f->effect_count; ++i) {
      const ModelEffect& e = f->effects[i];
      StoreItem* entry = nullptr;
      s = st_open(listing, &entry, st_entry_name(h, e.name, st_text_length(e.name), i),
                  kStoreKindDirectory, kStoreAccessWrite);
      if (s == 0)
        s = write_item(entry, "Sizes", [&](StoreItem* item) {
          // The reader takes these four integers in two steps: first the index, to find the
          // effect, then the three sizes straight into it.
          return wqItemStoreWrite(item, "iiii", i, e.sizes_class_count, e.sizes_cont_count,
                                  e.sizes_eft_count);
        });
      // Effects without a spec get no KVLEF item, and the reader accepts that.
      if (s == 0 && e.spec != nullptr)
        s = write_item(entry, "KVLEF", [&](StoreItem* item) { return write_spec(item, e, i); });
      st_close(entry, 0);
    }
    if (s != 0) store_status_rule(h, s);
    ctx->full_model_saved = 1;
  }
  if (listing != nullptr && listing != effects) st_close(listing, 1);
  st_close(effects, 1);
  st_close(h->full_model_dir, 0);
  // Taking the maximum keeps a worse status that an earlier store operation left on the context.
  ctx->worst_status = std::max(ctx->worst_status, h->worst_status);
  return s;
}

// Rebuilds the full model from the input store, with its arrays taken from the engine pool. The
// counts come first since they size every array that follows. Returns 0, or 2 for a missing store
// or directory, an unselected member, a model without effects or any read failure.
int32_t store_read_full_model(EngineContext* ctx) {
  FittedModel* fm = ctx->model;
  ItemStoreHandle* h = fm != nullptr ? fm->in_store : nullptr;
  if (h == nullptr) return 2;
  HostPool* pool = ctx->engine_pool;
  if (fm->full_model == nullptr) fm->full_model = st_alloc_array<ModelDescription>(pool, 1);
  ModelDescription* f = fm->full_model;
  if (st_ensure_mode(h, kStoreModeRead) != 0) return 2;
  if (!store_member_selected(h, kMemberFullModel)) return 2;
  if (h->full_model_dir == nullptr && st_open(h->root, &h->full_model_dir, "FullModel",
                                              kStoreKindDirectory, kStoreAccessRead) != 0) {
    return 2;
  }
  int32_t s = read_item(h->full_model_dir, "ZLEVMOD", [&](StoreItem* item) {
    int32_t t = wqItemStoreRead(item, "ii", &f->effect_count, &f->constructed_count);
    char make = 0;
    char checked = 0;
    if (t == 0) t = wqItemStoreRead(item, "9ccc", f->model_flags, &make, &checked);
    f->make_parm_names = static_cast<uint8_t>(make);
    f->names_checked = static_cast<uint8_t>(checked);
    // Negative counts are refused here, before they can reach the allocations below.
    if (t == 0 && (f->effect_count < 0 || f->constructed_count < 0)) t = kStoreDamaged;
    return t;
  });
  // A model with no effects also gives 2, but it is not passed to store_status_rule because the
  // store did not fail.
  if (s != 0 || f->effect_count == 0) {
    if (s != 0) store_status_rule(h, s);
    st_close(h->full_model_dir, 0);
    return 2;
  }
  f->constructed = st_alloc_array<ConstructedEffectVar>(pool, f->constructed_count);
  f->effects = st_alloc_array<ModelEffect>(pool, f->effect_count);
  h->model_specs = st_alloc_array<EffectSpec*>(pool, f->effect_count);
  s = store_read_effect_texts(h, h->full_model_dir, pool);

  StoreItem* eftvars = nullptr;
  // A directory that cannot be opened is passed over, leaving s at 0 so that the effects are still
  // read.
  if (s == 0 &&
      st_open(h->full_model_dir, &eftvars, "EftVars", kStoreKindDirectory, kStoreAccessRead) == 0) {
    StoreDirEntry de{};
    for (;;) {
      s = wqItemStoreRead(eftvars, "D", &de);
      // Running out of entries is the normal end of the listing and must be turned into 0, or the
      // steps after the loop would be skipped.
      if (s == kStatusNoFurtherEntry) {
        s = 0;
        break;
      }
      if (s != 0) break;
      StoreItem* entry = nullptr;
      s = st_open_n(eftvars, &entry, de.name, de.name_length, kStoreKindDirectory,
                    kStoreAccessRead);
      ConstructedEffectVar* ce = nullptr;
      if (s == 0)
        s = read_item(entry, "Sizes", [&](StoreItem* item) {
          // Starting at -1 makes an index that was not filled in fail the range test. With three
          // constructed variables, 0 to 2 are accepted and 3 marks the store as damaged. A status
          // of 0 from this item therefore guarantees that ce is set for the reads below.
          int32_t v = -1;
          int32_t t = wqItemStoreRead(item, "i", &v);
          if (t == 0 && (v < 0 || v >= f->constructed_count)) t = kStoreDamaged;
          if (t == 0) ce = &f->constructed[v];
          return t;
        });
      if (s == 0)
        s = read_item(entry, "Flags", [&](StoreItem* item) {
          return wqItemStoreRead(item, "ccc", &ce->split, &ce->sharesHead, &ce->isGroupHead);
        });
      if (s == 0) {
        // The variable's name is taken from its directory entry. It is copied because de is
        // overwritten by the next read. Just length bytes are allocated, with no terminator, so
        // nameLength must go along with name.
        const int32_t length = store_entry_name_length(de.name, de.name_length);
        auto* name = static_cast<char*>(st_alloc(pool, length, false));
        if (length > 0) std::memcpy(name, de.name, static_cast<size_t>(length));
        ce->name = name;
        ce->nameLength = length;
        StoreItem* item = nullptr;
        // Opened directly so that a missing item can be told apart and handled as the normal case
        // of no separate primary name.
        if (st_open(entry, &item, "primaryName", kStoreKindItem, kStoreAccessRead) == 0) {
          char* primary = nullptr;
          s = st_read_text(h, item, pool, &primary, &ce->primaryNameLength);
          ce->primaryName = primary;
          st_close(item, 0);
        } else {
          // Sharing the pointer restores the equality that the writer tests, so writing this model
          // again leaves the item out again.
          ce->primaryName = ce->name;
          ce->primaryNameLength = ce->nameLength;
        }
      }
      st_close(entry, 0);
      if (s != 0) break;
    }
    st_close(eftvars, 0);
  }
  StoreItem* effects = nullptr;
  StoreItem* listing = nullptr;
  if (s == 0 &&
      st_open(h->full_model_dir, &effects, "Effects", kStoreKindDirectory, kStoreAccessRead) == 0) {
    s = store_open_pass_dir(h, effects, &listing, kStoreAccessRead);
    StoreDirEntry de{};
    while (s == 0) {
      s = wqItemStoreRead(listing, "D", &de);
      if (s == kStatusNoFurtherEntry) {
        s = 0;
        break;
      }
      if (s != 0) break;
      StoreItem* entry = nullptr;
      s = st_open_n(listing, &entry, de.name, de.name_length, kStoreKindDirectory,
                    kStoreAccessRead);
      if (s == 0)
        s = read_item(entry, "Sizes", [&](StoreItem* item) {
          int32_t v = -1;
          // Only the leading index is read here; the remaining three integers of the item wait
          // until the index is known to be in range.
          int32_t t = wqItemStoreRead(item, "i", &v);
          if (t == 0 && (v < 0 || v >= f->effect_count)) t = kStoreDamaged;
          if (t != 0) return t;
          ModelEffect& e = f->effects[v];
          // Both pointers lead back into f, so the effects depend on this description staying
          // where it is.
          e.model = f;
          e.constructed_table = &f->constructed_count;
          return wqItemStoreRead(item, "iii", &e.sizes_class_count, &e.sizes_cont_count,
                                 &e.sizes_eft_count);
        });
      StoreItem* item = nullptr;
      if (s == 0 && st_open(entry, &item, "KVLEF", kStoreKindItem, kStoreAccessRead) == 0) {
        auto* spec = st_alloc_array<EffectSpec>(pool, 1);
        // The spec carries its own index, checked like the one in Sizes. The spec is entered in
        // model_specs under that index before its texts and lists are read.
        int32_t slot = -1;
        s = wqItemStoreRead(item, "i", &slot);
        if (s == 0 && (slot < 0 || slot >= f->effect_count)) s = kStoreDamaged;
        if (s == 0) {
          h->model_specs[slot] = spec;
          s = st_read_text(h, item, pool, const_cast<char**>(&spec->name), &spec->name_length);
        }
        for (int k = 0; k < 4 && s == 0; ++k)
          s = st_read_list(item, pool, &effect_spec_list(*spec, k), &effect_spec_count(*spec, k));
        if (s == 0)
          s = wqItemStoreRead(item, "iii", &spec->carried_values[0], &spec->carried_values[1],
                              &spec->carried_values[2]);
        st_close(item, 0);
      }
      st_close(entry, 0);
    }
    // The listing is closed separately only if it is not the Effects directory, which would
    // otherwise be closed twice.
    if (listing != nullptr && listing != effects) st_close(listing, 0);
    st_close(effects, 0);
  }
  if (s != 0) store_status_rule(h, s);
  st_close(h->full_model_dir, 0);
  ctx->worst_status = std::max(ctx->worst_status, h->worst_status);
  return s != 0 ? 2 : 0;
}

// --- zero-inflation model ---------------------------------------------------------

namespace {

// The zero-inflation model written to the output store: its description
// (effects, variables) in ZIInfo/ZIModel, then its link, coefficients and
// covariance. 0, or 2 when the store failed.
int32_t write_zero_inflation(EngineContext* ctx, FittedModel* fm, int64_t p, HostPool* pool) {
  ItemStoreHandle* h = fm->out_store;
  // A fit without an output store or without a zero-inflation description has nothing to save,
  // which counts as success.
  if (h == nullptr || fm->zi_model == nullptr || fm->zi_model->zi_description == nullptr) return 0;
  if (st_ensure_mode(h, kStoreModeWrite) != 0) return 2;
  ZeroInflationModel& zi = *fm->zi_model;
  ModelDescription* d = zi.zi_description;
  const int64_t k = d->column_count;
  StoreItem* info = nullptr;
  StoreItem* zm = nullptr;
  int32_t s = st_open(h->by_dir, &info, "ZIInfo", kStoreKindDirectory, kStoreAccessWrite);
  if (s == 0) s = st_open(info, &zm, "ZIModel", kStoreKindDirectory, kStoreAccessWrite);
  if (s == 0)
    s = write_item(zm, "ZLEVMOD", [&](StoreItem* item) {
      // The seventeen integers must stay in step with the format string and with the matching read
      // in read_zero_inflation. The last four are counts that decide what the reader allocates and
      // which parts it looks for.
      int32_t t = wqItemStoreWrite(item, "iiiiiiiiiiiiiiiii", d->zlevmod_int_1, d->effect_count,
                                   d->default_level_order, d->zlevmod_int_4, d->zlevmod_int_5,
                                   d->zlevmod_int_6, d->zlevmod_int_7, d->level_text_width,
                                   d->label_text_width, d->zlevmod_int_10, d->zlevmod_int_11,
                                   d->zlevmod_int_12, d->zlevmod_int_13, d->constructed_count,
                                   d->column_count, d->cont_var_count, d->class_var_count);
      if (t == 0)
        t = wqItemStoreWrite(item, "9ccc", d->model_flags, static_cast<char>(d->make_parm_names),
                             static_cast<char>(d->names_checked));
      return t;
    });
  if (s == 0)
    s = write_item(zm, "Names", [&](StoreItem* item) {
      int32_t t = 0;
      for (int32_t i = 0; t == 0 && i < d->effect_count; ++i)
        t = st_write_text(item, d->effects[i].name, st_text_length(d->effects[i].name));
      return t;
    });
  if (s == 0 && d->effect_count != 0) s = store_write_effects(d, h, zm);
  // The helper's failure value is replaced by -1, a plain negative status for store_status_rule
  // below.
  if (s == 0 && d->cont_var_count != 0 &&
      store_io_cont_vars(h, zm, d, kStoreModeWrite, nullptr, pool) != 0)
    s = -1;
  if (s == 0 && d->class_var_count != 0 &&
      store_io_class_vars(h, zm, d, kStoreModeWrite, nullptr, pool) != 0)
    s = -1;
  // The status of the close counts too, but it must not hide an earlier failure.
  const int32_t c = st_close(zm, 0);
  if (s == 0) s = c;
  if (s == 0)
    s = write_item(info, "ZILink",
                   [&](StoreItem* item) { return wqItemStoreWrite(item, "i", zi.zi_link); });
  if (s == 0)
    s = write_item(info, "ZIGamma", [&](StoreItem* item) {
      return k > 0 ? st_write_doubles(h, item, zi.zi_gamma, k) : 0;
    });
  if (s == 0)
    s = write_item(info, "ZICov", [&](StoreItem* item) {
      // Room for a k by p block plus the packed triangle of a k by k matrix. With k = 2 and p = 5
      // that is 10 + 3 = 13 values. The reader computes the same length from its own p, so the
      // main model must have the same number of columns on both sides.
      const int64_t n = k * p + k * (k + 1) / 2;
      return n > 0 ? st_write_doubles(h, item, zi.zi_cov, n) : 0;
    });
  if (s != 0) store_status_rule(h, s);
  st_close(info, 1);
  ctx->worst_status = std::max(ctx->worst_status, h->worst_status);
  return s != 0 ? 2 : 0;
}

// The effects of the stored zero-inflation description, with the members
// and names of the effects the store was opened with.
int32_t read_zero_inflation_effects(ItemStoreHandle* h, HostPool* pool, StoreItem* zm,
                                    ModelDescription* d) {
  int32_t s = 0;
  if (d->effects == nullptr) d->effects = st_alloc_array<ModelEffect>(pool, d->effect_count);
  // The item is a plain run of texts, one for each effect in index order, so it must be read with
  // the effect count from ZLEVMOD. Effects that have a spec get a new name further down.
  s = read_item(zm, "Names", [&](StoreItem* item) {
    int32_t t = 0;
    for (int32_t i = 0; t == 0 && i < d->effect_count; ++i)
      t = st_read_text(h, item, pool, &d->effects[i].name, nullptr);
    return t;
  });
  if (s == 0) s = store_read_effects(d, h, pool, zm);
  if (s == 0) s = store_read_effect_levels(d, h, zm);
  for (int32_t i = 0; s == 0 && i < d->effect_count; ++i) {
    const EffectSpec* spec = h->other_specs != nullptr ? h->other_specs[i] : nullptr;
    // An effect without a spec keeps the name and members read from the store.
    if (spec == nullptr) continue;
    ModelEffect& e = d->effects[i];
    // Lists 1 and 2 together form the classification members and list 0 the continuous ones. They
    // share one block, classification first. With 1, 2 and 1 entries in lists 0, 1 and 2, the
    // block has 16 bytes: list 1 at positions 0 and 1, list 2 at 2, list 0 at 3.
    const int32_t classes = effect_spec_count_of(*spec, 1) + effect_spec_count_of(*spec, 2);
    const int32_t conts = effect_spec_count_of(*spec, 0);
    auto* block = static_cast<int32_t*>(
        st_alloc(host_interface()->default_pool, 4 * static_cast<int64_t>(classes + conts), false));
    if (classes > 0) {
      if (effect_spec_count_of(*spec, 1) > 0)
        std::memcpy(block, effect_spec_list_of(*spec, 1),
                    4 * static_cast<size_t>(effect_spec_count_of(*spec, 1)));
      if (effect_spec_count_of(*spec, 2) > 0)
        std::memcpy(block + effect_spec_count_of(*spec, 1), effect_spec_list_of(*spec, 2),
                    4 * static_cast<size_t>(effect_spec_count_of(*spec, 2)));
    }
    if (conts > 0)
      std::memcpy(block + classes, effect_spec_list_of(*spec, 0), 4 * static_cast<size_t>(conts));
    e.class_count = classes;
    e.class_members = classes > 0 ? block : nullptr;
    e.cont_member_count = conts;
    // This points into the same block as class_members and is not an allocation of its own. An
    // empty group gets null.
    e.cont_members = conts > 0 ? block + classes : nullptr;
    const int32_t length = spec->name != nullptr ? spec->name_length : 0;
    const int32_t trimmed = text_trimmed_length(spec->name, length);
    // Either length may be 9, so a name with trailing blanks qualifies too. A name that compares
    // equal is replaced by this exact spelling. Since length is then at least 9, the 10 bytes
    // copied below fit the length + 1 allocated.
    const bool intercept =
        (length == 9 || trimmed == 9) && wqCollateCompare(spec->name, 9, "Intercept", 9, 0) == 0;
    auto* name = static_cast<char*>(st_alloc(host_interface()->default_pool, length + 1, false));
    if (intercept) {
      std::memcpy(name, "Intercept", 10);
    } else {
      if (length > 0) std::memcpy(name, spec->name, static_cast<size_t>(length));
      name[length] = 0;
    }
    e.name = name;
  }
  return s;
}

// The continuous or classification variables of the stored zero-inflation
// description.
int32_t read_zero_inflation_vars(ItemStoreHandle* h, HostPool* pool, StoreItem* zm,
                                 ModelDescription* d, bool classification) {
  const int32_t count = classification ? d->class_var_count : d->cont_var_count;
  if (count == 0) return 0;
  // A reference to the pointer, so the new array is stored in the description itself.
  ModelVariable*& vars = classification ? d->class_vars : d->cont_vars;
  vars = st_alloc_array<ModelVariable>(pool, count);
  // Each variable needs its own descriptor before its entry is read.
  for (int32_t i = 0; i < count; ++i)
    vars[i].descriptor = st_alloc_array<VariableDescriptor>(pool, 1);
  StoreItem* dir = nullptr;
  int32_t t = st_open(zm, &dir, classification ? "Classvars" : "Contvars", kStoreKindDirectory,
                      kStoreAccessRead);
  StoreDirEntry de{};
  for (int32_t n = 0; t == 0 && n < count; ++n) {
    t = wqItemStoreRead(dir, "D", &de);
    // Fewer entries than the count is accepted; the slots not named by an entry are left as
    // allocated.
    if (t == kStatusNoFurtherEntry) {
      t = 0;
      break;
    }
    if (t != 0) break;
    // Here the position comes from the entry's name, not from a stored item. It is checked against
    // count because it indexes vars directly.
    const int32_t slot = store_entry_index(de.name, de.name_length);
    if (slot < 0 || slot >= count) {
      t = kStoreDamaged;
      break;
    }
    StoreItem* entry = nullptr;
    t = st_open_n(dir, &entry, de.name, de.name_length, kStoreKindDirectory, kStoreAccessRead);
    if (t == 0)
      t = store_read_var_entry(h, de.name, de.name_length, &vars[slot], entry, nullptr, pool);
    st_close(entry, 0);
  }
  st_close(dir, 0);
  // The entries must be read without failure before the shared routine, called in read mode,
  // handles the rest of the variables.
  if (t != 0) return t;
  return classification ? store_io_class_vars(h, zm, d, kStoreModeRead, nullptr, pool)
                        : store_io_cont_vars(h, zm, d, kStoreModeRead, nullptr, pool);
}

// The zero-inflation model read from the input store (else the output
// store). 0, or 2 when the store failed.
int32_t read_zero_inflation(EngineContext* ctx, FittedModel* fm, int64_t p, HostPool* pool) {
  ItemStoreHandle* h = fm->in_store != nullptr ? fm->in_store : fm->out_store;
  if (h == nullptr) return 0;
  if (st_ensure_mode(h, kStoreModeRead) != 0) return 2;
  StoreItem* info = nullptr;
  StoreItem* zm = nullptr;
  int32_t s = st_open(h->by_dir, &info, "ZIInfo", kStoreKindDirectory, kStoreAccessRead);
  if (s == 0) {
    // Structures left by an earlier read are kept and filled again; just the missing ones are
    // allocated.
    if (fm->zi_model == nullptr) fm->zi_model = st_alloc_array<ZeroInflationModel>(pool, 1);
    if (fm->zi_model->zi_description == nullptr)
      fm->zi_model->zi_description = st_alloc_array<ModelDescription>(pool, 1);
    s = st_open(info, &zm, "ZIModel", kStoreKindDirectory, kStoreAccessRead);
  }
  // Both can be null when ZIInfo did not open. The steps below that use them run only while s is
  // 0, and by then both exist.
  ZeroInflationModel* zi = fm->zi_model;
  ModelDescription* d = zi != nullptr ? zi->zi_description : nullptr;
  if (s == 0)
    s = read_item(zm, "ZLEVMOD", [&](StoreItem* item) {
      int32_t t = wqItemStoreRead(item, "iiiiiiiiiiiiiiiii", &d->zlevmod_int_1, &d->effect_count,
                                  &d->default_level_order, &d->zlevmod_int_4, &d->zlevmod_int_5,
                                  &d->zlevmod_int_6, &d->zlevmod_int_7, &d->level_text_width,
                                  &d->label_text_width, &d->zlevmod_int_10, &d->zlevmod_int_11,
                                  &d->zlevmod_int_12, &d->zlevmod_int_13, &d->constructed_count,
                                  &d->column_count, &d->cont_var_count, &d->class_var_count);
      char make = 0;
      char checked = 0;
      if (t == 0) t = wqItemStoreRead(item, "9ccc", d->model_flags, &make, &checked);
      d->make_parm_names = static_cast<uint8_t>(make);
      d->names_checked = static_cast<uint8_t>(checked);
      // All five counts are checked before the effect and variable readers use them as array
      // sizes.
      if (t == 0 && (d->effect_count < 0 || d->column_count < 0 || d->cont_var_count < 0 ||
                     d->class_var_count < 0 || d->constructed_count < 0))
        t = kStoreDamaged;
      return t;
    });
  if (s == 0 && d->effect_count != 0) s = read_zero_inflation_effects(h, pool, zm, d);
  if (s == 0) s = read_zero_inflation_vars(h, pool, zm, d, false);
  if (s == 0) s = read_zero_inflation_vars(h, pool, zm, d, true);
  st_close(zm, 0);
  // Taken after ZLEVMOD has been read, since the lengths of ZIGamma and ZICov depend on it.
  const int64_t k = d != nullptr ? d->column_count : 0;
  if (s == 0)
    s = read_item(info, "ZILink",
                  [&](StoreItem* item) { return wqItemStoreRead(item, "i", &zi->zi_link); });
  if (s == 0)
    s = read_item(info, "ZIGamma", [&](StoreItem* item) {
      if (zi->zi_gamma == nullptr) zi->zi_gamma = st_alloc_array<double>(pool, k);
      return k > 0 ? st_read_doubles(h, item, zi->zi_gamma, k) : 0;
    });
  if (s == 0)
    s = read_item(info, "ZICov", [&](StoreItem* item) {
      const int64_t n = k * p + k * (k + 1) / 2;
      // Limits the covariance to 2147483647 values. With k = 50000 and p = 20000 the length would
      // be 1000000000 + 1250025000 = 2250025000, so the store is reported as damaged before
      // anything is allocated.
      if (n > INT32_MAX) return kStoreDamaged;
      if (zi->zi_cov == nullptr) zi->zi_cov = st_alloc_array<double>(pool, n);
      return n > 0 ? st_read_doubles(h, item, zi->zi_cov, n) : 0;
    });
  // Work space of 16 bytes for each effect, so 48 bytes for three. It is allocated last, once all
  // the items have been read.
  if (s == 0 && d->effect_count != 0)
    d->effect_work = st_alloc(pool, 16 * static_cast<int64_t>(d->effect_count), true);
  if (s != 0) store_status_rule(h, s);
  st_close(info, 1);
  ctx->worst_status = std::max(ctx->worst_status, h->worst_status);
  return s != 0 ? 2 : 0;
}

}  // namespace

// Chooses between writing and reading; every mode other than write reads. A context without a
// model gives 0.
int32_t store_io_zero_inflation(EngineContext* ctx, int32_t mode) {
  FittedModel* fm = ctx->model;
  if (fm == nullptr) return 0;
  const ModelDescription* main = store_current_model(ctx);
  // The main model's column count sets the width of the rectangular block in ZICov. Without a
  // current model it is 0, and just the triangle remains.
  const int64_t p = main != nullptr ? main->column_count : 0;
  HostPool* pool = ctx->engine_pool;
  if (mode == kStoreModeWrite) return write_zero_inflation(ctx, fm, p, pool);
  return read_zero_inflation(ctx, fm, p, pool);
}
