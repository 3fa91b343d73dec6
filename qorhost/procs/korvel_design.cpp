#include "qorhost/procs/korvel_design.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "design/design.h"
#include "host/missing.h"
#include "host/services.h"
#include "modelbuild/driver.h"
#include "modelbuild/reader_setup.h"
#include "modelbuild/row_utilities.h"
#include "numeric/vector_kernels.h"
#include "qorhost/ascii.h"
#include "qorhost/data/data_host.h"
#include "qorhost/parser/model_binding.h"
#include "qorhost/procs/korvel_rows.h"
#include "qorhost/session.h"

namespace qor {
namespace {

template <class T>
T* zeroed(Session& s, size_t count = 1) {
  void* p = s.task_pool()->allocate(static_cast<int64_t>(sizeof(T) * std::max<size_t>(count, 1)),
                                    kAllocZeroed);
  if (p == nullptr) {
    throw KorvelError("Out of memory while building the design of the model.");
  }
  return static_cast<T*>(p);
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
  // The labels read best in a table ("supp*dose OJ D0.5"); the short column
  // names serve where there are no labels.
  char** texts = m->column_labels != nullptr ? m->column_labels : m->column_names;
  if (texts != nullptr) {
    const int32_t w = texts == m->column_labels ? m->column_label_width : m->column_name_width;
    const size_t width = w > 0 ? static_cast<size_t>(w) : 256;
    for (int32_t c = 0; c < m->column_count; ++c) {
      if (texts[c] != nullptr) names[c] = trimmed(texts[c], width);
    }
    // A classification effect's labels name only its levels: the effect's
    // name goes first, as in "supp*dose OJ * D0.5", whatever the level texts
    // (a level "grpA" of grp is "grp grpA").
    for (int32_t j = 0; j < m->effect_count; ++j) {
      const ModelEffect& e = m->effects[j];
      if (e.class_count == 0 || e.name == nullptr) continue;
      const std::string effect = trimmed(e.name, 256);
      for (int32_t c = e.first_column; c < e.first_column + e.column_count; ++c) {
        if (c >= 0 && c < m->column_count) {
          names[c] = names[c].empty() ? effect : effect + " " + names[c];
        }
      }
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

ModelBinding korvel_bind_model(Session& s, DataSetObject* data) {
  const parser::ZeroedAllocator allocate = [&s](size_t bytes) -> void* {
    return s.task_pool()->allocate(static_cast<int64_t>(std::max<size_t>(bytes, 1)), kAllocZeroed);
  };
  HostTask* task = s.main_task();
  ModelBinding binding = bind_model_statements(
      task->statements != nullptr ? task->statements->first : nullptr, &data->header, allocate);
  if (!binding.error.empty()) throw KorvelError(binding.error);
  if (binding.model == nullptr) throw KorvelError("PROC KORVEL needs a MODEL statement.");
  return binding;
}

KorvelDesign korvel_build_design(Session& s, DataSetObject* data, const KorvelModelSpec& spec,
                                 const ModelBinding& binding, bool threaded) {
  HostDataSet* ds = &data->header;
  KorvelDesign out;
  ModelDescription* m = zeroed<ModelDescription>(s);
  m->formatted_width_setting = -1;
  if (ce_define_effects(m, ds, kBoundContinuousSlot, kBoundClassSlot, binding.model->options,
                        kBoundEffectsSlot, spec.no_intercept ? 1 : 0,
                        binding.full_rank ? 1 : 0) != 0) {
    throw KorvelError(
        "The model cannot be built from the CLASS, MODEL and EFFECT statements. Nothing was "
        "fitted or stored.");
  }
  apply_class_settings(m, binding);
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
  state->threads = threaded ? 1 : 0;
  state->responses = role_variable(s, ds, spec.response);
  state->response_count = 1;
  if (!spec.weight.empty()) {
    state->weight_vars = role_variable(s, ds, spec.weight);
    state->weight_count = 1;
  }
  if (!spec.frequency.empty()) state->freq_var = role_variable(s, ds, spec.frequency);
  // The design's offset and trials variables: the fetch reads them with each
  // observation, leaves out one where either is missing, and the stored
  // model names them.
  if (!spec.offset.empty()) state->offset_var = role_variable(s, ds, spec.offset);
  if (!spec.trials.empty()) state->trials_var = role_variable(s, ds, spec.trials);
  state->start_entry = reinterpret_cast<void*>(&start_of_group);
  state->data_rewind = &rewind_group;
  state->next_record_entry = reinterpret_cast<void*>(&next_in_group);
  state->data_next = &next_in_group_plain;

  int32_t status = 0;
  try {
    status = zlev(state);
  } catch (...) {
    // An error that ends the step inside the model building (no memory,
    // say) leaves the levelization's worker threads waiting on events in
    // pools the step's end destroys: they stop first.
    design_state_release(state, 0x40);
    throw;
  }
  // The levelization's worker threads are done once the layout stands: they
  // stop here rather than wait beside the design-row pass and the fit.
  design_state_release(state, 0x40);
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
    // In a BY group the groups before it were fitted: only the store is
    // certain to be left unwritten.
    const std::string& group = data->by_line;
    throw KorvelError(
        "The design of the model cannot be built" +
        (group.empty() ? std::string() : " for " + group) + ": " + why +
        (group.empty() ? ". Nothing was fitted or stored." : ". Nothing was stored."));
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
                              const KorvelModelSpec& spec, const std::vector<char>& used,
                              const KorvelRowThreads& threads) {
  DesignState* state = design.state;
  using FetchFn = int32_t (*)(DesignState*, double*);
  using NextFn = int32_t (*)(DesignState*, ...);
  auto fetch = reinterpret_cast<FetchFn>(state->row_fetch_entries[0]);
  auto next = reinterpret_cast<NextFn>(state->next_record_entry);
  if (fetch == nullptr || next == nullptr) {
    throw KorvelError("The design of the model has no row fetch. Nothing was fitted or stored.");
  }
  const int64_t group_rows = ds->group_end - ds->group_start;
  if (threads.threads > 1 && group_rows >= std::max<int64_t>(threads.threaded_from, 2)) {
    // The design state's readers are made by its first fetch, unless the
    // levelization read through them: a levelization on worker threads does
    // not. One fetch of the group's first used observation makes them, so
    // that the threads can copy them; the walk reads that row again.
    if (!korvel_rows_threadable(design)) {
      start_of_group(state);
      while (next(state) != 0) {
        const int64_t i = ds->current;
        double y = 0;
        if (i >= 0 && used[static_cast<size_t>(i)]) {
          fetch(state, &y);
          break;
        }
      }
    }
    if (korvel_rows_threadable(design)) {
      return korvel_threaded_rows(design, ds, spec, used, threads.threads,
                                  std::max<int64_t>(threads.block_rows, 1));
    }
  }
  const ModelDescription* m = design.model;
  KorvelRows rows;
  rows.columns = m->column_count;
  rows.start.push_back(0);
  rows.value_start.push_back(0);
  const KorvelRoleColumns roles = korvel_role_columns(ds, spec);
  const DataColumn& response = *roles.response;
  const DataColumn* weight = roles.weight;
  const DataColumn* freq = roles.freq;
  auto value_of = [&](const DataColumn& c) {
    double v;
    std::memcpy(&v, ds->row(ds->current) + c.offset, sizeof v);
    return v;
  };
  std::vector<double> x(static_cast<size_t>(std::max(m->column_count, 1)));
  const bool by_level_index = design_row_by_level_index(state);
  const auto usable = static_cast<size_t>(std::count(used.begin(), used.end(), char{1}));
  korvel_reserve_rows(rows, usable, weight != nullptr, freq != nullptr, m->effect_count);
  rows.sums.start(state);
  std::vector<double> z(static_cast<size_t>(std::max(m->cont_var_count, 1)));
  start_of_group(state);
  while (next(state) != 0) {
    const int64_t i = ds->current;
    ++rows.rows_read;
    // A frequency counts by its integer part.
    const double f = freq != nullptr ? std::trunc(value_of(*freq)) : 1.0;
    if (f > 0 && std::isfinite(f)) rows.freq_read += f;
    double y = 0;
    if (i < 0 || !used[static_cast<size_t>(i)] || fetch(state, &y) == 0) continue;
    if (state->offset_var != nullptr) rows.offset.push_back(state->offset_var->value);
    if (state->trials_var != nullptr) rows.trials.push_back(state->trials_var->value);
    // The continuous inputs as the fetch left them, before the row is made.
    std::copy_n(state->inputs, m->cont_var_count, z.data());
    const size_t index_from = rows.index.size();
    const size_t value_from = rows.value.size();
    korvel_keep_design_row(state, by_level_index, x.data(), rows.index, rows.value);
    rows.sums.add(
        z.data(), weight != nullptr ? value_of(*weight) : 1.0, rows.index.data() + index_from,
        static_cast<int64_t>(rows.index.size() - index_from), rows.value.data() + value_from);
    rows.start.push_back(static_cast<int64_t>(rows.index.size()));
    rows.value_start.push_back(static_cast<int64_t>(rows.value.size()));
    rows.y.push_back(value_of(response));
    if (weight != nullptr) rows.w.push_back(value_of(*weight));
    if (freq != nullptr) rows.f.push_back(f);
  }
  return rows;
}

void KorvelDataSums::start(const DesignState* state) {
  const ModelDescription* m = state->model;
  kept = m->cont_var_count > 0 && m->effect_count > 0 && state->freq_var == nullptr &&
         m->freq_var == nullptr;
  complete = kept;
  weighted_rows = state->weight_vars != nullptr && state->weight_count > 0;
  weight_total = 0;
  rows = 0;
  if (!kept) return;
  columns.assign(static_cast<size_t>(std::max(m->column_count, 1)), 0.0);
  weighted.assign(static_cast<size_t>(m->cont_var_count), 0.0);
  unweighted.assign(static_cast<size_t>(m->cont_var_count), 0.0);
}

void KorvelDataSums::add(const double* z, double weight, const int32_t* index, int64_t count,
                         const double* values) {
  if (!complete) return;
  // A weight the pass would not use leaves the row out of its sums: the
  // sums no longer stand for it.
  if (weighted_rows && (std::isnan(weight) || !(weight > 0.0))) {
    complete = false;
    return;
  }
  const double h = weighted_rows ? weight : 1.0;
  const auto n = static_cast<int32_t>(weighted.size());
  vec_axpy_into(weighted.data(), weighted.data(), z, n, h);
  weight_total += h;
  vec_axpy_into(unweighted.data(), unweighted.data(), z, n, 1.0);
  rows += 1.0;
  // The pass adds the whole row once: a column the row does not set adds 0,
  // which leaves its sum as it is (a sum is never -0), and 1 times a value
  // is the value, so only the columns the row sets are added.
  for (int64_t k = 0; k < count; ++k) {
    const int32_t c = index[k];
    if (c >= 0) {
      columns[static_cast<size_t>(c)] += 1.0;
    } else {
      columns[static_cast<size_t>(-c - 1)] += *values++;
    }
  }
}

void KorvelDataSums::means(DesignState* state, std::vector<double>* continuous,
                           std::vector<double>* continuous_unweighted,
                           std::vector<double>* effects) const {
  const auto divided = [](const std::vector<double>& sums, double total, std::vector<double>* out) {
    *out = sums;
    const auto n = static_cast<int32_t>(out->size());
    if (total > 0.0) {
      vec_scale(out->data(), out->data(), n, 1.0 / total);
    } else {
      std::fill(out->begin(), out->end(), missing::ordinary());
    }
  };
  divided(weighted, weight_total, continuous);
  divided(unweighted, rows, continuous_unweighted);
  const ModelDescription* m = state->model;
  effects->assign(static_cast<size_t>(std::max(m->effect_count, 1)), 0.0);
  if (rows > 0.0) {
    design_effect_means(state, columns.data(), effects->data(), nullptr, 1.0 / rows);
  } else {
    std::fill(effects->begin(), effects->end(), missing::ordinary());
  }
}

int32_t KorvelRows::row(int64_t i, int32_t* columns_out, double* values_out) const {
  const int64_t b = start[static_cast<size_t>(i)];
  const int64_t e = start[static_cast<size_t>(i) + 1];
  const double* v = value.data() + value_start[static_cast<size_t>(i)];
  for (int64_t k = b; k < e; ++k) {
    const int32_t c = index[static_cast<size_t>(k)];
    columns_out[k - b] = c >= 0 ? c : -c - 1;
    values_out[k - b] = c >= 0 ? 1.0 : *v++;
  }
  return static_cast<int32_t>(e - b);
}

}  // namespace qor
