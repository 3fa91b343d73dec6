#include "engine/kernel/status.h"

#include "host/services.h"
#include "host/status.h"

void status_check_or_abort(int32_t status) {
  if (status >= 0) {
    return;
  }
  // Reporting comes before the tolerance test, so a tolerated failure is still reported.
  wqStatusReport(nullptr, status);
  if (host_status_tolerated(status)) {
    return;
  }
  wqErrorRaise(kHostErrorUnexpectedStatus, 0);
}
