// The fit-quantity provider (see fit_quantities.h).
#include "engine/fit/data_pass.h"
#include "engine/fit/fit_quantities.h"

int32_t fit_quantity_ensure(EngineContext* ctx, FitQuantities* fq, int32_t code, bool compute) {
  (void)ctx;
  (void)compute;
  if (code == kCodeContMeans) return fq->available[kFitContMeans] ? 0 : 10;
  if (code == kCodeContMeansNM) return fq->available[kFitContMeansNM] ? 0 : 10;
  if (code == kCodeEffectMeans) return fq->available[kFitEffectMeans] ? 0 : 10;
  return 10;
}
