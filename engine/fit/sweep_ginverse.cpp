// The sweep generalized inverse (see sweep_ginverse.h). The host's sweep
// service picks its processor build itself, so one routine serves both.
#include "engine/fit/sweep_ginverse.h"

#include <cmath>
#include <cstring>

#include "engine/kernel/memory.h"
#include "engine/kernel/pool.h"
#include "host/binding.h"
#include "host/services.h"

namespace {

void* scratch_alloc(HostPool* pool, int64_t size) {
  void* block = pool_alloc(pool, size, kAllocZeroed);
  if (block == nullptr) engine_out_of_memory_without_context();
  return block;
}

}  // namespace

void sweep_ginverse(double* matrix, int32_t n, double tol) {
  if (n <= 0) return;
  HostPool* pool = host_required("sweep_ginverse")->default_pool;
  auto* marks = static_cast<char*>(scratch_alloc(pool, n));
  auto* scratch = static_cast<double*>(scratch_alloc(pool, int64_t{16} * n));
  std::memset(marks, '0', static_cast<size_t>(n));
  for (int64_t k = 0; k < n; ++k) scratch[k] = matrix[k * (k + 1) / 2 + k];
  double* work = scratch + n;
  for (int32_t k = 0; k < n; ++k) {
    const double d = scratch[k];
    // A missing (NaN) start counts as nonzero: its tolerance is NaN, which
    // no diagonal exceeds, so the pivot is left unswept.
    const double t = d == 0.0 ? tol : tol * std::fabs(d);
    wqSweepPacked(matrix, k, n, marks, work, t);
    if (marks[k] != '1') {
      const int64_t row = int64_t{k} * (k + 1) / 2;
      for (int64_t j = 0; j <= k; ++j) matrix[row + j] = 0.0;
      for (int64_t i = k + 1; i < n; ++i) matrix[i * (i + 1) / 2 + k] = 0.0;
    }
  }
  pool_free(pool, scratch);
  pool_free(pool, marks);
}
