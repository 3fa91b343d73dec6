// Routines of the LS-means statements whose own subsystems are not built
// yet: the posterior-sample branches. Each is
// declared with the interface its callers use; until its subsystem lands it
// issues the "not available yet" note and returns its failure, so that no
// caller reads the missing work as done.
#pragma once

#include <cstdint>

#include "host/engine_records.h"
#include "inference/estimate_work.h"

// The posterior-sample tables and summaries of the current effect (UTSAMP,
// UTDSAMP); 0 when made.
int32_t lsmeans_sample_tables(EngineContext* ctx, EstimateWork* work);
// The LS-means rows summarised over the posterior samples.
int32_t lsmeans_sample_estimates(EngineContext* ctx, EstimateWork* work);
