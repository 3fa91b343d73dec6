// PENDING(simulated multiple comparisons, posterior-sample plots): each
// routine notes that it is not available yet and returns its failure.
#include "inference/estimate_pending.h"

#include "engine/kernel/not_available.h"
#include "inference/multcomp_sim.h"

// --- the simulation side of the multiple-comparison engine --------------------------

void multcomp_write_sim_details(McSimObject*, OutputObject*) {
  report_not_available("multcomp_write_sim_details");
}

int32_t multcomp_write_subset_sim(McSimObject*) {
  report_not_available("multcomp_write_subset_sim");
  return 1;
}

int32_t multcomp_sim_progress(McSimObject*, double, double) {
  report_not_available("multcomp_sim_progress");
  return 0;
}

// --- the sample plots of posterior-sample estimates ---------------------------------

void sample_draw_dist_panel(EngineContext*, EstimateWork*, int32_t) {
  report_not_available("sample_draw_dist_panel");
}

void sample_draw_box_plot(EngineContext*, EstimateWork*, int32_t) {
  report_not_available("sample_draw_box_plot");
}
