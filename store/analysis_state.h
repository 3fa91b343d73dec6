// The state of post-fit processing for the current model and BY group: the
// response layout and parameter count, the statement pool with the label and
// text buffers that row labels and the statement handlers share, the
// per-kind switches and counters of the statement loop, and the fit-quantity
// slots. One per EngineContext (ctx->analysis), zeroed from the item pool by
// begin statement processing; next BY group drops it.
//
// The record is shared by the store sections that read and write the
// response layout and the sample counts, by the fit quantities and by the
// statement subsystems; it lives here, in the lowest layer that reads it.
//
// It is also the one record of the fit quantities of the current model: the
// fit-quantity provider (engine/fit/fit_quantities.h) fills its slots, its
// 17 availability flags, the estimability basis and the per-effect degrees
// of freedom, and every statement reads them from here.
#pragma once

#include <cstdint>

#include "host/engine_records.h"

struct EstimabilityBasis;
struct KRSatInfo;
struct LBlock;
struct OutputTable;

// Statement kinds.
inline constexpr int32_t kKindNone = 0;
inline constexpr int32_t kKindTest = 1;
inline constexpr int32_t kKindLsmeans = 2;
inline constexpr int32_t kKindLsmestimate = 3;
inline constexpr int32_t kKindSlice = 4;
inline constexpr int32_t kKindScore = 5;
inline constexpr int32_t kKindEstimate = 6;
inline constexpr int32_t kKindEffectplot = 7;
inline constexpr int32_t kKindCode = 8;
inline constexpr int32_t kKindShow = 9;
inline constexpr int32_t kKindCount = 9;

// The position of kind k's switch in kind_off and of its counter in
// stmt_count (the two arrays keep different orders).
inline constexpr int32_t kKindOffIndex[kKindCount + 1] = {-1, 0, 1, 4, 5, 7, 2, 3, 8, 6};
inline constexpr int32_t kStmtCountIndex[kKindCount + 1] = {-1, 4, 1, 2, 3, 7, 0, 5, 8, 6};

// Length of the blank-padded current statement keyword.
inline constexpr int32_t kStmtNameSize = 20;

// Number of fit-quantity availability flags.
inline constexpr int32_t kAvailableFlagCount = 17;

// Per-effect denominator degrees of freedom and per-parameter marks, in the
// statement pool.
struct EffectDfRecord {
  double* effect_values;  // one per model effect
  double* den_df;         // denominator degrees of freedom, one per model effect
  double default_df;      // the fit's error degrees of freedom
  char* parm_marks;       // one byte per parameter ('0' or '1')
};

// The response kinds of AnalysisState::response_kind: one set of columns; a
// cumulative model (one intercept per response level but the last, shared
// slopes); a generalized-logit model (one column set per response level but
// the last).
inline constexpr int32_t kResponseOneSet = 0;
inline constexpr int32_t kResponseCumulative = 1;
inline constexpr int32_t kResponseGeneralizedLogit = 2;

struct AnalysisState {
  int32_t ddf_method;
  int32_t response_kind;  // kResponseOneSet, kResponseCumulative or kResponseGeneralizedLogit
  uint8_t has_ce_members;
  uint8_t default_coding;
  uint8_t use_parm_labels;
  uint8_t use_parm_names;
  uint8_t kind_off[kKindCount];  // TEST, LSMEANS, ESTIMATE, EFFECTPLOT, LSMESTIMATE,
                                 // SLICE, SHOW, SCORE, CODE
  uint8_t query_only;            // the provider only finds out whether a quantity could be had
  uint8_t kinds_note_given;
  uint8_t ce_buffers_owned;
  uint8_t cov_scale_missing;
  uint8_t note_given;
  char* label_buffer;
  char* class_text;
  char* ce_text;
  HostPool* pool;  // the statement pool
  int32_t label_buffer_size;
  int32_t class_text_size;
  int32_t ce_label_width;
  int32_t row_label_width;
  int32_t stored_name_width;
  int32_t class_value_width;
  int32_t response_levels;
  int32_t response_var;  // the response among the classification variables, or -1
  int32_t* class_text_len;
  int32_t* class_text_max;
  int32_t* ce_label_widths;
  int32_t* effect_groups;  // engine pool
  int32_t parm_count;      // n, the order of the fit quantities
  int64_t samples_valid;
  int64_t samples_total;
  // Fit-quantity slots.
  double* parameters;
  double* effect_means;
  double* cont_means;
  double* cont_means_nm;
  double* xpx;
  double* xpxy;
  double* xpxi;
  double* class_values;  // per classification variable: the raw value of its current level
  double* covariance;
  double* hessian;
  double* xpx_chol;
  double* ymean;
  EffectDfRecord* effect_df;
  KRSatInfo* krsat_info;
  EstimabilityBasis* estimability;  // the Hermite basis, made in the statement pool
  uint8_t* available;               // kAvailableFlagCount flags, by FitFlag
  int32_t stmt_count[kKindCount];   // ESTIMATE, LSMEANS, LSMESTIMATE, SLICE, TEST,
                                    // EFFECTPLOT, SHOW, SCORE, CODE
  int32_t stmt_name_len;
  char* stmt_name;  // kStmtNameSize bytes, blank-padded
  OutputTable* out_table;
  ModelDescription* model_description;
  ModelDescription* saved_description;
  AvlTreeExtension* slice_avl;
  // Per classification variable: the value width of a variable the LSMEANS
  // statements of the step show, 0 for the others (engine pool).
  int32_t* class_var_marks;
  // TEST: per hypothesis type I, II, III, the rows of every model effect
  // (item pool; null until a TEST statement built them) and whether the type
  // is unavailable for this model and BY group.
  LBlock** hypothesis_rows[3];
  uint8_t hypothesis_off[3];
  uint8_t type2_with_intercept;  // the Type II rows include the intercept's
  // ESTIMATE (index 0) and LSMESTIMATE (1) in this BY group: a statement of
  // the kind is one-sided, so every table of the kind shows Tails (with its
  // buffer from the item pool and the buffer's size); the notes given once.
  uint8_t tails_wanted[2];
  char* tails_text[2];
  int32_t tails_size[2];
  uint8_t stepdown_limits_noted;
  uint8_t categories_noted[2];
  // SCORE: the notes of refused statistics given for this model (prediction
  // limits, multinomial residual, linear-scale residual, PZero).
  uint8_t score_refusals_noted[4];
  // The LS-means notes of the calling procedure that shows fixed effects
  // only, given once: with the Coef, LSMeans and Diffs tables.
  uint8_t fixed_effects_noted[3];
  // The model in memory is no longer this BY group's own: SCORE scored the
  // other stored groups and could not read the group's model again. The
  // group's later statements are not run.
  uint8_t model_not_own;
  int32_t coef_tables;  // coefficient tables of TEST, ESTIMATE and the LS-means statements so far
                        // (their LMatrix number)
};
