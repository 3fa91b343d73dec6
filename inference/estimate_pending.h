// Routines the estimate statements call whose own subsystems are not built
// yet: the simulated chi-bar-square test and the posterior-sample estimates
// (and, through inference/multcomp_sim.h, the simulation reports of the
// multiple-comparison engine). Each is declared with the interface its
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

// The simulated chi-bar-square test of the q estimates est (packed
// covariance cov) against the box [lower, upper]: 0 with *chibarsq and
// *p_value set (and *seed advanced), else nonzero.
int32_t contrast_chibarsq_simulate(EngineContext* ctx, const double* est, const double* cov,
                                   const double* lower, const double* upper, double tolerance,
                                   double alpha, double eps, double acc, double sample_size,
                                   int32_t* seed, int32_t q, int32_t threads, double* chibarsq,
                                   double* p_value);

// The posterior-sample table of the statement's rows: 0 when it was made,
// else the statement's status.
int32_t sample_table_estimates(EngineContext* ctx, EstimateWork* work, LBlock* rows);
// The rows of the statement summarised over the samples, over `passes`
// response functions.
void sample_estimates(EngineContext* ctx, EstimateWork* work, int32_t passes);
