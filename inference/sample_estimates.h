// Estimates over the posterior parameter samples of a sample-based fit. A
// statement that would test L b instead evaluates every L row over every
// complete sample, keeps the values in scratch utility tables (UTSAMP: one
// row per sample, one column per L row and response block; UTDSAMP: one row
// per difference of LS-means, one value per sample) and summarises each
// column on up to three scales (linear, mean through the inverse link,
// exponentiated): mean, standard deviation, an interval and the percentiles
// of the statement's posterior-summary context.
#pragma once

#include <cstdint>

#include "host/engine_records.h"
#include "inference/estimate_work.h"
#include "store/analysis_state.h"

struct McmcSummaryContext;
struct OutputTable;

// One open scratch table of the statement: the host's file, the row buffer
// (row_bytes bytes, from the statement pool), its length and the number of
// rows written.
struct UtilityTableHandle {
  void* file;
  double* row;
  int32_t row_bytes;
  int32_t rows;
};
static_assert(sizeof(UtilityTableHandle) == 24);

// What a statement changed on a borrowed summary context, given back at the
// statement's end: the HPD alpha list, its three candidate arrays and their
// room, and the on flags of every request the statement switched.
struct SummarySave {
  double* hpd_alphas;
  double* candidate_lower;
  double* candidate_upper;
  double* candidate_width;
  int32_t candidate_room;
  uint8_t request_on[9];  // mean/sd, percentiles, then the seven further requests
};

// The interval a summary reports as Lower and Upper.
enum class SampleInterval : int32_t {
  kHpd = 0,        // the first HPD interval of the context
  kEqualTail = 1,  // the first equal-tail interval of the percentile request
};

// Gives the statement its summary context: a copy of the fitted model's
// (sharing its request records, bent to the statement's alpha) or one of its
// own; sizes the quantile arrays of the InferenceRecord. 0; 3 when the
// percentile list cannot be written to the output store; 11 when a context
// cannot be made.
int32_t sample_summary_setup(EngineContext* ctx, EstimateWork* work);

// The end of a statement's (or effect's) posterior work: closes the open
// scratch tables, gives a borrowed context back what the statement changed,
// frees an own context, and drops the quantile arrays.
void sample_summary_release(EngineContext* ctx, EstimateWork* work);

// UTSAMP of the statement's L rows (ESTIMATE, LSMESTIMATE): 0, or 11 when
// the table cannot be written or the summary context cannot be made.
int32_t sample_table_estimates(EngineContext* ctx, EstimateWork* work, LBlock* rows);

// The rows of the statement summarised over the samples, over `passes`
// response blocks, each emitted to the defined Estimates table.
void sample_estimates(EngineContext* ctx, EstimateWork* work, int32_t passes);

// UTDSAMP: one row per difference of the rows (all pairs, against the
// control, or against the analysis-of-means centre), for every response
// block in turn, each the difference's value over the complete samples. 0,
// or 11 when the table cannot be written or the summary context made.
int32_t sample_table_diffs(EngineContext* ctx, EstimateWork* work, LBlock* rows);

// Writes UTSAMP for `blocks` response blocks of the rows; with `anom` every
// row ends with the analysis-of-means centre's value. 0, or 11 after a failed
// write (reported).
int32_t sample_write_estimates_table(EngineContext* ctx, EstimateWork* work, const LBlock* rows,
                                     int32_t blocks, bool anom);

// The values of L row (a minus b) over the complete samples into out (b < 0:
// minus the analysis-of-means centre), for response block `block`; the
// number written, 0 when the difference is not estimable.
int32_t diff_over_data(EngineContext* ctx, EstimateWork* work, int32_t a, int32_t b,
                       const double* rows, double* out, int32_t block = 0);

// The scales of one summary: the words of message 505/721 for each, whether
// the mean and exponentiated scales are summarised, and where the
// exponentiated percentiles go.
struct SampleScales {
  const char* linear;
  const char* mean;
  const char* exp;
  bool mean_on;
  bool exp_on;
  double* exp_quantiles;
};
bool sample_summarise_scales(EngineContext* ctx, EstimateWork* work, const double* values,
                             int32_t n, SampleInterval interval, const SampleScales& scales);

// Column `column` of UTSAMP (minus column `minus` when not negative) into
// values, at most `room` rows; the number read (0 without rows).
int32_t sample_read_column(EstimateWork* work, int32_t column, int32_t minus, double* values,
                           int32_t room);

// Missing results on every scale, the percentiles included.
void sample_reset_results(InferenceRecord* r);

// The percentile columns of one scale: per percentage q of the summary's
// percentile list, the column "<prefix>P<100q>" ("." as "_") labelled
// "<100q><suffix> Percentile<label_tail>", template template_name, bound to
// values[i] (consecutive doubles); the last carries the spanning dynamics
// first_dynamic (the first column's name) and last_dynamic.
void sample_add_percentile_columns(OutputTable* t, const McmcSummaryContext* summary,
                                   const double* values, const char* prefix, const char* label_tail,
                                   const char* template_name, const char* first_dynamic,
                                   const char* last_dynamic);

// The column name of percentage q: prefix, "P", the shortest decimal of 100q
// that gives q back, "." written "_"; within 32 bytes with its terminator.
void sample_percentile_name(double q, const char* prefix, char out[32]);
// The label of percentage q: "<100q><ordinal suffix> Percentile<tail>".
void sample_percentile_label(double q, const char* tail, char* out, int32_t size);

// The "N" column of a posterior table: the count at `count`, its width from
// the table's rows.
void sample_add_count_column(OutputTable* t, const int32_t* count, int32_t rows);

// The columns of estimates summarised over posterior samples ("N", the mean
// as "Estimate", "StdErr", with limits "Alpha", "Lower", "Upper", the
// percentiles; the same on the mean and exponentiated scales as asked),
// bound to the InferenceRecord: the Estimates, LSMEstimates and LSMeans
// tables.
void sample_add_estimate_columns(OutputTable* t, EstimateWork* work);

// The rows of `rows` summarised over the samples and emitted, over `passes`
// response blocks: the work of sample_estimates, with the interval shown as
// Lower and Upper. For the LS-means plot of an LSMEANS or SLICE statement
// each row's limits go to work->plot_limits ("." without confidence limits)
// and, given plot_means, its mean on the mean scale (summarised then also
// without ILINK).
void sample_emit_rows(EngineContext* ctx, EstimateWork* work, const LBlock* rows, int32_t passes,
                      SampleInterval interval, double* plot_means = nullptr);

// The sample plots of the statement's estimates, or of its differences
// while they are running (distribution panels, box plots), on the scales
// asked for.
void sample_draw_plots(EngineContext* ctx, EstimateWork* work);
