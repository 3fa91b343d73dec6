// The SCORE statement: scores every observation of a data set with the
// fitted model and writes the requested statistics, one row per predicted
// response level, to an output data set.
#pragma once

#include <cstdint>

#include "design/design_records.h"
#include "scoring/score_records.h"

// Defines statistic s of the run when it is requested (or is _LEVEL_, or is
// Predicted and nothing else was asked for), unless the model refuses it;
// a refused statistic that was asked for gives its note once per model.
void score_output_variables(EngineContext* ctx, ScoreWork* work, int32_t s);

// Makes the fit quantities the run needs available: 0, 5 or 11.
int32_t score_ensure_quantities(EngineContext* ctx, ScoreWork* work);

// Fills the inference record for response level l of the current
// observation. Returns 0.
int32_t score_observation_stats(EngineContext* ctx, AnalysisState* as, ScoreWork* work,
                                DesignState* design, int32_t l);

// The level probabilities of a generalized-logit response for the current
// observation, and the covariance of its linear predictors.
void score_glogit_probabilities(EngineContext* ctx, ScoreWork* work, DesignState* design);
