// The weights of the analysis of means: each LS-mean weighted by the inverse
// of its variance factor L (X'X)^- L', the weights summing to 1, and the
// centre row, the weighted sum of the LS-means' rows, against which each
// LS-mean is compared.
#pragma once

#include <cstdint>

#include "host/engine_records.h"
#include "inference/estimate_work.h"

// Makes anom_weights (one per row of the current effect or slice, summing
// to 1) and anom_centre (one per model column) when anom or plot_anom is
// set; with plot_anom also control_estimate, the centre's estimate. Returns
// 1 when the weights were made, else 0 (anom, plot_anom and diffs are then
// cleared after the message that says why).
int32_t lsmeans_anom_weights(EngineContext* ctx, EstimateWork* work);
