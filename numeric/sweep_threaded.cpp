// The threaded packed sweep (see sweep_threaded.h).
#include "numeric/sweep_threaded.h"

#include <cmath>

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
  context->work = static_cast<double*>(task_alloc(2 * order * 8, kAllocZeroedShort));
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
  state[k] = k_swept ? '0' : '1';
  for (int64_t j = 0; j < k; ++j) {
    const double x = a[kk + j];
    w[j] = x;
    const double c = x / d;
    v[j] = (state[j] == '1') == k_swept ? c : -c;
    a[kk + j] = -c;
  }
  w[k] = 0.0;
  for (int64_t i = k + 1; i < n; ++i) {
    double& x = a[row_start(i) + k];
    w[i] = (state[i] == '1') == k_swept ? x : -x;
    x /= d;
    v[i] = x;
  }
  const double start = wqTimerRead();
  for (int32_t i = 0; i < context->job_count; ++i) {
    SweepRangeJob& job = context->jobs[i];
    job.k = k;
    job.a = a;
    job.v = v;
    job.w = w;
  }
  puddle_crew_run(context->crew, &context->handle, context->job_count - 1);
  context->elapsed += wqTimerRead() - start;
  wqGroup0Slot211();
}

int64_t sweep_range_job_record(void* job_record) {
  const auto* job = static_cast<const SweepRangeJob*>(job_record);
  auto update = cpu_use_avx() ? &sweep_row_update_avx : &sweep_row_update_generic;
  for (int64_t i = job->first_row; i < job->end_row; ++i) {
    if (i == job->k) {
      continue;
    }
    update(job->a + row_start(i), job->w, job->v[i], i + 1);
  }
  return 0;
}

int64_t sweep_range_job(void* /*puddle_value*/, void* job) { return sweep_range_job_record(job); }
