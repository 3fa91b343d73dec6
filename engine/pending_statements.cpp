// PENDING(statements): statement processing arrives with the statement loop
// (begin statement processing and its AnalysisState). Until then begin says
// so and fails; end has nothing to release.
#include "engine/statement_processing.h"
#include "host/services.h"

int32_t stmt_processing_begin(EngineContext*, int32_t) {
  wqLogPrintf("%1zStatement processing is not available yet: the model is not prepared.");
  return kStatementProcessingUnavailable;
}

void stmt_processing_end(EngineContext* ctx) { ctx->analysis = nullptr; }
