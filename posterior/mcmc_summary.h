// Summaries and convergence diagnostics of posterior samples. A caller makes
// one McmcSummaryContext with zmcmssc (every request and setting in one
// call), then for each parameter copies its draws into the context's sample,
// sets the parameter name, runs mcmc_summary_compute and reads the request
// records; mcmc_summary_free destroys the context's pool.
//
// Missing results are the ordinary missing value "."; a double argument whose
// exponent bits are all ones is missing and takes its default. Messages are
// of group 943; a message that names the parameter is skipped while the
// name's length is 0.
#pragma once

#include <cstdint>

#include "host/interface.h"
#include "host/message_numbers.h"

inline constexpr int32_t kMcmcMessageGroup = kMessageGroupPosterior;

struct McmcParameterName {
  const char* text;  // counted, not necessarily terminated
  int32_t length;
};

// Once-only message flags: [0] quiet flag of the spectral estimates; [1] a
// Geweke window was reported too short; [2] Raftery-Lewis small-sample notes
// issued; [3] a series was reported too short for Geweke or
// Heidelberger-Welch; [4] a failed spectral fit was reported; [5] unused;
// [6] a series holding a NaN was reported.
struct McmcNoteFlags {
  int32_t word[7];
};

struct McmcMeanSdRequest {
  McmcParameterName* name;
  uint8_t requested;
  double mean;
  double variance;
  double std_dev;
};

struct McmcPercentileRequest {
  McmcParameterName* name;
  uint8_t requested;
  double* alphas;         // EQT_LEN
  double* probabilities;  // QLEN
  int32_t qlen;
  int32_t eqt_len;
  int32_t definition;       // 1 to 5
  double* values;           // QLEN
  double* limits;           // 2 EQT_LEN: lower then upper of each alpha
  double* tail_pairs;       // 2 EQT_LEN: alpha/2, 1 - alpha/2
  double* merged;           // M = QLEN + 2 EQT_LEN
  uint8_t* merged_tags;     // M: 'E' or 'Q'
  double* fractions;        // M interpolation weights
  double* lower_positions;  // M
  double* upper_positions;  // M
  double* lower_values;     // M
  double* upper_values;     // M
};

struct McmcHpdRequest {
  McmcParameterName* name;
  uint8_t requested;
  double* alphas;  // HPD_LEN
  int32_t hpd_len;
  double* intervals;        // 2 HPD_LEN: lower then upper end of each alpha
  double* candidate_lower;  // W
  double* candidate_upper;  // W
  double* candidate_width;  // W
  int32_t candidate_room;   // W
};

struct McmcAutocorrRequest {
  McmcParameterName* name;
  uint8_t requested;
  int32_t largest_lag;  // L
  int32_t lag_count;
  int32_t* lags;
  double* values;      // one per lag
  double* autocov;     // L + 1
  int32_t* pairs;      // L + 1
  double* by_lag;      // L + 1
  double* std_errors;  // L + 1
};

struct McmcEssRequest {
  McmcParameterName* name;
  uint8_t requested;
  int32_t miness;
  int32_t largest_lag;  // Le
  int32_t reaches_miness;
  double ess;
  double correlation_time;
  double efficiency;
  double mean;
  double variance;
  double* autocov;     // Le + 1
  int32_t* pairs;      // Le + 1
  double* by_lag;      // Le + 1
  double* std_errors;  // Le + 1
};

struct McmcMcseRequest {
  McmcParameterName* name;
  uint8_t requested;
  double mcse;
  double std_dev;
  double ratio;
};

struct McmcGewekeRequest {
  McmcParameterName* name;
  uint8_t requested;
  double level;
  double frac1;
  double frac2;
  int32_t passes;
  double z;
  double p_value;
  double* window_a;  // G
  double* window_b;  // G
  int32_t starts[2];
  int32_t ends[2];
  double means[2];
  double mean_variances[2];
};

struct McmcHeidelbergerRequest {
  McmcParameterName* name;
  uint8_t requested;
  double stationarity_level;
  double halfwidth_tolerance;
  double halfwidth_level;
  int32_t stationarity;  // 1 passed, 0 failed, -1 not tested
  double start_index;
  double statistic;
  double distribution_value;
  double p_value;
  int32_t halfwidth;  // 1 passed, 0 failed, -1 not tested
  double relative_halfwidth;
  double halfwidth_value;
  double mean;
  double* start_points;  // 5
  int32_t start_count;   // 5
};

struct McmcRafteryRequest {
  McmcParameterName* name;
  uint8_t requested;
  double q;
  double r;
  double s;
  double tolerance;
  double status;  // 0 computed, 1 sample below Nmin, 2 sort failure, 4 degenerate
  int32_t enough_samples;
  double burn_in;
  double total;
  double nmin;
  double dependence;
};

struct McmcGelmanRequest {
  McmcParameterName* name;
  uint8_t requested;
  int32_t n;  // chain length
  int32_t m;  // number of chains
  // The sums may be taken about any one value c for every chain (the draws
  // minus c): the results do not change, and the means returned are then less
  // c. For draws far from zero the caller takes them about a value near the
  // draws, as a sum of squares of the raw draws keeps too few digits of their
  // spread.
  double* sums;     // m; chain means on return
  double* squares;  // m; within-chain variances on return
  double alpha;
  double psrf;
  double corrected;
  double upper;
};

struct McmcSummaryContext {
  HostPool* pool;
  McmcParameterName* name;
  McmcNoteFlags* notes;
  double* sample;
  int32_t count_in_use;
  int32_t nsample;
  double* work1;
  double* work2;
  double* work3;
  McmcMeanSdRequest* mean_sd;
  McmcPercentileRequest* percentiles;
  McmcHpdRequest* hpd;
  McmcAutocorrRequest* autocorr;
  McmcEssRequest* ess;
  McmcMcseRequest* mcse;
  McmcGewekeRequest* geweke;
  McmcHeidelbergerRequest* heidel;
  McmcRafteryRequest* raftery;
  McmcGelmanRequest* gelman;
  uint8_t ready;
};
static_assert(sizeof(McmcSummaryContext) == 152);

// Checks the request, fills in defaults, sizes every array for NSAMPLE and
// makes (or refills) the context in its own pool. Returns 0; 1012 an
// inconsistent or negative list argument (one log line, nothing allocated);
// 3000 a diagnostic setting out of range (message 943/N); 1016 no memory
// (943/5987 when the pool or context record cannot be made).
int32_t zmcmssc(McmcSummaryContext** context, const double* sample, int32_t nsample,
                int32_t summary, int32_t mcse, int32_t ac, int32_t maxlag, int32_t* ac_lags,
                int32_t ac_len, int32_t pctl, double* perc, int32_t qlen, double* eqtalpha,
                int32_t eqt_len, int32_t pctldef, int32_t hpd, double* hpdalpha, int32_t hpd_len,
                int32_t ess, int32_t miness, int32_t geweke, double geweke_alpha,
                double geweke_frac1, double geweke_frac2, int32_t heidel, double heidel_salpha,
                double heidel_eps, double heidel_halpha, int32_t raftery, double raftery_q,
                double raftery_r, double raftery_s, double raftery_eps, int32_t gelman);

// Destroys the context's pool (and the context record when zmcmssc made it).
void mcmc_summary_free(McmcSummaryContext* context);

// Shell sorts ascending (gaps count/2, count/4, .., 1).
void mcmc_sort_ints(int32_t* values, int32_t count);
// Shell sorts ascending and keeps the first value and every later value
// strictly greater than the last kept; writes the number kept (at least 1).
void mcmc_sort_unique(double* values, int32_t* count);

// Computes every requested statistic of the context's sample; returns the
// largest status (0, 4, 3000).
int32_t mcmc_summary_compute(McmcSummaryContext* context);

int32_t mcmc_mean_sd(const double* sample, int32_t n, McmcMeanSdRequest* request);
int32_t mcmc_percentiles(const double* sample, int32_t n, double* work,
                         McmcPercentileRequest* request);
int32_t mcmc_hpd(const double* sample, int32_t n, double* work, McmcHpdRequest* request);
int32_t mcmc_autocorrelations(const double* sample, int32_t n, double* work,
                              McmcAutocorrRequest* request);
int32_t mcmc_ess(const double* sample, int32_t n, double* work, McmcEssRequest* request,
                 const McmcMeanSdRequest* mean_sd);
int32_t mcmc_mcse(const double* sample, int32_t n, double* work, McmcMcseRequest* request,
                  const McmcMeanSdRequest* mean_sd, McmcEssRequest* ess);
int32_t mcmc_heidelberger_welch(const double* sample, int32_t n, double* work1, double* work2,
                                double* work3, McmcHeidelbergerRequest* request,
                                McmcNoteFlags* notes);
int32_t mcmc_geweke(const double* sample, int32_t n, double* work1, McmcGewekeRequest* request,
                    McmcNoteFlags* notes);
int32_t mcmc_raftery_lewis(const double* sample, int32_t n, double* work,
                           McmcRafteryRequest* request);
int32_t mcmc_gelman_rubin(McmcGelmanRequest* request);
