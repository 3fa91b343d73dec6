// PENDING(constructed effects): stand-ins that say they are not available
// yet. The builders build nothing and report it (the maps builder with its
// failure value 1); the release routines find nothing of theirs to release.
#include "design/pending_design.h"

#include "engine/kernel/not_available.h"

void ce_column_labels(DesignState*, int32_t, const int32_t*) {
  report_not_available("ce_column_labels");
}

int32_t ce_member_level_maps(HostPool*, ModelDescription*) {
  report_not_available("ce_member_level_maps");
  return 1;
}

void ce_free_column_buffers(HostPool*, ModelDescription*) {}

int32_t design_free_buffers(ModelDescription* model) {
  return model != nullptr ? model->effect_count : 0;
}
