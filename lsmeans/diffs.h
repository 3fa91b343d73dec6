// The differences of the LS-means of one effect (or one slice): all pairs,
// each level against a control, or each level against the weighted centre
// (analysis of means). One record of doubles per difference is kept in the
// context's differences file, the adjusted columns are filled in when the
// family is adjusted, and the Diffs (SliceDiffs) rows are written from the
// records.
#pragma once

#include <cstdint>

#include "host/engine_records.h"
#include "inference/estimate_work.h"

// Positions of a difference record (doubles).
enum DiffRecordPosition : int32_t {
  kDiffStatus = 0,  // 0 tested; 1 not estimable; 2 a row of the pair holds a missing coefficient
  kDiffEstimate = 1,
  kDiffStdErr = 2,
  kDiffDf = 3,
  kDiffT = 4,
  kDiffP = 5,
  kDiffAlpha = 6,
  kDiffLower = 7,
  kDiffUpper = 8,
  kDiffAdjP = 9,
  kDiffAdjLower = 10,
  kDiffAdjUpper = 11,
  kDiffOddsRatio = 12,
  kDiffStdErrOddsRatio = 13,
  kDiffLowerOR = 14,
  kDiffUpperOR = 15,
  kDiffAdjLowerOR = 16,
  kDiffAdjUpperOR = 17,
  kDiffExpEstimate = 18,
  kDiffStdErrExp = 19,
  kDiffLowerExp = 20,
  kDiffUpperExp = 21,
  kDiffAdjLowerExp = 22,
  kDiffAdjUpperExp = 23,
  kDiffRecordDoubles = 24,
};

// The differences of the current rows; estimates: the LS-means (L b, "."
// for a row with a missing coefficient); anom: the analysis-of-means
// weights were made. 0 done; 1 the differences file cannot be opened or
// positioned; 8 tables are wanted but the output table is incomplete.
int32_t lsmeans_diffs_compute(EngineContext* ctx, EstimateWork* work, const double* estimates,
                              int32_t anom);

// The special missing value ._ (the in-between cells of the lines table,
// the second level columns of an ANOM difference).
double missing_underscore();

// The exponential of the odds-ratio and exponentiated columns: "." for a
// missing value, .I above the log of the largest double, 0 below that of the
// smallest normal one.
double diff_exp(double x);

// The control level of comparisons with a control (option slot 12, the
// texts of effect effect_pos ending at its slot 13 entry) into
// control_index: 0 without texts; 3 when the texts name no level (or are not
// one per member, message 505/150), control_index then -1.
int32_t lsmeans_control_level(EngineContext* ctx, EstimateWork* work);
