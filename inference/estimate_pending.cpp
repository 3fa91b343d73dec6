// PENDING(posterior-sample estimates): each
// routine notes that it is not available yet and returns its failure.
#include "inference/estimate_pending.h"

#include "engine/kernel/not_available.h"

int32_t sample_table_estimates(EngineContext*, EstimateWork*, LBlock*) {
  report_not_available("sample_table_estimates");
  return 5;
}

void sample_estimates(EngineContext*, EstimateWork*, int32_t) {
  report_not_available("sample_estimates");
}
