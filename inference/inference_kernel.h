// The inference kernel: inference on one linear combination L b of the
// parameters (estimate, standard error, t or z statistic, p-value, limits) or
// on a set of q rows of L jointly (Wald statistic, F statistic, p-value, the
// chi-square form), all in one InferenceRecord.
//
// A statement initialises the record from the fitted model, places its rows
// and options in it, chooses the reference distribution with
// infer_set_reference and calls infer_compute_contrast; afterwards
// infer_add_back_test_value puts the estimate and limits back on the scale of
// L b. Nothing here issues a message: every failure shows in the results as
// a missing value, ".I" or ".M" for an infinite statistic, or a p-value of 0
// for an infinite statistic with finite degrees of freedom. Limits asked for
// that are missing because their quantile or the limit lies beyond the
// largest double set limits_beyond_range, for the statement to say so.
#pragma once

#include <cstdint>

#include "host/engine_records.h"
#include "inference/inference_record.h"

// Fills the record from the current analysis and fitted model: the
// parameter count, estimates and covariance, the error df as df_max, the
// inference tolerance, the df method of the DDF method code, the
// Kenward-Roger/Satterthwaite data (only when their sizes fit the
// parameters), and every result missing. Returns 0.
int32_t infer_init_from_fit(EngineContext* ctx, InferenceRecord* r);

// Single-estimate inference when use_t or use_z is set, else the joint test
// of all row_count rows. A joint test whose rows depend on each other tests
// the rows its sweep of L V L' keeps; when test_values are given, each row
// left out must have the test value that the same combination of the kept
// rows' test values gives (within the square root of the tolerance, relative
// to the values' size). Otherwise L beta = test values holds for no beta:
// the statistics and p-values are missing and test_values_contradict is set.
void infer_compute_contrast(InferenceRecord* r);

// What a pass over many rows (a scoring pass) may leave out of each row's
// inference. All zero (as a zeroed work record holds it) leaves nothing out
// and keeps nothing.
struct InferenceRowSaving {
  uint8_t skip_p_value;  // the p-values stay missing: the pass never writes them
  // The limit quantile of the last row: it depends only on the reference
  // (t or normal), the upper-tail probability a and df_den, so a row with the
  // same three takes it again instead of inverting the distribution.
  uint8_t kept;
  uint8_t kept_use_t;
  double kept_prob;
  double kept_df;
  double kept_quantile;
};

// infer_compute_contrast for one row whose variance l' V l runs over the
// row's nonzero coefficients only (packed_quad_form_nonzero), as a scoring
// pass wants for design rows of many indicator columns; nonzero has room for
// param_count indices. Other records (or a null nonzero) take
// infer_compute_contrast. A saving (or null) says what the row may leave
// out; every result it does not leave out is the same as without it.
void infer_compute_contrast_nonzero(InferenceRecord* r, int32_t* nonzero,
                                    InferenceRowSaving* saving = nullptr);

// infer_compute_contrast for one row (use_t or use_z set) whose variance
// l' V l the caller already has, as a difference of two LS-means has it from
// the LS-means' covariance (V_ii + V_jj - 2 V_ij). The estimate and any df
// method read the row from l_rows as usual.
void infer_compute_contrast_with_variance(InferenceRecord* r, double variance);

// The quantile of the single-estimate limits whose upper tail is a (a/2
// of a two-sided level 1 - ALPHA, or ALPHA itself): t with df_den when use_t,
// else normal; "." when it fails or lies beyond the largest double. Taken
// from the saving when its key is the same and kept there otherwise (a null
// saving computes it).
double infer_limit_quantile(InferenceRowSaving* saving, uint8_t use_t, double a, double df_den);

// Single-estimate inference from a variance already known: the k-th
// parameter with its covariance diagonal for k >= 0; for k < 0 the caller's
// estimate_vec[0] and variance_packed[0].
void infer_from_variance(InferenceRecord* r, int32_t k);

// The results of a degenerate estimate, v being the variance that was used
// (variance_packed, another variance, or null).
void infer_set_degenerate(InferenceRecord* r, const double* v);

// The statistic and every p-value missing (the chi-square's too); the
// estimates, variances and df stay.
void infer_clear_statistics(InferenceRecord* r);

// Every result missing; the inputs stay.
void infer_reset_results(InferenceRecord* r);

// ".I": plus infinity, also an infinite denominator df.
double missing_infinity();

// What a statement knows about the denominator df of its estimate or test.
struct InferenceDfChoice {
  double statement_df = 0;      // the statement's own df; missing when it gives none
  double effect_den_df = 0;     // the effect's DenDF; missing or negative when none
  uint8_t computed_df_off = 0;  // the statement turns computed df off
};

// The reference distribution every statement driver sets before
// infer_compute_contrast, for the record's row_count rows: df_den (".I" for
// asymptotic inference or DDF method 1, else the statement's df, else the
// effect's DenDF, else the error df), use_t and use_z for a single row (both
// 0 for a joint test) and df_method (Kenward-Roger for DDF method 5,
// Satterthwaite for 4, when the record holds their data, the statement does
// not turn them off and the inference is not asymptotic).
void infer_set_reference(EngineContext* ctx, InferenceRecord* r, const InferenceDfChoice& choice);

// The F adjustment of a joint test, set by the statements whose joint F
// tests the procedure's F-adjustment mode governs: f_adjust_mode from the
// context, f_adjust_factor from element 24 of the fit information (1.0 when
// missing or absent).
void infer_set_f_adjustment(const EngineContext* ctx, InferenceRecord* r);

// After infer_compute_contrast: a nonzero test_value is added back to
// estimate, estimate_vec[0], lower and upper (those not missing), so that
// the statistic tested L b = test_value while estimate and limits stay on the
// scale of L b.
void infer_add_back_test_value(InferenceRecord* r);
