// Link functions: the edge rows, round trips through the inverse over each
// link's domain, derivatives against central differences of the inverse, and
// the screening of missing values and impossible means.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "host/missing.h"
#include "numeric/links.h"

namespace {

constexpr double kTol = 1e-8;
constexpr double kNoPower = 0.0;

const double kDot = missing::ordinary();
const double kI = missing::overflow();
const double kM = missing::negative_overflow();

uint64_t bits(double v) { return missing::bits_of(v); }

#define EXPECT_SAME(got, want) EXPECT_EQ(bits(got), bits(want)) << (got) << " vs " << (want)

TEST(Links, EdgeRows) {
  EXPECT_SAME(link_apply(kLinkLogit, 0.0, kNoPower, kTol), kDot);
  EXPECT_SAME(link_apply(kLinkLogit, 0.0, kNoPower, 0.25), kDot);
  EXPECT_EQ(link_apply(kLinkLog, 0.0, kNoPower, kTol), std::log(kTol) - 1.0);
  EXPECT_SAME(link_inverse(kLinkLog, 710.0, kNoPower, kTol), kI);
  EXPECT_SAME(link_inverse(kLinkCloglog, 710.0, kNoPower, kTol), kDot);
  EXPECT_EQ(link_inverse(kLinkCloglog, kI, kNoPower, kTol), 1.0);
  EXPECT_EQ(link_inverse(kLinkLogit, kM, kNoPower, kTol), 0.0);
  EXPECT_EQ(link_inverse(kLinkLogit, kI, kNoPower, kTol), 1.0);
  EXPECT_EQ(link_inverse(kLinkReciprocal, kM, kNoPower, kTol), 0.0);
  EXPECT_EQ(link_inverse(kLinkReciprocal, kI, kNoPower, kTol), 0.0);
  EXPECT_SAME(link_inverse(kLinkPowerMinusTwo, kM, kNoPower, kTol), kDot);
  EXPECT_EQ(link_inverse(kLinkPowerMinusTwo, kI, kNoPower, kTol), 0.0);
  EXPECT_EQ(link_derivative(kLinkReciprocal, -2.0, kNoPower, kTol), 4.0);
  EXPECT_EQ(link_derivative(kLinkPowerMinusTwo, -2.0, kNoPower, kTol), 4.0);
  EXPECT_NEAR(link_inverse(kLinkLogInverseOnly, 1.0, kNoPower, kTol), std::numbers::e, 1e-15);
  EXPECT_EQ(link_apply(kLinkLogInverseOnly, std::numbers::e, kNoPower, kTol), std::numbers::e);
  EXPECT_EQ(link_derivative(kLinkLogInverseOnly, std::numbers::e, kNoPower, kTol), 1.0);
  EXPECT_SAME(link_inverse(kLinkLogInverseOnly, kI, kNoPower, kTol), kI);
}

TEST(Links, PowerLinkLimitsThroughTheProxyBase) {
  struct Row {
    double p, eta, want;
  } rows[] = {
      {2.0, kI, kI},      // 10^(1/2) > 1
      {-1.0, kI, 0.0},    // 10^-1
      {1.0 / 3, kM, kM},  // (-10)^3
      {2.0, kM, kDot},    // negative base, fractional power
      {1.0, kM, kM},      // the identity
      {-1.0, kM, 0.0},    // -1/10
      {kDot, 2.0, kDot},  // the power itself missing
      {1e-12, kI, kI},    // p within tol of 0: the log link
      {1e-12, kM, 0.0},
  };
  for (const Row& r : rows) {
    EXPECT_SAME(link_inverse(kLinkPower, r.eta, r.p, kTol), r.want);
  }
  EXPECT_SAME(link_apply(kLinkPower, 2.0, kDot, kTol), kDot);
  EXPECT_SAME(link_derivative(kLinkPower, 2.0, missing::letter('Z'), kTol), kDot);
  EXPECT_SAME(link_apply(kLinkPower, -8.0, 1.0 / 3, kTol), kDot);  // status 2
  EXPECT_SAME(link_apply(kLinkPower, 0.0, -1.0, kTol), kDot);      // status 3
  EXPECT_SAME(link_apply(kLinkPower, 10.0, 400.0, kTol), kDot);    // status 1
  EXPECT_EQ(link_apply(kLinkPower, -2.0, 3.0, kTol), -8.0);
  EXPECT_EQ(link_apply(kLinkPower, 2.0, -2.0, kTol), 0.25);
  EXPECT_EQ(link_apply(kLinkPower, 0.5, 2000.0, kTol), 0.0);
}

TEST(Links, UnknownCodesAreTheIdentity) {
  for (uint32_t code : {0u, 15u, 99u, 0xFFFFFFFFu}) {
    EXPECT_EQ(link_apply(code, 3.5, kNoPower, kTol), 3.5);
    EXPECT_EQ(link_inverse(code, -2.25, kNoPower, kTol), -2.25);
    EXPECT_SAME(link_inverse(code, kI, kNoPower, kTol), kI);
    EXPECT_SAME(link_inverse(code, kM, kNoPower, kTol), kM);
    EXPECT_EQ(link_derivative(code, 3.5, kNoPower, kTol), 1.0);
  }
}

TEST(Links, MissingValuesAreScreenedFirst) {
  for (uint32_t code = 0; code <= 15; ++code) {
    for (double mu : {missing::underscore(), kDot, missing::letter('A'), kI, kM}) {
      EXPECT_SAME(link_apply(code, mu, 2.0, kTol), kDot);
      EXPECT_SAME(link_derivative(code, mu, 2.0, kTol), kDot);
    }
    EXPECT_SAME(link_inverse(code, missing::underscore(), 2.0, kTol), kDot);
    EXPECT_SAME(link_inverse(code, missing::letter('B'), 2.0, kTol), kDot);
  }
  // An IEEE infinity is a number, not a missing value.
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(link_inverse(kLinkLogit, inf, kNoPower, kTol), 1.0);
  EXPECT_EQ(link_inverse(kLinkLogit, -inf, kNoPower, kTol), 0.0);
  EXPECT_EQ(link_inverse(kLinkProbit, -inf, kNoPower, kTol), 0.0);
  EXPECT_SAME(link_inverse(kLinkLog, inf, kNoPower, kTol), kI);
  EXPECT_EQ(link_inverse(kLinkLoglog, -inf, kNoPower, kTol), 0.0);
  EXPECT_EQ(link_inverse(kLinkLoglog, inf, kNoPower, kTol), 1.0);
  // A NaN that is no missing value has a mean only under the identity.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_TRUE(std::isnan(link_inverse(kLinkIdentity, nan, kNoPower, kTol)));
  for (uint32_t code = kLinkLogit; code <= kLinkLogInverseOnly; ++code) {
    EXPECT_SAME(link_inverse(code, nan, 2.0, kTol), kDot);
  }
}

TEST(Links, MeansOutsideTheDomainGiveTheMissingValue) {
  struct Row {
    uint32_t code;
    double mu, power;
  } rows[] = {
      {kLinkLogit, -0.2, 0},     {kLinkLogit, 1.5, 0},      {kLinkCumulativeLogit, 2.0, 0},
      {kLinkProbit, -1e-300, 0}, {kLinkProbit, 1.2, 0},     {kLinkCloglog, 1.5, 0},
      {kLinkCloglog, -0.5, 0},   {kLinkLoglog, -0.1, 0},    {kLinkLoglog, 1.01, 0},
      {kLinkLog, -1.0, 0},       {kLinkPower, -1.0, 1e-12},
  };
  for (const Row& r : rows) {
    EXPECT_SAME(link_apply(r.code, r.mu, r.power, kTol), kDot);
    EXPECT_SAME(link_derivative(r.code, r.mu, r.power, kTol), kDot);
  }
  // The logit of 1 is infinite; its derivative there is 0.
  EXPECT_SAME(link_apply(kLinkLogit, 1.0, kNoPower, kTol), kDot);
  EXPECT_EQ(link_derivative(kLinkLogit, 1.0, kNoPower, kTol), 0.0);
  // power(-2) at a mean of 0 has no finite predictor.
  EXPECT_SAME(link_apply(kLinkPowerMinusTwo, 0.0, kNoPower, kTol), kDot);
  // The edges of the domain stay finite on the guarded logarithm's tangent line.
  EXPECT_TRUE(std::isfinite(link_apply(kLinkCloglog, 1.0, kNoPower, kTol)));
  EXPECT_TRUE(std::isfinite(link_apply(kLinkCloglog, 0.0, kNoPower, kTol)));
  EXPECT_TRUE(std::isfinite(link_apply(kLinkLoglog, 0.0, kNoPower, kTol)));
  EXPECT_TRUE(std::isfinite(link_apply(kLinkLoglog, 1.0, kNoPower, kTol)));
  EXPECT_EQ(link_apply(kLinkProbit, 0.0, kNoPower, kTol), -37.64030867301702);
  EXPECT_EQ(link_apply(kLinkProbit, 1.0, kNoPower, kTol), 7.941345326170997);
  // Negative means are in the domain of the reciprocal and of integer powers.
  EXPECT_EQ(link_apply(kLinkReciprocal, -4.0, kNoPower, kTol), -0.25);
  EXPECT_EQ(link_apply(kLinkPower, -3.0, 2.0, kTol), 9.0);
}

struct Link {
  const char* name;
  uint32_t code;
  double power;
  std::vector<double> means;
};

std::vector<double> log_spaced(double from, double to, int n) {
  std::vector<double> v;
  for (int i = 0; i <= n; ++i) {
    v.push_back(std::exp(std::log(from) + (std::log(to) - std::log(from)) * i / n));
  }
  return v;
}

// Means of a binary-response link: from `from` up to 1/2 and as close to 1.
std::vector<double> probabilities(double from) {
  std::vector<double> v = log_spaced(from, 0.5, 120);
  for (double p : log_spaced(std::max(from, 1e-15), 0.5, 60)) {
    v.push_back(1.0 - p);
  }
  return v;
}

std::vector<Link> links() {
  const std::vector<double> positive = log_spaced(1e-6, 1e6, 80);
  // The guarded logarithm holds the logit, complementary log-log and log-log
  // links on its tangent line once a mean comes within about tol of 0 or 1, so
  // they invert only beyond that; the probit link over all of (0, 1).
  const std::vector<double> guarded = probabilities(1e3 * kTol);
  return {
      {"identity", kLinkIdentity, 0, {-3.5, -1e-300, 0.0, 2.0, 1e300}},
      {"logit", kLinkLogit, 0, guarded},
      {"cumulative logit", kLinkCumulativeLogit, 0, guarded},
      {"probit", kLinkProbit, 0, probabilities(1e-200)},
      {"cumulative probit", kLinkCumulativeProbit, 0, probabilities(1e-200)},
      {"cloglog", kLinkCloglog, 0, guarded},
      {"cumulative cloglog", kLinkCumulativeCloglog, 0, guarded},
      {"loglog", kLinkLoglog, 0, guarded},
      {"cumulative loglog", kLinkCumulativeLoglog, 0, guarded},
      {"log", kLinkLog, 0, log_spaced(1e3 * kTol, 1e300, 200)},
      {"reciprocal", kLinkReciprocal, 0, positive},
      {"power(-2)", kLinkPowerMinusTwo, 0, positive},
      {"power(1/2)", kLinkPower, 0.5, positive},
      {"power(3)", kLinkPower, 3.0, positive},
      {"power(-1.7)", kLinkPower, -1.7, positive},
      {"power(1/3)", kLinkPower, 1.0 / 3, positive},
      {"power near 0", kLinkPower, 1e-12, log_spaced(1e3 * kTol, 1e300, 200)},
  };
}

TEST(Links, InverseUndoesTheLinkOverEachDomain) {
  for (const Link& link : links()) {
    for (double mu : link.means) {
      const double eta = link_apply(link.code, mu, link.power, kTol);
      ASSERT_FALSE(std::isnan(eta)) << link.name << " mu=" << mu;
      const double back = link_inverse(link.code, eta, link.power, kTol);
      // The engine's exponential reduces its argument with one constant, which
      // adds about 1.6e-16 |eta| relative (1.1e-13 at |eta| = 690); the normal
      // distribution function carries about eta^2 eps relative in its tails.
      const bool probit = link.code == kLinkProbit || link.code == kLinkCumulativeProbit;
      const double bound =
          1e-13 + (probit ? 1.25 * eta * eta * 2.220446049250313e-16 : 2e-16 * std::fabs(eta));
      EXPECT_LE(std::fabs(back - mu), bound * std::fabs(mu)) << link.name << " mu=" << mu;
    }
  }
}

TEST(Links, DerivativeMatchesCentralDifferencesOfTheInverse) {
  for (const Link& link : links()) {
    for (double mu : link.means) {
      const double eta = link_apply(link.code, mu, link.power, kTol);
      if (std::fabs(eta) > 30 || mu < 1e-12 || (mu > 1 - 1e-6 && mu < 1)) {
        continue;  // a difference quotient there says little
      }
      // Power links live on positive predictors: step relative to eta there.
      const bool power = link.code == kLinkReciprocal || link.code == kLinkPowerMinusTwo ||
                         (link.code == kLinkPower && std::fabs(link.power) > 1e-3);
      const double h = 1e-6 * (power ? std::fabs(eta) : std::max(1.0, std::fabs(eta)));
      const double up = link_inverse(link.code, eta + h, link.power, kTol);
      const double down = link_inverse(link.code, eta - h, link.power, kTol);
      const double quotient = std::fabs(up - down) / (2 * h);
      const double d = link_derivative(link.code, mu, link.power, kTol);
      // Truncation error of the quotient (relative h^2) plus the rounding of the
      // two means it subtracts.
      const double rounding = 4 * 2.220446049250313e-16 * std::max(1.0, std::fabs(mu)) / h;
      EXPECT_NEAR(d, quotient, 1e-7 * quotient + rounding) << link.name << " mu=" << mu;
    }
  }
}

}  // namespace
