// The columns that name the conditions of a statement's LS-means: the
// margins data set, the by-level text and the AT values.
#pragma once

#include "host/engine_records.h"
#include "inference/estimate_work.h"

// "Margins" (when margins is set and observed margins are in effect),
// "ByLevel" with by-level margins, and with AT values one "AtVar" column per
// continuous variable of the model.
void lsmeans_add_condition_columns(EngineContext* ctx, EstimateWork* work, bool margins);
