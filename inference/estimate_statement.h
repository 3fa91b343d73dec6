// The ESTIMATE statement: user-written linear combinations of the
// parameters, each row estimated with its standard error, statistic,
// p-value and limits (optionally on the mean and exponentiated scales,
// adjusted over the rows, and followed by one joint test). The statement
// entry is estimate_run_statement (inference/statement_entries.h); the row
// loop is shared with LSMESTIMATE.
#pragma once

#include "host/engine_records.h"
#include "inference/estimate_work.h"

// The opening steps of ESTIMATE and LSMESTIMATE: a cumulative model without
// an intercept refused (505/275, 5); the statement's pool (1 when it cannot
// be made), the inference record set from the fit and the row labels made;
// the effects' denominator df set to the error df when the fit has none; the
// kind's option agreement checked at its first statement (5); the caller's
// titles applied and the sample-based flag taken. 0 to go on.
int32_t estimate_statement_open(EngineContext* ctx, EstimateWork* work, int32_t kind);

// Everything after the L rows: family covariance, adjustment, the tables,
// the per-row inference and the joint test.
void estimate_run_rows(EngineContext* ctx, EstimateWork* work);

// The beginning every estimate statement (ESTIMATE, LSMESTIMATE, LSMEANS,
// SLICE) shares: 5 (and a note) for an ordinal response without intercept;
// the statement's private pool (1 when the host refuses it), its inference
// record and multiple-comparison request, the record set from the fit and
// the parameter labels prepared. 0 to go on.
int32_t estimate_statement_begin(EngineContext* ctx, EstimateWork* work);
// The effects' denominator df set to the error df when the fit has none.
void estimate_default_effect_den_df(EngineContext* ctx);
// The calling procedure's title settings applied to the statement's tables;
// the statement's end clears them.
void estimate_apply_caller_titles(EngineContext* ctx);

// The end of an ESTIMATE, LSMESTIMATE, LSMEANS or SLICE statement: the term
// levels shifted back, the constructed effects' column values that AT values
// changed put back, the posterior-summary context released (again
// harmlessly when the statement released it), the inference record's
// statement buffers cleared, the private pool destroyed, the caller's titles
// cleared and the record returned.
void estimate_finish_statement(EngineContext* ctx, EstimateWork* work);

// The warning of limits that no double holds (the kernel's limits_beyond_range
// of the record), once for the statement, with ALPHA as written; the mark is
// cleared. Nothing when the record has no such limits.
void estimate_warn_limits_beyond_range(EngineContext* ctx, InferenceRecord* r, double alpha);
