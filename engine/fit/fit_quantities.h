// The fit quantities of the current model: parameter estimates, covariance,
// crossproducts, generalized inverse, Hermite basis, means and records, each
// made available by member code through fit_quantity_ensure, which looks in
// the fitted model, then in the store, then derives or computes it.
//
// The quantities live in the context's analysis state (store/analysis_state.h):
// its slots (the data blocks in use), the 17 availability flags and the
// records they need. They are dropped with it.
#pragma once

#include "engine/fit/cache/fit_matrix_cache.h"

#include <cstdint>

#include "design/design_records.h"
#include "host/engine_records.h"
#include "store/analysis_state.h"

// Availability flags, by the quantity they stand for.
enum FitFlag : int32_t {
  kFitXpX = 0,
  kFitParameters = 1,
  kFitCovariance = 2,
  kFitHermite = 3,
  kFitSweepDf = 4,
  kFitDenDF = 5,
  kFitFitInfo = 6,
  kFitEffectMeans = 7,
  kFitContMeans = 8,
  kFitContMeansNM = 9,
  kFitYMean = 10,
  kFitXpXI = 11,
  kFitXpXY = 12,
  kFitHessian = 13,
  kFitXpXChol = 14,
  kFitKRSatInfo = 15,
  kFitZeroInflation = 16,
};
inline constexpr int kFitFlagCount = kAvailableFlagCount;

// Member codes the provider knows.
enum FitCode : int32_t {
  kCodeParameters = 3,
  kCodeCovariance = 6,
  kCodeXpX = 7,
  kCodeXpXY = 8,
  kCodeHermite = 9,
  kCodeSweepDf = 11,
  kCodeFitInfo = 12,
  kCodeEffectMeans = 13,
  kCodeContMeans = 14,
  kCodeContMeansNM = 15,
  kCodeXpXI = 16,
  kCodeDenDF = 18,
  kCodeKRSatInfo = 21,
  kCodeHessian = 22,
  kCodeXpXChol = 24,
  kCodeYMean = 25,
  kCodeZeroInflation = 26,
};

// The estimable-function basis: EstimabilityBasis, in engine/fit/cache/fit_matrix_cache.h.

// Begins statement processing for the current model when the context has no
// analysis state yet (restart 0); 0 when it did. Statement processing sits
// above the fit quantities, so the module handler binds it here.
using FitAnalysisBegin = int32_t (*)(EngineContext* ctx, int32_t restart);
void fit_quantity_bind_begin(FitAnalysisBegin begin);

// Provides the quantity of member code `code` in the context's analysis
// state (its slot and availability flag): 0 when it is available (or the
// code has nothing to provide), 10 when it is not. compute permits a pass
// over the input data; the context's no_data_pass forces it off. Without an
// analysis state, statement processing is begun first; 10 when it fails.
int32_t fit_quantity_ensure(EngineContext* ctx, int32_t code, bool compute);

// Whether the error sum of squares of a linear model's fit (normal, identity
// link) is rounding noise: at most (64 eps)^2 times the response's sum of
// squares, the fitted values' b'X'Xb plus the error's (weighted as the fit
// is), so that the residuals lie within 64 units in the last place of the
// response's values. The model then fits its response exactly, and every
// variance the error mean square scales is noise. False for other fits, and
// when the fit information, the estimates or the crossproducts cannot be had
// (compute as for fit_quantity_ensure).
bool fit_error_at_rounding(EngineContext* ctx, bool compute);

// Means (code 3) and, for code 6, the covariance of the posterior parameter
// samples the fitted model delivers through its sample_fetch callback.
void sample_moments(EngineContext* ctx, int32_t code);

// Fills EffectMeans from ContMeansNM when nothing better exists: 1.0 for
// every effect, the mean of the variable for an effect of exactly one
// continuous member and no constructed one. Not handed to the fitted model.
void effect_means_fallback(EngineContext* ctx);
