#include "qorhost/procs/korvel_design.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>

#include "design/design.h"
#include "host/parsed_names.h"
#include "host/services.h"
#include "modelbuild/driver.h"
#include "modelbuild/reader_setup.h"
#include "qorhost/ascii.h"
#include "qorhost/data/data_host.h"
#include "qorhost/session.h"

namespace qor {
namespace {

// Slots of the list node KORVEL puts first in its statement list while the
// model description is built: the continuous variables, the classification
// variables (both as variable numbers) and the written effects.
constexpr int32_t kSlotContinuous = 1;
constexpr int32_t kSlotClass = 2;
constexpr int32_t kSlotEffects = 3;
constexpr int32_t kListSlots = 4;

template <class T>
T* zeroed(Session& s, size_t count = 1) {
  void* p = s.task_pool()->allocate(static_cast<int64_t>(sizeof(T) * std::max<size_t>(count, 1)),
                                    kAllocZeroed);
  if (p == nullptr) {
    throw KorvelError("Out of memory while building the design of the model.");
  }
  return static_cast<T*>(p);
}

char* text_copy(Session& s, const std::string& text) {
  char* p = zeroed<char>(s, text.size() + 1);
  std::memcpy(p, text.data(), text.size());
  return p;
}

// Makes the group's first observation the next one read: the design's start
// callback, so that every pass of the model builder reads the current BY
// group only.
int32_t start_of_group(DesignState* state, ...) {
  auto* ds = reinterpret_cast<DataSetObject*>(state->source->data_set);
  ds->next = ds->group_start;
  ds->current = -1;
  ds->header.current_row = nullptr;
  ds->header.rows_read = 0;
  return 0;
}

void rewind_group(DesignState* state) { start_of_group(state); }

// The design's next-record callback: the next observation of the group
// becomes current; 0 at the group's end (which is no problem to report).
int32_t next_in_group(DesignState* state, ...) {
  ReadControl rc{};
  rc.data_set = state->source->data_set;
  return data_cursor_read(&rc) == 0 ? 1 : 0;
}

int32_t next_in_group_plain(DesignState* state) { return next_in_group(state); }

// The names an EFFECT statement defines (its first text), upper case, with
// the statement's position among the EFFECT statements.
std::vector<std::string> constructed_names(const StatementNode* first) {
  std::vector<std::string> names;
  for (const StatementNode* n = first; n != nullptr; n = n->next) {
    if (std::memcmp(n->keyword, "EFFECT ", 7) != 0) continue;
    std::string name;
    if (n->options != nullptr && n->slot_count > 1 && n->options[1].present != 0) {
      const auto* chunk = static_cast<const ParsedNameList*>(n->options[1].list);
      if (chunk != nullptr) {
        name.assign(reinterpret_cast<const char*>(chunk->names + 1), chunk->names[0]);
      }
    }
    names.push_back(upper_case(name));
  }
  return names;
}

int32_t position_of(const std::vector<std::string>& list, const std::string& name) {
  const std::string u = upper_case(name);
  for (size_t i = 0; i < list.size(); ++i) {
    if (upper_case(list[i]) == u) return static_cast<int32_t>(i);
  }
  return -1;
}

// Puts a node first in the task's statement list while it lives.
class FirstNode {
 public:
  FirstNode(StatementList* list, StatementNode* node) : list_(list) {
    if (list_ != nullptr) {
      saved_ = list_->first;
      node->next = saved_;
      list_->first = node;
    }
  }
  ~FirstNode() {
    if (list_ != nullptr) list_->first = saved_;
  }
  FirstNode(const FirstNode&) = delete;
  FirstNode& operator=(const FirstNode&) = delete;

 private:
  StatementList* list_;
  StatementNode* saved_ = nullptr;
};

std::string trimmed(const char* text, size_t width) {
  size_t n = 0;
  while (n < width && text[n] != '\0') ++n;
  while (n > 0 && text[n - 1] == ' ') --n;
  size_t b = 0;
  while (b < n && text[b] == ' ') ++b;
  return std::string(text + b, n - b);
}

ModelVariable* role_variable(Session& s, HostDataSet* ds, const std::string& name) {
  auto* v = zeroed<ModelVariable>(s);
  int32_t number = 0;
  if (wqVarFind(ds, name.c_str(), static_cast<int32_t>(name.size()), &number, 0) != 0 ||
      number <= 0) {
    throw KorvelError("The variable " + name + " is not in the data set.");
  }
  v->descriptor = zeroed<VariableDescriptor>(s);
  wqVarDescribe(ds, number, v->descriptor);
  return v;
}

// The column names the model builder gave, or names made from the effects'
// level tables when it gave none.
std::vector<std::string> column_names_of(const ModelDescription* m) {
  std::vector<std::string> names(static_cast<size_t>(std::max(m->column_count, 0)));
  if (m->column_names != nullptr) {
    const size_t width = m->column_name_width > 0 ? static_cast<size_t>(m->column_name_width) : 64;
    for (int32_t c = 0; c < m->column_count; ++c) {
      if (m->column_names[c] != nullptr) names[c] = trimmed(m->column_names[c], width);
    }
    return names;
  }
  for (int32_t j = 0; j < m->effect_count; ++j) {
    const ModelEffect& e = m->effects[j];
    const std::string base = e.name != nullptr ? trimmed(e.name, 256) : std::string();
    for (int32_t c = 0; c < e.column_count; ++c) {
      std::string name = base;
      if (e.column_levels != nullptr && e.class_count > 0 && e.tuple_width >= e.class_count) {
        const int32_t* tuple = e.column_levels + static_cast<int64_t>(c) * e.tuple_width +
                               (e.tuple_width - e.class_count);
        for (int32_t k = 0; k < e.class_count; ++k) {
          const ModelVariable& v = m->class_vars[e.class_members[k]];
          const int32_t level = tuple[k];
          if (level >= 0 && level < v.level_count && v.level_texts != nullptr) {
            name += " " + trimmed(v.level_texts[level], static_cast<size_t>(v.format_width));
          }
        }
      }
      const int32_t column = e.first_column + c;
      if (column >= 0 && column < m->column_count) names[column] = name;
    }
  }
  return names;
}

}  // namespace

KorvelDesign korvel_build_design(Session& s, DataSetObject* data, const KorvelModelSpec& spec) {
  HostDataSet* ds = &data->header;
  HostTask* task = s.main_task();
  const std::vector<std::string> constructed =
      constructed_names(task->statements != nullptr ? task->statements->first : nullptr);

  // Continuous variables: those the effects name that are neither
  // classification variables nor effects of EFFECT statements, in order of
  // first appearance. Classification variables: the CLASS list.
  std::vector<std::string> continuous;
  for (const std::string& e : spec.effects) {
    for (const std::string& v : korvel_effect_variables(e)) {
      if (position_of(spec.class_vars, v) >= 0 || position_of(constructed, v) >= 0 ||
          position_of(continuous, v) >= 0) {
        continue;
      }
      continuous.push_back(v);
    }
  }
  auto numbers_of = [&](const std::vector<std::string>& names) {
    auto* out = zeroed<int32_t>(s, names.size());
    for (size_t i = 0; i < names.size(); ++i) {
      out[i] = data->find(names[i]);
      if (out[i] <= 0) {
        throw KorvelError("The variable " + names[i] + " is not in the data set " +
                          data->full_name + ".");
      }
    }
    return out;
  };

  // The written effects: crossed members outside the parentheses, nesting
  // members inside; classification members and effects of EFFECT statements
  // by their reference, continuous members by their index.
  auto** specs = zeroed<EffectSpec*>(s, spec.effects.size());
  for (size_t i = 0; i < spec.effects.size(); ++i) {
    const std::string& text = spec.effects[i];
    const size_t paren = text.find('(');
    std::vector<int32_t> cont;
    std::vector<int32_t> crossed;
    std::vector<int32_t> nested;
    auto place = [&](const std::string& name, bool inside) {
      const int32_t k = position_of(spec.class_vars, name);
      const int32_t c = position_of(constructed, name);
      if (k >= 0) {
        (inside ? nested : crossed).push_back(k);
      } else if (c >= 0) {
        (inside ? nested : crossed).push_back(kEffectRefConstructedBase - c);
      } else {
        if (inside) {
          throw KorvelError("The effect " + text + " nests within " + name +
                            ", which is not a CLASS variable.");
        }
        cont.push_back(position_of(continuous, name));
      }
    };
    for (const std::string& v :
         korvel_effect_variables(paren == std::string::npos ? text : text.substr(0, paren))) {
      place(v, false);
    }
    if (paren != std::string::npos) {
      for (const std::string& v : korvel_effect_variables(text.substr(paren))) place(v, true);
    }
    auto* e = zeroed<EffectSpec>(s);
    e->name = text_copy(s, text);
    e->name_length = static_cast<int32_t>(text.size());
    auto list = [&](const std::vector<int32_t>& from, int32_t* count, int32_t** to) {
      *count = static_cast<int32_t>(from.size());
      if (!from.empty()) {
        *to = zeroed<int32_t>(s, from.size());
        std::copy(from.begin(), from.end(), *to);
      }
    };
    list(cont, &e->cont_count, &e->cont);
    list(crossed, &e->crossed_count, &e->crossed);
    list(nested, &e->nested_count, &e->nested);
    specs[i] = e;
  }

  // The list node: keyword of the procedure, the two variable lists and the
  // written effects.
  auto* node = zeroed<StatementNode>(s);
  std::memset(node->keyword, ' ', sizeof node->keyword);
  std::memcpy(node->keyword, "KORVEL", 6);
  node->options = zeroed<StatementOptionSlot>(s, kListSlots);
  node->slot_count = kListSlots;
  auto int_list = [&](int32_t slot, const std::vector<std::string>& names) {
    StatementOptionSlot& o = node->options[slot];
    o.present = kSlotPresent;
    o.kind = kSlotIntList;
    o.count = static_cast<int32_t>(names.size());
    o.list = numbers_of(names);
  };
  int_list(kSlotContinuous, continuous);
  int_list(kSlotClass, spec.class_vars);
  StatementOptionSlot& effects = node->options[kSlotEffects];
  effects.present = kSlotPresent;
  effects.count = static_cast<int32_t>(spec.effects.size());
  effects.list = specs;

  KorvelDesign out;
  ModelDescription* m = zeroed<ModelDescription>(s);
  m->formatted_width_setting = -1;
  int32_t status = 0;
  {
    FirstNode first(task->statements, node);
    status = ce_define_effects(m, ds, kSlotContinuous, kSlotClass, node->options, kSlotEffects,
                               spec.no_intercept ? 1 : 0, 0);
  }
  if (status != 0) {
    throw KorvelError(
        "The model cannot be built from the CLASS, MODEL and EFFECT statements. Nothing was "
        "fitted or stored.");
  }
  // Continuous variables enter the design as they are, not standardized.
  m->coding_flags |= kCodingNoStandardize;
  // An effect without classification members has one level combination.
  // The levelization counts combinations only when the model has
  // classification variables; without any, this count is the layout's.
  for (int32_t j = 0; j < m->effect_count; ++j) {
    if (m->effects[j].class_count == 0) m->effects[j].distinct_count = 1;
  }

  auto* source = zeroed<ObservationSource>(s);
  source->data_set = ds;
  source->pool = &s.task_pool()->header;
  DesignState* state = zeroed<DesignState>(s);
  state->source = source;
  state->model = m;
  state->responses = role_variable(s, ds, spec.response);
  state->response_count = 1;
  if (!spec.weight.empty()) {
    state->weight_vars = role_variable(s, ds, spec.weight);
    state->weight_count = 1;
  }
  if (!spec.frequency.empty()) state->freq_var = role_variable(s, ds, spec.frequency);
  state->start_entry = reinterpret_cast<void*>(&start_of_group);
  state->data_rewind = &rewind_group;
  state->next_record_entry = reinterpret_cast<void*>(&next_in_group);
  state->data_next = &next_in_group_plain;

  status = zlev(state);
  if (status != 0) {
    std::string why;
    switch (status) {
      case 1:
        why =
            "a classification variable has no levels, or a continuous variable no value, among "
            "the observations";
        break;
      case 2:
        why = "a reference level is not a level of its variable";
        break;
      default:
        why = "the data pass of the model's effects failed";
        break;
    }
    throw KorvelError("The design of the model cannot be built: " + why +
                      ". Nothing was fitted or stored.");
  }
  out.state = state;
  out.model = m;
  out.column_names = column_names_of(m);
  for (int32_t k = 0; k < m->class_var_count; ++k) {
    const ModelVariable& v = m->class_vars[k];
    KorvelClassLevels c;
    c.name = v.descriptor != nullptr && v.descriptor->name != nullptr
                 ? std::string(v.descriptor->name, static_cast<size_t>(v.descriptor->name_length))
                 : spec.class_vars[static_cast<size_t>(k)];
    for (int32_t i = 0; i < v.level_count && v.level_texts != nullptr; ++i) {
      c.levels.push_back(trimmed(v.level_texts[i], static_cast<size_t>(v.format_width)));
    }
    out.classes.push_back(std::move(c));
  }
  return out;
}

void korvel_release_design(KorvelDesign* design) {
  DesignState* state = design->state;
  if (state == nullptr) return;
  auto release = [](void** slot) {
    if (*slot != nullptr) wqThunkFree(*slot);
    *slot = nullptr;
  };
  // The start and next-record entries are KORVEL's own functions, not
  // entries the builder made.
  void* fetch = reinterpret_cast<void*>(state->fetch_entry);
  release(&fetch);
  state->fetch_entry = nullptr;
  release(&state->level_hook_entry);
  for (void*& entry : state->row_fetch_entries) release(&entry);
  for (void*& entry : state->crossprod.callbacks) release(&entry);
  design->state = nullptr;
}

KorvelRows korvel_design_rows(const KorvelDesign& design, DataSetObject* ds,
                              const KorvelModelSpec& spec, const std::vector<char>& used) {
  DesignState* state = design.state;
  const ModelDescription* m = design.model;
  KorvelRows rows;
  rows.columns = m->column_count;
  rows.start.push_back(0);
  const DataColumn& response = ds->columns[static_cast<size_t>(ds->find(spec.response) - 1)];
  const DataColumn* weight =
      spec.weight.empty() ? nullptr : &ds->columns[static_cast<size_t>(ds->find(spec.weight) - 1)];
  const DataColumn* freq = spec.frequency.empty()
                               ? nullptr
                               : &ds->columns[static_cast<size_t>(ds->find(spec.frequency) - 1)];
  auto value_of = [&](const DataColumn& c) {
    double v;
    std::memcpy(&v, ds->row(ds->current) + c.offset, sizeof v);
    return v;
  };
  using FetchFn = int32_t (*)(DesignState*, double*);
  using NextFn = int32_t (*)(DesignState*, ...);
  auto fetch = reinterpret_cast<FetchFn>(state->row_fetch_entries[0]);
  auto next = reinterpret_cast<NextFn>(state->next_record_entry);
  if (fetch == nullptr || next == nullptr) {
    throw KorvelError("The design of the model has no row fetch. Nothing was fitted or stored.");
  }
  std::vector<double> x(static_cast<size_t>(std::max(m->column_count, 1)));
  start_of_group(state);
  while (next(state) != 0) {
    const int64_t i = ds->current;
    ++rows.rows_read;
    const double f = freq != nullptr ? value_of(*freq) : 1.0;
    if (std::isfinite(f)) rows.freq_read += f;
    double y = 0;
    if (i < 0 || !used[static_cast<size_t>(i)] || fetch(state, &y) == 0) continue;
    design_fill_row(state, state->inputs, state->levels, x.data());
    for (int32_t c = 0; c < m->column_count; ++c) {
      if (x[c] != 0.0) {
        rows.index.push_back(c);
        rows.value.push_back(x[c]);
      }
    }
    rows.start.push_back(static_cast<int64_t>(rows.index.size()));
    rows.y.push_back(value_of(response));
    rows.w.push_back(weight != nullptr ? value_of(*weight) : 1.0);
    rows.f.push_back(f);
  }
  return rows;
}

}  // namespace qor
