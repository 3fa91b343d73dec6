// The family of an estimate statement's rows taken together: the vector of
// estimates L b and their packed covariance L V L' (with the rows expanded
// over the response functions of a multinomial response), the request of
// the multiple-comparison adjustment over that family, and the joint test
// of all rows with its Contrasts table row.
#pragma once

#include <cstdint>

#include "host/engine_records.h"
#include "inference/estimate_work.h"
#include "store/analysis_state.h"

// The family's rows, estimates (est, count values) and packed covariance
// (cov, count(count+1)/2 values), either output optional; f the response
// function (-1: glogit_block); compact leaves out the rows marked in
// row_missing. Returns the rows used: the L block's own coefficients or an
// array from the statement pool (free it when it differs). *count_out gets
// the number of rows.
double* infer_family_estimates(EngineContext* ctx, EstimateWork* work, double* est, double* cov,
                               int32_t f, int32_t* count_out, uint8_t compact);

// Fills the MultCompRequest with the family for response function f and
// runs the adjustment.
void adjust_family(EngineContext* ctx, EstimateWork* work, int32_t f);

// The joint test of all rows and its row of the Contrasts table.
void contrast_test_row(EngineContext* ctx, EstimateWork* work);

// The reference distribution of one row or the joint test, by the statement
// convention: the statement's df, else the effect's DenDF, else the error df;
// infinite under asymptotic inference or DDF method 1.
void estimate_set_reference(EngineContext* ctx, EstimateWork* work);

// The response function of statement row i in category mode 0: its
// category's level, one less for a nominal response when the level lies
// beyond the reference level; 0 without categories.
int32_t estimate_row_function(const AnalysisState* as, const EstimateWork* work, int32_t i);

// Base row x (p values over the model's columns) in the layout of the fit
// (big_p values) for response function f: an ordinal response puts the
// intercept coefficient at position f and the others after the K - 1
// intercepts; a nominal one puts coefficient k at f + k (K - 1).
void estimate_expand_row(const AnalysisState* as, const double* x, int32_t p, int32_t big_p,
                         int32_t f, double* out);

// LSMESTIMATE: the coefficient rows over the LS-means of cur_effect
// (lsm_coefficients, n_rows rows of the effect's column count), their
// labels and divisors, from option slots 10 to 18. 0 when made, 1 when the
// statement must stop (after its message).
int32_t contrast_rows_from_spec(EngineContext* ctx, EstimateWork* work);
