// PENDING(model building): stand-ins for the driver routines not built yet.
// Each says it is not available and returns its failure value, so that no
// caller reads a model as ready.
#include "engine/kernel/not_available.h"
#include "modelbuild/driver.h"

int32_t levelize_data_pass(DesignState*) {
  report_not_available("levelize_data_pass");
  return 3;
}

int32_t alloc_thread_level_tables(DesignState*) {
  report_not_available("alloc_thread_level_tables");
  return 0;
}

void free_thread_level_tables(DesignState*) {}
