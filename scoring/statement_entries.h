// The entries of the SCORE and CODE statements, which the statement loop calls
// for each statement of their kind. Status 5 switches the kind off for the
// rest of the BY group.
#pragma once

#include <cstdint>

#include "host/engine_records.h"
#include "host/statements.h"

int32_t score_run_statement(EngineContext* ctx, StatementNode* node);
int32_t code_run_statement(EngineContext* ctx, StatementNode* node);
