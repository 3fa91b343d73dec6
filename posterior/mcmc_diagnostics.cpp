// Convergence diagnostics: Heidelberger-Welch and Geweke (both measure the
// variance of a mean by the spectral density at frequency zero), Raftery-Lewis
// and Gelman-Rubin.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "host/missing.h"
#include "host/services.h"
#include "numeric/cramer_von_mises.h"
#include "numeric/normal.h"
#include "numeric/t_f_chisq.h"
#include "numeric/vector_kernels.h"
#include "posterior/mcmc_summary.h"
#include "posterior/order_statistics.h"
#include "posterior/spectrum_zero.h"

namespace {

// Used as an absolute floor: a spectral density at or below it counts as zero in the
// Heidelberger-Welch test, and so do both transition probabilities in Raftery-Lewis.
constexpr double kEps16 = 1.110223024625157e-16;
// Relative tolerance under which two chains' sums count as equal in mcmc_gelman_rubin.
constexpr double kEps13 = 1.110223024625157e-13;
constexpr double kTinyScale = 1.491668147e-154;

double dot() { return missing::ordinary(); }
bool named(const McmcParameterName* name) { return name != nullptr && name->length > 0; }

// The extra arguments go ahead of the name's length and text, so a message's format must take them
// in that order. An unnamed parameter gets no message, yet callers still set their flags and
// return codes.
template <class... A>
void note_named(int32_t number, const McmcParameterName* name, A... before) {
  if (named(name)) {
    wqMessageIssue(kMcmcMessageGroup, number, before..., name->length, name->text);
  }
}

// sum(x^2) - sum(x)^2/n, the sum of squared deviations from the mean. The
// square of the sum is split into its rounded value and the rounding error
// (both exact through the fused multiply-add) and so is its quotient by n:
// for chains far from zero the two terms agree in nearly every digit, and the
// difference keeps every digit the caller's sums hold.
double centred_square_sum(double squares, double sum, int32_t n) {
  const double nn = static_cast<double>(n);
  const double hi = sum * sum;
  const double lo = std::fma(sum, sum, -hi);
  const double q = hi / nn;
  // The fused multiply-add gives the exact remainder of hi / nn; adding lo and dividing again
  // yields the part of the quotient that q lost.
  const double q_lo = (std::fma(-q, nn, hi) + lo) / nn;
  // The order matters: squares - q cancels the large leading digits first, and only then is q_lo
  // big enough to register. Added to q, it would be rounded away. For draws 1, 2, 3: 14 - 36 / 3 =
  // 2.
  return (squares - q) - q_lo;
}

// Marks stationarity as failed (0) and the halfwidth test as not carried out (-1), with every
// figure missing. A request that was not made has -1 in both fields instead.
void hw_failure(McmcHeidelbergerRequest* r) {
  r->stationarity = 0;
  r->start_index = r->statistic = r->distribution_value = r->p_value = dot();
  r->halfwidth = -1;
  r->relative_halfwidth = r->halfwidth_value = r->mean = dot();
}

}  // namespace

// Estimates the density once from the second half of the chain, then tries five start points until
// one passes, and finally tests the halfwidth of the mean on the draws kept. A failed test is a
// result and returns 0; only a density of practically zero returns 4.
int32_t mcmc_heidelberger_welch(const double* x, int32_t n, double* work1, double* work2,
                                double* work3, McmcHeidelbergerRequest* r, McmcNoteFlags* notes) {
  if (r->requested == 0) {
    r->stationarity = -1;
    r->halfwidth = -1;
    r->start_index = r->statistic = r->distribution_value = r->p_value = dot();
    r->relative_halfwidth = r->halfwidth_value = r->mean = dot();
    return 0;
  }
  r->stationarity = 0;
  r->halfwidth = 0;
  double s = 0.0;
  // Candidate starts run from 0 to 40 percent of the chain in steps of a tenth. They are stored
  // unrounded and floored on use: n = 25 gives 0, 2.5, 5, 7.5, 10 and so the indices 0, 2, 5, 7,
  // 10.
  for (int32_t k = 0; k < 5; ++k) {
    r->start_points[k] = s;
    s += n / 10.0;
  }
  const int32_t quiet = notes->word[0];
  const int32_t half = n / 2;
  double density = dot();
  // The note flags outlive the call. Once word 3 (too short) or word 6 (missing spectrum) is set,
  // the estimate is skipped, density stays missing and the test is reported as failed below.
  if (notes->word[3] == 0 && notes->word[6] == 0) {
    std::memcpy(work1, x + half, sizeof(double) * static_cast<size_t>(n - half));
    const int32_t code = spectrum_at_zero(work1, n - half, quiet, work3, work2, &density);
    if (code == 1) {
      if (notes->word[6] == 0) {
        note_named(kMsgMcmcSpectrumMissingNamed, r->name);
      }
      notes->word[6] = 1;
    } else if (code == 2) {
      if (notes->word[3] == 0) {
        wqMessageIssue(kMcmcMessageGroup, kMsgMcmcHeidelSecondHalfShort);
      }
      notes->word[3] = 1;
    } else if (code == 4) {
      if (notes->word[4] == 0) {
        note_named(kMsgMcmcHeidelSpectrumNotConverged, r->name);
      }
      // Besides silencing repeats of the note, this flag makes the halfwidth step below skip its
      // own spectrum estimate.
      notes->word[4] = 1;
    }
  }
  if (missing::is_missing(density)) {
    hw_failure(r);
    return 0;
  }
  // density divides every squared bridge value below, so a value this small has to stop the test
  // here.
  if (density <= kEps16) {
    note_named(kMsgMcmcHeidelSpectrumZero, r->name);
    hw_failure(r);
    return 4;
  }
  bool passed = false;
  int32_t m = 0;
  double h = 0.0;
  // The loop ends at the first start that passes, so the fewest draws are dropped. m, h and work1
  // then describe the segment kept, and the halfwidth step depends on all three.
  for (int32_t k = 0; k < 5 && !passed; ++k) {
    const int32_t L = static_cast<int32_t>(std::floor(r->start_points[k]));
    m = n - L;
    std::memcpy(work1, x + L, sizeof(double) * static_cast<size_t>(m));
    h = vec_sum(work1, m) / m;
    cumulative_sums(work1, work2, m);
    for (int32_t j = 1; j <= m; ++j) {
      // Cumulative sum less its expected share, a bridge that returns to about zero at j = m. The
      // segment 1, 2, 3 has h = 2 and sums 1, 3, 6, which gives -1, -1, 0.
      const double b = work2[j - 1] - j * h;
      work3[j - 1] = b * b / (m * density);
    }
    // Simpson-like weights: 1 on b(0), 2 and 4 alternating, and the last
    // point with weight 1 for even m; odd m leaves the last two out.
    const int32_t last = m % 2 == 0 ? m - 2 : m - 3;
    double sum = work3[0];
    for (int32_t t = 1; t <= last; ++t) {
      sum += (t % 2 != 0 ? 2.0 : 4.0) * work3[t];
    }
    if (m % 2 == 0) {
      sum += work3[m - 1];
    }
    const double stat = sum / (3.0 * m);
    CvmRequest req{};
    req.mode = 1;
    req.value = stat;
    // A failed evaluation of the limiting distribution is no pass.
    if (prob_cramer_von_mises(&req) != 0 || missing::is_missing(req.probability)) {
      continue;
    }
    const double F = req.probability;
    // With a level of 0.05 a start passes while F is below 0.95, that is, while the p-value
    // exceeds 0.05.
    if (F < 1.0 - r->stationarity_level) {
      r->statistic = stat;
      r->distribution_value = F;
      r->p_value = 1.0 - F;
      r->start_index = L;
      r->stationarity = 1;
      passed = true;
    }
  }
  if (!passed) {
    hw_failure(r);
    return 0;
  }
  double density2 = dot();
  // This density comes from the kept segment alone, not from the second half used above. Failures
  // here issue notes but set no flag, so they do not affect later calls.
  if (notes->word[3] == 0 && notes->word[4] == 0 && notes->word[6] == 0) {
    const int32_t code = spectrum_at_zero(work1, m, quiet, work3, work2, &density2);
    if (code == 1) {
      note_named(kMsgMcmcHalfwidthMissing, r->name);
    } else if (code == 2) {
      if (named(r->name)) {
        wqMessageIssue(kMcmcMessageGroup, kMsgMcmcHalfwidthShort, r->name->length, r->name->text,
                       8);
      }
    } else if (code == 4) {
      note_named(kMsgMcmcHalfwidthNotConverged, r->name);
    }
  }
  // Without a variance the halfwidth test counts as failed (0, not -1), but the stationarity
  // results stand and the mean of the kept segment is still reported.
  if (missing::is_missing(density2)) {
    r->halfwidth = 0;
    r->relative_halfwidth = r->halfwidth_value = dot();
    r->mean = h;
    return 0;
  }
  const double z = prob_normal_quantile(1.0 - r->halfwidth_level / 2.0);
  // density2 / m is the variance of the mean. With level 0.05, density2 = 4 and m = 100 this is
  // 1.96 * 0.2 = 0.392.
  r->halfwidth_value = z * std::sqrt(density2 / m);
  r->relative_halfwidth = r->halfwidth_value / h;
  // The relative halfwidth takes the sign of h, hence the absolute value. If h is zero the ratio
  // is infinite or NaN, the comparison is false and the test fails.
  r->halfwidth = r->halfwidth_tolerance >= std::fabs(r->relative_halfwidth) ? 1 : 0;
  r->mean = h;
  return 0;
}

// Compares the mean of an early window with that of a late one, each with its own spectral
// variance. Both variances are needed; if either is missing, so are z and the p-value.
int32_t mcmc_geweke(const double* x, int32_t n, double* work1, McmcGewekeRequest* r,
                    McmcNoteFlags* notes) {
  // Clearing word 4 lets this call report non-convergence afresh, and also lifts the block it puts
  // on a later halfwidth step that shares these flags. Words 1, 3 and 6 carry over.
  notes->word[4] = 0;
  notes->word[5] = 0;
  if (r->requested == 0) {
    r->z = r->p_value = dot();
    r->passes = 0;
    return 0;
  }
  const double f1 = r->frac1;
  const double f2 = r->frac2;
  // The negated range test rejects NaN as well as 0 and 1. The fraction errors return before any
  // output in the request is written.
  if (missing::is_missing(f1) || !(f1 > 0.0 && f1 < 1.0)) {
    wqMessageIssue(kMcmcMessageGroup, kMsgMcmcGewekeFirstFraction, 0.1);
    return kHostErrorStatement;
  }
  if (missing::is_missing(f2) || !(f2 > 0.0 && f2 < 1.0)) {
    wqMessageIssue(kMcmcMessageGroup, kMsgMcmcGewekeLastFraction, 0.5);
    return kHostErrorStatement;
  }
  // A sum below 1 keeps the first window's end from passing the second window's start, even after
  // rounding.
  if (f1 + f2 >= 1.0) {
    wqMessageIssue(kMcmcMessageGroup, kMsgMcmcGewekeFractionSum, f1, f2, 0.1, 0.5);
    return kHostErrorStatement;
  }
  r->starts[0] = 0;
  // Windows are half-open and their bounds round half up. With n = 1000 and fractions 0.1 and 0.5
  // they are [0, 100) and [500, 1000).
  r->ends[0] = static_cast<int32_t>(std::floor(f1 * n + 0.5));
  r->starts[1] = static_cast<int32_t>(std::floor((1.0 - f2) * n + 0.5));
  r->ends[1] = n;
  const int32_t quiet = notes->word[0];
  for (int w = 0; w < 2; ++w) {
    const int32_t m = r->ends[w] - r->starts[w];
    std::memcpy(r->window_a, x + r->starts[w], sizeof(double) * static_cast<size_t>(m));
    // A short chain can round a window down to nothing, as n = 4 with fraction 0.1 does; x[0] then
    // stands in and avoids a division by zero.
    r->means[w] = m > 0 ? vec_sum(r->window_a, m) / m : x[0];
    r->mean_variances[w] = dot();
    // A flag raised by the first window also skips the second. The variance was set to missing
    // just before, so a skipped window leaves no stale value.
    if (notes->word[1] != 0 || notes->word[3] != 0 || notes->word[6] != 0) {
      continue;
    }
    double density = dot();
    const int32_t code = spectrum_at_zero(r->window_a, m, quiet, r->window_b, work1, &density);
    const int32_t percent = static_cast<int32_t>(100.0 * (w == 0 ? f1 : f2));
    // Only code 0 yields a variance. An estimate that did not converge is dropped here, whereas
    // the Heidelberger-Welch test looks at the density itself.
    if (code == 0) {
      r->mean_variances[w] = density / m;
    } else if (code == 1) {
      if (notes->word[6] == 0) {
        note_named(kMsgMcmcSpectrumMissingNamed, r->name);
      }
      notes->word[6] = 1;
    } else if (code == 2) {
      if (notes->word[1] == 0) {
        wqMessageIssue(kMcmcMessageGroup,
                       w == 0 ? kMsgMcmcGewekeFirstWindowShort : kMsgMcmcGewekeLastWindowShort,
                       percent);
      }
      notes->word[1] = 1;
    } else if (code == 4) {
      if (notes->word[4] == 0) {
        note_named(w == 0 ? kMsgMcmcGewekeFirstSpectrumNotConverged
                          : kMsgMcmcGewekeLastSpectrumNotConverged,
                   r->name, percent);
      }
      notes->word[4] = 1;
    }
  }
  if (missing::is_missing(r->mean_variances[0]) || missing::is_missing(r->mean_variances[1])) {
    r->z = r->p_value = dot();
    r->passes = 0;
    return 0;
  }
  // The variances of the two means add with no covariance term, which treats the windows as
  // independent.
  const double s = std::sqrt(r->mean_variances[0] + r->mean_variances[1]);
  if (s <= kTinyScale) {
    note_named(kMsgMcmcGewekeNoVariance, r->name);
    r->z = r->p_value = dot();
    r->passes = 0;
    return 4;
  }
  const double z = (r->means[0] - r->means[1]) / s;
  r->z = z;
  // Two-sided p-value from the tail on z's own side: z = -2 and z = 2 both give about 0.0455.
  r->p_value = z <= 0.0 ? 2.0 * prob_normal_cdf(z) : 2.0 * (1.0 - prob_normal_cdf(z));
  r->passes = std::fabs(z) < std::fabs(prob_normal_quantile(1.0 - r->level / 2.0)) ? 1 : 0;
  return 0;
}

// Turns the chain into an indicator of draws at or below the q quantile, thins it until it behaves
// like a first-order Markov chain, and derives run lengths from the two transition probabilities.
// status is 0 on success, 1 for too few draws, 2 for a failed selection and 4 for a constant
// indicator.
int32_t mcmc_raftery_lewis(const double* x, int32_t n, double* work, McmcRafteryRequest* r) {
  if (r->requested == 0) {
    r->burn_in = r->total = r->nmin = r->dependence = dot();
    return 0;
  }
  r->status = 0.0;
  const double q = r->q;
  const double z = prob_normal_quantile((r->s + 1.0) / 2.0);
  // Draws needed if they were independent. q = 0.025, r = 0.005 and s = 0.95 give z = 1.96 and
  // nmin = 3746.
  const double nmin = std::ceil(q * z * z * (1.0 - q) / (r->r * r->r));
  r->nmin = nmin;
  if (nmin > 2147483647.0 || n < nmin) {
    r->status = 1.0;
    r->burn_in = r->total = r->dependence = dot();
    return 0;
  }
  // The quantile u by the (n + 1) q rule: g = (n + 1) q, i = floor(g),
  // u = (1 - f) x(i - 1) + f x(i) between the extremes. The two order
  // statistics come from one selection on a copy, not a sort.
  const double g = (n + 1.0) * q;
  const double gi = std::floor(g);
  const double f = g - gi;
  double rank;
  if (gi <= 0.0) {
    rank = 0.0;
  } else if (gi >= n) {
    rank = n - 1.0;
  } else {
    // Ranks count from zero, so the i-th smallest has rank i - 1. For n = 9 and q = 0.25, g = 2.5,
    // the rank is 1 and u lies halfway between the second and third smallest.
    rank = gi - 1.0;
  }
  // x must keep its draw order, because the transitions below are counted from it.
  std::memcpy(work, x, sizeof(double) * static_cast<size_t>(n));
  double below = 0.0;
  double above = 0.0;
  if (selectOrderStats(n, work, nullptr, 1, &rank, &below, &above, nullptr, 0, nullptr) != 0) {
    note_named(kMsgMcmcRafteryNotSorted, r->name);
    r->enough_samples = 0;
    r->status = 2.0;
    r->burn_in = r->total = r->dependence = dot();
    return 4;
  }
  const double u = gi <= 0.0 || gi >= n ? below : (1.0 - f) * below + f * above;
  double c[2][2][2];
  int32_t k = 1;
  // Thinning grows by one until the second-order model no longer beats the first-order one. The
  // counts are cleared for each k, and those of the final k supply the transition probabilities
  // after the loop.
  for (;; ++k) {
    std::memset(c, 0, sizeof c);
    const int32_t m = n / k;
    for (int32_t t = 0; t + 2 < m; ++t) {
      const int a = x[t * k] <= u ? 1 : 0;
      const int b = x[(t + 1) * k] <= u ? 1 : 0;
      const int e = x[(t + 2) * k] <= u ? 1 : 0;
      c[a][b][e] += 1.0;
    }
    double g2 = 0.0;
    for (int a = 0; a < 2; ++a) {
      for (int b = 0; b < 2; ++b) {
        for (int e = 0; e < 2; ++e) {
          // An empty cell adds nothing and would need the logarithm of zero. A filled cell also
          // guarantees that the three margins are positive.
          if (c[a][b][e] > 0.0) {
            const double ab = c[a][b][0] + c[a][b][1];
            const double be = c[0][b][e] + c[1][b][e];
            const double bb = c[0][b][0] + c[0][b][1] + c[1][b][0] + c[1][b][1];
            // Likelihood-ratio term: the observed count against ab * be / bb, the count expected
            // if the third state depends only on the second.
            g2 += 2.0 * c[a][b][e] * std::log(c[a][b][e] * bb / (ab * be));
          }
        }
      }
    }
    // The penalty is two degrees of freedom times the log of the number of triples, which is m -
    // 2.
    const double bic = g2 - 2.0 * std::log(static_cast<double>(m - 2));
    // Written as a negation so that a NaN ends the loop too.
    if (!(bic > 0.0)) {
      break;
    }
  }
  const double n00 = c[0][0][0] + c[0][0][1];
  const double n01 = c[0][1][0] + c[0][1][1];
  const double n10 = c[1][0][0] + c[1][0][1];
  const double n11 = c[1][1][0] + c[1][1][1];
  const double d0 = n00 + n01;
  const double d1 = n10 + n11;
  // When a state is never left from, its row is empty and the numerator is zero, so the small
  // divisor just makes the probability 0.
  const double alpha = n01 / (d0 != 0.0 ? d0 : 1e-8);
  const double beta = n10 / (d1 != 0.0 ? d1 : 1e-8);
  // With both probabilities at zero the sum alpha + beta, a divisor below, would vanish. One of
  // them alone may be zero.
  if (alpha <= kEps16 && beta <= kEps16) {
    note_named(kMsgMcmcRafteryIndicatorConstant, r->name);
    r->status = 4.0;
    r->enough_samples = 0;
    r->burn_in = r->total = r->dependence = dot();
    return 4;
  }
  // Steps until the thinned chain is within tolerance of its stationary law, times k to count
  // original draws. alpha = 0.1, beta = 0.3, tolerance 0.001 and k = 1 give 12.96, so 13. The
  // absolute value covers alpha + beta above 1.
  const double burn =
      std::ceil(k * std::log(r->tolerance * (alpha + beta) / std::max(alpha, beta)) /
                std::log(std::fabs(1.0 - alpha - beta)));
  const double ab = alpha + beta;
  const double runs =
      std::ceil(k * z * z * alpha * beta * (2.0 - ab) / (ab * ab * ab * r->r * r->r));
  r->burn_in = burn;
  r->total = burn + runs;
  // Ratio to the count for independent draws, so larger values mean stronger autocorrelation.
  r->dependence = r->total / nmin;
  // The run length needed is the total, burn-in included once.
  r->enough_samples = n > r->total ? 1 : 0;
  return 0;
}

// Works from each chain's sum and sum of squares, not from the draws, and overwrites both arrays
// with means and variances. A second call therefore needs them filled again.
int32_t mcmc_gelman_rubin(McmcGelmanRequest* r) {
  if (r->requested == 0) {
    r->psrf = r->corrected = r->upper = dot();
    return 0;
  }
  // Set first so that every early return below leaves the three factors missing.
  r->psrf = r->corrected = r->upper = dot();
  const int32_t m = r->m;
  const int32_t n = r->n;
  if (m <= 1) {
    note_named(kMsgMcmcGelmanOneChain, r->name);
    return 4;
  }
  if (n <= 1) {
    if (named(r->name)) {
      wqMessageIssue(kMcmcMessageGroup, kMsgMcmcGelmanChainsShort, r->name->length, r->name->text,
                     n);
    }
    return 4;
  }
  auto same = [](double a, double b) {
    return std::fabs(a - b) <= kEps13 * std::max(std::fabs(a), std::fabs(b));
  };
  bool all_same = true;
  // Each chain is compared with the first on both sums. Only if all agree are the chains taken as
  // copies, which carry no between-chain information.
  for (int32_t j = 1; j < m && all_same; ++j) {
    all_same = same(r->sums[j], r->sums[0]) && same(r->squares[j], r->squares[0]);
  }
  if (all_same) {
    if (named(r->name)) {
      wqMessageIssue(kMcmcMessageGroup, kMsgMcmcGelmanChainsIdentical, r->name->length,
                     r->name->text, m);
    }
    return 4;
  }
  // These are aliases, not copies: the loop below turns the sums into means and the squares into
  // within-chain variances in place.
  double* xbar = r->sums;
  double* wj = r->squares;
  double grand = 0.0;
  double w = 0.0;
  for (int32_t j = 0; j < m; ++j) {
    // W_j from the chain's own sums before its mean replaces the sum.
    wj[j] = centred_square_sum(r->squares[j], r->sums[j], n) / (n - 1);
    w += wj[j];
    xbar[j] = r->sums[j] / n;
    grand += xbar[j];
  }
  grand /= m;
  double b = 0.0;
  for (int32_t j = 0; j < m; ++j) {
    b += (grand - xbar[j]) * (grand - xbar[j]);
  }
  // Between-chain variance on the scale of a single draw, comparable with the mean within-chain
  // variance w.
  b *= static_cast<double>(n) / (m - 1);
  w /= m;
  const double e = (m + 1.0) / (static_cast<double>(m) * n);
  // Pooled variance, including the sampling error of the grand mean. m = 2, n = 100, b = 50 and w
  // = 4 give e = 0.015, v = 4.71 and a factor of sqrt(1.1775), about 1.085.
  const double v = e * b + (n - 1.0) / n * w;
  const double cc = v / w;
  if (!(cc >= 0.0)) {
    return 4;
  }
  double var_w = 0.0;
  for (int32_t j = 0; j < m; ++j) {
    var_w += (wj[j] - w) * (wj[j] - w);
  }
  var_w /= (m - 1);
  // cov(mean^2, W) - 2 grand cov(mean, W) is the covariance of the squared
  // deviations of the means with W (the constants drop out against the sum of
  // W_j - W, which is 0). Formed from the deviations it does not change when
  // the draws are shifted; the two covariances of the squared means would
  // cancel to nothing for chains far from zero.
  double centred_cov = 0.0;
  for (int32_t j = 0; j < m; ++j) {
    centred_cov += (xbar[j] - grand) * (xbar[j] - grand) * (wj[j] - w);
  }
  centred_cov /= (m - 1);
  const double nn = static_cast<double>(n);
  // Estimated variance of v: a term for b, one for w and one for their covariance. It sets the
  // degrees of freedom of the t approximation next.
  const double var_v =
      (2.0 / (m - 1)) * e * e * b * b + ((nn - 1) / nn) * ((nn - 1) / nn) * var_w / m +
      2.0 * (m + 1.0) * (nn - 1.0) / (static_cast<double>(m) * m * nn) * centred_cov;
  const double df = 2.0 * v * v / var_v;
  // Correction for estimating v from few chains; it nears 1 as df grows, and df = 9 gives 1.2.
  const double adj = (df + 3.0) / (df + 1.0);
  double fq = 0.0;
  // The numerator has m - 1 degrees of freedom; those of w are matched from its mean and variance.
  // alpha = 0.05 asks for the 0.975 quantile.
  const int32_t fs = prob_f_quantile(1.0 - r->alpha / 2.0, m - 1, 2.0 * w * w / (var_w / m), &fq);
  if (fs != 0) {
    note_named(kMsgMcmcGelmanQuantileFailed, r->name);
    // The results are still missing here, and the code returned is never below 4 even if the
    // quantile routine gave a smaller one.
    return std::max(fs, 4);
  }
  r->psrf = std::sqrt(cc);
  r->corrected = std::sqrt(cc * adj);
  // The between-chain term of the upper limit carries the ratio B/W.
  r->upper = std::sqrt(((nn - 1.0) / nn + fq * e * b / w) * adj);
  return 0;
}
