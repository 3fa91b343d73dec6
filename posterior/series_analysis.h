// The series analysis object: autocovariances and autocorrelations with
// Bartlett standard errors, partial and inverse autocorrelations with
// standard errors 1/sqrt(n), a cumulative white-noise (portmanteau) test,
// and for each estimate a two-standard-error mark, a z ratio, a two-sided
// normal p-value and -log10 p. Everything lives in a pool the caller gives.
//
// Results: 0; 1 fewer lags than requested; -99 bad arguments; -2 capacity
// too large; -1 an allocation failed; -10 no usable data; -12 a variance
// below 1.491668147e-154. No messages.
#pragma once

#include <cstdint>

#include "host/interface.h"

// Bytes: 0 use these bytes (0: defaults); 1 lag numbers; 2, 3 autocovariances
// and pair counts; 4 autocorrelations; 5 their standard errors; 6..9 their
// marks, z ratios, p-values, -log10 p; 10 partial autocorrelations; 11 their
// standard errors; 12..15 marks, z, p, -log10 p; 16 inverse
// autocorrelations; 17 their standard errors; 18..21 marks, z, p, -log10 p;
// 22 white-noise statistics; 23 their p-values; 24 -log10 of those.
struct SeriesAnalysisOptions {
  uint8_t bytes[25];
};

struct SeriesAnalysis {
  HostPool* pool;
  int32_t failed_bytes;
  int32_t capacity;
  SeriesAnalysisOptions options;
  uint8_t centre;
  uint8_t want_autocov, want_acf, want_pacf, want_iacf, want_white_noise;
  double mean;
  int32_t* lag_numbers;
  int32_t* pair_counts;
  double* autocov;
  double *acf, *acf_se, *acf_marker, *acf_z, *acf_p, *acf_logp;
  double *pacf, *pacf_se, *pacf_marker, *pacf_z, *pacf_p, *pacf_logp;
  double *iacf, *iacf_se, *iacf_marker, *iacf_z, *iacf_p, *iacf_logp;
  double *white_noise, *white_noise_p, *white_noise_logp;
  double* pacf_work;
  double* coef_work;
  int32_t parameter_count;
  double* series;
  int32_t lags_requested;
  int32_t lags_computed;
  int32_t status;  // 0; 1 fewer lags than requested; 2 an autocorrelation was clamped
};

inline constexpr int32_t kSeriesLargestCapacity = 715827882;

int32_t seriesAnalysisCreate(HostPool* pool, int32_t capacity, int32_t centre,
                             const SeriesAnalysisOptions* options, SeriesAnalysis** out);
int32_t seriesAnalysisAllocate(SeriesAnalysis* object, int32_t capacity);
void seriesAnalysisRelease(SeriesAnalysis* object);
int32_t seriesAnalysisRun(SeriesAnalysis* object, const double* series, int32_t count,
                          int32_t parameter_count, int32_t largest_lag);

// Writes slot lag of each given array: the mark (+1 when a - 2s > 0, -1 when
// a + 2s < 0, else 0), z = a/s (overflow-safe), p = 2(1 - Phi(|z|)) and
// -log10 p; all missing when a or s is.
void lagSignificance(double a, double s, int32_t lag, double* mark, double* z, double* p,
                     double* logp);

// The cumulative white-noise statistic over lags 0..L (terms weighted by the
// pair counts when weighted is nonzero, else Ljung-Box with length n) and its
// chi-square p-values. Returns the smallest lag from 2 at which the statistic
// became missing, else L; 0 when n <= 1 or the lag-0 pair count <= 1.
int32_t whiteNoiseTest(const double* acf, const int32_t* pairs, int32_t L, int32_t n,
                       int32_t weighted, int32_t parameter_count, double* statistic,
                       double* p_values);
