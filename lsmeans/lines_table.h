// The connecting-letter lines of one effect's differences: the LSMLines
// (SliceLines) table, one row per LS-mean ranked from largest to smallest
// with its letters, and an in-between row showing the lines that run on.
#pragma once

#include <cstdint>

#include "host/engine_records.h"
#include "inference/estimate_work.h"

// Lays out the letters of the p-values the differences kept in the request
// and writes the table; its messages say when no lines can be shown.
// Returns 0.
int32_t lsmeans_lines_table(EngineContext* ctx, EstimateWork* work);
