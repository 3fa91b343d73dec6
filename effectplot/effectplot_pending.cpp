// PENDING(effect plots): the template choice is not built yet. It says so
// once per statement and returns its failure value.
#include "effectplot/effectplot_state.h"
#include "engine/kernel/not_available.h"

namespace {

void say_once(EffectPlotState* state, uint32_t bit, const char* routine) {
  if (state != nullptr && (state->not_available_said & bit) != 0) return;
  if (state != nullptr) state->not_available_said |= bit;
  report_not_available(routine);
}

}  // namespace

int32_t effectplot_choose_template(EngineContext*, StatementNode*, PlotBuilder*,
                                   EffectPlotState* state) {
  say_once(state, 0x40, "effectplot_choose_template");
  return 0;
}
