// Percentiles of data reduced to an ascending list of distinct values with
// their frequencies (definitions 1 to 5) or weights (definition 6), with the
// mode, normal-theory confidence limits (noncentral t) and distribution-free
// limits (order-statistic ranks chosen from binomial probabilities).
#pragma once

#include <cstdint>

struct ValueListNode {
  ValueListNode* next;      // the node of the next larger value; null at the end
  ValueListNode* previous;  // written by the walk
  int32_t frequency;
  double* weight;  // definition 6
  double value;
};

struct ValueListSummary {
  double count;  // n, the sum of the frequencies
  double mean;
  double std_dev;
  double total_weight;  // W; may be missing
};

struct PercentileLimitRequest {
  int32_t want_mode;          // walk the whole list, fill the mode, go on to the rank limits
  int32_t rank_limit_kind;    // 0 none; 1 to 5
  int32_t normal_limit_kind;  // 0 none; 1 lower; 2 upper; 3 both
  int32_t count;              // number of percentiles
  const int32_t* order;       // visiting order, or null
  const double* fractions;    // ascending in visiting order
  double rank_alpha;
  double normal_alpha;
  ValueListNode* last_node;  // out
  int32_t distinct_count;    // out
  int32_t mode_count;        // out
  int32_t max_frequency;     // out
  double* values;
  double* normal_lower;
  double* normal_upper;
  double* rank_lower_value;
  double* rank_upper_value;
  double* rank_lower;
  double* rank_upper;
  double* coverage;  // percent
  double mode;       // out; "." when every value occurs once
};

// Returns 0. Values that cannot be computed keep what the caller put there,
// except the rank outputs (written for results 0 and 1 with a coverage).
int32_t valueListPercentiles(int32_t definition, const ValueListSummary* summary,
                             ValueListNode* first, PercentileLimitRequest* request);

// Order-statistic ranks (1-based) l < u whose interval covers the p-quantile
// of n observations with probability at least 1 - alpha. Kinds: 1 symmetric,
// 2 one end at the sample extreme on the far side, 3 lower limit (u = n),
// 4 upper limit (l = 1). Returns 0 reached; 1 not reachable (the widest
// interval tried and its coverage, or nothing); 2 invalid arguments or no
// interval; 3 the incomplete beta failed. Outputs start as ".".
int32_t percentileRankInterval(int32_t kind, double n, double alpha, double p, double* lower,
                               double* upper, double* coverage);
