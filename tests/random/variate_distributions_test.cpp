// The distribution of what each variate routine and sampler draws, against
// the exact distribution: 1e6 draws per case at a fixed seed, sorted into the
// cells recorded from scipy (tests/reference/random_variates), a chi-square
// statistic below the upper 1e-6 quantile of its distribution, and the sample
// mean and variance within five standard errors of their closed forms. The
// parameters reach every branch of every method: gamma shapes below, at and
// above 1, beta's four cases, Poisson's three methods, binomial's two.
// Also: the same seed gives the same draws in both processor builds.
#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <vector>

#include "engine/module.h"
#include "qorhost/platform_query.h"
#include "random/samplers.h"
#include "random/variates.h"
#include "tests/random/rng_fixture.h"
#include "tests/random/scripted_stream.h"
#include "tests/support/reference_data.h"

namespace {

using rng_test::RngFixture;

// The reference rows hold probabilities, not counts, so expected counts and standard errors follow
// this number by themselves.
constexpr int64_t kDraws = 1000000;

// One reference distribution. The k cells are cut by k - 1 ascending edges, so the first cell is
// open below and the last open above. A moment that is not finite switches off the check that
// needs it.
struct Cells {
  int64_t k = 0;
  double bound = 0, mean = 0, variance = 0, excess_kurtosis = 0;
  std::vector<double> edges, probabilities;
};

const std::map<int, Cells>& reference_cells() {
  // The rows are read on the first call and kept for the whole run, so the tests share one copy
  // and the returned reference stays valid.
  static const std::map<int, Cells> cells = [] {
    std::map<int, Cells> out;
    for (const auto& row :
         kelvorin_test::read_reference_rows("random_variates/variate_cells.txt")) {
      Cells c;
      c.k = static_cast<int64_t>(row[1]);
      c.bound = row[2];
      c.mean = row[3];
      c.variance = row[4];
      c.excess_kurtosis = row[5];
      // A row is id, k, bound, mean, variance and excess kurtosis, then k - 1 edges, then the
      // probabilities. With k = 4 the edges are row[6] to row[8] and the probabilities start at
      // row[9]. The probabilities take whatever is left, and check_draws compares their number
      // with k.
      c.edges.assign(row.begin() + 6, row.begin() + 6 + (c.k - 1));
      c.probabilities.assign(row.begin() + 6 + (c.k - 1), row.end());
      out[static_cast<int>(row[0])] = std::move(c);
    }
    return out;
  }();
  return cells;
}

// Chi-square of the draws against the cells, and the moment checks.
void check_draws(int id, const std::vector<double>& x) {
  // A failed ASSERT here returns from check_draws only, so the calling test goes on to its next
  // case.
  const auto it = reference_cells().find(id);
  ASSERT_NE(it, reference_cells().end()) << "no reference cells for case " << id;
  const Cells& c = it->second;
  ASSERT_EQ(static_cast<int64_t>(c.probabilities.size()), c.k) << id;
  std::vector<int64_t> counts(static_cast<size_t>(c.k), 0);
  double sum = 0;
  for (double v : x) {
    // This has to come before the cell lookup: a NaN compares false with every edge, so
    // upper_bound would count it quietly in the last cell.
    ASSERT_TRUE(std::isfinite(v)) << "case " << id << " drew " << v;
    // The index is the number of edges not above v, so a value equal to an edge belongs to the
    // cell above it. With edges 1 and 2, the values 0.5, 1 and 2 go to cells 0, 1 and 2. For
    // integer-valued distributions this decides which cell a value on an edge joins.
    const auto cell = std::upper_bound(c.edges.begin(), c.edges.end(), v) - c.edges.begin();
    ++counts[static_cast<size_t>(cell)];
    sum += v;
  }
  const double n = static_cast<double>(x.size());
  double chi2 = 0;
  for (int64_t j = 0; j < c.k; ++j) {
    // A cell of probability 0.1 expects 100000 of the million draws; 100300 found there add 300 *
    // 300 / 100000 = 0.9 to the statistic.
    const double e = n * c.probabilities[static_cast<size_t>(j)];
    const double d = static_cast<double>(counts[static_cast<size_t>(j)]) - e;
    chi2 += d * d / e;
  }
  EXPECT_LT(chi2, c.bound) << "case " << id << ": chi-square with " << c.k - 1 << " df";

  const double mean = sum / n;
  // A second pass around the finished mean avoids subtracting two large, nearly equal sums.
  double ss = 0;
  for (double v : x) ss += (v - mean) * (v - mean);
  const double variance = ss / (n - 1);
  // The standard error of the mean needs a finite variance. The Cauchy distribution has none, so
  // only the cells can judge it.
  if (std::isfinite(c.variance)) {
    EXPECT_NEAR(mean, c.mean, 5 * std::sqrt(c.variance / n)) << "case " << id << " mean";
  }
  if (std::isfinite(c.excess_kurtosis)) {
    // The variance of a sample variance is about variance^2 * (excess kurtosis + 2) / n. For a
    // normal distribution the excess is 0, and the tolerance is 5 * sqrt(2e-6), about 0.7 percent
    // of the variance.
    EXPECT_NEAR(variance, c.variance, 5 * c.variance * std::sqrt((c.excess_kurtosis + 2) / n))
        << "case " << id << " variance";
  }
}

class VariateDistributions : public RngFixture {};

TEST_F(VariateDistributions, LibraryVariatesFollowTheirDistributions) {
  // The entries sum to 0.9, so one draw in ten gives 4, the value after the last entry. The array
  // is static because the lambdas below capture nothing.
  static const double kTable[] = {0.2, 0.3, 0.4};
  const struct {
    int id;
    std::function<double(RngStream*)> draw;
  } cases[] = {
      {1, [](RngStream* s) { return rng_normal_variates(s); }},
      {2, [](RngStream* s) { return rng_cauchy_variate(s); }},
      {3, [](RngStream* s) { return rng_gamma_variate(0.3, s); }},
      {4, [](RngStream* s) { return rng_gamma_variate(1.0, s); }},
      {5, [](RngStream* s) { return rng_gamma_variate(2.5, s); }},
      {6, [](RngStream* s) { return rng_gamma_variate(40.0, s); }},
      {7, [](RngStream* s) { return rng_beta_variate(0.4, 0.6, s); }},
      {8, [](RngStream* s) { return rng_beta_variate(2.0, 3.5, s); }},
      {9, [](RngStream* s) { return rng_beta_variate(3.5, 2.0, s); }},
      {10, [](RngStream* s) { return rng_beta_variate(0.5, 4.0, s); }},
      {11, [](RngStream* s) { return rng_beta_variate(4.0, 0.5, s); }},
      {12, [](RngStream* s) { return rng_beta_variate(2.0, 1.0, s); }},
      {13, [](RngStream* s) { return rng_beta_variate(1.0, 3.0, s); }},
      {14, [](RngStream* s) { return rng_inverse_gaussian_variate(2.0, 1.5, s); }},
      {15, [](RngStream* s) { return rng_inverse_gaussian_variate(0.5, 3.0, s); }},
      {16, [](RngStream* s) { return rng_uniform_variates(s); }},
      {20, [](RngStream* s) { return rng_poisson_variate(0.6, s); }},
      {21, [](RngStream* s) { return rng_poisson_variate(7.5, s); }},
      {22, [](RngStream* s) { return rng_poisson_variate(8.0, s); }},
      {23, [](RngStream* s) { return rng_poisson_variate(20.5, s); }},
      {24, [](RngStream* s) { return rng_poisson_variate(84.9, s); }},
      {25, [](RngStream* s) { return rng_poisson_variate(85.0, s); }},
      {26, [](RngStream* s) { return rng_poisson_variate(400.0, s); }},
      {27, [](RngStream* s) { return rng_binomial_variate(300, 0.5, s); }},
      {28, [](RngStream* s) { return rng_binomial_variate(301, 0.5, s); }},
      {29, [](RngStream* s) { return rng_binomial_variate(40, 0.8, s); }},
      {30, [](RngStream* s) { return rng_binomial_variate(5000, 0.9999, s); }},
      {31, [](RngStream* s) { return rng_binomial_variate(1000, 0.003, s); }},
      {32, [](RngStream* s) { return rng_discrete_variate(3, kTable, s); }},
  };
  for (const auto& c : cases) {
    // A fresh stream seeded from the id makes each case independent of the others: adding or
    // moving a case leaves the draws of the rest alone.
    rng_test::SeededStream s(static_cast<uint64_t>(20261214 + c.id));
    std::vector<double> x(kDraws);
    for (double& v : x) v = c.draw(s);
    check_draws(c.id, x);
  }
}

// Ids that also occur in the test above are checked against the same cells, so the library routine
// and the sampler fill must both follow one distribution.
TEST_F(VariateDistributions, SamplersFollowTheirDistributionsThroughTheirArrayFills) {
  static const double kTable[] = {0.2, 0.3, 0.4};
  const struct {
    int id;
    // Each fill is called through the function table in the block, not by its own name, which
    // tests the table entries as well.
    std::function<int32_t(const RngSamplerTable&, RngStream*)> fill;
  } cases[] = {
      {40, [](const RngSamplerTable& t, RngStream* s) { return t.fill_chisquare(s, 3.7); }},
      {41, [](const RngSamplerTable& t, RngStream* s) { return t.fill_t(s, 4.5); }},
      {42, [](const RngSamplerTable& t, RngStream* s) { return t.fill_t(s, 0.5); }},
      {43, [](const RngSamplerTable& t, RngStream* s) { return t.fill_f(s, 3.0, 7.5); }},
      {44, [](const RngSamplerTable& t, RngStream* s) { return t.fill_weibull(s, 1.7, 2.5); }},
      {45, [](const RngSamplerTable& t, RngStream* s) { return t.fill_triangle(s, 0.3); }},
      {46, [](const RngSamplerTable& t, RngStream* s) { return t.fill_lognormal(s); }},
      {47, [](const RngSamplerTable& t, RngStream* s) { return t.fill_exponential(s); }},
      {48, [](const RngSamplerTable& t, RngStream* s) { return t.fill_erlang(s, 3); }},
      {49, [](const RngSamplerTable& t, RngStream* s) { return t.fill_gamma(s, 0.7); }},
      {50, [](const RngSamplerTable& t, RngStream* s) { return t.fill_beta(s, 0.8, 0.3); }},
      {51, [](const RngSamplerTable& t, RngStream* s) { return t.fill_f(s, 0.6, 2.4); }},
      {1, [](const RngSamplerTable& t, RngStream* s) { return t.fill_normal(s); }},
      {2, [](const RngSamplerTable& t, RngStream* s) { return t.fill_cauchy(s); }},
      {16, [](const RngSamplerTable& t, RngStream* s) { return t.fill_uniform(s); }},
      {60, [](const RngSamplerTable& t, RngStream* s) { return t.fill_geometric(s, 0.3); }},
      {61, [](const RngSamplerTable& t, RngStream* s) { return t.fill_geometric(s, 0.0005); }},
      {62,
       [](const RngSamplerTable& t, RngStream* s) { return t.fill_hypergeometric(s, 50, 20, 10); }},
      {63, [](const RngSamplerTable& t, RngStream* s) { return t.fill_negbinomial(s, 0.4, 2.5); }},
      {64, [](const RngSamplerTable& t, RngStream* s) { return t.fill_bernoulli(s, 0.3); }},
      {65, [](const RngSamplerTable& t, RngStream* s) { return t.fill_binomial(s, 2000, 0.3); }},
      {66, [](const RngSamplerTable& t, RngStream* s) { return t.fill_poisson(s, 3.2); }},
      {25, [](const RngSamplerTable& t, RngStream* s) { return t.fill_poisson(s, 85.0); }},
      {10, [](const RngSamplerTable& t, RngStream* s) { return t.fill_beta(s, 0.5, 4.0); }},
      {32, [](const RngSamplerTable& t, RngStream* s) { return t.fill_table(s, 3, kTable); }},
  };
  std::vector<double> x(kDraws);
  for (const auto& c : cases) {
    rng_test::SeededSamplers s(static_cast<double>(777 + c.id));
    // A fill takes its destination and count from the stream, not from arguments, so both must be
    // set before the call.
    s.block.stream.sampler_output = x.data();
    s.block.stream.sampler_count = kDraws;
    // Leaving the whole test is right here: after a fill that wrote nothing, x would still hold
    // the draws of the previous case.
    ASSERT_EQ(c.fill(s.block.table, s), 0) << c.id;
    check_draws(c.id, x);
  }
}

TEST_F(VariateDistributions, TweedieZeroMassMeanAndVariance) {
  const double power = 1.5, mean = 2.0, dispersion = 1.2;
  // The Poisson mean of the compound sum: 2^0.5 / (0.5 * 1.2) = 2.357, so about e^-2.357 = 9.5
  // percent of the draws must be zero.
  const double lambda = std::pow(mean, 2 - power) / ((2 - power) * dispersion);
  rng_test::SeededStream s(31);
  int64_t zeros = 0;
  double sum = 0, sum2 = 0, sum4 = 0;
  std::vector<double> x(kDraws);
  for (double& v : x) {
    v = rng_tweedie_variate(power, mean, dispersion, s, nullptr);
    // Exact comparison is meant: a count of zero gives exactly 0.0, not a small number.
    zeros += v == 0.0;
    sum += v;
  }
  const double n = static_cast<double>(kDraws);
  const double m = sum / n;
  for (double v : x) {
    sum2 += (v - m) * (v - m);
    // The fourth central moment is taken from the sample and gives the standard error of the
    // variance below, sqrt((m4 - v^2) / n).
    sum4 += std::pow(v - m, 4);
  }
  const double p0 = std::exp(-lambda);
  EXPECT_NEAR(zeros / n, p0, 5 * std::sqrt(p0 * (1 - p0) / n));
  const double variance = dispersion * std::pow(mean, power);  // phi mu^p
  EXPECT_NEAR(m, mean, 5 * std::sqrt(variance / n));
  const double v = sum2 / (n - 1);
  EXPECT_NEAR(v, variance, 5 * std::sqrt((sum4 / n - v * v) / n));
}

// The same seed draws the same values in both processor builds.
TEST_F(VariateDistributions, FixedSeedSequencesAreTheSameInBothProcessorBuilds) {
  if (qor::query_processor_features() == 0) {
    GTEST_SKIP() << "the processor has no AVX";
  }
  // The feature field is set before mcn_main runs, and both streams are made after it, so all the
  // draws of one call belong to one setting.
  auto draws = [&](bool avx) {
    session().host()->system->processor_features = avx ? kProcessorAvx : 0;
    mcn_main(session().host(), this);
    std::vector<double> out;
    rng_test::SeededStream s(8128);
    rng_test::SeededSamplers t(8128);
    for (int i = 0; i < 2000; ++i) {
      out.push_back(rng_normal_variates(s));
      // The alternating parameters take each routine through different methods: gamma shapes on
      // both sides of 1, Poisson means on both sides of 85, binomials with few and with many
      // trials.
      out.push_back(rng_gamma_variate(i % 2 ? 0.4 : 3.3, s));
      out.push_back(rng_beta_variate(i % 3 ? 0.7 : 2.5, 1.5, s));
      out.push_back(rng_poisson_variate(i % 2 ? 5.5 : 120.0, s));
      out.push_back(rng_binomial_variate(i % 2 ? 50 : 5000, 0.3, s));
      out.push_back(rng_sample_t(t, 3.5));
      out.push_back(rng_sample_negbinomial(t, 0.3, 1.5));
    }
    return out;
  };
  const std::vector<double> generic = draws(false);
  const std::vector<double> avx = draws(true);
  // The real features are put back before the first ASSERT below, since a failed one leaves the
  // test at once.
  session().host()->system->processor_features = qor::query_processor_features();
  mcn_main(session().host(), this);
  ASSERT_EQ(generic.size(), avx.size());
  for (size_t i = 0; i < generic.size(); ++i) {
    // Comparing bits tells 0.0 from -0.0 and lets a NaN equal itself, neither of which == does.
    ASSERT_EQ(std::bit_cast<uint64_t>(generic[i]), std::bit_cast<uint64_t>(avx[i])) << i;
  }
}

}  // namespace
