// PENDING(store members, BY groups): stand-ins that say they are not available
// yet and return their failure values (the writers 5, the reader 2), so that
// no caller reads a store as written or read.
#include "store/pending_sections.h"

#include "engine/kernel/not_available.h"

int32_t store_write_qpo_info(EngineContext*) {
  report_not_available("store_write_qpo_info");
  return 5;
}

int32_t store_read_qpo_info(EngineContext*) {
  report_not_available("store_read_qpo_info");
  return 2;
}

int32_t store_write_parm_sample(EngineContext*, double*) {
  report_not_available("store_write_parm_sample");
  return 5;
}
