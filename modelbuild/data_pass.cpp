// The data pass that completes the constructed effects of a levelized model
// before its design columns are laid out. It reads the data as often as it
// needs: once to collect the values of the variables whose spline knots are
// percentiles into scratch files, which the host sorts; once for the
// standardization sums; once to number the subjects of LAG effects; and then
// sets up every constructed effect by its kind (the level union of a
// multimember effect, the columns of a collection, the knots of a spline, the
// centres and scales of a polynomial, the subject-by-period table of a LAG
// effect, which reads the data once more).
//
// The pass works on the values as read: the fetch's standardization is
// switched off while it runs, so that percentile knots, the sums (deviations
// from each variable's centre) and a LAG effect's time value are all in the
// units of the data, like the knots placed from each variable's range.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "design/constructed.h"
#include "engine/kernel/cpu.h"
#include "engine/kernel/memory.h"
#include "engine/kernel/pool.h"
#include "engine/kernel/text.h"
#include "engine/kernel/ztree.h"
#include "host/binding.h"
#include "host/message_numbers.h"
#include "host/missing.h"
#include "host/services.h"
#include "host/sort_request.h"
#include "modelbuild/data_pass.h"
#include "modelbuild/driver.h"
#include "modelbuild/reader_setup.h"
#include "modelbuild/spline_knots.h"
#include "modelbuild/threaded_avl.h"

namespace {

constexpr int32_t kUnionIndexOffset = 24;
constexpr int32_t kUnionTextOffset = 28;

using EntryFn = int32_t (*)(DesignState*, ...);

void start_reading(DesignState* s) { reinterpret_cast<EntryFn>(s->start_entry)(s); }
bool next_record(DesignState* s) { return reinterpret_cast<EntryFn>(s->next_record_entry)(s) != 0; }

bool missing_value(double v) { return missing::is_missing(v); }

HostPool* default_pool() { return host_interface()->default_pool; }

// The values reach the pass as read; the caller's setting comes back however
// the pass ends.
class ValuesAsRead {
 public:
  explicit ValuesAsRead(ModelDescription* m) : m_(m), saved_(m->coding_flags) {
    m_->coding_flags |= kCodingNoStandardize;
  }
  ~ValuesAsRead() {
    m_->coding_flags = static_cast<uint8_t>((m_->coding_flags & ~kCodingNoStandardize) |
                                            (saved_ & kCodingNoStandardize));
  }
  ValuesAsRead(const ValuesAsRead&) = delete;
  ValuesAsRead& operator=(const ValuesAsRead&) = delete;

 private:
  ModelDescription* m_;
  uint8_t saved_;
};

// The scratch files of the collected variables: closed, and their slot
// arrays freed, however the pass ends.
class ScratchFiles {
 public:
  SortedValueFiles files{};

  ScratchFiles() = default;
  ScratchFiles(const ScratchFiles&) = delete;
  ScratchFiles& operator=(const ScratchFiles&) = delete;
  ~ScratchFiles() { release(); }

  void release() {
    HostPool* pool = default_pool();
    for (int32_t i = 0; i < files.count; ++i) {
      for (void** f : {&files.values_files[i], &files.sorted_files[i]}) {
        if (*f != nullptr) {
          wqUtilFileClose(*f, 1);
          *f = nullptr;
        }
      }
    }
    for (void* block :
         {static_cast<void*>(files.slot_variables), static_cast<void*>(files.variable_slots),
          static_cast<void*>(files.values_files), static_cast<void*>(files.sorted_files)}) {
      if (block != nullptr) pool_free(pool, block);
    }
    files = SortedValueFiles{};
  }

  // A failed file operation: the host reports its status, the files are
  // closed and the step ends with host error 1020.
  [[noreturn]] void fail(int32_t status) {
    files.status = status;
    wqStatusReport(nullptr, status);
    release();
    wqErrorRaise(kHostErrorStoreOrFile, 0);
  }
  void check(int32_t status) {
    if (status != 0) fail(status);
  }
};

// The weight and frequency places of the fetch: only for the variables the
// design state has.
struct RoleSlots {
  double weight = 1.0;
  double frequency = 1.0;
  double* weight_slot;
  double* frequency_slot;
  explicit RoleSlots(const DesignState* s)
      : weight_slot(s->weight_count > 0 && s->weight_vars != nullptr ? &weight : nullptr),
        frequency_slot(s->freq_var != nullptr ? &frequency : nullptr) {}
  void reset() {
    weight = 1.0;
    frequency = 1.0;
  }
};

// A continuation record takes a column of the spline record before it.
bool is_continuation(const ConstructedEffectVar& e) { return e.sharesHead != 0; }

void issue_name(int32_t number, int32_t length, const char* text) {
  wqMessageIssue(kMessageGroupModelBuild, number, length, text != nullptr ? text : "");
}

template <class T>
T* take(HostPool* pool, int64_t count) {
  return static_cast<T*>(
      design_alloc(pool, static_cast<int64_t>(sizeof(T)) * std::max<int64_t>(count, 1), true));
}

// --- stage 1: percentile collection ----------------------------------------------------

// The continuous variables whose knots are percentiles: the members of every
// SPLINE record with knot method 5 that places knots of its own.
void mark_percentile_variables(const ModelDescription* m, std::vector<char>& wanted) {
  wanted.assign(static_cast<size_t>(std::max(m->cont_var_count, 0)), 0);
  for (int32_t c = 0; c < m->constructed_count; ++c) {
    const ConstructedEffectVar& e = m->constructed[c];
    if (e.kind != kConstructedSpline || e.spline == nullptr || is_continuation(e) ||
        e.spline->knotOption != 5) {
      continue;
    }
    for (int32_t k = 0; k < e.numericCount; ++k) {
      const int32_t v = e.numericMembers[k];
      if (v >= 0 && v < m->cont_var_count) wanted[static_cast<size_t>(v)] = 1;
    }
  }
}

// Sorts one values file into its sorted file through the host's record sort.
void sort_values(ScratchFiles& scratch, int32_t slot, int32_t record_length, int64_t records) {
  SortedValueFiles& f = scratch.files;
  scratch.check(wqGroup48Slot8(f.values_files[slot], 0));
  scratch.check(wqGroup48Slot8(f.sorted_files[slot], 0));
  HostPool* pool = default_pool();
  const int64_t buffered = std::min<int64_t>(records, kSortBufferRecords);
  HostSortInput input{};
  input.file = f.values_files[slot];
  input.record_length = record_length;
  input.records = records;
  input.buffer =
      pool_alloc(pool, std::max<int64_t>(buffered, 1) * record_length, kAllocZeroedShort);
  HostSortKey key{};
  key.offset = 0;
  key.length = 8;
  key.type = 1;
  key.direction = 1;
  HostSortRequest request{};
  request.first_callback =
      host_service_slot(svc::Group481Slot5.group, svc::Group481Slot5.slot, svc::Group481Slot5.name);
  request.second_callback =
      host_service_slot(svc::Group481Slot6.group, svc::Group481Slot6.slot, svc::Group481Slot6.name);
  request.input = &input;
  request.output_file = f.sorted_files[slot];
  request.options = 1;
  request.key = &key;
  request.further_callbacks[0] =
      host_service_slot(svc::Group481Slot7.group, svc::Group481Slot7.slot, svc::Group481Slot7.name);
  request.further_callbacks[1] =
      host_service_slot(svc::Group481Slot8.group, svc::Group481Slot8.slot, svc::Group481Slot8.name);
  request.further_callbacks[2] =
      host_service_slot(svc::Group481Slot9.group, svc::Group481Slot9.slot, svc::Group481Slot9.name);
  const int32_t status = runHostRequest(&request);
  pool_free(pool, input.buffer);
  if (status < 0) scratch.fail(status);
}

// 0, or 3 when no observation could be used.
int32_t collect_percentile_values(DesignState* s, ScratchFiles& scratch) {
  ModelDescription* m = s->model;
  std::vector<char> wanted;
  mark_percentile_variables(m, wanted);
  int32_t count = 0;
  for (char w : wanted) count += w;
  if (count == 0) return 0;
  HostPool* pool = default_pool();
  SortedValueFiles& f = scratch.files;
  f.slot_variables = take<int32_t>(pool, count);
  f.variable_slots = take<int32_t>(pool, m->cont_var_count);
  f.values_files = take<void*>(pool, count);
  f.sorted_files = take<void*>(pool, count);
  for (int32_t v = 0; v < m->cont_var_count; ++v) f.variable_slots[v] = -1;
  for (int32_t v = 0, slot = 0; v < m->cont_var_count; ++v) {
    if (wanted[static_cast<size_t>(v)] == 0) continue;
    f.slot_variables[slot] = v;
    f.variable_slots[v] = slot;
    ++slot;
  }
  f.count = count;
  for (int32_t i = 0; i < count; ++i) {
    scratch.check(wqUtilFileOpen(&f.values_files[i], nullptr));
    scratch.check(wqUtilFileOpen(&f.sorted_files[i], nullptr));
  }
  RoleSlots roles(s);
  start_reading(s);
  int64_t used = 0;
  while (next_record(s)) {
    roles.reset();
    if (design_fetch_observation(s, nullptr, roles.weight_slot, roles.frequency_slot) != 0) {
      continue;
    }
    if (roles.weight_slot != nullptr && (missing_value(roles.weight) || !(roles.weight > 0))) {
      continue;
    }
    if (roles.frequency_slot != nullptr) {
      if (missing_value(roles.frequency)) continue;
      roles.frequency = std::floor(roles.frequency);
      if (!(roles.frequency > 0)) continue;
      f.frequency_sum += roles.frequency;
    }
    ++used;
    for (int32_t i = 0; i < count; ++i) {
      const double value = s->inputs[f.slot_variables[i]];
      scratch.check(wqUtilFileWrite(f.values_files[i], &value, 8));
      if (roles.frequency_slot != nullptr) {
        scratch.check(wqUtilFileWrite(f.values_files[i], &roles.frequency, 8));
      }
    }
  }
  f.observations = static_cast<double>(used);
  if (used == 0) return 3;
  const int32_t record_length = roles.frequency_slot != nullptr ? 16 : 8;
  for (int32_t i = 0; i < count; ++i) sort_values(scratch, i, record_length, used);
  return 0;
}

// --- stage 2: standardization sums --------------------------------------------------------

void clear_sums(StandardizationInfo* info, const ModelDescription* m, HostPool* pool) {
  if (info == nullptr) return;
  if (info->centered_sums == nullptr) info->centered_sums = take<double>(pool, m->cont_var_count);
  if (info->centered_squares == nullptr) {
    info->centered_squares = take<double>(pool, m->cont_var_count);
  }
  for (int32_t i = 0; i < info->std_count; ++i) {
    const int32_t v = info->std_ints[i];
    info->centered_sums[v] = 0.0;
    info->centered_squares[v] = 0.0;
  }
  info->sum_freqs = 0.0;
  info->obs_count = 0.0;
  info->sum_weights = 0.0;
}

void add_to_sums(StandardizationInfo* info, const DesignState* s, double factor) {
  const ModelDescription* m = s->model;
  for (int32_t i = 0; i < info->std_count; ++i) {
    const int32_t v = info->std_ints[i];
    const double d = s->inputs[v] - m->cont_vars[v].centre;
    info->centered_sums[v] += factor * d;
    info->centered_squares[v] += factor * d * d;
  }
}

void accumulate_standardization(DesignState* s) {
  ModelDescription* m = s->model;
  StandardizationInfo* plain = m->standardization;
  StandardizationInfo* weighted = m->standardization_weighted;
  if (plain == nullptr && weighted == nullptr) return;
  HostPool* pool = s->source->pool;
  clear_sums(plain, m, pool);
  clear_sums(weighted, m, pool);
  RoleSlots roles(s);
  double frequencies = 0.0;
  double observations = 0.0;
  double weights = 0.0;
  start_reading(s);
  while (next_record(s)) {
    roles.reset();
    if (design_fetch_observation(s, nullptr, roles.weight_slot, roles.frequency_slot) != 0) {
      continue;
    }
    if (!(roles.weight > 0) || roles.frequency < 1) continue;
    const double f = roles.frequency_slot != nullptr ? std::floor(roles.frequency) : 1.0;
    frequencies += f;
    observations += 1.0;
    if (plain != nullptr) {
      add_to_sums(plain, s, f);
      plain->obs_count = observations;
      plain->sum_freqs = frequencies;
      plain->sum_weights = frequencies;
    }
    if (weighted != nullptr) {
      const double fw = f * roles.weight;
      weights += fw;
      add_to_sums(weighted, s, fw);
      weighted->obs_count = observations;
      weighted->sum_freqs = frequencies;
      weighted->sum_weights = weights;
    }
  }
}

// --- stage 3: LAG subjects ----------------------------------------------------------------

void collect_lag_subjects(DesignState* s) {
  ModelDescription* m = s->model;
  const int32_t n = m->lag_table_count;
  if (n <= 0 || m->lag_tables == nullptr) return;
  HostPool* pool = s->source->pool;
  std::vector<ZtreeNode*> pending(static_cast<size_t>(n), nullptr);
  for (int32_t i = 0; i < n; ++i) {
    LagDefinition* g = m->lag_tables[i];
    g->probe = ce_lag_new_subject(pool, g);
    ce_lag_clear_tables(g);
  }
  // The time variable of a definition with a zero-time table is used as
  // read: the design rows compare it with 0.
  for (int32_t i = 0; i < n; ++i) {
    const LagDefinition* g = m->lag_tables[i];
    if (g->alternate != nullptr && g->tableSelector >= 0 && g->tableSelector < m->cont_var_count) {
      m->cont_vars[g->tableSelector].centre = 0.0;
      m->cont_vars[g->tableSelector].scale = 1.0;
    }
  }
  start_reading(s);
  while (next_record(s)) {
    design_fetch_observation(s, nullptr, nullptr, nullptr);
    for (int32_t i = 0; i < n; ++i) {
      LagDefinition* g = m->lag_tables[i];
      LagSubjectTable* table = &g->table;
      if (g->override_table != nullptr) {
        table = g->override_table;
      } else if (g->alternate != nullptr) {
        const double time = s->inputs[g->tableSelector];
        if (missing_value(time)) continue;
        if (time == 0.0) table = g->alternate;
      }
      ZtreeNode*& record = pending[static_cast<size_t>(i)];
      if (record == nullptr) record = ce_lag_new_subject(pool, g);
      if (!ce_lag_fill_key(s, g, record)) continue;
      std::memcpy(reinterpret_cast<char*>(record) + kLagSubjectOffset, &table->subjectCount, 4);
      ZtreeNode* kept =
          ztrebld(&table->root, record, 4 * g->keyCount, kLagSubjectKeyOffset, &compare_int_arrays);
      if (kept == record) {
        ++table->subjectCount;
        record = nullptr;
      } else if (kept != nullptr) {
        int32_t seen = 0;
        std::memcpy(&seen, reinterpret_cast<char*>(kept) + kLagSubjectCountOffset, 4);
        ++seen;
        std::memcpy(reinterpret_cast<char*>(kept) + kLagSubjectCountOffset, &seen, 4);
      }
    }
  }
  for (int32_t i = 0; i < n; ++i) {
    LagDefinition* g = m->lag_tables[i];
    if (g->override_table != nullptr) {
      ce_lag_number_subjects(g->override_table->root);
    } else {
      ce_lag_number_subjects(g->table.root);
      if (g->alternate != nullptr) ce_lag_number_subjects(g->alternate->root);
    }
  }
  for (ZtreeNode* record : pending) {
    if (record != nullptr) pool_free(pool, record);
  }
}

// --- stage 4: each constructed effect -------------------------------------------------------

void set_up_multimember(DesignState* s, ConstructedEffectVar* e) {
  ModelDescription* m = s->model;
  HostPool* pool = s->source->pool;
  int32_t L = 1;
  for (int32_t k = 0; k < e->classCount; ++k) {
    L = std::max(L, m->class_vars[e->classMembers[k]].format_width);
  }
  HostPool* scratch = nullptr;
  if (wqPoolCreateSized(&scratch, 0, 1024, 0x1002) != 0 || scratch == nullptr) {
    engine_out_of_memory_without_context();
  }
  const int64_t record_size = kUnionTextOffset + int64_t{L};
  ThreadedAvlNode* root = nullptr;
  ThreadedAvlNode* spare = nullptr;
  int32_t unions = 0;
  std::vector<char> key(static_cast<size_t>(L));
  auto blank_padded = [&](const ModelVariable& v, int32_t level, char* out) {
    std::memset(out, ' ', static_cast<size_t>(L));
    std::memcpy(out, v.level_texts[level], static_cast<size_t>(std::min(v.format_width, L)));
  };
  e->mmMap = take<int32_t*>(pool, e->classCount);
  for (int32_t k = 0; k < e->classCount; ++k) {
    const ModelVariable& v = m->class_vars[e->classMembers[k]];
    e->mmMap[k] = take<int32_t>(pool, v.level_count);
    for (int32_t l = 0; l < v.level_count; ++l) {
      if (spare == nullptr)
        spare = static_cast<ThreadedAvlNode*>(design_alloc(scratch, record_size, true));
      blank_padded(v, l, reinterpret_cast<char*>(spare) + kUnionTextOffset);
      if (avlInsert(&root, spare, kUnionTextOffset, L) == spare) {
        ++unions;
        spare = nullptr;
      }
    }
  }
  e->columnCount = unions;
  e->labels = take<char*>(pool, unions);
  e->labelLengths = take<int32_t>(pool, unions);
  e->labelWidth = 0;
  int32_t index = 0;
  for (ThreadedAvlNode* r = avlLeftmost(root); r != nullptr; r = avlNext(r), ++index) {
    char* record = reinterpret_cast<char*>(r);
    std::memcpy(record + kUnionIndexOffset, &index, 4);
    const int32_t length = text_trimmed_length(record + kUnionTextOffset, L);
    e->labelLengths[index] = length;
    if (length > 0) {
      e->labels[index] = static_cast<char*>(design_alloc(pool, length, false));
      std::memcpy(e->labels[index], record + kUnionTextOffset, static_cast<size_t>(length));
    }
    e->labelWidth = std::max(e->labelWidth, length);
  }
  for (int32_t k = 0; k < e->classCount; ++k) {
    const ModelVariable& v = m->class_vars[e->classMembers[k]];
    for (int32_t l = 0; l < v.level_count; ++l) {
      blank_padded(v, l, key.data());
      const ThreadedAvlNode* found = avlFind(root, key.data(), kUnionTextOffset, L);
      int32_t u = -1;
      if (found != nullptr)
        std::memcpy(&u, reinterpret_cast<const char*>(found) + kUnionIndexOffset, 4);
      e->mmMap[k][l] = u;
    }
  }
  e->valueCount = unions;
  e->values = take<double>(pool, unions);
  wqPoolDestroy(scratch);
}

void set_up_collection(DesignState* s, ConstructedEffectVar* e) {
  const ModelDescription* m = s->model;
  const bool full_rank = (m->coding_flags & kCodingFullRank) != 0;
  int32_t columns = e->numericCount;
  for (int32_t k = 0; k < e->classCount; ++k) {
    columns += m->class_vars[e->classMembers[k]].level_count - (full_rank ? 1 : 0);
  }
  e->columnCount = columns;
  e->valueCount = columns;
  e->values = take<double>(s->source->pool, columns);
}

// The truncated-power and natural bases: the knots of every member by the
// knot method. 0, or 3 when the knots cannot be made.
int32_t place_knots(DesignState* s, ConstructedEffectVar* e, ScratchFiles& scratch) {
  ModelDescription* m = s->model;
  HostPool* pool = s->source->pool;
  SplineDefinition* S = e->spline;
  const int32_t k = S->knotValueCount;
  const int32_t method = S->knotOption;
  const int32_t members = e->numericCount;
  if (k < 0 || !(method == 1 || method == 3 || method == 4 || method == 5)) return 3;
  if ((method == 3 || method == 4) && k > 0 && S->knotValList == nullptr) return 3;
  if (method == 5 && S->percentileForm != 2 && k > 0 &&
      (S->percents == nullptr || S->percentCount < k)) {
    return 3;
  }
  S->knotCounts = take<int32_t>(pool, members);
  S->knots = take<double*>(pool, members);
  S->storedCount = 0;
  for (int32_t i = 0; i < members; ++i) {
    const int32_t var = e->numericMembers[i];
    const ModelVariable& v = m->cont_vars[var];
    const double lo = v.smallest;  // the data's own ends, not centre -/+ scale
    const double hi = v.largest;
    S->knotCounts[i] = k;
    S->storedCount += k;
    double* t = take<double>(pool, k);
    S->knots[i] = t;
    const double* list = S->knotValList;
    int32_t knot_status = 0;
    PercentileKnotReader percentiles = member_percentiles(&scratch.files, var, &knot_status);
    if (method == 3 && k > 0 && (lo > list[0] || hi < list[k - 1])) {
      const VariableDescriptor* d = v.descriptor;
      issue_name(kMsgKnotListOutside, d != nullptr ? static_cast<int32_t>(d->name_length) : 0,
                 d != nullptr ? d->name : nullptr);
      m->worst_status = std::max(m->worst_status, kHostErrorStoreMismatch);
      return 3;
    }
    for (int32_t j = 0; j < k; ++j) {
      switch (method) {
        case 1:
          t[j] = lo + (j + 1) * (hi - lo) / (k + 1);
          break;
        case 3:
          t[j] = list[j];
          break;
        case 4:
          t[j] = lo + (hi - lo) * list[j];
          break;
        default: {
          if (!percentiles.valid()) return 3;
          const double p = S->percentileForm == 2 ? (j + 1.0) / (k + 1.0) : S->percents[j] / 100.0;
          t[j] = percentiles.knot(p);
          if (knot_status != 0) scratch.fail(knot_status);
          break;
        }
      }
    }
  }
  const int32_t P = S->polynomialTerms;
  int32_t per = 0;
  if (S->natural != 0) {
    per = std::max(k - 2, 0) + (P >= 1 ? 1 : 0) + (P >= 2 ? 1 : 0);
    if (k > 2) {
      for (int32_t i = 0; i < members; ++i) {
        for (int32_t j = 1; j < k; ++j) {
          if (S->knots[i][j] == S->knots[i][j - 1]) {
            wqMessageIssue(kMessageGroupModelBuild, kMsgSplineNaturalNeighbourKnots);
            return 3;
          }
        }
      }
    }
  } else {
    per = k + (P >= 1 ? S->degree : 0) + (P >= 2 ? 1 : 0);
  }
  S->columnsPerMember = per;
  S->basisOut = take<double>(pool, per);
  e->columnCount = per * members;
  return 0;
}

// 0, or 3 when the knots cannot be made.
int32_t set_up_spline(DesignState* s, ConstructedEffectVar* e, ScratchFiles& scratch) {
  SplineDefinition* S = e->spline;
  if (S == nullptr) return 3;
  if (S->basis == 1) {
    // The definition gives the interior knot count as its knot value count;
    // the knot routine reads it from the stored count, and replaces the knot
    // value count with the total of the knots it makes.
    if (S->storedCount == 0) S->storedCount = S->knotValueCount;
    if (ce_spline_knots(e, s->model, s->source->pool, &scratch.files) != 0) {
      if (scratch.files.status != 0) scratch.fail(scratch.files.status);
      return 3;
    }
  } else {
    const int32_t r = place_knots(s, e, scratch);
    if (r != 0) return r;
  }
  e->valueCount = e->columnCount;
  e->values = take<double>(s->source->pool, e->valueCount);
  if (S->splitColumns != 0) e->columnCount = 1;
  return 0;
}

// 0, or 4 when the effect cannot be standardized.
int32_t set_up_polynomial(DesignState* s, ConstructedEffectVar* e) {
  ModelDescription* m = s->model;
  PolynomialDefinition* P = e->polynomial;
  if (P == nullptr) return 0;
  // Every variable of the polynomial has its own centre and scale. The
  // member list begins with the variables in order, also for the first part
  // of a split polynomial, whose own term holds only the first of them.
  const int32_t n = P->variableCount;
  if (P->standardizeMethod == 3) {
    for (int32_t i = 0; i < n; ++i) {
      const ModelVariable& v = m->cont_vars[e->numericMembers[i]];
      if (P->centres != nullptr) P->centres[i] = v.centre;
      if (P->scales != nullptr) P->scales[i] = v.scale == 0.0 ? 1.0 : v.scale;
    }
    return 0;
  }
  const StandardizationInfo* info = P->standardizeMethod == 1   ? m->standardization
                                    : P->standardizeMethod == 2 ? m->standardization_weighted
                                                                : nullptr;
  if (info == nullptr) return 0;
  if (P->centres != nullptr) {
    if (info->sum_weights == 0.0) {
      issue_name(kMsgPolynomialNoWeight, e->primaryNameLength, e->primaryName);
      return 4;
    }
    for (int32_t i = 0; i < n; ++i) {
      const int32_t v = e->numericMembers[i];
      P->centres[i] = info->centered_sums[v] / info->sum_weights + m->cont_vars[v].centre;
    }
  }
  if (P->scales != nullptr) {
    if (info->sum_freqs < 2) {
      issue_name(kMsgPolynomialFewObservations, e->primaryNameLength, e->primaryName);
      return 4;
    }
    for (int32_t i = 0; i < n; ++i) {
      const int32_t v = e->numericMembers[i];
      const double sum = info->centered_sums[v];
      const double scale = std::sqrt((info->centered_squares[v] - sum * sum / info->sum_weights) /
                                     (info->sum_freqs - 1));
      P->scales[i] = scale == 0.0 ? 1.0 : scale;
    }
  }
  return 0;
}

// The subject-by-period table of a LAG effect is filled by the design's own
// table builder, reading through the pass's start and next-record callbacks.
void lag_rewind(DesignState* s) { start_reading(s); }
int32_t lag_next(DesignState* s) { return next_record(s) ? 1 : 0; }

class LagReading {
 public:
  explicit LagReading(DesignState* s) : s_(s), rewind_(s->data_rewind), next_(s->data_next) {
    s_->data_rewind = &lag_rewind;
    s_->data_next = &lag_next;
  }
  ~LagReading() {
    s_->data_rewind = rewind_;
    s_->data_next = next_;
  }
  LagReading(const LagReading&) = delete;
  LagReading& operator=(const LagReading&) = delete;

 private:
  DesignState* s_;
  DesignRewindFn rewind_;
  DesignNextFn next_;
};

// 0, or 5 when the table cannot be built.
int32_t set_up_lag(DesignState* s, ConstructedEffectVar* e) {
  ModelDescription* m = s->model;
  LagDefinition* g = e->lag;
  if (g == nullptr) return 5;
  const bool full_rank = (m->coding_flags & kCodingFullRank) != 0;
  const int32_t columns = m->class_vars[g->laggedVariable].level_count - (full_rank ? 1 : 0);
  e->columnCount = columns;
  e->valueCount = columns;
  e->values = take<double>(s->source->pool, columns);
  g->periodCount = m->class_vars[g->periodVariable].level_count;
  if ((m->coding_flags & kCodingReadThroughCursor) != 0) return 0;
  LagReading reading(s);
  const int32_t r = ce_lag_build_table(s, g, e, nullptr, nullptr);
  if (r != 0) return 5;
  m->lag_tables_ready = 1;
  return 0;
}

template <bool kAvx>
int32_t data_pass(DesignState* s) {
  ModelDescription* m = s->model;
  ValuesAsRead as_read(m);
  ScratchFiles scratch;
  if (collect_percentile_values(s, scratch) != 0) return 3;
  accumulate_standardization(s);
  collect_lag_subjects(s);
  ConstructedEffectVar* spline_before = nullptr;
  int32_t continuation = 0;
  for (int32_t c = 0; c < m->constructed_count; ++c) {
    ConstructedEffectVar* e = &m->constructed[c];
    int32_t r = 0;
    switch (e->kind) {
      case kConstructedMM:
        set_up_multimember(s, e);
        break;
      case kConstructedCollection:
        set_up_collection(s, e);
        break;
      case kConstructedSpline:
        if (is_continuation(*e)) {
          ++continuation;
          e->columnCount = 1;
          e->valueCount = 0;
          e->values = spline_before != nullptr && spline_before->values != nullptr
                          ? spline_before->values + continuation
                          : nullptr;
          break;
        }
        spline_before = e;
        continuation = 0;
        r = set_up_spline(s, e, scratch);
        break;
      case kConstructedPolynomial:
        if (!is_continuation(*e)) r = set_up_polynomial(s, e);
        break;
      case kConstructedLag:
        r = set_up_lag(s, e);
        break;
      default:
        break;
    }
    if (r != 0) return r;
    // The level count of a constructed effect is its number of design
    // columns: the store keeps it, and labels and readers are sized by it.
    e->levelCount = e->columnCount;
  }
  return 0;
}

}  // namespace

int32_t levelize_data_pass_generic(DesignState* state) { return data_pass<false>(state); }
__attribute__((target("avx"))) int32_t levelize_data_pass_avx(DesignState* state) {
  return data_pass<true>(state);
}

int32_t levelize_data_pass(DesignState* state) {
  return cpu_use_avx() ? levelize_data_pass_avx(state) : levelize_data_pass_generic(state);
}
