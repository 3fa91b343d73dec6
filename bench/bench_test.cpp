// The TEST statement with Type I, II and III hypotheses in a QPO step on the
// stored model of y = A B A*B C x (A 10, B 8, C 5 levels) fitted on 1e6 rows
// of bench_korvel's data, as the qor command runs it (start-up and reading
// the store included); beside it R's anova(fit), car::Anova(fit, type = 2)
// and car::Anova(fit_sum, type = 3) on the same data, the fit and its
// sum-to-zero refit made first and not timed (bench/reference/test_timing.R),
// when Rscript and car are installed. Goal: the step at least 10 times
// faster than R's three tables.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/command_timing.h"
#include "bench/korvel_data.h"

namespace {

namespace fs = std::filesystem;

constexpr int64_t kRows = 1000000;

fs::path bench_dir() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / "kelvorin_bench_test";
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

std::string qor() { return std::string(KELVORIN_QOR_BINARY); }

// The data set of bench_korvel (same generator and seed) and its stored fit,
// made once.
std::string stored_model() {
  const std::string name = "fit" + std::to_string(kRows);
  const fs::path file = bench_dir() / (name + ".csv");
  if (!fs::exists(file)) korvel_data::write_csv(file.string(), kRows);
  const fs::path program = bench_dir() / "fit.qor";
  std::ofstream(program) << "proc korvel data=bench." << name << " store=bench." << name
                         << "_fit; class A B C; model y = A B A*B C x; run;\n";
  const std::string command = qor() + " --library BENCH=" + bench_dir().string() + " " +
                              program.string() + " >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return std::string();
  return name;
}

void BM_QpoTestTypes123(benchmark::State& state) {
  static const std::string name = stored_model();
  if (name.empty()) {
    state.SkipWithError("the fit failed");
    return;
  }
  const fs::path program = bench_dir() / "test.qor";
  std::ofstream(program) << "proc qpo instore=bench." << name
                         << "_fit; test A B A*B C x / htype=(1 2 3); run;\n";
  const std::string command = qor() + " --library BENCH=" + bench_dir().string() + " " +
                              program.string() + " >/dev/null 2>&1";
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    const int status = std::system(command.c_str());
    const auto t1 = std::chrono::steady_clock::now();
    if (status != 0) {
      state.SkipWithError("the qor program failed");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
}
BENCHMARK(BM_QpoTestTypes123)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_RAnovaTypes123(benchmark::State& state) {
  if (std::system("Rscript -e 'library(car)' >/dev/null 2>&1") != 0) {
    state.SkipWithError("Rscript with car is not installed");
    return;
  }
  static const std::string name = stored_model();
  const fs::path file = bench_dir() / (name + ".csv");
  const std::string command = "Rscript " + std::string(KELVORIN_BENCH_REFERENCE_DIR) +
                              "/test_timing.R " + file.string() + " 2>/dev/null";
  bench::time_printed_seconds(state, command, "the R script failed");
}
BENCHMARK(BM_RAnovaTypes123)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
