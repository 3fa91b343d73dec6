// Routines the estimate statements call whose own subsystems are not built
// yet: the multiple-comparison engine and the posterior-sample estimates. Each is declared with the
// interface its callers use; until its subsystem lands it issues the "not available yet" note and
// returns its failure, so that no caller reads the missing work as done. The records they exchange
// are declared here.
#pragma once

#include <cstdint>

#include "design/design_records.h"
#include "engine/fit/cache/fit_matrix_cache.h"
#include "host/engine_records.h"
#include "host/interface.h"
#include "host/output.h"

struct EstimateWork;

// The request of one adjusted family (fields in record order).
struct MultCompRequest {
  int32_t read_session_encoding;
  int32_t estimate_count;  // k, estimates of the family
  int32_t simulate;        // 1: the adjustment is simulated
  int32_t adjust_code;     // the statement's adjustment method code; -5 simulation
  int32_t family;          // -1 all pairs, -2..-4 against a control, -5 ANOM, -6 general rows
  double* l_rows;          // k rows of l_columns doubles (step-down only)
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
  double* df_each;     // per-estimate df with per-comparison df, else null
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
  double sim_samples;
  int32_t query11_value;
  int64_t reserved_result;
  int32_t threads;
  int32_t status;  // 0, 4 or 1012 after the run
};

// The bounds of a joint test under order restrictions: per row a lower and
// an upper bound.
struct JointBounds {
  double* lower;
  double* upper;
};

// Runs the adjustment of the request; its results (adjusted_p,
// critical_value, critical_values) stay empty when it cannot run. Returns 0
// when the adjustment ran.
int32_t multcomp_run(MultCompRequest* request);

// The posterior-sample table of the statement's rows: 0 when it was made,
// else the statement's status.
int32_t sample_table_estimates(EngineContext* ctx, EstimateWork* work, LBlock* rows);
// The rows of the statement summarised over the samples, over `passes`
// response functions.
void sample_estimates(EngineContext* ctx, EstimateWork* work, int32_t passes);
