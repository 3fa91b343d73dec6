// The numbers behind the effect-plot data sets: the prediction at one point,
// the observation pass that fixes the response range and the per-cell X
// ranges, and the per-observation placement (Y position, distance, jitter,
// mosaic cell number).
#pragma once

#include <cstdint>

#include "effectplot/effectplot_state.h"

// --- prediction at one point ----------------------------------------------------------

// Predicts the model at the DesignState's current values and levels into
// state->obs_stats: predicted, residual, the limits of the mean and of a
// prediction, and the standardized residual; all "." when the point cannot
// be predicted. The continuous values in the DesignState are the
// variables' own (unscaled) values; a model fitted on standardized values
// has them standardized here.
void effectplot_predict_point(EngineContext* ctx, PlotBuilder* builder, EffectPlotState* state);

// The negative-variance rule of the limits: v unchanged when v >= 0; 0 when
// it lies above both -tol and -1.110223024625157e-13 (only the second bound
// when tol is not positive); "." otherwise.
double effectplot_clean_variance(double v, double tol);

// --- observation pass and data ranges -------------------------------------------------

// Widens [low, high] by the point's prediction, and by its limits when
// with_limits is set; missing values change nothing.
void effectplot_widen_range(const ObsStatistics* point, double* low, double* high,
                            int32_t with_limits);
// Start and width of the X interval of continuous variable v in the current
// cell (nothing written when there is no per-cell range for v).
void effectplot_cell_x_range(EngineContext* ctx, EffectPlotState* state, int32_t v, double* start,
                             double* width);
// The response range's adjustments for a plot of kind `kind`: a contour
// plot of a binary, events/trials or multinomial response symmetric about 0
// (about 0.5 with the inverse link); events/trials on the linear scale
// with a range across 0 lengthened on its short side to a quarter of the
// long one, unless a view bound was given there.
void effectplot_adjust_range(EffectPlotState* state, int32_t kind);
// Adds the current observation's X values to the per-cell ranges (only when
// x_extend is -1); a missing value is passed over. Two builds, equal results.
void effectplot_collect_cell_x_ranges(EngineContext* ctx, EffectPlotState* state);
void effectplot_collect_cell_x_ranges_generic(EngineContext* ctx, EffectPlotState* state);
void effectplot_collect_cell_x_ranges_avx(EngineContext* ctx, EffectPlotState* state);

// The grid of continuous variable v over n intervals: with x_extend >= 0
// the variable's range widened by x_extend on each side, else the cell's X
// range; with degenerate_rule a cell whose width is 2 % of the half range
// gets 2 intervals.
struct GridAxis {
  double start = 0.0;
  double step = 0.0;
  int32_t k = 0;
};
GridAxis effectplot_grid_axis(EngineContext* ctx, EffectPlotState* state, int32_t v, int32_t n,
                              bool degenerate_rule);
// Whether observed_only is on and the current levels' cell has no observation.
bool effectplot_cell_unobserved(const EffectPlotState* state);
// Places the fixed continuous values (the PLOTBY value numbered
// plotby_counter from 1 for a continuous PLOTBY variable) and the current
// levels in the DesignState; roles 0 and 7 take 0.
void effectplot_place_combination(EffectPlotState* state, int32_t plotby_counter);

// The continuous values the design reader left in the DesignState, put back
// on the variables' own scale when the model standardizes them.
void effectplot_unscale_inputs(DesignState* ds);

// Whether the observation the reader just fetched (status flags, response
// values) can be used by the plots: reader flags 1, 2, 4; for events/trials a
// missing count, a missing trials value, events below 0, trials not above 0
// or events above the trials.
bool effectplot_observation_usable(const EffectPlotState* state, uint32_t flags);

// --- observation placement ------------------------------------------------------------

// What the PhantomObs writer keeps about the Y view ends during one call.
struct ObsViewEnds {
  double lo_data = 0.0;  // view ends on the data scale
  double hi_data = 0.0;
  double lo_ext = 0.0;  // extended view ends on the linear scale
  double hi_ext = 0.0;
  uint8_t placed_at_end = 0;
  // Only the lower end holds (a response on the scale of the log link, whose
  // means of 0 have no finite value); hi_data and hi_ext are not used.
  uint8_t lower_end_only = 0;
  double lo_recorded;  // "." until an observation is placed at the extended end
  double hi_recorded;
};

void effectplot_obs_view_ends(EngineContext* ctx, PlotBuilder* builder, EffectPlotState* state,
                              ObsViewEnds* ends);
void effectplot_obs_distance_refs(EffectPlotState* state);
void effectplot_obs_y_position(EngineContext* ctx, PlotBuilder* builder, EffectPlotState* state,
                               const int32_t* levels, ObsViewEnds* ends);
void effectplot_obs_distance(EffectPlotState* state, const int32_t* levels);
void effectplot_jitter_observation(EffectPlotState* state, PlotBuilder* builder);
int32_t effectplot_mosaic_cell_index(const EffectPlotState* state, const ModelDescription* model,
                                     const int32_t* levels);
int32_t effectplot_mosaic_cell_index_no_response(const EffectPlotState* state,
                                                 const ModelDescription* model,
                                                 const int32_t* levels);
