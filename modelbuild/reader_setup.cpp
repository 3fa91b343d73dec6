/*
 * Connects a design state to the data set it reads: design_reader_setup allocates the buffers and
 * fills empty callback slots with host thunks, through which the reading is later started and
 * advanced. The read functions find the data set through the state's source and reduce the outcome
 * to 0 or 1. A levelization starts its reading through the state's start entry, which must be set
 * by then. Apart from this, a sort request is run with its first callback parked in the first
 * further-thunk slot, where the trampoline picks it up, and the design columns of an effect are
 * counted.
 */
#include "modelbuild/reader_setup.h"

#include <cstring>
#include <initializer_list>

#include "design/design.h"
#include "host/binding.h"
#include "host/services.h"

namespace {

HostDataSet* data_set_of(const DesignState* s) {
  return s->source != nullptr ? s->source->data_set : nullptr;
}

void* entry_of(void* function) {
  void* entry = nullptr;
  HostTask* task = host_current_task();
  wqThunkCreate(function, &entry, task != nullptr ? task->task_pool : nullptr,
                host_module_handle());
  return entry;
}

}  // namespace

int32_t data_set_read_next_direct(HostDataSet* ds) {
  if (ds == nullptr) {
    return 0;
  }
  ReadControl rc{};
  rc.data_set = ds;
  // On this path the row count is left alone here; only the current row decides the result.
  if ((ds->flags & 0x1u) != 0) {
    wqCursorFetch(&rc);
    return ds->current_row != nullptr ? 1 : 0;
  }
  rc.operation = kReadOpNext;
  rc.flags = kReadCountRows;
  const int32_t status = ds->read(&rc);
  // With a nonzero status or flag 0x2 the row is not stored here: wqCursorStatus is given the
  // outcome, and the result still rests on the data set's current row.
  if (status != 0 || (ds->flags & 0x2u) != 0) {
    if ((rc.flags & kReadCountRows) != 0) {
      wqCursorStatus(&rc, status, 1);
    }
  } else {
    ds->current_row = rc.row;
    // The read function received rc by address, so the counting flag is tested again instead of
    // being taken as still set.
    if ((rc.flags & kReadCountRows) != 0) {
      ++ds->rows_read;
    }
  }
  return ds->current_row != nullptr ? 1 : 0;
}

int32_t read_next_record_direct(DesignState* state, ...) {
  return data_set_read_next_direct(data_set_of(state));
}

int32_t read_next_record_cursor(DesignState* state, ...) {
  ReadControl rc{};
  rc.data_set = data_set_of(state);
  rc.operation = kReadOpNext;
  return wqCursorRead(&rc, kReadOpNext) == 0 ? 1 : 0;
}

// The sense is opposite to the read functions: here 1 means a nonzero status, there 1 means a
// record.
int32_t start_direct_read(DesignState* state, ...) {
  return wqDataSetReadStart(data_set_of(state), kReadStartCode) != 0 ? 1 : 0;
}

int32_t rewind_cursor_read(DesignState* state, ...) {
  ReadControl rc{};
  rc.data_set = data_set_of(state);
  rc.operation = kReadOpStart;
  wqCursorControl(&rc);
  return 0;
}

// The context's subject must be a DesignState. The wanted flag is set before the start entry is
// called, so it already holds when reading begins.
int32_t levelize_start_forward(LevelizeContext* context, ModelDescription* /*model*/) {
  auto* state = static_cast<DesignState*>(context->subject);
  state->class_values_wanted = context->formatted_wanted;
  using StartFn = int32_t (*)(DesignState*, ...);
  return reinterpret_cast<StartFn>(state->start_entry)(state);
}

int32_t design_reader_setup(DesignState* state, HostPool* pool) {
  if (state->source == nullptr) {
    // The pool is remembered in the source because design_state_release takes it from there. This
    // happens even when the missing model then makes the set-up return 1.
    state->source =
        static_cast<ObservationSource*>(design_alloc(pool, sizeof(ObservationSource), true));
    state->source->pool = pool;
  }
  ModelDescription* model = state->model;
  if (model == nullptr) {
    return 1;
  }
  state->class_values_wanted = 1;
  const int64_t nc = model->class_var_count;
  const int64_t nn = model->cont_var_count;
  state->inputs = static_cast<double*>(design_alloc(pool, 8 * (nn > 0 ? nn : 1), true));
  state->levels = static_cast<int32_t*>(design_alloc(pool, 4 * (nc > 0 ? nc : 1), true));
  state->class_texts = static_cast<char**>(design_alloc(pool, 8 * (nc > 0 ? nc : 1), true));
  // The role-to-level links start cleared; the levelization driver binds them.
  state->role_level_links =
      state->response_count > 0
          ? static_cast<int32_t**>(design_alloc(pool, 8 * int64_t{state->response_count}, true))
          : nullptr;
  for (int64_t j = 0; j < nc; ++j) {
    // A class variable without a positive format width gets a text buffer of 16 bytes.
    const int32_t width =
        model->class_vars[j].format_width > 0 ? model->class_vars[j].format_width : 16;
    state->class_texts[j] = static_cast<char*>(design_alloc(pool, width, true));
  }
  // Slots that are already filled stay as they are, so a caller can install other callbacks before
  // the set-up.
  if (state->fetch_entry == nullptr) {
    state->fetch_entry = reinterpret_cast<FetchEntryFn>(
        entry_of(reinterpret_cast<void*>(&fetch_observation_fields)));
  }
  if (state->start_entry == nullptr) {
    state->start_entry = entry_of(reinterpret_cast<void*>(&start_direct_read));
  }
  if (state->next_record_entry == nullptr) {
    state->next_record_entry = entry_of(reinterpret_cast<void*>(&read_next_record_direct));
  }
  return 0;
}

// In full-rank coding a crossed member gives levels - 1 and a nested one all its levels. With A at
// 3 and B at 4 levels, A*B has 2 * 3 = 6 combinations and B(A) has 3 * 3 = 9. Without an intercept
// the first crossed member of effect 0 keeps all its levels, so A*B there has 3 * 3 = 9. Otherwise
// distinct_count must already be known.
int32_t effect_design_column_count(ModelDescription* model, int32_t e) {
  ModelEffect& effect = model->effects[e];
  int32_t combinations = 0;
  if ((model->coding_flags & kCodingFullRank) != 0) {
    combinations = 1;
    for (int32_t k = 0; k < effect.crossed_count; ++k) {
      const int32_t levels = model->class_vars[effect.crossed_members[k]].level_count;
      const bool all = (model->coding_flags & kCodingNoIntercept) != 0 && e == 0 && k == 0;
      combinations *= all ? levels : levels - 1;
    }
    for (int32_t k = 0; k < effect.nested_count; ++k) {
      combinations *= model->class_vars[effect.nested_members[k]].level_count;
    }
  } else {
    combinations = effect.distinct_count;
  }
  // level_count leaves out the constructed members; only the returned count is multiplied by their
  // columns. Six combinations with a 5-column member give 30 columns.
  effect.level_count = combinations;
  int32_t columns = combinations;
  for (int32_t k = 0; k < effect.constructed_count; ++k) {
    columns *= model->constructed[effect.constructed_members[k]].columnCount;
  }
  return columns;
}

int32_t hostRequestTrampoline(void* body, int64_t a, int64_t b, int64_t c) {
  HostSortRequest* request = sort_request_of_body(body);
  auto saved = reinterpret_cast<HostSortCallback>(request->further_thunks[0]);
  // The slot is emptied before the call, as it held a plain callback and not a thunk. The further
  // thunks are made after the callback returns, so callbacks it puts into the request are covered
  // too.
  request->further_thunks[0] = nullptr;
  const int32_t result = saved != nullptr ? saved(body, a, b, c) : -1;
  for (int32_t i = 0; i < kSortFurtherCallbacks; ++i) {
    if (request->further_callbacks[i] != nullptr) {
      request->further_thunks[i] = entry_of(request->further_callbacks[i]);
    }
  }
  return result;
}

int32_t runHostRequest(HostSortRequest* request) {
  void* saved = request->first_callback;
  // Must be in place before the host runs the request, since the trampoline gets its callback from
  // this slot.
  request->further_thunks[0] = saved;
  request->first_thunk = entry_of(reinterpret_cast<void*>(&hostRequestTrampoline));
  if (request->second_callback != nullptr) {
    request->second_thunk = entry_of(request->second_callback);
  }
  const int32_t status = wqGroup481Slot2(request);
  // When the host never reached the trampoline, the first slot still holds
  // the saved callback, which is no thunk of ours.
  if (request->further_thunks[0] == saved) request->further_thunks[0] = nullptr;
  for (int32_t i = kSortFurtherCallbacks - 1; i >= 0; --i) {
    if (request->further_thunks[i] != nullptr) {
      wqThunkFree(request->further_thunks[i]);
      request->further_thunks[i] = nullptr;
    }
  }
  for (void** thunk : {&request->second_thunk, &request->first_thunk}) {
    if (*thunk != nullptr) {
      wqThunkFree(*thunk);
      *thunk = nullptr;
    }
  }
  return status;
}
