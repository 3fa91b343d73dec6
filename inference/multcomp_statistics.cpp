// The statistic of one comparison of a multiple-comparison family on the
// engine's side: a pairwise difference, a single estimate, one level against
// the weighted mean of all levels.
#include <cmath>

#include "engine/kernel/pool.h"
#include "host/binding.h"
#include "host/message_numbers.h"
#include "host/missing.h"
#include "host/services.h"
#include "host/statement_options.h"
#include "inference/multcomp.h"
#include "numeric/packed_kernels.h"

namespace {

// Turns one comparison of a family into an estimate divided by its standard error. The three entry
// points build a Comparison, either straight from the estimates and packed covariance or, when
// model_info is set, from a coefficient row that from_parameters checks and multiplies out; finish
// then applies the scale and the side. The calls share state: each overwrites comparison_stats if
// present, and work_row may be reused. With model_info, the weighted-mean comparison also keeps
// mean_row between calls and so expects i to run from 0 to the last level.
constexpr double kZeroEstimate = 1.110223024625157e-13;

// A comparison's coefficients on the estimates (without model_info) or on
// the parameters (with it).
struct Comparison {
  double estimate = 0.0;
  double variance = 0.0;
  // Cleared only by the basis check in from_parameters, which then leaves estimate and variance at
  // 0, so finish must test this flag before it reads them.
  bool estimable = true;
};

// L b and L V L' of the row in the model's work row, after the estimability
// check against the basis.
Comparison from_parameters(McModelInfo* info, const double* row) {
  Comparison c;
  const int32_t p = info->parameter_count;
  // The default is stored in the model record, so later comparisons use it too.
  if (info->tolerance == 0.0) info->tolerance = 1e-4;
  double largest = 0.0;
  for (int32_t a = 0; a < p; ++a) largest = std::fmax(largest, std::fabs(row[a]));
  if (info->basis != nullptr) {
    for (int32_t col = 0; col < p; ++col) {
      // In mode 1 the basis is an array of column pointers; otherwise it is one block with p
      // values per column.
      const double* h =
          info->mode == 1 ? static_cast<double* const*>(info->basis)[col]
                          : static_cast<const double*>(info->basis) + static_cast<int64_t>(col) * p;
      double v = 0.0;
      for (int32_t a = 0; a < p; ++a) v += row[a] * h[a];
      // The row is estimable when multiplying it by the basis gives the row back. The allowance
      // grows with the largest coefficient: with 2 as the largest and a tolerance of 1e-4, a
      // column may differ by 2e-4.
      if (std::fabs(v - row[col]) > largest * info->tolerance) {
        c.estimable = false;
        return c;
      }
    }
  }
  // Parameter positions: with a column mask, only the kept columns carry
  // estimates and covariance, in order.
  const auto kept = [&](int32_t a) {
    return info->column_mask == nullptr || info->column_mask[a] != 0;
  };
  // ia and ib count kept columns only. With the mask 1, 0, 1, parameter 2 reads estimates[1] and
  // covariance element (1, 1), and the coefficient of parameter 1 is ignored.
  int32_t ia = 0;
  for (int32_t a = 0; a < p; ++a) {
    if (!kept(a)) continue;
    c.estimate += row[a] * info->estimates[ia];
    int32_t ib = 0;
    for (int32_t b = 0; b < p; ++b) {
      if (!kept(b)) continue;
      c.variance += row[a] * row[b] * packed_sym_at(info->covariance, ia, ib);
      ++ib;
    }
    ++ia;
  }
  return c;
}

const double* family_row(const McModelInfo* info, int32_t i) {
  return info->rows + static_cast<int64_t>(i) * info->parameter_count;
}

// The standard error and statistic from estimate and variance, and the
// comparison's statistics when the request keeps them.
double finish(MultCompRequest* r, const Comparison& c, bool both_missing) {
  const double dot = missing::ordinary();
  const double scale = r->scale;
  const bool scale_ok = std::isfinite(scale);
  double std_err = dot;
  double stat = dot;
  if (!c.estimable) {
    stat = dot;
  } else if (missing::is_missing(c.estimate)) {
    // A missing estimate is returned as it is, so its particular missing value reaches the caller.
    stat = c.estimate;
  } else if (c.variance > 0.0 && scale_ok && scale > 0.0) {
    std_err = std::sqrt(c.variance) * scale;
    stat = c.estimate / std_err;
    // Side U flips the sign, so a large positive difference becomes a large negative statistic. An
    // estimate of 3 with variance 4 and scale 1 gives 1.5, returned as -1.5 for U and as 1.5 for
    // B.
    if (r->sides == 'U') stat = -stat;
    if (r->sides == 'B') stat = std::fabs(stat);
  }
  // Set outside the chain above so that a missing estimate with a positive variance still reports
  // its standard error.
  if (c.estimable && c.variance > 0.0 && scale_ok) std_err = std::sqrt(c.variance) * scale;
  if (McComparisonStats* s = r->comparison_stats; s != nullptr) {
    s->first = dot;
    double e = c.estimable ? c.estimate : dot;
    // Rounding noise is reported as exactly 0; the statistic was computed before this and keeps
    // the unrounded estimate.
    if (!missing::is_missing(e) && std::fabs(e) < kZeroEstimate) e = 0.0;
    if (both_missing && r->family != lsmeans_opt::kDiffRows) e = dot;
    s->estimate = e;
    s->std_err = std_err;
    s->usable = c.estimable && std::isfinite(e) && std::isfinite(std_err) ? 1 : 0;
  }
  return stat;
}

}  // namespace

double multcomp_pair_statistic(MultCompRequest* r, int32_t i, int32_t j) {
  Comparison c;
  bool both_missing = false;
  if (McModelInfo* info = r->model_info; info != nullptr) {
    const double* a = family_row(info, i);
    const double* b = family_row(info, j);
    // Estimability is judged on the difference of the rows, so two levels that are not estimable
    // alone can still have an estimable difference.
    for (int32_t x = 0; x < info->parameter_count; ++x) info->work_row[x] = a[x] - b[x];
    c = from_parameters(info, info->work_row);
  } else {
    const double* e = r->estimates;
    const double* v = r->covariance;
    both_missing = missing::is_missing(e[i]) && missing::is_missing(e[j]);
    c.estimate =
        missing::is_missing(e[i]) || missing::is_missing(e[j]) ? missing::ordinary() : e[i] - e[j];
    // Var(a - b) = Var(a) + Var(b) - 2 Cov(a, b): variances 4 and 9 with covariance 2 give 9.
    c.variance = packed_sym_at(v, i, i) + packed_sym_at(v, j, j) - 2.0 * packed_sym_at(v, i, j);
  }
  return finish(r, c, both_missing);
}

double multcomp_single_statistic(MultCompRequest* r, int32_t i) {
  Comparison c;
  if (McModelInfo* info = r->model_info; info != nullptr) {
    c = from_parameters(info, family_row(info, i));
  } else {
    c.estimate = r->estimates[i];
    c.variance = packed_sym_at(r->covariance, i, i);
  }
  return finish(r, c, false);
}

double multcomp_anom_statistic(MultCompRequest* r, int32_t i) {
  const int32_t k = r->estimate_count;
  const double dot = missing::ordinary();
  HostPool* pool =
      r->pool != nullptr ? r->pool : host_required("multcomp_anom_statistic")->default_pool;
  auto* contrast = static_cast<double*>(pool_alloc(pool, int64_t{8} * k, kAllocZeroed));
  if (contrast == nullptr) wqErrorRaise(kHostErrorOutOfMemory, 0);
  // The weights and their sum ("." as soon as one weight is missing).
  double sum = 0.0;
  // Given weights come first, then inverse variances when anom_option is 0, else equal weights.
  // Variances 4 and 1 give weights 0.25 and 1, hence shares 0.2 and 0.8. A zero variance has no
  // inverse and counts as a missing weight.
  for (int32_t j = 0; j < k && !missing::is_missing(sum); ++j) {
    double w = 1.0;
    if (r->anom_weights != nullptr) {
      w = r->anom_weights[j];
    } else if (r->anom_option == 0) {
      const double v = packed_sym_at(r->covariance, j, j);
      w = v == 0.0 ? dot : 1.0 / v;
    }
    if (missing::is_missing(w)) {
      sum = dot;
    } else {
      sum += w;
      contrast[j] = w;
    }
  }
  for (int32_t j = 0; j < k; ++j) {
    // One missing weight discards them all, and every level gets the share 1 / k.
    const double share = missing::is_missing(sum) ? 1.0 / k : contrast[j] / sum;
    contrast[j] = (j == i ? 1.0 : 0.0) - share;
  }
  Comparison c;
  if (McModelInfo* info = r->model_info; info != nullptr) {
    const int32_t p = info->parameter_count;
    // The weighted mean row is the same for each level, so it is built at level 0, reused, and
    // freed at level k - 1. Calls in between must use the same weights and the same pool.
    if (i == 0 || info->mean_row == nullptr) {
      if (info->mean_row == nullptr) {
        info->mean_row = static_cast<double*>(pool_alloc(pool, int64_t{8} * p, kAllocZeroed));
        if (info->mean_row == nullptr) wqErrorRaise(kHostErrorOutOfMemory, 0);
      }
      for (int32_t x = 0; x < p; ++x) {
        double m = 0.0;
        // Recovers the shares from the contrast: the own level holds 1 - share, the others -share.
        // With shares 0.2 and 0.8 and i = 0, the contrast 0.8, -0.8 gives back 0.2 and 0.8.
        for (int32_t j = 0; j < k; ++j)
          m += (i == j ? 1.0 - contrast[j] : -contrast[j]) * family_row(info, j)[x];
        info->mean_row[x] = m;
      }
    }
    const double* own = family_row(info, i);
    for (int32_t x = 0; x < p; ++x) info->work_row[x] = own[x] - info->mean_row[x];
    c = from_parameters(info, info->work_row);
    if (i == k - 1) {
      pool_free(pool, info->mean_row);
      info->mean_row = nullptr;
    }
  } else {
    for (int32_t a = 0; a < k; ++a) {
      if (missing::is_missing(r->estimates[a]) && contrast[a] != 0.0) {
        c.estimate = dot;
        break;
      }
      c.estimate += contrast[a] * r->estimates[a];
      for (int32_t b = 0; b < k; ++b)
        c.variance += contrast[a] * contrast[b] * packed_sym_at(r->covariance, a, b);
    }
  }
  pool_free(pool, contrast);
  return finish(r, c, false);
}
