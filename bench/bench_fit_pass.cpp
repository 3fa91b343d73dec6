// The crossproduct data pass on 1e6 and 1e7 rows of a 50-column design:
// serial, and threaded on 2, 4 and 8 threads (two work records per thread,
// the automatic block size, and blocks of 4096 rows as a PERFORMANCE
// statement would ask), beside a STREAM-style triad (a = b + s c) that
// measures the machine's memory bandwidth in the same run, on one thread and
// on 8. The rows come from an in-memory matrix of 1e6 rows (read ten times
// over for 1e7), copied row by row by the calling thread as the pass's
// reading step; bytes_per_second counts the 400 bytes of each row read.
// BM_ReadingCeiling gives the pace of that reading alone, which bounds the
// threaded pass, since one thread does all reading.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "engine/fit/chunk_crossproducts.h"
#include "engine/fit/data_pass.h"
#include "host/services.h"
#include "numeric/packed_kernels.h"
#include "qorhost/platform_query.h"

namespace {

using bench::session;

constexpr int32_t kColumns = 50;
constexpr int64_t kStoredRows = 1000000;

const std::vector<double>& stored_rows() {
  static const std::vector<double> rows = [] {
    std::vector<double> r(static_cast<size_t>(kStoredRows * kColumns));
    for (double& v : r) v = bench::next_value();
    return r;
  }();
  return rows;
}

// The reading position: rows handed out, and the next stored row (it wraps
// to the first after the last).
struct Rows {
  int64_t total = 0;
  int64_t next = 0;
  const double* row = nullptr;
  const double* end = nullptr;
};

void rows_restart(void* context, bool) {
  auto* r = static_cast<Rows*>(context);
  r->next = 0;
  r->row = stored_rows().data();
  r->end = r->row + stored_rows().size();
}
bool rows_next(void* context, bool, double* x, double* h) {
  auto* r = static_cast<Rows*>(context);
  if (r->next >= r->total) return false;
  std::memcpy(x, r->row, sizeof(double) * kColumns);
  *h = 1.0;
  ++r->next;
  r->row += kColumns;
  if (r->row == r->end) r->row = stored_rows().data();
  return true;
}

void BM_DataPass(benchmark::State& state) {
  session();
  const int64_t n_rows = state.range(0);
  const int threads = static_cast<int>(state.range(1));
  const int32_t block_rows = static_cast<int32_t>(state.range(2));
  stored_rows();
  EngineContext ctx{};
  std::vector<ThreadWorkRecord> records(static_cast<size_t>(2 * threads));
  std::vector<ThreadWorkRecord*> pointers;
  for (size_t i = 0; i < records.size(); ++i) {
    records[i].index = static_cast<int32_t>(i);
    records[i].context = &ctx;
    pointers.push_back(&records[i]);
  }
  ThreadWorkSet set{};
  set.record_count = static_cast<int32_t>(records.size());
  set.records = pointers.data();
  set.block_rows = block_rows;
  const int64_t memory_kb = wqMemAmountGet();
  std::vector<double> C(kColumns * (kColumns + 1) / 2);
  Rows rows{n_rows, 0, nullptr, nullptr};
  FitRowSource source{&rows, &rows_restart, &rows_next};
  bool threaded = false;
  // One pass before the timing: the first touch of fresh memory in a process
  // can cost far more than the pass (a virtual machine backs the pages then).
  fit_crossproducts(&ctx, threads > 0 ? &set : nullptr, n_rows, memory_kb, kColumns, &source,
                    C.data());
  for (auto _ : state) {
    threaded = fit_crossproducts(&ctx, threads > 0 ? &set : nullptr, n_rows, memory_kb, kColumns,
                                 &source, C.data());
    benchmark::DoNotOptimize(C.data());
  }
  if (threads > 0 && !threaded) state.SkipWithError("the threaded set-up was refused");
  state.SetBytesProcessed(state.iterations() * n_rows * kColumns * 8);
  state.counters["rows_per_block"] = static_cast<double>(
      fit_pass_block_rows(block_rows, n_rows, set.record_count, kColumns, memory_kb));
}
BENCHMARK(BM_DataPass)
    ->ArgNames({"rows", "threads", "block"})
    ->ArgsProduct({{1000000, 10000000}, {0, 2, 4, 8}, {0, 4096}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The ceiling of the threaded pass's reading: the calling thread alone
// copies the rows, as the pass's reading step does, into blocks of the size
// the automatic rule gives 4 threads (8 work records) and that are not in
// the cache, with nothing accumulated. bytes_per_second counts the 400 bytes
// of each row.
void BM_ReadingCeiling(benchmark::State& state) {
  const int64_t n_rows = state.range(0);
  const int32_t records = 8;
  const int64_t block = fit_pass_block_rows(0, n_rows, records, kColumns, wqMemAmountGet());
  std::vector<std::vector<double>> blocks(records);
  for (auto& b : blocks) b.assign(static_cast<size_t>(block * kColumns), 0.0);
  std::vector<double> weights(static_cast<size_t>(block));
  Rows rows{n_rows, 0, nullptr, nullptr};
  for (auto _ : state) {
    rows_restart(&rows, true);
    for (int32_t k = 0;; k = (k + 1) % records) {
      double* at = blocks[static_cast<size_t>(k)].data();
      int64_t filled = 0;
      while (filled < block && rows_next(&rows, true, at, &weights[static_cast<size_t>(filled)])) {
        at += kColumns;
        ++filled;
      }
      if (filled < block) break;
    }
    benchmark::DoNotOptimize(blocks.data());
  }
  state.SetBytesProcessed(state.iterations() * n_rows * kColumns * 8);
}
BENCHMARK(BM_ReadingCeiling)
    ->ArgName("rows")
    ->Arg(1000000)
    ->Arg(10000000)
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// One summation chunk (256 rows of 50 columns, in cache) by the chunk kernel
// (its generic build and the processor's) and, beside it, by one packed
// rank-one update per row; dense rows, and sparse rows with 5 non-zero
// elements in 50 (an intercept, three classification effects of 12 levels
// and a continuous variable). bytes_per_second counts the 400 bytes of each
// row.
std::vector<double> chunk_rows(bool sparse) {
  std::vector<double> x(static_cast<size_t>(kFitPassChunkRows * kColumns), 0.0);
  for (int64_t r = 0; r < kFitPassChunkRows; ++r) {
    double* row = x.data() + r * kColumns;
    if (sparse) {
      row[0] = 1.0;
      for (int k = 1; k < 4; ++k) {
        row[k * 12 + static_cast<int>((bench::next_value() + 0.5) * 11.99)] = 1.0;
      }
      row[kColumns - 1] = bench::next_value();
    } else {
      for (int32_t j = 0; j < kColumns; ++j) row[j] = bench::next_value();
    }
  }
  return x;
}

void BM_ChunkKernel(benchmark::State& state) {
  auto& s = session();
  const bool sparse = state.range(0) != 0;
  // The generic build, or the processor's own.
  s.host()->system->processor_features = state.range(1) != 0 ? qor::query_processor_features() : 0;
  mcn_main(s.host(), &s);
  const auto x = chunk_rows(sparse);
  const std::vector<double> h(kFitPassChunkRows, 1.5);
  std::vector<double> P(kColumns * (kColumns + 1) / 2, 0.0);
  std::vector<double> work(static_cast<size_t>(fit_chunk_work_length(kColumns)));
  for (auto _ : state) {
    fit_chunk_crossproducts(x.data(), h.data(), kFitPassChunkRows, kColumns, P.data(), work.data());
    benchmark::DoNotOptimize(P.data());
  }
  s.host()->system->processor_features = qor::query_processor_features();
  mcn_main(s.host(), &s);
  state.SetBytesProcessed(state.iterations() * kFitPassChunkRows * kColumns * 8);
}
BENCHMARK(BM_ChunkKernel)->ArgNames({"sparse", "avx"})->ArgsProduct({{0, 1}, {0, 1}});

void BM_ChunkRowUpdates(benchmark::State& state) {
  session();
  const bool sparse = state.range(0) != 0;
  const auto x = chunk_rows(sparse);
  std::vector<double> P(kColumns * (kColumns + 1) / 2, 0.0);
  for (auto _ : state) {
    for (int64_t r = 0; r < kFitPassChunkRows; ++r) {
      packed_rank1_update(x.data() + r * kColumns, kColumns, 1.5, P.data());
    }
    benchmark::DoNotOptimize(P.data());
  }
  state.SetBytesProcessed(state.iterations() * kFitPassChunkRows * kColumns * 8);
}
BENCHMARK(BM_ChunkRowUpdates)->ArgName("sparse")->Arg(0)->Arg(1);

// a = b + s c over three arrays of 2^25 doubles (768 MiB), split evenly
// between the threads; 24 bytes per element moved.
void BM_Triad(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  const size_t n = size_t{1} << 25;
  static std::vector<double> a(n, 0.0), b(n, 1.0), c(n, 2.0);
  const double s = 3.0;
  auto part = [&](size_t lo, size_t hi) {
    for (size_t i = lo; i < hi; ++i) a[i] = b[i] + s * c[i];
  };
  for (auto _ : state) {
    std::vector<std::thread> team;
    const size_t step = n / static_cast<size_t>(threads);
    for (int t = 1; t < threads; ++t)
      team.emplace_back(part, step * t, t + 1 == threads ? n : step * (t + 1));
    part(0, threads == 1 ? n : step);
    for (auto& t : team) t.join();
    benchmark::DoNotOptimize(a.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(n) * 24);
}
BENCHMARK(BM_Triad)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
