// The variate routines and samplers draw by draw: a stream whose uniforms are
// scripted shows which branch a parameter takes, how many uniforms it uses and
// the value it makes; inversion draws are checked against the inverse of the
// distribution function summed here; the caches are checked never to change
// a drawn value.
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "host/missing.h"
#include "numeric/exp_pow.h"
#include "random/options.h"
#include "random/samplers.h"
#include "random/variates.h"
#include "tests/random/rng_fixture.h"
#include "tests/random/scripted_stream.h"

namespace {

using rng_test::RngFixture;
using rng_test::ScriptedStream;
using rng_test::SeededSamplers;
using rng_test::SeededStream;

// Bits are compared because == is false for any NaN, and because a different NaN must not pass for
// the missing value.
bool is_dot(double x) { return std::bit_cast<uint64_t>(x) == missing::kOrdinaryBits; }

class Variates : public RngFixture {};

// The polar pair of the script (0.625, 0.375): z1 = 0.25, z2 = -0.25.
const double kPolarScale = std::sqrt(-2.0 * std::log(0.125) / 0.125);

// A pair of uniforms maps to (2u - 1, 2v - 1). For (0.625, 0.375) that is (0.25, -0.25) with
// squared radius 0.125, the scale is about 5.768, and the two normals are 1.442 and -1.442.
TEST_F(Variates, PolarNormalRejectsOutsideTheDiscAndCachesThePartner) {
  ScriptedStream s;
  // 0.98^2 + 0.98^2 = 1.92 is above 1, so the first pair is thrown away whole and four uniforms
  // are used for one value.
  s.script({0.99, 0.99, 0.625, 0.375});  // (0.98, 0.98) lies outside the disc
  EXPECT_EQ(rng_normal_variates(s), 0.25 * kPolarScale);
  EXPECT_EQ(s.used(), 4u);
  // With an empty script, the value can come only from the cache.
  s.script({});
  EXPECT_EQ(rng_normal_variates(s), -0.25 * kPolarScale);  // the partner, no draw
  EXPECT_EQ(s.used(), 0u);
}

TEST_F(Variates, NormalArraysWriteTheCountAndKeepTheLastPartner) {
  ScriptedStream s;
  double out[4] = {7, 7, 7, 7};
  s.stream()->output = out;
  // An odd count leaves the partner of the third value waiting. The fourth slot keeps its 7 to
  // show that nothing is written past the count.
  s.stream()->count = 3;
  s.script({0.625, 0.375, 0.625, 0.375});
  // In array mode the return value is 0.0 and the draws are found only in the array.
  EXPECT_EQ(rng_normal_variates(s), 0.0);
  EXPECT_EQ(out[0], 0.25 * kPolarScale);
  EXPECT_EQ(out[1], -0.25 * kPolarScale);
  EXPECT_EQ(out[2], 0.25 * kPolarScale);
  EXPECT_EQ(out[3], 7);
  EXPECT_EQ(s.used(), 4u);

  // An output pointer with a count of 0 is still array mode: the call returns 0.0 and must not use
  // up the waiting partner.
  s.stream()->count = 0;  // nothing written, nothing drawn
  s.script({});
  EXPECT_EQ(rng_normal_variates(s), 0.0);
  EXPECT_EQ(out[0], 0.25 * kPolarScale);

  s.stream()->output = nullptr;  // the waiting partner comes first
  EXPECT_EQ(rng_normal_variates(s), -0.25 * kPolarScale);
}

TEST_F(Variates, TheNormalCacheIsSharedByEveryNormalDraw) {
  ScriptedStream s;
  s.script({0.625, 0.375});
  EXPECT_EQ(rng_sample_normal(s), 0.25 * kPolarScale);
  // No uniform is left in the script here, so the lognormal has to take the partner that the
  // normal sampler left behind.
  EXPECT_DOUBLE_EQ(rng_sample_lognormal(s), std::exp(-0.25 * kPolarScale));
  s.script({0.625, 0.375, 0.5});
  // The inverse Gaussian takes the library's normal, then one uniform.
  const double z = 0.25 * kPolarScale;
  // z^2 is 0.0625 * 33.27 = 2.079, so x is about 4.8e-8. The expected value is formed by the same
  // operations as in the comment, since the comparison is exact.
  const double x = 1e-7 / (z * z);  // shape / mean below 1e-6: x = shape / z^2
  EXPECT_EQ(rng_inverse_gaussian_variate(1e-7, 1.0, s), x);
  // The routine used one normal of its pair, so the partner serves the next normal draw and the
  // total stays at three uniforms.
  EXPECT_EQ(rng_normal_variates(s), -0.25 * kPolarScale);
  EXPECT_EQ(s.used(), 3u);
}

TEST_F(Variates, UniformVariatesOneOrAnArray) {
  ScriptedStream s;
  // One script feeds both calls: the single draw takes the first value and the array of two takes
  // the rest.
  s.script({0.125, 0.25, 0.375});
  EXPECT_EQ(rng_uniform_variates(s), 0.125);
  double out[3] = {};
  s.stream()->output = out;
  s.stream()->count = 2;
  EXPECT_EQ(rng_uniform_variates(s), 0.0);
  EXPECT_EQ(out[0], 0.25);
  EXPECT_EQ(out[1], 0.375);
  EXPECT_EQ(out[2], 0.0);
}

TEST_F(Variates, DiscreteAndTableDraws) {
  // The result is the first index, counted from 1, at which the running sum is not below u. For
  // {0.2, 0.3, 0.4} the sums are 0.2, 0.5 and 0.9: u = 0.5 stops at 2 and 0.5000001 goes on to 3.
  const struct {
    std::vector<double> probabilities;
    double u, expected;
  } cases[] = {
      {{0.2, 0.3}, 0.9, 3},        // sum below u: n + 1
      {{0.5, 0.3, 0.1}, 0.95, 4},  // sum 0.9 below 0.95
      {{0.2, 0.3, 0.4}, 0.2, 1},   // the sum reaching u counts
      {{0.2, 0.3, 0.4}, 0.5, 2},
      {{0.2, 0.3, 0.4}, 0.5000001, 3},
      {{0.0, 0.0, 1.0}, 1e-300, 3},  // zero probabilities are passed over
      {{}, 0.4, 1},                  // n = 0
  };
  for (const auto& c : cases) {
    const int32_t n = static_cast<int32_t>(c.probabilities.size());
    ScriptedStream s;
    // The same uniform is given twice, once for the variate routine and once for the sampler,
    // which must agree. Even the empty table uses one uniform per draw.
    s.script({c.u, c.u});
    EXPECT_EQ(rng_discrete_variate(n, c.probabilities.data(), s), c.expected) << c.u;
    EXPECT_EQ(rng_sample_table(s, n, c.probabilities.data()), c.expected) << c.u;
    EXPECT_EQ(s.used(), 2u);
  }
}

TEST_F(Variates, BetaAtAParameterOfOneAndRejectedParameters) {
  ScriptedStream s;
  s.script({0.36, 0.36, 0.36});
  EXPECT_EQ(rng_beta_variate(1, 1, s), 0.36);
  // With b = 1 the draw is U^(1/a), here 0.36^0.5 = 0.6. With a = 1 it is the mirror image 1 -
  // U^(1/b), here 0.4. Each takes a single uniform.
  EXPECT_EQ(rng_beta_variate(2, 1, s), std::pow(0.36, 0.5));
  EXPECT_EQ(rng_sample_beta(s, 1, 2), 1 - std::pow(0.36, 0.5));
  // The empty script and the final count of 0 show that rejected parameters leave the stream where
  // it was, so later draws do not shift.
  s.script({});
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  for (const auto& [a, b] : std::vector<std::pair<double, double>>{
           {0, 2}, {-1, 3}, {0.5, 0}, {0, 0}, {0, 0.5}, {nan, 2}, {2, inf}}) {
    EXPECT_TRUE(is_dot(rng_beta_variate(a, b, s))) << a << " " << b;
    EXPECT_TRUE(is_dot(rng_sample_beta(s, a, b))) << a << " " << b;
  }
  EXPECT_EQ(s.used(), 0u);
}

TEST_F(Variates, GammaAndErlangOfShapeOneAreMinusLnU) {
  ScriptedStream s;
  s.script({0.3, 0.3, 0.3});
  EXPECT_EQ(rng_gamma_variate(1, s), -std::log(0.3));
  EXPECT_EQ(rng_sample_gamma(s, 1), -std::log(0.3));
  EXPECT_EQ(rng_sample_erlang(s, 1), -std::log(0.3));
  s.script({});
  // An order below 1 is an empty sum and gives 0, not a missing value, unlike the rejected shapes
  // below it.
  EXPECT_EQ(rng_sample_erlang(s, 0), 0.0);
  EXPECT_EQ(rng_sample_erlang(s, -3), 0.0);
  EXPECT_TRUE(is_dot(rng_gamma_variate(std::nan(""), s)));
  EXPECT_TRUE(is_dot(rng_gamma_variate(std::numeric_limits<double>::infinity(), s)));
  EXPECT_EQ(s.used(), 0u);
}

// Poisson and binomial distribution functions summed here, in long double.
std::vector<long double> poisson_cdf(double mean, int upto) {
  std::vector<long double> f;
  // Each term comes from the one before by p(k) = p(k - 1) * mean / k, starting at e^-mean. For
  // mean 0.5 the terms 0.6065, 0.3033 and 0.0758 sum to 0.6065, 0.9098 and 0.9856.
  long double p = std::exp(-static_cast<long double>(mean)), sum = 0;
  for (int k = 0; k <= upto; ++k) {
    if (k > 0) p *= mean / k;
    sum += p;
    f.push_back(sum);
  }
  return f;
}
// The terms are formed as logarithms, because a factorial such as 5000! is beyond the range of the
// type. p must lie strictly between 0 and 1: at either end a zero factor would meet an infinite
// logarithm and give NaN.
std::vector<long double> binomial_cdf(int n, double p) {
  std::vector<long double> f;
  long double sum = 0;
  for (int k = 0; k <= n; ++k) {
    sum += std::exp(std::lgamma(n + 1.0L) - std::lgamma(k + 1.0L) - std::lgamma(n - k + 1.0L) +
                    k * std::log(static_cast<long double>(p)) +
                    (n - k) * std::log1p(-static_cast<long double>(p)));
    f.push_back(sum);
  }
  return f;
}
// Uniforms halfway between consecutive values of a distribution function
// (away from its jumps), with the value each must give by inversion.
std::vector<std::pair<double, double>> inversion_cases(const std::vector<long double>& f) {
  std::vector<std::pair<double, double>> out;
  for (size_t k = 0; k < f.size(); ++k) {
    // With F(0) = 0.6065 and F(1) = 0.9098, the uniforms are 0.3033 for the value 0 and 0.7582 for
    // the value 1.
    const long double lo = k == 0 ? 0 : f[k - 1];
    // Steps this narrow, and the far tail, are left out because rounding in the routine's own sums
    // could move the jump across the midpoint.
    if (f[k] - lo < 1e-9 || f[k] > 0.999999) continue;
    out.emplace_back(static_cast<double>((lo + f[k]) / 2), static_cast<double>(k));
  }
  return out;
}

TEST_F(Variates, PoissonInversionAndModeSearchInvertTheDistributionFunction) {
  // 7.5: inversion from 0; 20: search down and up from the mode 20 (one draw).
  for (double mean : {7.5, 20.0, 0.6}) {
    const auto cases = inversion_cases(poisson_cdf(mean, 80));
    // Without this, a list of cases that came out empty would let the loop below pass with nothing
    // checked.
    ASSERT_GT(cases.size(), 5u);
    for (const auto& [u, k] : cases) {
      ScriptedStream s;
      s.script({u});
      EXPECT_EQ(rng_poisson_variate(mean, s), k) << mean << " u " << u;
      // One uniform for the mode search too: a whole mean of 20 leaves no fractional remainder to
      // draw.
      EXPECT_EQ(s.used(), 1u);
    }
  }
  // 20.5: a Poisson(20) from its mode plus a Poisson(0.5) by inversion.
  for (const auto& [u, k] : inversion_cases(poisson_cdf(20.0, 80))) {
    ScriptedStream s;
    s.script({u, 0.5});  // e^-0.5 = 0.607 >= 0.5: the remainder is 0
    EXPECT_EQ(rng_sample_poisson(s, 20.5), k) << u;
    s.script({u, 0.95});  // F(1) = 0.9098, F(2) = 0.9856 for mean 0.5
    EXPECT_EQ(rng_sample_poisson(s, 20.5), k + 2) << u;
  }
}

TEST_F(Variates, PoissonMethodsByMean) {
  // At mean 85 the normal approximation takes over. U1 = e^-0.5 gives a radius of 1 and U2 = 0.5 a
  // cosine of -1, so the result is floor(85.5 - 9.22) = 76. With U1 = 1e-300 the radius is 37.2,
  // the value falls near -257, and the result is held at 0. A mean of 0 still uses one uniform.
  const struct {
    double mean;
    std::vector<double> script;
    double expected;
    size_t used;
  } cases[] = {
      {0.0, {0.999}, 0, 1},
      {8.0, {0.5}, 8, 1},  // the mode search only: F(7) < 0.5 <= F(8) for mean 8
      {85.0, {std::exp(-0.5), 0.5}, std::floor(0.5 + 85 - std::sqrt(85.0)), 2},
      {85.0, {1e-300, 0.5}, 0, 2},  // far below 0: never negative
      {84.9, {0.5, 0.3}, 84, 2},    // mode 84 (F(83) < 0.5 <= F(84)); e^-0.9 >= 0.3
      {84.9, {0.5, 0.5}, 85, 2},    // F(0) = 0.41 < 0.5 <= F(1) for the remainder 0.9
  };
  for (const auto& c : cases) {
    ScriptedStream s;
    s.script(c.script);
    EXPECT_EQ(rng_poisson_variate(c.mean, s), c.expected) << c.mean;
    EXPECT_EQ(s.used(), c.used) << c.mean;
  }
}

TEST_F(Variates, BinomialInversionInvertsTheDistributionFunctionOfTheSmallerProbability) {
  // The pairs cover p at, below and above one half. 300 trials at p = 0.5 are still drawn by
  // inversion, while the next test finds 301 using the approximation.
  const struct {
    uint64_t n;
    double p;
  } cases[] = {{300, 0.5}, {10, 0.3}, {40, 0.8}, {5000, 0.9999}, {1000, 0.003}};
  for (const auto& c : cases) {
    // Above one half the inversion runs on 1 - p and the result is n minus the count. For (40,
    // 0.8) the table is that of probability 0.2, and an inverted count of 8 must come back as 32.
    const bool mirrored = c.p > 0.5;
    const auto f = binomial_cdf(static_cast<int>(c.n), mirrored ? 1 - c.p : c.p);
    for (const auto& [u, k] : inversion_cases(f)) {
      ScriptedStream s;
      // One uniform each for the routine and the sampler, which must give the same count.
      s.script({u, u});
      const double expected = mirrored ? static_cast<double>(c.n) - k : k;
      EXPECT_EQ(rng_binomial_variate(c.n, c.p, s), expected) << c.n << " " << c.p << " u " << u;
      EXPECT_EQ(rng_sample_binomial(s, static_cast<int32_t>(c.n), c.p), expected);
      EXPECT_EQ(s.used(), 2u);
    }
  }
}

TEST_F(Variates, BinomialNormalApproximationRoundsByFloorInTheVariateAndTowardZeroInTheSampler) {
  // n = 301, p = 0.5: normal approximation; (U1, U2) = (e^-0.5, 0.5) gives the
  // normal value -1 exactly: 0.5 + 150.5 - sd.
  const double sd = std::sqrt(301 * 0.25);
  ScriptedStream s;
  s.script({std::exp(-0.5), 0.5});
  // The standard deviation is 8.67, so the value is floor(142.33) = 142.
  EXPECT_EQ(rng_binomial_variate(301, 0.5, s), std::floor(151 - sd));
  EXPECT_EQ(s.used(), 2u);

  // n = 1000, p = 0.00501: n p = 5.01 and n (1 - p) > 5, normal approximation
  // around 5.51 with sd 2.23; the first pair gives -0.5 before rounding.
  const double np = 1000 * 0.00501;
  const double sd2 = std::sqrt(np * (1 - 0.00501));
  // Solves 0.5 + np - sd2 * r = -0.5 for r, which gives 6.01 / 2.233 = 2.69. The first uniform is
  // then e^(-r^2 / 2), about 0.027, and the 0.5 after it supplies the cosine of -1.
  const double r = (-0.5 - 0.5 - np) / sd2 * -1.0;  // sqrt(-2 ln U1) with cos(pi) = -1
  const std::vector<double> script = {std::exp(-r * r / 2), 0.5, std::exp(-0.5), 0.5};
  s.script(script);
  // The second pair gives the normal value -1 again: floor(5.51 - 2.23) = 3.
  const double second = std::floor(0.5 + np - sd2);
  // floor(-0.5) is -1, which is no count, so the routine draws another pair and uses all four
  // uniforms.
  EXPECT_EQ(rng_binomial_variate(1000, 0.00501, s), second);  // -1 is redrawn
  EXPECT_EQ(s.used(), 4u);
  s.script(script);
  // Truncation makes the same -0.5 a valid 0, so the sampler stops after the first pair. For one
  // script the two differ both in value and in uniforms used.
  EXPECT_EQ(rng_sample_binomial(s, 1000, 0.00501), 0.0);  // -0.5 truncates to 0
  EXPECT_EQ(s.used(), 2u);
}

TEST_F(Variates, BinomialTrialCountsBeyond32BitsDoNotShareTheCache) {
  SeededStream s(99);
  // If the cache key kept only 32 bits, this count would look like 1000 and reuse its values,
  // giving about 500. The true mean is about 2147484148 with a standard deviation of 32768, so the
  // bound below lies more than 14 deviations under it.
  const uint64_t big = 1000 + (uint64_t{1} << 32);  // alike in the low 32 bits
  EXPECT_LT(rng_binomial_variate(1000, 0.5, s), 700);
  EXPECT_GT(rng_binomial_variate(big, 0.5, s), 2147000000.0);
  // Going back to 1000 checks the other direction: the large count must not leave its values
  // behind for the small one.
  EXPECT_LT(rng_binomial_variate(1000, 0.5, s), 700);
}

TEST_F(Variates, BinomialUnderflowIsReportedOncePerOpening) {
  set_option("OSENV.QOR_RNG_MESSAGES", "ERROR");
  SeededStream s(5);
  // A cached start probability that has underflowed, keyed by (200, 0.5).
  auto plant = [&] {
    // Entry 0 and the trial count are the key, entry 3 is the start probability. With both keys
    // matching, the next draw takes the planted 1e-308, which is below the smallest normal double,
    // instead of computing its own.
    s.stream()->binomial_cache[0] = 0.5;
    s.stream()->binomial_trials = 200;
    s.stream()->binomial_cache[3] = 1e-308;
  };
  plant();
  EXPECT_TRUE(is_dot(rng_binomial_variate(200, 0.5, s)));
  EXPECT_TRUE(is_dot(rng_binomial_variate(200, 0.5, s)));
  // The first failing draw sets this flag and issues the message. The second still returns a
  // missing value but stays silent, so exactly one message is counted.
  EXPECT_EQ(s.stream()->binomial_underflow_reported, 1);
  ASSERT_EQ(issued(kRngBinomialUnderflow), 1u);
  const auto report = issued_list(kRngBinomialUnderflow)[0];
  // The message carries the trial count as an integer and the probability as a real, in that
  // order.
  EXPECT_EQ(report.level, 4);
  EXPECT_EQ(report.args[0].integer, 200);
  EXPECT_EQ(report.args[1].real, 0.5);

  open_random_stream(s);  // a new opening reports again
  EXPECT_EQ(s.stream()->binomial_underflow_reported, 0);
  // Planted again so that the draws after the new opening meet the underflow too.
  plant();
  EXPECT_TRUE(is_dot(rng_sample_binomial(s, 200, 0.5)));  // the sampler only sets the flag
  EXPECT_EQ(s.stream()->binomial_underflow_reported, 1);
  EXPECT_TRUE(is_dot(rng_binomial_variate(200, 0.5, s)));
  // The count is still the one from before the new opening: the sampler set the flag without a
  // message, and that keeps the library routine quiet as well.
  EXPECT_EQ(issued(kRngBinomialUnderflow), 1u);
}

TEST_F(Variates, TweedieIsExactlyZeroWhenThePoissonCountIsZero) {
  const double power = 1.5, mean = 2.0, dispersion = 1.2;
  const double lambda = std::pow(mean, 2 - power) / ((2 - power) * dispersion);
  ScriptedStream s;
  // A value other than 0, so the checks below show that the routine itself wrote the 0.
  int32_t out = 7;
  // lambda is 2.357. A uniform just under e^-lambda inverts to a Poisson count of 0, and no gamma
  // uniform may follow.
  s.script({std::exp(-lambda) * 0.999});
  EXPECT_EQ(rng_tweedie_variate(power, mean, dispersion, s, &out), 0.0);
  EXPECT_EQ(out, 0);
  EXPECT_EQ(s.used(), 1u);
  // A count of 1: a gamma of shape (2 - p) / (p - 1) = 1, that is -ln U, scaled.
  out = 7;
  // Just above e^-lambda the count is 1. The result is 1.3863 * 1.2 * 0.5 * 1.4142, about 1.176.
  s.script({std::exp(-lambda) * 1.001, 0.25});
  EXPECT_DOUBLE_EQ(rng_tweedie_variate(power, mean, dispersion, s, &out),
                   -std::log(0.25) * dispersion * (power - 1) * std::pow(mean, power - 1));
  EXPECT_EQ(out, 0);
}

TEST_F(Variates, SamplerEdgesAndRejectedParameters) {
  const double dot = missing::ordinary();
  // Each case states the whole script, so it fixes the number of uniforms as well as the value. An
  // empty script with a missing value means that the parameters are refused before anything is
  // drawn.
  const struct {
    const char* what;
    // A plain function pointer is enough, because the lambdas capture nothing.
    double (*draw)(RngStream*);
    // Scripted values sit on the comparisons. A Bernoulli draw with u equal to p counts as a
    // success, and geometric(0.5) fails at 0.7 and 0.9 and succeeds at 0.5, giving 3. For p = 1e-4
    // one uniform replaces the trials: ln 0.5 / ln(1 - 1e-4) = 6931.13, rounded up to 6932.
    std::vector<double> script;
    // Some by hand: weibull(2, 3) is 3 * 4^(1/2) = 6; triangle(0) at 0.19 is 1 - sqrt(0.81) = 0.1;
    // triangle(0.5) at 0.32 is sqrt(0.16) = 0.4. The first Cauchy script maps to (-1, -1), outside
    // the disc, then to (0.5, -0.5) with ratio -1.
    double expected;
  } cases[] = {
      {"bernoulli(0)", [](RngStream* s) { return rng_sample_bernoulli(s, 0); }, {1e-300}, 0},
      {"bernoulli(1)", [](RngStream* s) { return rng_sample_bernoulli(s, 1); }, {0.9999}, 1},
      {"bernoulli(0.3) at 0.3",
       [](RngStream* s) { return rng_sample_bernoulli(s, 0.3); },
       {0.3},
       1},
      {"bernoulli(1.5)", [](RngStream* s) { return rng_sample_bernoulli(s, 1.5); }, {}, dot},
      {"bernoulli(-0.1)", [](RngStream* s) { return rng_sample_bernoulli(s, -0.1); }, {}, dot},
      {"geometric(1)", [](RngStream* s) { return rng_sample_geometric(s, 1); }, {}, 1},
      {"geometric(0.5)",
       [](RngStream* s) { return rng_sample_geometric(s, 0.5); },
       {0.7, 0.9, 0.5},
       3},
      {"geometric(1e-4)",
       [](RngStream* s) { return rng_sample_geometric(s, 1e-4); },
       {0.5},
       std::ceil(std::log(0.5) / std::log1p(-1e-4))},
      {"geometric(nan)",
       [](RngStream* s) { return rng_sample_geometric(s, std::nan("")); },
       {},
       dot},
      {"hypergeometric(10, 11, 3)",
       [](RngStream* s) { return rng_sample_hypergeometric(s, 10, 11, 3); },
       {},
       dot},
      {"hypergeometric(10, 4, 11)",
       [](RngStream* s) { return rng_sample_hypergeometric(s, 10, 4, 11); },
       {},
       dot},
      {"hypergeometric(0, 0, 0)",
       [](RngStream* s) { return rng_sample_hypergeometric(s, 0, 0, 0); },
       {},
       dot},
      {"hypergeometric(10, 4, 0)",
       [](RngStream* s) { return rng_sample_hypergeometric(s, 10, 4, 0); },
       {},
       0},
      // 4 of 10 marked; draws: 0.4 <= 4/10 yes, 0.5 <= 3/9 no, 0.375 <= 3/8 yes.
      {"hypergeometric(10, 4, 3)",
       [](RngStream* s) { return rng_sample_hypergeometric(s, 10, 4, 3); },
       {0.4, 0.5, 0.375},
       2},
      // Both marked found in two draws; the last two draws cannot find more.
      {"hypergeometric(5, 2, 4)",
       [](RngStream* s) { return rng_sample_hypergeometric(s, 5, 2, 4); },
       {0.1, 0.1, 1e-300, 1e-300},
       2},
      {"negbinomial(1, 2)", [](RngStream* s) { return rng_sample_negbinomial(s, 1, 2); }, {}, 0},
      {"negbinomial(0, 2)", [](RngStream* s) { return rng_sample_negbinomial(s, 0, 2); }, {}, dot},
      {"negbinomial(0.5, 0)",
       [](RngStream* s) { return rng_sample_negbinomial(s, 0.5, 0); },
       {},
       dot},
      {"t(0.05)", [](RngStream* s) { return rng_sample_t(s, 0.05); }, {}, dot},
      {"chi-square(0)", [](RngStream* s) { return rng_sample_chisquare(s, 0); }, {}, dot},
      {"F(0, 1)", [](RngStream* s) { return rng_sample_f(s, 0, 1); }, {}, dot},
      {"F(1, -1)", [](RngStream* s) { return rng_sample_f(s, 1, -1); }, {}, dot},
      // F(4, 2): beta(2, 1) = sqrt(U); a beta value of exactly 1 gives 0.
      {"F(4, 2) at U = 1", [](RngStream* s) { return rng_sample_f(s, 4, 2); }, {1.0}, 0},
      {"F(4, 2) at U = 0.25",
       [](RngStream* s) { return rng_sample_f(s, 4, 2); },
       {0.25},
       2 * 0.5 / 4 / 0.5},
      {"triangle(0)", [](RngStream* s) { return rng_sample_triangle(s, 0); }, {0.19}, 0.1},
      {"triangle(1)", [](RngStream* s) { return rng_sample_triangle(s, 1); }, {0.25}, 0.5},
      {"triangle(0.5) low", [](RngStream* s) { return rng_sample_triangle(s, 0.5); }, {0.32}, 0.4},
      {"triangle(1.01)", [](RngStream* s) { return rng_sample_triangle(s, 1.01); }, {}, dot},
      {"weibull(2, 3)",
       [](RngStream* s) { return rng_sample_weibull(s, 2, 3); },
       {std::exp(-4.0)},
       6},
      {"weibull(0, 1)", [](RngStream* s) { return rng_sample_weibull(s, 0, 1); }, {}, dot},
      {"weibull(1, 0)", [](RngStream* s) { return rng_sample_weibull(s, 1, 0); }, {}, dot},
      {"exponential", [](RngStream* s) { return rng_sample_exponential(s); }, {0.5}, std::log(2.0)},
      {"uniform", [](RngStream* s) { return rng_sample_uniform(s); }, {0.625}, 0.625},
      {"cauchy", [](RngStream* s) { return rng_cauchy_variate(s); }, {0.0, 0.0, 0.75, 0.25}, -1},
      {"cauchy sampler", [](RngStream* s) { return rng_sample_cauchy(s); }, {0.875, 0.625}, 3},
      {"chi-square(2)",
       [](RngStream* s) { return rng_sample_chisquare(s, 2); },
       {0.5},
       2 * std::log(2.0)},
  };
  for (const auto& c : cases) {
    ScriptedStream s;
    s.script(c.script);
    const double got = c.draw(s);
    if (is_dot(c.expected)) {
      EXPECT_TRUE(is_dot(got)) << c.what << " gave " << got;
    } else {
      EXPECT_DOUBLE_EQ(got, c.expected) << c.what;
    }
    // Equality, not a bound: a routine that stopped early or drew once too often would shift every
    // later value of a real stream.
    EXPECT_EQ(s.used(), c.script.size()) << c.what;
  }
}

// Above shape 1 most draws are accepted by a line below the logarithm; the
// draws must be those of the plain test, which the loop here makes from the
// uniforms of a twin stream.
TEST_F(Variates, GammaAboveShapeOneAcceptsExactlyAsThePlainTest) {
  // The shapes run from just above 1, where c1 is close to 1, to 1e4, where it is about 0.007.
  for (double a : {1.0000001, 1.5, 3.0, 10.0, 1e4}) {
    // Both streams start from one seed. The routine draws from s and the loop below from the twin,
    // so they stay in step only while both accept and reject alike.
    SeededStream s(4711), twin(4711);
    RngStream* t = twin.stream();
    const double c1 = 1 / std::sqrt(2 * a - 1);
    const double c2 = a - 1.3862943611198906;
    const double c3 = a + 1 / c1;
    for (int i = 0; i < 100000; ++i) {
      double x;
      for (;;) {
        // The order matters: u1 makes the candidate and u2 enters only the test, and a rejected
        // round uses up both.
        const double u1 = t->uniform(t->state);
        const double u2 = t->uniform(t->state);
        const double v = c1 * std::log(u1 / (1 - u1));
        // For u1 = 0.5 the logit is 0, so v = 0 and x = a. The test then reads ln(0.25 * u2) <=
        // -1.386, and u2 = 0.5 passes with -2.079. The project's own exponential is used because
        // the comparison below is exact.
        x = a * exp_checked(v);
        if (std::log(u1 * u1 * u2) <= c2 - x + c3 * v) break;
      }
      // Equality to the last bit also catches a wrong acceptance that happens to give a plausible
      // value, since the streams would be out of step from then on.
      ASSERT_EQ(rng_gamma_variate(a, s), x) << "shape " << a << " draw " << i;
    }
  }
}

// Below shape 1 the two rejection tests first try bounds that need no power
// or exponential; the draws must be those of the plain tests.
TEST_F(Variates, GammaBelowShapeOneAcceptsExactlyAsThePlainTest) {
  for (double a : {0.0001, 0.3, 0.5, 0.9999999, 1.0}) {
    SeededStream s(1729), twin(1729);
    RngStream* t = twin.stream();
    // Shape 1 has no fractional part: f = 0 skips the rejection loop and leaves only the -ln U
    // added after it.
    const double f = a == 1.0 ? 0.0 : a;
    // The threshold between the two pieces of the proposal. For f = 0.5 it is 0.5 / (0.3033 + 0.5)
    // = 0.622.
    const double q = 0.5 / (0.606530659712633 * f + 0.5);
    for (int i = 0; i < 100000; ++i) {
      double y = 0;
      while (f != 0.0) {
        // All three uniforms are drawn before the branch is chosen, so each round costs three
        // whichever piece it takes.
        const double u1 = t->uniform(t->state);
        const double u2 = t->uniform(t->state);
        const double u3 = t->uniform(t->state);
        // Above q the candidate comes from the exponential tail and is at least 0.5; otherwise it
        // comes from the power piece on 0 to 0.5. For f = 0.5 and u2 = 0.25 the latter gives 0.5 *
        // 0.25^2 = 0.03125, accepted when u3 is at most e^-0.03125 = 0.969.
        if (u1 > q) {
          y = 0.5 - std::log(u2);
          if (pow_checked(2 * y, f - 1) >= u3) break;
        } else {
          y = pow_checked(u2, 1 / f) * 0.5;
          if (exp_checked(-y) >= u3) break;
        }
      }
      // At shape 1 this takes one further uniform from the twin, matching the single uniform of
      // the routine.
      const double x = a == 1.0 ? y - std::log(t->uniform(t->state)) : y;
      ASSERT_EQ(rng_gamma_variate(a, s), x) << "shape " << a << " draw " << i;
    }
  }
}

// ---- array fills ----

struct Fill {
  // Pairs an array fill with the single draw of the same name and parameters. The fill returns a
  // status and writes through the stream, the single draw returns its value.
  const char* name;
  int32_t (*fill)(RngStream*);
  double (*single)(RngStream*);
};
// Building both calls from one argument list keeps their parameters from drifting apart.
// __VA_OPT__ adds the comma only when there are arguments, so cauchy expands to
// rng_fill_cauchy(s).
#define FILL_CASE(NAME, ...)                                                         \
  Fill {                                                                             \
#NAME, [](RngStream* s) { return rng_fill_##NAME(s __VA_OPT__(, ) __VA_ARGS__); }, \
        [](RngStream* s) { return rng_sample_##NAME(s __VA_OPT__(, ) __VA_ARGS__); } \
  }
// At namespace scope, so that the lambdas made by the macro can name it without a capture.
const double kTable[] = {0.1, 0.2, 0.3};
const Fill kFills[] = {
    FILL_CASE(bernoulli, 0.4),
    FILL_CASE(beta, 0.5, 2.5),
    FILL_CASE(binomial, 400, 0.3),
    FILL_CASE(cauchy),
    FILL_CASE(chisquare, 3.0),
    FILL_CASE(erlang, 3),
    FILL_CASE(exponential),
    FILL_CASE(f, 3.0, 5.0),
    FILL_CASE(gamma, 0.6),
    FILL_CASE(geometric, 0.2),
    FILL_CASE(hypergeometric, 30, 10, 8),
    FILL_CASE(lognormal),
    FILL_CASE(negbinomial, 0.3, 2.0),
    FILL_CASE(normal),
    FILL_CASE(poisson, 12.5),
    FILL_CASE(table, 3, kTable),
    FILL_CASE(t, 3.0),
    FILL_CASE(triangle, 0.3),
    FILL_CASE(uniform),
    FILL_CASE(weibull, 1.5, 2.0),
};
#undef FILL_CASE

TEST_F(Variates, FillsWriteTheSamplerCountAsTheSingleSamplerDraws) {
  for (const Fill& f : kFills) {
    // Two blocks with one seed: a is filled in one call, b is drawn from one value at a time, and
    // the results must match bit for bit.
    SeededSamplers a(4242), b(4242);
    // One slot more than the count, to show that the fill stops in time.
    std::vector<double> out(7, -1.0);
    a.block.stream.sampler_output = out.data();
    a.block.stream.sampler_count = 6;
    EXPECT_EQ(f.fill(a), 0) << f.name;  // 0 after filling, exponential and negbinomial too
    for (int i = 0; i < 6; ++i) {
      EXPECT_EQ(std::bit_cast<uint64_t>(out[i]), std::bit_cast<uint64_t>(f.single(b)))
          << f.name << " value " << i;
    }
    EXPECT_EQ(out[6], -1.0) << f.name;

    // No output or a count below 1: nothing written, 1.
    a.block.stream.sampler_count = 0;
    EXPECT_EQ(f.fill(a), 1) << f.name;
    // The count is unsigned, so -3 is stored as 2^64 - 3. The fill must read it as negative and
    // refuse it rather than start writing.
    a.block.stream.sampler_count = static_cast<uint64_t>(-3);
    EXPECT_EQ(f.fill(a), 1) << f.name;
    a.block.stream.sampler_count = 6;
    a.block.stream.sampler_output = nullptr;
    EXPECT_EQ(f.fill(a), 1) << f.name;
    // The six values drawn before brought both streams to the same place. Equal next values prove
    // that the three refused fills moved nothing, cached values included.
    EXPECT_EQ(f.single(a), f.single(b)) << f.name << ": a fill that writes nothing draws nothing";
  }
}

TEST_F(Variates, AFillWithRejectedParametersWritesMissingValues) {
  SeededSamplers a(1);
  double out[3] = {};
  a.block.stream.sampler_output = out;
  a.block.stream.sampler_count = 3;
  // The status is still 0: it says that the array was written, not that the parameters were
  // accepted.
  EXPECT_EQ(rng_fill_weibull(a, -1, 1), 0);
  for (double x : out) EXPECT_TRUE(is_dot(x));
}

// ---- the sampler stream ----

TEST_F(Variates, SamplerStreamOpensOnItsOwnDescriptorWithTheDefaultUniform) {
  // A null block is refused with 1, the same status a fill returns when it writes nothing.
  EXPECT_EQ(rng_stream_init_samplers(nullptr), 1);
  RngSamplerStream block{};
  // No method is requested in this block, so the opening has to choose its default.
  block.stream.seed_option = 77;
  EXPECT_EQ(rng_stream_init_samplers(&block), 0);
  RngStream& s = block.stream;
  // The descriptor and the state pointers refer to memory inside the block itself, so a copied or
  // moved block would still point into the old one. It has to stay where it was opened.
  EXPECT_EQ(s.descriptor, &s.embedded);
  EXPECT_EQ(s.state, block.state_area);
  EXPECT_EQ(s.state_area[0], block.state_area);
  EXPECT_EQ(s.state_area[1], block.state_area);
  EXPECT_EQ(s.seed, 77u);
  EXPECT_STREQ(s.embedded.name, "MTHYBRID");
  // The default uniform of MTHYBRID (32 bits over 2^32), never the native one.
  EXPECT_EQ(s.uniform, rng_slot<RngUniformFn>(&s.embedded, kSlotUniform));
  EXPECT_NE(s.uniform, rng_slot<RngUniformFn>(&s.embedded, kSlotUniformNative));

  // The forty entries in their fixed order.
  const void* expected[40] = {
      (void*)&rng_sample_bernoulli,
      (void*)&rng_sample_beta,
      (void*)&rng_sample_binomial,
      (void*)&rng_sample_cauchy,
      (void*)&rng_sample_chisquare,
      (void*)&rng_sample_erlang,
      (void*)&rng_sample_exponential,
      (void*)&rng_sample_f,
      (void*)&rng_sample_gamma,
      (void*)&rng_sample_geometric,
      (void*)&rng_sample_hypergeometric,
      (void*)&rng_sample_lognormal,
      (void*)&rng_sample_negbinomial,
      (void*)&rng_sample_normal,
      (void*)&rng_sample_poisson,
      (void*)&rng_sample_table,
      (void*)&rng_sample_t,
      (void*)&rng_sample_triangle,
      (void*)&rng_sample_uniform,
      (void*)&rng_sample_weibull,
      (void*)&rng_fill_bernoulli,
      (void*)&rng_fill_beta,
      (void*)&rng_fill_binomial,
      (void*)&rng_fill_cauchy,
      (void*)&rng_fill_chisquare,
      (void*)&rng_fill_erlang,
      (void*)&rng_fill_exponential,
      (void*)&rng_fill_f,
      (void*)&rng_fill_gamma,
      (void*)&rng_fill_geometric,
      (void*)&rng_fill_hypergeometric,
      (void*)&rng_fill_lognormal,
      (void*)&rng_fill_negbinomial,
      (void*)&rng_fill_normal,
      (void*)&rng_fill_poisson,
      (void*)&rng_fill_table,
      (void*)&rng_fill_t,
      (void*)&rng_fill_triangle,
      (void*)&rng_fill_uniform,
      (void*)&rng_fill_weibull,
  };
  void* entries[40];
  // Reads the table as forty plain pointers, which makes its layout part of the test. The fill of
  // sampler i stands at i + 20, so an entry added or moved in the structure shows up as a mismatch
  // here.
  std::memcpy(entries, &block.table, sizeof entries);
  for (int i = 0; i < 40; ++i) EXPECT_EQ(entries[i], expected[i]) << "entry " << i;

  // A named method is selected for the sampler stream as for any stream.
  RngSamplerStream named{};
  named.stream.method_request = "FRY4X64";
  named.stream.seed_option = 5;
  EXPECT_EQ(rng_stream_init_samplers(&named), 0);
  EXPECT_STREQ(named.stream.embedded.name, "FRY4X64");
  const double u = rng_sample_uniform(&named.stream);
  EXPECT_GT(u, 0.0);
  EXPECT_LT(u, 1.0);
}

// ---- caches ----

// Every cached method drawn with changing parameters on one stream gives the
// same values as on a twin stream whose caches are emptied before each draw.
TEST_F(Variates, CachesNeverChangeADrawnValue) {
  SeededStream a(777), b(777);
  // A NaN key equals no parameter, not even another NaN, so the next draw must compute its
  // constants afresh. The waiting normal partner is left alone: it is a drawn value, not a derived
  // one, and dropping it would change the sequence.
  auto forget = [](RngStream* s) {
    const double nan = std::nan("");
    s->gamma_cache[0] = nan;
    s->beta_cache[0] = nan;
    s->poisson_cache[0] = nan;
    s->binomial_cache[0] = nan;
  };
  // Values come back after others have been used in between, so a stale entry would be caught on
  // return as well as on change.
  const double shapes[] = {0.5, 2.5, 0.5, 1.0, 7.0, 2.5, 0.3, 1.7};
  const std::pair<double, double> betas[] = {{0.5, 0.5}, {2, 3},   {0.5, 3},   {3, 0.5},
                                             {2, 3},     {1, 2.5}, {0.3, 0.8}, {4, 0.2}};
  const double means[] = {3.5, 20.5, 100, 3.5, 8, 20.5, 0.2, 84.5};
  // (20, 0.3) and (20, 0.7) share the smaller probability but not the result, and 400 occurs with
  // two probabilities, so a key that used only part of the parameters would fail.
  const std::pair<int32_t, double> binomials[] = {{20, 0.3}, {400, 0.5},    {20, 0.7}, {400, 0.5},
                                                  {20, 0.3}, {3000, 0.001}, {7, 0.5},  {400, 0.9}};
  // Repeating the lists also covers the step from the last parameters back to the first.
  for (int round = 0; round < 25; ++round) {
    for (int i = 0; i < 8; ++i) {
      // Only b is emptied. Stream a keeps what the earlier calls left, including those of other
      // routines.
      forget(b);
      ASSERT_EQ(rng_gamma_variate(shapes[i], a), rng_gamma_variate(shapes[i], b)) << i;
      forget(b);
      ASSERT_EQ(rng_beta_variate(betas[i].first, betas[i].second, a),
                rng_beta_variate(betas[i].first, betas[i].second, b))
          << i;
      forget(b);
      ASSERT_EQ(rng_poisson_variate(means[i], a), rng_poisson_variate(means[i], b)) << i;
      forget(b);
      ASSERT_EQ(rng_binomial_variate(binomials[i].first, binomials[i].second, a),
                rng_binomial_variate(binomials[i].first, binomials[i].second, b))
          << i;
      forget(b);
      // The samplers run on the same streams in between, so whatever they leave in the caches
      // meets the library routines in the next pass.
      ASSERT_EQ(rng_sample_t(a, shapes[i]), rng_sample_t(b, shapes[i])) << i;
      forget(b);
      ASSERT_EQ(rng_sample_negbinomial(a, 0.4, shapes[i]),
                rng_sample_negbinomial(b, 0.4, shapes[i]))
          << i;
    }
  }
}

}  // namespace
