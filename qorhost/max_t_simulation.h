// The simulation behind the multiple-comparison extension's simulated
// adjustment: the distribution of the maximum statistic of k comparisons,
// T_i = Z_i / sqrt(W) with Z normal with the comparisons' correlation and W
// a chi-square over its df (W = 1 for infinite df). Two-sided: the maximum
// of |T_i|; upper-tailed: the maximum of T_i; lower-tailed: of -T_i.
//
// The comparisons come either with their correlation (k x k), or as
// combinations of n estimates with the estimates' covariance. In the second
// form a sample draws the vector of the estimates itself when the
// comparisons outnumber the rank r of that covariance: the covariance is
// factored once (pivoted Cholesky, V = U U', U n x r) and each sample forms
// the estimates U e from r normals and the k statistics from them (memory
// O(k + n r), time O(n r^2 + samples (n r + k))). With k <= r the comparisons
// themselves are drawn from their correlation's Cholesky root, as in the
// first form: k normals per sample.
//
// Sample s draws its variates from Random123's Threefry 4x64 with the
// counter (s, block) and the key (seed), so every sample is the same
// whatever the number of worker threads that shares the work.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "numeric/simulation_size.h"

namespace qor {

struct MaxTRequest {
  int32_t k = 0;
  // The first form: the comparisons' correlation, k x k, row-major.
  std::vector<double> correlation;
  // The second form (when correlation is empty): the packed lower triangle of
  // the covariance of n estimates, and comparison i's coefficients on them
  // in the compressed rows: entries row_start[i] .. row_start[i + 1] - 1 of
  // row_index (ascending) and row_coefficient.
  int32_t estimates = 0;
  std::vector<double> covariance;
  std::vector<int64_t> row_start;
  std::vector<int32_t> row_index;
  std::vector<double> row_coefficient;
  double df = 0;     // not finite or not positive: infinite
  char sides = 'B';  // 'B', 'U' or 'L'
  int64_t samples = 0;
  uint64_t seed = 0;
  int32_t workers = 1;  // local threads
};

// The rank of the comparisons' covariance (relative tolerance 1e-9), in
// O(k + n^2 r) memory and time for the second form; -1 for a request that
// cannot run.
int32_t max_t_comparison_rank(const MaxTRequest& request);

// The number of normals each sample draws (k or r, see above); -1 for a
// request that cannot run.
int32_t max_t_draw_dimension(const MaxTRequest& request);

class MaxTSample {
 public:
  // The maxima of the samples, sorted.
  const std::vector<double>& maxima() const { return maxima_; }
  int64_t size() const { return static_cast<int64_t>(maxima_.size()); }
  // The 1 - alpha quantile: the ceil((1 - alpha) N)-th smallest maximum.
  double quantile(double alpha) const;
  // The share of maxima at or above t (the adjusted p-value of a statistic t).
  double share_at_or_above(double t) const;
  // The share of maxima below c (the coverage of the critical value c), with
  // the variance of that share.
  double coverage(double c) const;
  double coverage_variance(double c) const;

 private:
  friend bool simulate_max_t(const MaxTRequest& request, MaxTSample* out);
  std::vector<double> maxima_;
};

// Simulates the request's samples; false when the request cannot run (k < 1,
// a correlation or covariance of the wrong size, a comparison on an estimate
// outside 0..n-1 or of no variance, no samples).
bool simulate_max_t(const MaxTRequest& request, MaxTSample* out);

// The coverage of c (the share of samples whose maximum is below c)
// estimated with a control variate: the number of single statistics at or
// above c, whose expectation k P(single >= c) is exact from the t (or normal)
// marginal. The same samples as simulate_max_t draws. With its variance and
// the plain estimate and variance beside it.
struct ControlledCoverage {
  double coverage = 0;
  double variance = 0;
  double plain_coverage = 0;
  double plain_variance = 0;
};
bool controlled_coverage(const MaxTRequest& request, double c, ControlledCoverage* out);

// P(T >= c) of one comparison's statistic, from its t (or normal) marginal,
// oriented as the request's sides orient the statistics: its own p-value.
// The maximum over any set that holds the comparison reaches c at least as
// often, so no adjusted p-value lies below it.
double single_tail(const MaxTRequest& request, double c);

// The exceedances of subsets of the comparisons over the same samples as
// simulate_max_t draws: subset j (indices into 0..k-1) with its threshold
// thresholds[j] (a statistic as the sides orient it: |t|, t or -t). Per
// sample, I = 1 when the subset's maximum reaches the threshold, and C the
// number of the subset's statistics that reach it, whose expectation
// bonferroni = |S| P(single >= threshold) is exact from the t (or normal)
// marginal. Three estimates of P(max >= threshold), each with its variance:
// simple, the share of I; avg_cv, the control variate at coefficient 1
// (bonferroni less the average excess count C - I); avg_cv2, the control
// variate at the fitted coefficient (share of I less beta (mean C -
// bonferroni), beta the regression of I on C). The counts are whole numbers
// summed over the workers, so the figures do not depend on their number.
struct SubsetExceedance {
  double simple = 0;
  double simple_variance = 0;
  double bonferroni = 0;
  double avg_cv = 0;
  double avg_cv_variance = 0;
  double avg_cv2 = 0;
  double avg_cv2_variance = 0;
};
bool subset_exceedances(const MaxTRequest& request,
                        const std::vector<std::vector<int32_t>>& subsets,
                        const std::vector<double>& thresholds, std::vector<SubsetExceedance>* out);

// A share of samples that rests on fewer samples than this (its relative
// standard error above a tenth) has no digits: the tail of subset_tails
// stands in.
inline constexpr int64_t kTailFewestSamples = 100;
// The tails that subset_tails draws cost at most as much as the simulation
// itself (samples times comparisons), or this many statistics where that is
// less; a sample drawn beyond a threshold costs as much as kTailSampleWork
// statistics more than the subset's own (its t quantile and scale).
inline constexpr double kTailLeastWork = 5e7;
inline constexpr double kTailSampleWork = 100;

// P(max over a subset >= threshold) formed as a tail, so that it keeps its
// digits where few samples of the simulation reach the threshold or none:
// the sum S1 of the subset's single tails (each exact from the t or normal
// marginal) times the mean of 1 / C over samples drawn beyond the threshold
// in one of the subset's comparisons (picked at random, the statistic from
// its tail, the scale and the other statistics given it), C the number of
// the subset's statistics that reach the threshold. sum_i P(A_i) E[1 / C |
// A_i] is the probability of the union, and 1 / C lies between 1 / |S| and
// 1, so the value lies between the comparison's own p-value and S1 and its
// relative error stays of the order of 1 / sqrt(samples) however far out.
// Subset j draws request.samples samples from stream j + 1 of the request's
// seed (the counts are whole numbers summed over the workers). The subsets
// are drawn in the order given while their draws (samples times the
// subset's size and kTailSampleWork) fit within the simulation's (samples
// times k, at least kTailLeastWork); one left over keeps what the simulation's own samples say:
// reached[j] of them reached its threshold, a share kept between the
// comparison's own p-value and S1, or S1 (Bonferroni's bound, which the tail
// nears from above) where none did. With the variance of the estimate.
// False for a threshold not above 0, an empty subset or a request that
// cannot run.
struct SubsetTail {
  double p = 0;
  double variance = 0;
  bool drawn = false;  // drawn beyond the threshold, not left to the simulation's share
};
bool subset_tails(const MaxTRequest& request, const std::vector<std::span<const int32_t>>& subsets,
                  const std::vector<double>& thresholds, const std::vector<int64_t>& reached,
                  std::vector<SubsetTail>* out);

// Simulated step-down adjusted p-values of the statistics t (taken as |t|
// two-sided, -t lower-tailed), without logical constraints: along the order
// of decreasing significance, the share of samples whose maximum over the
// comparisons not yet passed reaches the statistic (where fewer than
// kTailFewestSamples reach it, that set's tail by subset_tails), made
// non-decreasing.
bool stepdown_adjusted_p(const MaxTRequest& request, const std::vector<double>& t,
                         std::vector<double>* p);

// The critical values of the conservative methods for k comparisons at the
// level alpha: the unadjusted t (z for infinite df), Bonferroni, Sidak,
// GT-2 (the maximum of k uncorrelated comparisons sharing the estimate of
// the scale) and Scheffe (r the rank of the comparisons' covariance);
// one-sided for 'U' and 'L'. False when a quantile cannot be had.
struct ConservativeCriticalValues {
  double t = 0;
  double bonferroni = 0;
  double sidak = 0;
  double gt2 = 0;
  double scheffe = 0;
};
bool conservative_critical_values(int32_t k, double df, char sides, double alpha, int32_t rank,
                                  ConservativeCriticalValues* out);

// The sample size as a count, unbounded: nsamp rounded up when above 0, else
// (sqrt(a(1 - a)) z(1 - eps/2) / acc)^2 - 2 rounded up, with alpha 0.05, eps
// 0.01 and acc 0.005 for values that are missing or out of range.
double max_t_sample_count(double nsamp, double alpha, double eps, double acc);
// The most samples a simulation draws.
inline constexpr double kMaxTMostSamples = kMostSimulationSamples;
// The bytes a simulation of that many samples holds at once: the sorted
// maxima, and with the control variate two more values per sample.
double max_t_sample_bytes(double samples, bool control_variate);
// max_t_sample_count as a whole number, at most kMaxTMostSamples.
int64_t max_t_sample_size(double nsamp, double alpha, double eps, double acc);

}  // namespace qor
