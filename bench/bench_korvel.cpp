// Fitting y = A*B + C + x (A 10, B 8, C 5 levels) on 1e5 and 1e6 rows with
// PROC KORVEL, from the CSV data set to the stored model, as the qor command
// runs it; beside it R's read.csv and lm on the same file, and data.table's
// fread and lm, timed in the same run when Rscript (and the data.table
// package) is installed (bench/reference/korvel_timing.R and
// korvel_timing_fread.R).
//
// A CLASS variable with a level per row (2e5 and 1e6 levels) is timed to the
// error that ends its step.
//
// Counters: rows per second, and the peak resident memory of the qor process
// (MaxRSS_MB) beside the data set's in-memory size (DataSet_MB: 8 bytes per
// numeric value and the width of each text column, per row).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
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
    fs::path d = fs::temp_directory_path() / "kelvorin_bench_korvel";
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

std::string data_set(int64_t n) { return bench::korvel_data_set(bench_dir(), n); }

// The qor command that runs a program on the benchmark's library, quietly.
std::string qor_command(const fs::path& program) {
  return std::string(KELVORIN_QOR_BINARY) + " --library BENCH=" + bench_dir().string() + " " +
         program.string() + " >/dev/null 2>&1";
}

// The data set of n rows whose CLASS variable A has n distinct levels.
std::string distinct_levels_data_set(int64_t n) {
  const std::string name = "levels" + std::to_string(n);
  const fs::path file = bench_dir() / (name + ".csv");
  if (!fs::exists(file)) {
    std::mt19937_64 rng(20261215);
    std::ofstream out(file);
    out << "A,y\n";
    char line[64];
    for (int64_t i = 0; i < n; ++i) {
      std::snprintf(line, sizeof line, "a%07lld,%.4f\n", static_cast<long long>(i),
                    static_cast<double>(rng() % 10000) / 1e4);
      out << line;
    }
  }
  return name;
}

void BM_KorvelFitFromCsvToStore(benchmark::State& state) {
  const int64_t n = state.range(0);
  const std::string name = data_set(n);
  const fs::path program = bench_dir() / (name + ".qor");
  std::ofstream(program) << "proc korvel data=bench." << name << " store=bench." << name
                         << "_fit; class A B C; model y = A B A*B C x; run;\n";
  const std::string command = qor_command(program);
  if (!bench::time_command(state, command, 0, "the qor program failed")) return;
  state.counters["MaxRSS_MB"] = bench::children_max_rss_mb();
  state.counters["DataSet_MB"] = static_cast<double>(n) * (3 + 2 + 2 + 8 + 8) / 1e6;
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_KorvelFitFromCsvToStore)
    ->Arg(100000)
    ->Arg(1000000)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// A CLASS variable with one level per row (2e5 and 1e6 rows): the step
// reads the data, levelizes A, finds that the design's fit cannot fit in
// memory and ends with that error (exit status 1), storing nothing. Timed
// from the start of the qor command to its end, with its peak memory.
void BM_KorvelDistinctClassLevelsEndWithTheirError(benchmark::State& state) {
  const int64_t n = state.range(0);
  const std::string name = distinct_levels_data_set(n);
  const fs::path program = bench_dir() / (name + ".qor");
  std::ofstream(program) << "proc korvel data=bench." << name << " store=bench." << name
                         << "_fit; class A; model y = A; run;\n";
  const std::string command = qor_command(program);
  if (!bench::time_command(state, command, 1,
                           "the qor program did not end with the step's error")) {
    return;
  }
  if (fs::exists(bench_dir() / (name + "_fit.qis"))) {
    state.SkipWithError("the failed step left a store");
    return;
  }
  state.counters["MaxRSS_MB"] = bench::children_max_rss_mb();
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_KorvelDistinctClassLevelsEndWithTheirError)
    ->Arg(200000)
    ->Arg(1000000)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// Times R on the benchmark's data set of state.range(0) rows: the script
// under bench/reference reads the CSV file named on its command line and fits
// the model. Skipped when the check command (R and the packages the script
// needs) fails.
void time_r_script(benchmark::State& state, const char* check, const char* script,
                   const char* missing) {
  if (std::system((std::string(check) + " >/dev/null 2>&1").c_str()) != 0) {
    state.SkipWithError(missing);
    return;
  }
  const int64_t n = state.range(0);
  const fs::path file = bench_dir() / (data_set(n) + ".csv");
  const std::string command = "Rscript " + std::string(KELVORIN_BENCH_REFERENCE_DIR) + "/" +
                              script + " " + file.string() + " >/dev/null 2>&1";
  if (!bench::time_command(state, command, 0, "the R script failed")) return;
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_RReadCsvAndLm(benchmark::State& state) {
  time_r_script(state, "command -v Rscript", "korvel_timing.R", "Rscript is not installed");
}
BENCHMARK(BM_RReadCsvAndLm)
    ->Arg(100000)
    ->Arg(1000000)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// The same fit with the file read by data.table's fread, when R has the
// package.
void BM_RFreadAndLm(benchmark::State& state) {
  time_r_script(state, "Rscript -e 'library(data.table)'", "korvel_timing_fread.R",
                "Rscript or R's data.table package is not installed");
}
BENCHMARK(BM_RFreadAndLm)
    ->Arg(100000)
    ->Arg(1000000)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
