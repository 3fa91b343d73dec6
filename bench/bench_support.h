// Shared by the linear-algebra benchmarks: a host session for the module, run
// inside a step, with the BLAS on one thread; and generated packed matrices.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/korvel_data.h"
#include "engine/module.h"
#include "qorhost/session.h"

extern "C" void openblas_set_num_threads(int) __attribute__((weak));

namespace bench {

// The module knows the processor's features and reaches the host's services,
// task allocator and extensions.
inline qor::Session& session() {
  static qor::Session* s = [] {
    auto* created = new qor::Session();
    mcn_main(created->host(), created);
    created->begin_step();
    if (openblas_set_num_threads != nullptr) {
      openblas_set_num_threads(1);
    }
    return created;
  }();
  return *s;
}

inline double next_value() {
  static uint64_t state = 88172645463325252ull;
  state ^= state << 13;
  state ^= state >> 7;
  state ^= state << 17;
  return static_cast<double>(state >> 11) * 0x1p-53 - 0.5;
}

// Packed rows of a symmetric matrix, diagonally dominant when spd is set.
// Lower triangle by rows is LAPACK's upper triangle by columns.
inline std::vector<double> packed_matrix(int n, bool spd) {
  std::vector<double> a(static_cast<size_t>(n) * (n + 1) / 2);
  size_t k = 0;
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j <= i; ++j) {
      a[k++] = next_value() + (spd && i == j ? n : 0.0);
    }
  }
  return a;
}

// The folder of a benchmark's files in the temporary directory, made when
// missing.
inline std::filesystem::path temp_folder(const char* name) {
  std::filesystem::path d = std::filesystem::temp_directory_path() / name;
  std::filesystem::create_directories(d);
  return d;
}

// The fitting benchmarks' data set of n rows in dir (bench/korvel_data.h),
// written once. Returns its member name, "fit<n>".
inline std::string korvel_data_set(const std::filesystem::path& dir, int64_t n) {
  const std::string name = "fit" + std::to_string(n);
  const std::filesystem::path file = dir / (name + ".csv");
  if (!std::filesystem::exists(file)) korvel_data::write_csv(file.string(), n);
  return name;
}

}  // namespace bench
