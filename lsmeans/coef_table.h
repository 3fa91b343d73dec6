// The coefficient table of a statement's L rows: one table row per model
// column, one value column per L row (per response block of a multinomial
// response), so that the user sees the linear combinations behind the
// estimates.
#pragma once

#include "engine/fit/cache/fit_matrix_cache.h"
#include "host/engine_records.h"
#include "inference/estimate_work.h"

struct AnalysisState;

// Writes the "Coef" table of rows; nothing without an output table or with
// output off.
void lmat_write_coef_table(EngineContext* ctx, const LBlock* rows, EstimateWork* work);

// Adds to the table being defined one text column per constructed effect that
// an effect of the model has as a member (its labels, as the row labelling
// fills them); nothing when the model has no constructed effects.
void coef_table_add_ce_columns(AnalysisState* as);
