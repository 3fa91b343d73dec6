// Routines the estimate statements call whose own subsystems are not built
// yet: the sample plots of posterior-sample estimates. The posterior-sample
// estimates themselves are declared in inference/sample_estimates.h, included
// here for the callers. Each is declared with the interface its callers use;
// until its subsystem lands it issues the "not available yet" note and
// returns its failure, so that no caller reads the missing work as done. The
// records they exchange are declared here.
#pragma once

#include <cstdint>

#include "design/design_records.h"
#include "engine/fit/cache/fit_matrix_cache.h"
#include "host/engine_records.h"
#include "host/interface.h"
#include "host/output.h"
#include "inference/multcomp.h"
#include "inference/sample_estimates.h"

struct EstimateWork;

// The bounds of a joint test under order restrictions: per row a lower and
// an upper bound.
struct JointBounds {
  double* lower;
  double* upper;
};

