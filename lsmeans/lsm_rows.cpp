/*
 * Builds the coefficient rows of least-squares means: one row for each column of the chosen
 * effect, one coefficient for each model column. Without a margins data set, agreeing columns
 * share their weight equally. With one, a pass over its observations yields either column sums
 * that weigh the coefficients or, for a BY level, finished rows of averaged design rows. Another
 * data set than the model's own is bound to the model for the pass, so the shared design state is
 * saved before, changed in place and restored before the rows are built. The coefficient builder
 * reaches the model through views of function pointers and a separate agreement test for pairs of
 * columns.
 */
#include "lsmeans/lsm_rows.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "design/constructed.h"
#include "design/design.h"
#include "engine/kernel/memory.h"
#include "engine/kernel/pool.h"
#include "engine/kernel/text.h"
#include "host/binding.h"
#include "host/message_numbers.h"
#include "host/missing.h"
#include "host/services.h"
#include "inference/effect_relations.h"

namespace {

// Observations with any of these status bits do not enter the margins.
constexpr uint32_t kSkipBits = 0xB7;

// The temporary observation source is taken from this pool and handed back to the same pool in
// restore_model_binding.
HostPool* default_pool() { return host_required("lmat_lsmeans_rows")->default_pool; }

template <class T>
T* take(HostPool* pool, int64_t n) {
  // A count of zero or less still asks for one element.
  return static_cast<T*>(
      design_alloc(pool, (n > 0 ? n : 1) * static_cast<int64_t>(sizeof(T)), true));
}

const ConstructedEffectVar* member_ce(const ModelEffect* e, int32_t k) {
  return &e->model->constructed[e->constructed_members[k]];
}

// Classification levels of an effect's row: after the constructed entries
// of the full tuple table, or the class tuple table.
const int32_t* class_tuple(const ModelEffect* e, int32_t row) {
  // A row of the full table begins with the constructed entries. With tuple_width 5 and
  // constructed_count 1, the classification levels of row 3 start at entry 3 * 5 + 1 = 16.
  if (e->column_levels != nullptr && e->tuple_width > 0) {
    return e->column_levels + static_cast<int64_t>(row) * e->tuple_width + e->constructed_count;
  }
  return e->level_table + static_cast<int64_t>(row) * e->class_count;
}

// Class level combinations of an effect (1 without classification members).
int32_t class_combinations(const ModelEffect* e) {
  // The result is at least 1 in every branch, because callers divide by it and step loops with it.
  if (e->class_count == 0) return 1;
  if (e->constructed_count == 0) return e->level_count > 0 ? e->level_count : 1;
  return e->class_rows > 0 ? e->class_rows : 1;
}

// An effect with SPLINE or POLYNOMIAL members: its columns are basis
// columns times its classification part.
bool basis_effect(const ModelEffect* e) {
  for (int32_t k = 0; k < e->constructed_count; ++k) {
    const int32_t kind = member_ce(e, k)->kind;
    if (kind == kConstructedSpline || kind == kConstructedPolynomial) return true;
  }
  return false;
}

// Classification combinations vary fastest within an effect's columns. With 3 combinations, column
// 7 belongs to constructed column 7 / 3 = 2.
int32_t constructed_column(const ModelEffect* e, int32_t column) {
  return e->class_count > 0 ? column / class_combinations(e) : column;
}

// The callers take -1 to mean that the variable is not a member of the other effect, which is no
// disagreement.
int32_t position_of(const int32_t* list, int32_t n, int32_t value) {
  for (int32_t i = 0; i < n; ++i) {
    if (list[i] == value) return i;
  }
  return -1;
}

// The codes of the model and effect accessors are a convention with lsm_coef_rows: here 0 asks for
// the number of effects and 1 for the number of columns. An unknown code gives -1.
int32_t model_size(const LsmModelView* v, int32_t code) {
  if (code == 0) return v->model->effect_count;
  if (code == 1) return v->model->column_count;
  return -1;
}
// Code 2 gives 1 for a model without intercept, which lsm_coef_rows reads to decide whether column
// 0 is preset.
int32_t model_flag(const LsmModelView* v, int32_t code) {
  if (code == 2) return (v->model->coding_flags & kCodingNoIntercept) != 0 ? 1 : 0;
  return -1;
}
// Code 0 gives the width of the effect and code 1 its first column within the model row.
int32_t effect_columns(const LsmEffectView* v, int32_t code) {
  if (code == 0) return v->effect->column_count;
  if (code == 1) return v->effect->first_column;
  return -1;
}

// The end of the nest group of a tuple table from row first on: the first
// row whose nesting levels differ from row first's.
int32_t nest_group_end(const ModelEffect* e, int32_t first, int32_t rows, bool full) {
  // In a row the nesting levels follow the crossed ones, and in the full table both follow the
  // constructed entries. With one crossed and one nesting variable and rows (1,1), (2,1), (1,2),
  // the group that starts at row 0 ends at 2. When no later row differs, the result is the row
  // count.
  const int32_t width = full ? e->tuple_width : e->class_count;
  const int32_t offset = full ? e->constructed_count : 0;
  const int32_t* table = full ? e->column_levels : e->level_table;
  const auto at = [&](int32_t r, int32_t k) {
    return table[static_cast<int64_t>(r) * width + offset + e->crossed_count + k];
  };
  int32_t r = first + 1;
  for (; r < rows; ++r) {
    bool same = true;
    for (int32_t k = 0; k < e->nested_count && same; ++k) same = at(r, k) == at(first, k);
    if (!same) break;
  }
  return r;
}

// Gives the exclusive end of the group of columns whose shares must sum to 1, for the group
// starting at first. Without nesting and constructed members the whole effect is one group; with
// nesting each combination of nesting levels is its own.
int32_t effect_next_group(const LsmEffectView* v, int32_t first) {
  const ModelEffect* e = v->effect;
  if (e->constructed_count == 0) {
    if (e->nested_count == 0) return e->level_count;
    return nest_group_end(e, first, e->level_count, false);
  }
  const ConstructedEffectVar* ce = member_ce(e, 0);
  if (ce->kind == kConstructedCollection) {
    const int32_t m = class_combinations(e);
    // Each numeric member of a collection is a group of m columns, and each classification member
    // a group of its level count times m. With one numeric member, m = 2 and a classification
    // variable of 3 levels, the groups end at 2 and at 2 * (1 + 3) = 8.
    const int32_t u = ce->numericCount;
    if (first < u * m) return first + m;
    const ModelDescription* md = e->model;
    for (int32_t c = first; c < e->column_count; ++c) {
      const int32_t cc = constructed_column(e, c);
      for (int32_t k = 0; k < ce->classCount; ++k) {
        // A negative level means that the column does not belong to member k. The first member
        // with a level identifies the group, and the level counts up to that member give its end.
        if (column_member_level(ce, cc, k, 0) < 0) continue;
        int32_t sum = u;
        for (int32_t j = 0; j <= k; ++j) sum += md->class_vars[ce->classMembers[j]].level_count;
        return m * sum;
      }
    }
    return e->column_count;
  }
  // The other constructed kinds are split by nesting levels alone, read from the full tuple table
  // when the effect has one.
  if (e->nested_count == 0) return e->column_count;
  return nest_group_end(e, first, e->column_count, e->column_levels != nullptr);
}

// Returns 0 when it has scaled the coefficients, which tells lsm_coef_rows to leave its own
// multiplier out, and 1 when the effect has no column values. The share is divided by the number k
// of non-empty groups: value 6, share 0.5 and k = 2 give 1.5. A k of 0 counts as 1.
int32_t column_value_scale(const LsmEffectView* v, double* coefficients, int32_t n, int32_t k) {
  const ModelEffect* e = v->effect;
  if (e->column_values == nullptr) return 1;
  const int32_t m = std::min(e->column_count, n);
  const double d = std::max(1, k);
  for (int32_t i = 0; i < m; ++i) coefficients[i] = e->column_values[i] / d * coefficients[i];
  return 0;
}

// The constructed members of the model's effects; 0 or the
// message's (group, number) issued.
bool constructed_model_ok(const ModelDescription* md) {
  for (int32_t j = 0; j < md->effect_count; ++j) {
    const ModelEffect* e = &md->effects[j];
    // Two or more constructed members in one effect are accepted only when all of them are SPLINE
    // or POLYNOMIAL; a single other kind among them rejects the model.
    if (e->constructed_count >= 2) {
      for (int32_t k = 0; k < e->constructed_count; ++k) {
        const int32_t kind = member_ce(e, k)->kind;
        if (kind != kConstructedSpline && kind != kConstructedPolynomial) {
          wqMessageIssue(kMessageGroupConstructed, kMsgConstructedNotCombinable);
          return false;
        }
      }
    } else if (e->constructed_count == 1) {
      const ConstructedEffectVar* ce = member_ce(e, 0);
      // True when the single constructed member is combined with classification or continuous
      // members. LAG rejects this outright, MM only when zeroIfAllMissing is set.
      const bool others = e->class_count > 0 || e->cont_member_count > 0;
      switch (ce->kind) {
        case kConstructedCollection:
        case kConstructedSpline:
        case kConstructedPolynomial:
          break;
        case kConstructedMM:
          if (ce->zeroIfAllMissing != 0 && others) {
            wqMessageIssue(kMessageGroupConstructed, kMsgMultimemberCrossed);
            return false;
          }
          break;
        case kConstructedLag:
          if (others) {
            wqMessageIssue(kMessageGroupConstructed, kMsgLagCrossed);
            return false;
          }
          break;
        default:
          wqMessageIssue(kMessageGroupModelBuild, kMsgConstructedKindUnknown);
          return false;
      }
    }
  }
  return true;
}

// An LS-means effect with constructed members.
bool lsm_effect_ok(const ModelDescription* md, int32_t lsm) {
  // An index out of range fails without a message, whereas an unsuitable constructed effect issues
  // one below.
  if (lsm < 0 || lsm >= md->effect_count) return false;
  const ModelEffect* e = &md->effects[lsm];
  if (e->constructed_count == 0) return true;
  // A constructed LS-means effect must consist of exactly one constructed member, with
  // classification members at most beside it, as its rows have to stand for levels.
  bool ok = e->cont_member_count == 0 && e->constructed_count == 1;
  if (ok) {
    const ConstructedEffectVar* ce = member_ce(e, 0);
    // LAG passes as it is; MM and collection pass only without numeric members.
    ok = ce->kind == kConstructedLag ||
         ((ce->kind == kConstructedMM || ce->kind == kConstructedCollection) &&
          ce->numericCount == 0);
  }
  if (!ok) {
    const auto len = static_cast<int32_t>(std::strlen(e->name));
    wqMessageIssue(kMessageGroupConstructed, kMsgLsmEffectConstructed,
                   text_trimmed_length(e->name, len), e->name);
  }
  return ok;
}

// Variables are matched by name, ignoring case, and by type, not by address, since a response and
// a classification variable have separate entries. A variable without a descriptor matches
// nothing.
bool same_variable(const ModelVariable& a, const ModelVariable& b) {
  if (a.descriptor == nullptr || b.descriptor == nullptr) return false;
  const VariableDescriptor& x = *a.descriptor;
  const VariableDescriptor& y = *b.descriptor;
  return x.name_length == y.name_length && x.type == y.type &&
         text_compare_nocase(x.name, x.name_length, y.name, y.name_length, 0) == 0;
}

// Whether classification variable v (or a response matching it) is a member
// of some effect.
bool response_in_effects(const ModelDescription* md, const ModelVariable& response) {
  for (int32_t j = 0; j < md->effect_count; ++j) {
    const ModelEffect& e = md->effects[j];
    if (e.class_count == 0 && e.constructed_count == 0) continue;
    for (int32_t k = 0; k < e.class_count; ++k) {
      if (same_variable(md->class_vars[e.class_members[k]], response)) return true;
    }
    // A response can also take part through a constructed effect, so those classification members
    // are searched as well.
    for (int32_t k = 0; k < e.constructed_count; ++k) {
      const ConstructedEffectVar* ce = member_ce(&e, k);
      for (int32_t c = 0; c < ce->classCount; ++c) {
        if (same_variable(md->class_vars[ce->classMembers[c]], response)) return true;
      }
    }
  }
  return false;
}

// Everything the averaging pass changes of the binding, and puts back.
struct Binding {
  DesignState* state = nullptr;
  // Set once the variables may point into the margins data set and cleared by the restore, so that
  // the guard in margins_pass does not restore twice.
  bool rebound = false;
  ObservationSource* saved_source = nullptr;
  bool swapped = false;  // the model's observation source (or none) was replaced
  // Stays 0 for a BY level, where the pass leaves the count alone; the restore then skips it.
  int32_t cont_count = 0;
  ModelVariable* weight_vars = nullptr;
  int32_t weight_count = 0;
  ModelVariable* freq_var = nullptr;
  ModelVariable* offset_var = nullptr;
  int32_t response_count = 0;
  // Indexed as the model's original variable lists, so they can be written back only when those
  // lists are in place.
  std::vector<VariableDescriptor*> class_desc, cont_desc;
  VariableDescriptor* weight_desc = nullptr;
  VariableDescriptor* freq_desc = nullptr;
  // The classification-variable list and every effect's members.
  int32_t class_var_count = 0;
  ModelVariable* class_vars = nullptr;
  // Filled only when a response is taken out of the classification list, because the member lists
  // are then renumbered in place.
  std::vector<std::vector<int32_t>> members;
  // Every effect's list of all its classification variables (its own and
  // those of its constructed members) when it is a list of its own, and the
  // classification members of the constructed effects.
  std::vector<std::vector<int32_t>> full_members;
  std::vector<std::vector<int32_t>> constructed_members;
  bool renumbered = false;
};

// Must run before anything is rebound. The observation source is not recorded here but in
// bind_to_margins, at the moment it is replaced.
void save_binding(Binding& b, DesignState* s, int32_t by_level) {
  ModelDescription* md = s->model;
  b.state = s;
  b.cont_count = by_level == 0 ? md->cont_var_count : 0;
  b.weight_vars = s->weight_vars;
  b.weight_count = s->weight_count;
  b.freq_var = s->freq_var;
  b.offset_var = s->offset_var;
  b.response_count = s->response_count;
  b.class_var_count = md->class_var_count;
  b.class_vars = md->class_vars;
  for (int32_t i = 0; i < md->class_var_count; ++i)
    b.class_desc.push_back(md->class_vars[i].descriptor);
  // All continuous descriptors are kept even for a BY level. Their number also sizes the input
  // buffer that margins_pass lends, so it has to be taken before the count can drop to 0.
  for (int32_t i = 0; i < md->cont_var_count; ++i)
    b.cont_desc.push_back(md->cont_vars[i].descriptor);
  b.weight_desc = s->weight_vars != nullptr ? s->weight_vars->descriptor : nullptr;
  b.freq_desc = s->freq_var != nullptr ? s->freq_var->descriptor : nullptr;
}

// restore_model_binding: the roles, counts, descriptors and the model's own
// observation source put back; the readers of the temporary one closed.
void restore_model_binding(Binding& b) {
  DesignState* s = b.state;
  ModelDescription* md = s->model;
  if (b.cont_count != 0) md->cont_var_count = b.cont_count;
  s->weight_vars = b.weight_vars;
  s->weight_count = b.weight_count;
  s->freq_var = b.freq_var;
  if (b.response_count != 0) s->response_count = b.response_count;
  s->offset_var = b.offset_var;
  // Runs over the saved size, which is the original number of variables.
  for (size_t i = 0; i < b.cont_desc.size(); ++i) md->cont_vars[i].descriptor = b.cont_desc[i];
  if (s->weight_vars != nullptr) s->weight_vars->descriptor = b.weight_desc;
  if (s->freq_var != nullptr) s->freq_var->descriptor = b.freq_desc;
  // The original list and member numbers come back before the classification descriptors are
  // written below. Those are indexed by the original list and would land on the wrong variables,
  // or past the end, in the shortened one.
  if (b.renumbered) {
    md->class_var_count = b.class_var_count;
    md->class_vars = b.class_vars;
    for (int32_t j = 0; j < md->effect_count; ++j) {
      ModelEffect& e = md->effects[j];
      std::copy(b.members[j].begin(), b.members[j].end(), e.class_members);
      if (e.full_members != e.class_members) {
        std::copy(b.full_members[j].begin(), b.full_members[j].end(), e.full_members);
      }
    }
    for (size_t c = 0; c < b.constructed_members.size(); ++c) {
      ConstructedEffectVar& ce = md->constructed[c];
      std::copy(b.constructed_members[c].begin(), b.constructed_members[c].end(), ce.classMembers);
    }
    b.renumbered = false;
  }
  for (size_t i = 0; i < b.class_desc.size(); ++i) md->class_vars[i].descriptor = b.class_desc[i];
  // At this point s->source is still the temporary source, so it is closed and freed before the
  // pointer to the model's own one is put back. The own source and its readers were not touched.
  if (b.swapped) {
    ObservationSource* temp = s->source;
    if (temp->class_reader != nullptr) wqReaderClose(temp->class_reader);
    if (temp->plain_reader != nullptr) wqReaderClose(temp->plain_reader);
    HostPool* dp = default_pool();
    if (temp->class_record != nullptr) pool_free(dp, temp->class_record);
    if (temp->plain_record != nullptr) pool_free(dp, temp->plain_record);
    pool_free(dp, temp);
    s->source = b.saved_source;
    b.saved_source = nullptr;
    b.swapped = false;
  }
  b.rebound = false;
}

// Responses that are classification variables of no effect leave
// the classification-variable list for the pass.
void drop_unused_responses(Binding& b, DesignState* s) {
  ModelDescription* md = s->model;
  std::vector<int32_t> removed;
  for (int32_t r = 0; r < s->response_count && s->responses != nullptr; ++r) {
    const ModelVariable& resp = s->responses[r];
    if (response_in_effects(md, resp)) continue;
    for (int32_t v = 0; v < md->class_var_count; ++v) {
      // The search in removed keeps a variable from being listed twice when two responses match
      // it; a duplicate would make the count of kept variables too small.
      if (same_variable(md->class_vars[v], resp) &&
          std::find(removed.begin(), removed.end(), v) == removed.end()) {
        removed.push_back(v);
      }
    }
  }
  // The pass reads no responses, so the count drops to 0 even when no classification variable is
  // removed. The restore brings it back.
  s->response_count = 0;
  if (removed.empty()) return;
  // The binary searches below need ascending order.
  std::sort(removed.begin(), removed.end());
  // The member lists are copied before the renumbering, which overwrites them in place.
  b.members.resize(static_cast<size_t>(md->effect_count));
  b.full_members.resize(static_cast<size_t>(md->effect_count));
  for (int32_t j = 0; j < md->effect_count; ++j) {
    const ModelEffect& e = md->effects[j];
    b.members[j].assign(e.class_members, e.class_members + e.class_count);
    if (e.full_members != e.class_members && e.full_members != nullptr) {
      b.full_members[j].assign(e.full_members, e.full_members + e.full_member_count);
    }
  }
  const int32_t constructed = md->constructed != nullptr ? md->constructed_count : 0;
  b.constructed_members.resize(static_cast<size_t>(constructed));
  for (int32_t c = 0; c < constructed; ++c) {
    const ConstructedEffectVar& ce = md->constructed[c];
    if (ce.classMembers != nullptr) {
      b.constructed_members[c].assign(ce.classMembers, ce.classMembers + ce.classCount);
    }
  }
  const int32_t kept = md->class_var_count - static_cast<int32_t>(removed.size());
  ModelVariable* list = nullptr;
  if (kept > 0) {
    // The kept variables are copied to a new list and the original stays as it is, so the restore
    // only has to put the old pointer back.
    list = take<ModelVariable>(default_pool(), kept);
    int32_t n = 0;
    for (int32_t v = 0; v < md->class_var_count; ++v) {
      if (!std::binary_search(removed.begin(), removed.end(), v)) list[n++] = md->class_vars[v];
    }
  }
  md->class_vars = list;
  md->class_var_count = kept;
  // Each member number falls by the count of removed variables below it. With 1 and 4 removed, 0
  // stays 0, 2 becomes 1 and 5 becomes 3. Negative entries are no variable numbers and stay.
  const auto renumber = [&removed](int32_t* list, size_t count) {
    for (size_t k = 0; k < count; ++k) {
      if (list[k] < 0) continue;
      const auto below = std::lower_bound(removed.begin(), removed.end(), list[k]);
      list[k] -= static_cast<int32_t>(below - removed.begin());
    }
  };
  for (int32_t j = 0; j < md->effect_count; ++j) {
    ModelEffect& e = md->effects[j];
    renumber(e.class_members, static_cast<size_t>(e.class_count));
    // An effect whose two lists are the same array must be renumbered once only, or each number
    // would be lowered twice.
    if (e.full_members != e.class_members) renumber(e.full_members, b.full_members[j].size());
  }
  for (int32_t c = 0; c < constructed; ++c) {
    renumber(md->constructed[c].classMembers, b.constructed_members[c].size());
  }
  b.renumbered = true;
}

// The observed margins weigh the classification part of an effect with
// SPLINE or POLYNOMIAL members, not its basis columns, which stay at their
// values: the effect's columns of the design row x become the observation's
// classification indicators (1 in every column without classification
// members), the same in every basis column.
void basis_class_part(DesignState* s, int32_t j, double* x, std::vector<double>* part) {
  const ModelEffect* e = &s->model->effects[j];
  const int32_t n = e->column_count;
  const int32_t w = class_combinations(e);
  double* xf = x + e->first_column;
  if (e->class_count == 0) {
    std::fill(xf, xf + n, 1.0);
    return;
  }
  part->assign(static_cast<size_t>(std::max(n, 1)), 0.0);
  // The product of the effect's continuous members is set to 1 for the call, so that the columns
  // come out as plain indicators, and is then put back for the other users of the effect state.
  const double product = s->model->effect_state[j].product;
  s->model->effect_state[j].product = 1.0;
  design_effect_class_columns(s, j, part->data());
  s->model->effect_state[j].product = product;
  // The classification part is w columns long and repeats for every basis column: with w = 3 and n
  // = 6, columns 3 to 5 get the values of columns 0 to 2.
  for (int32_t l = 0; l < n; ++l) xf[l] = (*part)[static_cast<size_t>(l % w)];
}

// The pass over the margins data set: column sums (or by level the rows and
// their totals). Returns the total of c; *used the usable observations.
double read_margins(DesignState* s, HostDataSet* data, int32_t lsm, int32_t by_level, bool own_data,
                    double* coefficients, double* sums, double* totals, int64_t* used) {
  ModelDescription* md = s->model;
  const int32_t K = md->column_count;
  const ModelEffect* le = &md->effects[lsm];
  std::vector<double> x(static_cast<size_t>(K > 0 ? K : 1));
  std::vector<int32_t> level_buf;
  std::vector<uint8_t> work_buf;
  std::vector<double> class_part;
  // The buffers for the observed levels are sized by the largest member and column counts over all
  // constructed effects of the model, and hold at least one entry.
  if (by_level != 0 && le->constructed_count > 0) {
    int32_t members = 1;
    int32_t columns = 1;
    for (int32_t c = 0; c < md->constructed_count; ++c) {
      members = std::max(members, md->constructed[c].classCount);
      columns = std::max(columns, md->constructed[c].columnCount);
    }
    level_buf.resize(static_cast<size_t>(members));
    work_buf.resize(static_cast<size_t>(columns));
  }
  // The model's own data set is read through the design's callbacks when it
  // has them, so that only the current BY group's observations count and the
  // procedure's own position in the data set is not disturbed.
  const bool by_design = own_data && s->data_rewind != nullptr && s->data_next != nullptr;
  ReadControl control{data, nullptr, nullptr, 0, 0};
  if (by_design) {
    s->data_rewind(s);
  } else {
    wqDataSetReadStart(data, kReadStartCode);
  }
  const auto next = [&] {
    if (by_design) return s->data_next(s) != 0;
    return wqCursorRead(&control, kReadOpNext) == 0 && control.row != nullptr;
  };
  double total = 0.0;
  *used = 0;
  while (next()) {
    double weight = 1.0;
    double frequency = 1.0;
    const uint32_t flags = design_fetch_observation(s, nullptr, &weight, &frequency);
    if ((flags & kSkipBits) != 0) continue;
    // A missing or non-positive weight or frequency adds nothing.
    if (s->weight_vars != nullptr && !(weight > 0.0)) continue;
    // Frequencies are cut to whole numbers: 2.7 counts as 2, and with weight 1.5 the observation
    // adds c = 3. A frequency of 0.6 becomes 0 and is left out. The negated comparisons also leave
    // out NaN, which a plain test for zero or less would let through.
    const double f = std::trunc(frequency);
    if (s->freq_var != nullptr && !(f > 0.0)) continue;
    const double c = f * weight;
    total += c;
    ++*used;
    if (by_level != 0) {
      design_fill_row(s, s->inputs, s->levels, x.data());
      // Adds the weighted design row to one LS-means row and c to that row's total; margins_pass
      // later divides one by the other. An observation whose level is no row of the effect is
      // ignored here but still counts as used.
      const auto add = [&](int32_t row) {
        if (row < 0 || row >= le->column_count) return;
        totals[row] += c;
        double* to = coefficients + static_cast<int64_t>(row) * K;
        for (int32_t k = 0; k < K; ++k) to[k] += c * x[static_cast<size_t>(k)];
      };
      if (le->constructed_count == 0) {
        add(md->effect_state[lsm].level_index);
      } else {
        ConstructedEffectVar* ce = &md->constructed[le->constructed_members[0]];
        // One observation can show several levels of a constructed effect and then adds to several
        // rows, so the row totals may sum to more than the total of c.
        const int32_t n = ce_observed_levels(s, ce, level_buf.data(), work_buf.data());
        for (int32_t i = 0; i < n; ++i) {
          int32_t row = level_buf[static_cast<size_t>(i)];
          if (le->class_count > 0) {
            // The inverse of constructed_column: constructed level 2 with 3 class combinations and
            // class level 1 gives row 2 * 3 + 1 = 7.
            row = row * class_combinations(le) + md->effect_state[lsm].level_index;
          }
          add(row);
        }
      }
      continue;
    }
    if (md->cont_var_count != 0) {
      // Continuous variables the pass does not read (of another data set:
      // all but the weights of MM members) stand at 1; so do the products of
      // the continuous members of effects.
      for (int32_t i = 0; i < md->cont_var_count; ++i) {
        if (md->cont_vars[i].descriptor == nullptr) s->inputs[i] = 1.0;
      }
      for (int32_t j = 0; j < md->effect_count; ++j) {
        if (md->effects[j].cont_member_count > 0) md->effect_state[j].product = 1.0;
      }
      // The numeric members of the LS-means effect's own constructed members are set to 1 even
      // when they are bound to a variable.
      for (int32_t k = 0; k < le->constructed_count; ++k) {
        const ConstructedEffectVar* ce = member_ce(le, k);
        for (int32_t i = 0; i < ce->numericCount; ++i) s->inputs[ce->numericMembers[i]] = 1.0;
      }
    }
    design_fill_row(s, s->inputs, s->levels, x.data());
    // Has to follow design_fill_row, because it overwrites the basis columns which that call has
    // just written.
    for (int32_t j = 0; j < md->effect_count; ++j) {
      if (basis_effect(&md->effects[j])) basis_class_part(s, j, x.data(), &class_part);
    }
    for (int32_t k = 0; k < K; ++k) sums[k] += c * x[static_cast<size_t>(k)];
  }
  return total;
}

}  // namespace

// Fills one view per effect in the caller's array, which needs room for effect_count entries. The
// views only point to the model and to that array, so both must outlive them.
void lsm_make_views(ModelDescription* model, LsmModelView* view, LsmEffectView* effects) {
  view->effects = effects;
  view->size = &model_size;
  view->flag = &model_flag;
  view->model = model;
  for (int32_t j = 0; j < model->effect_count; ++j) {
    LsmEffectView& v = effects[j];
    v.columns = &effect_columns;
    v.next_group = &effect_next_group;
    // Without constructed effects the pointer stays null, and lsm_coef_rows applies the plain
    // multiplier.
    v.value_scale = model->constructed_count > 0 ? &column_value_scale : nullptr;
    v.effect = &model->effects[j];
    v.model = model;
    // The ordinary setting; constructed_multipliers changes both fields for effects with SPLINE or
    // POLYNOMIAL members.
    v.unnormalized = 0;
    v.basis_values = nullptr;
  }
}

namespace {

// The columns of an effect with SPLINE or POLYNOMIAL members in one row:
// c holds 1 (or the observed frequency of the column's classification
// level combination) in the columns that agree with the row. Within each
// basis column these shares are made to sum to 1, and each column is then
// multiplied by its basis value.
void basis_coefficients(const LsmEffectView* v, double* c, int32_t n, double multiplier) {
  const int32_t w = class_combinations(v->effect);
  for (int32_t b = 0; b < n; b += w) {
    const int32_t stop = std::min(n, b + w);
    double s = 0.0;
    for (int32_t l = b; l < stop; ++l) s += c[l];
    // A block in which no column agrees keeps its zeros instead of being divided by 0, while a NaN
    // sum is passed on to the whole block. Sums of 2 and 6 become shares of 0.25 and 0.75.
    if (s != 0.0 || std::isnan(s)) {
      for (int32_t l = b; l < stop; ++l) c[l] /= s;
    }
  }
  // Without basis values every column takes the effect's multiplier instead.
  for (int32_t l = 0; l < n; ++l)
    c[l] *= v->basis_values != nullptr ? v->basis_values[l] : multiplier;
}

}  // namespace

// Fills a row-major matrix of R by K and returns R. For each row and effect it marks the columns
// that agree with the row, by 1 or by their observed sum, scales each group to sum to 1, and then
// spreads the effect's multiplier over the non-empty groups. The caller provides R * K doubles,
// one multiplier per effect and, under margins, K column sums.
int32_t lsm_coef_rows(double* coefficients, const LsmModelView* view, int32_t lsm_effect,
                      const double* multipliers, const double* column_sums, LsmAgreeFn agree) {
  const int32_t E = view->size(view, 0);
  const int32_t K = view->size(view, 1);
  const bool no_intercept = view->flag(view, 2) == 1;
  const LsmEffectView* lv = &view->effects[lsm_effect];
  const int32_t R = lv->columns(lv, 0);
  std::fill(coefficients, coefficients + static_cast<int64_t>(R) * K, 0.0);
  for (int32_t i = 0; i < R; ++i) {
    double* row = coefficients + static_cast<int64_t>(i) * K;
    int32_t first_effect = 0;
    // With an intercept, effect 0 is taken to be the intercept in column 0: it gets 1 in every row
    // and is left out of the loop over effects.
    if (!no_intercept) {
      row[0] = 1.0;
      first_effect = 1;
    }
    for (int32_t j = first_effect; j < E; ++j) {
      const LsmEffectView* ev = &view->effects[j];
      const int32_t f = ev->columns(ev, 1);
      const int32_t n = ev->columns(ev, 0);
      double* c = row + f;
      for (int32_t l = 0; l < n; ++l) {
        if (agree(lv, i, ev, l) == 1) c[l] = column_sums != nullptr ? column_sums[f + l] : 1.0;
      }
      // Effects with basis columns are normalized within each basis column and take no part in the
      // grouping below.
      if (ev->unnormalized != 0) {
        basis_coefficients(ev, c, n, multipliers[j]);
        continue;
      }
      int32_t k = 0;
      for (int32_t start = 0; start < n;) {
        int32_t end = ev->next_group(ev, start);
        // Ensures that the loop moves on even if the view returns an end at or before the start.
        if (end <= start) end = start + 1;
        const int32_t stop = std::min(end, n);
        double s = 0.0;
        for (int32_t l = start; l < stop; ++l) s += c[l];
        if (s != 0.0 || std::isnan(s)) {
          // Only groups with a non-zero or NaN sum are counted. Observed sums 30 and 10 in one
          // group become 0.75 and 0.25; with two such groups and multiplier 1, they end as 0.375
          // and 0.125.
          ++k;
          for (int32_t l = start; l < stop; ++l) c[l] /= s;
        }
        start = end;
      }
      // A result of 0 means that the column values have already been applied together with the
      // division by k, so the multiplier is skipped.
      if (ev->value_scale != nullptr && ev->value_scale(ev, c, n, k) == 0) continue;
      const double m = multipliers[j] / std::max(1, k);
      for (int32_t l = 0; l < n; ++l) c[l] *= m;
    }
  }
  return R;
}

// Two columns agree when every classification variable they share has the same level; a variable
// found in only one of them does not count. Row (1,2) of A*B agrees with level 2 of B and not with
// level 1. An effect without classification variables agrees with everything. Constructed members
// on either side need the fuller test of effect_levels_agree.
int32_t lsm_columns_agree(const LsmEffectView* av, int32_t a, const LsmEffectView* bv, int32_t b) {
  const ModelEffect* A = av->effect;
  const ModelEffect* B = bv->effect;
  if (A->constructed_count > 0 || B->constructed_count > 0) return effect_levels_agree(A, a, B, b);
  if (A->class_count == 0 || B->class_count == 0) return 1;
  const int32_t* ta = A->level_table + static_cast<int64_t>(a) * A->class_count;
  const int32_t* tb = B->level_table + static_cast<int64_t>(b) * B->class_count;
  for (int32_t k = 0; k < A->class_count; ++k) {
    const int32_t at = position_of(B->class_members, B->class_count, A->class_members[k]);
    if (at >= 0 && ta[k] != tb[at]) return 0;
  }
  return 1;
}

// Gives the level that a constructed column holds for one classification member, or -1 for none.
// With look_up set, member is a variable number that is first turned into its position in the
// member list; otherwise it is that position already. Here column counts constructed columns, so
// callers divide out the class combinations first.
int32_t column_member_level(const ConstructedEffectVar* ce, int32_t column, int32_t member,
                            int32_t look_up) {
  if (look_up != 0) {
    member = position_of(ce->classMembers, ce->classCount, member);
    if (member < 0) return -1;
  }
  switch (ce->kind) {
    case kConstructedLag:
      return column;
    case kConstructedMM:
      return ce->mmColumnLevels != nullptr
                 ? ce->mmColumnLevels[static_cast<int64_t>(column) * ce->classCount + member]
                 : -1;
    case kConstructedCollection:
      // The numeric columns come first and have no level. The level table starts after them, hence
      // the shift by numericCount.
      if (column < ce->numericCount || ce->collectionColumnLevels == nullptr) return -1;
      return ce->collectionColumnLevels[static_cast<int64_t>(column - ce->numericCount) *
                                            ce->classCount +
                                        member];
    default:
      return -1;
  }
}

namespace {

// For effect_levels_agree: the classification members of C
// (row cr) against the non-LAG constructed members of D at column dc.
bool class_against_constructed(const ModelEffect* C, int32_t cr, const ModelEffect* D, int32_t dc) {
  const int32_t* tc = class_tuple(C, cr);
  const int32_t dcc = constructed_column(D, dc);
  for (int32_t k = 0; k < C->class_count; ++k) {
    for (int32_t m = 0; m < D->constructed_count; ++m) {
      const ConstructedEffectVar* ce = member_ce(D, m);
      // LAG columns are not compared with plain classification members, so they cannot cause a
      // disagreement here.
      if (ce->kind == kConstructedLag || ce->classCount == 0) continue;
      const int32_t level = column_member_level(ce, dcc, C->class_members[k], 1);
      // A column without a level for the variable is neutral; only two different levels disagree.
      if (level != -1 && level != tc[k]) return false;
    }
  }
  return true;
}

}  // namespace

// Compares every pair of constructed members that share a classification variable and returns 0 at
// the first conflict. Both columns are reduced to constructed columns first, as the classification
// part is compared by the caller.
int32_t effect_constructed_levels_agree(const ModelEffect* A, int32_t a, const ModelEffect* B,
                                        int32_t b) {
  const int32_t ac = constructed_column(A, a);
  const int32_t bc = constructed_column(B, b);
  for (int32_t i = 0; i < A->constructed_count; ++i) {
    const ConstructedEffectVar* ca = member_ce(A, i);
    if (ca->classCount == 0) continue;
    for (int32_t j = 0; j < B->constructed_count; ++j) {
      const ConstructedEffectVar* cb = member_ce(B, j);
      if (cb->classCount == 0) continue;
      // A LAG member is compared only with another LAG member, since its level is the column
      // number itself and not an entry of a level table.
      if ((ca->kind == kConstructedLag) != (cb->kind == kConstructedLag)) continue;
      for (int32_t v = 0; v < ca->classCount; ++v) {
        const int32_t var = ca->classMembers[v];
        if (position_of(cb->classMembers, cb->classCount, var) < 0) continue;
        const int32_t la = ca->kind == kConstructedLag ? ac : column_member_level(ca, ac, var, 1);
        const int32_t lb = cb->kind == kConstructedLag ? bc : column_member_level(cb, bc, var, 1);
        const bool either_none = la == -1 || lb == -1;
        // Within one and the same constructed effect a missing level is a difference, except for a
        // collection: level 2 against -1 gives 0 for the same MM effect. Between different
        // effects, a missing level is passed over.
        if (ca == cb) {
          if (ca->kind == kConstructedCollection) {
            if (!either_none && la != lb) return 0;
          } else if (la != lb) {
            return 0;
          }
        } else if (!either_none && la != lb) {
          return 0;
        }
      }
    }
  }
  return 1;
}

// The tests run from classification against classification, through classification against
// constructed, to constructed against constructed, and the first conflict gives 0. Effects that
// share no variable agree.
int32_t effect_levels_agree(const ModelEffect* A, int32_t a, const ModelEffect* B, int32_t b) {
  if (A->class_count > 0 && B->class_count > 0) {
    const int32_t* ta = class_tuple(A, a);
    const int32_t* tb = class_tuple(B, b);
    for (int32_t k = 0; k < A->class_count; ++k) {
      const int32_t at = position_of(B->class_members, B->class_count, A->class_members[k]);
      if (at >= 0 && ta[k] != tb[at]) return 0;
    }
  }
  if (A->class_count > 0) {
    if (!class_against_constructed(A, a, B, b)) return 0;
  } else if (B->class_count > 0) {
    if (!class_against_constructed(B, b, A, a)) return 0;
  }
  if (A->constructed_count > 0 && B->constructed_count > 0) {
    return effect_constructed_levels_agree(A, a, B, b);
  }
  return 1;
}

// Points the model's variables to the variables of the same name in data and returns 0, or 1 on
// failure. Variables handled before a failure keep their new descriptors, so the caller must have
// saved the binding and must restore it.
int32_t rebind_model_variables(DesignState* s, HostDataSet* data) {
  s->source->data_set = data;
  if (data == nullptr) return 1;
  ModelDescription* md = s->model;
  HostPool* dp = default_pool();
  // 0 rebound, 1 not found, 2 another type.
  const auto rebind = [&](ModelVariable* v) -> int32_t {
    // An unbound variable counts as success. bind_to_margins relies on this for continuous
    // variables that need not be in the data set.
    if (v->descriptor == nullptr) return 0;
    const VariableDescriptor* old = v->descriptor;
    int32_t number = 0;
    if (wqVarFind(data, old->name, old->name_length, &number, 0) != 0 || number <= 0) return 1;
    auto* d = take<VariableDescriptor>(dp, 1);
    if (wqVarDescribe(data, number, d) != 0) return 1;
    if (d->type != old->type) return 2;
    v->descriptor = d;
    return 0;
  };
  const auto report = [&](ModelVariable* v, int32_t code) {
    const VariableDescriptor* d = v->descriptor;
    wqMessageIssue(kMessageGroupLevelTexts,
                   code == 1 ? kMsgMarginsMissingVar : kMsgMarginsTypeDiffers,
                   static_cast<int32_t>(d->name_length), d->name);
  };
  for (int32_t i = 0; i < md->class_var_count; ++i) {
    if (const int32_t c = rebind(&md->class_vars[i]); c != 0) {
      report(&md->class_vars[i], c);
      return 1;
    }
  }
  for (int32_t i = 0; i < md->cont_var_count; ++i) {
    if (const int32_t c = rebind(&md->cont_vars[i]); c != 0) {
      report(&md->cont_vars[i], c);
      return 1;
    }
  }
  // A weight or frequency variable that the data set lacks is dropped, and its factor is then 1
  // for each observation. One of another type is an error, as for the model variables.
  if (s->weight_vars != nullptr) {
    const int32_t c = rebind(s->weight_vars);
    if (c == 2) {
      report(s->weight_vars, c);
      return 1;
    }
    if (c == 1) {
      s->weight_vars = nullptr;
      s->weight_count = 0;
    }
  }
  if (s->freq_var != nullptr) {
    const int32_t c = rebind(s->freq_var);
    if (c == 2) {
      report(s->freq_var, c);
      return 1;
    }
    if (c == 1) s->freq_var = nullptr;
  }
  ObservationSource* src = s->source;
  // The readers are closed and cleared, so the source does not go on with readers opened under the
  // earlier descriptors.
  if (src->class_reader != nullptr) wqReaderClose(src->class_reader);
  if (src->plain_reader != nullptr) wqReaderClose(src->plain_reader);
  src->class_reader = nullptr;
  src->plain_reader = nullptr;
  return 0;
}

namespace {

// A model read from a store has no reading buffers nor a level look-up in
// byte order: the pass over a margins data set lends them from the caller's
// pool and takes them back, with the fetch entry the pass made, at its end.
class LentReadingBuffers {
 public:
  LentReadingBuffers(DesignState* s, HostPool* pool, size_t inputs) : s_(s) {
    ModelDescription* md = s->model;
    char** lent_texts = nullptr;
    int32_t* lent_levels = nullptr;
    double* lent_inputs = nullptr;
    // Only what the state lacks is lent, and a flag for each kind tells the destructor what to
    // take back. The memory stays with the pool; the destructor merely clears the pointers.
    if (s->class_texts == nullptr && md->class_var_count > 0) {
      lent_texts = take<char*>(pool, md->class_var_count);
      for (int32_t i = 0; i < md->class_var_count; ++i) {
        lent_texts[i] = take<char>(pool, std::max(md->class_vars[i].format_width, 1) + 1);
      }
      s->class_texts = lent_texts;
    }
    if (s->levels == nullptr) s->levels = lent_levels = take<int32_t>(pool, md->class_var_count);
    if (s->inputs == nullptr) s->inputs = lent_inputs = take<double>(pool, inputs);
    EffectObsState* lent_state = nullptr;
    if (md->effect_state == nullptr) {
      md->effect_state = lent_state = take<EffectObsState>(pool, md->effect_count);
    }
    for (int32_t i = 0; i < md->class_var_count; ++i) {
      ModelVariable& v = md->class_vars[i];
      // A variable that already has its look-up, or has no level texts, is left alone and does not
      // get into sorted_.
      if (v.sorted_texts != nullptr || v.level_texts == nullptr || v.level_count <= 0) continue;
      v.sorted_levels = take<int32_t>(pool, v.level_count);
      v.sorted_texts = take<char*>(pool, v.level_count);
      for (int32_t l = 0; l < v.level_count; ++l) v.sorted_levels[l] = l;
      const auto width = static_cast<size_t>(std::max(v.format_width, 0));
      // Orders the level numbers by the bytes of their texts over the format width. Texts b, a, c
      // give sorted_levels 1, 0, 2, so a position in the sorted texts leads back to the level
      // number.
      std::sort(v.sorted_levels, v.sorted_levels + v.level_count, [&](int32_t x, int32_t y) {
        return std::memcmp(v.level_texts[x], v.level_texts[y], width) < 0;
      });
      for (int32_t l = 0; l < v.level_count; ++l)
        v.sorted_texts[l] = v.level_texts[v.sorted_levels[l]];
      sorted_.push_back(i);
    }
    texts_ = lent_texts != nullptr;
    levels_ = lent_levels != nullptr;
    inputs_ = lent_inputs != nullptr;
    state_ = lent_state != nullptr;
    // Noted before the pass, so the destructor frees only a fetch entry that was made during it.
    fetch_ = s->fetch_entry == nullptr;
  }
  ~LentReadingBuffers() {
    if (fetch_ && s_->fetch_entry != nullptr) {
      wqThunkFree(reinterpret_cast<void*>(s_->fetch_entry));
      s_->fetch_entry = nullptr;
    }
    if (state_) s_->model->effect_state = nullptr;
    if (texts_) s_->class_texts = nullptr;
    if (levels_) s_->levels = nullptr;
    if (inputs_) s_->inputs = nullptr;
    // These are positions in the original classification list. The binding must therefore be
    // restored before this destructor runs.
    for (const int32_t i : sorted_) {
      s_->model->class_vars[i].sorted_texts = nullptr;
      s_->model->class_vars[i].sorted_levels = nullptr;
    }
  }
  // A copy would take the same buffers back a second time.
  LentReadingBuffers(const LentReadingBuffers&) = delete;
  LentReadingBuffers& operator=(const LentReadingBuffers&) = delete;

 private:
  DesignState* s_;
  bool texts_ = false, levels_ = false, inputs_ = false, state_ = false, fetch_ = false;
  std::vector<int32_t> sorted_;
};

// Which continuous variables of the model weigh the members of an MM effect
// of one of its effects.
std::vector<uint8_t> mm_weight_variables(const ModelDescription* md) {
  std::vector<uint8_t> weights(static_cast<size_t>(std::max(md->cont_var_count, 0)), 0);
  for (int32_t j = 0; j < md->effect_count; ++j) {
    const ModelEffect* e = &md->effects[j];
    for (int32_t k = 0; k < e->constructed_count; ++k) {
      const ConstructedEffectVar* ce = member_ce(e, k);
      if (ce->kind != kConstructedMM) continue;
      for (int32_t i = 0; i < ce->numericCount; ++i) {
        const int32_t v = ce->numericMembers[i];
        // Member numbers outside the continuous list are ignored, so the result can be indexed by
        // continuous variable without a further check.
        if (v >= 0 && v < md->cont_var_count) weights[static_cast<size_t>(v)] = 1;
      }
    }
  }
  return weights;
}

// Binds the model's variables to a margins data set other than the model's
// own (after checking that it fits the own one, when asked); false after a
// message, with the model bound to its own data again.
bool bind_to_margins(DesignState* s, Binding& b, HostPool* pool, HostDataSet* margins,
                     HostDataSet* own, int32_t check, int32_t by_level) {
  ModelDescription* md = s->model;
  if (check != 0) {
    int32_t count = 0;
    wqDataSetVarCount(margins, &count);
    wqGroup212Slot72(margins);
    // The comparison needs the model's own data set and is skipped without one. Nothing has been
    // changed at this point, so this failure needs no restore.
    if (own != nullptr && wqDataSetCheck(own, margins) != 0) {
      wqMessageIssue(kMessageGroupLevelTexts, kMsgMarginsDataSetMisfit);
      wqErrorRaise(kHostErrorStoreOrOption, 0);
      return false;
    }
  }
  // The pass works on a source of its own. The rebinding sets the data set and closes readers on
  // this one, which leaves those of the model's source as they are.
  auto* fresh = take<ObservationSource>(default_pool(), 1);
  fresh->data_set = own;
  fresh->pool = pool;
  b.saved_source = s->source;
  b.swapped = true;
  s->source = fresh;
  s->offset_var = nullptr;
  b.rebound = true;
  int32_t failed = 0;
  if (by_level == 0) {
    // The margins weigh classification parts, so the pass reads no
    // continuous variable (each stands at 1) but the weights of MM members,
    // by which the MM columns of an observation are formed. Those must be in
    // the data set; the others need not be, and stay unbound.
    const std::vector<uint8_t> weights = mm_weight_variables(md);
    for (int32_t i = 0; i < md->cont_var_count; ++i) {
      // Writes to s->inputs, which a stored model may lack, so the buffers must have been lent
      // before.
      s->inputs[i] = 1.0;
      if (weights[static_cast<size_t>(i)] == 0) md->cont_vars[i].descriptor = nullptr;
    }
    // If no MM weight is needed, the count drops to 0 and neither the rebinding nor read_margins
    // visits the continuous variables.
    if (std::find(weights.begin(), weights.end(), uint8_t{1}) == weights.end()) {
      md->cont_var_count = 0;
    }
  }
  // A callback takes the place of the default rebinding and must keep its convention of 0 for
  // success.
  if (s->binding_callback != nullptr) {
    using BindFn = int32_t (*)(DesignState*, HostDataSet*);
    failed = reinterpret_cast<BindFn>(s->binding_callback)(s, margins);
  } else {
    failed = rebind_model_variables(s, margins);
  }
  if (failed != 0) {
    restore_model_binding(b);
    return false;
  }
  // Comes after the rebinding, so that the shortened list is copied with the new descriptors.
  drop_unused_responses(b, s);
  return true;
}

// What the pass over the margins data set leaves: a failure (after its
// message), the finished rows of a BY level, or the column sums and their
// total for the rows.
enum class MarginsOutcome { kFailed, kRowsDone, kSums };

MarginsOutcome margins_pass(DesignState* s, int32_t lsm, HostPool* pool, HostDataSet* margins,
                            int32_t check, int32_t by_level, LBlock* block,
                            std::vector<double>* sums, double* total) {
  ModelDescription* md = s->model;
  const int32_t K = md->column_count;
  const int32_t R = block->rows;
  HostDataSet* own = s->source != nullptr ? s->source->data_set : nullptr;
  // The data sets are compared by address. The model's own one needs no rebinding and is read with
  // the current bindings.
  const bool own_data = margins == own;
  Binding b;
  save_binding(b, s, by_level);
  // Declared before the guard and therefore destroyed after it: the original variable list is back
  // when the lent look-ups are cleared by position.
  const LentReadingBuffers lent(s, pool, b.cont_desc.size());
  if (!own_data && !bind_to_margins(s, b, pool, margins, own, check, by_level)) {
    return MarginsOutcome::kFailed;
  }
  sums->assign(static_cast<size_t>(K > 0 ? K : 1), 0.0);
  std::vector<double> totals(by_level != 0 ? static_cast<size_t>(R > 0 ? R : 1) : 0, 0.0);
  int64_t used = 0;
  if (block->coefficients != nullptr) {
    std::fill(block->coefficients, block->coefficients + int64_t{R} * K, 0.0);
  }
  // The pass reads through the host; a step abort inside it must still
  // leave the model bound to its own data.
  struct Guard {
    Binding* b;
    bool own;
    ~Guard() {
      // After a normal pass both flags are already false and nothing happens here; the restore
      // runs only when the pass is left early.
      if (!own && b->state != nullptr && (b->rebound || b->renumbered)) restore_model_binding(*b);
    }
  } guard{&b, own_data};
  *total = read_margins(s, margins, lsm, by_level, own_data, block->coefficients, sums->data(),
                        totals.data(), &used);
  // The model is bound to its own data again before the empty result is reported, so this failure
  // leaves no changed state either.
  if (!own_data) restore_model_binding(b);
  if (used == 0) {
    wqMessageIssue(kMessageGroupLevelTexts, kMsgMarginsNoObservation);
    wqErrorRaise(kHostErrorStoreOrOption, 0);
    return MarginsOutcome::kFailed;
  }
  if (by_level == 0) return MarginsOutcome::kSums;
  for (int32_t i = 0; i < R; ++i) {
    double* row = block->coefficients + static_cast<int64_t>(i) * K;
    // Each row becomes the weighted mean of its design rows: a sum of 6 with total 4 gives 1.5. A
    // level that no observation showed has total 0, and its whole row is set to missing.
    const double t = totals[static_cast<size_t>(i)];
    for (int32_t k = 0; k < K; ++k) row[k] = t != 0.0 ? row[k] / t : missing::ordinary();
  }
  return MarginsOutcome::kRowsDone;
}

// The effect multipliers with the constructed members of the model. An
// effect with SPLINE or POLYNOMIAL members takes its basis columns at their
// values (basis_values: the column-value buffer, times the number of columns
// the buffer shares one basis value over). An MM effect without continuous
// members counts the mean number of members of a row: the caller's
// multiplier, from the fit's data, or under margins that of the margins
// data set. A LAG effect related to the LS-means effect weighs by its
// periods.
void constructed_multipliers(const ModelDescription* md, int32_t lsm, bool margins, double total,
                             const std::vector<double>& sums, std::vector<LsmEffectView>* effects,
                             std::vector<double>* mult, std::vector<double>* basis_values) {
  const ModelEffect* le = &md->effects[lsm];
  basis_values->assign(static_cast<size_t>(std::max(md->column_count, 1)), 0.0);
  for (int32_t j = 0; j < md->effect_count; ++j) {
    const ModelEffect* e = &md->effects[j];
    LsmEffectView& view = (*effects)[static_cast<size_t>(j)];
    if (basis_effect(e)) {
      // Makes lsm_coef_rows normalize by basis column and multiply by the basis values, so the
      // multiplier is not adjusted for these effects.
      view.unnormalized = 1;
      if (e->column_values != nullptr) {
        double* v = basis_values->data() + e->first_column;
        for (int32_t l = 0; l < e->column_count; ++l)
          v[l] = e->column_values[l] * design_column_value_share(md, *e, l);
        // The view points into the caller's vector, which must neither be resized nor destroyed
        // before the rows are built.
        view.basis_values = v;
      }
      continue;
    }
    for (int32_t k = 0; k < e->constructed_count; ++k) {
      const ConstructedEffectVar* ce = member_ce(e, k);
      if (ce->kind == kConstructedMM && e->cont_member_count == 0 && j != lsm && margins &&
          total != 0.0) {
        // Each member of an observation adds to one of the effect's columns, so the sum over the
        // columns divided by the total is the mean member count: 50 over 20 gives 2.5. The
        // LS-means effect itself keeps the caller's multiplier.
        double s_e = 0.0;
        for (int32_t l = 0; l < e->column_count; ++l)
          s_e += sums[static_cast<size_t>(e->first_column + l)];
        (*mult)[static_cast<size_t>(j)] = s_e / total;
      } else if (ce->kind == kConstructedLag && ce->lag != nullptr) {
        const int32_t rel = effect_compare_containment(e, le);
        const double P = ce->lag->periodCount;
        // With 4 periods the multiplier is divided by 3/4, so 1 becomes 1.333. The test P > 1
        // keeps a single period from causing a division by 0.
        if ((rel == 0 || rel == 1) && P > 1) (*mult)[static_cast<size_t>(j)] /= (P - 1) / P;
      }
    }
  }
}

}  // namespace

// Checks the effect, makes the block in the caller's pool, runs the margins pass if there is a
// data set, and fills the rows from the column sums or from equal shares. Returns null when a
// check or the pass fails. The multipliers must hold one entry per effect.
LBlock* lmat_lsmeans_rows(DesignState* s, int32_t lsm, HostPool* pool, const double* multipliers,
                          HostDataSet* margins, int32_t check, int32_t by_level) {
  ModelDescription* md = s->model;
  // The model check is left out for a BY level, whose rows are averages of observed design rows
  // and do not use the rules for combining constructed columns.
  if (by_level == 0 && !constructed_model_ok(md)) return nullptr;
  if (!lsm_effect_ok(md, lsm)) return nullptr;
  const ModelEffect* le = &md->effects[lsm];
  const int32_t K = md->column_count;
  const int32_t R = le->column_count;
  auto* block = static_cast<LBlock*>(design_alloc(pool, sizeof(LBlock), true));
  block->model = md;
  block->rows = R;
  // A model or an effect without columns gives a block with null coefficients, which the later
  // steps test for.
  block->coefficients = int64_t{R} * K > 0
                            ? static_cast<double*>(design_alloc(pool, 8 * int64_t{R} * K, true))
                            : nullptr;

  std::vector<double> sums;
  double total = 0.0;
  if (margins != nullptr) {
    switch (margins_pass(s, lsm, pool, margins, check, by_level, block, &sums, &total)) {
      case MarginsOutcome::kFailed:
        return nullptr;
      // The pass has already written averaged rows, so the multipliers play no part.
      case MarginsOutcome::kRowsDone:
        return block;
      case MarginsOutcome::kSums:
        break;
    }
  }

  std::vector<LsmEffectView> effects(static_cast<size_t>(md->effect_count));
  LsmModelView view{};
  lsm_make_views(md, &view, effects.data());
  // A copy, since constructed_multipliers adjusts entries and the caller's array must stay
  // unchanged.
  std::vector<double> mult(multipliers, multipliers + md->effect_count);
  std::vector<double> basis_values;
  if (md->constructed_count > 0) {
    constructed_multipliers(md, lsm, margins != nullptr, total, sums, &effects, &mult,
                            &basis_values);
  }
  if (block->coefficients != nullptr) {
    lsm_coef_rows(block->coefficients, &view, lsm, mult.data(),
                  margins != nullptr ? sums.data() : nullptr, &lsm_columns_agree);
  }
  return block;
}

// The pointer leads into the effect's own table, with class_count levels in the order of its
// class_members. It is not a copy and holds only as long as the model's tables do.
const int32_t* lsm_row_class_levels(const ModelEffect* effect, int32_t row) {
  return class_tuple(effect, row);
}
