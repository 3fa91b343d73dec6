// The Estimates and LSMEstimates tables: the label of every estimate row,
// the message that names the adjustment method, and the table definition
// that binds every column to the field of the InferenceRecord or the
// EstimateWork the row loop fills before it emits a row.
#pragma once

#include <cstdint>

#include "host/engine_records.h"
#include "inference/estimate_work.h"
#include "store/analysis_state.h"

// Message number (group 505) of the adjustment title and Adjustment column.
int32_t family_title_message(int32_t adjust_code, uint8_t stepdown, uint8_t stepdown_type2,
                             uint8_t conf_limits);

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
// Adjustment, Adjp and under `limits` AdjLower and AdjUpper.
void estimate_add_adjusted_columns(OutputTable* t, int32_t label_length, const char* label,
                                   const double* adj_p, const double* adj_lower,
                                   const double* adj_upper, bool limits);

// The mean-scale (ILINK) and exponentiated (EXP) columns of an estimates
// table, with their limits under CL and the adjusted limits when `adjusted`.
void estimate_add_scale_columns(OutputTable* t, InferenceRecord* r, const EstimateWork* work,
                                bool adjusted);

// Whether the statement's tables are written.
bool estimate_table_wanted(const EngineContext* ctx);
