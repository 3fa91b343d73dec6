// The two builds of the per-thread level tables (modelbuild/driver.h declares
// the entry point, which chooses one from the processor-feature word), and
// the status a combination-pass worker's error code stands for.
#pragma once

#include <cstdint>

#include "design/design_records.h"

int32_t alloc_thread_level_tables_generic(DesignState* state);
int32_t alloc_thread_level_tables_avx(DesignState* state);

// Worker error codes 1 to 9 give the statuses 43 to 51, 11 to 13 give 52 to
// 54, any other code 55.
int32_t combination_status_of_code(int32_t code);
