// Checks the estimate statements make before they test the estimability of
// their rows, and the classification variables the LSMEANS statements of a
// step show.
#pragma once

#include <cstdint>

#include "host/engine_records.h"
#include "inference/estimate_work.h"
#include "store/analysis_state.h"

// Makes the fit quantities the statement needs available: the Hermite
// basis (505/73 when an input store lacks it), the covariate means with AT
// values (505/414 when they cannot be had), the effect means and, for
// ESTIMATE and LSMESTIMATE, the per-effect denominator df. Returns 0, or 5
// or 11.
int32_t estimate_preconditions(EngineContext* ctx, EstimateWork* work);

// Marks, in as->class_var_marks, the classification variables that the
// step's LSMEANS statements show, each with its value width.
void lsmeans_collect_class_variables(EngineContext* ctx, AnalysisState* as);
