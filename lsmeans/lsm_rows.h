// LS-means coefficient rows: for one model effect, one L row per column of
// the effect, each the linear combination of the parameters that estimates
// the LS-mean of that level. Every other effect's columns that agree with
// the level share its weight equally (no margins data set), in proportion to
// their observed frequencies in a margins data set, or (by level) the row is
// the mean design row of the margins observations in that level.
#pragma once

#include <cstdint>

#include "design/design_records.h"
#include "engine/fit/cache/fit_matrix_cache.h"
#include "host/datasets.h"
#include "host/interface.h"

struct LsmEffectView;

// The model as the averaging sees it.
struct LsmModelView {
  LsmEffectView* effects;
  // Code 0 the number of effects, 1 the number of columns, else -1.
  int32_t (*size)(const LsmModelView* view, int32_t code);
  // Code 2 the no-intercept flag (0 or 1), else -1.
  int32_t (*flag)(const LsmModelView* view, int32_t code);
  ModelDescription* model;
};

// One effect as the averaging sees it.
struct LsmEffectView {
  // Code 0 the column count, 1 the first column, else -1.
  int32_t (*columns)(const LsmEffectView* view, int32_t code);
  // The column after the nest group that starts at first.
  int32_t (*next_group)(const LsmEffectView* view, int32_t first);
  // Present only when the model has constructed effects: scales the n
  // coefficients by the effect's column values over max(1, k); 0 when it
  // did (the multiplier is then not applied), 1 when the effect has none.
  int32_t (*value_scale)(const LsmEffectView* view, double* coefficients, int32_t n, int32_t k);
  ModelEffect* effect;
  ModelDescription* model;
  // An effect with SPLINE or POLYNOMIAL members: its classification part
  // shares one within each basis column, and the basis column stands at its
  // value (basis_values, one per column of the effect; none: the effect's
  // multiplier), whatever the margins.
  uint8_t unnormalized;
  const double* basis_values;
};

// Predicate of lsm_coef_rows: 1 when column l of effect b agrees with row a of
// the LS-means effect.
using LsmAgreeFn = int32_t (*)(const LsmEffectView* a, int32_t row, const LsmEffectView* b,
                               int32_t column);

// Views of every effect of the model into effects (one per model effect),
// with the value-scale operation when the model has constructed effects.
void lsm_make_views(ModelDescription* model, LsmModelView* view, LsmEffectView* effects);

// The rows of the LS-means effect into coefficients (rows x model columns,
// zeroed here); column_sums (per model column) or null for equal weights.
// Returns the row count.
int32_t lsm_coef_rows(double* coefficients, const LsmModelView* view, int32_t lsm_effect,
                      const double* multipliers, const double* column_sums, LsmAgreeFn agree);

int32_t lsm_columns_agree(const LsmEffectView* a, int32_t row, const LsmEffectView* b,
                          int32_t column);
int32_t effect_levels_agree(const ModelEffect* a, int32_t row, const ModelEffect* b,
                            int32_t column);
// The constructed-member comparison of effect_levels_agree alone.
int32_t effect_constructed_levels_agree(const ModelEffect* a, int32_t row, const ModelEffect* b,
                                        int32_t column);
// The classification levels of row `row` of the effect, one per
// classification member in member order.
const int32_t* lsm_row_class_levels(const ModelEffect* effect, int32_t row);
// The level of member (a position among the effect's member variables, or
// with look_up a classification-variable number) at column; -1 for none.
int32_t column_member_level(const ConstructedEffectVar* effect, int32_t column, int32_t member,
                            int32_t look_up);

// Binds the model's classification and continuous variables, the weight and
// the frequency variable by name to data_set. 0, or 1 after 183/110 or
// 183/111 (or without a data set).
int32_t rebind_model_variables(DesignState* state, HostDataSet* data_set);

// The LS-means rows of model effect lsm_effect from pool; null after a
// message (the step ended with host error 1012 for a margins set that does
// not fit or has no usable observation). multipliers: one per model effect;
// margins: a data set or null; check: compare the margins set with the
// model's; by_level: mean design rows by level. The model's binding is the
// same afterwards on every path.
LBlock* lmat_lsmeans_rows(DesignState* state, int32_t lsm_effect, HostPool* pool,
                          const double* multipliers, HostDataSet* margins, int32_t check,
                          int32_t by_level);
