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
// The extension's timings take the same step as R's: the 80 LS-means and
// their covariance (written once by a QPO step's LSMeans table with COV) go
// to wqmclsm, which makes the comparisons, their critical value and adjusted
// p-values and limits; start-up, the store and the listing are left out, as
// R's emm is made before its clock starts.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/command_timing.h"
#include "bench/korvel_data.h"
#include "host/multcomp_extension.h"
#include "qorhost/mclsm/mclsm.h"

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

// The LS-means of A*B and their covariance (packed lower triangle) and df,
// from the CSV of the LSMeans table a QPO step writes with COV.
struct MeansAndCovariance {
  std::vector<double> estimates;
  std::vector<double> covariance;
  double df = 0.0;
};

MeansAndCovariance read_means(const std::string& name) {
  MeansAndCovariance m;
  const fs::path program = bench_dir() / "cov.qor";
  const fs::path csv_dir = bench_dir() / "cov_csv";
  fs::remove_all(csv_dir);
  std::ofstream(program) << "proc qpo instore=bench." << name
                         << "_fit; lsmeans A*B / cov plots=none; run;\n";
  const std::string command = qor() + " --library BENCH=" + bench_dir().string() + " --csv " +
                              csv_dir.string() + " " + program.string() + " >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return m;
  std::ifstream in(csv_dir / "1.QPO.LSMeans.csv");
  std::string line;
  std::getline(in, line);
  std::vector<std::string> header;
  for (std::stringstream hs(line); std::getline(hs, line, ',');) header.push_back(line);
  std::vector<std::vector<double>> rows;
  while (std::getline(in, line)) {
    std::vector<std::string> cells;
    for (std::stringstream cs(line); std::getline(cs, line, ',');) cells.push_back(line);
    if (cells.size() != header.size()) return MeansAndCovariance{};
    std::vector<double> cov;
    for (size_t c = 0; c < header.size(); ++c) {
      if (header[c] == "Estimate") m.estimates.push_back(std::stod(cells[c]));
      if (header[c] == "DF") m.df = std::stod(cells[c]);
      if (header[c].rfind("Cov", 0) == 0) cov.push_back(std::stod(cells[c]));
    }
    rows.push_back(cov);
  }
  const size_t k = m.estimates.size();
  for (size_t i = 0; i < k; ++i) {
    if (rows[i].size() != k) return MeansAndCovariance{};
    for (size_t j = 0; j <= i; ++j) m.covariance.push_back(rows[i][j]);
  }
  return m;
}

// One run of the extension over the family: create, prepare, the exact
// adjustment (critical value, adjusted p, limits), destroy.
void run_extension(benchmark::State& state, int32_t family) {
  static const std::string name = stored_model();
  static MeansAndCovariance means = name.empty() ? MeansAndCovariance{} : read_means(name);
  const int32_t k = static_cast<int32_t>(means.estimates.size());
  if (k < 2) {
    state.SkipWithError("the LS-means could not be read");
    return;
  }
  McSimEntry* entry = qor::mclsm::mclsm_load();
  if (entry == nullptr) {
    state.SkipWithError("the extension could not be loaded");
    return;
  }
  McSimParameters block{};
  block.one = 1;
  block.estimate_count = k;
  block.family = family;
  block.sides = 'B';
  block.df = means.df;
  block.estimates = means.estimates.data();
  block.covariance = means.covariance.data();
  block.alpha = 0.05;
  block.scale = 1.0;
  block.stepdown_int2 = 60;
  const size_t pairs = family == -1 ? size_t(k) * (k - 1) / 2 : size_t(k) - 1;
  std::vector<McComparisonResult> results(pairs);
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    McSimObject* o = entry->table.create(entry, &block, 0, results.data());
    const bool ok = o != nullptr && o->methods->prepare(o) == 0 && o->methods->run_exact(o) == 0;
    if (o != nullptr) o->methods->destroy(&o);
    const auto t1 = std::chrono::steady_clock::now();
    if (!ok) {
      state.SkipWithError("the extension failed");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  entry->table.unload(entry);
  state.counters["comparisons"] = static_cast<double>(pairs);
}
void BM_ExtensionTukeyPairs(benchmark::State& state) { run_extension(state, -1); }
BENCHMARK(BM_ExtensionTukeyPairs)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
void BM_ExtensionDunnettControl(benchmark::State& state) { run_extension(state, -2); }
BENCHMARK(BM_ExtensionDunnettControl)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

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
  bench::time_printed_seconds(state, command, "the R script failed");
}
void BM_RTukeyPairs(benchmark::State& state) { run_r(state, "tukey"); }
BENCHMARK(BM_RTukeyPairs)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
void BM_RDunnettControl(benchmark::State& state) { run_r(state, "mvt"); }
BENCHMARK(BM_RDunnettControl)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
