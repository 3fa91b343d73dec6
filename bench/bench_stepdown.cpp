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
//
// BM_TailAccuracy measures the tail's relative error against R's references
// of tests/reference/stepdown_families, by family size and range of p: all
// pairs of k balanced means (the studentized range, range_tails.csv; k 3 to
// 12, df 20, 238 and the normal, p 0.1 to 1e-11) and the later steps of the
// step-downs of five and six means and of the nine levels' differences with
// a control (their sets no range: stepdown_families.csv's step tails). It
// prints, per row of its table, the largest relative error, the largest
// stated error over the value, and the slowest tail. Figures of
// bench/reference/stepdown_accuracy.txt.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

#include "host/multcomp_extension.h"
#include "qorhost/mclsm/mclsm.h"
#include "tests/support/mclsm_block.h"
#include "tests/support/reference_csv.h"

namespace {

// Independent estimates with these variances, packed.
std::vector<double> diagonal_covariance(const std::vector<double>& variance) {
  const size_t k = variance.size();
  std::vector<double> cov(k * (k + 1) / 2, 0.0);
  for (size_t i = 0; i < k; ++i) cov[i * (i + 1) / 2 + i] = variance[i];
  return cov;
}

// One step-down of all pairs of the means with these variances.
void run_stepdown(benchmark::State& state, std::vector<double> est, std::vector<double> variance,
                  double df) {
  const size_t k = est.size();
  std::vector<double> cov = diagonal_covariance(variance);
  McSimParameters b =
      kelvorin_test::mclsm_block(-1, 0, static_cast<int32_t>(k), est.data(), cov.data(), df);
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

// The largest relative error, stated error over the value and seconds of
// the tails of one row of the accuracy table.
struct Accuracy {
  double error = 0.0;
  double stated = 0.0;
  double seconds = 0.0;
  int count = 0;
};

// The p range of a reference value.
const char* p_range(double p) {
  if (p > 1e-5) return "p > 1e-5";
  if (p >= 1e-9) return "1e-9 <= p <= 1e-5";
  return "p < 1e-9";
}

// One tail against its reference into the table's row.
void measure(Accuracy& row, const qor::mclsm::Comparisons& cmp, const std::vector<double>& cov,
             const std::vector<int32_t>& which, double df, double x, bool two_sided, double want) {
  const auto started = std::chrono::steady_clock::now();
  double stated = 0.0;
  const double got = qor::mclsm::estimates_tail(cov.data(), cmp, which, df, x, two_sided, &stated);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  row.error = std::max(row.error, std::fabs(got / want - 1.0));
  row.stated = std::max(row.stated, stated / want);
  row.seconds = std::max(row.seconds, seconds);
  ++row.count;
}

void BM_TailAccuracy(benchmark::State& state) {
  std::map<std::pair<std::string, std::string>, Accuracy> table;
  for (auto _ : state) {
    const auto range = kelvorin_test::read_reference_csv("stepdown_families/range_tails.csv");
    const auto cell = [](const kelvorin_test::ReferenceTable& t, size_t row, const char* name) {
      return t.rows[row][static_cast<size_t>(t.column(name))];
    };
    for (size_t row = 0; row < range.rows.size(); ++row) {
      const auto k = static_cast<int32_t>(cell(range, row, "k"));
      const double df = cell(range, row, "df") == 0 ? HUGE_VAL : cell(range, row, "df");
      const auto cmp = qor::mclsm::family_comparisons(-1, k, 0, 'B', nullptr);
      std::vector<int32_t> all(static_cast<size_t>(cmp.count));
      std::iota(all.begin(), all.end(), 0);
      const double want = cell(range, row, "p");
      const std::string family = "all pairs of " + std::to_string(k) + " means";
      measure(table[{family, p_range(want)}], cmp,
              diagonal_covariance(std::vector<double>(static_cast<size_t>(k), 0.5)), all, df,
              cell(range, row, "q") / M_SQRT2, true, want);
    }
    // The later steps' sets of the step-downs.
    const auto steps = kelvorin_test::read_reference_csv("stepdown_families/stepdown_families.csv");
    const std::vector<double> sizes = {7, 4, 11, 5, 9, 3, 8, 6, 10};
    std::vector<double> nine;
    for (const double n : sizes) nine.push_back(1.0 / n);
    struct Case {
      int reference;
      int32_t family;
      std::vector<double> variance;
      const char* name;
    };
    const Case cases[] = {
        {1, -1, std::vector<double>(5, 1.0), "step-down sets, 5 means"},
        {2, -1, std::vector<double>(6, 1.0), "step-down sets, 6 means"},
        {4, -2, nine, "step-down sets, 8 with a control"},
    };
    for (const Case& c : cases) {
      const auto k = static_cast<int32_t>(c.variance.size());
      const auto cmp = qor::mclsm::family_comparisons(c.family, k, k - 1, 'B', nullptr);
      std::vector<size_t> rows;
      for (size_t row = 0; row < steps.rows.size(); ++row) {
        if (cell(steps, row, "case") == c.reference) rows.push_back(row);
      }
      // The comparison of each row: the fixture keeps the family's order.
      for (const size_t tested : rows) {
        const double want = cell(steps, tested, "step_tail");
        if (std::isnan(want)) continue;
        std::vector<int32_t> set;
        for (size_t i = 0; i < rows.size(); ++i) {
          if (cell(steps, rows[i], "step") >= cell(steps, tested, "step")) {
            set.push_back(static_cast<int32_t>(i));
          }
        }
        measure(table[{c.name, p_range(want)}], cmp, diagonal_covariance(c.variance), set,
                cell(steps, tested, "df"), std::fabs(cell(steps, tested, "t")), true, want);
      }
    }
  }
  std::printf("%-34s %-20s %6s %10s %10s %8s\n", "family", "range", "tails", "error", "stated",
              "seconds");
  for (const auto& [key, row] : table) {
    std::printf("%-34s %-20s %6d %10.2e %10.2e %8.2f\n", key.first.c_str(), key.second.c_str(),
                row.count, row.error, row.stated, row.seconds);
  }
}
BENCHMARK(BM_TailAccuracy)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
