// The effect plot of bench_korvel's model y = A B A*B C x (1e6 rows): PROC
// KORVEL fits it alone, then with `effectplot fit(x=x) / clm cli obs;`
// (PhantomObs with one row per observation, PhantomFit with the 200-point
// grid); the difference of the two is the effect plot's cost. R's side,
// timed in the same run when Rscript is installed
// (bench/reference/effectplot_timing.R): read.csv of the data set plus
// predict(fit, newdata, interval = "prediction") at the observations and at
// the 200 grid points, the fit itself left out of its time.
//
// Counters: rows per second, the peak resident memory of the commands run
// so far (MaxRSS_MB).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/bench_support.h"
#include "bench/command_timing.h"

namespace {

namespace fs = std::filesystem;

fs::path bench_dir() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / "kelvorin_bench_effectplot";
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

void korvel_step(benchmark::State& state, bool plot) {
  const int64_t n = state.range(0);
  const std::string name = bench::korvel_data_set(bench_dir(), n);
  const fs::path program = bench_dir() / (name + (plot ? "_plot.qor" : "_fit.qor"));
  std::ofstream(program) << "proc korvel data=bench." << name
                         << "; class A B C; model y = A B A*B C x;\n"
                         << (plot ? "effectplot fit(x=x) / clm cli obs;\n" : "") << "run;\n";
  const std::string command = std::string(KELVORIN_QOR_BINARY) +
                              " --library BENCH=" + bench_dir().string() + " " + program.string() +
                              " >/dev/null 2>&1";
  if (!bench::time_command(state, command, 0, "the qor program failed")) return;
  state.counters["MaxRSS_MB"] = bench::children_max_rss_mb();
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_KorvelFitOnly(benchmark::State& state) { korvel_step(state, false); }
void BM_KorvelFitAndEffectPlot(benchmark::State& state) { korvel_step(state, true); }

// R reports the seconds of its reading and predicting; they are the
// iteration's time.
void BM_RReadAndPredict(benchmark::State& state) {
  if (std::system("command -v Rscript >/dev/null 2>&1") != 0) {
    state.SkipWithError("Rscript is not installed");
    return;
  }
  const int64_t n = state.range(0);
  const std::string name = bench::korvel_data_set(bench_dir(), n);
  const std::string command = "Rscript " + std::string(KELVORIN_BENCH_REFERENCE_DIR) +
                              "/effectplot_timing.R " + (bench_dir() / (name + ".csv")).string() +
                              " 2>/dev/null";
  for (auto _ : state) {
    FILE* pipe = popen(command.c_str(), "r");
    double seconds = -1.0;
    if (pipe == nullptr || std::fscanf(pipe, "%lf", &seconds) != 1) seconds = -1.0;
    if (pipe != nullptr && pclose(pipe) != 0) seconds = -1.0;
    if (seconds < 0) {
      state.SkipWithError("the R script failed");
      return;
    }
    state.SetIterationTime(seconds);
  }
  state.SetItemsProcessed(state.iterations() * n);
}

#define EFFECTPLOT_BENCH(fn) \
  BENCHMARK(fn)->Arg(1000000)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond)
EFFECTPLOT_BENCH(BM_KorvelFitOnly);
EFFECTPLOT_BENCH(BM_KorvelFitAndEffectPlot);
EFFECTPLOT_BENCH(BM_RReadAndPredict);

}  // namespace

BENCHMARK_MAIN();
