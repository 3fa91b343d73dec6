// PENDING(effect plots): the plot data writers are not built yet. Each says
// so once per statement and returns its failure value.
#include "effectplot/effectplot_state.h"
#include "engine/kernel/not_available.h"

namespace {

void say_once(EffectPlotState* state, uint32_t bit, const char* routine) {
  if (state != nullptr && (state->not_available_said & bit) != 0) return;
  if (state != nullptr) state->not_available_said |= bit;
  report_not_available(routine);
}

}  // namespace

int32_t effectplot_write_obs_data(EngineContext*, StatementNode*, PlotBuilder*,
                                  EffectPlotState* state, int32_t, double* count) {
  say_once(state, 0x10, "effectplot_write_obs_data");
  if (count != nullptr) *count = 0.0;
  return -1;
}

int32_t effectplot_write_fit_data(EngineContext*, StatementNode*, PlotBuilder*,
                                  EffectPlotState* state, int32_t) {
  say_once(state, 0x20, "effectplot_write_fit_data");
  return -1;
}
