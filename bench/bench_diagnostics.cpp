// The fit diagnostics of y = A B A*B C x (A 10, B 8, C 5 levels) on 1e5
// rows: PROC KORVEL fits the CSV data set in process and, where the engine
// runs statements, handler slot 1 of a plot builder makes the observation
// statistics pass (the observation data captured by the host, row by row)
// and the diagnostics panel. Only slot 1 is timed. Beside it R's
// influence.measures on lm(y ~ A*B + C + x), timed inside R in the same run
// when Rscript is installed (bench/reference/diagnostics_timing.R).
//
// Counters: rows per second; the peak resident memory of the process
// (MaxRSS_MB) beside the data set's in-memory size (DataSet_MB).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "bench/bench_support.h"
#include "diagplots/fit_plot_handlers.h"
#include "effectplot/plot_builder.h"
#include "engine/module.h"
#include "host/services.h"
#include "qorhost/output/output_system.h"
#include "qorhost/session.h"
#include "tests/support/korvel_driver.h"

namespace {

namespace fs = std::filesystem;

fs::path bench_dir() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / "kelvorin_bench_diagnostics";
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

HostString* text(const char* s) {
  return wqStringFromText(s, static_cast<int32_t>(std::strlen(s)));
}

void BM_DiagnosticsSlot1(benchmark::State& state) {
  const int64_t n = state.range(0);
  const std::string name = bench::korvel_data_set(bench_dir(), n);
  const std::string program =
      "proc korvel data=bench." + name + " noprint; class A B C; model y = A B A*B C x; run;";
  for (auto _ : state) {
    auto session = std::make_unique<qor::Session>();
    session->register_static_module("kelvorin", &mcn_main, &wqbldtg1);
    double seconds = -1;
    const int failed = kelvorin_test::run_korvel_fit(
        *session, "BENCH", bench_dir().string(), program, [&](EngineContext* ctx) {
          plot_builder_bind_drawing(&plot_run_diagnostics, &plot_run_fit_plots, &plot_run_surface);
          const auto t0 = std::chrono::steady_clock::now();
          PlotBuilder* b = plot_builder_create(text("Stat.Bench"));
          b->setters->set_parent(b, session->output().procedure_object());
          b->setters->set_design_state(b, ctx->model->design);
          b->setters->set_response_index(b, 0);
          b->handlers->plot_run_diagnostics(b);
          plot_builder_destroy(b);
          seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        });
    if (failed != 0 || seconds < 0) {
      state.SkipWithError("the fit or the diagnostics failed");
      return;
    }
    state.SetIterationTime(seconds);
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["MaxRSS_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
  state.counters["DataSet_MB"] = static_cast<double>(n) * (3 + 2 + 2 + 8 + 8) / 1e6;
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_DiagnosticsSlot1)
    ->Arg(100000)
    ->UseManualTime()
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);

void BM_RInfluenceMeasures(benchmark::State& state) {
  if (std::system("command -v Rscript >/dev/null 2>&1") != 0) {
    state.SkipWithError("Rscript is not installed");
    return;
  }
  const int64_t n = state.range(0);
  const fs::path file = bench_dir() / (bench::korvel_data_set(bench_dir(), n) + ".csv");
  const std::string command = "Rscript " + std::string(KELVORIN_BENCH_REFERENCE_DIR) +
                              "/diagnostics_timing.R " + file.string() + " 2>/dev/null";
  for (auto _ : state) {
    double seconds = -1;
    if (FILE* p = popen(command.c_str(), "r")) {
      if (std::fscanf(p, "%lf", &seconds) != 1) seconds = -1;
      if (pclose(p) != 0) seconds = -1;
    }
    if (seconds < 0) {
      state.SkipWithError("the R script failed");
      return;
    }
    state.SetIterationTime(seconds);
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_RInfluenceMeasures)
    ->Arg(100000)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
