// PENDING(posterior samples): each routine notes that it is not available yet and
// returns its failure.
#include "lsmeans/lsmeans_pending.h"

#include "engine/kernel/not_available.h"

int32_t lsmeans_sample_tables(EngineContext*, EstimateWork*) {
  report_not_available("lsmeans_sample_tables");
  return 1;
}

int32_t lsmeans_sample_estimates(EngineContext*, EstimateWork*) {
  report_not_available("lsmeans_sample_estimates");
  return 1;
}
