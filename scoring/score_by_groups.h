// SCORE with a model stored per BY group: every observation is matched by
// its BY values to its stored group and scored with that group's model, in
// one pass over the data; and the steps of the scoring pass it shares.
#pragma once

#include <cstddef>
#include <cstdint>

#include "design/design_records.h"
#include "scoring/score_records.h"

struct ItemSet;

// The scoring pass's shared steps (scoring/score_statement.cpp).
// Points the inference record at the fit for a pass: estimates, covariance,
// the limits asked for, one coefficient row, the scale.
void score_prepare_inference(EngineContext* ctx, ScoreWork* work);
// The run's rows for a model of `columns` design columns and p parameters
// (each at least 1): the design row (with room for the row mapped to the
// parameters), the coefficient row and its nonzero positions.
void score_allocate_rows(EngineContext* ctx, ScoreWork* work, int32_t columns, int32_t p);
// Rows written per observation: levels - 1 (cumulative), levels
// (generalized logit), else 1.
int32_t score_rows_per_observation(const AnalysisState* as);
// Scores the current observation and writes its rows.
void score_write_observation(EngineContext* ctx, AnalysisState* as, ScoreWork* work,
                             DesignState* design, int32_t rows);
// Starts reading the scored data set from its first observation.
void score_read_start(HostDataSet* ds, ReadControl* control);
// Reads the next observation: 0, or the status that ended the reading (a
// failure is handed to the host).
int32_t score_read_observation(ReadControl* control);
// Writes the current observation's rows with every statistic missing.
void score_write_missing(ScoreWork* work, int32_t rows);
// The name LIBRARY.MEMBER of a data set.
void score_data_set_name(HostDataSet* ds, char* out, size_t size);
// Orders the level texts of the classification variables that have no
// order from the store, as the level lookup compares them.
void score_order_levels(EngineContext* ctx, ScoreWork* work, DesignState* design);

// The BY variables of the scored data set: their descriptors, checked
// against the engine's BY variables, the record's slots and the BY reader.
// 0, or 11 after marking the statement failed (message 505/423).
int32_t score_by_reader_setup(EngineContext* ctx, ScoreWork* work);
// The pass over the scored data set with BY matching: 0, 5 when the tree
// cannot be built, 12 when a stored group's BY values cannot be read. A
// group's model that cannot be loaded gives its observations missing
// statistics; with identified groups one lacking a quantity is passed over
// for the next stored group of its BY group.
int32_t score_by_pass(EngineContext* ctx, AnalysisState* as, ScoreWork* work, DesignState* design);
// No BY group's model can be matched to the scored data (the data carry the
// BY variables, but no model is stored per group and the model in memory
// has no data that say its group): the note, once per statement; 5.
int32_t score_by_matching_refused(EngineContext* ctx, ScoreStatementIo* io);
// The BY values of the group a model fitted BY group by BY group is on, for
// OUT= rows of data that lack the BY variables: io's own buffer, made at the
// first run (numbers missing, texts blank), filled at each run from the
// group's first observation in the model's own data. False when they cannot
// be read (the buffer keeps missing values).
bool score_fill_group_by_values(EngineContext* ctx, ScoreWork* w);
// The pass over the scored data set for a model fitted BY group by BY group
// (no model stored per group): the observations whose BY values are those of
// the group in memory -- the values of its first observation in the model's
// own data, which the procedure reads group by group -- are scored with its
// model; the others wait for their group's run. 0, or 5 when the group's BY
// values cannot be read.
int32_t score_group_pass(EngineContext* ctx, AnalysisState* as, ScoreWork* w, DesignState* design);
// Warns, once per SCORE statement of the step, of the observations that no
// group's pass of score_group_pass scored (their BY values are those of no
// BY group of the fit), and of those score_by_pass wrote with missing
// statistics because no stored group has their BY values, naming the
// scored and the output data set (terminate).
void score_report_unscored(EngineContext* ctx);
// Loads the model of stored BY group g of the input store: 0, 1 (out of
// memory or a binding that failed), 12 (the group cannot be read) or the
// result of score_ensure_quantities (11: a quantity the statement needs is
// not stored). Without a work record only the model and its quantities are
// read (the store is put back on a group).
int32_t score_load_by_group_model(EngineContext* ctx, ScoreWork* work, int32_t g);
// Fills the _GROUP_ value of io from the item set or from the store's
// "Group%d" directory of its group counter: 0, or 10 when the directory
// cannot be opened.
int32_t fill_by_group_labels(ScoreStatementIo* io, const ItemSet* set, ItemStoreHandle* store);
// The output's _GROUP_ variable, when the model has an item set and the
// input store labels its stored groups: a character variable as long as the
// longest label, its value io's group buffer (made here, blank). Null
// otherwise (no _GROUP_).
VariableDescriptor* score_group_variable(EngineContext* ctx, ScoreWork* w);
// Destroys the trees of stored BY groups of the step's SCORE statements and
// their node pools (terminate).
void score_by_tree_release(EngineContext* ctx);
