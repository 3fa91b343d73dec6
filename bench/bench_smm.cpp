// The studentized maximum modulus (ADJUST=SMM, and GT2, its other name) at
// fixed degrees of freedom from 1e2 to 1e7, where the former quadrature over
// the chi-square took its steps from the chi-square's own scale and never
// settled above about df 1800 (DF=1900 took 46 s, DF=1e6 more than five
// minutes):
//   BM_SmmAdjustment: the whole adjustment of the ten pairs of five LS-means
//     in the extension wqmclsm, as an LSMEANS DIFF statement hands it (code
//     -4, the one code of SMM and GT2): the critical value, ten adjusted
//     p-values and adjusted limits;
//   BM_QorSmmDiffs, BM_QorGt2Diffs: `lsmeans a / diff adjust=smm df=DF cl;`
//     (resp. adjust=gt2) after the fit of y = a on a one-way layout of five
//     levels of eight rows, the whole qor command (start-up, fit and listing
//     included);
//   BM_QorAnomNelson: `lsmeans a / diff=anom adjust=nelson df=DF cl;` on the
//     first three levels: three means against their centre by Nelson's
//     method, whose adaptive quadrature over the chi-square once took the
//     rounding noise of the chi-square's density for detail and ran for
//     minutes at DF=1e6 (more means go to a lattice rule, which has no
//     such search);
//   BM_SimulationGt2: the GT-2 row of ADJUST=SIMULATE's table of
//     conservative critical values (conservative_critical_values, 10
//     comparisons).
// The argument is the df.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/command_timing.h"
#include "host/multcomp_extension.h"
#include "qorhost/max_t_simulation.h"
#include "qorhost/mclsm/mclsm.h"
#include "tests/support/mclsm_block.h"

namespace {

namespace fs = std::filesystem;

// Five independent LS-means of equal variance: their ten pairs.
void BM_SmmAdjustment(benchmark::State& state) {
  const double df = static_cast<double>(state.range(0));
  std::vector<double> est = {10.4, 10.8, 10.6, 11.5, 12.7};
  std::vector<double> cov(15, 0.0);
  for (size_t i = 0; i < 5; ++i) cov[i * (i + 1) / 2 + i] = 0.106;
  McSimParameters b = kelvorin_test::mclsm_block(-1, -4, 5, est.data(), cov.data(), df);
  std::vector<McComparisonResult> res(10);
  McSimEntry* entry = qor::mclsm::mclsm_load();
  if (entry == nullptr) {
    state.SkipWithError("the extension could not be loaded");
    return;
  }
  for (auto _ : state) {
    const auto started = std::chrono::steady_clock::now();
    McSimObject* o = entry->table.create(entry, &b, 0, res.data());
    const bool ok = o != nullptr && o->methods->prepare(o) == 0 && o->methods->run_exact(o) == 0;
    if (o != nullptr) o->methods->destroy(&o);
    if (!ok) {
      state.SkipWithError("the extension failed");
      break;
    }
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
  }
  entry->table.unload(entry);
}

// The data sets of the qor benchmarks: five levels of eight rows (oneway)
// and their first three levels (oneway3), written once.
fs::path data_dir() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / "kelvorin_bench_smm";
    fs::create_directories(d);
    std::ofstream five(d / "oneway.csv");
    std::ofstream three(d / "oneway3.csv");
    five << "a,y\n";
    three << "a,y\n";
    for (int level = 0; level < 5; ++level) {
      for (int r = 0; r < 8; ++r) {
        // A fixed spread about each level's mean.
        const std::string row =
            "L" + std::to_string(level + 1) + "," +
            std::to_string(10.0 + 0.7 * level + 0.37 * ((r * 5 + level * 3) % 8 - 3.5)) + "\n";
        five << row;
        if (level < 3) three << row;
      }
    }
    return d;
  }();
  return dir;
}

void run_qor(benchmark::State& state, const char* name, const char* data, const char* options) {
  const fs::path program = data_dir() / (std::string(name) + ".qor");
  std::ofstream(program) << "proc korvel data=bench." << data << " noprint; class a; model y = a; "
                         << "lsmeans a / " << options << " df=" << state.range(0) << " cl; run;\n";
  bench::time_command(state,
                      std::string(KELVORIN_QOR_BINARY) + " --library BENCH=" + data_dir().string() +
                          " " + program.string() + " >/dev/null 2>&1",
                      0, "the qor program failed");
}
void BM_QorSmmDiffs(benchmark::State& state) { run_qor(state, "smm", "oneway", "diff adjust=smm"); }
void BM_QorGt2Diffs(benchmark::State& state) { run_qor(state, "gt2", "oneway", "diff adjust=gt2"); }
void BM_QorAnomNelson(benchmark::State& state) {
  run_qor(state, "anom", "oneway3", "diff=anom adjust=nelson");
}

void BM_SimulationGt2(benchmark::State& state) {
  const double df = static_cast<double>(state.range(0));
  qor::ConservativeCriticalValues v;
  for (auto _ : state) {
    if (!qor::conservative_critical_values(10, df, 'B', 0.05, 4, &v)) {
      state.SkipWithError("no critical values");
      break;
    }
    benchmark::DoNotOptimize(v.gt2);
  }
}

void dfs(benchmark::internal::Benchmark* b) {
  for (const int64_t df : {100, 1000, 10000, 100000, 1000000, 10000000}) b->Arg(df);
}

BENCHMARK(BM_SmmAdjustment)->Apply(dfs)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QorSmmDiffs)
    ->Apply(dfs)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QorGt2Diffs)
    ->Apply(dfs)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QorAnomNelson)
    ->Apply(dfs)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SimulationGt2)->Apply(dfs)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
