// The packed sweep of a whole positive definite matrix (every pivot, by the
// stepwise sweep) at orders 250, 500, 1000 and 2000: serial (each step through
// the host's sweep service) and threaded on 2, 4 and 8 processors, beside
// LAPACK's packed Cholesky inverse (dpptrf then dpptri) of the same matrix.
// The items processed are the packed elements of the matrix.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "numeric/sweep.h"
#include "numeric/sweep_threaded.h"

extern "C" {
void dpptrf_(const char* uplo, const int* n, double* ap, int* info);
void dpptri_(const char* uplo, const int* n, double* ap, int* info);
}

namespace {

using bench::session;

// range(0): order; range(1): processors (1 serial).
void BM_PackedSweep(benchmark::State& state) {
  session();
  const int n = static_cast<int>(state.range(0));
  const int cpus = static_cast<int>(state.range(1));
  const std::vector<double> a = bench::packed_matrix(n, true);
  std::vector<double> copy(a.size()), work(n);
  std::string marks(static_cast<size_t>(n), '0');
  SweepThreads threads{};
  if (cpus > 1) {
    sweep_threads_setup(cpus, n, 0, 1, &threads);
  }
  for (auto _ : state) {
    copy = a;
    const int32_t swept =
        sweep_packed_stepwise(copy.data(), 0, n - 1, n, marks.data(), nullptr, work.data(), 0.0,
                              nullptr, "0", cpus > 1 ? &threads : nullptr, 1);
    if (swept != n) {
      state.SkipWithError("not every pivot was swept");
    }
    benchmark::DoNotOptimize(copy.data());
  }
  if (cpus > 1) {
    sweep_threads_free(&threads);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(a.size()));
}

void BM_LapackPackedInverse(benchmark::State& state) {
  session();
  const int n = static_cast<int>(state.range(0));
  const std::vector<double> a = bench::packed_matrix(n, true);
  std::vector<double> copy(a.size());
  for (auto _ : state) {
    copy = a;
    int info = 0;
    dpptrf_("U", &n, copy.data(), &info);
    dpptri_("U", &n, copy.data(), &info);
    if (info != 0) {
      state.SkipWithError("dpptri failed");
    }
    benchmark::DoNotOptimize(copy.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(a.size()));
}

void sweep_args(benchmark::internal::Benchmark* b) {
  for (int n : {250, 500, 1000, 2000}) {
    for (int cpus : {1, 2, 4, 8}) {
      b->Args({n, cpus});
    }
  }
}

}  // namespace

BENCHMARK(BM_PackedSweep)->Apply(sweep_args)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LapackPackedInverse)
    ->Arg(250)
    ->Arg(500)
    ->Arg(1000)
    ->Arg(2000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
