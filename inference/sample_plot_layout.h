// The parts of the posterior-sample plots that stand on their own: a sample
// value put on a plot scale, and the layout of the distribution panels.
#pragma once

#include <cstdint>

#include "host/engine_records.h"
#include "inference/estimate_work.h"

// Plot scales: the estimates as they are, the mean scale, exponentiated, and
// exponentiated differences shown as odds ratios.
inline constexpr int32_t kSampleScaleLinear = 0;
inline constexpr int32_t kSampleScaleMean = 1;
inline constexpr int32_t kSampleScaleExp = 2;
inline constexpr int32_t kSampleScaleOddsRatio = 3;

// One sample value on the scale: exponentiated (".I" past the largest
// exponent, 0 below the smallest, "." for a missing value); on the mean scale
// through the statement's inference record; else unchanged.
double sample_value_on_scale(EngineContext* ctx, EstimateWork* work, int32_t scale, double value);

// The panels of K plots: P plots to a graph in rows x columns, G graphs
// (the last may be short; a graph with no plot is not made). rows_option and
// columns_option are the statement's options (0 when not given, above 3 taken
// as 3).
struct SamplePanelLayout {
  int32_t per_graph;  // P
  int32_t rows;
  int32_t columns;
  int32_t graphs;  // G
};
SamplePanelLayout sample_panel_layout(int32_t k, int32_t rows_option, int32_t columns_option);
