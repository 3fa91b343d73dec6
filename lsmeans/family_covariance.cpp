/*
 * Builds the packed covariance or correlation matrix for a whole family of estimates and serves
 * single rows of it to the table output. The matrix comes either from posterior samples or from
 * infer_family_estimates, and a correlation matrix is scaled in place from covariances. Both entry
 * points communicate through the pointers and column counts in EstimateWork, so the matrix must be
 * made before a row of it is copied. Making the covariance first lets the correlation reuse it.
 */
#include "lsmeans/family_covariance.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/kernel/memory.h"
#include "host/missing.h"
#include "host/services.h"
#include "inference/estimate_family.h"
#include "inference/inference_record.h"
#include "inference/sample_estimates.h"
#include "lsmeans/lsmeans_statement.h"
#include "store/analysis_state.h"

namespace {

// Gives both the element count of a lower triangle of order n and the offset of row n: order 4
// takes 10 doubles, and element (3,1) sits at 6 + 1 = 7.
int64_t packed(int64_t n) { return n * (n + 1) / 2; }

double element(const double* m, int32_t r, int32_t k) {
  return r >= k ? m[packed(r) + k] : m[packed(k) + r];
}

// A slice without coefficients yields 0, which makes the caller return before allocating.
int32_t family_size(const AnalysisState* as, const EstimateWork* work) {
  if (work->is_slice != 0) {
    const int32_t c = response_blocks(as);
    return work->slice_lblock != nullptr ? c * work->slice_lblock->rows : 0;
  }
  return work->n_rows_all;
}

const int32_t* estimability_flags(const EstimateWork* work) {
  return work->is_slice != 0 ? work->row_flags : work->row_nonest;
}

// The covariance of the family's sample values, divisor N, from the first
// n values of every UTSAMP row; with fewer than two rows the sums of
// products. A pair of values adds its product only when neither is missing,
// so that the column of a row that is not estimable ("." in every sample)
// leaves the covariances of the other rows whole; its own elements end
// missing through its sums. False when the table cannot be read.
bool sample_covariance(EstimateWork* work, int32_t n, double* m) {
  UtilityTableHandle* t = work->sample_table;
  if (t == nullptr || t->file == nullptr) return false;
  // The sums borrow the inference record's scratch array, so its previous contents are lost.
  double* sums = work->infer->work;
  std::fill(sums, sums + n, 0.0);
  std::fill(m, m + packed(n), 0.0);
  if (wqUtilFileSeek(t->file, 0.0) < 0) return false;
  // A sample row may hold fewer than n values; columns past its width keep zero sums and products.
  const int32_t width = std::min<int32_t>(n, t->row_bytes / 8);
  for (int32_t s = 0; s < t->rows; ++s) {
    if (wqUtilFileRead(t->file, t->row, t->row_bytes) < 0) return false;
    const double* x = t->row;
    for (int32_t i = 0; i < width; ++i) {
      if (!missing::is_missing(x[i])) {
        for (int32_t j = 0; j <= i; ++j) {
          if (!missing::is_missing(x[j])) m[packed(i) + j] += x[i] * x[j];
        }
      }
      sums[i] += x[i];
    }
  }
  const auto N = static_cast<double>(t->rows);
  if (t->rows >= 2) {
    for (int32_t i = 0; i < n; ++i) {
      for (int32_t j = 0; j <= i; ++j) {
        double& e = m[packed(i) + j];
        // For samples 1 and 3 the variance is (10 - 4 * 4 / 2) / 2 = 1.
        e = (e - sums[i] * sums[j] / N) / N;
      }
    }
  }
  return true;
}

}  // namespace

void estimate_family_covariance(EngineContext* ctx, EstimateWork* work, const LBlock* rows,
                                int32_t mode) {
  const AnalysisState* as = ctx->analysis;
  const int32_t n = family_size(as, work);
  (mode == 0 ? work->n_cov_columns : work->n_corr_columns) = n;
  if (n <= 0) return;
  auto* m = static_cast<double*>(engine_alloc(ctx, work->pool, packed(n) * 8, kAllocZeroedShort));
  (mode == 0 ? work->family_cov : work->family_corr) = m;
  // The size check keeps the copy within a covariance of the same family, and copying leaves
  // family_cov unscaled.
  if (mode == 1 && work->family_cov != nullptr && work->n_cov_columns == n) {
    std::memcpy(m, work->family_cov, static_cast<size_t>(packed(n)) * sizeof(double));
  } else if (work->bayes != 0) {
    if (!sample_covariance(work, n, m)) {
      for (int64_t i = 0; i < packed(n); ++i) m[i] = missing::ordinary();
      return;
    }
  } else {
    int32_t count = 0;
    double* used = infer_family_estimates(ctx, work, nullptr, m, -1, &count, 0);
    if (used != nullptr && (rows == nullptr || used != rows->coefficients)) {
      // Rows made for the family belong to the statement pool and go with it.
    }
    // Without a model the tolerance is 0, and the strict comparison then changes nothing.
    const double tol = ctx->model != nullptr ? ctx->model->tolerances[kTolSingular] : 0.0;
    for (int64_t i = 0; i < packed(n); ++i) {
      if (!missing::is_missing(m[i]) && std::fabs(m[i]) < tol) m[i] = 0.0;
    }
  }
  if (mode == 0) return;
  // Off-diagonal elements are scaled while the diagonal still holds variances; setting it to 1
  // earlier would spoil the divisors. Variances 4 and 9 with covariance 3 give 3 / (2 * 3) = 0.5.
  for (int32_t i = 0; i < n; ++i) {
    const double di = m[packed(i) + i];
    for (int32_t j = 0; j < i; ++j) {
      const double dj = m[packed(j) + j];
      double& e = m[packed(i) + j];
      if (missing::is_missing(di) || missing::is_missing(dj)) {
        e = missing::ordinary();
        continue;
      }
      const double g = std::sqrt(std::fabs(di));
      const double f = std::sqrt(std::fabs(dj));
      e = g == 0.0 || f == 0.0 ? 0.0 : e / (g * f);
    }
  }
  for (int32_t i = 0; i < n; ++i) {
    double& d = m[packed(i) + i];
    // A zero variance keeps 0 on the diagonal, and a missing one stays missing.
    if (!missing::is_missing(d) && std::isfinite(d) && d != 0.0) d = 1.0;
  }
}

void estimate_store_cov_row(const AnalysisState* as, EstimateWork* work, const LBlock* rows,
                            int32_t row_index, int32_t r, int32_t mode) {
  // The mode numbers run opposite to estimate_family_covariance: here 1 selects covariance and 0
  // correlation.
  double* out = mode == 1 ? work->cov_rows : work->corr_rows;
  const double* m = mode == 1 ? work->family_cov : work->family_corr;
  const int32_t count = mode == 1 ? work->n_cov_columns : work->n_corr_columns;
  if (out == nullptr) return;
  const int32_t* flags = estimability_flags(work);
  auto nonest = [flags](int32_t k) { return flags != nullptr && flags[k] != 0; };
  const double dot = missing::ordinary();
  // Filling first means every early return below leaves a row of missing values, not the previous
  // row's.
  for (int32_t k = 0; k < count; ++k) out[k] = dot;
  if (m == nullptr || nonest(row_index)) return;
  const int32_t kind = work->kind;
  const bool multinomial =
      as->response_kind == kResponseCumulative || as->response_kind == kResponseGeneralizedLogit;
  bool blocks = false;
  if (kind == kKindLsmeans || kind == kKindSlice) {
    if (as->response_kind != kResponseOneSet && !multinomial) return;
    blocks = multinomial;
  } else if (kind == kKindEstimate || kind == kKindLsmestimate) {
    blocks = multinomial && work->category_mode == 2;
  } else {
    return;
  }
  const int32_t big_r = rows != nullptr ? rows->rows : count;
  if (!blocks) {
    // The remainder maps a family column to its statement row: with 3 rows, column 4 tests flag 1.
    for (int32_t k = 0; k < count; ++k) out[k] = nonest(k % big_r) ? dot : element(m, r, k);
    return;
  }
  const int32_t c = as->response_levels - 1 > 1 ? as->response_levels - 1 : 1;
  for (int32_t b = 0; b < c; ++b) {
    for (int32_t k = 0; k < big_r; ++k) {
      // Columns run block by block: with 3 rows, block 1 and row 2 give column 5.
      const int32_t at = b * big_r + k;
      if (at >= count) return;
      out[at] = nonest(k) ? dot : element(m, r, at);
    }
  }
}
