// PENDING(model building): stand-ins for the driver routines not built yet.
// Each says it is not available and returns its failure value, so that no
// caller reads a model as ready.
#include "engine/kernel/not_available.h"
#include "modelbuild/driver.h"

int32_t ce_define_effects(ModelDescription*, HostDataSet*, int32_t, int32_t,
                          const StatementOptions*, int32_t, int32_t, int32_t) {
  report_not_available("ce_define_effects");
  return 1;
}

int32_t levelize_data_pass(DesignState*) {
  report_not_available("levelize_data_pass");
  return 3;
}

int32_t alloc_thread_level_tables(DesignState*) {
  report_not_available("alloc_thread_level_tables");
  return 0;
}

void free_thread_level_tables(DesignState*) {}

void design_column_names(DesignState*, int32_t, const int32_t*) {
  report_not_available("design_column_names");
}

void effect_column_names(ModelDescription*, HostPool*, int32_t, int32_t) {
  report_not_available("effect_column_names");
}

int32_t design_column_names_from_levels(DesignState*) {
  report_not_available("design_column_names_from_levels");
  return 0;
}
