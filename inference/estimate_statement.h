// The ESTIMATE statement: user-written linear combinations of the
// parameters, each row estimated with its standard error, statistic,
// p-value and limits (optionally on the mean and exponentiated scales,
// adjusted over the rows, and followed by one joint test). The statement
// entry is estimate_run_statement (inference/statement_entries.h); the row
// loop is shared with LSMESTIMATE.
#pragma once

#include "host/engine_records.h"
#include "inference/estimate_work.h"

// Everything after the L rows: family covariance, adjustment, the tables,
// the per-row inference and the joint test.
void estimate_run_rows(EngineContext* ctx, EstimateWork* work);

// The end of an ESTIMATE or LSMESTIMATE statement: the term levels shifted
// back, the inference record's statement buffers cleared, the private pool
// destroyed, the caller's titles cleared and the record returned.
void estimate_finish_statement(EngineContext* ctx, EstimateWork* work);
