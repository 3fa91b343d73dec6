// The per-effect means of the data come with the constructed-effect code.
// Until it is built the means are missing values, and the log says they are
// not available yet, so no caller mistakes them for computed means.
#include "design/design.h"
#include "host/missing.h"
#include "host/services.h"

void design_effect_means(DesignState* state, const double* column_sums, double* means,
                         const double* /*divisors*/, double /*scale*/) {
  if (state == nullptr || state->model == nullptr || column_sums == nullptr || means == nullptr) {
    return;
  }
  for (int32_t e = 0; e < state->model->effect_count; ++e) means[e] = missing::ordinary();
  wqLogPrintf("NOTE: effect means of the data are not available yet.\n");
}
