// Predictions x'b summarised over the posterior parameter samples of a fit:
// the mean of the per-sample predictions, their standard deviation and an
// equal-tail interval; the plain prediction from the estimates when the fit
// has no samples or the caller asks for no summary. Scoring and effect plots
// keep one request record and reuse it for every call.
#pragma once

#include <cstdint>

#include "host/engine_records.h"
#include "host/interface.h"
#include "store/analysis_state.h"

// Request and result, owned by the caller (zeroed before its first use).
struct SamplePredictionSummary {
  HostPool* work_pool;   // pool of the work arrays, made on first use and kept; the
                         // caller destroys it (wqPoolDestroy) when done
  uint8_t use_ilink;     // apply the inverse link to each per-sample prediction
  uint8_t need_limits;   // compute the equal-tail limits
  uint8_t need_sd;       // compute the standard deviation
  int64_t sample_count;  // samples used; -1 for the plain prediction
  double pred_mean;      // the prediction (mean over the samples, or x'b)
  double pred_sd;        // standard deviation over the samples
  double pred_lower;     // equal-tail limits at pred_alpha/2 and 1 - pred_alpha/2
  double pred_upper;
  double pred_alpha;
  double* design_row;    // the design row x (P values)
  double* sample_preds;  // work: one prediction per sample
  double* order_work;    // work of the percentile routine (one value per sample)
  double* sample_vec;    // work: one parameter vector (P values)
  // The number of samples and parameters the work arrays were made for, so
  // that no call writes past them (they are made again when either grows).
  int64_t sample_room;
  int32_t parameter_room;
};

// The prediction at design_row. Returns 0.
int32_t infer_sample_prediction(EngineContext* ctx, AnalysisState* as, SamplePredictionSummary* s);
