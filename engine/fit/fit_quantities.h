// The fit quantities of the current model: parameter estimates, covariance,
// crossproducts, generalized inverse, Hermite basis, means and records, each
// made available by member code through fit_quantity_ensure, which looks in
// the fitted model, then in the store, then derives or computes it.
//
// The statement layer's analysis state holds one FitQuantities record: its
// slots (the data blocks in use), the 17 availability flags and the records
// they need. It lives with the analysis state and is dropped with it.
#pragma once

#include "engine/fit/cache/fit_matrix_cache.h"

#include <cstdint>

#include "design/design_records.h"
#include "host/engine_records.h"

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
inline constexpr int kFitFlagCount = 17;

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


struct FitQuantities {
  int32_t parm_count;                   // n
  ModelDescription* model_description;  // the model the statements work on
  HostPool* pool;                       // the analysis state's pool (EstimabilityBasis)
  uint8_t* available;                   // 17 flags (FitFlag); points at own_flags unless swapped
  uint8_t query_only;                   // only find out whether a quantity could be had
  uint8_t cov_scale_missing;            // the covariance was made of zeros for want of a scale
  int32_t response_var;                 // index of the response among the model's
                                        // classification variables, or -1
  double* parameters;
  double* effect_means;
  double* cont_means;
  double* cont_means_nm;
  double* xpx;
  double* xpxy;
  double* xpxi;
  double* covariance;
  double* hessian;
  double* xpx_chol;
  double* ymean;
  KRSatInfo* krsat_info;
  char* parm_marks;  // n pivot marks '0'/'1' (those of the effect df record)
  double* den_df;    // per effect (the df array of the effect df record)
  EstimabilityBasis* estimability;
  // What the per-kind preparation of statements reads and sets: the fit's
  // error degrees of freedom, the method that filled the per-effect df, and
  // the constructed-effect associations (made, and owned by the pool).
  double default_df;
  int32_t ddf_method;
  uint8_t has_ce_members;
  uint8_t ce_buffers_owned;
  uint8_t own_flags[kFitFlagCount];
};

// Provides the quantity of member code `code` in fq: 0 when it is available
// (or the code has nothing to provide), 10 when it is not. compute permits a
// pass over the input data; the context's no_data_pass forces it off.
int32_t fit_quantity_ensure(EngineContext* ctx, FitQuantities* fq, int32_t code, bool compute);

// Means (code 3) and, for code 6, the covariance of the posterior parameter
// samples the fitted model delivers through its sample_fetch callback.
void sample_moments(EngineContext* ctx, FitQuantities* fq, int32_t code);

// Fills EffectMeans from ContMeansNM when nothing better exists: 1.0 for
// every effect, the mean of the variable for an effect of exactly one
// continuous member and no constructed one. Not handed to the fitted model.
void effect_means_fallback(EngineContext* ctx, FitQuantities* fq);
