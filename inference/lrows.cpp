#include "inference/lrows.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "design/constructed.h"
#include "design/design.h"
#include "engine/kernel/memory.h"
#include "engine/kernel/name_lists.h"
#include "engine/kernel/pool.h"
#include "engine/kernel/text.h"
#include "host/message_numbers.h"
#include "host/missing.h"
#include "host/services.h"
#include "inference/effect_relations.h"
#include "numeric/vector_kernels.h"

namespace {

constexpr int32_t kWidth = 4;

struct Name {
  int32_t length;
  const char* text;
};

Name name_of(const char* text) {
  if (text == nullptr) return {0, ""};
  const auto n = static_cast<int32_t>(safe_strlen(text));
  return {text_trimmed_length(text, n), text};
}

Name effect_name(const ModelEffect* e) { return name_of(e->name); }

Name class_var_name(const ModelDescription* m, int32_t v) {
  const VariableDescriptor* d =
      v >= 0 && v < m->class_var_count ? m->class_vars[v].descriptor : nullptr;
  if (d == nullptr || d->name == nullptr) return {0, ""};
  return {text_trimmed_length(d->name, d->name_length), d->name};
}

const ConstructedEffectVar& member(const ModelDescription* m, const ModelEffect* e, int32_t k) {
  return m->constructed[e->constructed_members[k]];
}

bool is_split_part(const ConstructedEffectVar& c) {
  return c.sharesHead != 0 || (c.split != 0 && c.isGroupHead == 0);
}

bool in_split_group(const ConstructedEffectVar& c) { return c.split != 0 && c.groupSize > 1; }

int32_t run_length_of(const int32_t* run_lengths, int32_t e) {
  return run_lengths != nullptr ? run_lengths[e] : 0;
}

// The constructed members' inputs and level numbers a bracket selects.
int32_t constructed_selectors(const ConstructedEffectVar& c) {
  switch (c.kind) {
    case kConstructedMM:
      return c.classCount;
    case kConstructedCollection:
      return c.classCount + c.numericCount;
    case kConstructedSpline:
      return c.numericCount;
    case kConstructedPolynomial:
      return c.polynomial != nullptr ? c.polynomial->variableCount : c.numericCount;
    case kConstructedLag:
      return (c.lag != nullptr ? c.lag->keyCount : 0) + 2;
    default:
      return 0;
  }
}

// The classification variables whose level numbers a constructed member
// takes, in order.
std::vector<int32_t> member_level_variables(const ConstructedEffectVar& c) {
  std::vector<int32_t> out;
  if (c.kind == kConstructedLag) {
    if (c.lag != nullptr) {
      out.assign(c.lag->keyVariables, c.lag->keyVariables + c.lag->keyCount);
      out.push_back(c.lag->laggedVariable);
      out.push_back(c.lag->periodVariable);
    }
  } else if (c.kind == kConstructedMM || c.kind == kConstructedCollection) {
    out.assign(c.classMembers, c.classMembers + c.classCount);
  }
  return out;
}

// Reads the selecting values of one bracket into the scratch state. Returns
// false after a message when a level value is rejected or values run out.
struct Selection {
  Selection(DesignState* state, const ModelEffect* effect, const double* v, int32_t n)
      : s(state), e(effect), values(v), count(n) {}
  DesignState* s;
  const ModelEffect* e;
  const double* values;
  int32_t count;
  int32_t next = 0;
  bool split = false;
  std::vector<int32_t> levels;  // level numbers of the effect's classification members

  bool take(double* out) {
    if (next >= count) {
      const Name n = effect_name(e);
      wqMessageIssue(kMessageGroupModelBuild, kMsgBracketValuesTooFew, n.length, n.text,
                     effect_selector_count(e) + 1);
      return false;
    }
    *out = values[next++];
    return true;
  }

  bool level(int32_t v, int32_t* index) {
    double x = 0.0;
    if (!take(&x)) return false;
    if (std::isnan(x) || std::floor(x) != x || x < 0.0 || x > 2147483647.0) {
      wqMessageIssue(kMessageGroupModelBuild, kMsgLevelNotInteger, x);
      return false;
    }
    const ModelDescription* m = s->model;
    const auto number = static_cast<int32_t>(x);
    const int32_t levels_of = m->class_vars[v].level_count;
    if (number < 1 || number > levels_of) {
      const Name n = class_var_name(m, v);
      wqMessageIssue(kMessageGroupModelBuild, kMsgLevelOutOfRange, number, n.length, n.text,
                     levels_of);
      return false;
    }
    *index = number - 1;
    return true;
  }

  bool read() {
    const ModelDescription* m = s->model;
    for (int32_t k = 0; k < e->cont_member_count; ++k) {
      if (!take(&s->inputs[e->cont_members[k]])) return false;
    }
    for (int32_t k = 0; k < e->class_count; ++k) {
      const int32_t v = e->class_members[k];
      if (!level(v, &s->levels[v])) return false;
      levels.push_back(s->levels[v] + 1);
    }
    for (int32_t k = 0; k < e->constructed_count; ++k) {
      const ConstructedEffectVar& c = member(m, e, k);
      if (in_split_group(c) || is_split_part(c)) {
        split = true;
        // Every input of the group's parts not yet set.
        const int32_t head = c.groupHead >= 0 ? c.groupHead : e->constructed_members[k];
        for (int32_t g = head; g < head + std::max(c.groupSize, 1) && g < m->constructed_count;
             ++g) {
          const ConstructedEffectVar& part = m->constructed[g];
          for (int32_t i = 0; i < part.numericCount; ++i) {
            double& x = s->inputs[part.numericMembers[i]];
            if (missing::is_missing(x) && !take(&x)) return false;
          }
        }
        continue;
      }
      for (int32_t i = 0; i < c.numericCount; ++i) {
        if (!take(&s->inputs[c.numericMembers[i]])) return false;
      }
    }
    for (int32_t k = 0; k < e->constructed_count; ++k) {
      for (int32_t v : member_level_variables(member(m, e, k))) {
        if (!level(v, &s->levels[v])) return false;
      }
    }
    return true;
  }
};

// The model's effect states that a design fill reads, kept and put back so
// that the model looks unchanged to every other user (also when the step
// ends on the way).
struct EffectStates {
  ModelDescription* m;
  bool own;
  std::vector<EffectObsState> saved;

  explicit EffectStates(ModelDescription* model)
      : m(model),
        own(model->effect_state == nullptr),
        saved(static_cast<size_t>(model->effect_count)) {
    if (own) {
      m->effect_state = saved.data();
    } else if (!saved.empty()) {
      std::memcpy(saved.data(), m->effect_state, sizeof(EffectObsState) * saved.size());
    }
  }
  ~EffectStates() {
    if (own) {
      m->effect_state = nullptr;
    } else if (!saved.empty()) {
      std::memcpy(m->effect_state, saved.data(), sizeof(EffectObsState) * saved.size());
    }
  }
  EffectStates(const EffectStates&) = delete;
  EffectStates& operator=(const EffectStates&) = delete;
};

void reset_scratch(DesignState* s) {
  const ModelDescription* m = s->model;
  for (int32_t i = 0; i < m->cont_var_count; ++i) s->inputs[i] = missing::ordinary();
  for (int32_t i = 0; i < m->class_var_count; ++i) s->levels[i] = -1;
}

std::string level_text(const std::vector<int32_t>& levels) {
  std::string t;
  for (int32_t l : levels) t += (t.empty() ? "" : " ") + std::to_string(l);
  return t;
}

// The effect's design columns at the scratch state's setting into x (a row
// of the model's width). False, after 505/1041, when the level tuple is none
// of the effect's.
bool fill_design(DesignState* s, const ModelEffect* e, int32_t effect_number, int32_t run,
                 bool split, const std::vector<int32_t>& levels, double* x) {
  ModelDescription* m = s->model;
  // The continuous product (1 without continuous members) and the row of
  // the level combination (0 without classification members), as a data
  // pass leaves them for the design fill.
  double product = 1.0;
  for (int32_t k = 0; k < e->cont_member_count; ++k) {
    const double v = s->inputs[e->cont_members[k]];
    product =
        missing::is_missing(v) || missing::is_missing(product) ? missing::ordinary() : product * v;
  }
  int32_t index = 0;
  if (e->class_count > 0 && (m->coding_flags & kCodingFullRank) == 0) {
    index = design_level_index(e, s->levels);
    if (index < 0 || index >= e->level_count) {
      const Name n = effect_name(e);
      const std::string t = level_text(levels);
      wqMessageIssue(kMessageGroupEngine, kMsgNoSuchLevelTuple, n.length, n.text,
                     static_cast<int32_t>(t.size()), t.c_str());
      return false;
    }
  }
  m->effect_state[effect_number].product = product;
  m->effect_state[effect_number].level_index = index;
  if (split) {
    design_fill_effect_run(s, effect_number, run, x);
  } else {
    design_fill_effect(s, effect_number, x);
  }
  return true;
}

bool one_input_case(const ModelDescription* m, const ModelEffect* e, int32_t k) {
  if (e->constructed_count != 1 || e->class_count != 0 || k != 1) return false;
  const ConstructedEffectVar& c = member(m, e, 0);
  if (c.classCount != 0) return false;
  return c.numericCount == 1 || is_split_part(c);
}

}  // namespace

int32_t effect_selector_count(const ModelEffect* e) {
  int32_t k = e->cont_member_count + e->class_count;
  for (int32_t i = 0; i < e->constructed_count && e->model != nullptr; ++i) {
    k += constructed_selectors(member(e->model, e, i));
  }
  return k;
}

int32_t effect_run_column_count(const DesignState* scratch, const ModelEffect* e,
                                int32_t run_length) {
  if (run_length > 0) return e->column_count * run_length;
  const ModelDescription* m =
      scratch != nullptr && scratch->model != nullptr ? scratch->model : e->model;
  int32_t columns = e->column_count;
  for (int32_t k = 0; k < e->constructed_count && m != nullptr; ++k) {
    const ConstructedEffectVar& c = member(m, e, k);
    if (c.split != 0 && c.groupSize > 1) columns *= c.groupSize;
  }
  return columns;
}

void bracket_value_counts(const int32_t* bracket_value_ends, int32_t first_bracket, int32_t count,
                          int32_t first_value, int32_t values_per_bracket, int32_t* out) {
  for (int32_t j = 0; j < count; ++j) {
    if (bracket_value_ends == nullptr) {
      out[j] = values_per_bracket;
      continue;
    }
    const int32_t start = j > 0 ? bracket_value_ends[first_bracket + j - 1] : first_value;
    out[j] = bracket_value_ends[first_bracket + j] - start;
  }
}

namespace {

// Whether the effect is one of those a split polynomial's terms make: a
// member is one term's record of a polynomial split into several.
bool holds_polynomial_term(const ModelDescription* m, const ModelEffect& e) {
  for (int32_t k = 0; k < e.constructed_count && m->constructed != nullptr; ++k) {
    const int32_t c = e.constructed_members[k];
    if (c < 0 || c >= m->constructed_count) continue;
    const ConstructedEffectVar& ce = m->constructed[c];
    if (ce.kind == kConstructedPolynomial && in_split_group(ce)) return true;
  }
  return false;
}

std::vector<int32_t> sorted_list(const int32_t* list, int32_t count) {
  std::vector<int32_t> v;
  if (list != nullptr && count > 0) v.assign(list, list + count);
  std::sort(v.begin(), v.end());
  return v;
}

}  // namespace

bool effect_spec_names_term(const EffectSpec* spec, const ModelDescription* model, int32_t effect) {
  if (spec == nullptr || model == nullptr || effect < 0 || effect >= model->effect_count ||
      spec->name == nullptr || spec->name_length <= 0) {
    return false;
  }
  const ModelEffect& e = model->effects[effect];
  if (!holds_polynomial_term(model, e)) return false;
  const Name own = name_of(e.name);
  const Name base = name_of(e.base_name);
  const auto is = [&](const Name& n) {
    return n.length == spec->name_length &&
           std::memcmp(n.text, spec->name, static_cast<size_t>(n.length)) == 0;
  };
  // The name of the whole effect names all its terms.
  if (!is(own) || (e.base_name != nullptr && is(base))) return false;
  // The members: the continuous ones, then the classification ones with the
  // constructed records as their references, in any order.
  std::vector<int32_t> members = sorted_list(e.class_members, e.class_count);
  for (int32_t k = 0; k < e.constructed_count; ++k) {
    members.push_back(kEffectRefConstructedBase - e.constructed_members[k]);
  }
  std::sort(members.begin(), members.end());
  std::vector<int32_t> written = sorted_list(spec->crossed, spec->crossed_count);
  written.insert(written.end(), spec->nested, spec->nested + std::max(spec->nested_count, 0));
  std::sort(written.begin(), written.end());
  return written == members && sorted_list(spec->cont, spec->cont_count) ==
                                   sorted_list(e.cont_members, e.cont_member_count);
}

int32_t effect_find_by_spec(const EffectSpec* spec, const ModelDescription* model,
                            const int32_t* run_lengths, int32_t* effect_number, int32_t* count) {
  *effect_number = -1;
  *count = 0;
  for (int32_t j = 0; j < model->effect_count; ++j) {
    if (effect_spec_names_term(spec, model, j)) {
      *effect_number = j;
      *count = 1;
      return 1;
    }
  }
  const auto same = [](int32_t na, const int32_t* a, int32_t nb, const int32_t* b) {
    return na == nb && (na == 0 || std::memcmp(a, b, 4 * static_cast<size_t>(na)) == 0);
  };
  const auto matches = [&](const ModelEffect& e) {
    if (e.spec != nullptr) {
      const EffectSpec& s = *e.spec;
      return same(s.cont_count, s.cont, spec->cont_count, spec->cont) &&
             same(s.crossed_count, s.crossed, spec->crossed_count, spec->crossed) &&
             same(s.nested_count, s.nested, spec->nested_count, spec->nested) &&
             same(s.carried_count, s.carried, spec->carried_count, spec->carried);
    }
    const Name n = name_of(e.base_name != nullptr ? e.base_name : e.name);
    return spec->name != nullptr && n.length == spec->name_length &&
           std::memcmp(n.text, spec->name, static_cast<size_t>(n.length)) == 0;
  };
  int32_t seen = 0;
  for (int32_t j = 0; j < model->effect_count; ++j) {
    const ModelEffect& e = model->effects[j];
    if (!matches(e)) {
      if (seen > 0) break;
      continue;
    }
    ++seen;
    if (e.run_continues != 0 && run_length_of(run_lengths, j) <= 0) continue;
    if (*effect_number >= 0) break;
    *effect_number = j;
    *count = seen;
  }
  return *effect_number >= 0 ? 1 : 0;
}

bool effect_spec_names_nothing(const EffectSpec* spec, const ModelDescription* model) {
  if (spec == nullptr || model == nullptr) return true;
  int32_t number = -1;
  int32_t count = 0;
  if (effect_find_by_spec(spec, model, nullptr, &number, &count) != 0) return false;
  if (spec->cont_count + spec->crossed_count + spec->nested_count == 0) return true;
  const auto out_of = [](const int32_t* refs, int32_t n, int32_t variables, bool classification) {
    for (int32_t i = 0; refs != nullptr && i < n; ++i) {
      const int32_t r = refs[i];
      // Classification lists also hold constructed and relative references.
      if (classification && r <= kEffectRefRelativeHigh) continue;
      if (r < 0 || r >= variables) return true;
    }
    return false;
  };
  return out_of(spec->cont, spec->cont_count, model->cont_var_count, false) ||
         out_of(spec->crossed, spec->crossed_count, model->class_var_count, true) ||
         out_of(spec->nested, spec->nested_count, model->class_var_count, true);
}

void effect_indexes_from_specs(CoefListRequest* r, EffectSpec* const* specs) {
  r->occurrence_effects = nullptr;
  r->occurrence_terms = nullptr;
  r->occurrence_specs = specs;
  if (r->occurrences <= 0) return;
  r->occurrence_effects =
      static_cast<int32_t*>(design_alloc(r->pool, 4 * int64_t{r->occurrences}, false));
  r->occurrence_terms =
      static_cast<int32_t*>(design_alloc(r->pool, 4 * int64_t{r->occurrences}, true));
  for (int32_t o = 0; o < r->occurrences; ++o) {
    int32_t count = 0;
    int32_t& e = r->occurrence_effects[o];
    effect_find_by_spec(specs[o], r->model, r->run_lengths, &e, &count);
    r->occurrence_terms[o] = effect_spec_names_term(specs[o], r->model, e) ? 1 : 0;
  }
}

int32_t lrow_effect_columns(DesignState* s, const ModelEffect* e, const double* values, int32_t n,
                            const double* bracket_coefficients, const int32_t* bracket_values,
                            int32_t brackets, int32_t k, int32_t effect_number, double* row,
                            int32_t offset, int32_t run) {
  ModelDescription* m = s != nullptr ? s->model : e->model;
  const int32_t columns = effect_run_column_count(s, e, run);
  double* to = row + (offset != 0 ? e->first_column : 0);
  if (k == 0) k = effect_selector_count(e);
  const bool bracketed = bracket_coefficients != nullptr && brackets > 0;
  bool one_input = false;
  if (!bracketed) {
    one_input = e->constructed_count > 0 && one_input_case(m, e, k) && n == 1;
    if (e->constructed_count > 0 && one_input_case(m, e, k) && n >= 2) {
      const Name name = effect_name(e);
      wqMessageIssue(kMessageGroupModelBuild, kMsgOneInputPositional, name.length, name.text);
    }
    if (!one_input) {
      const int32_t c = std::min(columns, n);
      if (c > 0) std::memcpy(to, values, sizeof(double) * static_cast<size_t>(c));
      return 1;
    }
  }

  // The fill reads its setting from the design record's buffers: a caller
  // without a record, or with a model read from a store, gets them lent.
  DesignState own{};
  if (s == nullptr) {
    own.model = m;
    s = &own;
  }
  const DesignBufferLoan buffers(s);
  EffectStates states(m);
  std::vector<double> x(static_cast<size_t>(m->column_count));
  const int32_t count = one_input ? 1 : brackets;
  int32_t start = 0;
  for (int32_t j = 0; j < count; ++j) {
    const int32_t given = one_input ? n : bracket_values[j];
    reset_scratch(s);
    Selection sel(s, e, values + start, given);
    if (!sel.read()) return 0;
    const bool split = sel.split || run > 0;
    if (!fill_design(s, e, effect_number, run, split, sel.levels, x.data())) return 0;
    const double* xe = x.data() + e->first_column;
    if (one_input) {
      std::memcpy(to, xe, sizeof(double) * static_cast<size_t>(columns));
    } else if (brackets > 1 || offset == 0) {
      vec_axpy_into(to, to, xe, columns, bracket_coefficients[j]);
    } else {
      const double c = bracket_coefficients[j];
      if (c != 1.0) {
        vec_scale(to, xe, columns, c);
      } else {
        std::memcpy(to, xe, sizeof(double) * static_cast<size_t>(columns));
      }
    }
    start += given;
  }
  return 1;
}

namespace {

// The columns' level tuples of an effect for the containment fill: one row
// per column over the member list (constructed members, as constructed
// references, then classification members). False when the effect does not
// keep them.
bool column_tuples(const ModelDescription* m, const ModelEffect* e, std::vector<int32_t>* ids,
                   std::vector<int32_t>* rows, int32_t* width) {
  ids->clear();
  rows->clear();
  for (int32_t k = 0; k < e->constructed_count; ++k) {
    ids->push_back(kEffectRefConstructedBase - e->constructed_members[k]);
  }
  ids->insert(ids->end(), e->class_members, e->class_members + e->class_count);
  *width = static_cast<int32_t>(ids->size());
  if (e->constructed_count > 0) {
    if (e->column_levels == nullptr || e->tuple_width < *width) return false;
    for (int32_t c = 0; c < e->column_count; ++c) {
      const int32_t* t = e->column_levels + static_cast<int64_t>(c) * e->tuple_width;
      rows->insert(rows->end(), t, t + *width);
    }
    return true;
  }
  if (e->class_count == 0) {
    rows->assign(static_cast<size_t>(e->column_count), 0);
    return true;
  }
  // With full-rank coding a column is no level combination of its own.
  if ((m->coding_flags & kCodingFullRank) != 0 || e->level_table == nullptr ||
      e->level_count != e->column_count) {
    return false;
  }
  rows->assign(e->level_table, e->level_table + static_cast<int64_t>(e->level_count) * *width);
  return true;
}

int32_t member_count(const ModelEffect* e) {
  return e->cont_member_count + e->class_count + e->constructed_count;
}

// F shares more members with D than E has.
bool shares_more(const ModelEffect* d, const ModelEffect* e, const ModelEffect* f) {
  if (d->constructed_count > 0 || f->constructed_count > 0) {
    return name_list_match_pairs(f->constructed_members, f->constructed_count, nullptr,
                                 d->constructed_members, d->constructed_count, nullptr,
                                 kWidth) > e->constructed_count;
  }
  return name_list_match_pairs(f->class_members, f->class_count, nullptr, d->class_members,
                               d->class_count, nullptr, kWidth) > e->class_count;
}

// Divides E's coefficients (in row) among F's columns. False when F cannot
// be filled from E.
bool fill_one(const ModelDescription* m, const ModelEffect* e, const ModelEffect* f, double* row) {
  const double* ce = row + e->first_column;
  double* cf = row + f->first_column;
  const auto spread = [&](double c) {
    for (int32_t j = 0; j < f->column_count; ++j) cf[j] += c / f->column_count;
  };
  if (e->class_count == 0 && e->constructed_count == 0 &&
      (f->constructed_count > 0 || e->column_count == 1)) {
    if (f->constructed_count == 0) {
      spread(ce[0]);
      return true;
    }
    bool ok = false;
    if (e->cont_member_count > 0) {
      ok = f->cont_member_count > 0 &&
           name_multiset_relation(e->cont_members, e->cont_member_count, f->cont_members,
                                  f->cont_member_count, kWidth) == kRelationEqual;
      for (int32_t k = 0; k < f->constructed_count && ok; ++k) {
        const ConstructedEffectVar& c = member(m, f, k);
        ok = c.kind == kConstructedCollection && c.numericCount == 0;
      }
    } else {
      ok = f->cont_member_count == 0;
      for (int32_t k = 0; k < f->constructed_count && ok; ++k) {
        ok = member(m, f, k).numericCount == 0;
      }
    }
    if (ok) spread(ce[0]);
    return ok;
  }
  std::vector<int32_t> ids_e, rows_e, ids_f, rows_f;
  int32_t we = 0;
  int32_t wf = 0;
  if (!column_tuples(m, e, &ids_e, &rows_e, &we) || !column_tuples(m, f, &ids_f, &rows_f, &wf)) {
    return false;
  }
  std::vector<int32_t> pe(ids_e.size() * ids_f.size() + 1), pf(pe.size());
  const int32_t pairs =
      name_list_match_pairs(ids_e.data(), we, pe.data(), ids_f.data(), wf, pf.data(), kWidth);
  if (pairs == 0 && we > 0) return false;
  for (int32_t i = 0; i < e->column_count; ++i) {
    if (ce[i] == 0.0) continue;
    const int32_t* te = rows_e.data() + static_cast<int64_t>(i) * we;
    std::vector<int32_t> agree;
    for (int32_t j = 0; j < f->column_count; ++j) {
      const int32_t* tf = rows_f.data() + static_cast<int64_t>(j) * wf;
      bool all = true;
      for (int32_t p = 0; p < pairs && all; ++p) all = te[pe[p]] == tf[pf[p]];
      if (all) agree.push_back(j);
    }
    for (int32_t j : agree) cf[j] += ce[i] / static_cast<double>(agree.size());
  }
  return true;
}

bool spline_or_polynomial_head(const ModelDescription* m, const ModelEffect* e) {
  if (e->constructed_count != 1 || e->cont_member_count != 0 || e->class_count != 0) {
    return false;
  }
  const ConstructedEffectVar& c = member(m, e, 0);
  return (c.kind == kConstructedSpline || c.kind == kConstructedPolynomial) && c.split != 0 &&
         c.isGroupHead != 0;
}

// Marks the parts of a split SPLINE or POLYNOMIAL group that an occurrence
// of its first part stands for.
void mark_parts(const ModelDescription* m, int32_t e, int32_t run, std::vector<char>* named) {
  const ConstructedEffectVar& c = member(m, &m->effects[e], 0);
  const int32_t parts = run > 0 ? run : c.groupSize;
  for (int32_t i = 1; i < parts && e + i < m->effect_count; ++i) (*named)[e + i] = 1;
}

// The containment fill of one complete row; returns the number of
// containing effects left unfilled.
int32_t fill_row(const ModelDescription* m, std::vector<char> named, double* row) {
  int32_t unfilled = 0;
  const int32_t ne = m->effect_count;
  const std::vector<char> given = named;
  for (int32_t ie = 0; ie < ne; ++ie) {
    if (given[ie] == 0) continue;
    const ModelEffect* e = &m->effects[ie];
    const bool from_spline = spline_or_polynomial_head(m, e);
    for (int32_t jf = 0; jf < ne; ++jf) {
      if (named[jf] != 0) continue;
      const ModelEffect* f = &m->effects[jf];
      if (effect_compare_containment(e, f) != kRelationContained) continue;
      if (member_count(e) == 0 && f->cont_member_count > 0) continue;
      bool skip = false;
      for (int32_t id = 0; id < ne && !skip; ++id) {
        if (given[id] == 0 || id == ie) continue;
        const ModelEffect* d = &m->effects[id];
        skip = effect_compare_containment(d, e) == kRelationContains && shares_more(d, e, f);
      }
      if (skip) continue;
      if (!fill_one(m, e, f, row)) {
        ++unfilled;
        continue;
      }
      if (from_spline) named[jf] = 1;
    }
  }
  return unfilled;
}

// The scratch design state: current values, level indexes and, with
// full-rank coding, a coding vector as long as the largest level count.
DesignState* scratch_design_state(CoefListRequest* r) {
  ModelDescription* m = r->model;
  auto* s = static_cast<DesignState*>(design_alloc(r->pool, sizeof(DesignState), true));
  s->model = m;
  s->inputs = static_cast<double*>(
      design_alloc(r->pool, 8 * int64_t{std::max(m->cont_var_count, 1)}, true));
  s->levels = static_cast<int32_t*>(
      design_alloc(r->pool, 4 * int64_t{std::max(m->class_var_count, 1)}, true));
  if ((m->coding_flags & kCodingFullRank) != 0) {
    int32_t most = 1;
    for (int32_t v = 0; v < m->class_var_count; ++v) {
      most = std::max(most, m->class_vars[v].level_count);
    }
    s->coding_scratch_size = most;
    s->coding_scratch = static_cast<double*>(design_alloc(r->pool, 8 * int64_t{most}, true));
  }
  r->scratch = s;
  return s;
}

void release_scratch_design_state(CoefListRequest* r, DesignState* s) {
  if (s == nullptr) return;
  if (s->coding_scratch != nullptr) pool_free(r->pool, s->coding_scratch);
  pool_free(r->pool, s->levels);
  pool_free(r->pool, s->inputs);
  pool_free(r->pool, s);
  r->scratch = nullptr;
}

// Where entry i of a list starts: the lists are read as the parser left them
// (cumulative ends), so the statement's option slots stay as they are on
// every path.
int32_t list_start(const int32_t* ends, int32_t i) { return i > 0 ? ends[i - 1] : 0; }

// The inputs and level numbers a bracket of an occurrence selects: a part
// of a split spline reads every input of its group (as the bracket reader
// takes them), not its own only.
int32_t occurrence_selector_count(const ModelDescription* m, const ModelEffect* effect) {
  int32_t k = effect_selector_count(effect);
  for (int32_t i = 0; i < effect->constructed_count; ++i) {
    const ConstructedEffectVar& c = member(m, effect, i);
    if (c.kind != kConstructedSpline || !(in_split_group(c) || is_split_part(c))) continue;
    const int32_t head = c.groupHead >= 0 ? c.groupHead : effect->constructed_members[i];
    std::vector<int32_t> inputs;
    for (int32_t g = head; g < head + std::max(c.groupSize, 1) && g < m->constructed_count; ++g) {
      const ConstructedEffectVar& part = m->constructed[g];
      for (int32_t v = 0; v < part.numericCount; ++v) {
        if (std::find(inputs.begin(), inputs.end(), part.numericMembers[v]) == inputs.end()) {
          inputs.push_back(part.numericMembers[v]);
        }
      }
    }
    k += static_cast<int32_t>(inputs.size()) - c.numericCount;
  }
  return k;
}

// Checks the count n of values an occurrence gives against its b brackets
// of k level values each, or against its columns; says what is surplus
// (and sets *used to what is taken) and returns false when too few are
// given for the brackets.
bool occurrence_value_count(const ModelDescription* m, const ModelEffect* effect, int32_t n,
                            int32_t b, int32_t columns, bool brackets, int32_t* k, int32_t* used) {
  const Name name = effect_name(effect);
  *k = 0;
  *used = n;
  if (b > 0) {
    *k = occurrence_selector_count(m, effect);
    if (n > b * *k) {
      wqMessageIssue(kMessageGroupModelBuild, kMsgBracketValuesSurplus, name.length, name.text);
    } else if (n < b * *k) {
      const bool lag = effect->constructed_count == 1 &&
                       member(m, effect, 0).kind == kConstructedLag &&
                       member(m, effect, 0).lag != nullptr;
      if (lag) {
        const LagDefinition* g = member(m, effect, 0).lag;
        const Name a = class_var_name(m, g->laggedVariable);
        const Name c = class_var_name(m, g->periodVariable);
        wqMessageIssue(kMessageGroupModelBuild, kMsgLagValuesTooFew, name.length, name.text,
                       a.length, a.text, c.length, c.text);
      } else {
        wqMessageIssue(kMessageGroupModelBuild, kMsgBracketValuesTooFew, name.length, name.text,
                       *k + 1);
      }
      return false;
    }
  } else if (n > columns) {
    if (brackets) {
      wqMessageIssue(kMessageGroupModelBuild, kMsgBracketValuesSurplus, name.length, name.text);
    } else {
      wqMessageIssue(kMessageGroupDesign, kMsgTooManyPositional, name.length, name.text, columns);
    }
    *used = columns;
  }
  return true;
}

// How an effect was last named in a row: not at all, by its columns' or
// inputs' values, or in brackets.
constexpr char kNamedByValues = 1;
constexpr char kNamedInBrackets = 2;

// Marks effect e named in a row by occurrence o (with b brackets and n
// values), and the parts of a split SPLINE or POLYNOMIAL group its
// occurrence stands for.
void mark_named_effect(const CoefListRequest* r, int32_t o, int32_t e, int32_t run, int32_t b,
                       int32_t n, int32_t row, std::vector<char>* named) {
  const ModelDescription* m = r->model;
  const ModelEffect* effect = &m->effects[e];
  // A second occurrence of an effect in a row replaces what the first
  // wrote unless both are in brackets: say so, rather than lose it in
  // silence, by the name the statement wrote (a split polynomial's first
  // term has a name of its own).
  if ((*named)[e] != 0) {
    const EffectSpec* spec = r->occurrence_specs != nullptr ? r->occurrence_specs[o] : nullptr;
    const Name name = spec != nullptr && spec->name_length > 0 ? Name{spec->name_length, spec->name}
                                                               : effect_name(effect);
    wqMessageIssue(kMessageGroupEngine, kMsgEffectRepeated, name.length, name.text, row + 1);
  }
  (*named)[e] = b > 0 ? kNamedInBrackets : kNamedByValues;
  if (effect->constructed_count == 1 && effect->cont_member_count == 0 &&
      effect->class_count == 0 && member(m, effect, 0).kind == kConstructedSpline &&
      member(m, effect, 0).split != 0) {
    const int32_t parts = member(m, effect, 0).groupSize;
    for (int32_t t = 1; t < parts && (run <= 0 || t < run) && e + t < m->effect_count; ++t) {
      (*named)[e + t] = 1;
    }
  }
  // Occurrences of the first part of a split SPLINE or POLYNOMIAL stand
  // for all its parts in the fill.
  if (spline_or_polynomial_head(m, effect)) {
    const ConstructedEffectVar& c = member(m, effect, 0);
    if (b > 0 || (n >= 1 && c.numericCount == 1 && c.classCount == 0 &&
                  effect_selector_count(effect) == 1)) {
      mark_parts(m, e, run, named);
    }
  }
  // An occurrence that stands for a run of split parts, crossed with other
  // members or not, writes the columns of every part: the fill leaves them
  // as written.
  for (int32_t t = 1; t < run && e + t < m->effect_count; ++t) (*named)[e + t] = 1;
}

// The number of consecutive model effects from e on that a whole split
// constructed effect makes (a split polynomial's terms, a split spline's
// columns, each crossed with the same other members): e and the effects
// after it whose constructed members are, member by member, parts of the
// group of e's member, or e's member itself where that is not split. 0 when
// no member of e is part of a split group. Its bracket or input value
// evaluates every part at the setting, and its coefficients run over all
// their columns.
int32_t split_group_run(const ModelDescription* m, int32_t e) {
  const ModelEffect& first = m->effects[e];
  if (m->constructed == nullptr || first.constructed_count <= 0) return 0;
  const auto part_of = [&](int32_t k, int32_t record) {
    const int32_t own = first.constructed_members[k];
    const ConstructedEffectVar& c = m->constructed[own];
    if (!in_split_group(c)) return record == own;
    const int32_t head = c.groupHead >= 0 ? c.groupHead : own;
    return record >= head && record < head + c.groupSize;
  };
  bool split = false;
  for (int32_t k = 0; k < first.constructed_count; ++k) {
    split = split || in_split_group(member(m, &first, k));
  }
  if (!split) return 0;
  const auto same = [](const int32_t* a, const int32_t* b, int32_t n) {
    return n <= 0 || std::equal(a, a + n, b);
  };
  const auto continues = [&](const ModelEffect& f) {
    if (f.constructed_count != first.constructed_count || f.class_count != first.class_count ||
        f.cont_member_count != first.cont_member_count ||
        !same(f.class_members, first.class_members, f.class_count) ||
        !same(f.cont_members, first.cont_members, f.cont_member_count)) {
      return false;
    }
    for (int32_t k = 0; k < f.constructed_count; ++k) {
      if (!part_of(k, f.constructed_members[k])) return false;
    }
    return true;
  };
  int32_t run = 1;
  while (e + run < m->effect_count && continues(m->effects[e + run])) ++run;
  return run;
}

// Writes occurrence o of the request into row `row` (L); false when its
// values do not make its coefficients.
bool write_occurrence(CoefListRequest* r, DesignState* s, int32_t o, int32_t row, double* L,
                      std::vector<char>* named) {
  const ModelDescription* m = r->model;
  const bool brackets = r->bracket_coefficients != nullptr;
  const int32_t e = r->occurrence_effects[o];
  const ModelEffect* effect = &m->effects[e];
  const int32_t first_value = list_start(r->value_ends, o);
  const int32_t n = r->value_ends[o] - first_value;
  const int32_t first_bracket = brackets ? list_start(r->bracket_ends, o) : 0;
  const int32_t b = brackets ? r->bracket_ends[o] - first_bracket : 0;
  // One term of a split polynomial named alone is that effect, its values
  // the coefficients of its own columns.
  const bool term = r->occurrence_terms != nullptr && r->occurrence_terms[o] != 0;
  const int32_t run = term ? 1 : std::max(run_length_of(r->run_lengths, e), split_group_run(m, e));
  const int32_t columns = effect->constructed_count > 0 ? effect_run_column_count(s, effect, run)
                                                        : effect->column_count;
  int32_t k = 0;
  int32_t used = n;
  if (!occurrence_value_count(m, effect, n, b, columns, brackets, &k, &used)) return false;
  // Brackets add to the brackets of an occurrence before; anything else
  // replaces what was written before.
  if ((*named)[e] != 0 && !((*named)[e] == kNamedInBrackets && b > 0)) {
    std::fill_n(L + effect->first_column, columns, 0.0);
  }
  mark_named_effect(r, o, e, run, b, n, row, named);
  if (b == 0 && (effect->constructed_count == 0 || term)) {
    const int32_t c = std::min(used, columns);
    if (c > 0) {
      std::memcpy(L + effect->first_column, r->values + first_value,
                  sizeof(double) * static_cast<size_t>(c));
    }
    return true;
  }
  std::vector<int32_t> per_bracket(static_cast<size_t>(std::max(b, 1)));
  bracket_value_counts(r->bracket_value_ends, first_bracket, b, first_value, k, per_bracket.data());
  const double* coefficients = b > 0 ? r->bracket_coefficients + first_bracket : nullptr;
  return lrow_effect_columns(s, effect, r->values + first_value, used, coefficients,
                             per_bracket.data(), b, k, e, L + effect->first_column, 0, run) != 0;
}

}  // namespace

LBlock* lrows_from_coefficients(CoefListRequest* r) {
  ModelDescription* m = r->model;
  for (int32_t o = 0; o < r->occurrences; ++o) {
    const int32_t e = r->occurrence_effects != nullptr ? r->occurrence_effects[o] : -1;
    if (e < 0 || e >= m->effect_count || m->effects[e].column_count <= 0) return nullptr;
  }
  const int32_t p = m->column_count;
  auto* block = static_cast<LBlock*>(design_alloc(r->pool, sizeof(LBlock), true));
  block->model = m;
  block->rows = r->rows;
  if (r->rows > 0 && p > 0) {
    block->coefficients =
        static_cast<double*>(design_alloc(r->pool, 8 * int64_t{r->rows} * p, true));
  }
  if (r->occurrences == 0 || block->coefficients == nullptr) return block;

  const bool brackets = r->bracket_coefficients != nullptr;
  DesignState* s = m->constructed_count > 0 || brackets ? scratch_design_state(r) : nullptr;
  int32_t unfilled = 0;
  bool failed = false;
  int32_t o = 0;
  for (int32_t row = 0; row < r->rows && o < r->occurrences && !failed; ++row) {
    const int32_t in_row = r->row_ends != nullptr ? r->row_ends[row] : r->occurrences - o;
    double* L = block->coefficients + static_cast<int64_t>(row) * p;
    std::vector<char> named(static_cast<size_t>(m->effect_count), 0);
    for (int32_t i = 0; i < in_row && o < r->occurrences; ++i, ++o) {
      if (!write_occurrence(r, s, o, row, L, &named)) {
        failed = true;
        break;
      }
    }
    if (failed) break;
    if (r->fill != 0) unfilled += fill_row(m, named, L);
    // Rebase the caller's row ends past this row.
    if (r->row_ends != nullptr) {
      for (int32_t later = row + 1; later < r->rows; ++later) r->row_ends[later] -= in_row;
    }
  }
  release_scratch_design_state(r, s);
  if (failed) {
    pool_free(r->pool, block->coefficients);
    pool_free(r->pool, block);
    return nullptr;
  }
  if (unfilled > 0) wqMessageIssue(kMessageGroupLevelTexts, kMsgContainersUnfilled);
  return block;
}
