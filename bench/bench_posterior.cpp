// Posterior summaries of long chains: percentiles with the equal-tail
// interval, the effective sample size and the Geweke diagnostic of 1e6 draws
// per parameter (AR(1) chains, phi = 0.5), per parameter and for 50
// parameters; and the kernels underneath (selection, the spectral density at
// zero, the autocorrelations). The same workload in R coda is timed by
// bench/reference/coda_timing.R; every summary of one parameter
// (BM_AllSummariesPerParameter) is timed beside coda, in the same run, by
// bench/reference/posterior_beside_coda.sh.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "bench/bench_support.h"
#include "posterior/autocorrelation.h"
#include "posterior/mcmc_summary.h"
#include "posterior/order_statistics.h"
#include "posterior/spectrum_zero.h"

namespace {

constexpr int32_t kDraws = 1000000;

// An AR(1) chain with phi = 0.5 from the shared generator (uniform noise).
void fill_chain(std::vector<double>& x) {
  double v = 0.0;
  for (double& e : x) {
    v = 0.5 * v + bench::next_value();
    e = v;
  }
}

// Percentiles with the equal-tail interval, mean and standard deviation,
// ESS and Geweke; with `all` also the HPD interval, MCSE, Heidelberger-Welch
// and Raftery-Lewis.
McmcSummaryContext* summary_context(int32_t n, bool all = false) {
  bench::session();
  static double perc[5] = {0.025, 0.25, 0.5, 0.75, 0.975};
  McmcSummaryContext* ctx = nullptr;
  const double nan = std::nan("");
  const int32_t more = all ? 1 : 0;
  zmcmssc(&ctx, nullptr, n, 1, more, 0, 0, nullptr, 0, 1, perc, 5, nullptr, 0, 5, more, nullptr, 0,
          1, 0, 1, nan, nan, nan, more, nan, nan, nan, more, nan, nan, nan, nan, 0);
  return ctx;
}

// The summaries of one parameter's chain, again and again.
void summarise_one_chain(benchmark::State& state, bool all) {
  McmcSummaryContext* ctx = summary_context(kDraws, all);
  std::vector<double> chain(kDraws);
  fill_chain(chain);
  for (auto _ : state) {
    std::copy(chain.begin(), chain.end(), ctx->sample);
    benchmark::DoNotOptimize(mcmc_summary_compute(ctx));
  }
  mcmc_summary_free(ctx);
}

void BM_SummaryPerParameter(benchmark::State& state) { summarise_one_chain(state, false); }
BENCHMARK(BM_SummaryPerParameter)->Unit(benchmark::kMillisecond);

void BM_Summary50Parameters(benchmark::State& state) {
  McmcSummaryContext* ctx = summary_context(kDraws);
  std::vector<double> chain(kDraws);
  for (auto _ : state) {
    for (int p = 0; p < 50; ++p) {
      state.PauseTiming();
      fill_chain(chain);
      state.ResumeTiming();
      std::copy(chain.begin(), chain.end(), ctx->sample);
      benchmark::DoNotOptimize(mcmc_summary_compute(ctx));
    }
  }
  mcmc_summary_free(ctx);
}
BENCHMARK(BM_Summary50Parameters)->Unit(benchmark::kMillisecond)->Iterations(1);

// Every summary of one parameter: mean and standard deviation, the five
// percentiles with the 95% equal-tail interval, the 95% HPD interval, ESS,
// MCSE, Geweke, Heidelberger-Welch and Raftery-Lewis (defaults), as timed
// for coda's summary, HPDinterval, effectiveSize, geweke.diag, heidel.diag
// and raftery.diag by bench/reference/coda_all_summaries.R.
void BM_AllSummariesPerParameter(benchmark::State& state) { summarise_one_chain(state, true); }
BENCHMARK(BM_AllSummariesPerParameter)->Unit(benchmark::kMillisecond);

void BM_SelectFivePercentiles(benchmark::State& state) {
  std::vector<double> chain(kDraws), work(kDraws);
  fill_chain(chain);
  const double ranks[7] = {24999, 25000, 249999, 499999, 749999, 974999, 975000};
  double lo[7], up[7];
  for (auto _ : state) {
    std::copy(chain.begin(), chain.end(), work.begin());
    benchmark::DoNotOptimize(
        selectOrderStats(kDraws, work.data(), nullptr, 7, ranks, lo, up, nullptr, 0, nullptr));
  }
}
BENCHMARK(BM_SelectFivePercentiles)->Unit(benchmark::kMillisecond);

void BM_Autocorrelations500Lags(benchmark::State& state) {
  bench::session();  // the processor-feature word chooses the build
  std::vector<double> chain(kDraws), work(kDraws), cov(501), acf(501), se(502);
  std::vector<int32_t> pairs(501);
  fill_chain(chain);
  for (auto _ : state) {
    std::copy(chain.begin(), chain.end(), work.begin());
    double mean = 0;
    benchmark::DoNotOptimize(autocorrelations(work.data(), kDraws, 500, &mean, cov.data(),
                                              pairs.data(), acf.data(), se.data()));
  }
}
BENCHMARK(BM_Autocorrelations500Lags)->Unit(benchmark::kMillisecond);

void BM_SpectrumAtZero(benchmark::State& state) {
  const int32_t n = static_cast<int32_t>(state.range(0));
  std::vector<double> chain(n), w1(n), w2(n);
  fill_chain(chain);
  double r = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(spectrum_at_zero(chain.data(), n, 1, w1.data(), w2.data(), &r));
  }
}
BENCHMARK(BM_SpectrumAtZero)->Arg(200)->Arg(500000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
