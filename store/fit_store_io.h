// Store sections the fit-quantity provider reads: the degrees-of-freedom data
// of a random-effects fit and the zero-inflation model. mode 8 writes to the
// output store, 1 reads from the input store (else the output store).
#pragma once

#include <cstdint>

#include "host/engine_records.h"

// 0 on success; a reader's failure value (2) or a writer's (5) otherwise.
int32_t store_io_krsat_info(EngineContext* ctx, int32_t mode);
int32_t store_io_zero_inflation(EngineContext* ctx, int32_t mode);
