// The model core of a stored model: ZLEVMOD, Names and the standardization
// totals in the Model directory, written with the constructed effects and the
// effects; read back into a new model, or checked against the calling
// procedure's model and loaded into it.
#include <algorithm>
#include <cstring>

#include "engine/kernel/pool.h"
#include "host/message_numbers.h"
#include "store/store_io.h"

namespace {

// The open directory stays in the handle, so a later call returns at once and keeps the access the
// first call asked for. Callers here leave it open and do not close it themselves.
int32_t open_model_dir(ItemStoreHandle* handle, int32_t access) {
  if (handle->model_dir != nullptr) return 0;
  return st_open(handle->by_dir, &handle->model_dir, "Model", kStoreKindDirectory, access,
                 &handle->model_instance);
}

// A header of four totals and three presence marks goes first, then the arrays that are there, in
// the order of the marks. With cont_count 3 and centered_squares null, the marks are 1, 0, 1 and
// three sums and three integers follow. read_standardization takes the fields back in this same
// order, so the two must change together.
int32_t write_standardization(ItemStoreHandle* handle, StoreItem* item,
                              const StandardizationInfo& s, int32_t cont_count) {
  int32_t st = wqItemStoreWrite(item, "dddiccc", s.sum_freqs, s.obs_count, s.sum_weights,
                                s.std_count, static_cast<char>(s.centered_sums != nullptr),
                                static_cast<char>(s.centered_squares != nullptr),
                                static_cast<char>(s.std_ints != nullptr));
  if (st == 0 && s.centered_sums != nullptr && cont_count > 0)
    st = st_write_doubles(handle, item, s.centered_sums, cont_count);
  if (st == 0 && s.centered_squares != nullptr && cont_count > 0)
    st = st_write_doubles(handle, item, s.centered_squares, cont_count);
  if (st == 0 && s.std_ints != nullptr && cont_count > 0)
    st = st_write_ints(handle, item, s.std_ints, cont_count);
  return st;
}

// The arrays hold one entry per continuous variable of the model, which the
// store's Contvars directory lists. The model core is read before the
// effects name the model's continuous variables, so the count is taken
// from there: with the model's count, still 0 at this point, the arrays
// were read as absent and the polynomial scaling table of a stored model
// showed other sums than its fit. A store without Contvars reads them as
// absent (the scaling table then shows the sums as missing).
int32_t read_standardization(ItemStoreHandle* handle, StoreItem* item, StandardizationInfo* s,
                             int32_t cont_count, HostPool* pool) {
  char present[3] = {};
  int32_t st = wqItemStoreRead(item, "dddiccc", &s->sum_freqs, &s->obs_count, &s->sum_weights,
                               &s->std_count, &present[0], &present[1], &present[2]);
  if (st != 0) return st;
  (void)handle;
  // A negative count is taken as 0, so it cannot size an array.
  const int32_t n = std::max(cont_count, 0);
  // The pointers are cleared before the reads, so an array that is marked absent, or not reached
  // after a failure, is null and not a pointer from an earlier read.
  s->centered_sums = nullptr;
  s->centered_squares = nullptr;
  s->std_ints = nullptr;
  // The header tells whether an array is there but not how long it is, so n has to be the count
  // the arrays were written with. The arrays follow each other in the item; a wrong n would also
  // shift the ones behind.
  if (present[0] != 0) st = st_read_new_array(item, pool, n, &s->centered_sums);
  if (st == 0 && present[1] != 0) st = st_read_new_array(item, pool, n, &s->centered_squares);
  if (st == 0 && present[2] != 0) st = st_read_new_array(item, pool, n, &s->std_ints);
  return st;
}

// The number of continuous variables the store keeps: one past the highest
// position among the entries of Contvars in its root (each entry's name ends
// in its position); 0 when it keeps none.
int32_t stored_cont_count(ItemStoreHandle* h) {
  StoreItem* dir = nullptr;
  if (h->root == nullptr ||
      st_open(h->root, &dir, "Contvars", kStoreKindDirectory, kStoreAccessRead) != 0) {
    return 0;
  }
  int32_t count = 0;
  StoreDirEntry e{};
  // A nonzero status ends the loop, be it the end of the listing or an error; the count reached so
  // far stands.
  while (wqItemStoreRead(dir, "D", &e) == 0) {
    const int32_t at =
        store_entry_index(e.name, std::min<int32_t>(e.name_length, kStoreEntryNameMax));
    // A name without a usable position is skipped, and the upper bound keeps at + 1 from
    // overflowing. Positions 0, 2, 1 take the count to 1, 3 and 3, so neither the order of the
    // entries nor a repeated one matters.
    if (at >= 0 && at < INT32_MAX) count = std::max(count, at + 1);
  }
  st_close(dir, 0);
  return count;
}

// The entries a directory of the model lists (Effects through its pass
// level); a directory that is not there lists none.
int32_t count_listed(ItemStoreHandle* h, const char* name, bool pass_level, int32_t* count) {
  *count = 0;
  StoreItem* directory = nullptr;
  StoreItem* listing = nullptr;
  int32_t s = st_open(h->model_dir, &directory, name, kStoreKindDirectory, kStoreAccessRead);
  if (store_not_found(s)) return 0;
  if (s == 0) {
    s = pass_level ? store_open_pass_dir(h, directory, &listing, kStoreAccessRead) : 0;
    // Without a pass level both pointers name the same open directory, which is why the close
    // below compares them before closing the listing.
    if (!pass_level) listing = directory;
  }
  if (s == 0) s = st_count_entries(listing, count);
  if (listing != nullptr && listing != directory) st_close(listing, 0);
  st_close(directory, 0);
  return s;
}

void message_store_name(int32_t number, const ItemStoreHandle* h) {
  wqMessageIssue(kMessageGroupEngine, number, h->name_length, h->full_name);
}

}  // namespace

// The order of the fields is the stored format: fourteen integers, then nine flag bytes and two
// single bytes. store_read_zlevmod names the fields in the same order, so a field added or moved
// here has to be added or moved there too.
int32_t store_write_zlevmod(StoreItem* item, const ModelDescription* m) {
  int32_t s = wqItemStoreWrite(item, "iiiiiiiiiiiiii", m->zlevmod_int_1, m->effect_count,
                               m->default_level_order, m->zlevmod_int_4, m->zlevmod_int_5,
                               m->zlevmod_int_6, m->zlevmod_int_7, m->level_text_width,
                               m->label_text_width, m->zlevmod_int_10, m->zlevmod_int_11,
                               m->zlevmod_int_12, m->zlevmod_int_13, m->constructed_count);
  if (s == 0) {
    s = wqItemStoreWrite(item, "9ccc", m->model_flags, static_cast<char>(m->make_parm_names),
                         static_cast<char>(m->names_checked));
  }
  return s;
}

// The argument ints chooses how many integers are taken: 14 fills all of them, any other value
// takes the first twelve. The caller gets kStoreDamaged for values out of range and reports it
// itself.
int32_t store_read_zlevmod(StoreItem* item, ModelDescription* m, int32_t ints) {
  int32_t s = 0;
  if (ints == 14) {
    s = wqItemStoreRead(item, "iiiiiiiiiiiiii", &m->zlevmod_int_1, &m->effect_count,
                        &m->default_level_order, &m->zlevmod_int_4, &m->zlevmod_int_5,
                        &m->zlevmod_int_6, &m->zlevmod_int_7, &m->level_text_width,
                        &m->label_text_width, &m->zlevmod_int_10, &m->zlevmod_int_11,
                        &m->zlevmod_int_12, &m->zlevmod_int_13, &m->constructed_count);
  } else {
    // This form leaves zlevmod_int_13 and constructed_count as the caller had them. The range
    // check below still looks at constructed_count, so the caller must have initialized the
    // record.
    s = wqItemStoreRead(item, "iiiiiiiiiiii", &m->zlevmod_int_1, &m->effect_count,
                        &m->default_level_order, &m->zlevmod_int_4, &m->zlevmod_int_5,
                        &m->zlevmod_int_6, &m->zlevmod_int_7, &m->level_text_width,
                        &m->label_text_width, &m->zlevmod_int_10, &m->zlevmod_int_11,
                        &m->zlevmod_int_12);
  }
  if (s == 0) {
    // The two settings were written as char while the model holds them as uint8_t, so they are
    // read into char variables and converted.
    char make = 0;
    char checked = 0;
    s = wqItemStoreRead(item, "9ccc", m->model_flags, &make, &checked);
    m->make_parm_names = static_cast<uint8_t>(make);
    m->names_checked = static_cast<uint8_t>(checked);
  }
  // Counts below 0, and widths beyond any text a formatted value or a label
  // has, are no model's: the widths size the statements' text buffers.
  if (s == 0 && (m->effect_count < 0 || m->constructed_count < 0 || m->level_text_width < 0 ||
                 m->level_text_width > kStoreValueWidthMax || m->label_text_width < 0 ||
                 m->label_text_width > kStoreTextMax)) {
    s = kStoreDamaged;
  }
  return s;
}

// Each step runs only while the status is 0, so the first failure is the one returned. Failures up
// to the standardization totals are reported here through store_status_rule; those of the two
// effect writers are passed back without a report from this function.
int32_t store_write_model_core(EngineContext* ctx, ItemStoreHandle* h, const ModelDescription* m) {
  (void)ctx;
  int32_t s = open_model_dir(h, kStoreAccessUpdate);
  StoreItem* item = nullptr;
  if (s == 0) s = st_open(h->model_dir, &item, "ZLEVMOD", kStoreKindItem, kStoreAccessWrite);
  if (s == 0) {
    s = store_write_zlevmod(item, m);
    // A failing close counts as a failing write, but it does not replace an earlier status, so the
    // first cause is kept.
    const int32_t c = st_close(item, 0);
    if (s == 0) s = c;
  }
  if (s == 0 && st_open(h->model_dir, &item, "Names", kStoreKindItem, kStoreAccessWrite) == 0) {
    // The count goes ahead of the texts, which follow one per effect in the model's order.
    s = wqItemStoreWrite(item, "i", m->effect_count);
    for (int32_t i = 0; s == 0 && i < m->effect_count; ++i) {
      s = st_write_text(item, m->effects[i].name, st_text_length(m->effects[i].name));
    }
    const int32_t c = st_close(item, 0);
    if (s == 0) s = c;
  }
  if (s == 0) s = store_write_group_ranges(h, m);
  const StandardizationInfo* infos[2] = {m->standardization, m->standardization_weighted};
  const char* names[2] = {"stddize", "stddizew"};
  for (int k = 0; k < 2 && s == 0; ++k) {
    // Totals the model does not have get no item at all; store_read_model_core takes a missing
    // item to mean that there are none.
    if (infos[k] != nullptr &&
        st_open(h->model_dir, &item, names[k], kStoreKindItem, kStoreAccessWrite) == 0) {
      s = write_standardization(h, item, *infos[k], m->cont_var_count);
      const int32_t c = st_close(item, 0);
      if (s == 0) s = c;
    }
  }
  if (s != 0) {
    store_status_rule(h, s);
    return s;
  }
  if (m->constructed_count != 0) {
    s = store_write_constructed_effects(m, h);
    if (s != 0) return s;
  }
  if (m->effect_count != 0) {
    s = store_write_effects(m, h, h->model_dir);
  }
  return s;
}

// Returns 0 when the model is read and 2 otherwise. A null pool asks the function to choose the
// pool itself and to issue a message when the store has no model directory; a caller that passes a
// pool gets the status without that message.
int32_t store_read_model_core(EngineContext* ctx, HostPool* pool) {
  FittedModel* fm = ctx->model;
  // Taken before pool is replaced below, because the message for a missing model still depends on
  // what the caller passed.
  const bool section = pool == nullptr;
  if (fm == nullptr || fm->in_store == nullptr) return 2;
  ItemStoreHandle* h = fm->in_store;
  if (section) {
    // The store pool is used only when the store has BY variables and the context asks for it;
    // otherwise the arrays live as long as the engine pool.
    pool =
        h->by_var_count > 0 && ctx->read_with_store_pool != 0 ? ctx->store_pool : ctx->engine_pool;
  }
  if (fm->design == nullptr) return 2;
  if (st_ensure_mode(h, kStoreModeRead) != 0) return 2;
  ModelDescription* m = fm->design->model;
  // A model that is already there is filled in place, so fields that the reads below do not set
  // keep their values.
  if (m == nullptr) {
    m = st_alloc_array<ModelDescription>(pool, 1);
    fm->design->model = m;
  }
  if (open_model_dir(h, kStoreAccessRead) != 0) {
    if (section) message_store_name(kMsgStoredModelMissing, h);
    ctx->worst_status = std::max(ctx->worst_status, 4);
    return 2;
  }
  StoreItem* item = nullptr;
  int32_t s = st_open(h->model_dir, &item, "ZLEVMOD", kStoreKindItem, kStoreAccessRead);
  if (s == 0) {
    // All fourteen integers are needed here, since constructed_count is the last of them and
    // decides below whether constructed effects are read.
    s = store_read_zlevmod(item, m, 14);
    st_close(item, 0);
    if (s == kStoreDamaged)
      store_damaged(h, "Model/ZLEVMOD", "holds a count or width no model has");
  }
  // The model has one entry in Effects (and in EftVars) per effect (and
  // constructed effect): counts beyond the entries are refused before they
  // size anything.
  if (s == 0 && m->effect_count > 0) {
    int32_t listed = 0;
    // The entries of Effects lie under its pass level, so that level is counted. A count of 5
    // against 3 entries is refused, while 3 against 5 passes this test: only a count that is too
    // high could oversize the arrays.
    s = count_listed(h, "Effects", true, &listed);
    if (s == 0 && m->effect_count > listed)
      store_damaged(h, "Model/ZLEVMOD", "counts more effects than Model/Effects lists");
  }
  if (s == 0 && m->constructed_count > 0) {
    int32_t listed = 0;
    // EftVars lists its entries directly, without a pass level.
    s = count_listed(h, "EftVars", false, &listed);
    if (s == 0 && m->constructed_count > listed)
      store_damaged(h, "Model/ZLEVMOD", "counts more constructed effects than Model/EftVars lists");
  }
  if (s == 0) {
    m->effects = st_alloc_array<ModelEffect>(pool, m->effect_count);
    // The count is widened before the multiplication: 134217728 effects times 16 is 2147483648,
    // one more than an int32_t holds.
    m->effect_work = st_alloc(pool, static_cast<int64_t>(m->effect_count) * 16, true);
  }
  StandardizationInfo** infos[2] = {&m->standardization, &m->standardization_weighted};
  const char* names[2] = {"stddize", "stddizew"};
  // A count the model already has goes first; the store's own listing is used when that count is
  // still 0.
  const int32_t cont_count = m->cont_var_count > 0 ? m->cont_var_count : stored_cont_count(h);
  for (int k = 0; k < 2 && s == 0; ++k) {
    // A store without this item is no error: the status stays 0 and the model's pointer is not
    // touched.
    if (st_open(h->model_dir, &item, names[k], kStoreKindItem, kStoreAccessRead) == 0) {
      *infos[k] = st_alloc_array<StandardizationInfo>(pool, 1);
      s = read_standardization(h, item, *infos[k], cont_count, pool);
      st_close(item, 0);
    }
  }
  if (s == 0 && m->effect_count != 0) s = store_read_effects(m, h, pool, h->model_dir);
  if (s == 0 && m->constructed_count != 0) s = store_read_constructed_effects(m, h, pool);
  // Damage found by any of the readers above is named here for the model as a whole; for ZLEVMOD
  // the more exact report came earlier.
  if (s == kStoreDamaged) store_damaged(h, "Model", kStoreDamagedProblem);
  if (s != 0) {
    store_status_rule(h, s);
    // The handle's worst status is taken over after store_status_rule has run, so what the rule
    // records there reaches the context as well.
    ctx->worst_status = std::max(ctx->worst_status, h->worst_status);
    return 2;
  }
  return 0;
}

namespace {

// Compares a stored model with the design's model: the shared steps of the
// load and of store_check_model. Returns true when the load may go on;
// *messaged tells whether a message naming the fault was issued.
bool check_stored_model(ItemStoreHandle* h, ModelDescription* m, bool* messaged) {
  *messaged = false;
  // The record starts at zero because the twelve integer read below leaves two fields unset, one
  // of which the range check looks at.
  ModelDescription stored{};
  StoreItem* item = nullptr;
  int32_t s = st_open(h->model_dir, &item, "ZLEVMOD", kStoreKindItem, kStoreAccessRead);
  if (s == 0) s = store_read_zlevmod(item, &stored, 12);
  st_close(item, 0);
  if (s != 0) {
    store_status_rule(h, s);
    return false;
  }
  bool failed = false;
  // A false result does not reject the model by itself; it only starts the search for a cause
  // below. When just a text width differs, no message number is chosen and the check goes on to
  // the effects. zlevmod_int_1, make_parm_names and names_checked are among the fields left out of
  // the comparison.
  const bool exact =
      stored.effect_count == m->effect_count &&
      stored.default_level_order == m->default_level_order &&
      stored.zlevmod_int_4 == m->zlevmod_int_4 && stored.zlevmod_int_7 == m->zlevmod_int_7 &&
      stored.level_text_width == m->level_text_width &&
      stored.label_text_width == m->label_text_width && stored.zlevmod_int_6 == m->zlevmod_int_6 &&
      stored.zlevmod_int_5 == m->zlevmod_int_5 &&
      std::memcmp(stored.model_flags, m->model_flags, 9) == 0;
  const bool m_intercept = (m->model_flags[0] & kCodingNoIntercept) == 0;
  const bool s_intercept = (stored.model_flags[0] & kCodingNoIntercept) == 0;
  StoreItem* effects = nullptr;
  StoreItem* listing = nullptr;
  // The listing is opened on first need and shared: a second call finds it open and returns 0. The
  // early return for a differing setting comes before any call, so it has nothing to close.
  auto open_listing = [&]() -> int32_t {
    if (listing != nullptr) return 0;
    int32_t t = st_open(h->model_dir, &effects, "Effects", kStoreKindDirectory, kStoreAccessRead);
    if (t == 0) t = store_open_pass_dir(h, effects, &listing, kStoreAccessRead);
    return t;
  };
  auto close_listing = [&]() {
    if (listing != nullptr && listing != effects) st_close(listing, 0);
    listing = nullptr;
    st_close(effects, 1);
  };
  if (!exact) {
    int32_t number = 0;
    // The first difference in this order gives the message, so a store that differs in both
    // intercept and level order is reported for the intercept alone.
    if (!m_intercept && s_intercept)
      number = kMsgStoredHasIntercept;
    else if (m_intercept && !s_intercept)
      number = kMsgStoredHasNoIntercept;
    else if (stored.default_level_order != m->default_level_order)
      number = kMsgStoredLevelOrder;
    else if (stored.zlevmod_int_4 != m->zlevmod_int_4)
      number = kMsgStoredSetting;
    if (number != 0) {
      message_store_name(number, h);
      *messaged = true;
      return false;
    }
    // Only a surplus of stored effects is handled here. When the store has fewer, the model's
    // extra effects turn up as missing entries further down.
    if (stored.effect_count > m->effect_count) {
      // The intercept is counted in effect_count but not in the numbers shown to the user. Both
      // values are equal at this point, because a difference in the intercept has already
      // returned.
      const int32_t drop_s = s_intercept ? 1 : 0;
      const int32_t drop_m = m_intercept ? 1 : 0;
      int32_t reached = 0;
      if (open_listing() == 0) {
        StoreDirEntry entry{};
        while (wqItemStoreRead(listing, "D", &entry) == 0) {
          // The stored entry is "name.index": compare the name part.
          int32_t name_length = entry.name_length;
          // The search runs from the end because an effect name may itself hold a dot: "a.b.3"
          // gives a name length of 3, for "a.b". A name without a dot is compared whole.
          for (int32_t k = entry.name_length - 1; k >= 0; --k) {
            if (entry.name[k] == '.') {
              name_length = k;
              break;
            }
          }
          bool known = false;
          for (int32_t i = 0; i < m->effect_count && !known; ++i) {
            const char* name = m->effects[i].name;
            // The lengths are compared first, so memcmp stays within both names.
            known = st_text_length(name) == name_length &&
                    std::memcmp(name, entry.name, static_cast<size_t>(name_length)) == 0;
            // This is the place of the last recognized entry in the model, without the intercept.
            // In a model with an intercept, a match at index 2 gives 2 + 1 - 1 = 2.
            if (known) reached = i + 1 - drop_m;
          }
          if (!known) {
            wqMessageIssue(kMessageGroupEngine, kMsgStoredEffectUnknown, name_length, entry.name,
                           h->name_length, h->full_name);
          }
        }
      }
      wqMessageIssue(kMessageGroupEngine, kMsgStoredEffectCount, stored.effect_count - drop_s,
                     h->name_length, h->full_name, reached);
      *messaged = true;
      // The check does not return yet, so that missing effects are reported as well; the pass over
      // the sizes is skipped.
      failed = true;
    }
  }
  // Every effect of the model must have its entry, in its place.
  if (open_listing() != 0) {
    // Without a listing no entry can be found, so each effect of the model is reported as missing.
    // A model without effects gets no message here and leaves it to the caller to issue the
    // general one.
    close_listing();
    for (int32_t i = 0; i < m->effect_count; ++i) {
      wqMessageIssue(kMessageGroupEngine, kMsgStoredEffectMissing,
                     st_text_length(m->effects[i].name), m->effects[i].name, h->name_length,
                     h->full_name);
    }
    *messaged = *messaged || m->effect_count > 0;
    return false;
  }
  // The position is part of the entry name, so an effect stored under another position counts as
  // missing. The loop goes on after a failure, so one run names all the missing effects.
  for (int32_t i = 0; i < m->effect_count; ++i) {
    const ModelEffect& e = m->effects[i];
    StoreItem* entry = nullptr;
    const int32_t t = st_open(listing, &entry, st_entry_name(h, e.name, st_text_length(e.name), i),
                              kStoreKindDirectory, kStoreAccessRead);
    if (t == kStatusNoSuchMember) {
      wqMessageIssue(kMessageGroupEngine, kMsgStoredEffectMissing, st_text_length(e.name), e.name,
                     h->name_length, h->full_name);
      *messaged = true;
      failed = true;
    } else if (t != 0) {
      // Other failures do not set *messaged, so the caller adds its general mismatch message.
      store_status_rule(h, t);
      failed = true;
    }
    st_close(entry, 0);
  }
  // The sizes are read once all the entries are known to be there, and this pass stops at the
  // first failure.
  if (!failed) {
    // Positions in the message start at 1 for the first effect after the intercept. With an
    // intercept at index 0, index 1 is shown as 1; without one, index 0 is shown as 1.
    const int32_t shift = m_intercept ? 0 : 1;
    for (int32_t i = 0; i < m->effect_count && !failed; ++i) {
      ModelEffect& e = m->effects[i];
      StoreItem* entry = nullptr;
      StoreItem* sizes = nullptr;
      int32_t index = -1;
      int32_t t = st_open(listing, &entry, st_entry_name(h, e.name, st_text_length(e.name), i),
                          kStoreKindDirectory, kStoreAccessRead);
      if (t == 0) t = st_open(entry, &sizes, "Sizes", kStoreKindItem, kStoreAccessRead);
      if (t == 0) {
        // The sizes go straight into the caller's model, so a check changes these fields of the
        // effects, even for an effect whose index then turns out to differ.
        t = wqItemStoreRead(sizes, "iiiiiiii", &index, &e.first_column, &e.column_count,
                            &e.class_rows, &e.level_count, &e.carried_count, &e.tuple_width,
                            &e.full_member_count);
      }
      st_close(sizes, 0);
      st_close(entry, 0);
      if (t != 0) {
        store_status_rule(h, t);
        failed = true;
      } else if (index != i) {
        wqMessageIssue(kMessageGroupEngine, kMsgStoredEffectOrder, h->name_length, h->full_name,
                       st_text_length(e.name), e.name, i + shift, index + shift);
        *messaged = true;
        failed = true;
      }
    }
  }
  close_listing();
  return !failed;
}

}  // namespace

int32_t store_load_model_core(EngineContext* ctx, ItemStoreHandle* h, ModelDescription* m) {
  (void)ctx;
  // The mark is cleared before any step that can fail and set again at the end, so an error raised
  // in between leaves the member marked as not read.
  store_member_read_mark(h, kMemberModelCore, false);
  if (m == nullptr) return 0;
  int32_t s = open_model_dir(h, kStoreAccessRead);
  bool messaged = false;
  // The comparison needs the open directory, so it is skipped when the open failed; s then tells
  // the two cases apart below.
  const bool ok = s == 0 && check_stored_model(h, m, &messaged);
  if (!ok) {
    if (s != 0) store_status_rule(h, s);
    // The general message is issued only when the check has not already named the fault.
    if (!messaged) message_store_name(kMsgStoredModelMismatch, h);
    wqErrorRaise(kHostErrorStoreOrOption, 0);
  }
  // The level tables and means of every effect, into the model.
  StoreItem* effects = nullptr;
  StoreItem* listing = nullptr;
  int32_t result = 0;
  s = st_open(h->model_dir, &effects, "Effects", kStoreKindDirectory, kStoreAccessRead);
  if (s == 0) s = store_open_pass_dir(h, effects, &listing, kStoreAccessRead);
  if (s == 0) {
    HostPool* pool = ctx->item_pool;
    for (int32_t i = 0; i < m->effect_count && result == 0; ++i) {
      ModelEffect& e = m->effects[i];
      StoreItem* entry = nullptr;
      if (st_open(listing, &entry, st_entry_name(h, e.name, st_text_length(e.name), i),
                  kStoreKindDirectory, kStoreAccessRead) != 0) {
        result = 2;  // ends the level read without a report
        break;
      }
      StoreItem* item = nullptr;
      int32_t index = 0;
      int32_t t = st_open(entry, &item, "Sizes", kStoreKindItem, kStoreAccessRead);
      if (t == 0) {
        // Two more integers are read than in check_stored_model; class_count, the ninth, is needed
        // to size the level table.
        t = wqItemStoreRead(item, "iiiiiiiiii", &index, &e.first_column, &e.column_count,
                            &e.class_rows, &e.level_count, &e.carried_count, &e.tuple_width,
                            &e.full_member_count, &e.class_count, &e.cont_member_count);
        st_close(item, 0);
      }
      if (t == 0) t = st_open(entry, &item, "Levels", kStoreKindItem, kStoreAccessRead);
      if (t == 0) {
        // The level table has one entry per level and classification variable: 4 levels of 2
        // variables make 8. A negative result stands for sizes that cannot be multiplied into a
        // valid count and is treated as damage.
        const int64_t n = st_checked_count(e.level_count, e.class_count);
        t = n < 0 ? kStoreDamaged : st_read_new_array(item, pool, n, &e.level_table);
        st_close(item, 0);
      }
      // Means may be absent: the status stays 0 and column_values is left as it was. When present,
      // it holds one value per column of the effect.
      if (t == 0 && st_open(entry, &item, "Means", kStoreKindItem, kStoreAccessRead) == 0) {
        t = e.column_count < 0 ? kStoreDamaged
                               : st_read_new_array(item, pool, e.column_count, &e.column_values);
        st_close(item, 0);
      }
      // The entry is closed before the status is looked at, so it is closed after a failed read
      // too.
      st_close(entry, 0);
      if (t != 0) {
        store_status_rule(h, t);
        result = 2;
      }
    }
  }
  if (listing != nullptr && listing != effects) st_close(listing, 0);
  st_close(effects, 1);
  store_member_read_mark(h, kMemberModelCore, true);
  return result;
}

// Runs the same comparison as the load but answers 1 or 0 and does not raise an error itself, so
// the caller decides what a mismatch means. It reads no level tables or means.
int32_t store_check_model(DesignState* design, ItemStoreHandle* h) {
  ModelDescription* m = design != nullptr ? design->model : nullptr;
  if (m == nullptr) {
    message_store_name(kMsgStoredModelMismatch, h);
    return 0;
  }
  // A model directory that cannot be opened gives 0 without a message from this function.
  if (open_model_dir(h, kStoreAccessRead) != 0) return 0;
  bool messaged = false;
  if (!check_stored_model(h, m, &messaged)) {
    if (!messaged) message_store_name(kMsgStoredModelMismatch, h);
    return 0;
  }
  return 1;
}
