// PENDING(simulated multiple comparisons, posterior-sample estimates): each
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

int32_t sample_table_estimates(EngineContext*, EstimateWork*, LBlock*) {
  report_not_available("sample_table_estimates");
  return 5;
}

void sample_estimates(EngineContext*, EstimateWork*, int32_t) {
  report_not_available("sample_estimates");
}
