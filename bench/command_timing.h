// Benchmarks that time a whole command (the qor command, an R script): each
// iteration's time is the command's wall-clock time, and the peak resident
// memory of the commands run so far is the MaxRSS_MB counter.
#pragma once

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <string>

namespace bench {

// The seconds a command takes; -1 when its exit status is not `expected`.
inline double run_seconds(const std::string& command, int expected = 0) {
  const auto t0 = std::chrono::steady_clock::now();
  const int status = std::system(command.c_str());
  const auto t1 = std::chrono::steady_clock::now();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != expected) return -1.0;
  return std::chrono::duration<double>(t1 - t0).count();
}

// Runs the command once per iteration as the iteration's time; false (the
// benchmark skipped with `failure`) when it does not end with `expected`.
inline bool time_command(benchmark::State& state, const std::string& command, int expected,
                         const char* failure) {
  for (auto _ : state) {
    const double s = run_seconds(command, expected);
    if (s < 0) {
      state.SkipWithError(failure);
      return false;
    }
    state.SetIterationTime(s);
  }
  return true;
}

// The peak resident memory of the commands run so far, in MB.
inline double children_max_rss_mb() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

}  // namespace bench
