// The levelization driver: turns a model bound to a data set into one that
// produces design rows. It levelizes the data when levels or centres are
// missing, finds the level combinations every effect meets in the data
// (serially, or on the worker threads of the levelization), runs the data
// pass of the constructed effects, lays out, names and labels the design
// columns and binds the design-row and crossproduct callbacks.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "design/class_value_memo.h"
#include "design/design.h"
#include "engine/kernel/memory.h"
#include "engine/kernel/pool.h"
#include "engine/kernel/text.h"
#include "engine/kernel/ztree.h"
#include "host/binding.h"
#include "host/message_numbers.h"
#include "host/missing.h"
#include "host/services.h"
#include "modelbuild/column_labels.h"
#include "modelbuild/design_rows.h"
#include "modelbuild/driver.h"
#include "modelbuild/levelize.h"
#include "modelbuild/reader_setup.h"
#include "modelbuild/row_utilities.h"
#include "modelbuild/zlev_internal.h"
#include "numeric/puddles.h"

namespace {

using StartEntryFn = int32_t (*)(DesignState*, ...);
using NextEntryFn = int32_t (*)(DesignState*, ...);

// Offset of the key of a combination record: the level indices follow the
// tree header.
constexpr int32_t kCombinationKeyOffset = 24;
// Name records of the unique-name pass: header, clash counter, text.
constexpr int32_t kNameCounterOffset = 24;
constexpr int32_t kNameTextOffset = 28;

HostTaskPool* task_pool() {
  HostTask* task = host_current_task();
  return task != nullptr ? task->task_pool : nullptr;
}

// Makes function the host-callable entry in slot, releasing what the slot
// held before.
void set_entry(void** slot, void* function) {
  if (*slot != nullptr) {
    wqThunkFree(*slot);
    *slot = nullptr;
  }
  wqThunkCreate(function, slot, task_pool(), host_module_handle());
}

template <class T>
T* take(HostPool* pool, int64_t count) {
  return static_cast<T*>(
      design_alloc(pool, static_cast<int64_t>(sizeof(T)) * std::max<int64_t>(count, 1), true));
}

HostDataSet* data_set_of(const DesignState* s) {
  return s->source != nullptr ? s->source->data_set : nullptr;
}

bool tolerant(const ModelDescription* m) { return (m->weight_flags & kWeightTolerant) != 0; }
bool full_rank(const ModelDescription* m) { return (m->coding_flags & kCodingFullRank) != 0; }

// --- the callbacks of the levelization context ------------------------------------------

DesignState* state_of(LevelizeContext* c) { return static_cast<DesignState*>(c->subject); }

int32_t levelize_record_forward(LevelizeContext* c, ModelDescription* /*model*/) {
  DesignState* s = state_of(c);
  return reinterpret_cast<NextEntryFn>(s->next_record_entry)(s);
}

// Fetches the continuous values and the raw (and, when wanted, the formatted)
// classification values of the current observation into the context, then
// the frequency into the model.
int32_t levelize_fetch_class_values(LevelizeContext* c, ModelDescription* model) {
  DesignState* s = state_of(c);
  int32_t r = 0;
  if (s->class_values_wanted != 0) {
    r = s->fetch_entry(s, "zcub", c->continuous_values, c->formatted, c->raw_numeric,
                       c->raw_character);
  } else {
    r = s->fetch_entry(s, "zub", c->continuous_values, c->raw_numeric, c->raw_character);
  }
  if (r == 0) return 0;
  if (model->freq_var != nullptr) return s->fetch_entry(s, "f", &model->current_freq) != 0 ? 1 : 0;
  return 1;
}

// Fetches the formatted classification values of the current observation
// into the context, for a reading that asked the fetch for raw values only;
// the state's byte takes the context's, so that the later fetches deliver the
// formatted values when the reading wants them with every observation.
int32_t levelize_fetch_formatted(LevelizeContext* c, ModelDescription* /*model*/) {
  DesignState* s = state_of(c);
  s->class_values_wanted = c->formatted_wanted;
  return s->fetch_entry(s, "c", c->formatted);
}

// The caller's level hook, filling the context's per-variable flags.
int32_t level_hook_forward(LevelizeContext* c) {
  DesignState* s = state_of(c);
  s->class_relevance(c->inclusion, s->model->relevance_context);
  return 1;
}

void release_context(LevelizeContext* c) {
  if (c->filter != nullptr) {
    wqThunkFree(c->filter);
    c->filter = nullptr;
  }
  levelize_context_destroy(c);
}

// --- steps of the driver ------------------------------------------------------------------

// Members of a multimember effect must agree on whether a missing value is a
// level.
void check_multimember_missing(const ModelDescription* m) {
  for (int32_t c = 0; c < m->constructed_count; ++c) {
    const ConstructedEffectVar& ce = m->constructed[c];
    if (ce.kind != kConstructedMM || ce.classCount <= 0) continue;
    int32_t with = 0;
    for (int32_t k = 0; k < ce.classCount; ++k) {
      if (m->class_vars[ce.classMembers[k]].missing_is_level != 0) ++with;
    }
    if (with != 0 && with != ce.classCount) {
      wqMessageIssue(kMessageGroupModelBuild, kMsgMultimemberMissingMixed, ce.nameLength,
                     ce.name != nullptr ? ce.name : "");
      wqErrorRaise(kHostErrorStatement, 0);
    }
  }
}

void clear_standardization(StandardizationInfo* info, int32_t n) {
  if (info == nullptr || n <= 0) return;
  if (info->centered_sums != nullptr) std::fill(info->centered_sums, info->centered_sums + n, 0.0);
  if (info->centered_squares != nullptr) {
    std::fill(info->centered_squares, info->centered_squares + n, 0.0);
  }
}

void rebind(HostDataSet* ds, ModelVariable* v) {
  if (v == nullptr || v->descriptor == nullptr || v->descriptor->var_number < 0) return;
  VariableDescriptor* d = v->descriptor;
  wqVarFind(ds, d->name, static_cast<int32_t>(d->name_length), &d->var_number, 0);
}

// The reference level given as text must be one of the levels found. Both
// texts are compared left-justified (unless the variable keeps its texts as
// they stand), trailing blanks not counting.
bool reference_text_found(LevelizeContext* c, const ModelVariable& v, int32_t j) {
  const char* given = v.reference_text != nullptr ? v.reference_text : "";
  const int32_t given_length = v.reference_text_length > 0
                                   ? v.reference_text_length
                                   : static_cast<int32_t>(std::strlen(given));
  std::vector<char> ref(static_cast<size_t>(std::max(given_length, 1)), ' ');
  std::memcpy(ref.data(), given, static_cast<size_t>(given_length));
  if (v.texts_as_stored == 0) text_justify(ref.data(), given_length, 'l', nullptr, nullptr);
  const int32_t ref_length = text_trimmed_length(ref.data(), given_length);
  const int32_t width = v.format_width;
  std::vector<char> text(static_cast<size_t>(std::max(width, 1)), ' ');
  auto* root = reinterpret_cast<ZtreeNode*>(c->level_indexes[j]);
  bool found = false;
  int32_t visited = 0;
  for (ZtreeNode* n = ZTREORD(root); n != nullptr && visited < c->level_counts[j];
       n = ZTREORD(root), ++visited) {
    const auto* node = reinterpret_cast<const LevelIndexNode*>(n);
    std::memcpy(text.data(), node->formatted, static_cast<size_t>(width));
    if (v.texts_as_stored == 0) text_justify(text.data(), width, 'l', nullptr, nullptr);
    const int32_t length = text_trimmed_length(text.data(), width);
    if (length == ref_length &&
        (length == 0 || std::memcmp(text.data(), ref.data(), static_cast<size_t>(length)) == 0)) {
      found = true;
      break;
    }
  }
  ztree_walk_end(root);
  return found;
}

// Levels, reference levels and centres from the data. 0, or 2 when a
// reference level given as text is not a level.
int32_t levelize_model(DesignState* s) {
  ModelDescription* m = s->model;
  HostDataSet* ds = data_set_of(s);
  HostPool* pool = s->source->pool;
  LevelizeContext* c = levelize_context_create(ds, m);
  if (c == nullptr) {
    engine_out_of_memory_without_context();
  }
  set_entry(&c->start, reinterpret_cast<void*>(&levelize_start_forward));
  set_entry(&c->read_next, reinterpret_cast<void*>(&levelize_record_forward));
  set_entry(&c->bind, reinterpret_cast<void*>(&levelize_fetch_class_values));
  set_entry(&c->format, reinterpret_cast<void*>(&levelize_fetch_formatted));
  if (s->class_relevance != nullptr) {
    set_entry(&c->filter, reinterpret_cast<void*>(&level_hook_forward));
  }

  const int32_t forced = threads_test_switch("zlev", 4);
  if (forced > 0) {
    s->threads = 1;
  } else if (forced == 0) {
    s->threads = 0;
  }
  int32_t threaded = 0;
  // The threads' set-up reads the data set through the context's subject;
  // the reading then goes through the design state.
  if (s->threads == 1) threaded = levelize_threads_setup(s, c);
  c->subject = s;
  // The workers read whole records when the reading of an observation needs
  // nothing of the reading thread and the model counts the state's frequency.
  LevelizeThreads* t = s->levelize_threads;
  if (threaded == 1 && t != nullptr) {
    t->record_state =
        zlev_detail::records_readable(s) && m->freq_var == s->freq_var ? s : nullptr;
  }
  if (threaded != 1 && ds != nullptr) {
    for (int32_t j = 0; j < m->class_var_count; ++j) {
      const VariableDescriptor* d = m->class_vars[j].descriptor;
      if (d != nullptr && d->var_number > 0)
        wqVarsRequest(ds, kRequestFormatted, &d->var_number, 1);
    }
  }
  levelize_read_data(ds, c, m);
  if (t != nullptr) t->record_state = nullptr;
  if (c->threads != nullptr && c->threads->workers == 0) s->threads = 0;

  for (int32_t j = 0; j < m->class_var_count; ++j) {
    ModelVariable& v = m->class_vars[j];
    if (v.reference_code_saved != 0) {
      v.reference_code = v.reference_code_saved;
    } else {
      v.reference_code_saved = v.reference_code;
    }
    if (v.reference_code == -3 && c->level_counts[j] > 0 && !reference_text_found(c, v, j)) {
      const VariableDescriptor* d = v.descriptor;
      wqMessageIssue(kMessageGroupDesign, kMsgReferenceLevelUnknown,
                     d != nullptr ? static_cast<int32_t>(d->name_length) : 0,
                     d != nullptr ? d->name : "");
      m->worst_status = std::max(m->worst_status, kHostErrorStoreMismatch);
      release_context(c);
      return 2;
    }
  }
  for (int32_t j = 0; j < m->class_var_count; ++j) {
    ModelVariable& v = m->class_vars[j];
    if (c->level_counts[j] > 0) {
      v.level_count = build_level_table(pool, c, m, j, &v.level_texts);
    } else {
      v.level_count = 0;
    }
  }
  for (int32_t j = 0; j < m->cont_var_count; ++j) {
    ModelVariable& v = m->cont_vars[j];
    v.centring_status = numeric_midrange(pool, c, m, j, &v.centre);
    v.smallest = c->minima[j];
    v.largest = c->maxima[j];
    if (v.centring_status == 0) {
      // Never seen in a usable observation: the variable has no centre.
      v.centre = missing::ordinary();
      v.scale = missing::ordinary();
      v.smallest = missing::ordinary();
      v.largest = missing::ordinary();
    }
  }
  release_context(c);
  return 0;
}

// The reading buffers of the design state.
void make_reading_buffers(DesignState* s) {
  ModelDescription* m = s->model;
  HostPool* pool = s->source->pool;
  s->inputs = take<double>(pool, m->cont_var_count);
  s->levels = take<int32_t>(pool, m->class_var_count);
  s->role_level_links = take<int32_t*>(pool, s->response_count);
  s->response_level_slots = s->role_level_links;
  bind_role_levels(s);
  s->class_texts = take<char*>(pool, m->class_var_count);
  int32_t largest = 0;
  for (int32_t j = 0; j < m->class_var_count; ++j) {
    const ModelVariable& v = m->class_vars[j];
    s->class_texts[j] = static_cast<char*>(design_alloc(pool, std::max(v.format_width, 1), false));
    std::memset(s->class_texts[j], ' ', static_cast<size_t>(std::max(v.format_width, 1)));
    largest = std::max(largest, v.level_count);
  }
  s->coding_scratch_size = largest;
  s->coding_scratch = take<double>(pool, largest);
  // The design's passes read each distinct classification value once.
  class_value_memo_free(pool, s->class_value_memo);
  s->class_value_memo = class_value_memo_create(s, pool);
}

}  // namespace

// --- the combination pass -----------------------------------------------------------------

namespace zlev_detail {

void write_combination_key(const ModelEffect& e, const int32_t* levels, int32_t* key) {
  int32_t k = 0;
  for (int32_t i = 0; i < e.nested_count; ++i) key[k++] = levels[e.nested_members[i]];
  for (int32_t i = 0; i < e.crossed_count; ++i) key[k++] = levels[e.crossed_members[i]];
}

bool key_has_negative(const int32_t* key, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    if (key[i] < 0) return true;
  }
  return false;
}

CombinationInsert insert_combination(CombinationScratch& cs, int32_t e, const int32_t* key) {
  const ModelEffect& effect = cs.model->effects[e];
  const int32_t members = effect.class_count;
  if (cs.spares[e] == nullptr) {
    cs.spares[e] = static_cast<ZtreeNode*>(design_alloc(cs.pool, 4 * int64_t{members} + 28, true));
  }
  ZtreeNode* record = cs.spares[e];
  std::memcpy(reinterpret_cast<char*>(record) + kCombinationKeyOffset, key,
              4 * static_cast<size_t>(members));
  ZtreeNode* held =
      ztrebld(&cs.roots[e], record, 4 * members, kCombinationKeyOffset, &compare_int_arrays);
  if (held != record) return CombinationInsert::kKnown;
  cs.spares[e] = nullptr;
  ++cs.model->effects[e].distinct_count;
  return CombinationInsert::kNew;
}

}  // namespace zlev_detail

namespace {

using zlev_detail::CombinationScratch;

// The plain pass: every usable observation's level combinations.
void plain_combination_pass(DesignState* s, CombinationScratch& cs) {
  ModelDescription* m = s->model;
  for (int32_t e = 0; e < m->effect_count; ++e) m->effects[e].level_table = nullptr;
  std::vector<int32_t> key(static_cast<size_t>(std::max(m->class_var_count, 1)));
  zlev_detail::SeenCombinations seen(m);
  reinterpret_cast<StartEntryFn>(s->start_entry)(s);
  const auto next = reinterpret_cast<NextEntryFn>(s->next_record_entry);
  while (next(s) != 0) {
    const uint32_t flags = design_fetch_observation(s, cs.roles, cs.weight, cs.frequency);
    if (!tolerant(m) && (flags & ~(kObsUnmatchedClass | kObsMembersAllMissing)) != 0) continue;
    int32_t k = 0;
    for (int32_t e = 0; e < m->effect_count; ++e) {
      const ModelEffect& effect = m->effects[e];
      if (effect.class_count == 0) continue;
      const int32_t this_effect = k++;
      zlev_detail::write_combination_key(effect, s->levels, key.data());
      if (tolerant(m) && zlev_detail::key_has_negative(key.data(), effect.class_count)) continue;
      // A combination met before is in the tree already.
      if (seen.met(this_effect, key.data())) continue;
      zlev_detail::insert_combination(cs, e, key.data());
    }
  }
}

}  // namespace

void zlev_detail::collect_combinations(DesignState* s, CombinationScratch& cs, bool tables_ready) {
  ModelDescription* m = s->model;
  if (tables_ready && threaded_combination_pass(s, cs)) return;
  if (tables_ready) {
    // A worker failed: what was merged may miss combinations. Start over
    // without threads.
    for (int32_t e = 0; e < m->effect_count; ++e) {
      m->effects[e].distinct_count = m->effects[e].class_count == 0 ? 1 : 0;
      cs.roots[e] = nullptr;
    }
  }
  plain_combination_pass(s, cs);
}

namespace {

// Each effect's combinations in key order become its combinations table,
// crossed members' levels first in each row.
void fill_combination_tables(DesignState* s, CombinationScratch& cs) {
  ModelDescription* m = s->model;
  HostPool* pool = s->source->pool;
  for (int32_t e = 0; e < m->effect_count; ++e) {
    ModelEffect& effect = m->effects[e];
    if (effect.class_count == 0) continue;
    const int32_t members = effect.class_count;
    effect.level_table = static_cast<int32_t*>(design_alloc(
        pool, 4 * std::max<int64_t>(int64_t{members} * effect.distinct_count, 1), true));
    int32_t* row = effect.level_table;
    ZtreeNode* root = cs.roots[e];
    int32_t rows = 0;
    for (ZtreeNode* n = ZTREORD(root); n != nullptr; n = ZTREORD(root)) {
      if (rows == effect.distinct_count) {
        ztree_walk_end(root);
        break;
      }
      const auto* key = reinterpret_cast<const int32_t*>(reinterpret_cast<const char*>(n) +
                                                         kCombinationKeyOffset);
      for (int32_t i = 0; i < effect.crossed_count; ++i) row[i] = key[effect.nested_count + i];
      for (int32_t i = 0; i < effect.nested_count; ++i) row[effect.crossed_count + i] = key[i];
      row += members;
      ++rows;
    }
  }
}

// An effect whose combinations are every combination of its members'
// levels finds an observation's row of its combinations table directly: the
// table is in key order (nesting members first, the last crossed member
// fastest), so the row is the levels' mixed-radix position, which the
// effect's strides give.
void direct_positions(DesignState* s) {
  ModelDescription* m = s->model;
  for (int32_t e = 0; e < m->effect_count; ++e) {
    ModelEffect& effect = m->effects[e];
    if (effect.class_count == 0 || effect.level_table == nullptr) continue;
    int64_t product = 1;
    for (int32_t k = 0; k < effect.class_count && product <= effect.distinct_count; ++k) {
      product *= std::max(m->class_vars[effect.class_members[k]].level_count, 0);
    }
    if (product <= 0 || product != effect.distinct_count) continue;
    effect.strides = take<int32_t>(s->source->pool, effect.class_count);
    int64_t stride = 1;
    const auto place = [&](int32_t k) {
      effect.strides[k] = static_cast<int32_t>(stride);
      stride *= m->class_vars[effect.class_members[k]].level_count;
    };
    for (int32_t k = effect.crossed_count - 1; k >= 0; --k) place(k);
    for (int32_t k = effect.class_count - 1; k >= effect.crossed_count; --k) place(k);
  }
}

void combination_pass(DesignState* s) {
  ModelDescription* m = s->model;
  for (int32_t e = 0; e < m->effect_count; ++e) {
    m->effects[e].distinct_count = m->effects[e].class_count == 0 ? 1 : 0;
  }
  HostPool* scratch = nullptr;
  if (wqPoolCreateSized(&scratch, 0, 1024, 0x1006) != 0 || scratch == nullptr) {
    engine_out_of_memory_without_context();
  }
  CombinationScratch cs{};
  cs.model = m;
  cs.pool = scratch;
  cs.roots = take<ZtreeNode*>(scratch, m->effect_count);
  cs.spares = take<ZtreeNode*>(scratch, m->effect_count);
  if ((m->coding_flags & kCodingCombineWithoutWeights) == 0) {
    cs.roles = take<double>(scratch, s->response_count);
    cs.weight = take<double>(scratch, 1);
    cs.frequency = take<double>(scratch, 1);
  }
  const bool ready = s->threads == 1 && alloc_thread_level_tables(s) == 1;
  if (s->threads == 1 && !ready) free_thread_level_tables(s);
  zlev_detail::collect_combinations(s, cs, ready);
  fill_combination_tables(s, cs);
  direct_positions(s);
  wqPoolDestroy(scratch);
}

// The label widths of the classification variables.
void label_widths(ModelDescription* m) {
  for (int32_t j = 0; j < m->class_var_count; ++j) {
    ModelVariable& v = m->class_vars[j];
    v.label_width = 0;
    v.longest_level_length = 0;
    const double digits = std::log10(v.level_count + 0.5);
    switch (v.param_type) {
      case kParamOrthEffect:
      case kParamOrthReference:
      case kParamPolynomial:
      case kParamOrthThermometer:
        v.label_width = static_cast<int32_t>(digits + 5.0);
        break;
      case kParamOrthPolynomial:
      case kParamOrthPlusMinus:
        v.label_width = static_cast<int32_t>(digits + 6.0);
        break;
      default:
        if (v.descriptor != nullptr && v.descriptor->type != kVarNumeric) {
          for (int32_t i = 0; i < v.level_count; ++i) {
            v.label_width =
                std::max(v.label_width, text_trimmed_length(v.level_texts[i], v.format_width));
            if (v.level_values != nullptr) {
              v.longest_level_length = std::max(v.longest_level_length, v.level_values[i].length);
            }
          }
        }
        break;
    }
  }
}

// Whether the data pass has anything to do: constructed effects, LAG tables
// or standardization sums.
bool data_pass_needed(const ModelDescription* m) {
  return m->constructed_count > 0 || m->lag_table_count > 0 || m->standardization != nullptr ||
         m->standardization_weighted != nullptr;
}

// The tuple of every design column.
void column_rows(DesignState* s) {
  ModelDescription* m = s->model;
  HostPool* pool = s->source->pool;
  if (m->constructed_count == 0) {
    for (int32_t e = 0; e < m->effect_count; ++e) {
      ModelEffect& effect = m->effects[e];
      effect.column_levels = full_rank(m) ? effect.full_rank_table : effect.level_table;
      effect.tuple_width = effect.class_count;
    }
    return;
  }
  int32_t longest = 0;
  for (int32_t e = 0; e < m->effect_count; ++e) {
    longest = std::max(longest, m->effects[e].constructed_count);
  }
  int32_t* work = take<int32_t>(pool, longest);
  for (int32_t e = 0; e < m->effect_count; ++e) {
    design_effect_column_levels(s, &m->effects[e], work, pool);
  }
  pool_free(pool, work);
}

}  // namespace

// Column names made unique by appending a clash counter (A, A2, A3, ...),
// within the host's name length.
void zlev_detail::make_column_names_unique(DesignState* s) {
  ModelDescription* m = s->model;
  const int32_t n = m->column_count;
  if (m->column_names == nullptr || n <= 0) return;
  HostPool* scratch = nullptr;
  if (wqPoolCreateSized(&scratch, 0, 1024, 0) != 0 || scratch == nullptr) {
    engine_out_of_memory_without_context();
  }
  int32_t longest = 0;
  for (int32_t c = 0; c < n; ++c) {
    if (m->column_names[c] != nullptr) {
      longest = std::max(longest, static_cast<int32_t>(std::strlen(m->column_names[c])));
    }
  }
  const int32_t width =
      std::min(wqNameLengthMax(),
               longest + 1 + static_cast<int32_t>(::log10f(static_cast<float>(n) + 1.0f)));
  ZtreeNode* root = nullptr;
  for (int32_t c = 0; c < n; ++c) {
    char*& name = m->column_names[c];
    if (name == nullptr) continue;
    auto* record = static_cast<char*>(design_alloc(scratch, 32 + int64_t{width}, true));
    int32_t counter = 1;
    std::memcpy(record + kNameCounterOffset, &counter, 4);
    char* text = record + kNameTextOffset;
    std::memset(text, ' ', static_cast<size_t>(width));
    const int32_t name_length =
        std::min(text_trimmed_length(name, static_cast<int32_t>(std::strlen(name))), width);
    std::memcpy(text, name, static_cast<size_t>(name_length));
    text[name_length] = '\0';
    bool clash = false;
    ZtreeNode* found = nullptr;
    while (c > 0 && (found = ztree_find(&root, record, 0, kNameTextOffset,
                                        &compare_text_at_offset)) != nullptr) {
      clash = true;
      char* other = reinterpret_cast<char*>(found);
      int32_t count = 0;
      std::memcpy(&count, other + kNameCounterOffset, 4);
      ++count;
      std::memcpy(other + kNameCounterOffset, &count, 4);
      std::memcpy(record + kNameCounterOffset, &count, 4);
      const int32_t d = static_cast<int32_t>(::log10f(static_cast<float>(count))) + 1;
      const int32_t at = name_length + d <= width ? name_length : std::max(width - d, 0);
      std::memset(text + name_length, ' ', static_cast<size_t>(width - name_length));
      int_to_text_right(count, text + at, d);
      text[at + d] = '\0';
    }
    if (clash) {
      m->weight_flags |= kWeightNamesMadeUnique;
      const auto length = static_cast<int64_t>(std::strlen(text));
      if (length > static_cast<int64_t>(std::strlen(name))) {
        char* longer = static_cast<char*>(design_alloc(s->source->pool, length + 1, false));
        pool_free(s->source->pool, name);
        name = longer;
      }
      std::memcpy(name, text, static_cast<size_t>(length) + 1);
    }
    ztrebld(&root, reinterpret_cast<ZtreeNode*>(record), 0, kNameTextOffset,
            &compare_text_at_offset);
  }
  wqPoolDestroy(scratch);
}

namespace {

// Labels, column tables and names.
void design_setup(DesignState* s) {
  ModelDescription* m = s->model;
  HostPool* pool = s->source->pool;
  for (int32_t c = 0; c < m->constructed_count; ++c) ce_make_column_labels(s, &m->constructed[c]);
  if (full_rank(m) && m->class_var_count > 0) {
    int32_t* work = take<int32_t>(pool, 3 * int64_t{m->class_var_count});
    for (int32_t e = 0; e < m->effect_count; ++e) {
      ModelEffect& effect = m->effects[e];
      if (effect.class_count == 0) continue;
      std::fill(work, work + 3 * m->class_var_count, 0);
      design_full_rank_levels(m, pool, &effect, work);
    }
    pool_free(pool, work);
  }
  column_rows(s);
  m->column_name_width = 0;
  m->column_label_width = 0;
  if (m->names_from_effect_names != 0) {
    m->column_names = take<char*>(pool, m->column_count);
    m->column_labels = take<char*>(pool, m->column_count);
    int32_t longest = 0;
    for (int32_t e = 0; e < m->effect_count; ++e) {
      const char* name = m->effects[e].name;
      if (name != nullptr) longest = std::max(longest, static_cast<int32_t>(std::strlen(name)));
    }
    for (int32_t e = 0; e < m->effect_count; ++e) effect_column_names(m, pool, e, longest);
  } else {
    design_column_names_from_levels(s);
  }
  if (m->no_unique_name_pass == 0 && (m->class_var_count > 0 || m->constructed_count > 0)) {
    zlev_detail::make_column_names_unique(s);
  }
}

}  // namespace

void bind_role_levels(DesignState* s) {
  const ModelDescription* m = s->model;
  if (s->role_level_links == nullptr) return;
  for (int32_t r = 0; r < s->response_count; ++r) {
    s->role_level_links[r] = nullptr;
    const VariableDescriptor* rd = s->responses[r].descriptor;
    if (rd == nullptr) continue;
    for (int32_t j = 0; j < m->class_var_count; ++j) {
      const VariableDescriptor* d = m->class_vars[j].descriptor;
      if (d != nullptr && d->var_number == rd->var_number) {
        s->role_level_links[r] = &s->levels[j];
        break;
      }
    }
  }
}

int32_t zlev(DesignState* s) {
  ModelDescription* m = s->model;
  m->lag_tables_ready = 0;
  check_multimember_missing(m);
  for (int32_t j = 0; j < m->class_var_count; ++j) {
    if (m->class_vars[j].missing_is_level != 0) m->class_vars[j].missing_is_ignored = 0;
  }
  clear_standardization(m->standardization, m->cont_var_count);
  clear_standardization(m->standardization_weighted, m->cont_var_count);
  if (s->freq_var != nullptr && m->freq_var == nullptr) m->freq_var = s->freq_var;
  if (s->weight_vars != nullptr && s->weight_count == 0) s->weight_count = 1;
  if (s->weight_vars == nullptr && s->weight_count != 0) s->weight_count = 0;

  // Reading callbacks the state lacks.
  const bool cursor = (m->coding_flags & kCodingReadThroughCursor) != 0;
  if (s->start_entry == nullptr) {
    set_entry(&s->start_entry, cursor ? reinterpret_cast<void*>(&rewind_cursor_read)
                                      : reinterpret_cast<void*>(&start_direct_read));
  }
  if (s->next_record_entry == nullptr) {
    set_entry(&s->next_record_entry, cursor ? reinterpret_cast<void*>(&read_next_record_cursor)
                                            : reinterpret_cast<void*>(&read_next_record_direct));
  }
  if (s->fetch_entry == nullptr) {
    void* entry = nullptr;
    set_entry(&entry, reinterpret_cast<void*>(&fetch_observation_fields));
    s->fetch_entry = reinterpret_cast<FetchEntryFn>(entry);
  }

  // Variable numbers by name, in case the data set was opened again.
  if (HostDataSet* ds = data_set_of(s); ds != nullptr) {
    for (int32_t r = 0; r < s->response_count; ++r) rebind(ds, &s->responses[r]);
    for (int32_t w = 0; w < s->weight_count; ++w) rebind(ds, &s->weight_vars[w]);
    rebind(ds, s->freq_var);
    rebind(ds, s->trials_var);
    rebind(ds, s->offset_var);
  }

  const bool levels_missing = m->class_var_count > 0 && m->class_vars[0].level_count == 0;
  const bool centres_missing = m->cont_var_count > 0 && m->cont_vars[0].centring_status == 0;
  if (levels_missing || centres_missing) {
    if (const int32_t r = levelize_model(s); r != 0) return r;
  }
  for (int32_t e = 0; e < m->effect_count; ++e) {
    if (m->effects[e].class_count > 0) m->effects[e].strides = nullptr;
  }
  if (!tolerant(m)) {
    for (int32_t j = 0; j < m->class_var_count && s->class_relevance == nullptr; ++j) {
      if (m->class_vars[j].level_count == 0) return 1;
    }
    for (int32_t j = 0; j < m->cont_var_count; ++j) {
      if (missing::is_missing(m->cont_vars[j].centre)) return 1;
    }
  }
  make_reading_buffers(s);
  // An effect without classification members has one combination, also when
  // the model has no classification variables and so no combination pass.
  for (int32_t e = 0; e < m->effect_count; ++e) {
    if (m->effects[e].class_count == 0) m->effects[e].distinct_count = 1;
  }
  if (!full_rank(m) && m->class_var_count > 0) combination_pass(s);
  if (m->class_var_count > 0) label_widths(m);
  if (data_pass_needed(m) && levelize_data_pass(s) != 0) return 6;

  m->column_count = 0;
  for (int32_t e = 0; e < m->effect_count; ++e) {
    ModelEffect& effect = m->effects[e];
    effect.first_column = m->column_count;
    effect.column_count = effect_design_column_count(m, e);
    effect.class_rows = effect.level_count;
    m->column_count += effect.column_count;
  }
  if ((m->coding_flags & kCodingNoDesignSetup) == 0) design_setup(s);
  design_bind_fit_callbacks(s);
  return 0;
}
