// The entry of the LSMEANS and SLICE statements, which the statement loop
// calls for each statement of those kinds. Status 5 switches the kind off for
// the rest of the BY group.
#pragma once

#include <cstdint>

#include "host/engine_records.h"
#include "host/statements.h"

int32_t lsmeans_run_statement(EngineContext* ctx, StatementNode* node);
