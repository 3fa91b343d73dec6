// The Estimates and LSMEstimates tables: the label of every estimate row,
// the message that names the adjustment method, and the table definition
// that binds every column to the field of the InferenceRecord or the
// EstimateWork the row loop fills before it emits a row.
#pragma once

#include <cstdint>

#include "host/engine_records.h"
#include "inference/adjustment.h"
#include "inference/estimate_work.h"
#include "store/analysis_state.h"

// Whether the statement's table names its adjustment in the title and the
// Adjustment column: an adjusted family, or ADJUST=T or NONE ("None").
bool estimate_names_adjustment(const EstimateWork* work);
// The name of the statement's adjustment (none when it is not adjusted) for
// the family f: its message in adj_label_msg and its text in adj_label
// (blank-filled over adj_label_size, cut to it, a NUL after).
AdjustmentLabel estimate_adjustment_name(EstimateWork* work, const AdjustmentFamily& f);

// Row labels from the label texts of slot text_slot and the per-row
// cumulative counts of slot count_slot; rows without a (non-blank) text get
// "Row n" (505/225). Sets row_labels, row_label_lens, max_label_len,
// first_label_row and label_buf (row_labels and row_label_lens allocated by
// the caller, n_rows entries).
void estimate_row_labels(AnalysisState* as, EstimateWork* work, int32_t text_slot,
                         int32_t count_slot);

// Defines the Estimates (ESTIMATE) or LSMEstimates (LSMESTIMATE) table;
// nothing without an output table or with output off.
void estimate_write_table(EngineContext* ctx, EstimateWork* work);

// Where one row's statistics are: the estimate columns of the Estimates,
// LSMEstimates, LS-means and Diffs tables read them from here.
struct EstimateColumnValues {
  const double* estimate;
  const double* std_err;
  const double* df;
  const double* t_value;
  const double* p;
  const double* alpha;
  const double* lower;
  const double* upper;
  const double* test_value = nullptr;  // the TestValue column, when given
  // The Tails column, when given.
  const char* tails_text = nullptr;
  int32_t tails_size = 0;
  int32_t sides = 0;  // 0 two-sided, 1 upper-tailed, -1 lower-tailed: the p-value's label
};
// Estimate, StdErr, the degrees of freedom and t (or z) statistic, the
// p-value and under `limits` Alpha, Lower and Upper.
void estimate_add_statistic_columns(OutputTable* t, bool asymptotic, const EstimateColumnValues& v,
                                    bool limits);
// The columns of an F test (TEST, the LS-means' equality tests, the joint
// test of ESTIMATE and LSMESTIMATE): NumDF and ChiSq, ProbChiSq when
// asymptotic, else NumDF, DenDF, FValue, ProbF with ChiSq and ProbChiSq
// beside them under `chisq`.
void estimate_add_ftest_columns(OutputTable* t, InferenceRecord* r, bool asymptotic, bool chisq);
// Where one row's adjusted p-value and limits are.
struct AdjustedColumnValues {
  const double* p;
  const double* lower;
  const double* upper;
};
// Adjustment, and with values Adjp and under `limits` AdjLower and AdjUpper
// (no values: nothing is adjusted, and no column calls a value adjusted).
void estimate_add_adjusted_columns(OutputTable* t, int32_t label_length, const char* label,
                                   const AdjustedColumnValues* values, bool limits);

// The mean-scale (ILINK) and exponentiated (EXP) columns of an estimates
// table, with their limits under CL and the adjusted limits when `adjusted`.
void estimate_add_scale_columns(OutputTable* t, InferenceRecord* r, const EstimateWork* work,
                                bool adjusted);

// Whether the statement's tables are written.
bool estimate_table_wanted(const EngineContext* ctx);
