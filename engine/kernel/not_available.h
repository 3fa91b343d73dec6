// The one report of a routine whose subsystem is not built yet: a note naming
// the routine. The routine then returns its own failure value, so that no
// caller reads the missing work as done.
#pragma once

// Issues message 505/991 naming the routine.
void report_not_available(const char* routine);
