/*
 * Reduces vectors of doubles to the numbers a graph draws, in free functions that keep no state
 * between calls. Routines that need ordered data sort a copy, so the caller's vector keeps its
 * order. The smaller functions feed the larger ones: median_of gives box_stats its median and
 * hinges, sturges_classes sets the bin count of histogram_sturges, sample_sd and sorted_quantile
 * supply the spread for bandwidth_nrd0, and kernel_density adds up normal_density.
 */
#include "qorhost/render/plot_stats.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace qor::render {

namespace {

// Works on the half-open range [begin, end), which must hold at least one value. For begin 2 and
// end 6, n is 4 and mid is 4, so the result is the mean of sorted[3] and sorted[4].
double median_of(const std::vector<double>& sorted, size_t begin, size_t end) {
  const size_t n = end - begin;
  const size_t mid = begin + n / 2;
  return n % 2 == 1 ? sorted[mid] : 0.5 * (sorted[mid - 1] + sorted[mid]);
}

}  // namespace

BoxStats box_stats(const std::vector<double>& values) {
  std::vector<double> s = values;
  std::sort(s.begin(), s.end());
  const size_t n = s.size();
  BoxStats b;
  b.n = n;
  b.median = median_of(s, 0, n);
  const size_t half = (n + 1) / 2;  // the middle value belongs to both halves
  b.hinge_low = median_of(s, 0, half);
  // With five values half is 3 and the ranges are [0, 3) and [2, 5), sharing index 2; with four
  // values they are [0, 2) and [2, 4).
  b.hinge_high = median_of(s, n - half, n);
  const double reach = 1.5 * (b.hinge_high - b.hinge_low);
  const double lo = b.hinge_low - reach;
  const double hi = b.hinge_high + reach;
  b.whisker_low = b.hinge_low;
  b.whisker_high = b.hinge_high;
  bool first_in = true;
  for (double v : s) {
    // A value exactly on a fence counts as inside. Because s ascends, the first value kept is the
    // lower whisker and the last one kept is the upper.
    if (v < lo || v > hi) continue;
    if (first_in) {
      b.whisker_low = v;
      first_in = false;
    }
    b.whisker_high = v;
  }
  // Reads the unsorted input, since s has lost the data order.
  for (double v : values) {
    if (v < lo || v > hi) b.outliers.push_back(v);
  }
  return b;
}

int sturges_classes(size_t n) {
  // Zero is handled apart because log2(0) is minus infinity, which has no int value. For 100
  // values, log2 is about 6.64, so the result is ceil(7.64) = 8.
  return n == 0 ? 1 : static_cast<int>(std::ceil(std::log2(static_cast<double>(n)) + 1.0));
}

Histogram histogram_sturges(const std::vector<double>& values) {
  Histogram h;
  if (values.empty()) return h;
  const auto [mn, mx] = std::minmax_element(values.begin(), values.end());
  double lo = *mn;
  double hi = *mx;
  int k = sturges_classes(values.size());
  // Without widening, the bin width would be 0 and the density would divide by it. A lone value 7
  // gets the bin [6.5, 7.5].
  if (lo == hi) {
    lo -= 0.5;
    hi += 0.5;
    k = 1;
  }
  const double width = (hi - lo) / k;
  h.breaks.resize(static_cast<size_t>(k) + 1);
  for (int i = 0; i < k; ++i) h.breaks[static_cast<size_t>(i)] = lo + i * width;
  // Stored directly, because lo + k * width can round to something other than hi.
  h.breaks[static_cast<size_t>(k)] = hi;
  const double fuzz = 1e-7 * width;
  // The shifted edges serve the lookup alone; h.breaks stays unshifted for drawing and for the
  // density.
  std::vector<double> edge = h.breaks;
  edge[0] -= fuzz;
  for (size_t i = 1; i < edge.size(); ++i) edge[i] += fuzz;
  h.counts.assign(static_cast<size_t>(k), 0.0);
  for (double v : values) {
    // The bin whose (left, right] holds v: the first right edge at or above v.
    const auto it = std::lower_bound(edge.begin() + 1, edge.end(), v);
    if (it == edge.end() || v < edge[0]) continue;
    // For the values 1, 2, 3, 4 there are three bins with breaks 1, 2, 3, 4: both 1 and 2 fall in
    // the first, so the counts are 2, 1, 1.
    h.counts[static_cast<size_t>(it - edge.begin() - 1)] += 1.0;
  }
  h.density.resize(h.counts.size());
  for (size_t i = 0; i < h.counts.size(); ++i) {
    h.density[i] =
        h.counts[i] / (static_cast<double>(values.size()) * (h.breaks[i + 1] - h.breaks[i]));
  }
  return h;
}

double sample_sd(const std::vector<double>& values) {
  const size_t n = values.size();
  if (n < 2) return 0.0;
  double mean = 0.0;
  for (double v : values) mean += v;
  mean /= static_cast<double>(n);
  double ss = 0.0;
  for (double v : values) ss += (v - mean) * (v - mean);
  return std::sqrt(ss / static_cast<double>(n - 1));
}

double sorted_quantile(const std::vector<double>& sorted, double p) {
  // A fractional 0-based position; needs a non-empty vector and p in [0, 1]. Four values with p =
  // 0.25 give h = 0.75, three quarters of the way from sorted[0] to sorted[1].
  const double h = (static_cast<double>(sorted.size()) - 1.0) * p;
  const size_t lo = static_cast<size_t>(std::floor(h));
  // At p = 1 lo is already the last index, so the upper neighbour is held there.
  const size_t hi = std::min(lo + 1, sorted.size() - 1);
  return sorted[lo] + (h - static_cast<double>(lo)) * (sorted[hi] - sorted[lo]);
}

double bandwidth_nrd0(const std::vector<double>& values) {
  std::vector<double> s = values;
  std::sort(s.begin(), s.end());
  const double sd = sample_sd(values);
  const double iqr = sorted_quantile(s, 0.75) - sorted_quantile(s, 0.25);
  double lo = std::min(sd, iqr / 1.34);
  // The quartiles can coincide while the data still vary: 1, 1, 1, 1, 9 has IQR 0 but sd about
  // 3.58, which is then used. A zero bandwidth would make normal_density divide by zero.
  if (lo == 0.0) lo = sd;
  if (lo == 0.0) lo = std::fabs(values[0]);
  if (lo == 0.0) lo = 1.0;
  return 0.9 * lo * std::pow(static_cast<double>(values.size()), -0.2);
}

double normal_density(double x, double mean, double sd) {
  const double z = (x - mean) / sd;
  return std::exp(-0.5 * z * z) / (sd * std::sqrt(2.0 * std::numbers::pi));
}

double kernel_density(const std::vector<double>& values, double bw, double x) {
  double sum = 0.0;
  for (double v : values) sum += normal_density(x, v, bw);
  return sum / static_cast<double>(values.size());
}

std::vector<double> nice_ticks(double lo, double hi, int target) {
  if (!(lo < hi)) {
    lo -= 1.0;
    hi += 1.0;
  }
  if (!std::isfinite(hi - lo)) return {lo, hi};  // a span beyond the doubles: its ends
  // For [0, 7] and target 5, raw is 1.4 and power is 1; step 1 is too small, so step 2 is taken
  // and the ticks are 0, 2, 4, 6, 8.
  const double raw = (hi - lo) / std::max(target, 1);
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  double step = power;
  for (double m : {1.0, 2.0, 5.0, 10.0}) {
    step = m * power;
    if (step >= raw) break;
  }
  // The small nudge keeps a lo that is a multiple of step from dropping a whole step when the
  // quotient rounds just below an integer.
  const double first = std::floor(lo / step + 1e-9) * step;
  std::vector<double> ticks;
  for (int i = 0; i < 1000; ++i) {
    // Computed from the index rather than by repeated adding, so rounding errors do not build up
    // along the axis.
    const double t = first + i * step;
    // A tick that is zero but for rounding becomes a plain 0.0, so no tiny remainder or negative
    // zero reaches the labels.
    ticks.push_back(std::fabs(t) < step * 1e-9 ? 0.0 : t);
    if (t >= hi - step * 1e-9) break;
  }
  return ticks;
}

}  // namespace qor::render
