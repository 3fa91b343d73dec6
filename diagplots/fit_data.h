// The fit data of the fit plots and the routines that fill it.
#pragma once

#include <cstdint>

#include "effectplot/plot_builder.h"

struct HostPool;

// Fills the fit data "PhantomFit" of the builder's fit plot and makes it
// entry 1 of the builder's data handles. 0 when nothing needed building (no
// model, the fit data exist, a box plot); a negative classification result
// is passed back; otherwise the status of the publish call.
int32_t buildPhantomFit(PlotBuilder* b);

// Evaluates the model at the DesignState's current continuous values and
// level indices and leaves the prediction (and, with `statistics`, its
// limits) in `stats`. With statistics the estimate and variance factor come
// from the swept crossproducts `swept` (packed lower, `columns` columns) and
// the coefficients `coef`; `nonzero` and `mapped` have room for `columns`
// entries; x is the design-row buffer. A point where an effect's product is
// not finite or a level combination is not in the model gets a missing
// prediction and missing limits.
void fit_point_predict(PlotBuilder* b, bool statistics, ObsStatistics* stats, int32_t response,
                       const double* swept, const double* coef, int32_t columns, double* x,
                       double mse, int32_t* nonzero, double* mapped);

// Zeroed memory from a pool (flags kAllocZeroedShort); null when the pool has no room.
void* pool_alloc_zeroed(HostPool* pool, int64_t size);

// The overall F test of a model with an intercept: the model sum of squares
// on rank - 1 degrees of freedom over the MSE on error_df. Missing F and p
// without model degrees of freedom; with MSE 0, F is ".I" and p is 0 when
// the model mean square is not 0, else both are missing.
struct OverallF {
  double f;
  double p;
};
OverallF overall_f_test(double model_ss, double mse, double rank, double error_df);
