// Statement processing as the BY-group methods reach it: begin (which builds
// the AnalysisState) and end. Both belong to the statement loop; until it
// lands, begin says it is not available (status 2, a note in the log) and
// end has nothing to release.
#pragma once

#include <cstdint>

#include "host/engine_records.h"

// Status of begin statement processing while the statement loop is not built.
inline constexpr int32_t kStatementProcessingUnavailable = 2;

int32_t stmt_processing_begin(EngineContext* ctx, int32_t model_flag);
void stmt_processing_end(EngineContext* ctx);
