// Normal distribution function and quantile, log-gamma and digamma, in ns per
// call, beside the C library's erfc and lgamma on the same arguments.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "numeric/gamma_functions.h"
#include "numeric/normal.h"

namespace {

// A fixed spread of arguments so every range of each routine is visited.
std::vector<double> spread(double from, double to, int n) {
  std::vector<double> v;
  for (int i = 0; i < n; ++i) {
    // Takes the midpoint of each of n equal cells, so neither end is hit: from -9 to 9 with n =
    // 1024 the first value is about -8.991 and the last 8.991.
    v.push_back(from + (to - from) * (i + 0.5) / n);
  }
  return v;
}

template <typename F>
void run(benchmark::State& state, const std::vector<double>& xs, F f) {
  // Each iteration makes one call, wrapping to the start after the last argument; xs must not be
  // empty.
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(f(xs[i]));
    i = (i + 1 == xs.size()) ? 0 : i + 1;
  }
}

const std::vector<double> kNormalArgs = spread(-9.0, 9.0, 1024);
// The smallest probability here is about 4.9e-4, half a cell above the lower end, so the far tail
// needs its own list.
const std::vector<double> kProbabilities = spread(1e-6, 1.0 - 1e-6, 1024);
const std::vector<double> kTailProbabilities = [] {
  std::vector<double> v;
  // Spreads the exponents evenly, not the probabilities, so that each decade gets an equal share;
  // even the smallest, near 1e-300, is still a normal double.
  for (double e : spread(-300.0, -16.5, 1024)) {
    v.push_back(std::pow(10.0, e));
  }
  return v;
}();
const std::vector<double> kGammaArgs = spread(0.05, 40.0, 1024);

void NormalCdf(benchmark::State& s) { run(s, kNormalArgs, prob_normal_cdf); }
void LibcErfcOfNormal(benchmark::State& s) {
  // Phi(x) = erfc(-x / sqrt(2)) / 2; the constant is 1 / sqrt(2).
  run(s, kNormalArgs, [](double x) { return 0.5 * std::erfc(-x * 0.7071067811865476); });
}
void NormalQuantile(benchmark::State& s) { run(s, kProbabilities, prob_normal_quantile); }
void NormalQuantileBelowOneEMinus16(benchmark::State& s) {
  run(s, kTailProbabilities, prob_normal_quantile);
}
void LogGamma(benchmark::State& s) { run(s, kGammaArgs, log_gamma); }
void LibcLgamma(benchmark::State& s) {
  run(s, kGammaArgs, [](double x) { return std::lgamma(x); });
}
void Digamma(benchmark::State& s) {
  // Adapts digamma, which returns its result through a pointer, to the value that run expects.
  run(s, kGammaArgs, [](double x) {
    double out;
    digamma(x, &out);
    return out;
  });
}

BENCHMARK(NormalCdf);
BENCHMARK(LibcErfcOfNormal);
BENCHMARK(NormalQuantile);
BENCHMARK(NormalQuantileBelowOneEMinus16);
BENCHMARK(LogGamma);
BENCHMARK(LibcLgamma);
BENCHMARK(Digamma);

}  // namespace

BENCHMARK_MAIN();
