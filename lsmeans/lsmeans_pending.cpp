// PENDING(slices, plots): each routine notes that it is not available yet and
// returns its failure.
#include "lsmeans/lsmeans_pending.h"

#include "engine/kernel/not_available.h"

int32_t lsmeans_slices_run(EngineContext*, EstimateWork*) {
  report_not_available("slice_tree_build");
  return 0;
}

int32_t lsmeans_plot_options(EngineContext*, EstimateWork*) {
  report_not_available("lsmeans_plot_options");
  return 0;
}

void lsmeans_plot_requests(EngineContext*, EstimateWork*) {
  report_not_available("lsmeans_plot_requests");
}
