// The posterior-sample plots of an ESTIMATE, LSMESTIMATE, LSMEANS or SLICE
// statement on one scale (0 linear, 1 mean, 2 exponentiated, 3 odds ratios):
// box plots of every estimate's (or difference's) samples and distribution
// panels, drawn from the statement's tables of samples (UTSAMP, UTDSAMP).
#pragma once

#include <cstdint>

#include "host/engine_records.h"
#include "inference/estimate_work.h"
#include "inference/sample_plot_layout.h"

// "EstPanelData" in long form: Estimate, Group (the estimate's or
// difference's label) and Sample (1, 2, ... within each group); a
// non-estimable estimate or difference gives one row with ".". The data
// handle goes to data_slot. Returns 0.
int32_t sample_box_plot_data(EngineContext* ctx, EstimateWork* work, int32_t scale,
                             void** data_slot);
// The data, then the graph "BoxPlot" (grouped by "Group" when the statement
// gave a group count). Returns 0.
int32_t sample_draw_box_plot(EngineContext* ctx, EstimateWork* work, int32_t scale);

// "EstPanelData" in wide form: one column "Est<h>" per estimate or
// difference, one row per sample; the labels of differences go to the
// options' label list. Returns the number of columns, -1 when a pool cannot
// be made.
int32_t sample_dist_panel_data(EngineContext* ctx, EstimateWork* work, int32_t scale,
                               void** data_slot);
// The data, then the "DistPanel" graphs (or one "DistPlot" per estimate in
// "DistPanel" groups). 0; 1 when its pool cannot be made or the data writer
// fails, and then nothing is drawn.
int32_t sample_draw_dist_panel(EngineContext* ctx, EstimateWork* work, int32_t scale);
