// Multiple comparisons of the 80 LS-means of A*B on the stored model of
// y = A B A*B C x (A 10, B 8, C 5 levels) fitted on 1e6 rows of bench_korvel's
// data, in a QPO step as the qor command runs it (start-up and reading the
// store included): the exact Tukey critical value and adjusted p-values of
// the 3160 pairs (`lsmeans A*B / diff adjust=tukey cl;`), and Dunnett's by
// the multivariate t for the 79 comparisons with the first level
// (`lsmeans A*B / diff=control adjust=dunnett cl;`). Beside them R's
// summary(pairs(emm, adjust = "tukey"), infer = TRUE) and
// summary(contrast(emm, "trt.vs.ctrl", adjust = "mvt"), infer = TRUE), the
// fit and emm made first and not timed (bench/reference/mclsm_timing.R),
// when Rscript and emmeans are installed. Goal: at least 10 times faster.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/korvel_data.h"

namespace {

namespace fs = std::filesystem;

constexpr int64_t kRows = 1000000;

fs::path bench_dir() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / "kelvorin_bench_mclsm";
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

// One QPO step of the statement, timed through the qor command.
void run_qpo(benchmark::State& state, const char* statement) {
  static const std::string name = stored_model();
  if (name.empty()) {
    state.SkipWithError("the fit failed");
    return;
  }
  const fs::path program = bench_dir() / "mclsm.qor";
  std::ofstream(program) << "proc qpo instore=bench." << name << "_fit; " << statement << " run;\n";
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
void BM_QpoTukeyPairs(benchmark::State& state) {
  run_qpo(state, "lsmeans A*B / diff adjust=tukey cl;");
}
BENCHMARK(BM_QpoTukeyPairs)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
void BM_QpoDunnettControl(benchmark::State& state) {
  run_qpo(state, "lsmeans A*B / diff=control adjust=dunnett cl;");
}
BENCHMARK(BM_QpoDunnettControl)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// R's side: the script prints the seconds of the method asked for.
void run_r(benchmark::State& state, const char* method) {
  if (std::system("Rscript -e 'library(emmeans)' >/dev/null 2>&1") != 0) {
    state.SkipWithError("Rscript with emmeans is not installed");
    return;
  }
  static const std::string name = stored_model();
  const fs::path file = bench_dir() / (name + ".csv");
  const std::string command = "Rscript " + std::string(KELVORIN_BENCH_REFERENCE_DIR) +
                              "/mclsm_timing.R " + file.string() + " " + method + " 2>/dev/null";
  for (auto _ : state) {
    FILE* pipe = popen(command.c_str(), "r");
    double seconds = -1.0;
    if (pipe == nullptr || std::fscanf(pipe, "%lf", &seconds) != 1) seconds = -1.0;
    if (pipe != nullptr) pclose(pipe);
    if (seconds < 0) {
      state.SkipWithError("the R script failed");
      return;
    }
    state.SetIterationTime(seconds);
  }
}
void BM_RTukeyPairs(benchmark::State& state) { run_r(state, "tukey"); }
BENCHMARK(BM_RTukeyPairs)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
void BM_RDunnettControl(benchmark::State& state) { run_r(state, "mvt"); }
BENCHMARK(BM_RDunnettControl)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
