// PENDING(effect plots): the role assignment, the level stepper, the
// observation pass, the plot data writers and the template choice are not
// built yet. Each says so once per statement and returns its failure value;
// the role assignment's -8 ends the statement with status 5 and no message.
#include "effectplot/effectplot_state.h"
#include "engine/kernel/not_available.h"

namespace {

void say_once(EffectPlotState* state, uint32_t bit, const char* routine) {
  if (state != nullptr && (state->not_available_said & bit) != 0) return;
  if (state != nullptr) state->not_available_said |= bit;
  report_not_available(routine);
}

}  // namespace

int32_t effectplot_assign_roles(EngineContext*, PlotBuilder*, EffectPlotState* state,
                                StatementNode*) {
  say_once(state, 0x01, "effectplot_assign_roles");
  return -8;
}

int32_t effectplot_next_levels(EffectPlotState* state, int32_t*, int32_t*, int32_t*, int32_t) {
  say_once(state, 0x02, "effectplot_next_levels");
  return 0;
}

int32_t effectplot_observed_cell_index(const ModelDescription*, const int32_t*, const int32_t*) {
  report_not_available("effectplot_observed_cell_index");
  return 0;
}

int32_t effectplot_scan_observations(EngineContext*, PlotBuilder*, EffectPlotState* state) {
  say_once(state, 0x08, "effectplot_scan_observations");
  return -1;
}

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

int32_t effectplot_choose_template(EngineContext*, StatementNode*, PlotBuilder*,
                                   EffectPlotState* state) {
  say_once(state, 0x40, "effectplot_choose_template");
  return 0;
}
