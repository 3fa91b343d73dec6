// Step-down Tukey adjusted p-values of the largest families of
// tests/reference/stepdown_families: all 36 pairs of the unbalanced one-way
// set of nine levels (sizes 3 to 11, error variance 4, df 60) and all 66
// pairs of twelve balanced cells (4 each, df 33, as Soils' Contour*Depth),
// each later step's tail taken from the estimates (estimates_tail), through
// the extension wqmclsm as an LSMEANS statement hands it the LS-means and
// their covariance. The means are the R script's centres, so the statistics
// run from about 0 to 8 as there. R's mvtnorm (pmvt at 5e6 points, one call
// per step) took 954 s for the nine levels and 792 s for Soils
// (make_stepdown_families.R); no R run here.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <vector>

#include "host/multcomp_extension.h"
#include "qorhost/mclsm/mclsm.h"
#include "tests/support/mclsm_block.h"

namespace {

// One step-down of all pairs of the means with these variances.
void run_stepdown(benchmark::State& state, std::vector<double> est, std::vector<double> variance,
                  double df) {
  const size_t k = est.size();
  std::vector<double> cov(k * (k + 1) / 2, 0.0);
  for (size_t i = 0; i < k; ++i) cov[i * (i + 1) / 2 + i] = variance[i];
  McSimParameters b = kelvorin_test::mclsm_block(-1, 0, static_cast<int32_t>(k), est.data(),
                                                 cov.data(), df);
  b.stepdown_type = 1;
  std::vector<McComparisonResult> res(k * (k - 1) / 2);
  McSimEntry* entry = qor::mclsm::mclsm_load();
  for (auto _ : state) {
    const auto started = std::chrono::steady_clock::now();
    McSimObject* o = entry->table.create(entry, &b, 0, res.data());
    o->methods->prepare(o);
    o->methods->run_exact(o);
    o->methods->destroy(&o);
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
  }
  entry->table.unload(entry);
  state.counters["pairs"] = static_cast<double>(k * (k - 1) / 2);
}

void BM_StepDownNineLevels(benchmark::State& state) {
  const std::vector<double> sizes = {7, 4, 11, 5, 9, 3, 8, 6, 10};
  const std::vector<double> centres = {10, 11.5, 12, 13.2, 14, 15.5, 16, 19, 17};
  std::vector<double> variance;
  for (const double n : sizes) variance.push_back(4.0 / n);
  run_stepdown(state, centres, variance, 60);
}
BENCHMARK(BM_StepDownNineLevels)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

void BM_StepDownTwelveCells(benchmark::State& state) {
  std::vector<double> est;
  for (int i = 0; i < 12; ++i) est.push_back(0.1 * i + 0.04 * std::sin(2.0 * i));
  run_stepdown(state, est, std::vector<double>(12, 0.04 / 4), 33);
}
BENCHMARK(BM_StepDownTwelveCells)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
