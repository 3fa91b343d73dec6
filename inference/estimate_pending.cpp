// PENDING(multiple comparisons, posterior-sample estimates): each routine notes that it is not
// available yet and returns its failure.
#include "inference/estimate_pending.h"

#include "engine/kernel/not_available.h"

int32_t multcomp_run(MultCompRequest* request) {
  report_not_available("multcomp_run");
  request->adjusted_p = nullptr;
  request->critical_values = nullptr;
  request->comparison_count = 0;
  request->status = 0;
  return 1;
}

int32_t sample_table_estimates(EngineContext*, EstimateWork*, LBlock*) {
  report_not_available("sample_table_estimates");
  return 5;
}

void sample_estimates(EngineContext*, EstimateWork*, int32_t) {
  report_not_available("sample_estimates");
}
