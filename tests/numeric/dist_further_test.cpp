// The inverse Gaussian distribution function, the normal interval and normal
// mixtures. Reference values: mpmath at 40 digits (ncdf, exp), written here
// with the expression that made them.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "numeric/further_distributions.h"
#include "numeric/normal.h"
#include "tests/numeric/special_reference.h"

namespace {

TEST(InverseGaussian, AgainstMpmath) {
  // mpmath: ncdf(sqrt(l/x)(x - 1)) + exp(2 l) ncdf(-sqrt(l/x)(x + 1)).
  struct Row {
    double x, lambda, want;
  };
  for (const Row& r : {Row{1, 1, 0.66810200122317061}, Row{0.01, 0.5, 2.5287442188775723e-12},
                       Row{0.3, 2, 0.056892627116680652}, Row{2.5, 10, 0.99927102247131218},
                       Row{10, 0.1, 0.98164277568187801}, Row{0.7, 300, 3.1161934028807474e-10},
                       Row{50, 3, 1.0}, Row{3, 400, 1.0}}) {
    // The first term's Phi carries the normal function's tail error, about
    // z^2 eps (z = 6.2 at x = 0.7, lambda = 300: measured 3.2e-14).
    EXPECT_NEAR(prob_inverse_gaussian_cdf(r.x, r.lambda), r.want, 6e-14 * r.want)
        << r.x << " " << r.lambda;
  }
  EXPECT_EQ(prob_inverse_gaussian_cdf(0.0, 2.0), 0.0);
  // The second term underflows cleanly far in the lower tail (the value is
  // about 1e-10839).
  EXPECT_EQ(prob_inverse_gaussian_cdf(1e-3, 50), 0.0);
}

TEST(NormalInterval, TailsAndCloseDeviates) {
  EXPECT_NEAR(prob_normal_interval(1, -1, 2), 0.6826894921370859, 1e-15);
  // Both deviates positive: from the upper tails, so 9 and 8 keep their digits
  // (to erfc's tail accuracy, about 64 eps there: measured 6.7e-15).
  EXPECT_NEAR(prob_normal_interval(9, 8, 1), 6.2198319858658303e-16, 3e-14 * 6.2e-16);
  // Close deviates: the series in c = a - b about b. mpmath: ncdf(0.50005) -
  // ncdf(0.5) of the doubles, c their exact difference.
  const double a = 0.50005, b = 0.5;
  EXPECT_NEAR(prob_normal_interval(a, b, a - b), 1.7603046291882913e-5, 1e-15 * 1.76e-5);
  // Across the series' edge the series agrees with the plain difference, to the
  // plain difference's absolute rounding.
  for (double centre : {-3.0, -0.2, 0.4, 2.5}) {
    const double lo = prob_normal_interval(centre + 0.99e-4, centre, 0.99e-4);
    const double direct = prob_normal_cdf(centre + 0.99e-4) - prob_normal_cdf(centre);
    EXPECT_NEAR(lo, direct, 1e-12 * lo + 4e-16) << centre;
  }
}

struct Mixture {
  std::vector<double> w, m, s;
  NormalMixtureRequest r{};
  Mixture(std::vector<double> weights, std::vector<double> means, std::vector<double> sds)
      : w(std::move(weights)), m(std::move(means)), s(std::move(sds)) {
    r.count = static_cast<int32_t>(w.size());
    r.weights = w.data();
    r.means = m.data();
    r.standard_deviations = s.data();
  }
};

TEST(NormalMixture, DistributionFunction) {
  // Two equal standard normal components give the standard normal.
  for (double x : {-40.0, -3.0, 0.0, 1.5, 9.0}) {
    Mixture mx({2, 2}, {0, 0}, {1, 1});
    mx.r.x = x;
    ASSERT_EQ(normal_mixture_request(&mx.r), 0);
    double lo = 0, up = 0, d = 0;
    ASSERT_EQ(log_normal_tail(x, &lo, &up, &d), 0);
    EXPECT_NEAR(mx.r.log_cdf, lo, 1e-14 * std::fabs(lo) + 1e-16) << x;
    EXPECT_NEAR(mx.r.log_survival, up, 1e-14 * std::fabs(up) + 1e-16) << x;
    EXPECT_NEAR(mx.r.log_density, d, 1e-14 * std::fabs(d)) << x;
    EXPECT_EQ(mx.w[0], 0.5);
  }
  // Weights 1 and 3 with means -1 and 2, sds 1 and 0.5: mpmath
  // log(0.25 ncdf(0.5 + 1) + 0.75 ncdf((0.5 - 2)/0.5)).
  Mixture mx({1, 3}, {-1, 2}, {1, 0.5});
  mx.r.x = 0.5;
  ASSERT_EQ(normal_mixture_request(&mx.r), 0);
  const double want = std::log(0.25 * 0.93319279873114191 + 0.75 * 0.0013498980316300946);
  EXPECT_NEAR(mx.r.log_cdf, want, 1e-14 * std::fabs(want));
}

TEST(NormalMixture, InvalidRequests) {
  Mixture negative_weight({1, -1}, {0, 0}, {1, 1});
  EXPECT_EQ(normal_mixture_request(&negative_weight.r), 3);  // count + i
  Mixture negative_sd({1, 1}, {0, 0}, {1, -1});
  EXPECT_EQ(normal_mixture_request(&negative_sd.r), 5);  // 2 count + i
  Mixture zero_weights({0, 0, 0}, {0, 1, 2}, {1, 1, 1});
  EXPECT_EQ(normal_mixture_request(&zero_weights.r), 30);  // 10 count
  Mixture empty({}, {}, {});
  EXPECT_EQ(normal_mixture_request(&empty.r), 0);
  EXPECT_EQ(empty.r.log_cdf, -9007199254740992.0);
  Mixture bad_kind({1, 1}, {0, 1}, {1, 1});
  bad_kind.r.kind = 6;
  bad_kind.r.p = 0.5;
  EXPECT_EQ(normal_mixture_request(&bad_kind.r), 1);
}

TEST(NormalMixture, Quantiles) {
  // Two equal components at -1 and 1: the median is 0.
  Mixture median({1, 1}, {1, -1}, {1, 1});
  median.r.kind = kMixtureLowerQuantile;
  median.r.p = 0.5;
  ASSERT_EQ(normal_mixture_request(&median.r), 0);
  EXPECT_NEAR(median.r.x, 0.0, 1e-5);
  EXPECT_EQ(median.m[0], -1.0);  // sorted by mean, sds and weights with them
  // Each region: the log distribution function at the result is within 1e-5
  // of the target, for lower- and upper-tail requests.
  for (double p : {1e-8, 0.01, 0.2, 0.5, 0.8, 0.99, 1 - 1e-9}) {
    for (uint32_t kind : {kMixtureLowerQuantile, kMixtureUpperQuantile}) {
      Mixture mx({0.3, 0.5, 0.2}, {4, -2, 0.5}, {1, 0.7, 2});
      mx.r.kind = kind;
      mx.r.p = p;
      mx.r.q = 1 - p;
      ASSERT_EQ(normal_mixture_request(&mx.r), 0) << p << " " << kind;
      const double x = mx.r.x;
      Mixture check({0.3, 0.5, 0.2}, {4, -2, 0.5}, {1, 0.7, 2});
      check.r.x = x;
      ASSERT_EQ(normal_mixture_request(&check.r), 0);
      const double lower = kind == kMixtureLowerQuantile ? p : 1 - (1 - p);
      if (lower <= 0.5) {
        EXPECT_NEAR(check.r.log_cdf, std::log(lower), 2e-5) << p << " " << kind;
      } else {
        EXPECT_NEAR(check.r.log_survival, std::log1p(-lower), 2e-5) << p << " " << kind;
      }
    }
  }
}

}  // namespace
