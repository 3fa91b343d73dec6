/*
 * Computes the autocovariances of one series and, from them, its autocorrelations, partial and
 * inverse autocorrelations and white-noise statistics, with standard errors and significance by
 * lag. Creation turns the option bytes into want flags; bytes and flags together decide which
 * per-lag arrays come from the pool, and a null array later means that its result is not produced.
 * A run trims and optionally centres the series, then works in a fixed order, since each stage
 * reads arrays filled by the one before. It replaces the arrays when more lags are asked for than
 * they hold, so pointers taken from an earlier run may no longer be valid.
 */
#include "posterior/series_analysis.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "host/missing.h"
#include "engine/kernel/pool.h"
#include "host/services.h"
#include "numeric/normal.h"
#include "numeric/t_f_chisq.h"
#include "posterior/autocorrelation.h"

namespace {

constexpr int32_t kZeroed = 0x2006;

double dot() { return missing::ordinary(); }
bool is_missing(double v) { return missing::is_missing(v); }

bool any_of(const SeriesAnalysisOptions& o, int first, int last) {
  for (int i = first; i <= last; ++i) {
    if (o.bytes[i] != 0) {
      return true;
    }
  }
  return false;
}

// Null means either not wanted or no memory, so a caller that must tell the two apart tests its
// own condition first, as seriesAnalysisAllocate does.
template <class T>
T* take(SeriesAnalysis* s, int64_t count, bool wanted) {
  if (!wanted) {
    return nullptr;
  }
  const int64_t bytes = static_cast<int64_t>(sizeof(T)) * count;
  void* p = pool_alloc(s->pool, bytes, kZeroed);
  if (p == nullptr) {
    return nullptr;
  }
  return static_cast<T*>(p);
}

void give_back(SeriesAnalysis* s, void* block) {
  if (block != nullptr) {
    pool_free(s->pool, block);
  }
}

// Per-lag double arrays of the object, in field order.
std::array<double**, 22> double_arrays(SeriesAnalysis* s) {
  // Addresses of the fields, so that release can clear the pointers and a run can refill the
  // arrays. The two work arrays are left out: they are three times as long and are not reset
  // between runs.
  return {&s->autocov,         &s->acf,         &s->acf_se,
          &s->acf_marker,      &s->acf_z,       &s->acf_p,
          &s->acf_logp,        &s->pacf,        &s->pacf_se,
          &s->pacf_marker,     &s->pacf_z,      &s->pacf_p,
          &s->pacf_logp,       &s->iacf,        &s->iacf_se,
          &s->iacf_marker,     &s->iacf_z,      &s->iacf_p,
          &s->iacf_logp,       &s->white_noise, &s->white_noise_p,
          &s->white_noise_logp};
}

void fill_missing(double* a, int64_t count) {
  if (a != nullptr) {
    for (int64_t i = 0; i < count; ++i) {
      a[i] = dot();
    }
  }
}

}  // namespace

// Frees the arrays but keeps the object, its options and its want flags, so seriesAnalysisAllocate
// can follow. The pointers must be cleared here because allocation assigns only the wanted fields.
void seriesAnalysisRelease(SeriesAnalysis* s) {
  if (s == nullptr) {
    return;
  }
  for (double** field : double_arrays(s)) {
    give_back(s, *field);
    *field = nullptr;
  }
  give_back(s, s->lag_numbers);
  give_back(s, s->pair_counts);
  give_back(s, s->pacf_work);
  give_back(s, s->coef_work);
  s->lag_numbers = s->pair_counts = nullptr;
  s->pacf_work = s->coef_work = nullptr;
  s->capacity = 0;
}

// Expects the want flags to be set and the old arrays released, as it overwrites the fields
// without freeing them. On failure the arrays obtained so far stay attached and capacity is
// unchanged; releasing them is left to the caller.
int32_t seriesAnalysisAllocate(SeriesAnalysis* s, int32_t capacity) {
  if (s == nullptr || capacity < 0) {
    return -99;
  }
  if (capacity > kSeriesLargestCapacity) {
    return -2;
  }
  const SeriesAnalysisOptions& o = s->options;
  // One slot more than the capacity, because lag 0 has a place too.
  const int64_t slots = static_cast<int64_t>(capacity) + 1;
  const int64_t before = wqMemFailedBytesGet();
  bool failed = false;
  auto ints = [&](int32_t*& field, bool wanted) {
    if (wanted) {
      field = take<int32_t>(s, slots, true);
      failed |= field == nullptr;
    }
  };
  auto doubles = [&](double*& field, bool wanted, int64_t count) {
    if (wanted) {
      field = take<double>(s, count, true);
      failed |= field == nullptr;
    }
  };
  ints(s->lag_numbers, o.bytes[1] != 0);
  ints(s->pair_counts, s->want_autocov != 0);
  doubles(s->autocov, s->want_autocov != 0, slots);
  doubles(s->acf, o.bytes[4] != 0 || s->want_acf != 0, slots);
  // Marker, z, p and log p are all derived from the standard error, so asking for any of them
  // allocates it. The partial and inverse groups below do the same.
  doubles(s->acf_se, any_of(o, 5, 9), slots);
  doubles(s->acf_marker, o.bytes[6] != 0, slots);
  doubles(s->acf_z, o.bytes[7] != 0, slots);
  doubles(s->acf_p, o.bytes[8] != 0, slots);
  doubles(s->acf_logp, o.bytes[9] != 0, slots);
  doubles(s->pacf, s->want_pacf != 0, slots);
  doubles(s->pacf_se, any_of(o, 11, 15), slots);
  doubles(s->pacf_marker, o.bytes[12] != 0, slots);
  doubles(s->pacf_z, o.bytes[13] != 0, slots);
  doubles(s->pacf_p, o.bytes[14] != 0, slots);
  doubles(s->pacf_logp, o.bytes[15] != 0, slots);
  doubles(s->iacf, s->want_iacf != 0, slots);
  doubles(s->iacf_se, any_of(o, 17, 21), slots);
  doubles(s->iacf_marker, o.bytes[18] != 0, slots);
  doubles(s->iacf_z, o.bytes[19] != 0, slots);
  doubles(s->iacf_p, o.bytes[20] != 0, slots);
  doubles(s->iacf_logp, o.bytes[21] != 0, slots);
  doubles(s->white_noise, o.bytes[22] != 0, slots);
  // The log is taken from the stored p-value, so byte 24 alone also needs this array.
  doubles(s->white_noise_p, o.bytes[23] != 0 || o.bytes[24] != 0, slots);
  doubles(s->white_noise_logp, o.bytes[24] != 0, slots);
  const bool work = s->want_pacf != 0 || s->want_iacf != 0;
  doubles(s->pacf_work, work, 3 * slots);
  doubles(s->coef_work, work, 3 * slots);
  const int64_t after = wqMemFailedBytesGet();
  // Failure shows as a null block or as growth of the failed-byte counter; the difference charges
  // this object with the bytes of this call only.
  if (failed || after > before) {
    s->failed_bytes += static_cast<int32_t>(after - before);
    return -1;
  }
  if (s->lag_numbers != nullptr) {
    for (int32_t k = 0; k <= capacity; ++k) {
      s->lag_numbers[k] = k;
    }
  }
  s->capacity = capacity;
  return 0;
}

int32_t seriesAnalysisCreate(HostPool* pool, int32_t capacity, int32_t centre,
                             const SeriesAnalysisOptions* options, SeriesAnalysis** out) {
  if (pool == nullptr || out == nullptr) {
    return -99;
  }
  if (capacity < 0 || capacity > kSeriesLargestCapacity) {
    return -2;
  }
  auto* s = static_cast<SeriesAnalysis*>(pool_alloc(pool, sizeof(SeriesAnalysis), kZeroed));
  if (s == nullptr) {
    wqMemFailedBytesSet(wqMemFailedBytesGet());
    *out = nullptr;
    return -1;
  }
  std::memset(s, 0, sizeof *s);
  s->pool = pool;
  s->centre = centre != 0 ? 1 : 0;
  // With no options, or with byte 0 clear, a default set applies: the estimates, their standard
  // errors and the white-noise test, without markers, z values or logs.
  if (options != nullptr && options->bytes[0] != 0) {
    s->options = *options;
  } else {
    for (int b : {0, 1, 2, 3, 4, 5, 10, 11, 16, 17, 22, 23}) {
      s->options.bytes[b] = 1;
    }
  }
  // Each result switches on what it is computed from: autocorrelations need autocovariances, and
  // the white-noise test needs both. Partial and inverse values come from one call, so asking for
  // either turns on both.
  const SeriesAnalysisOptions& o = s->options;
  if (any_of(o, 1, 3)) {
    s->want_autocov = 1;
  }
  if (any_of(o, 4, 9)) {
    s->want_autocov = s->want_acf = 1;
  }
  if (any_of(o, 10, 21)) {
    s->want_autocov = s->want_acf = s->want_pacf = s->want_iacf = 1;
  }
  if (any_of(o, 22, 24)) {
    s->want_autocov = s->want_acf = s->want_white_noise = 1;
  }
  if (seriesAnalysisAllocate(s, capacity) != 0) {
    wqMemFailedBytesSet(s->failed_bytes);
    seriesAnalysisRelease(s);
    pool_free(pool, s);
    *out = nullptr;
    return -1;
  }
  *out = s;
  return 0;
}

// Writes one lag into whichever of the four arrays are not null. A missing estimate or standard
// error makes all four missing; a missing ratio still leaves the marker set.
void lagSignificance(double a, double s, int32_t lag, double* mark, double* z, double* p,
                     double* logp) {
  auto put = [lag](double* arr, double v) {
    if (arr != nullptr) {
      arr[lag] = v;
    }
  };
  if (is_missing(a) || is_missing(s)) {
    put(mark, dot());
    put(z, dot());
    put(p, dot());
    put(logp, dot());
    return;
  }
  // The marker tells whether the estimate lies beyond two standard errors: with s = 0.1, 0.3 gives
  // 1, -0.3 gives -1 and 0.15 gives 0.
  put(mark, a - 2.0 * s > 0.0 ? 1.0 : a + 2.0 * s < 0.0 ? -1.0 : 0.0);
  const double zv = series_safe_ratio(a, s);
  if (is_missing(zv)) {
    put(z, dot());
    put(p, dot());
    put(logp, dot());
    return;
  }
  put(z, zv);
  // Two-sided: a z of 1.96 or -1.96 gives about 0.05.
  const double pv = 2.0 * (1.0 - prob_normal_cdf(std::fabs(zv)));
  put(p, pv);
  // Minus the base 10 logarithm, so p = 0.01 gives 2. A p-value that has rounded to 0 has no
  // logarithm and gives missing.
  put(logp, pv > 0.0 ? -std::log(pv) / 2.302585092994046 : dot());
}

namespace {

// The white-noise statistics of a run, shared with whiteNoiseTest: returns the smallest lag from
// 2 whose statistic became missing, else L.
int32_t white_noise_lags(const double* acf, const int32_t* pairs, int32_t L, int32_t n, int32_t nv,
                         bool weighted, int32_t parameter_count, double* stat, double* pv) {
  int32_t first_missing = L;
  for (int32_t j = 0; j <= L; ++j) {
    double term;
    if (is_missing(acf[j]) || nv < 1 || j == 0) {
      term = dot();
    } else if (weighted) {
      term = pairs[j] * acf[j] * acf[j];
    } else if (j < n) {
      // Ljung-Box term: n = 100 and an autocorrelation of 0.2 at lag 1 give 100 * 102 * 0.04 / 99,
      // about 4.12. The cast keeps the product out of integer arithmetic.
      term = static_cast<double>(n) * (n + 2.0) * acf[j] * acf[j] / (n - j);
    } else {
      term = dot();
    }
    // Lag 0 is missing and the running sum starts at lag 1. From lag 2 on, one missing term makes
    // every later statistic missing.
    if (j <= 1) {
      stat[j] = term;
    } else {
      stat[j] = is_missing(term) || is_missing(stat[j - 1]) ? dot() : stat[j - 1] + term;
      if (is_missing(stat[j]) && first_missing == L) {
        first_missing = j;
      }
    }
  }
  if (pv != nullptr) {
    pv[0] = dot();
    for (int32_t j = 1; j <= L; ++j) {
      const double x = stat[j];
      // Each fitted parameter takes one degree of freedom, so lags up to parameter_count have none
      // left and get no p-value.
      if (is_missing(x) || j <= parameter_count) {
        pv[j] = dot();
      } else if (std::fabs(x) >= kSeriesRatioLimit || x > 100.0 * j) {
        // A statistic this far above its degrees of freedom has a negligible tail, so the
        // chi-square routine is not called.
        pv[j] = 0.0;
      } else {
        pv[j] = prob_chisq_upper(x, std::max(1, j - parameter_count));
      }
    }
  }
  return first_missing;
}

}  // namespace

// Returns 0 and leaves both output arrays untouched when there are fewer than two observations or
// lag 0 pairs.
int32_t whiteNoiseTest(const double* acf, const int32_t* pairs, int32_t L, int32_t n,
                       int32_t weighted, int32_t parameter_count, double* statistic,
                       double* p_values) {
  if (n <= 1 || pairs[0] <= 1) {
    return 0;
  }
  return white_noise_lags(acf, pairs, L, n, pairs[0], weighted != 0, parameter_count, statistic,
                          p_values);
}

// Returns 0 when all requested lags were computed, 1 when fewer were, -10 without usable data, -12
// when the variance is too small, -99 for bad arguments, or the code of a failed allocation.
int32_t seriesAnalysisRun(SeriesAnalysis* s, const double* x, int32_t count,
                          int32_t parameter_count, int32_t L) {
  if (s == nullptr || x == nullptr || count < 1 || L < 0) {
    return -99;
  }
  if (L > s->capacity) {
    seriesAnalysisRelease(s);
    const int32_t rc = seriesAnalysisAllocate(s, L);
    if (rc != 0) {
      return rc;
    }
  }
  s->parameter_count = parameter_count;
  s->lags_requested = L;
  if (s->capacity > 0) {
    const int64_t slots = static_cast<int64_t>(s->capacity) + 1;
    // Clears the last run's results, so lags this run does not reach read as missing rather than
    // stale.
    if (s->pair_counts != nullptr) {
      std::memset(s->pair_counts, 0, sizeof(int32_t) * static_cast<size_t>(slots));
    }
    for (double** field : double_arrays(s)) {
      fill_missing(*field, slots);
    }
    s->lags_computed = 0;
    s->status = 0;
  }
  int32_t first = 0;
  while (first < count && is_missing(x[first])) {
    ++first;
  }
  if (first == count) {
    return -10;
  }
  int32_t last = count - 1;
  // Needs no lower bound, because x[first] is known to be present. Missing values between first
  // and last stay in place and keep the lag spacing.
  while (is_missing(x[last])) {
    --last;
  }
  const int32_t m = last - first + 1;
  double* copy = nullptr;
  double* work;
  // Centring works on a copy so that the caller's series is not changed; every return from here on
  // must give the copy back.
  if (s->centre != 0) {
    copy = static_cast<double*>(
        pool_alloc(s->pool, sizeof(double) * static_cast<int64_t>(m), kZeroed));
    if (copy == nullptr) {
      return -1;
    }
    std::memcpy(copy, x + first, sizeof(double) * static_cast<size_t>(m));
    double sum = 0.0;
    int32_t k = 0;
    for (int32_t i = 0; i < m; ++i) {
      if (!is_missing(copy[i])) {
        sum += copy[i];
        ++k;
      }
    }
    if (k == 0) {
      s->mean = dot();
      give_back(s, copy);
      return -10;
    }
    s->mean = sum / k;
    for (int32_t i = 0; i < m; ++i) {
      if (!is_missing(copy[i])) {
        copy[i] -= s->mean;
      }
    }
    work = copy;
  } else {
    work = const_cast<double*>(x + first);
    s->mean = 0.0;
  }
  s->series = work;
  // A series of m places has no pair beyond lag m - 1: with m = 10 and L = 24, Lp is 9 and the run
  // ends by returning 1.
  const int32_t Lp = std::min(m - 1, L);
  s->lags_computed = Lp;
  if (autocovariances(work, m, Lp, nullptr, s->autocov, s->pair_counts) < 1) {
    give_back(s, copy);
    return -10;
  }
  if (s->want_acf != 0) {
    s->acf[0] = 1.0;
    if (s->acf_se != nullptr) {
      s->acf_se[0] = 0.0;
    }
    const double c0 = s->autocov[0];
    // The autocorrelations divide by the lag 0 autocovariance, so a nearly constant series stops
    // here.
    if (c0 < kSeriesTinyVariance) {
      give_back(s, copy);
      return -12;
    }
    for (int32_t k = 1; k <= Lp; ++k) {
      s->acf[k] = is_missing(s->autocov[k]) ? dot() : series_safe_ratio(s->autocov[k], c0);
    }
    if (s->acf_se != nullptr && Lp >= 1) {
      bartlett_standard_errors(s->acf, Lp, m, s->acf_se);
    }
  }
  // Lags count only up to the one before a gap found here: a missing value at lag 4 leaves 3. At
  // lag 0 it leaves -1, hence the later tests of L2.
  const double* cut_on = s->want_acf != 0 ? s->acf : s->autocov;
  for (int32_t i = 0; i < Lp; ++i) {
    if (is_missing(cut_on[i])) {
      s->lags_computed = i - 1;
      break;
    }
  }
  const int32_t nv = s->pair_counts[0];
  const int32_t L2 = s->lags_computed;
  if ((s->want_pacf != 0 || s->want_iacf != 0) && L2 >= 0) {
    // The inverse values are written from lag 1 on, and slot 0 is filled in afterwards. If the
    // call fails, both arrays keep the missing values set at the start.
    if (partialInverseAutocorrelations(s->acf, nv, L2, s->pacf_work, s->iacf + 1, s->coef_work) ==
        0) {
      if (s->pacf != nullptr) {
        std::memcpy(s->pacf, s->pacf_work, sizeof(double) * static_cast<size_t>(L2 + 1));
        s->pacf[0] = dot();
      }
      s->iacf[0] = 1.0;
    }
  }
  // The same standard error serves every lag of both kinds: 100 values present give 0.1.
  const double inv_root = 1.0 / std::sqrt(static_cast<double>(nv));
  for (auto [se, est] : {std::pair{s->pacf_se, s->pacf}, std::pair{s->iacf_se, s->iacf}}) {
    if (se == nullptr || L2 < 0) {
      continue;
    }
    for (int32_t k = 0; k <= L2; ++k) {
      se[k] = inv_root;
    }
    se[0] = dot();
    // Walks down from the last lag and blanks the standard errors until it meets an estimate that
    // is present.
    for (int32_t k = L2; k >= 1 && (est == nullptr || is_missing(est[k])); --k) {
      se[k] = dot();
    }
  }
  if (s->want_white_noise != 0 && s->white_noise != nullptr && L2 >= 0) {
    if (m > 1 && nv > 1) {
      // Fewer values than places means gaps in the series, which selects the terms weighted by
      // pair counts.
      white_noise_lags(s->acf, s->pair_counts, L2, m, nv, nv < m, s->parameter_count,
                       s->white_noise, s->white_noise_p);
    } else {
      fill_missing(s->white_noise, L2 + 1);
      fill_missing(s->white_noise_p, L2 + 1);
    }
  }
  for (int32_t j = 0; j <= L2; ++j) {
    if (s->lag_numbers != nullptr) {
      s->lag_numbers[j] = j;
    }
    if (s->want_acf != 0 && s->acf_se != nullptr) {
      lagSignificance(s->acf[j], s->acf_se[j], j, s->acf_marker, s->acf_z, s->acf_p, s->acf_logp);
    }
    if (s->want_pacf != 0 && s->pacf_se != nullptr && s->pacf != nullptr) {
      lagSignificance(s->pacf[j], s->pacf_se[j], j, s->pacf_marker, s->pacf_z, s->pacf_p,
                      s->pacf_logp);
    }
    if (s->want_iacf != 0 && s->iacf_se != nullptr && s->iacf != nullptr) {
      lagSignificance(s->iacf[j], s->iacf_se[j], j, s->iacf_marker, s->iacf_z, s->iacf_p,
                      s->iacf_logp);
    }
    if (s->want_white_noise != 0 && s->white_noise_logp != nullptr) {
      const double p = s->white_noise_p[j];
      s->white_noise_logp[j] =
          is_missing(p) || !(p > 0.0) ? dot() : -std::log(p) / 2.302585092994046;
    }
  }
  // Clamping comes last, so the standard errors, partial values and tests above used the unclamped
  // autocorrelations. Status 2 records it, but a shortfall of lags below replaces that with 1.
  if (s->want_acf != 0) {
    for (int32_t j = 0; j <= Lp; ++j) {
      if (s->acf[j] > 1.0) {
        s->acf[j] = 1.0;
        s->status = 2;
      } else if (s->acf[j] < -1.0) {
        s->acf[j] = -1.0;
        s->status = 2;
      }
    }
  }
  give_back(s, copy);
  if (s->lags_computed < s->lags_requested) {
    s->status = 1;
    return 1;
  }
  return 0;
}
