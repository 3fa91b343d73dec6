// The two builds of the levelization data pass (modelbuild/driver.h declares
// the entry point, which chooses one from the processor-feature word). Both
// compute the same results.
#pragma once

#include <cstdint>

#include "design/design_records.h"

int32_t levelize_data_pass_generic(DesignState* state);
int32_t levelize_data_pass_avx(DesignState* state);
