// The statistics the graphs draw from plot data: box statistics (hinges,
// whiskers at 1.5 hinge spreads, outliers), histogram bins with Sturges'
// number of classes, the Gaussian kernel density with the rule-of-thumb
// bandwidth, the normal density, and readable axis ticks. Every routine takes
// finite values only; callers drop missing and non-finite values first.
#pragma once

#include <cstddef>
#include <vector>

namespace qor::render {

// Tukey's five numbers and the points beyond the whiskers: lower whisker,
// lower hinge, median, upper hinge, upper whisker. The hinges are the medians
// of the lower and upper halves (the middle value in both halves when the
// count is odd); the whiskers reach the most extreme values within 1.5 hinge
// spreads of the hinges; the values outside are the outliers, in data order.
struct BoxStats {
  double whisker_low = 0.0;
  double hinge_low = 0.0;
  double median = 0.0;
  double hinge_high = 0.0;
  double whisker_high = 0.0;
  std::vector<double> outliers;
  std::size_t n = 0;
};
// Requires at least one value.
BoxStats box_stats(const std::vector<double>& values);

// Sturges' number of classes: ceil(log2(n) + 1).
int sturges_classes(std::size_t n);

// Histogram bins: k + 1 equally spaced breaks from the smallest to the
// largest value (k = Sturges' classes; the last break is the largest value
// itself) and the count of each bin. Bins are closed on the right, the first
// also on the left; each break is moved out by 1e-7 of the bin width so that
// values that equal a break after rounding fall on its intended side. A
// single distinct value gives one bin of width 1 around it.
struct Histogram {
  std::vector<double> breaks;
  std::vector<double> counts;
  std::vector<double> density;  // count / (n * bin width)
};
Histogram histogram_sturges(const std::vector<double>& values);

// The sample standard deviation (n - 1 divisor); 0 for fewer than 2 values.
double sample_sd(const std::vector<double>& values);
// The p-quantile of the sorted values, interpolated between order statistics
// at (n - 1) p.
double sorted_quantile(const std::vector<double>& sorted, double p);

// The rule-of-thumb bandwidth of a Gaussian kernel:
// 0.9 min(sd, IQR / 1.34) n^-1/5, falling back to sd, then |x1|, then 1 when
// the spread is zero.
double bandwidth_nrd0(const std::vector<double>& values);

// The Gaussian kernel density of the values with bandwidth bw at x.
double kernel_density(const std::vector<double>& values, double bw, double x);

// The normal density with that mean and standard deviation at x.
double normal_density(double x, double mean, double sd);

// Readable ticks covering [lo, hi]: steps of 1, 2 or 5 times a power of ten,
// about `target` of them; the first tick at or below lo, the last at or
// above hi. lo == hi gives the range widened by one on each side; a span too
// wide for a double gives the two ends alone.
std::vector<double> nice_ticks(double lo, double hi, int target = 5);

}  // namespace qor::render
