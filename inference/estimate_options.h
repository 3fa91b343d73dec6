// The options of the ESTIMATE statement (most shared with LSMESTIMATE, the
// common ones with LSMEANS and SLICE), read from the statement's option bits
// and slots into its EstimateWork, and the check that makes every table of
// a kind show the Tails column when one statement of the kind is one-sided.
// Messages name the statement by the keyword the analysis state holds.
#pragma once

#include <cstdint>

#include "host/engine_records.h"
#include "inference/estimate_work.h"
#include "store/analysis_state.h"

// Scale and column flags, sing_tol, fixed_df, alpha (505/737, 467, 468,
// 389, 735).
void estimate_read_common_options(EngineContext* ctx, EstimateWork* work);
// sides, test_values, the adjustment method and the MultCompRequest
// settings (505/706, 707, 279, 80, 733, 734, 386, 85). Needs n_rows.
void estimate_read_adjust_options(EngineContext* ctx, EstimateWork* work);
// The joint test and its bounds (505/281, 314). Needs n_rows and sides.
void estimate_read_joint_options(AnalysisState* as, EstimateWork* work);
// category_mode and the category of each row (505/309, 310, 311): 0 when a
// category text names no response level, else 1.
int32_t estimate_read_categories(AnalysisState* as, EstimateWork* work);
// Posterior-sample plots (505/327, 622).
void estimate_read_plot_options(EngineContext* ctx, EstimateWork* work);
// Sides agreement over the step's statements of the kind: 0, or for
// LSMESTIMATE 5 when the association matrices cannot be prepared.
int32_t check_estimate_options(EngineContext* ctx, EstimateWork* work);

// The sides bits of a statement: 1 upper-tailed, -1 lower-tailed, 0 both or
// neither.
int32_t estimate_sides_of(const StatementNode* node);
// Index of the kind's per-BY-group fields: 1 LSMESTIMATE, 0 the others.
inline int32_t estimate_kind_index(int32_t kind) { return kind == kKindLsmestimate ? 1 : 0; }
