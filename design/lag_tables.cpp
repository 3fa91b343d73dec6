// The LAG subject tables of the data being scored, filled by two passes over
// it (the subjects first, numbered in key order, then every subject's lagged
// level per period), and the lookup of a continuous model variable by name.
#include <algorithm>
#include <cstring>
#include <string>

#include "design/constructed.h"
#include "engine/kernel/pool.h"
#include "engine/kernel/text.h"
#include "engine/kernel/ztree.h"
#include "host/missing.h"
#include "host/services.h"

namespace {

// Builds the tables that map a subject and a period to the level of a lagged variable. Where a
// table needs a tree, ce_lag_collect_subjects must run first: it reads the data once, puts one
// node per distinct key into the tree and numbers the nodes. ce_lag_build_table then sizes the
// level array from the subject count, reads the data again and stores the levels. Both passes use
// s->levels and s->inputs, which design_fetch_observation refreshes for the current observation.
// The functions at the end match variable names and do not touch the tables.
constexpr int32_t kSubjectOffset = kLagSubjectOffset;
constexpr int32_t kCountOffset = kLagSubjectCountOffset;
constexpr int32_t kKeyOffset = kLagSubjectKeyOffset;

int32_t* node_key(ZtreeNode* node) {
  return reinterpret_cast<int32_t*>(reinterpret_cast<char*>(node) + kKeyOffset);
}
int32_t node_subject(const ZtreeNode* node) {
  int32_t s = 0;
  std::memcpy(&s, reinterpret_cast<const char*>(node) + kSubjectOffset, sizeof s);
  return s;
}
void set_node_subject(ZtreeNode* node, int32_t s) {
  std::memcpy(reinterpret_cast<char*>(node) + kSubjectOffset, &s, sizeof s);
}

// Drops the references without freeing anything: the memory stays with its pool. A null table is
// accepted because a definition need not have an alternate.
void clear_table(LagSubjectTable* t) {
  if (t == nullptr) return;
  t->subjectCount = 0;
  t->levels = nullptr;
  t->root = nullptr;
}

std::string variable_name(const ModelVariable& v) {
  const VariableDescriptor* d = v.descriptor;
  if (d == nullptr || d->name == nullptr || d->name_length <= 0) return std::string();
  return std::string(d->name, static_cast<size_t>(d->name_length));
}

std::string data_set_name(HostDataSet* ds) {
  if (ds == nullptr) return std::string();
  const char* name = nullptr;
  if (wqDataSetAttr(ds, kAttrFullName, static_cast<void*>(&name)) != 0 || name == nullptr) {
    return std::string();
  }
  return std::string(name, static_cast<size_t>(std::min<int64_t>(safe_strlen(name), 256)));
}

int32_t* new_levels(HostPool* pool, const LagSubjectTable* t, int32_t periods) {
  // The product is taken in 64 bits so that large counts do not overflow. Three subjects over 4
  // periods give 12 cells and 48 bytes, zeroed because a zero cell means that no level has been
  // stored.
  const int64_t n = int64_t{t->subjectCount} * periods;
  return n > 0 ? static_cast<int32_t*>(design_alloc(pool, 4 * n, true)) : nullptr;
}

}  // namespace

ZtreeNode* ce_lag_new_subject(HostPool* pool, const LagDefinition* g) {
  // A node takes 36 bytes plus 4 per key variable, so 44 bytes for two of them.
  auto* node = static_cast<ZtreeNode*>(design_alloc(pool, 4 * int64_t{g->keyCount} + 36, true));
  const int32_t one = 1;
  std::memcpy(reinterpret_cast<char*>(node) + kCountOffset, &one, sizeof one);
  return node;
}

// Gives up at the first negative level, since an unmatched value identifies no subject. The key is
// then partly overwritten, but the next call starts again at the first entry.
bool ce_lag_fill_key(const DesignState* s, const LagDefinition* g, ZtreeNode* node) {
  int32_t* key = node_key(node);
  for (int32_t k = 0; k < g->keyCount; ++k) {
    key[k] = s->levels[g->keyVariables[k]];
    if (key[k] < 0) return false;
  }
  return true;
}

void ce_lag_clear_tables(LagDefinition* g) {
  if (g->override_table != nullptr) {
    clear_table(g->override_table);
  } else {
    clear_table(&g->table);
    clear_table(g->alternate);
  }
}

// Replaces the order of arrival by the rank in key order. Keys 7, 2 and 5 that arrived as subjects
// 0, 1 and 2 become 2, 0 and 1.
void ce_lag_number_subjects(ZtreeNode* root) {
  int32_t rank = 0;
  while (ZtreeNode* node = ZTREORD(root)) set_node_subject(node, rank++);
}

void ce_lag_collect_subjects(DesignState* s, int32_t n, LagDefinition** defs) {
  if (n == 0) return;
  ModelDescription* m = s->model;
  HostPool* pool = s->source->pool;
  const auto nodes = [&] {
    return static_cast<ZtreeNode**>(design_alloc(pool, 8 * int64_t{n}, true));
  };
  ZtreeNode** main_roots = nodes();
  ZtreeNode** main_pending = nodes();
  ZtreeNode** alt_roots = nodes();
  ZtreeNode** alt_pending = nodes();
  for (int32_t i = 0; i < n; ++i) {
    LagDefinition* g = defs[i];
    // The probe stays out of the trees; ce_lag_build_table writes its search keys into it.
    // Clearing the tables puts the subject counts back to zero before numbers are handed out.
    g->probe = ce_lag_new_subject(pool, g);
    ce_lag_clear_tables(g);
  }
  const LagDefinition* last = defs[n - 1];
  if (last->alternate != nullptr && last->tableSelector >= 0 &&
      last->tableSelector < m->cont_var_count) {
    // With centre 0 and scale 1 the fetch leaves the selector at the value read, so the comparison
    // with 0.0 below tests the data value and not a standardized one.
    m->cont_vars[last->tableSelector].centre = 0.0;
    m->cont_vars[last->tableSelector].scale = 1.0;
  }
  s->data_rewind(s);
  while (s->data_next(s) != 0) {
    design_fetch_observation(s, nullptr, nullptr, nullptr);
    for (int32_t i = 0; i < n; ++i) {
      LagDefinition* g = defs[i];
      LagSubjectTable* table = &g->table;
      ZtreeNode** root = &main_roots[i];
      ZtreeNode** pending = &main_pending[i];
      if (g->override_table != nullptr) {
        table = g->override_table;
      } else if (g->alternate != nullptr) {
        const double chooser = s->inputs[g->tableSelector];
        if (missing::is_missing(chooser)) continue;
        if (chooser == 0.0) {
          table = g->alternate;
          root = &alt_roots[i];
          pending = &alt_pending[i];
        }
      }
      // The spare node is kept until the tree takes it, so a repeated or incomplete key costs no
      // new allocation.
      if (*pending == nullptr) *pending = ce_lag_new_subject(pool, g);
      if (!ce_lag_fill_key(s, g, *pending)) continue;
      set_node_subject(*pending, table->subjectCount);
      // Getting the same pointer back means the node went in as a new subject. For keys A, B, A
      // the third call returns the node already holding A, the count stays 2 and the spare node is
      // reused. Once in the tree a node must not be refilled, hence the reset to null.
      if (ztrebld(root, *pending, 4 * g->keyCount, kKeyOffset, &compare_int_arrays) == *pending) {
        ++table->subjectCount;
        *pending = nullptr;
      }
    }
  }
  for (int32_t i = 0; i < n; ++i) {
    LagDefinition* g = defs[i];
    LagSubjectTable* main = g->override_table != nullptr ? g->override_table : &g->table;
    main->root = main_roots[i];
    ce_lag_number_subjects(main->root);
    if (g->alternate != nullptr && g->override_table == nullptr) {
      g->alternate->root = alt_roots[i];
      ce_lag_number_subjects(g->alternate->root);
    }
  }
}

int32_t ce_lag_build_table(DesignState* s, LagDefinition* g, ConstructedEffectVar* e,
                           HostDataSet* data_a, HostDataSet* data_b) {
  const ModelDescription* m = s->model;
  HostPool* pool = s->source->pool;
  const int32_t responses_n = std::max(s->response_count, 1);
  auto* responses = static_cast<double*>(design_alloc(pool, 8 * int64_t{responses_n}, true));
  LagSubjectTable* T = g->override_table != nullptr ? g->override_table : &g->table;
  LagSubjectTable* alt = g->override_table != nullptr ? nullptr : g->alternate;
  // With one key variable and no second table, the level of that variable can itself be the row
  // number. The rows are therefore sized by its level count, and a missing tree is no obstacle
  // further down.
  if (g->override_table == nullptr && g->keyCount == 1 && alt == nullptr) {
    T->subjectCount = m->class_vars[g->keyVariables[0]].level_count;
  }
  g->currentLevel = -1;
  const int32_t name_length = e->primaryNameLength;
  const char* name = e->primaryName;
  const std::string selector = (g->tableSelector >= 0 && g->tableSelector < m->cont_var_count)
                                   ? variable_name(m->cont_vars[g->tableSelector])
                                   : std::string();
  const auto selector_length = static_cast<int32_t>(selector.size());
  const std::string a_name = data_set_name(data_a);
  const std::string b_name = data_set_name(data_b);
  const auto fail = [&](int32_t number, bool with_data, bool with_selector) {
    if (with_data) {
      wqMessageIssue(kMessageGroupModelBuild, number, name_length, name,
                     static_cast<int32_t>(a_name.size()), a_name.c_str(),
                     static_cast<int32_t>(b_name.size()), b_name.c_str());
    } else if (with_selector) {
      wqMessageIssue(kMessageGroupModelBuild, number, name_length, name, selector_length,
                     selector.c_str());
    } else {
      wqMessageIssue(kMessageGroupModelBuild, number, name_length, name);
    }
    pool_free(pool, responses);
    return 5;
  };
  if (T->subjectCount == 0) {
    if (data_a != nullptr) return fail(kMsgLagNoSubjectsData, true, false);
    if (alt == nullptr) return fail(kMsgLagNoSubjects, false, false);
    return fail(kMsgLagNoSubjectsSelector, false, true);
  }
  T->levels = new_levels(pool, T, g->periodCount);
  if (alt != nullptr) alt->levels = new_levels(pool, alt, g->periodCount);

  s->data_rewind(s);
  LagSubjectTable* in_use = T;
  while (s->data_next(s) != 0) {
    design_fetch_observation(s, responses, nullptr, nullptr);
    const int32_t p = s->levels[g->periodVariable];
    if (p < 0) continue;
    int32_t d = -1;
    double chooser = 1.0;
    // A tree turns the key into a row number; without one the level of the first key variable is
    // the row.
    if (in_use->root != nullptr) {
      if (alt != nullptr) {
        chooser = s->inputs[g->tableSelector];
        if (missing::is_missing(chooser)) continue;
        if (chooser == 0.0) {
          in_use = alt;
          bool any_missing = false;
          // An observation with selector zero is accepted for the alternate table if at least one
          // response is missing. When none is missing, the build stops with a message.
          for (int32_t r = 0; r < s->response_count; ++r) {
            any_missing = any_missing || missing::is_missing(responses[r]);
          }
          if (!any_missing) return fail(kMsgLagAlternateResponse, false, true);
        } else {
          in_use = &g->table;
        }
      }
      if (g->probe == nullptr || !ce_lag_fill_key(s, g, g->probe)) continue;
      // A find that never adds: a key the first pass did not collect (other
      // data) has no row and the observation is passed over.
      ZtreeNode* root = in_use->root;
      const ZtreeNode* node =
          ztree_find(&root, g->probe, 4 * g->keyCount, kKeyOffset, &compare_int_arrays);
      if (node == nullptr) continue;
      d = node_subject(node);
    } else {
      in_use = T;
      d = s->levels[g->keyVariables[0]];
    }
    if (d < 0 || d >= in_use->subjectCount || p >= g->periodCount || in_use->levels == nullptr) {
      continue;
    }
    // Rows are subjects and columns are periods. Subject 2, period 1 of 4 periods is cell 2 * 4 +
    // 1 = 9.
    int32_t& entry = in_use->levels[int64_t{d} * g->periodCount + p];
    if (entry != 0) {
      if (data_a != nullptr) return fail(kMsgLagTwiceInPeriodData, true, false);
      if (alt != nullptr) {
        return fail(chooser != 0.0 ? kMsgLagTwiceInPeriodMain : kMsgLagTwiceInPeriodAlternate,
                    false, true);
      }
      return fail(kMsgLagTwiceInPeriod, false, false);
    }
    // Levels are stored one higher to keep zero for empty: level 0 becomes 1, an unmatched -1
    // becomes 0. A cell left at 0 this way can still be filled by a later observation.
    entry = s->levels[g->laggedVariable] + 1;
    if (entry < 0) entry = 0;
  }
  pool_free(pool, responses);
  return 0;
}

bool design_variable_named(const VariableDescriptor* d, int64_t name_length, const char* name) {
  if (d == nullptr || d->name == nullptr || name == nullptr || name_length <= 0) return false;
  const auto given = static_cast<int32_t>(name_length);
  // Equal lengths are compared directly, without regard to case. Otherwise the trimmed lengths
  // must agree, so a 3-character name still matches when one side is padded to 8.
  if (d->name_length == given) return text_compare_nocase(d->name, given, name, given, 0) == 0;
  const int32_t a = text_trimmed_length(d->name, d->name_length);
  const int32_t b = text_trimmed_length(name, given);
  return a == b && text_compare_nocase(d->name, a, name, b, 0) == 0;
}

bool design_has_variable(const ModelDescription* m, int64_t name_length, const char* name) {
  for (int32_t v = 0; v < m->cont_var_count; ++v) {
    if (design_variable_named(m->cont_vars[v].descriptor, name_length, name)) return true;
  }
  for (int32_t c = 0; c < m->class_var_count; ++c) {
    if (design_variable_named(m->class_vars[c].descriptor, name_length, name)) return true;
  }
  return false;
}

// Returns the variable number without its sign (-7 gives 7), 0 when no name is given or the
// effects use no continuous variable, and -1 when there were candidates but none matched. On a
// match *index receives the position in cont_vars; otherwise it is untouched.
int32_t design_find_variable(const ModelDescription* m, int64_t name_length, const char* name,
                             int32_t* index) {
  if (name_length <= 0 || name == nullptr) return 0;
  bool candidates = false;
  const auto matches = [&](int32_t v) {
    candidates = true;
    return design_variable_named(m->cont_vars[v].descriptor, name_length, name);
  };
  const auto found = [&](int32_t v) {
    if (index != nullptr) *index = v;
    const int32_t number = m->cont_vars[v].descriptor->var_number;
    return number < 0 ? -number : number;
  };
  for (int32_t j = 0; j < m->effect_count; ++j) {
    const ModelEffect& e = m->effects[j];
    for (int32_t k = 0; k < e.constructed_count; ++k) {
      const ConstructedEffectVar& c = m->constructed[e.constructed_members[k]];
      for (int32_t i = 0; i < c.numericCount; ++i) {
        if (matches(c.numericMembers[i])) return found(c.numericMembers[i]);
      }
    }
    for (int32_t k = 0; k < e.cont_member_count; ++k) {
      if (matches(e.cont_members[k])) return found(e.cont_members[k]);
    }
  }
  return candidates ? -1 : 0;
}
