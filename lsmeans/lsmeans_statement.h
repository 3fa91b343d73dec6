// The LSMEANS and SLICE statements: the entry the statement loop calls for
// each statement of those kinds, the set-up of one effect's LS-means rows,
// the LS-means computation of one effect (or slice) and the LSMeans table
// with the LS-means on the linear, mean and exponentiated scales.
#pragma once

#include <cstdint>

#include "host/datasets.h"
#include "host/engine_records.h"
#include "host/statements.h"
#include "inference/estimate_work.h"
#include "store/analysis_state.h"

// The response blocks of LS-means results: one per response function of a
// multinomial response (levels - 1), else one, whatever the levels of a
// classification variable that is the response of another distribution.
inline int32_t response_blocks(const AnalysisState* as) {
  const bool multinomial =
      as->response_kind == kResponseCumulative || as->response_kind == kResponseGeneralizedLogit;
  return multinomial && as->response_levels >= 2 ? as->response_levels - 1 : 1;
}

// Status 0; 1 the private pool cannot be made; 5 the kind cannot run for
// this model in this BY group; 11 the statement is skipped; else the status
// of the last effect's computation.
int32_t lsmeans_run_statement(EngineContext* ctx, StatementNode* node);

// The AT values, multipliers, L rows, missing-coefficient and estimability
// flags of effect work->effect_pos: 0, or 14 when its rows cannot be built.
int32_t lsmeans_effect_rows(EngineContext* ctx, EstimateWork* work);

// The results of the current effect's (or slice's) rows: the coefficient
// table, the LSMeans rows, and the tests, differences and lines that follow
// them. 0, or 3 when the control level cannot be established.
int32_t lsmeans_compute(EngineContext* ctx, EstimateWork* work);

// Defines the LSMeans (Slices) table; nothing without output tables.
void lsmeans_define_table(EngineContext* ctx, EstimateWork* work);

// The level columns of the second LS-mean of each pair: numeric values and
// texts with their lengths.
struct DiffsSecondSet {
  double* values;
  char* texts;
  int32_t* lengths;
};

// Defines the Diffs (SliceDiffs) table of the current effect, with the
// columns of both LS-means of a pair; limits: the confidence-limit columns.
void lsmeans_diffs_define_table(EngineContext* ctx, EstimateWork* work,
                                const DiffsSecondSet& second, bool limits);

// The table rows of the current rows with estimates (one per row, L b);
// limits: limits on every scale. Two builds (AVX and generic), picked from
// the processor-feature word; lsmeans_emit_estimates_build forces one
// (avx 1 or 0) so that the two can be compared.
int32_t lsmeans_emit_estimates(EngineContext* ctx, EstimateWork* work, const double* estimates,
                               uint8_t limits);
int32_t lsmeans_emit_estimates_build(EngineContext* ctx, EstimateWork* work,
                                     const double* estimates, uint8_t limits, int32_t avx);

// The mean plot of the LSMeans rows. lsmeans_plot_means: room for `count`
// means on the mean scale when the mean plot shows that scale (its ILINK),
// else null. lsmeans_keep_plot_row: after row family_row was computed, its
// mean into plot_means and its limits into plot_limits (on the mean scale
// with the plot's ILINK; "." unless limits_known). lsmeans_mean_plot: the
// plot requests of the rows, from the means on the mean scale when there
// are some, else from the caller's estimates; frees plot_means.
double* lsmeans_plot_means(EngineContext* ctx, EstimateWork* work, int32_t count);
void lsmeans_keep_plot_row(EngineContext* ctx, EstimateWork* work, int32_t family_row,
                           double* plot_means, bool limits_known);
void lsmeans_mean_plot(EngineContext* ctx, EstimateWork* work, double* plot_means);

// The tables of the first LSMEANS statement that a fixed-effects-only caller
// notes once each (505/717 with the table's name).
enum LsmeansNotedTable : int32_t { kNotedCoef = 0, kNotedLsmeans = 1, kNotedDiffs = 2 };
void lsmeans_fixed_effects_note(EngineContext* ctx, const EstimateWork* work,
                                LsmeansNotedTable table);

// A margins data set other than the model's, with what comparing it with the
// model's data found (codes of wqDataSetCompare; 0 once accepted). The list
// hangs from ctx->reader_links for the rest of the step, so that a set
// refused once is refused again in every later statement and BY group.
struct DataReaderLink {
  HostDataSet* data_set;
  int32_t code;
  DataReaderLink* next;
};

// The margins options of an LS-means statement (OM=, BYLEVEL): obs_margins,
// margins_data and its names, by_level. A set other than the model's is
// compared with it once per step (DataReaderLink); a refused set is refused
// again, with its message, in every later statement. 0, or 11 to stop.
int32_t lsm_resolve_margins(EngineContext* ctx, EstimateWork* work);
// The AT values of an LS-means statement: n_at, at_vars, at_values, and
// at_active only when every name is a continuous variable of the model
// (or the list is empty). 0, or 11 to stop.
int32_t lsm_resolve_at(EngineContext* ctx, EstimateWork* work);
// The Margins column's text (library and member joined by a period) with
// observed or by-level margins, and the ByLevel column's text (505/317) with
// by-level margins, from the statement's pool.
void lsm_margins_texts(EngineContext* ctx, EstimateWork* work);
