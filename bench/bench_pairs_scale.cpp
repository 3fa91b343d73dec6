// Multiple comparisons at scale: all 19,900 pairs of the 200 LS-means of a
// one-way model (y = 0.02 level + e, 100 rows per level, e standard normal,
// one fixed seed; 20,000 rows), stored by KORVEL and read by a QPO step as
// the qor command runs it (start-up, the store and the listing included):
// - Tukey's adjustment (`lsmeans G / diff adjust=tukey cl;`) beside R's
//   summary(pairs(emm, adjust = "tukey"), infer = TRUE), the lm and emm made
//   first and not timed (bench/reference/pairs_scale_timing.R). Goal: at
//   least 40 times faster.
// - the simulated adjustment (`lsmeans G / diff adjust=simulate(seed=1) cl;`,
//   12,605 samples by the default accuracy): its time and peak memory. Goal:
//   under 20 s and 1 GB.
// - an empty QPO step on the same store (`proc qpo instore=...; run;`): the
//   start-up every small post-fit step pays. Goal: under 50 ms on a quiet
//   machine.
// The MaxRSS_MB counter is the command's peak resident memory.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "bench/command_timing.h"

namespace {

namespace fs = std::filesystem;

constexpr int kLevels = 200;
constexpr int kRowsPerLevel = 100;

fs::path bench_dir() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / "kelvorin_bench_pairs_scale";
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

std::string qor() { return std::string(KELVORIN_QOR_BINARY); }

void write_data(const fs::path& file) {
  std::mt19937_64 rng(20261216);
  std::normal_distribution<double> normal;
  std::ofstream out(file);
  out << "G,y\n";
  char line[64];
  for (int r = 0; r < kRowsPerLevel; ++r) {
    for (int g = 0; g < kLevels; ++g) {
      std::snprintf(line, sizeof line, "g%03d,%.6f\n", g, 0.02 * g + normal(rng));
      out << line;
    }
  }
}

// The data set and its stored one-way fit, made once.
const std::string& stored_model() {
  static const std::string name = [] {
    const fs::path file = bench_dir() / "oneway.csv";
    if (!fs::exists(file)) write_data(file);
    const fs::path program = bench_dir() / "fit.qor";
    std::ofstream(program) << "proc korvel data=bench.oneway store=bench.oneway_fit; class G; "
                              "model y = G; run;\n";
    const std::string command = qor() + " --library BENCH=" + bench_dir().string() + " " +
                                program.string() + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0 ? std::string("oneway_fit") : std::string();
  }();
  return name;
}

// Times one QPO step of the statements on the stored fit.
void qpo_step(benchmark::State& state, const std::string& statements) {
  const std::string& name = stored_model();
  if (name.empty()) {
    state.SkipWithError("the fit failed");
    return;
  }
  const fs::path program = bench_dir() / "step.qor";
  std::ofstream(program) << "proc qpo instore=bench." << name << "; " << statements << " run;\n";
  const std::string command = qor() + " --library BENCH=" + bench_dir().string() + " " +
                              program.string() + " >/dev/null 2>&1";
  if (bench::time_command(state, command, 0, "the qor program failed")) {
    state.counters["MaxRSS_MB"] = bench::last_command_max_rss_mb();
  }
}

void BM_QpoEmptyStep(benchmark::State& state) { qpo_step(state, ""); }
BENCHMARK(BM_QpoEmptyStep)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

void BM_QpoTukeyPairs200(benchmark::State& state) {
  qpo_step(state, "lsmeans G / diff adjust=tukey cl;");
}
BENCHMARK(BM_QpoTukeyPairs200)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_QpoSimulatedPairs200(benchmark::State& state) {
  qpo_step(state, "lsmeans G / diff adjust=simulate(seed=1) cl;");
}
BENCHMARK(BM_QpoSimulatedPairs200)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// R's side: the script prints the seconds of the pairs' summary.
void BM_RTukeyPairs200(benchmark::State& state) {
  if (std::system("Rscript -e 'library(emmeans)' >/dev/null 2>&1") != 0) {
    state.SkipWithError("Rscript with emmeans is not installed");
    return;
  }
  if (stored_model().empty()) {
    state.SkipWithError("the data could not be made");
    return;
  }
  const std::string command = "Rscript " + std::string(KELVORIN_BENCH_REFERENCE_DIR) +
                              "/pairs_scale_timing.R " + (bench_dir() / "oneway.csv").string() +
                              " 2>/dev/null";
  bench::time_printed_seconds(state, command, "the R script failed");
}
BENCHMARK(BM_RTukeyPairs200)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
