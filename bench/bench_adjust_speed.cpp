// Multiple-comparison requests on small models, each the whole qor command
// (start-up, the fit, the LS-means, the adjustment and the listing) run on
// one thread (`--option THREADS=0 --option CPUCOUNT=1`), beside R's whole
// Rscript command of the same request (start-up and library loading
// included: bench/reference/adjust_speed_timing.R), on the data of
// bench/reference/adjust_speed_data.R (bench/reference/adjust_speed/, 80
// rows each). The one-way requests fit `class trt; model y = trt x;` (x1 x2
// with two covariates) on unbalanced groups:
// - Dunnett, `lsmeans trt / diff=control('t1') adjust=dunnett;`, 6 groups
//   and 1 covariate, 8 and 12 groups with 1 and 2 covariates;
// - DIFF=CONTROLU, 6 groups, 1 covariate;
// - Poisson a(6) + b(3), `lsmeans a / diff=control('a1') adjust=dunnett;`;
// - DIFF=ANOM (`adjust=nelson`), 6 groups, 1 covariate;
// - TUKEY STEPDOWN (`lsmeans trt / diff adjust=tukey stepdown;`), 6 and 9
//   groups, 1 covariate.
// R's side: emmeans' adjust = "mvt" (mvtnorm at its default error, abseps
// 1e-3) for the control families and the analysis of means, multcomp's
// adjusted("free") for the step-down of the pairs. The figures of one run
// are in bench/reference/adjust_speed_timing.txt. Each benchmark runs its
// command once; the MaxRSS_MB counter is its peak resident memory and
// CPU_s its processor seconds.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/command_timing.h"

namespace {

namespace fs = std::filesystem;

struct Request {
  const char* name;  // R's name of the request (adjust_speed_timing.R)
  const char* data;  // the data set in bench/reference/adjust_speed
  const char* step;  // the CLASS, MODEL and LSMEANS statements
};

constexpr Request kRequests[] = {
    {"dunnett_g6x1", "adjust_g6x1",
     "class trt; model y = trt x; lsmeans trt / diff=control('t1') adjust=dunnett;"},
    {"dunnett_g8x1", "adjust_g8x1",
     "class trt; model y = trt x; lsmeans trt / diff=control('t1') adjust=dunnett;"},
    {"dunnett_g8x2", "adjust_g8x2",
     "class trt; model y = trt x1 x2; lsmeans trt / diff=control('t1') adjust=dunnett;"},
    {"dunnett_g12x1", "adjust_g12x1",
     "class trt; model y = trt x; lsmeans trt / diff=control('t1') adjust=dunnett;"},
    {"dunnett_g12x2", "adjust_g12x2",
     "class trt; model y = trt x1 x2; lsmeans trt / diff=control('t1') adjust=dunnett;"},
    {"controlu_g6x1", "adjust_g6x1",
     "class trt; model y = trt x; lsmeans trt / diff=controlu('t1') adjust=dunnett;"},
    {"poisson_control", "adjust_poisson",
     "class a b; model y = a b / dist=poisson; lsmeans a / diff=control('a1') adjust=dunnett;"},
    {"anom_g6x1", "adjust_g6x1",
     "class trt; model y = trt x; lsmeans trt / diff=anom adjust=nelson;"},
    {"tukey_stepdown_g6x1", "adjust_g6x1",
     "class trt; model y = trt x; lsmeans trt / diff adjust=tukey stepdown;"},
    {"tukey_stepdown_g9x1", "adjust_g9x1",
     "class trt; model y = trt x; lsmeans trt / diff adjust=tukey stepdown;"},
};

fs::path bench_dir() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / "kelvorin_bench_adjust_speed";
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

std::string reference_dir() { return std::string(KELVORIN_BENCH_REFERENCE_DIR); }

void counters(benchmark::State& state) {
  state.counters["MaxRSS_MB"] = bench::last_command_max_rss_mb();
  state.counters["CPU_s"] = bench::last_command_cpu_seconds();
}

// The qor program of the request, written once.
std::string program(const Request& r) {
  const fs::path file = bench_dir() / (std::string(r.name) + ".qor");
  std::ofstream(file) << "proc korvel data=bench." << r.data << ";\n  " << r.step << "\nrun;\n";
  return file.string();
}

void BM_Qor(benchmark::State& state, const Request* r) {
  const std::string command =
      std::string(KELVORIN_QOR_BINARY) +
      " --option THREADS=0 --option CPUCOUNT=1 --library BENCH=" + reference_dir() +
      "/adjust_speed " + program(*r) + " >/dev/null 2>&1";
  if (bench::time_command(state, command, 0, "the qor program failed")) counters(state);
}

void BM_R(benchmark::State& state, const Request* r) {
  if (std::system("Rscript -e 'library(emmeans); library(multcomp)' >/dev/null 2>&1") != 0) {
    state.SkipWithError("Rscript with emmeans and multcomp is not installed");
    return;
  }
  const std::string command =
      "Rscript " + reference_dir() + "/adjust_speed_timing.R " + r->name + " >/dev/null 2>&1";
  if (bench::time_command(state, command, 0, "the R script failed")) counters(state);
}

#define ADJUST_SPEED(index, label)                    \
  BENCHMARK_CAPTURE(BM_Qor, label, &kRequests[index]) \
      ->UseManualTime()                               \
      ->Iterations(1)                                 \
      ->Unit(benchmark::kSecond);                     \
  BENCHMARK_CAPTURE(BM_R, label, &kRequests[index])   \
      ->UseManualTime()                               \
      ->Iterations(1)                                 \
      ->Unit(benchmark::kSecond)

ADJUST_SPEED(0, dunnett_g6x1);
ADJUST_SPEED(1, dunnett_g8x1);
ADJUST_SPEED(2, dunnett_g8x2);
ADJUST_SPEED(3, dunnett_g12x1);
ADJUST_SPEED(4, dunnett_g12x2);
ADJUST_SPEED(5, controlu_g6x1);
ADJUST_SPEED(6, poisson_control);
ADJUST_SPEED(7, anom_g6x1);
ADJUST_SPEED(8, tukey_stepdown_g6x1);
ADJUST_SPEED(9, tukey_stepdown_g9x1);

}  // namespace

BENCHMARK_MAIN();
