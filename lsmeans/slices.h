// The slices of a SLICE statement: the LS-means of its one effect are split
// into groups that share the levels of the slice-by members, and the LS-means
// computation runs once per group, so that the joint test, the differences
// and the lines of a slice stay inside it. The groups come from a search
// tree of the host's tree extension keyed by the slice-by levels.
#pragma once

#include <cstdint>

#include "host/engine_records.h"
#include "inference/estimate_work.h"
#include "store/analysis_state.h"

// The slice-by entries of the statement (option slots 27 to 30): 0, or 11
// when a slice-by effect names nothing of the model (an error) or is not
// made of classification variables (message 505/104). Entries equal to the
// sliced effect (505/76) or not contained in it (505/77) are dropped; when
// none is left a note says that the statement gives no table, and the
// result is 11. Values naming no level give 505/262.
int32_t lsmeans_slice_entries(EngineContext* ctx, EstimateWork* work);

// The rows of the current effect grouped into slices, by the slice-by
// members of entry (or, without one, by member `member` of the effect
// alone). Each tree node is a slice record (lsmeans/slices.cpp); null when
// the tree extension, the slice pool or a block of records cannot be had.
AvlTree* slice_tree_build(AnalysisState* as, EstimateWork* work, const SliceByEntry* entry,
                          int32_t member);

// The slices of the current effect, each through lsmeans_compute; the
// statement's status (0 once the slices have run).
int32_t lsmeans_slices_run(EngineContext* ctx, EstimateWork* work);
