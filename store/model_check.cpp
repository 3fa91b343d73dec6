// The check of a model read back from a store, before statements size
// buffers or index arrays from it: every effect was read from its entry,
// every member list holds what its count says and points at variables and
// constructed effects of the model, and the columns follow each other and
// are no more than the effect's levels (or its stored column table) allow.
// A fault is reported naming the store and the member that holds it, and
// ends the step.
#include <algorithm>
#include <cstdio>
#include <set>

#include "store/store_io.h"

namespace {

// The member path of an effect's item: "Model/Effects/<entry>/<item>".
[[noreturn]] void effect_damaged(ItemStoreHandle* h, const ModelEffect& e, int32_t index,
                                 const char* item, const char* problem) {
  const char* entry = st_entry_name(h, e.name, st_text_length(e.name), index);
  store_damaged_entry(h, "Model/Effects", entry, st_text_length(entry), item, problem);
}

bool indexes_within(const int32_t* list, int32_t count, int32_t limit) {
  if (count > 0 && list == nullptr) return false;
  for (int32_t i = 0; i < count; ++i) {
    if (list[i] < 0 || list[i] >= limit) return false;
  }
  return true;
}

// The positions of the continuous variables the store keeps: the number
// after the last '.' of each entry of Contvars (in the store's root, for
// every BY group).
std::set<int32_t> stored_continuous(ItemStoreHandle* h) {
  std::set<int32_t> positions;
  StoreItem* dir = nullptr;
  if (h->root == nullptr ||
      st_open(h->root, &dir, "Contvars", kStoreKindDirectory, kStoreAccessRead) != 0) {
    return positions;
  }
  StoreDirEntry e{};
  while (wqItemStoreRead(dir, "D", &e) == 0) {
    positions.insert(
        store_entry_index(e.name, std::min<int32_t>(e.name_length, kStoreEntryNameMax)));
  }
  st_close(dir, 0);
  return positions;
}

// The position in a member list of the first continuous variable the model
// lacks, or -1: one the store keeps no entry for, or, once the reading
// procedure has named the model's continuous variables, one it has not named
// (the statements take the variable's descriptor at that index).
int32_t missing_continuous(const int32_t* list, int32_t count, const ModelDescription* m,
                           const std::set<int32_t>& stored) {
  for (int32_t i = 0; list != nullptr && i < count; ++i) {
    const int32_t v = list[i];
    const bool named =
        m->cont_var_count == 0 || (v >= 0 && v < m->cont_var_count && m->cont_vars != nullptr &&
                                   m->cont_vars[v].descriptor != nullptr);
    if (v < 0 || stored.count(v) == 0 || !named) return i;
  }
  return -1;
}

// What a member list says that names continuous variable v the store lacks.
const char* continuous_missing_problem(int32_t v) {
  static thread_local char problem[96];
  std::snprintf(problem, sizeof problem,
                "names continuous variable %d of the model, which Contvars does not hold", v);
  return problem;
}

// The most columns an effect without a stored column table may have: one
// per level tuple, times the columns of its constructed members.
int64_t column_limit(const ModelDescription* m, const ModelEffect& e) {
  int64_t limit = std::max(e.level_count, 1);
  for (int32_t i = 0; i < e.constructed_count && limit <= INT32_MAX; ++i) {
    const ConstructedEffectVar& ce = m->constructed[e.constructed_members[i]];
    int64_t columns = std::max({ce.levelCount, ce.valueCount, 1});
    if (ce.polynomial != nullptr) columns = std::max<int64_t>(columns, ce.polynomial->termCount);
    limit *= columns;
  }
  return limit;
}

void check_effect(ItemStoreHandle* h, const ModelDescription* m, const ModelEffect& e,
                  int32_t index, int64_t first_column, const std::set<int32_t>& stored) {
  if (e.model == nullptr) {
    char problem[96];
    std::snprintf(problem, sizeof problem, "lists no entry for effect %d of the model", index);
    store_damaged(h, "Model/Effects", problem);
  }
  if (!indexes_within(e.class_members, e.class_count, m->class_var_count)) {
    effect_damaged(h, e, index, "varLists", "names a classification variable the model lacks");
  }
  if (e.cont_member_count > 0 && e.cont_members == nullptr) {
    effect_damaged(h, e, index, "varLists", "lists fewer continuous variables than it counts");
  }
  if (const int32_t k = missing_continuous(e.cont_members, e.cont_member_count, m, stored);
      k >= 0) {
    effect_damaged(h, e, index, "varLists", continuous_missing_problem(e.cont_members[k]));
  }
  if (!indexes_within(e.constructed_members, e.constructed_count, m->constructed_count)) {
    effect_damaged(h, e, index, "EftVarInfo/EfCt", "names a constructed effect the model lacks");
  }
  if (e.first_column != first_column) {
    effect_damaged(h, e, index, "Sizes", "places the effect's columns apart from the others");
  }
  if (e.class_count > 0 && e.level_count > 0 && e.level_table == nullptr) {
    effect_damaged(h, e, index, "Levels", "holds no level table for the effect's levels");
  }
  if (e.class_count == 0 && e.constructed_count == 0 && e.level_count > 1) {
    effect_damaged(h, e, index, "Sizes", "counts levels for an effect without classification");
  }
  const bool column_table = e.column_levels != nullptr && e.column_levels != e.level_table;
  if (column_table) {
    // Read as column_count tuples: each tuple must hold the constructed and
    // classification parts the labels take from it.
    if (e.tuple_width < e.constructed_count + e.class_count) {
      effect_damaged(h, e, index, "Sizes", "gives a column tuple narrower than the effect");
    }
  } else if (e.column_count > column_limit(m, e)) {
    effect_damaged(h, e, index, "Sizes", "counts more columns than the effect has levels");
  }
}

}  // namespace

void store_check_read_model(ItemStoreHandle* h, const ModelDescription* m) {
  const std::set<int32_t> stored = stored_continuous(h);
  if (m->effect_count > 0 && m->effects == nullptr) {
    store_damaged(h, "Model/ZLEVMOD", "counts effects the store does not hold");
  }
  if (m->constructed_count > 0 && m->constructed == nullptr) {
    store_damaged(h, "Model/ZLEVMOD", "counts constructed effects the store does not hold");
  }
  if (static_cast<int64_t>(m->class_var_count) + m->constructed_count > kStoreLabelledMax) {
    store_damaged(h, "Classvars", "lists more variables than a model can label");
  }
  for (int32_t c = 0; c < m->constructed_count; ++c) {
    const ConstructedEffectVar& ce = m->constructed[c];
    if (ce.labelWidth < 0 || ce.labelWidth > kStoreValueWidthMax) {
      store_damaged_entry(h, "Model/EftVars", ce.name, ce.nameLength, "Sizes",
                          "gives a label width no label has");
    }
    if (!indexes_within(ce.classMembers, ce.classCount, m->class_var_count)) {
      store_damaged_entry(h, "Model/EftVars", ce.name, ce.nameLength, "varLists",
                          "names a classification variable the model lacks");
    }
    // The parts of a split polynomial take their members from the term list
    // of the definition they share, linked when the model was read.
    if (const int32_t k = missing_continuous(ce.numericMembers, ce.numericCount, m, stored);
        k >= 0) {
      store_damaged_entry(h, "Model/EftVars", ce.name, ce.nameLength, "varLists",
                          continuous_missing_problem(ce.numericMembers[k]));
    }
  }
  for (int32_t v = 0; v < m->class_var_count; ++v) {
    const ModelVariable& var = m->class_vars[v];
    if (var.level_count > 0 && var.level_texts == nullptr) {
      const char* name = var.descriptor != nullptr ? var.descriptor->name : nullptr;
      const int32_t length = var.descriptor != nullptr ? var.descriptor->name_length : 0;
      const char* entry = st_entry_name(h, name, length, v);
      store_damaged_entry(h, "Classvars", entry, st_text_length(entry), "Levels",
                          "holds no level texts for the variable's levels");
    }
  }
  int64_t first_column = 0;
  for (int32_t i = 0; i < m->effect_count; ++i) {
    const ModelEffect& e = m->effects[i];
    check_effect(h, m, e, i, first_column, stored);
    first_column += e.column_count;
    if (first_column > INT32_MAX) {
      effect_damaged(h, e, i, "Sizes", "counts more columns than a model has");
    }
  }
}
