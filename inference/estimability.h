// Estimability of L rows against the fit's estimable-function basis, the
// multinomial layout of rows, the covariate values of the estimate
// statements and the effect descriptor of an effect written in a statement.
#pragma once

#include <cstdint>

#include "design/design_records.h"
#include "engine/fit/cache/fit_matrix_cache.h"
#include "host/engine_records.h"
#include "inference/estimate_work.h"

// Flags every row of L that is not estimable (flags: one int per row, 1 not
// estimable, 0 estimable) and returns their number. A row is estimable when
// |L_j - (L H)_j| <= max|L| tolerance for every column j (H the basis's
// Hermite matrix, upper triangle); a row holding a missing value is not.
// Without a basis every row is flagged. The column count is the model's.
int32_t lmat_check_estimability(const LBlock* rows, const EstimabilityBasis* basis,
                                double tolerance, int32_t* flags);
// The same test over p columns.
int32_t lmat_check_estimability_columns(const LBlock* rows, int32_t p,
                                        const EstimabilityBasis* basis, double tolerance,
                                        int32_t* flags);

// Flags the statement's rows (slice 1: work->slice_lblock into row_flags;
// else work->lblock into row_nonest) against the analysis state's basis with
// work->sing_tol, in the layout of the response: rows of an ordinal response
// that are not shifted are tested in the ordinal layout of P columns. Stores
// the count in n_nonestimable.
void check_row_estimability(EngineContext* ctx, EstimateWork* work, uint8_t slice);

// The note naming the rows of the statement that are not estimable, whose
// results are missing: the first n rows of work->row_nonest. An ESTIMATE or
// LSMESTIMATE statement names them by their labels (505/749), LSMEANS and
// SLICE by the levels of the current effect (505/750); rows without
// coefficients are left to their own note. Nothing when no row is flagged.
void note_nonestimable_rows(EngineContext* ctx, const EstimateWork* work, int32_t n);
// The note naming the rows of an ESTIMATE statement without coefficients
// (work->row_empty), which estimate nothing and are not shown (505/1042).
// Nothing when there is none.
void note_rows_without_coefficients(EngineContext* ctx, const EstimateWork* work);

// (K - 1) x n rows of P values from work->pool: row f x n + j carries base
// row j's coefficient k at position f + k (K - 1). Null when there is
// nothing to expand.
double* expand_multinomial_rows(EngineContext* ctx, EstimateWork* work, const LBlock* rows);

// The multipliers of the LS-means rows of effect lsm_effect without AT
// values: the mean of each covariate effect's product over the fit's data;
// for an MM effect without covariates (but the LS-means effect) the mean
// number of members of a row, its effect mean; 1 for the other effects.
void estimate_stored_multipliers(const AnalysisState* as, int32_t lsm_effect, double* values);
// Sets var_values (the covariate means, or with AT values those of the AT
// variables) and from them effect_values, and the inputs of constructed
// effects. Before AT values first change the column values of the model's
// constructed effects, a copy of them goes into work->effect_extra.
void estimate_copy_at_values(EngineContext* ctx, EstimateWork* work);
// Puts the copies of work->effect_extra back into the constructed effects'
// column values, so that AT values hold for their own statement only.
void estimate_restore_constructed_values(EngineContext* ctx, EstimateWork* work);

// Makes descriptor the model effect of the EffectSpec as written: its
// member lists and name from pool; an intercept's name, whatever its case,
// becomes "Intercept".
void effect_copy_descriptor(ModelEffect* descriptor, EffectSpec* spec, HostPool* pool);
