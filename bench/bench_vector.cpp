// Dot products: the engine's vec_dot and both builds of packed_row_dot against
// a plain loop and the BLAS ddot, for n = 16 .. 4096. The counter ns/elem is
// the time per element of the vector.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "engine/kernel/vector.h"

// Measures the time per vector element of several dot product routines on pseudo-random data. Each
// benchmark fills its vectors before the timed loop from fixed seeds, so the plain loop, the
// engine routine and the BLAS one work on the same two vectors at a given length. The size helpers
// supply the arguments that the benchmarks read back through state.range.
extern "C" double ddot_(const int* n, const double* x, const int* incx, const double* y,
                        const int* incy);

namespace {

std::vector<double> random_vector(size_t n, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> v(n);
  for (double& x : v) x = u(rng);
  return v;
}

void per_element(benchmark::State& state, int64_t n) {
  // The rate flag multiplies the value by the iterations and divides by the time, and the invert
  // flag takes the reciprocal. With n = 16 and 8 ns an iteration, 16e-9 / 8e-9 = 2 becomes 0.5.
  state.counters["ns/elem"] = benchmark::Counter(
      static_cast<double>(n) * 1e-9,
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_PlainLoop(benchmark::State& state) {
  const int64_t n = state.range(0);
  const auto x = random_vector(static_cast<size_t>(n), 1);
  const auto y = random_vector(static_cast<size_t>(n), 2);
  for (auto _ : state) {
    double s = 0;
    for (int64_t i = 0; i < n; ++i) s += x[static_cast<size_t>(i)] * y[static_cast<size_t>(i)];
    // Without a use of s the compiler could drop the whole loop.
    benchmark::DoNotOptimize(s);
  }
  per_element(state, n);
}

void BM_VecDot(benchmark::State& state) {
  const int64_t n = state.range(0);
  const auto x = random_vector(static_cast<size_t>(n), 1);
  const auto y = random_vector(static_cast<size_t>(n), 2);
  for (auto _ : state) {
    benchmark::DoNotOptimize(vec_dot(x.data(), y.data(), n));
  }
  per_element(state, n);
}

void BM_BlasDdot(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const auto x = random_vector(static_cast<size_t>(n), 1);
  const auto y = random_vector(static_cast<size_t>(n), 2);
  // The Fortran interface takes its arguments by address, so the stride needs a variable.
  const int one = 1;
  for (auto _ : state) {
    benchmark::DoNotOptimize(ddot_(&n, x.data(), &one, y.data(), &one));
  }
  per_element(state, n);
}

// Row k of a packed matrix of order n: k = n - 1 reads the whole row
// contiguously; k = n / 2 half contiguously and half down a column.
template <double (*Dot)(const double*, int64_t, const double*, int64_t)>
void BM_PackedRow(benchmark::State& state) {
  const int64_t n = state.range(0);
  const int64_t k = state.range(1) == 0 ? n - 1 : n / 2;
  const auto packed = random_vector(static_cast<size_t>(n * (n + 1) / 2), 3);
  const auto v = random_vector(static_cast<size_t>(n), 4);
  // Rows 0 to k - 1 fill k (k + 1) / 2 entries. For n = 16, row 15 starts at 120 and ends with the
  // last of the 136 entries; row 8 starts at 36.
  const double* row = packed.data() + k * (k + 1) / 2;
  for (auto _ : state) {
    benchmark::DoNotOptimize(Dot(row, k, v.data(), n));
  }
  per_element(state, n);
}

void sizes(benchmark::internal::Benchmark* b) { b->RangeMultiplier(4)->Range(16, 4096); }
// The order of the two arguments must match range(0) and range(1) in BM_PackedRow, where 0 selects
// the last row and 1 the middle one.
void packed_sizes(benchmark::internal::Benchmark* b) {
  for (int64_t n = 16; n <= 4096; n *= 4) {
    b->Args({n, 0});
    b->Args({n, 1});
  }
  b->ArgNames({"n", "half_column"});
}

}  // namespace

BENCHMARK(BM_PlainLoop)->Apply(sizes);
BENCHMARK(BM_VecDot)->Apply(sizes);
BENCHMARK(BM_BlasDdot)->Apply(sizes);
BENCHMARK(BM_PackedRow<packed_row_dot_generic>)->Name("BM_PackedRowGeneric")->Apply(packed_sizes);
BENCHMARK(BM_PackedRow<packed_row_dot_avx>)->Name("BM_PackedRowAvx")->Apply(packed_sizes);

BENCHMARK_MAIN();
