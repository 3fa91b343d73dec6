// Families whose estimates' covariance is diagonal plus low rank: the
// LS-means of a one-way model with q covariates (diagonal plus rank q), of a
// model with a further classification effect, and rows of estimates with
// that structure. Given the few shared normal variables (the factors, and the
// control's own variation where the comparisons share one estimate) the
// comparisons are independent, so the tail of their maximum is a
// low-dimensional integral of products of one-dimensional normal
// probabilities, computed by product rules with a stated error.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "qorhost/mclsm/mclsm.h"

namespace qor::mclsm {

// V = D + U U' with D diagonal and positive and U of `rank` columns.
struct LowRankCovariance {
  int32_t k = 0;
  int32_t rank = 0;
  std::vector<double> diagonal;  // D, k values
  std::vector<double> loadings;  // U, k x rank, row-major
  // The largest |V - D - U U'| over sqrt(V_ii V_jj).
  double residual = 0.0;
};

// The covariance of least rank up to most_rank that reproduces the packed
// covariance of k estimates within kLowRankResidual of its correlation, with
// every diagonal share at least kLowRankLeastOwn of the variance; false where
// none does (or a variance is not positive). Rank 0: the estimates are
// uncorrelated.
inline constexpr double kLowRankResidual = 1e-10;
inline constexpr double kLowRankLeastOwn = 1e-6;
bool low_rank_covariance(const double* packed, int32_t k, int32_t most_rank,
                         LowRankCovariance* out);

// The maximum of the comparisons' t statistics (or their one-sided maximum)
// where, given at most kLowRankMostShared normal variables, they are
// independent: each comparison is a' g + b e with g the shared variables
// (the factors of the estimates' covariance, and the standardized variation
// of the one estimate that several comparisons hold, a control) and e its
// own. Rules: a product over g (a trapezoid rule on the variables on which
// some comparison loads heavily, Gauss-Hermite on the others) and
// Gauss-Hermite over the scale of the t about the peak of its integrand; the
// rule is chosen per degrees of freedom as the first of a sequence (each
// 1.5 times finer over g, 1.25 times over the scale) whose next agrees with
// it within 3e-7 at the statistics where Bonferroni's bound on the tail is
// 0.1 and 1e-10, and for smaller statistics also where Sidak's bound is 0.9;
// that rule is used, with three times that difference as its stated relative
// error (for tails up to 0.9).
class LowRankFamily {
 public:
  // The family of the comparisons `which` of cmp, or null where the
  // estimates' covariance is not diagonal plus rank 1 to 3, more than one
  // estimate is shared, or a comparison has no variation of its own.
  // Uncorrelated estimates (rank 0) are left to the one-factor form.
  static std::shared_ptr<const LowRankFamily> make(const double* packed_cov, int32_t k,
                                                   const Comparisons& cmp,
                                                   const std::vector<int32_t>& which);
  // P(max >= c) formed as a tail (never as 1 - P), and in *error its stated
  // error; NaN where no rule of the sequence settles at this df.
  double tail(double c, double df, double* error) const;
  // The c with P(max < c) = level by Newton's method on log P(max >= c)
  // with its derivative from the same rule, and in *error the stated error
  // of c; NaN where no rule settles.
  double quantile(double level, double df, double* error) const;
  // The shared variables integrated over.
  int32_t dimensions() const { return q_; }

  struct Grid;

 private:
  LowRankFamily() = default;
  // A rule level with its stated relative error (level -1: none settled).
  struct Settled {
    int32_t level;
    double error;
  };
  // The level of the tails' region (body false: statistics at or above
  // Bonferroni's 0.1) or of the body's at df, settled at first use.
  Settled settle(double df, bool body) const;
  // The rule for the statistic c at df.
  Settled rule_at(double c, double df) const;
  // The statistic whose Bonferroni bound on the family's tail is `bound`.
  double bonferroni_statistic(double bound, double df) const;
  const Grid& grid(int32_t level) const;
  double tail_at(int32_t level, double c, double df, double* slope) const;

  int32_t m_ = 0;
  int32_t q_ = 0;
  bool two_sided_ = true;
  std::vector<double> loading_;  // m x q, standardized, rotated
  std::vector<double> own_;      // m, standardized own standard deviations
  std::vector<double> width_;    // q, narrowest width of a tail's mass per variable
  mutable std::mutex lock_;
  mutable std::map<int32_t, std::shared_ptr<const Grid>> grids_;
  mutable std::map<std::pair<double, bool>, Settled> settled_;
};

}  // namespace qor::mclsm
