/*
 * Passes the routine's name to the host's message service.
 */
#include "engine/kernel/not_available.h"

#include "host/services.h"

void report_not_available(const char* routine) {
  wqMessageIssue(kMessageGroupEngine, kMsgRoutineNotAvailable, routine);
}
