// The model's effects as a store holds them, read per BY group: the levels
// of the classification variables, the level tables and means of the effects
// and the definitions, maps, knots and basis buffers of the constructed
// effects, all in the input store's read pool.
#include <algorithm>
#include <utility>
#include <vector>

#include "design/design.h"
#include "host/binding.h"
#include "store/store_io.h"

namespace {

// The member of a classification variable's entry that its levels need and
// the entry lacks, or null: the coding matrix of an orthogonal coding, the
// raw values a numeric variable's levels are labelled and matched with.
const char* class_member_missing(const ModelVariable& v) {
  if (store_orthogonal_coding(v.param_type) && v.level_count > 1 && v.coding_matrix == nullptr) {
    return "OrthoColMat";
  }
  if (v.descriptor != nullptr && v.descriptor->type == kVarNumeric && v.level_count > 0 &&
      v.level_values == nullptr) {
    return "True";
  }
  return nullptr;
}

// Reads the levels of the classification variables; (*reference_stored)[j]
// tells whether variable j's entry kept its reference level.
int32_t classvars_phase(ItemStoreHandle* h, ModelDescription* m, HostPool* pool,
                        std::vector<char>* reference_stored) {
  StoreItem* directory = nullptr;
  StoreItem* listing = nullptr;
  int32_t s = st_open(h->by_dir, &directory, "Classvars", kStoreKindDirectory, kStoreAccessRead);
  // Every BY group keeps the levels of the model's classification variables.
  if (store_not_found(s)) store_damaged(h, "Classvars", kStoreMissingForModel);
  if (s == 0) s = store_open_pass_dir(h, directory, &listing, kStoreAccessRead);
  for (int32_t i = 0; s == 0 && i < m->class_var_count; ++i) {
    ModelVariable& v = m->class_vars[i];
    const char* name = v.descriptor != nullptr ? v.descriptor->name : nullptr;
    const int32_t length = v.descriptor != nullptr ? v.descriptor->name_length : 0;
    StoreItem* entry = nullptr;
    s = st_open(listing, &entry, st_entry_name(h, name, length, i), kStoreKindDirectory,
                kStoreAccessRead);
    if (store_not_found(s)) {
      const char* entry_name = st_entry_name(h, name, length, i);
      store_damaged_entry(h, "Classvars", entry_name, st_text_length(entry_name), nullptr,
                          kStoreMissingForModel);
    }
    StoreItem* item = nullptr;
    if (s == 0 && st_open(entry, &item, "VarInfo", kStoreKindItem, kStoreAccessRead) == 0) {
      int32_t size = 0;
      s = wqItemStoreRead(item, "i", &size);
      if (s == 0 && size != 112) s = kStoreDamaged;
      alignas(8) unsigned char bytes[112] = {};
      if (s == 0) s = wqItemStoreRead(item, "*b", 112, bytes);
      st_close(item, 0);
      if (s == 0 && store_codec_var_info(h, reinterpret_cast<VarInfoRecord*>(bytes), &v,
                                         kStoreModeRead, 0) != 0) {
        wqErrorRaise(kHostErrorStoreOrOption, 0);
      }
      if (s == 0 && (v.level_count < 0 || v.format_width < 0)) s = kStoreDamaged;
    }
    const char* missing = nullptr;
    if (s == 0) {
      bool stored = false;
      s = store_read_class_levels(
          h, entry, v, pool, h->level_order_flag != 0 ? kLevelOrderOrIdentity : kLevelOrderNone,
          &stored);
      (*reference_stored)[static_cast<size_t>(i)] = stored ? 1 : 0;
      if (s == 0) missing = class_member_missing(v);
    }
    st_close(entry, 0);
    if (missing != nullptr) {
      const char* entry_name = st_entry_name(h, name, length, i);
      store_damaged_entry(h, "Classvars", entry_name, st_text_length(entry_name), missing,
                          kStoreMissingForModel);
    }
    if (s != 0) {
      const char* entry_name = st_entry_name(h, name, length, i);
      store_damaged_entry(h, "Classvars", entry_name, st_text_length(entry_name), nullptr,
                          st_damage_problem(s));
    }
  }
  store_status_rule(h, s);
  if (listing != nullptr && listing != directory) st_close(listing, 1);
  st_close(directory, 1);
  return s;
}

// Names a member of a constructed effect's entry that the effect needs and
// the store lacks; ends the step.
[[noreturn]] void constructed_member_missing(ItemStoreHandle* h, const ConstructedEffectVar& ce,
                                             int32_t index, const char* item) {
  const char* entry = st_entry_name(h, ce.name, ce.nameLength, index);
  store_damaged_entry(h, "Model/EftVars", entry, st_text_length(entry), item,
                      kStoreMissingForModel);
}

// Whether the entry of constructed effect i holds the item `name`.
bool entry_holds(ItemStoreHandle* h, StoreItem* eftvars, const ConstructedEffectVar& ce, int32_t i,
                 const char* name) {
  StoreItem* entry = nullptr;
  StoreItem* item = nullptr;
  const bool held = st_open(eftvars, &entry, st_entry_name(h, ce.name, ce.nameLength, i),
                            kStoreKindDirectory, kStoreAccessRead) == 0 &&
                    st_open(entry, &item, name, kStoreKindItem, kStoreAccessRead) == 0;
  st_close(item, 0);
  st_close(entry, 0);
  return held;
}

// Reads this group's definitions of the constructed effects over the
// model's records, in the group's read pool. A group's fit builds them on its
// own data: a collection or a lag counts the levels this group has, a
// standardized polynomial keeps this group's centres and scales. The column
// maps that statement processing made for a record stay with it: they are
// its to free. Every group keeps an entry for each constructed effect of the
// model: a record its entries leave unread is damage.
int32_t definitions_phase(ItemStoreHandle* h, ModelDescription* m, HostPool* pool) {
  ModelDescription group = *m;
  const int32_t s = store_read_constructed_definitions(&group, h, pool);
  if (s != 0) return s;
  for (int32_t i = 0; i < m->constructed_count; ++i) {
    if (group.constructed[i].kind == 0) {
      store_damaged(h, "Model/EftVars", "lists fewer constructed effects than the model has");
    }
  }
  for (int32_t i = 0; i < m->constructed_count; ++i) {
    ConstructedEffectVar read = group.constructed[i];
    ConstructedEffectVar& ce = m->constructed[i];
    read.mmColumnLevels = ce.mmColumnLevels;
    read.collectionColumnLevels = ce.collectionColumnLevels;
    ce = read;
  }
  m->has_lag = group.has_lag;
  return 0;
}

int32_t eftvars_phase(ItemStoreHandle* h, ModelDescription* m, HostPool* pool) {
  StoreItem* eftvars = nullptr;
  int32_t s = st_open(h->model_dir, &eftvars, "EftVars", kStoreKindDirectory, kStoreAccessRead);
  ConstructedEffectVar* lead = nullptr;
  int32_t continuation = 0;
  for (int32_t i = 0; s == 0 && i < m->constructed_count; ++i) {
    ConstructedEffectVar& ce = m->constructed[i];
    if (ce.labels != nullptr && !entry_holds(h, eftvars, ce, i, "LevNames")) {
      // Labels a store does not keep are made again from this group's
      // levels, in this group's read pool: none made for an earlier group
      // (in its pool, freed with it) is kept.
      ce.labels = nullptr;
      ce.labelLengths = nullptr;
    }
    switch (ce.kind) {
      case kConstructedMM: {
        StoreItem* entry = nullptr;
        s = st_open(eftvars, &entry, st_entry_name(h, ce.name, ce.nameLength, i),
                    kStoreKindDirectory, kStoreAccessRead);
        StoreItem* item = nullptr;
        ce.mmMap = nullptr;
        if (s == 0 && st_open(entry, &item, "mmMap", kStoreKindItem, kStoreAccessRead) != 0 &&
            ce.classCount > 0) {
          // The map from each member's levels to the effect's levels.
          st_close(entry, 0);
          constructed_member_missing(h, ce, i, "mmMap");
        }
        if (s == 0 && item != nullptr) {
          ce.mmMap = st_alloc_array<int32_t*>(pool, ce.classCount);
          for (int32_t k = 0; s == 0 && k < ce.classCount; ++k) {
            const int32_t var = ce.classMembers != nullptr ? ce.classMembers[k] : -1;
            if (var < 0 || var >= m->class_var_count) {
              s = kStoreDamaged;
              break;
            }
            const int32_t levels = m->class_vars[var].level_count;
            s = st_read_new_array(item, pool, levels, &ce.mmMap[k]);
          }
          st_close(item, 0);
        }
        st_close(entry, 0);
        ce.values = st_alloc_array<double>(pool, ce.levelCount, true);
        break;
      }
      case kConstructedCollection:
        ce.values = st_alloc_array<double>(pool, ce.levelCount, true);
        break;
      case kConstructedSpline:
      case kConstructedPolynomial:
        if (ce.sharesHead != 0 && lead != nullptr) {
          ++continuation;
          ce.values = lead->values != nullptr ? lead->values + continuation : nullptr;
        } else {
          const int32_t length = ce.kind == kConstructedSpline
                                     ? ce.valueCount
                                     : (ce.polynomial != nullptr ? ce.polynomial->termCount : 0);
          ce.values = st_alloc_array<double>(pool, length, true);
          lead = &ce;
          continuation = 0;
        }
        if (ce.kind == kConstructedSpline && ce.spline != nullptr) {
          SplineDefinition& sp = *ce.spline;
          StoreItem* entry = nullptr;
          StoreItem* dir = nullptr;
          StoreItem* item = nullptr;
          if (ce.sharesHead == 0) {
            sp.knotCounts = nullptr;
            sp.knots = nullptr;
          }
          if (ce.sharesHead == 0 &&
              (st_open(eftvars, &entry, st_entry_name(h, ce.name, ce.nameLength, i),
                       kStoreKindDirectory, kStoreAccessRead) != 0 ||
               st_open(entry, &dir, "SplineControl", kStoreKindDirectory, kStoreAccessRead) != 0 ||
               st_open(dir, &item, "KnotsForVar", kStoreKindItem, kStoreAccessRead) != 0)) {
            // The knots a spline's basis is built on.
            st_close(dir, 0);
            st_close(entry, 0);
            constructed_member_missing(h, ce, i, "SplineControl/KnotsForVar");
          }
          if (ce.sharesHead == 0) {
            int32_t n = 0;
            s = wqItemStoreRead(item, "i", &n);
            if (s == 0 && n < 0) s = kStoreDamaged;
            // One counted record per variable: the arrays grow with them.
            int64_t count_room = 0;
            int64_t knot_room = 0;
            for (int32_t v = 0; s == 0 && v < n; ++v) {
              sp.knotCounts = st_grow_array(pool, sp.knotCounts, v, n, &count_room);
              sp.knots = st_grow_array(pool, sp.knots, v, n, &knot_room);
              s = wqItemStoreRead(item, "i", &sp.knotCounts[v]);
              if (s == 0 && sp.knotCounts[v] < 0) s = kStoreDamaged;
              if (s == 0) s = st_read_new_array(item, pool, sp.knotCounts[v], &sp.knots[v]);
            }
          }
          st_close(item, 0);
          st_close(dir, 0);
          st_close(entry, 0);
          sp.work = sp.degree > 0
                        ? st_alloc_array<double>(pool, 2 * static_cast<int64_t>(sp.degree), false)
                        : nullptr;
          if (sp.basis == 1) {
            sp.basisOut =
                sp.degree >= 0 ? st_alloc_array<double>(pool, sp.degree + 1, false) : nullptr;
          } else {
            sp.basisOut = st_alloc_array<double>(pool, sp.columnsPerMember, false);
          }
        }
        break;
      case kConstructedLag:
        m->has_lag = 1;
        ce.values = st_alloc_array<double>(pool, ce.levelCount, true);
        break;
      default:
        break;
    }
  }
  store_status_rule(h, s);
  st_close(eftvars, 1);
  return s;
}

// The level of a classification variable that a stored column table leaves
// out of one of its crossed members, or -1 when the table leaves out none,
// more than one, or holds an entry that is no level of the variable.
int32_t level_left_out(const ModelEffect& e, int32_t member, int32_t level_count) {
  std::vector<char> seen(static_cast<size_t>(level_count), 0);
  int32_t distinct = 0;
  const int32_t offset = e.tuple_width - e.class_count;
  for (int32_t c = 0; c < e.column_count; ++c) {
    const int32_t level =
        e.column_levels[static_cast<int64_t>(c) * e.tuple_width + offset + member];
    if (level < 0 || level >= level_count) return -1;
    if (seen[static_cast<size_t>(level)] == 0) ++distinct;
    seen[static_cast<size_t>(level)] = 1;
  }
  if (distinct != level_count - 1) return -1;
  return static_cast<int32_t>(std::find(seen.begin(), seen.end(), 0) - seen.begin());
}

// The reference levels of the classification variables that a store
// written before it kept them does not hold. Under the full-rank coding the
// effect, reference and thermometer codings keep the reference level in its
// place and give it no column, so the level that a stored column table
// (LevelsAll) leaves out of a crossed member is that variable's reference
// level. Where no stored table tells (a variable of another coding, one
// that is only nested or keeps all its levels, the coding that orders every
// reference level last), the variable keeps the last level, the default.
void restore_reference_levels(ModelDescription* m, const std::vector<char>& reference_stored) {
  const bool full_rank = (m->coding_flags & kCodingFullRank) != 0;
  for (int32_t j = 0; j < m->class_var_count; ++j) {
    ModelVariable& v = m->class_vars[j];
    if (reference_stored[static_cast<size_t>(j)] != 0 || !full_rank ||
        !design_skips_reference(v.param_type)) {
      continue;
    }
    bool found = false;
    for (int32_t i = 0; i < m->effect_count && !found; ++i) {
      const ModelEffect& e = m->effects[i];
      // Without a stored column table the level table stands in for it,
      // which gives every level a row.
      if (e.column_levels == nullptr || e.column_levels == e.level_table ||
          e.crossed_members == nullptr || e.tuple_width < e.class_count) {
        continue;
      }
      for (int32_t k = 0; k < e.crossed_count && !found; ++k) {
        if (e.crossed_members[k] != j) continue;
        const int32_t r = level_left_out(e, k, v.level_count);
        if (r >= 0) {
          v.reference_level = r;
          found = true;
        }
      }
    }
  }
}

// The read pool of a group being loaded. The model keeps the previous
// group's levels in the pool it has until the new group's read is whole: a
// read that fails (or a damaged store that ends the step) gives the model
// back as it was, with the pool its levels live in, and frees only what the
// failed read made.
class ReadPoolSwap {
 public:
  ReadPoolSwap(ItemStoreHandle* h, ModelDescription* m) : h_(h), m_(m), old_pool_(h->read_pool) {
    HostTask* task = host_current_task();
    HostPool* fresh = nullptr;
    if (wqPoolCreate(&fresh, nullptr, 1024, kPoolInfo,
                     task != nullptr ? task->task_pool : nullptr) != 0) {
      return;
    }
    save(m->class_vars, m->class_var_count, &class_vars_);
    save(m->effects, m->effect_count, &effects_);
    save(m->constructed, m->constructed_count, &constructed_);
    for (const ConstructedEffectVar& ce : constructed_) {
      if (ce.spline != nullptr) splines_.emplace_back(ce.spline, *ce.spline);
    }
    has_lag_ = m->has_lag;
    h->read_pool = fresh;
    ready_ = true;
  }
  ~ReadPoolSwap() {
    if (!ready_) return;
    if (committed_) {
      if (old_pool_ != nullptr) wqPoolDestroy(old_pool_);
      return;
    }
    restore(class_vars_, m_->class_vars);
    restore(effects_, m_->effects);
    restore(constructed_, m_->constructed);
    for (const auto& [at, was] : splines_) *at = was;
    m_->has_lag = has_lag_;
    wqPoolDestroy(h_->read_pool);
    h_->read_pool = old_pool_;
  }
  ReadPoolSwap(const ReadPoolSwap&) = delete;
  ReadPoolSwap& operator=(const ReadPoolSwap&) = delete;
  bool ready() const { return ready_; }
  void commit() { committed_ = true; }

 private:
  template <class T>
  static void save(const T* records, int32_t count, std::vector<T>* copy) {
    if (records != nullptr && count > 0) copy->assign(records, records + count);
  }
  template <class T>
  static void restore(const std::vector<T>& copy, T* records) {
    if (records != nullptr && !copy.empty()) std::copy(copy.begin(), copy.end(), records);
  }

  ItemStoreHandle* h_;
  ModelDescription* m_;
  HostPool* old_pool_;
  std::vector<ModelVariable> class_vars_;
  std::vector<ModelEffect> effects_;
  std::vector<ConstructedEffectVar> constructed_;
  std::vector<std::pair<SplineDefinition*, SplineDefinition>> splines_;
  uint8_t has_lag_ = 0;
  bool ready_ = false;
  bool committed_ = false;
};

}  // namespace

int32_t store_read_model_effects(EngineContext* ctx) {
  FittedModel* fm = ctx->model;
  ItemStoreHandle* h = fm != nullptr ? fm->in_store : nullptr;
  if (h == nullptr || fm->design == nullptr || fm->design->model == nullptr) return 2;
  if (st_ensure_mode(h, kStoreModeRead) != 0) return 2;
  ModelDescription* m = fm->design->model;
  if (h->model_dir == nullptr) {
    const int32_t s = st_open(h->by_dir, &h->model_dir, "Model", kStoreKindDirectory,
                              kStoreAccessRead, &h->model_instance);
    st_require_as_in_other_groups(ctx, h, s, "Model");
    if (s != 0) {
      store_status_rule(h, s);
      return 2;
    }
  }
  ReadPoolSwap swap(h, m);
  if (!swap.ready()) return 3;
  std::vector<char> reference_stored(static_cast<size_t>(std::max(m->class_var_count, 0)), 0);
  if (m->class_var_count != 0 && classvars_phase(h, m, h->read_pool, &reference_stored) != 0) {
    return 2;
  }
  if (m->effect_count != 0 && store_read_effect_levels(m, h, h->model_dir) != 0) return 2;
  if (m->constructed_count != 0 &&
      (definitions_phase(h, m, h->read_pool) != 0 || eftvars_phase(h, m, h->read_pool) != 0)) {
    return 2;
  }
  restore_reference_levels(m, reference_stored);
  store_check_read_model(h, m);
  swap.commit();
  int64_t columns = 0;
  for (int32_t i = 0; i < m->effect_count; ++i) columns += m->effects[i].column_count;
  m->column_count = static_cast<int32_t>(std::min<int64_t>(columns, INT32_MAX));
  int32_t largest = 0;
  for (int32_t i = 0; i < m->class_var_count; ++i)
    largest = std::max(largest, m->class_vars[i].level_count);
  fm->design->coding_scratch_size = largest;
  return 0;
}
