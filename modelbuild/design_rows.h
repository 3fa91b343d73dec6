// The observation fetch callbacks of a bound model and the design row
// accumulated into a packed crossproduct matrix.
#pragma once

#include <cstdint>

#include "design/design_records.h"

// Read the current observation into the design state (levels, lag levels,
// standardized continuous values, per-effect entries) and fetch its responses
// into the buffer (or none) / its weight into the place (or none). 1 when the
// observation is usable, else 0.
int32_t design_fetch_with_responses(DesignState* state, double* responses);
int32_t design_fetch_with_weight(DesignState* state, double* weight);

// Adds w x x' to the packed matrix P of order columns + extra_count, x the
// current observation's design row followed by the extra values. With
// full-rank coding, or with constructed effects (whose columns are not one
// per effect), the row is formed whole and the products of its nonzero
// columns are added (returns 0 when the row holds a missing value or w is 0
// or missing, else 1); otherwise only the one nonzero column of every effect
// is added (returns 1; the caller adds only usable observations).
int32_t design_row_accumulate(DesignState* state, double* P, double w, int32_t extra_count,
                              const double* extra);

// The last steps of the levelization: makes the two design-row fetch callbacks
// host-callable entries when the design state lacks them (with responses
// first, with weight second), gives the crossproduct record the role count
// and a vector of one double per role variable from the observation source's
// pool, clears its callbacks and binds the crossproduct callbacks.
void design_bind_fit_callbacks(DesignState* state);
