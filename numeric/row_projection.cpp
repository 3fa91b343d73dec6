// The threaded row projection (see row_projection.h).
#include "numeric/row_projection.h"

#include <cmath>

#include "engine/kernel/pool.h"
#include "engine/kernel/vector.h"
#include "numeric/vector_kernels.h"

int32_t row_projection_setup(RowProjectionContext* context, int32_t* flags, int32_t length,
                             double** rows, double tolerance) {
  // The serial path uses the first job, so there is always one.
  const int32_t jobs = context->thread_count > 0 ? context->thread_count : 1;
  context->jobs = static_cast<RowProjectionJob*>(task_alloc(
      static_cast<int64_t>(jobs) * static_cast<int64_t>(sizeof(RowProjectionJob)),
      kAllocZeroedShort));
  context->projection.active = static_cast<int32_t*>(
      task_alloc(static_cast<int64_t>(length > 0 ? length : 0) * 4, kAllocZeroedShort));
  context->active_flags = flags;
  context->projection.length = length;
  context->projection.rows = rows;
  context->projection.tolerance = tolerance;
  // Every job reads the shared record, also when the passes run serially.
  for (int32_t i = 0; i < jobs; ++i) {
    context->jobs[i].shared = &context->projection;
  }
  if (context->thread_count < 1) {
    context->handle.extension = nullptr;
    context->handle.puddle = nullptr;
    return 2;
  }
  return zpudi(&context->handle, context->thread_count, 0, &row_projection_job);
}

void row_projection_pass(RowProjectionContext* context) {
  RowProjection& p = context->projection;
  int32_t m = 0;
  for (int32_t i = 0; i < p.length; ++i) {
    if (context->active_flags[i] != 0) {
      p.active[m++] = i;
    }
  }
  const int32_t threads = context->thread_count;
  if (m >= kRowProjectionThreshold && context->handle.puddle != nullptr && threads >= 1) {
    const int32_t q = m / threads;
    for (int32_t i = 0; i < threads; ++i) {
      RowProjectionJob& job = context->jobs[i];
      job.first = i * q;
      job.end = i == threads - 1 ? m : (i + 1) * q;
      puddle_enqueue(&context->handle, &job);
    }
    zpudlwt(&context->handle);
    return;
  }
  RowProjectionJob& job = context->jobs[0];
  job.first = 0;
  job.end = m;
  job.shared = &p;
  row_projection_job_record(&job);
}

int64_t row_projection_job_record(void* job_record) {
  const auto* job = static_cast<const RowProjectionJob*>(job_record);
  const RowProjection& p = *job->shared;
  for (int32_t pos = job->first; pos < job->end; ++pos) {
    double* r = p.rows[p.active[pos]];
    const double c = vec_dot(p.vector, r, p.length) / p.divisor;
    if (std::fabs(c) > p.tolerance) {
      vec_axpy_into(r, r, p.vector, p.length, -c);
    }
  }
  return 0;
}

int64_t row_projection_job(void* /*puddle_value*/, void* job) {
  return row_projection_job_record(job);
}
