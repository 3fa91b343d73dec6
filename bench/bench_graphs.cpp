// Drawing the fit graphs of bench_korvel's model y = A B A*B C x on 1e3 to
// 1e5 rows: the diagnostics panel of PLOTS=DIAGNOSTICS (eight plots, seven
// of them a marker per observation and one a needle per observation) and
// the residual panel of PLOTS=RESIDUALS (a marker per observation), as PNG
// and as SVG. Each iteration runs the qor command without an image
// directory and then with one (--png or --svg): the difference of the two
// is the drawing time, the iteration's time. Beside it R draws plot.lm's
// four plots of the same fit (the panel) or the residuals by x (the
// residual panel) through its png() or svg() device, timed inside R in the
// same run when Rscript is installed (bench/reference/graphs_timing.R; a
// run's figures in graphs_timing.txt).
//
// Counters: Cpu_s, the processor seconds of the drawing (of qor: the
// difference of the two commands' user and system time; of R: the drawing's
// own); Bytes, the size of the image written; rows per second.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/bench_support.h"
#include "bench/command_timing.h"

namespace {

namespace fs = std::filesystem;

fs::path bench_dir() {
  static const fs::path dir = bench::temp_folder("kelvorin_bench_graphs");
  return dir;
}

// The graph (state.range(0)): 0 the diagnostics panel, 1 the residual
// panel; the format (state.range(1)): 0 PNG, 1 SVG.
const char* graph_name(int64_t graph) { return graph == 0 ? "panel" : "residual"; }
const char* format_name(int64_t format) { return format == 0 ? "png" : "svg"; }

void label(benchmark::State& state) {
  state.SetLabel(std::string(graph_name(state.range(0))) + " " + format_name(state.range(1)));
}

// The bytes of the files in dir.
double bytes_in(const fs::path& dir) {
  double bytes = 0;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.is_regular_file()) bytes += static_cast<double>(e.file_size());
  }
  return bytes;
}

void BM_QorDrawing(benchmark::State& state) {
  const int64_t graph = state.range(0), format = state.range(1), n = state.range(2);
  label(state);
  const std::string name = bench::korvel_data_set(bench_dir(), n);
  const fs::path program = bench_dir() / (name + "_" + graph_name(graph) + ".qor");
  std::ofstream(program) << "proc korvel data=bench." << name
                         << " noprint plots=" << (graph == 0 ? "diagnostics" : "residuals")
                         << "; class A B C; model y = A B A*B C x; run;\n";
  const fs::path images = bench_dir() / "images";
  const std::string command = std::string(KELVORIN_QOR_BINARY) +
                              " --library BENCH=" + bench_dir().string() + " " + program.string();
  const std::string drawn = command + " --" + format_name(format) + " " + images.string();
  double cpu = 0, bytes = 0;
  for (auto _ : state) {
    fs::remove_all(images);
    const double base = bench::run_seconds(command + " >/dev/null 2>&1");
    const double base_cpu = bench::last_command_cpu_seconds();
    const double with_images = bench::run_seconds(drawn + " >/dev/null 2>&1");
    if (base < 0 || with_images < 0 || !fs::is_directory(images)) {
      state.SkipWithError("the qor program failed");
      return;
    }
    cpu += bench::last_command_cpu_seconds() - base_cpu;
    bytes = bytes_in(images);
    state.SetIterationTime(std::max(with_images - base, 0.0));
  }
  state.counters["Cpu_s"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
  state.counters["Bytes"] = bytes;
  state.SetItemsProcessed(state.iterations() * n);
}

// R's script prints the seconds and processor seconds of its drawing and the
// size of its file.
void BM_RDrawing(benchmark::State& state) {
  if (std::system("command -v Rscript >/dev/null 2>&1") != 0) {
    state.SkipWithError("Rscript is not installed");
    return;
  }
  const int64_t graph = state.range(0), format = state.range(1), n = state.range(2);
  label(state);
  const fs::path file = bench_dir() / (bench::korvel_data_set(bench_dir(), n) + ".csv");
  const std::string command = "Rscript " + std::string(KELVORIN_BENCH_REFERENCE_DIR) +
                              "/graphs_timing.R " + file.string() + " " + format_name(format) +
                              " " + graph_name(graph) + " 2>/dev/null";
  double cpu = 0, bytes = 0;
  for (auto _ : state) {
    double seconds = -1;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr || std::fscanf(pipe, "%lf %lf %lf", &seconds, &cpu, &bytes) != 3) {
      seconds = -1;
    }
    if (pipe != nullptr && pclose(pipe) != 0) seconds = -1;
    if (seconds < 0) {
      state.SkipWithError("the R script failed");
      return;
    }
    state.SetIterationTime(seconds);
  }
  state.counters["Cpu_s"] = cpu;
  state.counters["Bytes"] = bytes;
  state.SetItemsProcessed(state.iterations() * n);
}

// Every graph in both formats at 1e3, 1e4, 3e4 and 1e5 rows: the growth of
// the drawing time with the rows.
#define GRAPHS_BENCH(fn)                                            \
  BENCHMARK(fn)                                                     \
      ->ArgsProduct({{0, 1}, {0, 1}, {1000, 10000, 30000, 100000}}) \
      ->ArgNames({"graph", "svg", "rows"})                          \
      ->UseManualTime()                                             \
      ->Iterations(1)                                               \
      ->Unit(benchmark::kMillisecond)
GRAPHS_BENCH(BM_QorDrawing);
GRAPHS_BENCH(BM_RDrawing);

}  // namespace

BENCHMARK_MAIN();
