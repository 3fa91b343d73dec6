// Packed Cholesky and the packed symmetric eigen-decomposition beside LAPACK
// (the packed-storage routines dpptrf and dspevd, and dsyevr on full
// storage), at orders 50, 200 and 800. Everything runs on one thread; the
// engine's kernels take the build the processor-feature word chooses.
//
// The row projection: one pass over n active rows of length n (the square
// set of rows of the column elimination) at n = 300, 1000 and 2000, serial
// and on 2 and 4 threads, beside a STREAM-style triad a = b + s c over as
// many elements; items are the elements of the rows (of a for the triad).
// The pass's result is checked once, bit for bit, against the projection
// written out (vec_dot, then vec_axpy_into, row after row).
#include <benchmark/benchmark.h>
#include <immintrin.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "bench/bench_support.h"
#include "engine/kernel/vector.h"
#include "numeric/cholesky.h"
#include "numeric/eigen.h"
#include "numeric/row_projection.h"
#include "numeric/vector_kernels.h"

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
    benchmark::DoNotOptimize(
        packed_eigen(n, copy.data(), values.data(), n, vectors.data(), w.data()));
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

// n rows of length n, all active, and a projection vector.
struct ProjectionProblem {
  int n;
  std::vector<double> block, vector;
  std::vector<double*> rows;
  std::vector<int32_t> flags;
  explicit ProjectionProblem(int order)
      : n(order), block(static_cast<size_t>(order) * order), vector(order), flags(order, 1) {
    for (double& x : block) x = bench::next_value();
    for (double& x : vector) x = bench::next_value();
    for (int i = 0; i < n; ++i) rows.push_back(block.data() + static_cast<size_t>(i) * n);
  }
  double divisor() const {
    double s = 0.0;
    for (double x : vector) s += x * x;
    return s;
  }
};

// The projection of every row as the pass defines it, one row after another.
void reference_pass(ProjectionProblem& p) {
  const double divisor = p.divisor();
  for (double* r : p.rows) {
    const double c = vec_dot(p.vector.data(), r, p.n) / divisor;
    if (std::fabs(c) > 0.0) {
      vec_axpy_into(r, r, p.vector.data(), p.n, -c);
    }
  }
}

// range(0): n; range(1): threads (1: no puddle, every pass on the calling thread).
void BM_RowProjection(benchmark::State& state) {
  session();
  const int n = static_cast<int>(state.range(0));
  const int threads = static_cast<int>(state.range(1));
  ProjectionProblem p(n), check = p;
  for (int i = 0; i < n; ++i) {
    check.rows[i] = check.block.data() + static_cast<size_t>(i) * n;
  }
  RowProjectionContext ctx{};
  ctx.thread_count = threads > 1 ? threads : 0;
  row_projection_setup(&ctx, p.flags.data(), n, p.rows.data(), 0.0);
  ctx.projection.vector = p.vector.data();
  ctx.projection.divisor = p.divisor();
  row_projection_pass(&ctx);
  reference_pass(check);
  if (std::memcmp(p.block.data(), check.block.data(), p.block.size() * 8) != 0) {
    state.SkipWithError("the pass differs from the projection written out");
  }
  for (auto _ : state) {
    row_projection_pass(&ctx);
    benchmark::DoNotOptimize(p.block.data());
  }
  puddle_destroy(&ctx.handle);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n) * n);
}

// The triad in 256-bit lanes, so that it is vector code at any optimisation.
__attribute__((target("avx"))) void triad(double* a, const double* b, const double* c,
                                          double scalar, int64_t n) {
  const __m256d s = _mm256_set1_pd(scalar);
  int64_t i = 0;
  for (; i + 4 <= n; i += 4) {
    _mm256_storeu_pd(
        a + i, _mm256_add_pd(_mm256_loadu_pd(b + i), _mm256_mul_pd(s, _mm256_loadu_pd(c + i))));
  }
  for (; i < n; ++i) {
    a[i] = b[i] + scalar * c[i];
  }
}

void BM_StreamTriad(benchmark::State& state) {
  const int64_t n = state.range(0) * state.range(0);
  std::vector<double> a(n), b(n, 1.0), c(n, 2.0);
  for (auto _ : state) {
    triad(a.data(), b.data(), c.data(), 3.0, n);
    benchmark::DoNotOptimize(a.data());
  }
  state.SetItemsProcessed(state.iterations() * n);
}

}  // namespace

BENCHMARK(BM_RowProjection)
    ->ArgsProduct({{300, 1000, 2000}, {1, 2, 4}})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK(BM_StreamTriad)->Arg(300)->Arg(1000)->Arg(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PackedCholesky)->Arg(50)->Arg(200)->Arg(800)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LapackPackedCholesky)->Arg(50)->Arg(200)->Arg(800)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PackedEigen)->Arg(50)->Arg(200)->Arg(800)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LapackPackedEigen)->Arg(50)->Arg(200)->Arg(800)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LapackFullEigenRrr)->Arg(50)->Arg(200)->Arg(800)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
