// Packed Cholesky and the packed symmetric eigen-decomposition beside LAPACK
// (the packed-storage routines dpptrf and dspevd, and dsyevr on full
// storage), at orders 50, 200 and 800. Everything runs on one thread; the
// engine's kernels take the build the processor-feature word chooses.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bench/bench_support.h"
#include "numeric/cholesky.h"
#include "numeric/eigen.h"

extern "C" {
void dpptrf_(const char* uplo, const int* n, double* ap, int* info);
void dspevd_(const char* jobz, const char* uplo, const int* n, double* ap, double* w, double* z,
             const int* ldz, double* work, const int* lwork, int* iwork, const int* liwork,
             int* info);
void dsyevr_(const char* jobz, const char* range, const char* uplo, const int* n, double* a,
             const int* lda, const double* vl, const double* vu, const int* il, const int* iu,
             const double* abstol, int* m, double* w, double* z, const int* ldz, int* isuppz,
             double* work, const int* lwork, int* iwork, const int* liwork, int* info);
}

namespace {

using bench::packed_matrix;
using bench::session;

void BM_PackedCholesky(benchmark::State& state) {
  session();
  const int n = static_cast<int>(state.range(0));
  const std::vector<double> a = packed_matrix(n, true);
  std::vector<double> work(a.size());
  for (auto _ : state) {
    work = a;
    for (int k = 0; k < n; ++k) {
      packed_cholesky(k, work.data(), 0.0);
    }
    benchmark::DoNotOptimize(work.data());
  }
}

void BM_LapackPackedCholesky(benchmark::State& state) {
  session();
  const int n = static_cast<int>(state.range(0));
  const std::vector<double> a = packed_matrix(n, true);
  std::vector<double> work(a.size());
  for (auto _ : state) {
    work = a;
    int info = 0;
    dpptrf_("U", &n, work.data(), &info);
    benchmark::DoNotOptimize(work.data());
  }
}

void BM_PackedEigen(benchmark::State& state) {
  session();
  const int n = static_cast<int>(state.range(0));
  const std::vector<double> a = packed_matrix(n, false);
  std::vector<double> copy(a.size()), values(n), vectors(static_cast<size_t>(n) * n),
      w(9 * static_cast<size_t>(n));
  for (auto _ : state) {
    copy = a;
    benchmark::DoNotOptimize(packed_eigen(n, copy.data(), values.data(), n, vectors.data(),
                                          w.data()));
  }
}

void BM_LapackPackedEigen(benchmark::State& state) {
  session();
  const int n = static_cast<int>(state.range(0));
  const std::vector<double> a = packed_matrix(n, false);
  std::vector<double> copy(a.size()), values(n), vectors(static_cast<size_t>(n) * n);
  const int lwork = 1 + 6 * n + n * n;
  const int liwork = 3 + 5 * n;
  std::vector<double> work(lwork);
  std::vector<int> iwork(liwork);
  for (auto _ : state) {
    copy = a;
    int info = 0;
    dspevd_("V", "U", &n, copy.data(), values.data(), vectors.data(), &n, work.data(), &lwork,
            iwork.data(), &liwork, &info);
    benchmark::DoNotOptimize(values.data());
  }
}

void BM_LapackFullEigenRrr(benchmark::State& state) {
  session();
  const int n = static_cast<int>(state.range(0));
  const std::vector<double> a = packed_matrix(n, false);
  std::vector<double> full(static_cast<size_t>(n) * n);
  size_t k = 0;
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j <= i; ++j, ++k) {
      full[static_cast<size_t>(i) * n + j] = full[static_cast<size_t>(j) * n + i] = a[k];
    }
  }
  std::vector<double> copy(full.size()), values(n), vectors(full.size());
  std::vector<int> isuppz(2 * static_cast<size_t>(n));
  const int lwork = 26 * n;
  const int liwork = 10 * n;
  std::vector<double> work(lwork);
  std::vector<int> iwork(liwork);
  const double zero = 0.0;
  const int none = 0;
  for (auto _ : state) {
    copy = full;
    int found = 0, info = 0;
    dsyevr_("V", "A", "U", &n, copy.data(), &n, &zero, &zero, &none, &none, &zero, &found,
            values.data(), vectors.data(), &n, isuppz.data(), work.data(), &lwork, iwork.data(),
            &liwork, &info);
    benchmark::DoNotOptimize(values.data());
  }
}

}  // namespace

BENCHMARK(BM_PackedCholesky)->Arg(50)->Arg(200)->Arg(800)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LapackPackedCholesky)->Arg(50)->Arg(200)->Arg(800)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PackedEigen)->Arg(50)->Arg(200)->Arg(800)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LapackPackedEigen)->Arg(50)->Arg(200)->Arg(800)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LapackFullEigenRrr)->Arg(50)->Arg(200)->Arg(800)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
