// The entries of the TEST, ESTIMATE and LSMESTIMATE statements, which the
// statement loop calls for each statement of their kind. Status 5 switches the
// kind off for the rest of the BY group.
#pragma once

#include <cstdint>

#include "host/engine_records.h"
#include "host/statements.h"

int32_t test_run_statement(EngineContext* ctx, StatementNode* node);
int32_t estimate_run_statement(EngineContext* ctx, StatementNode* node);
int32_t lsmestimate_run_statement(EngineContext* ctx, StatementNode* node);
