// The summary computation: reset, removal of missing values, and the
// statistics that need no spectral estimate (mean and standard deviation,
// percentiles and equal-tail limits, HPD intervals, autocorrelations,
// effective sample size, Monte Carlo standard error).
#include <algorithm>
#include <cmath>
#include <cstring>

#include "host/missing.h"
#include "host/services.h"
#include "numeric/vector_kernels.h"
#include "posterior/autocorrelation.h"
#include "posterior/mcmc_summary.h"
#include "posterior/order_statistics.h"
#include "posterior/percentile_definitions.h"

namespace {

// Computes the posterior summaries of one sample. mcmc_summary_compute is the driver: it resets
// the results to missing, squeezes missing values out of the sample, then runs the statistics in a
// fixed order and returns the worst status. The order matters because results are passed along:
// the effective sample size reuses the variance of the mean step, and the Monte Carlo standard
// error reuses both. The steps also share one scratch array, which the HPD step reads as it finds
// it, while the percentile, autocorrelation and error steps refill it from the sample.
constexpr double kCubeRootLargest = 5.643803094122288e102;
constexpr double kTinySpread = 1.110223024625157e-16;

double dot() { return missing::ordinary(); }
// Rejects only what missing::is_missing flags; no other test of the value is made.
bool finite_value(double v) { return !missing::is_missing(v); }

void fill_missing(double* a, int64_t count) {
  for (int64_t i = 0; i < count; ++i) {
    a[i] = dot();
  }
}

// Guards the messages only: without a parameter name the message is dropped, but the status is
// still returned.
bool named(const McmcParameterName* name) { return name != nullptr && name->length > 0; }

}  // namespace

// Two passes: the mean first, then the squared deviations over n - 1. A single observation has
// variance 0 instead of a division by zero. For 1, 2, 3 the mean is 2, ss is 2, and variance and
// deviation are both 1.
int32_t mcmc_mean_sd(const double* sample, int32_t n, McmcMeanSdRequest* r) {
  if (r->requested == 0) {
    r->mean = dot();
    r->std_dev = dot();
    return 0;
  }
  if (n == 1) {
    r->mean = sample[0];
    r->variance = 0.0;
    r->std_dev = 0.0;
    return 0;
  }
  const double mean = vec_sum(sample, n) / n;
  r->mean = mean;
  double ss = 0.0;
  for (int32_t i = 0; i < n; ++i) {
    const double dev = mean - sample[i];
    // Either sign of a deviation this large would overflow its square.
    if (std::fabs(dev) >= kCubeRootLargest) {
      ss = dot();
      break;
    }
    ss += dev * dev;
  }
  if (!finite_value(ss)) {
    // The missing value is left in variance as well, so mcmc_ess and mcmc_mcse can tell that no
    // usable variance came from here.
    r->variance = ss;
    r->std_dev = dot();
  } else {
    r->variance = ss / (n - 1);
    r->std_dev = r->variance < 0.0 ? 0.0 : std::sqrt(r->variance);
  }
  return 0;
}

// Merges the two tail probabilities of each alpha with the requested percentiles into one
// ascending list, so a single selection pass serves both. The tags 'E' and 'Q' travel with the
// probabilities and later send each value back to its own result.
int32_t mcmc_percentiles(const double* sample, int32_t n, double* work, McmcPercentileRequest* r) {
  if (r->requested == 0) {
    fill_missing(r->values, r->qlen);
    fill_missing(r->limits, 2 * static_cast<int64_t>(r->eqt_len));
    return 0;
  }
  const int32_t e = r->eqt_len;
  const int32_t q = r->qlen;
  const int32_t m = q + 2 * e;
  for (int32_t i = 0; i < e; ++i) {
    // Alpha 0.05 gives the probabilities 0.025 and 0.975.
    r->merged[2 * i] = r->alphas[i] / 2.0;
    r->merged[2 * i + 1] = 1.0 - r->alphas[i] / 2.0;
    r->merged_tags[2 * i] = 'E';
    r->merged_tags[2 * i + 1] = 'E';
  }
  for (int32_t i = 0; i < q; ++i) {
    r->merged[2 * e + i] = r->probabilities[i];
    r->merged_tags[2 * e + i] = 'Q';
  }
  for (int32_t j = 0; j + 1 < m; ++j) {
    for (int32_t k = m - 1; k > j; --k) {
      if (r->merged[k - 1] > r->merged[k]) {
        std::swap(r->merged[k - 1], r->merged[k]);
        std::swap(r->merged_tags[k - 1], r->merged_tags[k]);
      }
    }
  }
  // The results are not written here; they keep the missing values that the reset in
  // mcmc_summary_compute put there.
  if (m == 0 || n < 1) {
    return 0;
  }
  for (int32_t i = 0; i < m; ++i) {
    double lo = 0.0;
    double hi = 0.0;
    r->fractions[i] = percentilePosition(r->definition, n, r->merged[i], &lo, &hi);
    // A probability that is not a number reads the smallest observation.
    r->lower_positions[i] = lo >= 0.0 ? lo : 0.0;
    r->upper_positions[i] = hi >= 0.0 ? hi : 0.0;
  }
  // Ranks must ascend; a NaN probability sorted anywhere keeps its place 0.
  for (int32_t i = 1; i < m; ++i) {
    if (r->lower_positions[i] < r->lower_positions[i - 1]) {
      r->lower_positions[i] = r->lower_positions[i - 1];
    }
  }
  std::memcpy(work, sample, sizeof(double) * static_cast<size_t>(n));
  selectOrderStats(n, work, nullptr, m, r->lower_positions, r->lower_values, r->upper_values,
                   nullptr, 0, nullptr);
  int32_t ei = 0;
  int32_t qi = 0;
  for (int32_t i = 0; i < m; ++i) {
    const double w = r->fractions[i];
    // Equal positions mean one observation answers the request, so the upper value is not read.
    // Otherwise w weights the two: w = 0.25 between 10 and 14 gives 11.
    const double v = r->lower_positions[i] == r->upper_positions[i]
                         ? r->lower_values[i]
                         : (1.0 - w) * r->lower_values[i] + w * r->upper_values[i];
    if (r->merged_tags[i] == 'E') {
      // The positions array is reused as storage. ei never exceeds i, and entry i has been read by
      // now, so no position still needed is overwritten.
      r->lower_positions[ei++] = v;  // e(0) <= e(1) <= .., kept here for now
    } else {
      r->values[qi] = v;
      r->probabilities[qi] = r->merged[i];
      ++qi;
    }
  }
  // The alphas must ascend to match the nesting of the tail values: the smallest alpha has the
  // outermost pair.
  for (int32_t j = 0; j + 1 < e; ++j) {
    for (int32_t k = e - 1; k > j; --k) {
      if (r->alphas[k - 1] > r->alphas[k]) {
        std::swap(r->alphas[k - 1], r->alphas[k]);
      }
    }
  }
  for (int32_t i = 0; i < e; ++i) {
    r->tail_pairs[2 * i] = r->alphas[i] / 2.0;
    r->tail_pairs[2 * i + 1] = 1.0 - r->alphas[i] / 2.0;
    // Pairs the tail values from the outside in. Alphas 0.05 and 0.1 give tail values at 0.025,
    // 0.05, 0.95, 0.975; the first alpha takes entries 0 and 3, the second 1 and 2.
    r->limits[2 * i] = r->lower_positions[i];
    r->limits[2 * i + 1] = r->lower_positions[2 * e - 1 - i];
  }
  return 0;
}

// The candidates of an alpha pair x(j) with x(j + n - m) for j < m: only the
// m smallest and the m largest values take part. The largest m of all the
// alphas is brought to the two ends of work by selection and only those two
// ends are sorted (the whole of work when they meet), so the result is that
// of a sorted sample at the cost of a selection.
int32_t mcmc_hpd(const double* /*sample*/, int32_t n, double* work, McmcHpdRequest* r) {
  // The sample argument is not read: work must already hold the observations, in whatever order,
  // and is reordered here.
  if (r->requested == 0) {
    fill_missing(r->intervals, 2 * static_cast<int64_t>(r->hpd_len));
    return 0;
  }
  if (n < 1) {
    fill_missing(r->intervals, 2 * static_cast<int64_t>(r->hpd_len));
    return 0;
  }
  // Alphas are not range-tested: the count of candidates stays in 1..n.
  auto candidates = [n](double alpha) {
    // For n = 100 and alpha 0.05, keep is floor(95.5) = 95 and the count is 5, so the pairs run
    // from (0, 95) to (4, 99).
    const double keep = std::floor((1.0 - alpha) * n + 0.5);
    double mm = n - keep;
    // Written as a negation so that a NaN count also becomes 1.
    if (!(mm >= 1.0)) {
      mm = 1.0;
    }
    if (mm > n) {
      mm = n;
    }
    return static_cast<int32_t>(mm);
  };
  int32_t ends = 1;
  for (int32_t a = 0; a < r->hpd_len; ++a) {
    ends = std::max(ends, candidates(r->alphas[a]));
  }
  bool sorted = true;
  if (2 * static_cast<int64_t>(ends) >= n) {
    sorted = sortWithCompanion(work, nullptr, 0, n - 1) == 0;
  } else {
    // The first call gathers the largest values in the last ends places; the second works only on
    // the rest and gathers the smallest in front. As 2 * ends < n here, the two ends cannot
    // overlap.
    std::nth_element(work, work + (n - ends), work + n);
    std::nth_element(work, work + (ends - 1), work + (n - ends));
    sorted = sortWithCompanion(work, nullptr, 0, ends - 1) == 0 &&
             sortWithCompanion(work, nullptr, n - ends, n - 1) == 0;
  }
  if (!sorted) {
    if (named(r->name)) {
      wqMessageIssue(kMcmcMessageGroup, kMsgMcmcHpdNotSorted, r->name->length, r->name->text);
    }
    fill_missing(r->intervals, 2 * static_cast<int64_t>(r->hpd_len));
    return 4;
  }
  for (int32_t a = 0; a < r->hpd_len; ++a) {
    const int32_t m = candidates(r->alphas[a]);
    const int32_t span = n - m;
    int32_t best = 0;
    double best_width = 0.0;
    for (int32_t j = 0; j < m; ++j) {
      const double lo = work[j];
      const double hi = work[j + span];
      const double width = hi - lo;
      // The candidate arrays are refilled for each alpha, so they end with those of the last one.
      // Candidates beyond the room are not stored but still compete for the shortest width.
      if (j < r->candidate_room) {
        r->candidate_lower[j] = lo;
        r->candidate_upper[j] = hi;
        r->candidate_width[j] = width;
      }
      // The strict comparison keeps the lowest interval among equal widths.
      if (j == 0 || width < best_width) {
        best = j;
        best_width = width;
      }
    }
    r->intervals[2 * a] = work[best];
    r->intervals[2 * a + 1] = work[best + span];
  }
  return 0;
}

int32_t mcmc_autocorrelations(const double* sample, int32_t n, double* work,
                              McmcAutocorrRequest* r) {
  if (r->requested == 0 || n == 1) {
    fill_missing(r->values, r->lag_count);
    return 0;
  }
  std::memcpy(work, sample, sizeof(double) * static_cast<size_t>(n));
  double mean = 0.0;
  autocorrelations(work, n, r->largest_lag, &mean, r->autocov, r->pairs, r->by_lag, r->std_errors);
  for (int32_t i = 0; i < r->lag_count; ++i) {
    const int32_t k = r->lags[i];
    // A lag outside 0..largest_lag has no computed entry and is reported as missing.
    r->values[i] = k < 0 || k > r->largest_lag ? dot() : r->by_lag[k];
  }
  return 0;
}

int32_t mcmc_ess(const double* sample, int32_t n, double* work, McmcEssRequest* r,
                 const McmcMeanSdRequest* ms) {
  if (r->requested == 0) {
    r->ess = r->correlation_time = r->efficiency = dot();
    r->reaches_miness = 0;
    return 0;
  }
  double b;
  const bool from_summary = ms != nullptr && ms->requested != 0;
  if (from_summary) {
    r->mean = ms->mean;
    // This b is already divided by n - 1, while the one summed below is a plain sum of squares;
    // from_summary decides later whether the division is still due.
    b = ms->variance;
  } else {
    r->mean = vec_sum(sample, n) / n;
    b = 0.0;
    for (int32_t i = 0; i < n; ++i) {
      const double d = r->mean - sample[i];
      b += d * d;
    }
  }
  int32_t status = 0;
  if (!finite_value(b)) {
    r->variance = b;
    r->ess = r->correlation_time = r->efficiency = dot();
    return 0;
  }
  // A sample with practically no spread has no usable autocorrelations; it counts as one effective
  // observation.
  if (b < kTinySpread) {
    r->ess = 1.0;
    r->variance = (!from_summary && n >= 2) ? b / (n - 1) : b;
  } else {
    r->variance = (!from_summary && n > 1) ? b / (n - 1) : b;
    std::memcpy(work, sample, sizeof(double) * static_cast<size_t>(n));
    const int32_t L = std::min(r->largest_lag, n - 1);
    autocorrelations(work, n, L, &r->mean, r->autocov, r->pairs, r->by_lag, r->std_errors);
    int32_t e = L;
    for (int32_t k = 1; k <= L; ++k) {
      // The sum stops before the first lag that is negligible: below twice its standard error, and
      // never above 0.01. A standard error of 0.003 puts the cut at 0.006, one of 0.02 puts it at
      // 0.01.
      if (std::fabs(r->by_lag[k]) < std::min(2.0 * r->std_errors[k], 0.01)) {
        e = k - 1;
        break;
      }
    }
    // A cut at lag k leaves e = k - 1, below L, so e == L means no lag was negligible. The
    // estimate is still made from all L lags, but with status 4.
    if (e == L) {
      if (named(r->name)) {
        wqMessageIssue(kMcmcMessageGroup, kMsgMcmcAutocorrelationUntruncated, L, r->name->length,
                       r->name->text);
      }
      status = 4;
    }
    double s = 0.0;
    for (int32_t k = 1; k <= e; ++k) {
      s += r->by_lag[k];
    }
    const double f = 1.0 + 2.0 * s;
    // A factor at or near zero would blow up the quotient, so n is used. A clearly negative factor
    // passes through and gives a negative size, which mcmc_mcse turns into a missing error.
    r->ess = std::fabs(f) <= 1.110223024625157e-13 ? n : n / f;
  }
  r->correlation_time = n / r->ess;
  r->efficiency = r->ess / n;
  r->reaches_miness = r->ess >= r->miness ? 1 : 0;
  return status;
}

// The error is sqrt(variance / effective size). A variance of 4 with an effective size of 400
// gives 0.1, a deviation of 2 and a ratio of 0.05.
int32_t mcmc_mcse(const double* sample, int32_t n, double* work, McmcMcseRequest* r,
                  const McmcMeanSdRequest* ms, McmcEssRequest* ess) {
  if (r->requested == 0) {
    r->mcse = r->std_dev = r->ratio = dot();
    return 0;
  }
  std::memcpy(work, sample, sizeof(double) * static_cast<size_t>(n));
  if (n == 1) {
    r->mcse = 0.0;
    r->std_dev = 0.0;
    r->ratio = dot();
    return 0;
  }
  double v = dot();
  if (ms != nullptr && ms->requested != 0) {
    v = ms->variance;
  } else if (ess->requested != 0) {
    v = ess->variance;
  }
  // Neither record offered a variance, so it is computed here, without the deviation limit of
  // mcmc_mean_sd. The deviation can therefore be reported even where the effective size stays
  // missing.
  if (!finite_value(v)) {
    const double mean = vec_sum(sample, n) / n;
    double ss = 0.0;
    for (int32_t i = 0; i < n; ++i) {
      ss += (mean - sample[i]) * (mean - sample[i]);
    }
    v = ss / (n - 1);
    if (!finite_value(v)) {
      r->mcse = r->std_dev = r->ratio = dot();
      return 0;
    }
  }
  // Borrows the effective-size record when that summary was not asked for. The request flag is
  // raised for the call and lowered afterwards, and the name is swapped so that a message carries
  // this request's parameter. The status of the inner call is dropped.
  if (ess->requested == 0) {
    ess->requested = 1;
    McmcParameterName* saved_name = ess->name;
    ess->name = r->name;
    mcmc_ess(sample, n, work, ess, ms);
    ess->name = saved_name;
    ess->requested = 0;
  }
  if (v < 0.0) {
    r->mcse = 0.0;
  } else if (!finite_value(ess->ess) || ess->ess < 0.0) {
    r->mcse = dot();
  } else {
    r->mcse = std::sqrt(v / ess->ess);
  }
  r->std_dev = v < 0.0 ? 0.0 : std::sqrt(v);
  // A zero deviation would make the ratio a division by zero.
  r->ratio = r->std_dev == 0.0 || !finite_value(r->mcse) ? dot() : r->mcse / r->std_dev;
  return 0;
}

// Every request record in the context is read without a null test, so the context must come from a
// zmcmssc call that succeeded.
int32_t mcmc_summary_compute(McmcSummaryContext* c) {
  // A previous run may have lowered this count.
  c->count_in_use = c->nsample;
  McmcNoteFlags* notes = c->notes;
  // Reset.
  c->mean_sd->mean = dot();
  c->mean_sd->std_dev = dot();
  c->mcse->mcse = dot();
  c->mcse->ratio = dot();
  McmcPercentileRequest* pr = c->percentiles;
  fill_missing(pr->values, pr->qlen);
  fill_missing(pr->limits, 2 * static_cast<int64_t>(pr->eqt_len));
  fill_missing(c->hpd->intervals, 2 * static_cast<int64_t>(c->hpd->hpd_len));
  McmcAutocorrRequest* ar = c->autocorr;
  fill_missing(ar->values, ar->lag_count);
  if (ar->largest_lag != 0 && ar->by_lag != nullptr) {
    fill_missing(ar->by_lag, ar->largest_lag + 1);
  }
  c->geweke->z = dot();
  c->geweke->p_value = dot();
  c->geweke->passes = 0;
  McmcEssRequest* er = c->ess;
  er->ess = er->correlation_time = er->efficiency = dot();
  er->reaches_miness = 0;
  if (er->largest_lag != 0 && er->by_lag != nullptr) {
    fill_missing(er->by_lag, er->largest_lag + 1);
  }
  McmcRafteryRequest* rl = c->raftery;
  rl->burn_in = rl->total = rl->dependence = dot();
  rl->enough_samples = 0;
  McmcHeidelbergerRequest* hw = c->heidel;
  hw->start_index = hw->statistic = hw->p_value = dot();
  hw->halfwidth_value = hw->mean = hw->relative_halfwidth = dot();
  hw->stationarity = 0;
  hw->halfwidth = 0;
  notes->word[0] = 1;
  notes->word[5] = 0;
  notes->word[6] = 0;
  // Small-sample note.
  if (notes->word[3] == 0 && (c->geweke->requested != 0 || hw->requested != 0) && c->nsample < 8) {
    wqMessageIssue(kMcmcMessageGroup, kMsgMcmcDiagnosticsSampleShort, 8);
    notes->word[3] = 1;
  }
  // Removal of missing values.
  if (c->ready != 0) {
    int32_t kept = 0;
    // Copies to work1 even when nothing is missing. mcmc_hpd depends on this when the percentiles
    // are not requested and so leave work1 alone.
    for (int32_t i = 0; i < c->nsample; ++i) {
      if (finite_value(c->sample[i])) {
        c->work1[kept++] = c->sample[i];
      }
    }
    if (kept == 0) {
      if (named(c->name)) {
        wqMessageIssue(kMcmcMessageGroup, kMsgMcmcAllMissing, c->name->length, c->name->text);
      }
      c->count_in_use = 0;
      return 4;
    }
    if (kept < c->nsample) {
      if (named(c->name)) {
        wqMessageIssue(kMcmcMessageGroup, kMsgMcmcMissingRemoved, c->name->length, c->name->text,
                       c->nsample - kept, kept);
      }
      c->count_in_use = kept;
    }
    if (kept < c->nsample) {
      // Compacts the sample in place while nsample keeps its value, so entries from kept onward
      // are leftovers and only count_in_use gives the valid length.
      std::memcpy(c->sample, c->work1, sizeof(double) * static_cast<size_t>(kept));
    }
  }
  const int32_t n = c->count_in_use;
  const double* x = c->sample;
  // A failing step does not stop the later ones; the highest status is returned at the end.
  int32_t worst = std::max(0, mcmc_mean_sd(x, n, c->mean_sd));
  worst = std::max(worst, mcmc_percentiles(x, n, c->work1, pr));
  worst = std::max(worst, mcmc_hpd(x, n, c->work1, c->hpd));
  worst = std::max(worst, mcmc_autocorrelations(x, n, c->work1, ar));
  worst = std::max(worst, mcmc_ess(x, n, c->work1, er, c->mean_sd));
  worst = std::max(worst, mcmc_mcse(x, n, c->work1, c->mcse, c->mean_sd, er));
  worst = std::max(worst, mcmc_heidelberger_welch(x, n, c->work1, c->work2, c->work3, hw, notes));
  worst = std::max(worst, mcmc_geweke(x, n, c->work1, c->geweke, notes));
  worst = std::max(worst, mcmc_raftery_lewis(x, n, c->work1, rl));
  // word[2] limits this message to once per context, since the reset leaves it alone.
  if (rl->status == 1.0 && notes->word[2] == 0) {
    wqMessageIssue(kMcmcMessageGroup, kMsgMcmcRafterySampleShort, n,
                   static_cast<int32_t>(std::floor(rl->nmin)));
    notes->word[2] += 1;
  }
  worst = std::max(worst, mcmc_gelman_rubin(c->gelman));
  return worst;
}
