// Sweep operators on packed symmetric matrices (see sweep.h).
//
// One step on pivot k with diagonal d: the pivot becomes 1/d, row k left of
// the diagonal -a(k, j)/d, column k below it a(i, k)/d, and every other
// element a(i, j) - a(i, k) a(k, j)/d with both factors read as extended
// elements (Goodnight, "A tutorial on the SWEEP operator", The American
// Statistician 33, 1979). The step saves the old row k, signed, in the work
// vector and updates each other row with one scaled subtraction of it, the
// work entry 0 at k leaving the new column element in place.
#include "numeric/sweep.h"

#include <cmath>
#include <cstring>

#include "engine/kernel/cpu.h"
#include "engine/kernel/memory.h"
#include "engine/kernel/numeric_constants.h"
#include "engine/kernel/pool.h"
#include "engine/kernel/text.h"
#include "host/binding.h"
#include "host/services.h"
#include "numeric/sweep_row_update.h"
#include "numeric/sweep_threaded.h"

namespace {

inline int64_t row_start(int64_t i) { return i * (i + 1) / 2; }

using RowUpdateFn = void (*)(double*, const double*, double, int64_t);

__attribute__((always_inline)) inline void pivot_body(double* a, int32_t k, int32_t n, char* state,
                                                      double* work, double tol,
                                                      RowUpdateFn update) {
  const int64_t kk = row_start(k);
  const double d = a[kk + k];
  if (!sweep_tolerance_accepts(tol, d)) {
    return;
  }
  const bool k_swept = state[k] == '1';
  // Save the old row k, with the signs of the extended elements below it.
  for (int64_t j = 0; j < k; ++j) {
    work[j] = a[kk + j];
  }
  work[k] = 0.0;
  for (int64_t i = k + 1; i < n; ++i) {
    const double v = a[row_start(i) + k];
    work[i] = (state[i] == '1') == k_swept ? v : -v;
  }
  // Pivot and column k.
  a[kk + k] = 1.0 / d;
  for (int64_t i = k + 1; i < n; ++i) {
    a[row_start(i) + k] /= d;
  }
  // Every other row: one scaled subtraction of the saved row.
  for (int64_t i = 0; i < n; ++i) {
    if (i == k) {
      continue;
    }
    double* row = a + row_start(i);
    double m;
    if (i < k) {
      const double c = work[i] / d;
      m = (state[i] == '1') == k_swept ? c : -c;
    } else {
      m = row[k];
    }
    update(row, work, m, i + 1);
  }
  // Row k left of the diagonal takes its final sign.
  for (int64_t j = 0; j < k; ++j) {
    a[kk + j] = -(work[j] / d);
  }
  state[k] = k_swept ? '0' : '1';
}

bool has_option(const char* options, char letter) {
  if (options == nullptr) {
    return false;
  }
  return text_find_char(options, static_cast<int32_t>(std::strlen(options)), letter) >= 0;
}

// Zeroes row, diagonal and column of pivot i.
void zero_pivot(double* a, int32_t i, int32_t n) {
  double* row = a + row_start(i);
  for (int32_t j = 0; j <= i; ++j) {
    row[j] = 0.0;
  }
  for (int64_t r = i + 1; r < n; ++r) {
    a[row_start(r) + i] = 0.0;
  }
}

// The processor count for a sweep that may thread: cpus, or for a negative
// value the host's "host.cpucount"; a failed lookup counts as one.
int32_t sweep_processor_count(int32_t cpus) {
  if (cpus >= 0) {
    return cpus;
  }
  int64_t value = 0;
  if (!host_cpucount_option(&value)) {
    return 1;
  }
  return value > 0x7fffffff ? 0x7fffffff : static_cast<int32_t>(value);
}

}  // namespace

void sweep_packed_pivot_generic(double* a, int32_t k, int32_t n, char* state, double* work,
                                double tol) {
  pivot_body(a, k, n, state, work, tol, &sweep_row_update_generic);
}

void sweep_packed_pivot_avx(double* a, int32_t k, int32_t n, char* state, double* work,
                            double tol) {
  pivot_body(a, k, n, state, work, tol, &sweep_row_update_avx);
}

void sweep_packed_pivot(double* a, int32_t k, int32_t n, char* state, double* work, double tol) {
  if (cpu_use_avx()) {
    sweep_packed_pivot_avx(a, k, n, state, work, tol);
  } else {
    sweep_packed_pivot_generic(a, k, n, state, work, tol);
  }
}

int32_t sweep_pivot_ginv(double* a, int32_t k, int32_t n, char* state, double* work, double tol,
                         SweptMatrix* hermite) {
  if (state[k] == '1') {
    return kSweepPivotAlreadySwept;
  }
  wqSweepPacked(a, k, n, state, work, tol);
  const int32_t d = hermite != nullptr ? *static_cast<const int32_t*>(hermite->shape) : 0;
  if (state[k] == '1') {
    if (hermite != nullptr) {
      hermite->hermite[static_cast<int64_t>(k) * d + k] = 1.0;
    }
    return 1;
  }
  const double* row = a + row_start(k);
  if (hermite != nullptr) {
    for (int32_t i = 0; i < k; ++i) {
      if (std::fabs(row[i]) > tol) {
        hermite->hermite[static_cast<int64_t>(i) * d + k] = row[i];
      }
    }
  }
  zero_pivot(a, k, n);
  return 0;
}

int32_t sweep_packed_stepwise(double* a, int32_t first, int32_t last, int32_t n, char* state,
                              double* ref, double* work, double tol, double* logdet,
                              const char* options, SweepThreads* threads, int32_t cpus) {
  const bool opt_zero = has_option(options, 'z');
  const bool opt_diag = has_option(options, 'd');
  const bool opt_flush = has_option(options, 'f');
  const bool opt_unswept = has_option(options, '0');

  SweepThreads* own = nullptr;
  if (threads == nullptr && n > 250) {
    const int32_t count = sweep_processor_count(cpus);
    if (count > 1) {
      own = static_cast<SweepThreads*>(task_alloc(sizeof(SweepThreads), kAllocZeroedShort));
      sweep_threads_setup(count, n, 0, 0, own);
      threads = own;
    }
  }

  const double bar = tol >= 0.0 ? tol : -tol;
  const bool magnitude = tol < 0.0;
  const double step_tol = tol >= 0.0 ? std::fmin(kSmallestNormal, tol) : -kSmallestNormal;

  if (logdet != nullptr) {
    *logdet = 0.0;
  }
  if (opt_unswept) {
    std::memset(state, '0', static_cast<size_t>(n > 0 ? n : 0));
  }
  if (opt_diag && n > 0 && ref != nullptr) {
    for (int32_t i = 0; i < n; ++i) {
      const double v = a[row_start(i) + i];
      ref[i] = opt_flush && std::fabs(v) <= 1.110223024625157e-16 ? 0.0 : v;
    }
  }

  // Threaded steps leave the diagonal in one vector, so that the search for
  // the next pivot does not walk the matrix.
  double* diagonal = nullptr;
  if (threads != nullptr && threads->serial == 0 && first <= last && first >= 0 &&
      last < threads->n) {
    diagonal = threads->diagonal;
    for (int32_t i = first; i <= last; ++i) {
      diagonal[i] = a[row_start(i) + i];
    }
  }

  int32_t swept = 0;
  if (first <= last) {
    for (int64_t round = 0; round <= static_cast<int64_t>(last) - first; ++round) {
      double running = bar;
      int32_t pivot = -1;
      for (int32_t i = first; i <= last; ++i) {
        if (state[i] != '0') {
          continue;
        }
        double value = diagonal != nullptr ? diagonal[i] : a[row_start(i) + i];
        if (ref != nullptr) {
          if (ref[i] == 0.0) {
            continue;
          }
          value /= std::fabs(ref[i]);
        }
        if (magnitude) {
          value = std::fabs(value);
        }
        if (value > running) {
          pivot = i;
          running = value + 1.053671212772351e-08;
        }
      }
      if (pivot < 0) {
        break;
      }
      if (logdet != nullptr) {
        *logdet += std::log(a[row_start(pivot) + pivot]);
      }
      if (threads != nullptr) {
        sweep_threaded_step(a, pivot, state, step_tol, threads);
      } else {
        wqSweepPacked(a, pivot, n, state, work, step_tol);
      }
      ++swept;
    }
    if (opt_zero) {
      for (int32_t i = first; i <= last; ++i) {
        if (state[i] == '0') {
          zero_pivot(a, i, n);
        }
      }
    }
  }

  if (own != nullptr) {
    sweep_threads_free(own);
    task_free(own);
  }
  return swept;
}
