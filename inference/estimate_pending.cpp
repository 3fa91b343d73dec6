// PENDING(posterior-sample plots): each
// routine notes that it is not available yet and returns its failure.
#include "inference/estimate_pending.h"

#include "engine/kernel/not_available.h"

// --- the sample plots of posterior-sample estimates ---------------------------------

void sample_draw_dist_panel(EngineContext*, EstimateWork*, int32_t) {
  report_not_available("sample_draw_dist_panel");
}

void sample_draw_box_plot(EngineContext*, EstimateWork*, int32_t) {
  report_not_available("sample_draw_box_plot");
}
