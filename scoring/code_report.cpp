#include "scoring/code_report.h"

// PENDING(scoring): the CODE statement and its destination trees arrive with
// the scoring subsystem. No procedure can run a CODE statement before then, so
// there is no destination to report.
void code_report_destinations(EngineContext* /*ctx*/) {}
