// The record callbacks a design state reads its data set through, the set-up
// of its reading buffers, the start forwarder of a levelization, and the
// design-column count of one effect.
#pragma once

#include <cstdint>

#include "design/design_records.h"
#include "host/sort_request.h"
#include "modelbuild/levelize.h"

// Reads the next observation of the state's data set (through wqCursorFetch
// when the data set asks for it, else through its own read function): 1 when
// the data set then has a current row, 0 at the end or without a data set.
int32_t read_next_record_direct(DesignState* state, ...);
// The next observation of a data set read directly (or through its cursor
// when it has one): 1 while one was read, else 0.
int32_t data_set_read_next_direct(HostDataSet* ds);
// Reads the next observation through wqCursorRead: 1 when one was read.
int32_t read_next_record_cursor(DesignState* state, ...);
// Starts the reading: 1 when the host reported a nonzero status, else 0.
int32_t start_direct_read(DesignState* state, ...);
// Back to the first observation through wqCursorControl; 0.
int32_t rewind_cursor_read(DesignState* state, ...);
// The levelization's start callback when the context's subject is a design
// state: hands on whether formatted class values are wanted and starts the
// state's reading.
int32_t levelize_start_forward(LevelizeContext* context, ModelDescription* model);
// The state's reading buffers from the pool and, where a slot is empty, the
// fetch, start and next-record callbacks; 1 without a model, else 0.
int32_t design_reader_setup(DesignState* state, HostPool* pool);
// The number of design columns of effect e; the effect's number of level
// combinations is stored on the way.
int32_t effect_design_column_count(ModelDescription* model, int32_t e);

// Runs a host sort request through group 481 slot 2: the request's first
// callback is run by the host through hostRequestTrampoline, its second
// directly; every thunk made for the request is released whatever the
// status. Returns the host's status (negative on failure).
int32_t runHostRequest(HostSortRequest* request);
// The first callback the host sees: runs the request's saved first callback
// with the body and the three words, then makes the further callbacks
// host-callable; returns the saved callback's result.
int32_t hostRequestTrampoline(void* body, int64_t a, int64_t b, int64_t c);
