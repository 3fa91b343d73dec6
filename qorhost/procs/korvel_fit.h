// The fitting core of the KORVEL procedure: least squares for the normal
// distribution with the identity link, iteratively reweighted least squares
// for every other distribution and link it knows.
//
// Both go through the packed sweep on the crossproducts of the design with
// the (working) response appended. The design reaches the core one row at a
// time through a callback that lists the row's non-zero columns, so a model
// with many classification columns accumulates only the products of the
// columns each row sets, and no design matrix is ever held in memory.
//
// Rows are accumulated in fixed blocks of rows; the blocks' partial sums are
// added in block order, so a fit gives the same bits on any number of threads.
//
// Distribution codes are the engine context's (host/engine_records.h); link
// codes are those of numeric/links.h.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/engine_records.h"

namespace korvel {

inline constexpr int32_t kDistNormal = distribution::kNormal;
inline constexpr int32_t kDistPoisson = distribution::kPoisson;
inline constexpr int32_t kDistBinomial = distribution::kBinomial;
inline constexpr int32_t kDistGamma = distribution::kGamma;
inline constexpr int32_t kDistInverseGaussian = distribution::kInverseGaussian;
// No distribution (an unknown DIST= name) and no link yet (the canonical link
// of the distribution applies; an unknown LINK= name).
inline constexpr int32_t kDistNone = 0;
inline constexpr uint32_t kLinkNone = 0;

// The most bytes a fit of a design with `columns` columns holds at once: a
// packed crossproducts matrix for every lane of rows and the copies its
// solution makes. The procedure compares it with the machine's memory before
// it reads the design rows, so that a model with too many columns (a CLASS
// variable with a level in nearly every observation) ends early and clearly.
double fit_peak_bytes(int32_t columns);

// The canonical link of a distribution code (0 for an unknown code).
uint32_t canonical_link(int32_t distribution);

// Whether a link code may be used with a distribution code.
bool link_allowed(int32_t distribution, uint32_t link);

// One design row: the number of non-zero columns, their indices in increasing
// order in index[] and their values in value[] (both room for every column).
using DesignRow = std::function<int32_t(int64_t row, int32_t* index, double* value)>;

struct FitInput {
  int64_t rows = 0;
  int32_t columns = 0;
  DesignRow design;
  const double* response = nullptr;   // rows values
  const double* weight = nullptr;     // prior weights, or null for 1
  const double* frequency = nullptr;  // frequencies, or null for 1
  const double* offset = nullptr;     // added to every row's linear predictor, or null for 0
  // Binomial events/trials: the response holds the events and this the
  // trials; the fit takes events/trials as the response and trials times the
  // weight as the weight. Null: the response is a proportion.
  const double* trials = nullptr;
  const char* used = nullptr;  // rows flags: 0 leaves the row out; null uses every row
  int32_t distribution = kDistNormal;
  uint32_t link = 0;       // 0: the canonical link
  double singular = 1e-9;  // a pivot is aliased below this share of its diagonal
  // The iteration ends when both criteria hold: the relative change of the
  // deviance, |dev - dev_old| / (|dev| + 0.1), is below converge, and the
  // relative change of every estimate, |b - b_old| / (|b| + s) with s the
  // column's scale 1/sqrt(X'WX[j,j]), is below converge_parameters.
  double converge = 1e-8;
  double converge_parameters = 1e-10;
  int32_t max_iterations = 25;
  int32_t threads = 1;
};

enum class FitStatus : int32_t {
  kOk = 0,
  kNotConverged = 1,
  kSeparated = 2,  // fitted probabilities of 0 or 1: the estimates may not exist
  kNoObservations = 3,
  kBadFit = 4,  // the deviance could not be computed (invalid means)
};

struct FitResult {
  FitStatus status = FitStatus::kOk;
  std::string message;
  int32_t iterations = 0;
  bool iterative = false;  // the fit iterated (not least squares in one pass)
  bool converged = false;  // the iteration met its criteria
  int32_t rank = 0;
  double observations = 0;        // rows used (sum of frequencies)
  double sum_weight = 0;          // sum of weight x frequency over the rows used
  std::vector<double> estimate;   // columns; 0 for aliased columns
  std::vector<double> std_error;  // columns; NaN for aliased columns
  std::vector<char> aliased;      // columns
  std::vector<double> xpx;  // packed (row-major lower) X'WX at the last weights, columns order
  std::vector<double>
      ginverse;  // packed generalized inverse of xpx (0 rows and columns for aliased)
  std::vector<double> covariance;  // packed: dispersion x ginverse
  double deviance = 0;
  double pearson = 0;
  double dispersion = 1;  // the scale: estimated, or 1 for Poisson and binomial
  bool dispersion_estimated = false;
  double df_error = 0;        // observations - rank
  double log_likelihood = 0;  // at the maximum-likelihood scale where one is estimated
};

FitResult fit_model(const FitInput& in);

// Index of element (i, j), j <= i, in a packed lower matrix stored by rows.
inline int64_t packed_index(int64_t i, int64_t j) { return i * (i + 1) / 2 + j; }

}  // namespace korvel
