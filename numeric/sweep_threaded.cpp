// The threaded packed sweep (see sweep_threaded.h).
#include "numeric/sweep_threaded.h"

#include <atomic>
#include <cmath>
#include <thread>

#include "engine/kernel/cpu.h"
#include "engine/kernel/memory.h"
#include "engine/kernel/pool.h"
#include "host/services.h"
#include "numeric/sweep_row_update.h"

namespace {

inline int64_t row_start(int64_t i) { return i * (i + 1) / 2; }

}  // namespace

int32_t sweep_threads_setup(int32_t cpus, int32_t n, int32_t threshold, uint8_t force,
                            SweepThreads* context) {
  // A count of 0 would divide by zero below; it means one processor.
  if (cpus < 1) {
    cpus = 1;
  }
  if (threshold == 0) {
    threshold = 250;
  }
  context->n = n;
  context->elapsed = 0.0;
  const int64_t order = n > 0 ? n : 0;
  if ((cpus < 2 || n < threshold) && force == 0) {
    context->serial = 1;
    context->work = static_cast<double*>(task_alloc(order * 8, kAllocZeroedShort));
    return 0;
  }
  context->serial = 0;
  // The crew record follows the jobs in their block.
  const int64_t jobs_bytes =
      static_cast<int64_t>(cpus) * static_cast<int64_t>(sizeof(SweepRangeJob));
  auto* block = static_cast<char*>(task_alloc(jobs_bytes + kPuddleCrewBytes, kAllocZeroedShort));
  context->jobs = reinterpret_cast<SweepRangeJob*>(block);
  context->crew = puddle_crew_place(block + jobs_bytes, context->jobs, cpus, sizeof(SweepRangeJob),
                                    &sweep_range_job_record);
  context->work = static_cast<double*>(task_alloc(3 * order * 8, kAllocZeroedShort));
  context->diagonal = context->work + 2 * order;
  context->steps = 0;
  context->job_count = cpus;
  // Row r holds r + 1 packed elements, so boundaries at sqrt(i + 1) s split
  // the triangle into nearly equal areas.
  const auto s = static_cast<int64_t>(std::sqrt(1.0 / cpus) * n);
  int32_t end = 0;
  for (int32_t i = 0; i < cpus; ++i) {
    SweepRangeJob& job = context->jobs[i];
    job.first_row = end;
    end = static_cast<int32_t>(std::sqrt(static_cast<double>(i + 1)) * static_cast<double>(s));
    job.end_row = end;
    job.n = n;
    job.jobs = context->jobs;
  }
  context->jobs[cpus - 1].end_row = n;
  zpudi(&context->handle, cpus, kPuddleFatal, &puddle_crew_job);
  return 0;
}

void sweep_threads_free(SweepThreads* context) {
  task_free(context->work);
  if (context->serial == 0) {
    if (context->crew != nullptr) {
      puddle_crew_stop(context->crew);
    }
    puddle_destroy(&context->handle);
    task_free(context->jobs);
  }
}

void sweep_threaded_step(double* a, int32_t k, char* state, double tol, SweepThreads* context) {
  const int32_t n = context->n;
  if (context->serial != 0) {
    wqSweepPacked(a, k, n, state, context->work, tol);
    wqGroup0Slot211();
    return;
  }
  if (k < 0 || k >= n) {
    wqInternalError("sweep: invalid k: %i", k);
    return;
  }
  const int64_t kk = row_start(k);
  const double d = a[kk + k];
  if (!sweep_tolerance_accepts(tol, d)) {
    return;
  }
  double* w = context->work;
  double* v = context->work + n;
  a[kk + k] = 1.0 / d;
  const bool k_swept = state[k] == '1';
  // The pivot row; the column below the pivot is walked by the jobs.
  for (int64_t j = 0; j < k; ++j) {
    const double x = a[kk + j];
    w[j] = x;
    const double c = x / d;
    v[j] = (state[j] == '1') == k_swept ? c : -c;
    a[kk + j] = -c;
  }
  w[k] = 0.0;
  context->diagonal[k] = a[kk + k];
  const double start = wqTimerRead();
  const uint32_t step = ++context->steps;
  for (int32_t i = 0; i < context->job_count; ++i) {
    SweepRangeJob& job = context->jobs[i];
    job.k = k;
    job.a = a;
    job.v = v;
    job.w = w;
    job.state = state;
    job.d = d;
    job.diagonal = context->diagonal;
    job.step = step;
    job.k_swept = k_swept ? 1 : 0;
  }
  state[k] = k_swept ? '0' : '1';
  puddle_crew_run(context->crew, &context->handle, context->job_count - 1);
  context->elapsed += wqTimerRead() - start;
  wqGroup0Slot211();
}

namespace {

// Waits spin with the processor's pause, then give the processor away
// between looks: the job waited for may be on a thread that is not running.
inline void wait_a_little(uint32_t spins) {
  if (spins < 2000) {
    __builtin_ia32_pause();
  } else {
    std::this_thread::yield();
  }
}

}  // namespace

int64_t sweep_range_job_record(void* job_record) {
  auto* job = static_cast<SweepRangeJob*>(job_record);
  const int64_t k = job->k;
  double* a = job->a;
  double* v = job->v;
  double* w = job->w;
  const double d = job->d;
  const bool k_swept = job->k_swept != 0;
  // This range's part of the pivot's column, in the order of the serial step
  // for each element: saved signed, then scaled.
  const int64_t below = job->first_row > k + 1 ? job->first_row : k + 1;
  for (int64_t i = below; i < job->end_row; ++i) {
    double& x = a[row_start(i) + k];
    w[i] = (job->state[i] == '1') == k_swept ? x : -x;
    x /= d;
    v[i] = x;
  }
  std::atomic_ref<uint32_t>(job->columns_done).store(job->step, std::memory_order_release);

  auto update = cpu_use_avx() ? &sweep_row_update_avx : &sweep_row_update_generic;
  double* diagonal = job->diagonal;
  int64_t i = job->first_row;
  // Rows above the pivot read only the pivot row.
  for (const int64_t end = job->end_row < k ? job->end_row : k; i < end; ++i) {
    double* row = a + row_start(i);
    update(row, w, v[i], i + 1);
    if (diagonal != nullptr) {
      diagonal[i] = row[i];
    }
  }
  if (i >= job->end_row) {
    return 0;
  }
  // Rows below it read the column down to themselves: the parts of the jobs
  // before this one.
  for (SweepRangeJob* before = job->jobs; before != job; ++before) {
    if (before->end_row <= k + 1) {
      continue;
    }
    std::atomic_ref<uint32_t> done(before->columns_done);
    for (uint32_t spins = 0; done.load(std::memory_order_acquire) != job->step; ++spins) {
      wait_a_little(spins);
    }
  }
  for (; i < job->end_row; ++i) {
    if (i == k) {
      continue;
    }
    double* row = a + row_start(i);
    update(row, w, v[i], i + 1);
    if (diagonal != nullptr) {
      diagonal[i] = row[i];
    }
  }
  return 0;
}

int64_t sweep_range_job(void* /*puddle_value*/, void* job) { return sweep_range_job_record(job); }
