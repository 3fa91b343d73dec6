// Two services of the multiple-comparison engine around its host extension:
// the grid options of a threaded simulation, read from the host kernel's
// environment options, and the forwarding of what the extension's child
// session wrote to the log of the current task.
#pragma once

#include <cstdint>

#include "host/child_session.h"
#include "host/interface.h"

// Fills the grid record from the options OSENV.GRIDMASTER (or GRIDHOST),
// GRIDMASTERPORT (or GRIDPORT), GRIDRSHCOMMAND, GRIDINSTALLLOC, GRIDHOSTS
// (or GRIDPROCESSES) and GRIDTHREADS; without a grid host the threads per
// host come from host settings 4401 and 4153. The texts are copied into
// blocks of pool. Returns 0.
int32_t readGridOptions(HostTaskPool* task_pool, NamedPool* pool, GridOptionsRecord* record);

// The number in a grid option's text (upper-cased in place): digits and the
// letters A-F count in the current base (10, or 16 after an X); any other
// letter, a first character that is no letter or digit, or a value past
// 2147483647 gives 0.
int32_t grid_number_parse(char16_t* text, int64_t length);

// Forwards the child session's pending output to the task's log through a
// sink; 0, or kSessionSinkRefused when the session does not take the sink
// (nothing is forwarded then).
int32_t runSessionCode(HostTaskPool* task_pool, ChildSession* session, int32_t flags);

// The sink's callbacks: one line of 16-bit text (n units) of the given line
// type, and one line of narrow text (n bytes). Lines are printed as text,
// never as a format; both return 0.
int32_t session_log_wide_text(SessionLogSink* sink, const char16_t* text, int64_t units,
                              int32_t line_type);
int32_t session_log_narrow_text(SessionLogSink* sink, const char* text, int64_t bytes);
