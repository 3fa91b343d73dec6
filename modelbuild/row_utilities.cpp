/*
 * Row arithmetic, level reporting, a text comparison and the release of a design state. The two
 * Kronecker functions expand a row inside its own buffer, which must have room for the full
 * product, and their loop order keeps values from being overwritten before they are used.
 * design_state_release takes flag bits that each select one part of the state. The order of its
 * steps matters when bits are combined: blocks are returned to the source's pool before that pool
 * is destroyed, and thunks are freed before their slots are merely cleared.
 */
#include "modelbuild/row_utilities.h"

#include <cstring>
#include <initializer_list>
#include <vector>

#include "design/class_value_memo.h"
#include "engine/kernel/pool.h"
#include "engine/kernel/text.h"
#include "host/binding.h"
#include "host/message_numbers.h"
#include "host/services.h"
#include "modelbuild/driver.h"
#include "modelbuild/levelize.h"

// The row's a values vary slowest and data fastest. With row 2, 5 and data 1, 10, 100 the 5 first
// moves to index 3, then the row becomes 2, 20, 200, 5, 50, 500. data must not overlap the row.
void row_spread_kronecker(double* row, int32_t a, const double* data, int32_t w) {
  if (a == 0 || w == 0) {
    return;
  }
  // From the last, so that no leading value is overwritten before it moved.
  for (int32_t k = a - 1; k >= 1; --k) {
    row[static_cast<int64_t>(k) * w] = row[k];
  }
  for (int32_t k = 0; k < a; ++k) {
    double* block = row + static_cast<int64_t>(k) * w;
    // Taken out first, because the step j = 0 overwrites it.
    const double b = block[0];
    for (int32_t j = 0; j < w; ++j) {
      block[j] = b * data[j];
    }
  }
}

// Here the row's own w values vary fastest and v slowest: row 1, 2 with v 3, 4 becomes 3, 6, 4, 8.
// v must not overlap the row.
void row_kronecker_in_place(double* row, int32_t w, const double* v, int32_t m) {
  if (m == 0 || w == 0) {
    return;
  }
  // Block 0 holds the base and is written last.
  for (int32_t k = m - 1; k >= 0; --k) {
    double* block = row + static_cast<int64_t>(k) * w;
    for (int32_t j = 0; j < w; ++j) {
      block[j] = v[k] * row[j];
    }
  }
}

int32_t report_single_level_class_vars(DesignState* state) {
  const ModelDescription* model = state->model;
  for (int32_t j = 0; j < model->class_var_count; ++j) {
    const ModelVariable& v = model->class_vars[j];
    // Needs the level counts and texts in place; variables with no level at all are passed over
    // too.
    if (v.level_count != 1 || v.descriptor == nullptr) {
      continue;
    }
    wqMessageIssue(kMessageGroupDesign, kMsgSingleLevel,
                   static_cast<int32_t>(v.descriptor->name_length), v.descriptor->name,
                   v.format_width, v.level_texts[0]);
  }
  return 0;
}

// Both texts must end in a zero byte. The result is cut to -1, 0 or 1 whatever the size of the
// underlying difference.
int32_t compare_text_at_offset(const void* a, const void* b, int32_t /*ignored*/, int32_t offset) {
  const char* ta = static_cast<const char*>(a) + offset;
  const char* tb = static_cast<const char*>(b) + offset;
  const int32_t c = text_compare_padded(ta, static_cast<int32_t>(std::strlen(ta)), tb,
                                        static_cast<int32_t>(std::strlen(tb)));
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

namespace {

// Without a pool nothing is freed, and callers then just clear their pointers.
void free_block(HostPool* pool, void* block) {
  if (pool != nullptr && block != nullptr) pool_free(pool, block);
}

// The design state's host-callable entries.
std::vector<void**> entries_of(DesignState* s) {
  // Addresses of the slots, not their values, so that the caller can free an entry and clear it in
  // place.
  std::vector<void**> e{reinterpret_cast<void**>(&s->fetch_entry), &s->start_entry,
                        &s->next_record_entry, &s->level_hook_entry};
  for (void*& p : s->row_fetch_entries) e.push_back(&p);
  for (void*& p : s->other_entries) e.push_back(&p);
  return e;
}

}  // namespace

int32_t design_state_release(DesignState* state, uint32_t flags) {
  if (state == nullptr) {
    return 0;
  }
  ObservationSource* source = state->source;
  HostPool* pool = source != nullptr ? source->pool : nullptr;
  ModelDescription* model = state->model;
  if ((flags & 0x1u) != 0 && model != nullptr) {
    model->column_count = 0;
    for (int32_t e = 0; e < model->effect_count; ++e) {
      ModelEffect& effect = model->effects[e];
      // The level table is only let go of here, not freed.
      effect.level_table = nullptr;
      // column_levels may be the same block as full_rank_table; the test keeps it from being freed
      // twice.
      if (effect.column_levels != effect.full_rank_table) free_block(pool, effect.column_levels);
      effect.column_levels = nullptr;
      free_block(pool, effect.full_rank_table);
      effect.full_rank_table = nullptr;
      free_block(pool, effect.column_values);
      effect.column_values = nullptr;
    }
    for (int32_t j = 0; j < model->class_var_count; ++j) model->class_vars[j].level_count = 0;
    for (int32_t j = 0; j < model->cont_var_count; ++j) model->cont_vars[j].level_count = 0;
    for (int32_t c = 0; c < model->constructed_count; ++c) {
      ConstructedEffectVar& ce = model->constructed[c];
      if (ce.kind == kConstructedPolynomial && ce.split != 0) continue;
      // When bit 0x20 is also set the labels are not freed one by one, as the whole pool is
      // destroyed further down. Otherwise columnCount must still be the number of labels that were
      // made.
      if ((flags & 0x20u) == 0 && ce.labels != nullptr) {
        for (int32_t k = 0; k < ce.columnCount; ++k) free_block(pool, ce.labels[k]);
        free_block(pool, ce.labels);
        free_block(pool, ce.labelLengths);
      }
      ce.labels = nullptr;
      ce.labelLengths = nullptr;
    }
    state->level_counters[0] = 0;
    state->level_counters[1] = 0;
  }
  if ((flags & 0x2u) != 0) {
    free_block(pool, state->levels);
    free_block(pool, state->inputs);
    free_block(pool, state->class_value_slots);
    free_block(pool, state->coding_scratch);
    free_block(pool, state->response_level_slots);
    state->levels = nullptr;
    state->inputs = nullptr;
    state->class_value_slots = nullptr;
    state->coding_scratch = nullptr;
    state->response_level_slots = nullptr;
  }
  // Bit 0x4 releases the thunks, while 0x8 below only forgets them, along with the cross-product
  // callbacks. With both set the release comes first, so no thunk is lost.
  if ((flags & 0x4u) != 0) {
    for (void** e : entries_of(state)) {
      if (*e != nullptr) {
        wqThunkFree(*e);
        *e = nullptr;
      }
    }
  }
  if ((flags & 0x8u) != 0) {
    for (void*& c : state->crossprod.callbacks) c = nullptr;
    for (void** e : entries_of(state)) *e = nullptr;
  }
  if ((flags & 0x10u) != 0 && source != nullptr) {
    // The reader records go back to the host's default pool, not to the source's pool.
    HostPool* host_pool = host_interface()->default_pool;
    free_block(host_pool, source->class_record);
    free_block(host_pool, source->plain_record);
    source->class_record = nullptr;
    source->plain_record = nullptr;
    for (DataSetReader** r : {&source->class_reader, &source->plain_reader}) {
      if (*r != nullptr) {
        wqReaderClose(*r);
        *r = nullptr;
      }
    }
    state->reader_record = nullptr;
    // A data set read through new readers may format its values otherwise.
    class_value_memo_clear(state->class_value_memo);
  }
  if ((flags & 0x20u) != 0 && source != nullptr && source->pool != nullptr) {
    // These pointers are dropped without being freed. The memo is still needed by the clearing
    // under bit 0x10, so that step has to come earlier.
    if (model != nullptr) model->usage_mask = nullptr;
    state->class_value_memo = nullptr;
    wqPoolDestroy(source->pool);
    source->pool = nullptr;
  }
  if ((flags & 0x40u) != 0 && state->levelize_threads != nullptr) {
    LevelizeThreads* t = state->levelize_threads;
    // Threads kept for later passes stop; what the threads still hold (kept
    // value trees, extensions, the pool) is released.
    t->shared = 0;
    free_thread_level_tables(state);
    // Only a block with count_from_options set is freed and detached; otherwise it stays with the
    // state.
    if (t->count_from_options != 0) {
      pool_free(host_interface()->default_pool, t);
      state->levelize_threads = nullptr;
    }
  }
  return 0;
}
