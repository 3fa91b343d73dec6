// The working record of one ESTIMATE, LSMESTIMATE, LSMEANS or SLICE statement
// while it runs: the statement handler allocates it zeroed at entry (so every
// flag starts off, every count at 0 and every pointer empty), fills it from
// the statement's options, attaches the records the statement needs and
// hands it to every routine of the statement's computation and output, as
// the second argument after the EngineContext. It never outlives the
// statement; the handler owns its whole lifecycle (its private pool is
// destroyed with every array in it).
//
// Flags are bytes holding 0 or 1. Option bit b.m is mask m of option byte b
// of the StatementNode; option slot n is slot n of its StatementOptions.
// Pointers point into the statement's private pool unless said otherwise.
#pragma once

#include <cstdint>

#include "design/design_records.h"
#include "engine/fit/cache/fit_matrix_cache.h"
#include "host/datasets.h"
#include "host/interface.h"
#include "host/statements.h"
#include "inference/adjustment.h"

struct CoefListRequest;
struct InferenceRecord;
struct LinesPlotOptions;
struct McmcSummaryContext;
struct MultCompRequest;
struct SampleBoxPlotOptions;
struct SampleDistPlotOptions;
struct UtilityTableHandle;

// Size of the member record of a utility table (library, name, type, flags).
inline constexpr int32_t kUtilMemberSize = 280;

// One slice-by entry of SLICE: the model effect made from the slice-by
// EffectSpec (null once the entry was dropped), the number of value tuples
// given for it and, per tuple, one level index per classification variable
// (-1 for any level).
struct SliceByEntry {
  ModelEffect* effect;
  int32_t tuple_count;
  int32_t* levels;
};

struct EstimateWork {
  uint8_t adjdfe_active;  // ADJDFE= accepted: the adjustment uses degrees of freedom per comparison
  uint8_t anom;  // the difference type is analysis of means (-5); the plot requests also set it for
                 // an ANOM plot
  uint8_t at_active;  // AT values apply: every AT variable was found (or the AT list is empty)
  uint8_t by_level;   // margins are taken within the levels of the effect; adds the ByLevel column
  uint8_t chisq;      // the tests of the statement carry chi-square statistics
  uint8_t conf_limits;     // confidence limits requested (Alpha, Lower, Upper columns)
  uint8_t show_cov;        // covariance columns "Cov%d" requested (common option bit 0.0x08)
  uint8_t control_diffs;   // the difference type compares with a control (-2, -3 or -4)
  uint8_t show_corr;       // correlation columns "Corr%d" requested (common option bit 0.0x04)
  uint8_t diffs;           // differences of LS-means requested (Diffs or SliceDiffs table)
  uint8_t diffs_running;   // set while the differences of the current effect or slice (with their
                           // posterior-sample table and lines) are computed; read by the
                           // posterior-sample plots
  uint8_t contrast_flag2;  // the LSMESTIMATE row builder has found a divisor below the divisor
                           // tolerance; the statement stops
  uint8_t no_row_ddf;   // common option bit 0.0x10: the fit's per-row df method (Satterthwaite or
                        // Kenward-Roger) is not applied
  uint8_t exp_scale;    // exponentiated estimates requested (common option bit 0.0x02; Exp columns)
  uint8_t joint_test;   // a joint F test of the rows is requested (LSMeansTests, SliceTests, or the
                        // joint test of ESTIMATE)
  uint8_t test_flag;    // the joint test of equality uses all pairwise differences of the rows
                        // instead of the differences against one reference row
  uint8_t joint_only;   // ESTIMATE, LSMESTIMATE: only the joint test is computed (no row estimates)
  uint8_t alpha_given;  // the significance level was given in the statement (option slot 4)
  uint8_t ilink;  // estimates on the mean (inverse-link) scale requested (common option bit 0.0x01;
                  // Mu columns)
  uint8_t lines;  // the connecting-letter lines display is requested and allowed
  uint8_t adjusted;    // adjusted multiple-comparison inference in effect: the MultCompRequest is
                       // filled and the Adjustment, Adjp (and adjusted limit) columns appear
  uint8_t none_named;  // ADJUST=T or NONE: nothing is adjusted (adjusted stays 0), and the
                       // table's title and its Adjustment column say so ("None")
  uint8_t means_off;   // LSMEANS and SLICE: the LSMeans (Slices) table is not produced, and with
                      // posterior samples no sample table is written unless differences follow; its
                      // covariance and correlation columns are therefore switched off
  uint8_t show_coef;  // the coefficient table is requested (common option bit 0.0x40)
  uint8_t lsme_coef;  // LSMESTIMATE: option bit 5.0x01, the coefficient table of the statement
  uint8_t bayes;      // the fitted model carries posterior parameter samples; results are summaries
                      // over the samples
  uint8_t is_slice;   // the statement is SLICE
  uint8_t stepdown;   // step-down adjusted p-values requested
  uint8_t stepdown_type2;  // step-down of the second type (selects the second adjustment title and
                           // step-down type 2 of the MultCompRequest)
  uint8_t odds_ratio;      // odds ratios of differences requested and allowed by the link
  uint8_t obs_margins;     // observed margins in effect (Margins column)
  uint8_t plot_anom;       // the plot requests need analysis-of-means results
  uint8_t plot_diffs;      // the plot requests need differences
  uint8_t plot_flag;       // plot option: the plot limits are taken on the mean scale
  uint8_t plots_asked;     // the LS-means graphs named in PLOTS= (or ALL): kAsked* bits
  uint8_t plot_rows_only;  // the LSMeans rows are computed for the mean plot alone, no table
  uint8_t levels_shifted;  // the model's term levels were shifted for an ordinal response;
                           // estimability runs on the unshifted rows
  uint8_t summary_borrowed;  // the posterior-summary context of the fitted model is borrowed and
                             // must be restored
  uint8_t summary_borrowed_hpd;  // its three interval fields must be restored too
  char** category_names;  // ESTIMATE, LSMESTIMATE: per row, the response-category text given in
                          // option slot 31
  char* joint_label;  // label text of the joint test options; messages of ESTIMATE and LSMESTIMATE
                      // name it
  char** row_labels;  // one label text per estimate row
  uint8_t shift_save[9];        // save area of the term-level shift of ordinal models: the model
                                // description's 8 flag bytes and one further byte
  int32_t joint_label_len;      // length of joint_label
  int32_t* row_label_lens;      // length of each row label
  int32_t max_label_len;        // longest row label
  int32_t* category_name_lens;  // per row, the length of that text
  int32_t* category_index;      // per row, the response level named by that text
  int32_t n_category_names;     // number of category texts given (1 when every row names the same
                                // category)
  int32_t glogit_block;         // current response block of a generalized-logit model
  uint32_t category_mode;  // how rows expand over the categories of a multinomial response: 1 or 2
                           // (LSMEANS and SLICE always 2)
  double alpha;            // significance level
  double fixed_df;    // degrees of freedom given in option slot 3; a missing value when not given
  double effect_ddf;  // denominator degrees of freedom of the current effect, or -1
  double sing_tol;    // singularity tolerance of the estimability check
  double
      control_estimate;   // estimate used by the plots: the control difference read back after the
                          // differences, or with ANOM plots the estimate of the ANOM centre row
  double joint_acc;       // settings of the joint test's chi-bar-square simulation (defaults 0.005,
                          // 0.001, 0)
  double joint_eps;       // settings of the joint test's chi-bar-square simulation (defaults 0.005,
                          // 0.001, 0)
  double joint_setting;   // settings of the joint test's chi-bar-square simulation (defaults 0.005,
                          // 0.001, 0)
  int32_t samples_used;   // number of posterior samples used
  int32_t n_comparisons;  // number of comparisons over all response blocks
  int32_t n_records;      // difference records written
  int32_t n_nonest_diffs;           // non-estimable differences
  int32_t record_size;              // bytes of one difference record
  int32_t n_estimable_comparisons;  // comparisons among estimable LS-means
  Adjustment adjust_code;           // the adjustment handed to the MultCompRequest
  // 1 + the position of the effect whose control texts were refused (not one
  // per member, or naming no level; 0: none): the slices of a SLICE say it
  // once, not once per slice.
  int32_t control_texts_refused;
  int32_t anom_label_len;   // length of the text of message 505/318, used to size label buffers
  int32_t diff_type;        // difference type: 0 none, -1 all pairs, -2, -3, -4 with a control, -5
                            // analysis of means
  int32_t effect_pos;       // position of the current effect in effect_list
  int32_t control_index;    // index of the control level
  int32_t n_rows;           // number of L rows of the current effect or statement
  int32_t n_rows_all;       // rows counting the categories of a multinomial response
  int32_t n_nonestimable;   // number of non-estimable rows
  int32_t n_effects;        // number of entries of effect_list
  int32_t n_slice_effects;  // number of slice-by entries
  int32_t kind;             // statement kind: 2 LSMEANS, 3 LSMESTIMATE, 4 SLICE, 6 ESTIMATE
  int32_t sides;  // sides of tests and limits: 0 two-sided, -1 lower-tailed, +1 upper-tailed
  int32_t first_label_row;    // first row with a label from the statement, -1 when none
  int32_t max_effect_name;    // longest effect name
  int32_t max_effect_levels;  // largest number of levels among the statement's effects
  int32_t n_cov_columns;      // number of Cov and of Corr columns: the size of the family whose
                              // covariance or correlation matrix was made
  int32_t n_corr_columns;     // number of Cov and of Corr columns: the size of the family whose
                              // covariance or correlation matrix was made
  int32_t
      adj_label_msg;  // message number (group 505) of the adjustment label copied into adj_label
  uint32_t adj_label_size;  // size of adj_label
  uint32_t work_size;       // size of work_buf
  int32_t effect_index;     // model effect number of the current effect (ESTIMATE: the largest int)
  int32_t slice_label_len;  // length of slice_label
  int32_t n_estimable;      // number of estimable LS-means
  int32_t* row_nonest;      // per row: 1 when the row is not estimable
  int32_t* row_empty;      // ESTIMATE, per row: 1 when the row gives its effects no coefficient (it
                           // estimates nothing and is not shown); null when every row gives some
  int32_t* row_flags;      // per row of the current slice: the non-estimable flags (used instead of
                           // row_nonest for SLICE)
  int32_t* var_marks;      // one zeroed entry per classification variable
  int32_t* lines_var_map;  // per classification variable, the level map used by the lines display
  int32_t* effect_list;    // model effect numbers of the statement's effects
  int32_t* level_maps;     // one block of four arrays of one entry per classification variable; the
                           // next three fields point into it
  int32_t* level_map_diff;   // second, third and fourth array of level_maps
  int32_t* level_map_lines;  // second, third and fourth array of level_maps
  int32_t* level_map_4;      // second, third and fourth array of level_maps
  int32_t* slice_var_mark;   // per classification member of the sliced effect: -1 when the member
                             // belongs to the slice-by effect, else its variable number
  int32_t* slice_rows;       // LS-mean numbers of the rows of the current slice
  int32_t* row_missing;   // per row: 1 when the row holds a missing coefficient (ESTIMATE: the row
                          // skips the adjusted p-value and limits)
  int32_t lines_table;    // 1 when the lines table is asked for
  double* cov_rows;       // rows of the covariance and correlation columns
  double* corr_rows;      // rows of the covariance and correlation columns
  double* family_cov;     // packed covariance and correlation matrices of the family of estimates
  double* family_corr;    // packed covariance and correlation matrices of the family of estimates
  double* effect_values;  // per model effect: the product of the covariate values of its continuous
                          // members, 1 otherwise
  double* var_values;  // per model variable: the covariate value used (AT value or the stored mean)
  double*
      lsme_rows;  // LSMESTIMATE: the L rows, one row per estimate row, one double per model column
  double* divisors;          // per row: the divisor (1.0 unless given)
  double* test_values;       // per row: the test value
  double* lsm_coefficients;  // LSMESTIMATE: coefficients of each estimate row over the levels of
                             // the effect
  double* anom_weights;      // ANOM weights, one per level
  double* anom_centre;       // ANOM centre row, one double per column
  void* label_buf2;       // label buffer of the differences, one entry per classification variable
  double* diff_row;       // one difference row, one double per parameter
  double* diff_record;    // one difference record of record_size bytes
  double* plot_limits;    // per row of n_rows_all: lower and upper plot limit
  double* lines_pvalues;  // generalized-logit responses: the p-values kept for the lines, one per
                          // comparison over all blocks (adjusted when adjusted)
  double* estimable_estimates;  // estimates of the LS-means whose rows hold no missing coefficient
  double** effect_extra;        // per model effect with constructed members: a copy of its column
                                // values before AT values changed them (null for the others); the
                                // statement's end puts them back
  HostPool* pool;               // the statement's private pool
  char* by_level_text;          // blank-padded text of message 505/317 (ByLevel column)
  char* margins_name;    // library-and-member name (joined by a period) of the margins data set,
                         // NUL-terminated
  char* anom_text;       // text of message 505/317 kept for analysis of means
  void* work_buf;        // work buffer of work_size bytes
  void* diff_work;       // work array of the differences (levels times classification variables)
  HostPool* slice_pool;  // pool of the slice tree and the rows of one slice-by entry
  char* label_buf;       // buffer of max_label_len bytes
  HostPool* alt_pool;    // ESTIMATE: pool for the estimability flags when set, else pool
  char* slice_label;     // label of the current slice
  HostDataSet* margins_data;    // data set over which observed margins are taken
  char* adj_label;              // buffer of the Adjustment column
  void* diff_table;             // handle of the utility table of differences
  char margins_libref[8];       // library name of the margins data set, blank-padded
  int16_t margins_member_len;   // length of its member name
  char* margins_member;         // its member name
  SliceByEntry* slice_effects;  // the slice-by entries of a SLICE statement
  int32_t n_at;                 // number of AT variables
  int32_t* at_vars;             // absolute variable numbers of the AT variables
  double* at_values;            // their AT values
  InferenceRecord* infer;       // the engine's inference record
  LBlock* lblock;               // L rows of the current effect or statement
  LBlock* slice_lblock;         // L rows of the current slice
  void* lines_rec;              // record of the lines display
  MultCompRequest* mcreq;       // the multiple-comparison request
  void* joint_bounds;           // record of the bounds of the joint test (ESTIMATE, LSMESTIMATE)
  ModelEffect* cur_effect;      // the model effect being processed
  uint8_t util_member[kUtilMemberSize];   // member record of the posterior-sample utility tables,
                                          // zeroed before each table is opened
  StatementNode* stmt;                    // the statement
  void* plot_graph_opts;                  // graph options of the plot requests
  LinesPlotOptions* lines_plot;           // options of the lines plot
  void* plot_opts;                        // three option bytes of the plot requests
  SampleDistPlotOptions* dist_plot;       // distribution plot of posterior samples
  SampleBoxPlotOptions* box_plot;         // box plot of posterior samples
  UtilityTableHandle* sample_table;       // utility table of posterior-sample estimates
  UtilityTableHandle* diff_sample_table;  // utility table of posterior-sample differences
  McmcSummaryContext* summary;            // posterior summary context
  void* summary_save;                     // saved fields of the fitted model's summary context
  void* sample_diff_link;  // handed on by the posterior-sample difference table ; no routine of
                           // subsystems 5 and 6 sets it
  uint8_t
      no_fill;  // ESTIMATE: option bit 5.0x01, no containment fill of unnamed containing effects
  CoefListRequest* coef_spec;       // ESTIMATE: coefficient lists of the rows
  EffectSpec* const* effect_specs;  // ESTIMATE: the EffectSpecs of the statement
};
