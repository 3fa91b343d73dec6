// What the estimate statements share with the posterior-sample estimates
// (declared in inference/sample_estimates.h, included here for the callers)
// and the multiple-comparison engine: the bounds of a joint test under order
// restrictions.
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

