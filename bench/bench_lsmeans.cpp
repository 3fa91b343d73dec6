// The LS-means of A*B with their limits (`lsmeans A*B / cl;`) in a QPO step
// on the stored model of y = A B A*B C x (A 10, B 8, C 5 levels) fitted on
// 1e6 rows of bench_korvel's data, as the qor command runs it (start-up and
// reading the store included); beside it R's summary(emmeans(fit, ~A*B),
// infer = TRUE) on the lm of the same data, the fit made first and not timed
// (bench/reference/lsmeans_timing.R), when Rscript and emmeans are installed.
// The differences of those 80 LS-means under Tukey's adjustment (`lsmeans A*B
// / diff adjust=tukey cl;`, 3160 differences) beside R's
// summary(pairs(emmeans(fit, ~A*B), adjust = "tukey"), infer = TRUE)
// (bench/reference/lsmeans_timing.R with "diffs").
// Goal: each step at least 20 times faster than R.
// The 9 levels of A against the first by Dunnett's adjustment (`lsmeans A /
// diff=control adjust=dunnett cl;`) beside R's summary(contrast(emmeans(fit,
// ~A), "trt.vs.ctrl", adjust = "mvt"), infer = TRUE) (lsmeans_timing.R with
// "dunnett"): a small post-fit step, where start-up counts. Goal: at least
// 20 times faster.
// An LSMESTIMATE of 20 rows over the same 80 LS-means (`/ cl`) beside R's
// summary(contrast(emmeans(fit, ~A*B), <the same 20 rows>), infer = TRUE)
// (bench/reference/lsmestimate_timing.R). Goal: at least 10 times faster.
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
    fs::path d = fs::temp_directory_path() / "kelvorin_bench_lsmeans";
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

// Times a QPO step running `statement` on the stored fit.
void qpo_step(benchmark::State& state, const std::string& statement) {
  static const std::string name = stored_model();
  if (name.empty()) {
    state.SkipWithError("the fit failed");
    return;
  }
  const fs::path program = bench_dir() / "lsmeans.qor";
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

void BM_QpoLsmeansCells(benchmark::State& state) { qpo_step(state, "lsmeans A*B / cl;"); }
BENCHMARK(BM_QpoLsmeansCells)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// Times the R script (its own timing of the LS-means step, the fit left out).
void r_script(benchmark::State& state, const std::string& what,
              const std::string& script = "lsmeans_timing.R") {
  if (std::system("Rscript -e 'library(emmeans)' >/dev/null 2>&1") != 0) {
    state.SkipWithError("Rscript with emmeans is not installed");
    return;
  }
  static const std::string name = stored_model();
  const fs::path file = bench_dir() / (name + ".csv");
  const std::string command = "Rscript " + std::string(KELVORIN_BENCH_REFERENCE_DIR) + "/" +
                              script + " " + file.string() + " " + what + " 2>/dev/null";
  bench::time_printed_seconds(state, command, "the R script failed");
}

void BM_REmmeansCells(benchmark::State& state) { r_script(state, ""); }
BENCHMARK(BM_REmmeansCells)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_QpoLsmeansDiffsTukey(benchmark::State& state) {
  qpo_step(state, "lsmeans A*B / diff adjust=tukey cl;");
}
BENCHMARK(BM_QpoLsmeansDiffsTukey)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_REmmeansDiffsTukey(benchmark::State& state) { r_script(state, "diffs"); }
BENCHMARK(BM_REmmeansDiffsTukey)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_QpoLsmeansDunnett(benchmark::State& state) {
  qpo_step(state, "lsmeans A / diff=control adjust=dunnett cl;");
}
BENCHMARK(BM_QpoLsmeansDunnett)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_REmmeansDunnett(benchmark::State& state) { r_script(state, "dunnett"); }
BENCHMARK(BM_REmmeansDunnett)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// The 20 rows: row k (a = k mod 10, b = k / 10, levels from 0) is the cell
// (a, b) minus the cell (a, b + 4); the cells run B fastest within A.
std::string lsmestimate_rows() {
  std::string rows;
  for (int k = 0; k < 20; ++k) {
    const int a = k % 10;
    const int b = k / 10;
    rows += (k > 0 ? ", 'r" : "'r") + std::to_string(k + 1) + "'";
    for (int c = 0; c < 80; ++c) {
      rows += c == a * 8 + b ? " 1" : (c == a * 8 + b + 4 ? " -1" : " 0");
    }
  }
  return rows;
}

void BM_QpoLsmestimateCells(benchmark::State& state) {
  qpo_step(state, "lsmestimate A*B " + lsmestimate_rows() + " / cl;");
}
BENCHMARK(BM_QpoLsmestimateCells)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_REmmeansContrasts(benchmark::State& state) { r_script(state, "", "lsmestimate_timing.R"); }
BENCHMARK(BM_REmmeansContrasts)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
