// The packed sweep of a whole positive definite matrix (every pivot, by the
// stepwise sweep) at orders 250, 500, 1000 and 2000: serial (each step through
// the host's sweep service) and threaded on 2, 4 and 8 processors, beside
// LAPACK's packed Cholesky inverse (dpptrf then dpptri) of the same matrix,
// and beside a bare team of threads: the same pivot search, step preparation
// and row kernel, its threads started once and handed each step by a spin on
// one step counter, the calling thread taking the first range. The threaded
// sweep's speed-up over the serial one is to be compared with the bare
// team's. The items processed are the packed elements of the matrix.
//
// Every sweep's result is checked once, bit for bit, against the plain
// definition of the sweep step written out below (one element at a time).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "engine/kernel/cpu.h"
#include "numeric/sweep.h"
#include "numeric/sweep_threaded.h"

extern "C" {
void dpptrf_(const char* uplo, const int* n, double* ap, int* info);
void dpptri_(const char* uplo, const int* n, double* ap, int* info);
}

namespace {

using bench::session;

inline int64_t row_start(int64_t i) { return i * (i + 1) / 2; }

// The pivot of the stepwise sweep with tolerance 0, no reference diagonal:
// the largest remaining diagonal, later ones winning only by more than the
// sweep's margin.
int32_t next_pivot(const double* a, const std::string& marks, int32_t n) {
  double running = 0.0;
  int32_t pivot = -1;
  for (int32_t i = 0; i < n; ++i) {
    if (marks[i] != '0') {
      continue;
    }
    const double value = a[row_start(i) + i];
    if (value > running) {
      pivot = i;
      running = value + 1.053671212772351e-08;
    }
  }
  return pivot;
}

// The sweep step by its definition, one element at a time, every element of
// an unswept matrix; the stepwise order of pivots.
std::vector<double> reference_sweep(std::vector<double> a, int32_t n) {
  std::string marks(static_cast<size_t>(n), '0');
  std::vector<double> w(n);
  for (int32_t p; (p = next_pivot(a.data(), marks, n)) >= 0;) {
    const int64_t kk = row_start(p);
    const double d = a[kk + p];
    const bool k_swept = marks[p] == '1';
    for (int64_t j = 0; j < p; ++j) {
      w[j] = a[kk + j];
    }
    w[p] = 0.0;
    for (int64_t i = p + 1; i < n; ++i) {
      const double v = a[row_start(i) + p];
      w[i] = (marks[i] == '1') == k_swept ? v : -v;
    }
    a[kk + p] = 1.0 / d;
    for (int64_t i = p + 1; i < n; ++i) {
      a[row_start(i) + p] /= d;
    }
    for (int64_t i = 0; i < n; ++i) {
      if (i == p) {
        continue;
      }
      double* row = a.data() + row_start(i);
      double m;
      if (i < p) {
        const double c = w[i] / d;
        m = (marks[i] == '1') == k_swept ? c : -c;
      } else {
        m = row[p];
      }
      for (int64_t j = 0; j <= i; ++j) {
        row[j] -= m * w[j];  // two roundings: no fused multiply-add in this build
      }
    }
    for (int64_t j = 0; j < p; ++j) {
      a[kk + j] = -(w[j] / d);
    }
    marks[p] = k_swept ? '0' : '1';
  }
  return a;
}

bool same_bits(const std::vector<double>& x, const std::vector<double>& y) {
  return x.size() == y.size() && std::memcmp(x.data(), y.data(), x.size() * 8) == 0;
}

// The matrix of each order and its reference result, made once.
struct Case {
  int n;
  std::vector<double> a, reference;
};
const Case& case_of(int n) {
  static std::vector<Case*> made;
  for (const Case* c : made) {
    if (c->n == n) {
      return *c;
    }
  }
  auto* c = new Case{n, bench::packed_matrix(n, true), {}};
  c->reference = reference_sweep(c->a, n);
  made.push_back(c);
  return *c;
}

// Waits spin with the processor's pause, and after a while give the
// processor away between looks.
inline void wait_a_little(uint32_t spins) {
  if (spins < 2000) {
    __builtin_ia32_pause();
  } else {
    std::this_thread::yield();
  }
}

// The bare team: cpus - 1 threads started once, each step opened by raising
// a step counter after the calling thread prepared it, joined by a count of
// finished ranges; the ranges are the threaded sweep's.
class BareTeam {
 public:
  BareTeam(int cpus, int n, const SweepThreads& layout) : n_(n) {
    for (int i = 0; i < cpus; ++i) {
      first_.push_back(layout.jobs[i].first_row);
      end_.push_back(layout.jobs[i].end_row);
    }
    w_.resize(n);
    v_.resize(n);
    for (int i = 1; i < cpus; ++i) {
      team_.emplace_back([this, i] {
        uint64_t seen = 0;
        for (;;) {
          uint64_t s;
          for (uint32_t spins = 0; (s = step_.load(std::memory_order_acquire)) == seen; ++spins) {
            wait_a_little(spins);
          }
          if (s == kStop) {
            return;
          }
          seen = s;
          rows(i);
          done_.fetch_add(1, std::memory_order_release);
        }
      });
    }
  }
  ~BareTeam() {
    step_.store(kStop, std::memory_order_release);
    for (std::thread& t : team_) {
      t.join();
    }
  }

  void sweep(double* a, std::string& marks) {
    a_ = a;
    for (int32_t p; (p = next_pivot(a, marks, n_)) >= 0;) {
      step(p, marks);
    }
  }

 private:
  static constexpr uint64_t kStop = ~uint64_t{0};

  void rows(int r) {
    auto update = cpu_use_avx() ? &sweep_row_update_avx : &sweep_row_update_generic;
    for (int64_t i = first_[r]; i < end_[r]; ++i) {
      if (i != k_) {
        update(a_ + row_start(i), w_.data(), v_[i], i + 1);
      }
    }
  }

  void step(int32_t k, std::string& marks) {
    double* a = a_;
    const int64_t kk = row_start(k);
    const double d = a[kk + k];
    a[kk + k] = 1.0 / d;
    const bool k_swept = marks[k] == '1';
    marks[k] = k_swept ? '0' : '1';
    for (int64_t j = 0; j < k; ++j) {
      const double x = a[kk + j];
      w_[j] = x;
      const double c = x / d;
      v_[j] = (marks[j] == '1') == k_swept ? c : -c;
      a[kk + j] = -c;
    }
    w_[k] = 0.0;
    for (int64_t i = k + 1; i < n_; ++i) {
      double& x = a[row_start(i) + k];
      w_[i] = (marks[i] == '1') == k_swept ? x : -x;
      x /= d;
      v_[i] = x;
    }
    k_ = k;
    done_.store(0, std::memory_order_relaxed);
    step_.fetch_add(1, std::memory_order_release);
    rows(0);
    for (uint32_t spins = 0; done_.load(std::memory_order_acquire) < static_cast<int>(team_.size());
         ++spins) {
      wait_a_little(spins);
    }
  }

  int n_;
  std::vector<int32_t> first_, end_;
  std::vector<double> w_, v_;
  double* a_ = nullptr;
  int64_t k_ = 0;
  alignas(64) std::atomic<uint64_t> step_{0};
  alignas(64) std::atomic<int> done_{0};
  std::vector<std::thread> team_;
};

// range(0): order; range(1): processors (1 serial).
void BM_PackedSweep(benchmark::State& state) {
  session();
  const int n = static_cast<int>(state.range(0));
  const int cpus = static_cast<int>(state.range(1));
  const std::vector<double>& a = case_of(n).a;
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
  if (!same_bits(copy, case_of(n).reference)) {
    state.SkipWithError("the result differs from the sweep's definition");
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(a.size()));
}

// range(0): order; range(1): threads of the team, the calling thread included.
void BM_BareTeamSweep(benchmark::State& state) {
  session();
  const int n = static_cast<int>(state.range(0));
  const int cpus = static_cast<int>(state.range(1));
  const std::vector<double>& a = case_of(n).a;
  std::vector<double> copy(a.size());
  std::string marks;
  SweepThreads layout{};
  sweep_threads_setup(cpus, n, 0, 1, &layout);
  {
    BareTeam team(cpus, n, layout);
    for (auto _ : state) {
      copy = a;
      marks.assign(static_cast<size_t>(n), '0');
      team.sweep(copy.data(), marks);
      benchmark::DoNotOptimize(copy.data());
    }
  }
  sweep_threads_free(&layout);
  if (!same_bits(copy, case_of(n).reference)) {
    state.SkipWithError("the result differs from the sweep's definition");
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(a.size()));
}

void BM_LapackPackedInverse(benchmark::State& state) {
  session();
  const int n = static_cast<int>(state.range(0));
  const std::vector<double>& a = case_of(n).a;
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
BENCHMARK(BM_BareTeamSweep)
    ->ArgsProduct({{250, 500, 1000, 2000}, {2, 4, 8}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_LapackPackedInverse)
    ->Arg(250)
    ->Arg(500)
    ->Arg(1000)
    ->Arg(2000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
