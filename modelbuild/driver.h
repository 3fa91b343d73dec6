// The levelization driver and the routines it calls that complete a model
// bound to a data set: EFFECT definitions, the levelization data pass, the
// per-thread level tables, and the design-column names.
#pragma once

#include <cstdint>

#include "design/design_records.h"
#include "host/datasets.h"
#include "host/statements.h"

struct LevelizeWorker;

// Turns a model bound to a data set into one that produces design rows:
// levels, level combinations, the data pass of the constructed effects,
// the column layout, names and labels, and the design-row and crossproduct
// callbacks. 0 when the model is ready; 1 a classification variable without
// levels or a continuous variable without a centre; 2 a reference level given
// as text that is not a level; 6 the data pass failed.
int32_t zlev(DesignState* state);

// Links each role variable to the level-index slot of the first
// classification variable with the same variable number.
void bind_role_levels(DesignState* state);

// Builds the model description from the procedure's variable lists and EFFECT
// statements. 0 on success, 1 on an error (the worst status tells which).
int32_t ce_define_effects(ModelDescription* model, HostDataSet* data_set, int32_t continuous_slot,
                          int32_t class_slot, const StatementOptions* model_options,
                          int32_t effects_slot, int32_t no_intercept, int32_t full_rank);

// The data pass that completes the constructed effects: percentile knots,
// standardization sums, LAG subject tables, column set-up. 0 success; 3 knots
// cannot be made; 4 a polynomial cannot be standardized; 5 a LAG table cannot
// be built.
int32_t levelize_data_pass(DesignState* state);

// Makes the per-thread level tables of the threaded combination pass: 1 when
// they are ready, 0 when the threaded pass cannot run.
int32_t alloc_thread_level_tables(DesignState* state);
void free_thread_level_tables(DesignState* state);

// A worker of the threaded combination pass: the host thread entry, given the
// LevelizeWorker and the three words the host passes to a thread entry.
int32_t combination_pass_worker(void* worker, uint64_t a, uint64_t b, uint64_t c);

// Column name and label tables of the listed effects (all effects when count
// is 0).
void design_column_names(DesignState* state, int32_t count, const int32_t* effects);

// Names and labels of the columns of one effect; m is the common name width.
void effect_column_names(ModelDescription* model, HostPool* pool, int32_t effect, int32_t m);

// Column names made through level-information records. Returns 0.
int32_t design_column_names_from_levels(DesignState* state);
