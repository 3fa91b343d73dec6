// The coefficient table of a statement's L rows: one table row per model
// column, one value column per L row (per response block of a multinomial
// response), so that the user sees the linear combinations behind the
// estimates.
#pragma once

#include "engine/fit/cache/fit_matrix_cache.h"
#include "host/engine_records.h"
#include "inference/estimate_work.h"

// Writes the "Coef" table of rows; nothing without an output table or with
// output off.
void lmat_write_coef_table(EngineContext* ctx, const LBlock* rows, EstimateWork* work);
