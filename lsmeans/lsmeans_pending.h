// Routines of the LS-means statements whose own subsystems are not built
// yet: slices, the plot options and plot data. Each is
// declared with the interface its callers use; until its subsystem lands it
// issues the "not available yet" note and returns its failure, so that no
// caller reads the missing work as done.
#pragma once

#include <cstdint>

#include "host/engine_records.h"
#include "inference/estimate_work.h"

// The slice-by entries of a SLICE statement and its per-slice loop; the
// statement's status.
int32_t lsmeans_slices_run(EngineContext* ctx, EstimateWork* work);
// The plot requests of the statement's options; 0, or 11 to end it.
int32_t lsmeans_plot_options(EngineContext* ctx, EstimateWork* work);
// The plot data of the LS-means and their differences.
void lsmeans_plot_requests(EngineContext* ctx, EstimateWork* work);
// The posterior-sample branches (lsmeans_sample_tables,
// lsmeans_sample_estimates) are declared in lsmeans/lsmeans_samples.h.
#include "lsmeans/lsmeans_samples.h"
