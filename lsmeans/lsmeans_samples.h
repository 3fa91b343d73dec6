// The LS-means of one effect over the posterior samples of a sample-based
// fit: the sample tables of its rows and differences, then the LSMeans rows
// and the differences summarised over the samples.
#pragma once

#include <cstdint>

#include "host/engine_records.h"
#include "inference/estimate_work.h"

// UTSAMP of the effect's rows, the summary context and, when the
// differences cannot be read from UTSAMP, UTDSAMP. 0 when the results
// follow; nonzero when nothing more is done for the effect (the tables and
// the summary context are then released).
int32_t lsmeans_sample_tables(EngineContext* ctx, EstimateWork* work);

// The LSMeans rows and the differences summarised over the samples; the
// tables and the summary context are released at the end. 0.
int32_t lsmeans_sample_estimates(EngineContext* ctx, EstimateWork* work);
