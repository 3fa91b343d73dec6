// The covariance and correlation columns of an estimates table: the packed
// covariance (or correlation) matrix of the whole family of a statement's
// estimates, made once per family, and the copy of one of its rows into the
// buffer the Cov or Corr columns read, just before a table row is emitted.
#pragma once

#include <cstdint>

#include "engine/fit/cache/fit_matrix_cache.h"
#include "host/engine_records.h"
#include "inference/estimate_work.h"
#include "store/analysis_state.h"

// Mode 0 makes family_cov (n_cov_columns), mode 1 family_corr
// (n_corr_columns), from the family covariance already made when there is
// one.
void estimate_family_covariance(EngineContext* ctx, EstimateWork* work, const LBlock* rows,
                                int32_t mode);

// Mode 1 fills cov_rows from family_cov, mode 0 corr_rows from
// family_corr, with family row r; row_index is the statement row whose
// estimability is tested.
void estimate_store_cov_row(const AnalysisState* as, EstimateWork* work, const LBlock* rows,
                            int32_t row_index, int32_t r, int32_t mode);
