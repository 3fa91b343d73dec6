/*
 * Appends the margins text, the by-level text and the AT values to the table under definition,
 * bound to the work area's own storage, so it has to run after the table is defined and before its
 * columns are ended.
 */
#include "lsmeans/condition_columns.h"

#include <cstdio>
#include <cstring>

#include "engine/output/output_table.h"
#include "host/datasets.h"
#include "store/analysis_state.h"

void lsmeans_add_condition_columns(EngineContext* ctx, EstimateWork* work, bool margins) {
  AnalysisState* as = ctx->analysis;
  OutputTable* t = as->out_table;
  const ModelDescription* md = as->model_description;
  if (margins && work->obs_margins != 0 && work->margins_name != nullptr) {
    outtab_add_char_column(t, static_cast<int32_t>(std::strlen(work->margins_name)),
                           work->margins_name, 110, "Margins");
  }
  if (work->by_level != 0 && work->by_level_text != nullptr) {
    outtab_add_char_column(t, static_cast<int32_t>(std::strlen(work->by_level_text)),
                           work->by_level_text, 111, "ByLevel");
  }
  if (work->at_active != 0 && work->var_values != nullptr) {
    for (int32_t v = 0; v < md->cont_var_count; ++v) {
      const VariableDescriptor* d = md->cont_vars[v].descriptor;
      if (d == nullptr) continue;
      char name[40];
      // The precision stops the copy after name_length characters, so the descriptor's name needs
      // no terminator.
      std::snprintf(name, sizeof name, "%.*s", static_cast<int>(d->name_length), d->name);
      outtab_add_double_column_templated(t, &work->var_values[v], name, d->name_length, 0, 0, name,
                                         "AtVar");
    }
  }
}
