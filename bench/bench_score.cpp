// Scoring bench_korvel's model y = A B A*B C x (1e5 and 1e6 rows) from its
// CSV data set to a CSV data set: PROC KORVEL fits it and its SCORE
// statement writes Predicted, StdErr, LCLM and UCLM for every row; the same
// step without SCORE is timed beside it, so that the difference is the
// scoring (read, score, write); a QPO step scores with the model read from a
// store, as a user scores new data. R's read.csv, lm, predict(se.fit = TRUE,
// interval = "confidence") and write.csv run in the same run when Rscript
// is installed (bench/reference/score_timing.R).
//
// Counters: rows per second, the peak resident memory of the qor process
// (MaxRSS_MB, the timed command's own) and the data set's in-memory size
// (DataSet_MB).
#include <benchmark/benchmark.h>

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
    fs::path d = fs::temp_directory_path() / "kelvorin_bench_score";
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

// One KORVEL step on the data set of n rows, with or without SCORE.
void korvel_step(benchmark::State& state, bool score) {
  const int64_t n = state.range(0);
  const std::string name = bench::korvel_data_set(bench_dir(), n);
  const fs::path program = bench_dir() / (name + (score ? "_score.qor" : "_fit.qor"));
  std::ofstream(program)
      << "proc korvel data=bench." << name << "; class A B C; model y = A B A*B C x;\n"
      << (score ? "score out=bench." + name + "_scored predicted stderr lclm uclm;\n" : "")
      << "run;\n";
  const std::string command = std::string(KELVORIN_QOR_BINARY) +
                              " --library BENCH=" + bench_dir().string() + " " + program.string() +
                              " >/dev/null 2>&1";
  if (!bench::time_command(state, command, 0, "the qor program failed")) return;
  state.counters["MaxRSS_MB"] = bench::last_command_max_rss_mb();
  state.counters["DataSet_MB"] = static_cast<double>(n) * (3 + 2 + 2 + 8 + 8) / 1e6;
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_KorvelFitOnly(benchmark::State& state) { korvel_step(state, false); }
void BM_KorvelFitAndScoreCsvToCsv(benchmark::State& state) { korvel_step(state, true); }

// The model stored once by a KORVEL step (not timed), then a QPO step that
// reads it and scores the CSV data set to a CSV data set: the scoring alone
// (start-up, store read, read, score, write).
void BM_QpoScoreStoredModelCsvToCsv(benchmark::State& state) {
  const int64_t n = state.range(0);
  const std::string name = bench::korvel_data_set(bench_dir(), n);
  const std::string qor = std::string(KELVORIN_QOR_BINARY) + " --library BENCH=" +
                          bench_dir().string() + " ";
  const fs::path store = bench_dir() / (name + "_store.qor");
  std::ofstream(store) << "proc korvel data=bench." << name << " store=bench." << name
                       << "_m; class A B C; model y = A B A*B C x; run;\n";
  if (bench::run_seconds(qor + store.string() + " >/dev/null 2>&1") < 0) {
    state.SkipWithError("the model could not be stored");
    return;
  }
  const fs::path program = bench_dir() / (name + "_qpo.qor");
  std::ofstream(program) << "proc qpo instore=bench." << name << "_m;\n"
                         << "score data=bench." << name << " out=bench." << name
                         << "_qpo predicted stderr lclm uclm;\nrun;\n";
  if (!bench::time_command(state, qor + program.string() + " >/dev/null 2>&1", 0,
                           "the qor program failed")) {
    return;
  }
  state.counters["MaxRSS_MB"] = bench::last_command_max_rss_mb();
  state.counters["DataSet_MB"] = static_cast<double>(n) * (3 + 2 + 2 + 8 + 8) / 1e6;
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_RFitPredictWriteCsv(benchmark::State& state) {
  if (std::system("command -v Rscript >/dev/null 2>&1") != 0) {
    state.SkipWithError("Rscript is not installed");
    return;
  }
  const int64_t n = state.range(0);
  const std::string name = bench::korvel_data_set(bench_dir(), n);
  const std::string command = "Rscript " + std::string(KELVORIN_BENCH_REFERENCE_DIR) +
                              "/score_timing.R " + (bench_dir() / (name + ".csv")).string() + " " +
                              (bench_dir() / (name + "_r.csv")).string() + " >/dev/null 2>&1";
  if (!bench::time_command(state, command, 0, "the R script failed")) return;
  state.SetItemsProcessed(state.iterations() * n);
}

#define SCORE_BENCH(fn)                                                           \
  BENCHMARK(fn)->Arg(100000)->Arg(1000000)->UseManualTime()->Iterations(1)->Unit( \
      benchmark::kMillisecond)
SCORE_BENCH(BM_KorvelFitOnly);
SCORE_BENCH(BM_KorvelFitAndScoreCsvToCsv);
SCORE_BENCH(BM_QpoScoreStoredModelCsvToCsv);
SCORE_BENCH(BM_RFitPredictWriteCsv);

}  // namespace

BENCHMARK_MAIN();
