// The family's own adjustment of LS-means whose covariance has no exact form:
// an unbalanced one-way layout of 80 rows with one covariate (`class trt;
// model y = trt x;`), the data sets of bench/reference/covariate_families.R,
// as whole qor commands on one thread (start-up, the fit and the listing
// included): the analysis of means of 6 and 8 means (`lsmeans trt /
// diff=anom adjust=nelson;`, its p-values tails from the estimates), Tukey's
// step-down over all pairs of 6 and 9 means (`lsmeans trt / diff
// adjust=tukey stepdown;`, its later steps' tails) and Dunnett's differences
// of 9 means with the first (`lsmeans trt / diff=control adjust=dunnett
// cl;`, its critical value by the lattice rule's Newton root). Each
// iteration is one command's wall-clock time; CPU_s is its processor time,
// steadier on a shared machine. `Rscript covariate_families.R time` prints
// R's times of the same adjustments from the fitted model.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "bench/command_timing.h"

namespace {

namespace fs = std::filesystem;

// Runs `statement` on the data set of k groups as a qor command.
void run_family(benchmark::State& state, int k, const std::string& statement) {
  const fs::path dir = fs::temp_directory_path() / "kelvorin_bench_covariate_families";
  fs::create_directories(dir);
  const fs::path program = dir / ("g" + std::to_string(k) + "_" +
                                  std::to_string(std::hash<std::string>{}(statement)) + ".qor");
  std::ofstream(program) << "proc korvel data=b.g" << k << ";\n  class trt;\n  model y = trt x;\n  "
                         << statement << "\nrun;\n";
  const std::string command = std::string(KELVORIN_QOR_BINARY) +
                              " --option THREADS=0 --library B=" KELVORIN_BENCH_REFERENCE_DIR
                              "/covariate_families " +
                              program.string() + " >/dev/null 2>&1";
  if (!bench::time_command(state, command, 0, "the qor command failed")) return;
  state.counters["CPU_s"] = bench::last_command_cpu_seconds();
}

void BM_AnalysisOfMeans(benchmark::State& state) {
  run_family(state, static_cast<int>(state.range(0)), "lsmeans trt / diff=anom adjust=nelson;");
}
BENCHMARK(BM_AnalysisOfMeans)
    ->Arg(6)
    ->Arg(8)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

void BM_TukeyStepDown(benchmark::State& state) {
  run_family(state, static_cast<int>(state.range(0)), "lsmeans trt / diff adjust=tukey stepdown;");
}
BENCHMARK(BM_TukeyStepDown)
    ->Arg(6)
    ->Arg(9)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

void BM_DunnettWithControl(benchmark::State& state) {
  run_family(state, static_cast<int>(state.range(0)),
             "lsmeans trt / diff=control adjust=dunnett cl;");
}
BENCHMARK(BM_DunnettWithControl)->Arg(9)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
