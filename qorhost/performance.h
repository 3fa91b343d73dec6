// The PERFORMANCE statement of a procedure step, as the host hands it to the
// module: one statement node per PERFORMANCE statement in the main task's
// statement list, with its thread options as option bits and slot 1.
//
//   THREADS          byte 0 bit 6      threads on
//   NOTHREADS        byte 0 bit 5      threads off
//   CPUCOUNT=ACTUAL  byte 0 bit 2      as many threads as processors
//   CPUCOUNT=n       slot 1 = n        n threads
#pragma once

#include "qorhost/program.h"
#include "qorhost/session.h"

namespace qor {

// Builds the nodes of the step's PERFORMANCE statements, in order, from the
// step's pool. An option it does not know ends the step with host error 3000
// after a message that names it.
void build_performance_statements(Session& session, const ProcStep& step);

}  // namespace qor
