// Routines the estimate statements call whose own subsystems are not built
// yet: the posterior-sample estimates. Each is declared with the interface its
// callers use; until its subsystem lands it issues the "not available yet"
// note and returns its failure, so that no caller reads the missing work as
// done. The records they exchange are declared here.
#pragma once

#include <cstdint>

#include "design/design_records.h"
#include "engine/fit/cache/fit_matrix_cache.h"
#include "host/engine_records.h"
#include "host/interface.h"
#include "host/output.h"
#include "inference/multcomp.h"

struct EstimateWork;

// The bounds of a joint test under order restrictions: per row a lower and
// an upper bound.
struct JointBounds {
  double* lower;
  double* upper;
};

// The posterior-sample table of the statement's rows: 0 when it was made,
// else the statement's status.
int32_t sample_table_estimates(EngineContext* ctx, EstimateWork* work, LBlock* rows);
// The rows of the statement summarised over the samples, over `passes`
// response functions.
void sample_estimates(EngineContext* ctx, EstimateWork* work, int32_t passes);
