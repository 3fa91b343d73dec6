// The multiple-comparison request of a family of estimates and the engine
// that drives the host extension "wqmclsm" for it: the request's fields go
// into the extension's parameter block, the extension computes the adjusted
// critical values, p-values and limits, and the engine reads them back into
// the request (with the Subsets table of a step-down adjustment). The three
// per-comparison statistic routines compute one comparison's statistic on the
// engine's side.
#pragma once

#include <cstdint>

#include "host/interface.h"
#include "host/multcomp_extension.h"
#include "host/output.h"
#include "inference/adjustment.h"

struct EngineContext;

// The statistics of one comparison, written by the statistic routines when
// the request points to such a record.
struct McComparisonStats {
  double first;     // "." at the start
  double estimate;  // 0 when its magnitude is below 1.110223024625157e-13
  double std_err;
  uint8_t usable;  // 1: estimable and both values finite
};

// The request of one adjusted family (fields in record order).
struct MultCompRequest {
  int32_t read_session_encoding;
  int32_t estimate_count;  // k, estimates of the family
  int32_t simulate;        // 1: the adjustment is simulated
  Adjustment
      adjust_code;  // the method (its code in the extension's block: adjustment_request_code)
  int32_t family;   // a lsmeans_opt::kDiff* code (kDiffRows: ESTIMATE/LSMESTIMATE rows)
  double* l_rows;   // k rows of l_columns doubles (step-down only)
  int32_t l_columns;
  int32_t anom_option;
  uint8_t sides;  // 'B' two-sided, 'U' upper limits only, 'L' lower limits only
  int32_t stepdown_type;
  int32_t stepdown_report;
  int32_t stepdown_int1;
  int32_t stepdown_flag2;
  int32_t stepdown_flag3;
  int32_t stepdown_int2;
  int32_t comparison_option;
  double df;           // common df of the family (".I" under asymptotic inference)
  double* df_each;     // df per comparison, in the family's order (a family of rows: one
                       // per estimate), or null for the common df
  double* covariance;  // packed k x k covariance of the estimates
  double* anom_weights;
  double alpha;
  int32_t* kept_index;
  HostPool* pool;
  int32_t seed;
  double acc;
  double eps;
  double nsamp;
  int32_t sim_report;
  int32_t control_variate;
  int32_t sim_int2;
  int32_t sim_int;
  double* estimates;  // the k estimates (minus the rows' test values)
  double scale;
  double critical_value;    // common adjusted critical value
  double* critical_values;  // per-comparison critical values (with df_each)
  int32_t exact_kind;
  int32_t exact_available;
  char method_name[12];
  int32_t comparison_count;  // 0 after a failed computation
  double* adjusted_p;        // adjusted p-values, one per comparison; null: no results
  OutputObject* output_object;
  // A stored model with BY variables: the context whose BY values every
  // report table carries in its first columns, as the statement's own tables
  // do (null: the procedure's BY binding adds them).
  EngineContext* by_context;
  double sim_samples;
  int32_t query11_value;
  int64_t reserved_result;
  McModelInfo* model_info;              // LS-mean differences only
  McComparisonResult* results;          // one record per comparison, or null
  McComparisonStats* comparison_stats;  // written by the statistic routines only
  int32_t threads;
  int32_t status;  // 0, 4 or 1012 after the run
};

// The severity of the extension's run as the request's status: 0 below 3, 4
// at 3, 1012 from 4 on.
int32_t multcomp_status_of_severity(int32_t severity);

// Runs the adjustment of the request through the extension and reads its
// results back (see the request's fields). When the extension cannot be
// loaded or made, the results are cleared (no adjusted p-values, critical
// value ".", exact_kind -1), a warning is issued and status is 4.
void multcomp_run(MultCompRequest* request);

// The statistic of estimate i minus estimate j.
double multcomp_pair_statistic(MultCompRequest* request, int32_t i, int32_t j);
// The statistic of estimate i against 0.
double multcomp_single_statistic(MultCompRequest* request, int32_t i);
// The statistic of level i against the weighted mean of all levels.
double multcomp_anom_statistic(MultCompRequest* request, int32_t i);
