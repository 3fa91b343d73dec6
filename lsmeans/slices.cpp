/*
 * Splits the rows of an effect's LS-means coefficient matrix into slices, groups of rows that
 * share the levels of the slice-by members, and runs the LS-means computation on one slice after
 * another. lsmeans_slice_entries comes first: it checks the slice-by effects and value tuples and
 * leaves them in work->slice_effects, where lsmeans_slices_run reads them. For each entry,
 * slice_tree_build marks the key members in work->slice_var_mark and files the rows in an AVL tree
 * whose records live in work->slice_pool. run_one_slice then copies a record's rows into
 * work->slice_lblock. Marks, tree and pool serve one entry at a time.
 */
#include "lsmeans/slices.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "design/constructed.h"
#include "engine/kernel/memory.h"
#include "engine/kernel/pool.h"
#include "engine/kernel/text.h"
#include "engine/statements/prepare_kind.h"
#include "engine/statements/statements.h"
#include "host/binding.h"
#include "host/build_extensions.h"
#include "host/message_numbers.h"
#include "host/missing.h"
#include "host/services.h"
#include "inference/effect_relations.h"
#include "inference/estimability.h"
#include "inference/lrows.h"
#include "lsmeans/lsm_rows.h"
#include "lsmeans/lsmeans_statement.h"

namespace {

constexpr int32_t kPoolSlices = 0x5006;
constexpr int32_t kRecordsPerBlock = 50;
constexpr char kTreeName[] = "WQEAVL Slice Tree";

// One row of a slice. The nodes form a list in ascending row order, because the build visits rows
// in order and appends at the tail.
struct RowNode {
  RowNode* next;
  int32_t row;  // the LS-mean's level number in the sliced effect
  int32_t unused;
};

// The header of a slice record; the key (the slice-by levels, ints in member
// order) follows it.
struct SliceRecord {
  unsigned char tree[16];  // the tree's own
  // Points just behind this header, into the same record.
  int32_t* key;
  // Length of the list from first to last; run_one_slice sizes its arrays by it.
  int32_t rows;
  int32_t unused;
  RowNode* first;
  // The tail, kept so that appending a row needs no walk through the list.
  RowNode* last;
};
// 16 + 8 + 4 + 4 + 8 + 8 = 48 bytes of header. The tree is given this offset to find the key, so a
// new field in SliceRecord means changing both together.
constexpr int32_t kKeyOffset = 48;
static_assert(sizeof(SliceRecord) == kKeyOffset);

// Length without trailing blanks; a null text counts as empty.
int32_t trimmed(const char* text) {
  return text != nullptr ? text_trimmed_length(text, static_cast<int32_t>(std::strlen(text))) : 0;
}

// The text without leading and trailing blanks.
std::string bare(const char* text, int32_t length) {
  int32_t a = 0;
  while (a < length && text[a] == ' ') ++a;
  // For "  A1 " with length 5, a stops at 2 and b at 4, which leaves "A1". A text of blanks only
  // ends with a == b and gives an empty string.
  int32_t b = length;
  while (b > a && text[b - 1] == ' ') --b;
  return std::string(text + a, static_cast<size_t>(b - a));
}

// The level of classification variable v whose formatted text is `text`
// (blanks around either ignored); -1 when none is.
int32_t level_of_text(const ModelVariable& var, const std::string& text) {
  if (var.level_texts == nullptr) return -1;
  // The lowest level wins when two levels have the same formatted text. The comparison is
  // case-sensitive.
  for (int32_t l = 0; l < var.level_count; ++l) {
    if (var.level_texts[l] != nullptr && bare(var.level_texts[l], var.format_width) == text) {
      return l;
    }
  }
  return -1;
}

// The slot's list read as ints, or null when the slot is absent or not given. span takes that null
// as an empty list.
const int32_t* int_list(const StatementNode* node, int32_t slot) {
  const StatementOptionSlot* s = stmt_slot(node, slot);
  return s != nullptr && s->present != 0 ? static_cast<const int32_t*>(s->list) : nullptr;
}

// Entry count of a cumulative list: element i minus element i - 1.
int32_t span(const int32_t* ends, int32_t n, int32_t i) {
  // With ends {2, 5}, entry 0 has 2 items, entry 1 has 5 - 2 = 3, and entry 2 lies past the end
  // and has 0.
  if (ends == nullptr || i >= n) return 0;
  return ends[i] - (i > 0 ? ends[i - 1] : 0);
}

// One effect with an association is enough for lsmeans_slice_entries to skip the preparation step.
bool any_association(const ModelDescription* md) {
  for (int32_t e = 0; e < md->effect_count; ++e) {
    if (md->effects[e].association != nullptr) return true;
  }
  return false;
}

// The classification variable of each value position of a slice-by effect:
// its classification members first, then the member variables of its
// constructed members in order (as many as name one level of each: one for
// a multimember or lag effect, one per classification member of a
// collection); -1 where no variable of the model stands.
std::vector<int32_t> value_variables(const ModelDescription* md, const ModelEffect* e) {
  std::vector<int32_t> vars;
  for (int32_t m = 0; m < e->class_count; ++m) {
    // References above the base are plain variable numbers; those at or below it stand for
    // constructed effects and wait for the second loop.
    if (e->class_members[m] > kEffectRefConstructedBase) vars.push_back(e->class_members[m]);
  }
  for (int32_t m = 0; m < e->class_count; ++m) {
    const int32_t ref = e->class_members[m];
    if (ref > kEffectRefConstructedBase) continue;
    // A statement's effect names a constructed effect by its place in the
    // model's constructed effects.
    const int32_t position = kEffectRefConstructedBase - ref;
    // A reference that leads to no constructed effect adds no value position at all.
    if (position < 0 || position >= md->constructed_count || md->constructed == nullptr) continue;
    const ConstructedEffectVar& c = md->constructed[position];
    // Kinds other than these three take no values in a tuple.
    const int32_t values = c.kind == kConstructedMM || c.kind == kConstructedLag
                               ? 1
                               : (c.kind == kConstructedCollection ? c.classCount : 0);
    for (int32_t j = 0; j < values; ++j) {
      // The -1 keeps the later positions in place; a value given there is reported by read_tuples
      // as matching no level.
      vars.push_back(j < c.classCount && c.classMembers != nullptr ? c.classMembers[j] : -1);
    }
  }
  return vars;
}

// The value tuples of one entry: tuples x class variables level indexes,
// -1 where a tuple gives no value; *text advances over the texts it reads.
void read_tuples(EngineContext* ctx, EstimateWork* work, SliceByEntry* entry, int32_t first_tuple,
                 int32_t* text) {
  const ModelDescription* md = ctx->analysis->model_description;
  const StatementNode* node = work->stmt;
  const int32_t n_class = md->class_var_count;
  // The value ends and the texts run over the tuples of all slice-by effects in the statement, so
  // first_tuple and *text carry the place reached from one entry to the next.
  const int32_t n_ends = stmt_slot_count(node, kSliceByValueEndsSlot);
  const int32_t* value_ends = int_list(node, kSliceByValueEndsSlot);
  const StatementOptionSlot* texts = stmt_slot(node, kSliceByTextSlot);
  const void* list = texts != nullptr && texts->present != 0 ? texts->list : nullptr;
  ModelEffect* e = entry->effect;
  entry->levels =
      engine_pool_array<int32_t>(ctx, work->pool, int64_t{entry->tuple_count} * n_class);
  // Zero is a valid level index, so "no value" needs a filler of its own.
  std::fill(entry->levels, entry->levels + int64_t{entry->tuple_count} * n_class, -1);
  const std::vector<int32_t> vars = value_variables(md, e);
  const auto count = static_cast<int32_t>(vars.size());
  const int32_t name_len = trimmed(e->name);
  for (int32_t t = 0; t < entry->tuple_count; ++t) {
    int32_t* tuple = entry->levels + int64_t{t} * n_class;
    const int32_t values = span(value_ends, n_ends, first_tuple + t);
    // Noted once for the tuple; the values that do have a position are still read below.
    if (values > count) {
      wqMessageIssue(kMessageGroupEngine, kMsgSliceTooManyValues, name_len, e->name);
      ctx->by_group_noted = 1;
    }
    // A tuple reads its own values only: one it leaves out stays -1 and
    // selects no rows.
    for (int32_t m = 0; m < values; ++m) {
      if (m >= count) {
        // A surplus value still uses up its text, otherwise the next tuple would start on the
        // wrong one.
        ++*text;
        continue;
      }
      int32_t length = 0;
      const char* item = list != nullptr ? wqTextListItem(list, *text, &length) : nullptr;
      if (item == nullptr || length <= 0) continue;  // the list is used up
      ++*text;
      // Justifying works in place, so it gets a copy and not the item in the statement's list.
      std::string field(item, static_cast<size_t>(length));
      text_justify(field.data(), length, 'L', nullptr, nullptr);
      const std::string value = bare(field.data(), length);
      const int32_t v = vars[static_cast<size_t>(m)];
      const ModelVariable* var = v >= 0 && v < n_class ? &md->class_vars[v] : nullptr;
      const int32_t level = var != nullptr ? level_of_text(*var, value) : -1;
      if (level < 0) {
        const VariableDescriptor* d = var != nullptr ? var->descriptor : nullptr;
        wqMessageIssue(kMessageGroupEngine, kMsgSliceNoLevel, static_cast<int32_t>(value.size()),
                       value.c_str(), d != nullptr ? d->name_length : 0,
                       d != nullptr ? d->name : "");
        ctx->by_group_noted = 1;
        // A note: it raises the worst status to that of a warning only.
        if (ctx->worst_status < 4) ctx->worst_status = 4;
        // The tuple keeps -1 for this variable, and the values after it are still read.
        continue;
      }
      // Stored by variable number and not by position, so row_selected can look a level up
      // whatever the order of members in the slice-by effect. If a variable occurs twice, the
      // later value stands.
      tuple[v] = level;
    }
  }
}

// Whether some value tuple of the entry gives, for every slice-by member,
// exactly the row's level of that member.
bool row_selected(const EstimateWork* work, const SliceByEntry* entry, const ModelEffect* e,
                  const int32_t* row_levels, int32_t n_class) {
  // Tuples are alternatives: the first that fits is enough. With no tuples the answer is false, so
  // the caller asks only when the entry has some.
  for (int32_t t = 0; t < entry->tuple_count; ++t) {
    const int32_t* tuple = entry->levels + int64_t{t} * n_class;
    bool all = true;
    for (int32_t m = 0; m < e->class_count && all; ++m) {
      // Members outside the key do not take part. With key member B and a tuple giving B level 2,
      // rows at that level are selected whatever their level of A.
      if (work->slice_var_mark[m] != -1) continue;
      all = tuple[e->class_members[m]] == row_levels[m];
    }
    if (all) return true;
  }
  return false;
}

// Has to run before destroy_slice_pool, since the tree's records lie in that pool. A null tree is
// accepted, and the lock operations are optional while destroy is not.
void tree_tear_down(AvlTree* tree) {
  if (tree == nullptr) return;
  if (tree->ops->lock_acquire != nullptr) tree->ops->lock_acquire(tree);
  if (tree->ops->lock_release != nullptr) tree->ops->lock_release(tree);
  tree->ops->destroy(tree);
}

// Frees the records, the row nodes and the blocks in one go. Clearing the pointer makes a second
// call harmless.
void destroy_slice_pool(EstimateWork* work) {
  if (work->slice_pool != nullptr) wqPoolDestroy(work->slice_pool);
  work->slice_pool = nullptr;
}

// The label of the slice: "name level" of each slice-by member, in member
// order, one blank between the pairs.
std::string slice_label(const ModelDescription* md, const EstimateWork* work, const ModelEffect* e,
                        int32_t level) {
  std::string label;
  // The rows of a slice agree on the marked members, so any one of its rows gives the same label.
  const int32_t* levels = lsm_row_class_levels(e, level);
  for (int32_t m = 0; m < e->class_count; ++m) {
    if (work->slice_var_mark[m] != -1) continue;
    const ModelVariable& var = md->class_vars[e->class_members[m]];
    if (!label.empty()) label += ' ';
    if (var.descriptor != nullptr) {
      label.append(var.descriptor->name, static_cast<size_t>(var.descriptor->name_length));
    }
    label += ' ';
    // A level out of range leaves the name with no text behind it. Normally members A and B at
    // levels "1" and "low" give "A 1 B low".
    const int32_t l = levels != nullptr ? levels[m] : -1;
    if (var.level_texts != nullptr && l >= 0 && l < var.level_count) {
      const char* text = var.level_texts[l];
      label.append(text, static_cast<size_t>(text_trimmed_length(text, var.format_width)));
    }
  }
  return label;
}

// Runs the computation on one slice (its record's rows).
void run_one_slice(EngineContext* ctx, EstimateWork* work, const SliceRecord* slice) {
  AnalysisState* as = ctx->analysis;
  const ModelDescription* md = as->model_description;
  HostPool* pool = work->slice_pool;
  const int32_t n = slice->rows;
  const int32_t K = work->lblock->model->column_count;
  // The block is reused from slice to slice; its model, row count and coefficients are set afresh
  // each time.
  LBlock* block = work->slice_lblock;
  block->model = work->lblock->model;
  block->rows = n;
  block->coefficients = engine_pool_array<double>(ctx, pool, int64_t{n} * K);
  // Maps a row of the slice back to its row in the whole effect: a slice holding effect rows 1 and
  // 4 gives {1, 4}.
  work->slice_rows = engine_pool_array<int32_t>(ctx, pool, n);
  int32_t i = 0;
  bool any_missing = false;
  for (const RowNode* r = slice->first; r != nullptr && i < n; r = r->next, ++i) {
    work->slice_rows[i] = r->row;
    const double* from = work->lblock->coefficients + static_cast<int64_t>(r->row) * K;
    std::memcpy(block->coefficients + static_cast<int64_t>(i) * K, from,
                sizeof(double) * static_cast<size_t>(K));
    // The first missing value ends the scan, but the copying of rows goes on.
    for (int32_t k = 0; k < K && !any_missing; ++k) any_missing = missing::is_missing(from[k]);
  }
  // Stays null when the slice has no missing coefficient, so the flags are built only when needed.
  work->row_missing = nullptr;
  if (any_missing) {
    work->row_missing = engine_pool_array<int32_t>(ctx, pool, n);
    // A second pass is needed because the scan above stopped at the first missing value and did
    // not tell which other rows have one.
    for (int32_t j = 0; j < n; ++j) {
      const double* row = block->coefficients + static_cast<int64_t>(j) * K;
      for (int32_t k = 0; k < K; ++k) {
        if (missing::is_missing(row[k])) {
          work->row_missing[j] = 1;
          break;
        }
      }
    }
  }
  work->row_flags = engine_pool_array<int32_t>(ctx, pool, n);
  const uint8_t shifted = work->levels_shifted;
  // Held at 0 for the estimability check alone; the saved value is back before the label is built
  // and the computation runs.
  work->levels_shifted = 0;
  check_row_estimability(ctx, work, 1);
  work->levels_shifted = shifted;
  // Reads the first row of the slice, so the record must have at least one; lsmeans_slices_run
  // skips empty records.
  const std::string label = slice_label(md, work, work->cur_effect, work->slice_rows[0]);
  work->slice_label_len = static_cast<int32_t>(label.size());
  work->slice_label = engine_pool_array<char>(ctx, pool, work->slice_label_len + 1);
  std::memcpy(work->slice_label, label.data(), label.size());
  lsmeans_compute(ctx, work);
  // Freed slice by slice, so these arrays do not pile up in the pool over a tree with many slices.
  pool_free(pool, block->coefficients);
  pool_free(pool, work->slice_rows);
  pool_free(pool, work->slice_label);
  if (work->row_missing != nullptr) pool_free(pool, work->row_missing);
  pool_free(pool, work->row_flags);
  // The block and the work area outlive the slice, so they must not keep pointers to the freed
  // arrays.
  block->coefficients = nullptr;
  block->rows = 0;
  work->slice_rows = nullptr;
  work->slice_label = nullptr;
  work->slice_label_len = 0;
  work->row_missing = nullptr;
  work->row_flags = nullptr;
}

}  // namespace

// Returns 0 when there is something to slice by and 11 when the statement cannot go on. A first
// pass resolves names and values, a second drops the effects that the sliced effect does not
// contain.
int32_t lsmeans_slice_entries(EngineContext* ctx, EstimateWork* work) {
  AnalysisState* as = ctx->analysis;
  ModelDescription* md = as->model_description;
  const StatementNode* node = work->stmt;
  int32_t count = 0;
  EffectSpec* const* written = stmt_slot_effect_specs(node, kSliceByEffectSlot, &count);
  // Only the first effect of the list is sliced.
  const ModelEffect* sliced = &md->effects[work->effect_list[0]];
  if (count == 0) {
    // Without slice-by effects, slice k slices by member k alone.
    work->n_slice_effects = sliced->class_count;
    // The null list tells lsmeans_slices_run to pass each index on as a member number.
    work->slice_effects = nullptr;
    return 0;
  }
  work->n_slice_effects = count;
  work->slice_effects = engine_pool_array<SliceByEntry>(ctx, work->pool, count);
  const int32_t n_tuple_ends = stmt_slot_count(node, kSliceByTupleEndsSlot);
  const int32_t* tuple_ends = int_list(node, kSliceByTupleEndsSlot);
  bool invalid = false;
  int32_t text = 0;
  int32_t first_tuple = 0;
  for (int32_t i = 0; i < count; ++i) {
    EffectSpec* by = written[i];
    SliceByEntry& entry = work->slice_effects[i];
    const int32_t tuples = span(tuple_ends, n_tuple_ends, i);
    if (effect_spec_names_nothing(by, md)) {
      // A name the model does not know is an error, as in the effects of
      // the statement.
      wqMessageIssue(kMessageGroupEngine, kMsgNamedEffectNotInModel,
                     "SLICEBY=", std::max(by->name_length, 0), by->name != nullptr ? by->name : "",
                     "SLICE");
      ctx->by_group_noted = 1;
      // The loop goes on after an error, so the remaining effects are checked and reported too.
      invalid = true;
    } else if (by->cont_count > 0 || (by->crossed_count == 0 && by->nested_count == 0)) {
      wqMessageIssue(kMessageGroupEngine, kMsgSliceNotClass, std::max(by->name_length, 0),
                     by->name != nullptr ? by->name : "");
      ctx->by_group_noted = 1;
      invalid = true;
    } else {
      entry.effect = engine_pool_array<ModelEffect>(ctx, work->pool, 1);
      effect_copy_descriptor(entry.effect, by, work->pool);
      entry.effect->model = md;
      // An empty string in place of null lets the messages below pass the name on directly.
      if (entry.effect->name == nullptr) {
        entry.effect->name = engine_pool_array<char>(ctx, work->pool, 1);
      }
      entry.tuple_count = tuples;
      if (tuples > 0) read_tuples(ctx, work, &entry, first_tuple, &text);
    }
    // Advances past the tuples of a rejected entry too. The text position does not, but a rejected
    // entry ends the call before anything is computed.
    first_tuple += tuples;
  }
  if (invalid) return 11;
  // Containment of constructed effects needs the associations; a step
  // whose first LS-means statement is this SLICE has none yet.
  if (!any_association(md) && effect_association_prepare(ctx) != 0) return 11;
  for (int32_t i = 0; i < count; ++i) {
    SliceByEntry& entry = work->slice_effects[i];
    if (entry.effect == nullptr) continue;
    const int32_t relation = effect_compare_containment(sliced, entry.effect);
    if (relation == kRelationContains) continue;
    const int32_t sliced_len = trimmed(sliced->name);
    const int32_t by_len = trimmed(entry.effect->name);
    if (relation == kRelationEqual) {
      wqMessageIssue(kMessageGroupEngine, kMsgSliceEqual, sliced_len, sliced->name, by_len,
                     entry.effect->name);
    } else {
      wqMessageIssue(kMessageGroupEngine, kMsgSliceNotContained, by_len, entry.effect->name,
                     sliced_len, sliced->name);
    }
    ctx->by_group_noted = 1;
    // The members and the name go before the descriptor that points to them. The null effect then
    // marks the entry as dropped, and its index stays in use.
    pool_free(work->pool, entry.effect->name);
    pool_free(work->pool, entry.effect->class_members);
    pool_free(work->pool, entry.effect->cont_members);
    pool_free(work->pool, entry.effect);
    entry.effect = nullptr;
  }
  // One surviving effect is enough to go on; the dropped ones are passed over later.
  for (int32_t i = 0; i < count; ++i) {
    if (work->slice_effects[i].effect != nullptr) return 0;
  }
  // Each slice-by effect was dropped with a note: the statement has nothing
  // to slice by, and says so.
  wqMessageIssue(kMessageGroupEngine, kMsgSliceNoneLeft);
  ctx->by_group_noted = 1;
  return 11;
}

// Builds the tree for one entry or, when entry is null, for the single member given. Null means
// nothing to slice by or a failed step, and no slice pool is left behind then. On success the
// caller owns both the tree and the pool.
AvlTree* slice_tree_build(AnalysisState* as, EstimateWork* work, const SliceByEntry* entry,
                          int32_t member) {
  const ModelDescription* md = as->model_description;
  const ModelEffect* e = work->cur_effect;
  // 1. The marks: -1 for the slice-by members, which make the key.
  int32_t b = 0;
  for (int32_t m = 0; m < e->class_count; ++m) {
    const int32_t v = e->class_members[m];
    bool by = false;
    if (entry != nullptr) {
      const ModelEffect* s = entry->effect;
      // Matches by variable number, so the order in the slice-by effect does not matter. For an
      // effect with variables 0 and 1 sliced by 1, the marks become {0, -1} and b is 1.
      for (int32_t j = 0; j < s->class_count && !by; ++j) by = s->class_members[j] == v;
    } else {
      by = m == member;
    }
    work->slice_var_mark[m] = by ? -1 : v;
    if (by) ++b;
  }
  if (b == 0) return nullptr;
  // 2. The tree extension.
  if (as->slice_avl == nullptr) {
    // Loaded once and kept in the analysis state; after a failed load the pointer is still null
    // and the next call tries again.
    KernelInterface* k = module_kernel();
    as->slice_avl = k != nullptr
                        ? static_cast<AvlTreeExtension*>(k->extension_load(k, kAvlExtensionName, 6))
                        : nullptr;
  }
  if (as->slice_avl == nullptr) return nullptr;
  // 3. The slice pool.
  HostTask* task = host_current_task();
  if (wqPoolCreate(&work->slice_pool, nullptr, 1024, kPoolSlices,
                   task != nullptr ? task->task_pool : nullptr) != 0 ||
      work->slice_pool == nullptr) {
    work->slice_pool = nullptr;
    return nullptr;
  }
  // 4. The tree and the first block of records.
  const AvlTreeAttributes attributes{b, kKeyOffset, kAvlElementInt32, 1};
  AvlTree* tree = as->slice_avl->ops->create(as->slice_avl, &attributes, kTreeName);
  if (tree == nullptr) {
    destroy_slice_pool(work);
    return nullptr;
  }
  // Rounds up to a multiple of 8 so that the pointers of the next record in the block stay
  // aligned: b = 1 gives 59 / 8 * 8 = 56 bytes, b = 3 gives 67 / 8 * 8 = 64.
  const int64_t record_bytes = (kKeyOffset + 4 * int64_t{b} + 7) / 8 * 8;
  auto new_block = [&]() -> char* {
    return static_cast<char*>(
        pool_alloc(work->slice_pool, record_bytes * kRecordsPerBlock, kAllocZeroed));
  };
  auto fail = [&]() -> AvlTree* {
    tree_tear_down(tree);
    destroy_slice_pool(work);
    return nullptr;
  };
  char* records = new_block();
  if (records == nullptr) return fail();
  // Counts the records of the current block that the tree holds, and so is also the index of the
  // next free one.
  int32_t used = 0;
  // 5. Each row of the effect into its slice.
  const int32_t n_class = md->class_var_count;
  const int32_t rows = work->lblock->rows;
  for (int32_t r = 0; r < rows; ++r) {
    const int32_t* levels = lsm_row_class_levels(e, r);
    // A row without class levels belongs to no slice.
    if (levels == nullptr) continue;
    // An entry without value tuples takes in all rows that have levels.
    if (entry != nullptr && entry->tuple_count > 0 &&
        !row_selected(work, entry, e, levels, n_class)) {
      continue;
    }
    // The next free record serves as a candidate. It counts as used only once the tree keeps it,
    // so after a duplicate key the next row writes over it.
    auto* record = reinterpret_cast<SliceRecord*>(records + used * record_bytes);
    auto* key = reinterpret_cast<int32_t*>(reinterpret_cast<char*>(record) + kKeyOffset);
    int32_t at = 0;
    // The key follows the member order of the sliced effect and its b elements are all rewritten,
    // so nothing remains from a rejected candidate.
    for (int32_t m = 0; m < e->class_count; ++m) {
      if (work->slice_var_mark[m] == -1) key[at++] = levels[m];
    }
    record->key = key;
    // Gives back the record that holds this key: the candidate itself if the key is new, otherwise
    // the one filed earlier. With keys 1, 1, 2 the second row joins record 0, and the third row
    // takes record 1.
    auto* held = static_cast<SliceRecord*>(tree->ops->insert(tree, record));
    if (held == nullptr) return fail();
    if (held == record && ++used == kRecordsPerBlock) {
      // The full block stays where it is, since the tree points into it; it goes with the pool.
      records = new_block();
      if (records == nullptr) return fail();
      used = 0;
    }
    auto* node = static_cast<RowNode*>(pool_alloc(work->slice_pool, sizeof(RowNode), kAllocZeroed));
    if (node == nullptr) return fail();
    node->row = r;
    if (held->last != nullptr) {
      held->last->next = node;
    } else {
      held->first = node;
    }
    held->last = node;
    ++held->rows;
  }
  return tree;
}

// Needs work->cur_effect and work->lblock set for the effect being sliced. An entry that yields no
// tree is passed over, and the result is 0 in any case.
int32_t lsmeans_slices_run(EngineContext* ctx, EstimateWork* work) {
  AnalysisState* as = ctx->analysis;
  const ModelDescription* md = as->model_description;
  if (work->slice_var_mark == nullptr) {
    // Indexed by member position, so it must hold at least class_count elements. It comes from the
    // statement's pool and serves all entries.
    work->slice_var_mark = engine_pool_array<int32_t>(
        ctx, work->pool, std::max(md->class_var_count, work->cur_effect->class_count));
  }
  if (work->slice_lblock == nullptr)
    work->slice_lblock = engine_pool_array<LBlock>(ctx, work->pool, 1);
  // run_one_slice puts its own array in work->row_missing and leaves null there, so the effect's
  // array is set aside and put back after the loop.
  int32_t* const effect_row_missing = work->row_missing;
  for (int32_t k = 0; k < work->n_slice_effects; ++k) {
    const SliceByEntry* entry = work->slice_effects != nullptr ? &work->slice_effects[k] : nullptr;
    if (entry != nullptr && entry->effect == nullptr) continue;
    AvlTree* tree = slice_tree_build(as, work, entry, k);
    if (tree == nullptr) continue;
    // Visits the slices through the tree's own first and next, so their order is the tree's and
    // not that in which the rows came.
    for (auto* s = static_cast<SliceRecord*>(tree->ops->first(tree)); s != nullptr;
         s = static_cast<SliceRecord*>(tree->ops->next(tree, s))) {
      if (s->rows == 0) continue;
      run_one_slice(ctx, work, s);
    }
    tree_tear_down(tree);
    destroy_slice_pool(work);
  }
  work->row_missing = effect_row_missing;
  return 0;
}
