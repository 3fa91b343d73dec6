// Benchmarks that time a whole command (the qor command, an R script): each
// iteration's time is the command's wall-clock time, and the peak resident
// memory of the commands run so far (or of the last one) is the MaxRSS_MB
// counter; the last command's processor time is kept beside it.
#pragma once

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace bench {

// The peak resident memory of the last command run_seconds ran, in MB.
inline double& last_command_max_rss_mb() {
  static double mb = 0.0;
  return mb;
}
// The processor seconds (user and system) of the last command run_seconds
// ran: on a machine other work shares, a steadier measure than its
// wall-clock time.
inline double& last_command_cpu_seconds() {
  static double seconds = 0.0;
  return seconds;
}

// The seconds a command takes; -1 when its exit status is not `expected`.
// The command runs under /bin/sh, whose usage (its own and that of the
// processes it waited for) gives the command's peak resident memory.
inline double run_seconds(const std::string& command, int expected = 0) {
  const auto t0 = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return -1.0;
  const auto t1 = std::chrono::steady_clock::now();
  last_command_max_rss_mb() = static_cast<double>(usage.ru_maxrss) / 1024.0;
  last_command_cpu_seconds() =
      static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
      static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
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

// Runs the command once per iteration; the seconds it prints first (as an R
// script prints the time of its timed part) are the iteration's time. False
// (the benchmark skipped with `failure`) when it prints no number.
inline bool time_printed_seconds(benchmark::State& state, const std::string& command,
                                 const char* failure) {
  for (auto _ : state) {
    FILE* pipe = popen(command.c_str(), "r");
    double seconds = -1.0;
    if (pipe == nullptr || std::fscanf(pipe, "%lf", &seconds) != 1) seconds = -1.0;
    if (pipe != nullptr) pclose(pipe);
    if (seconds < 0) {
      state.SkipWithError(failure);
      return false;
    }
    state.SetIterationTime(seconds);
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
