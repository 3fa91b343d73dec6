// The threaded row projection (see row_projection.h).
#include "numeric/row_projection.h"

#include <immintrin.h>

#include <cmath>

#include "engine/kernel/cpu.h"
#include "engine/kernel/memory.h"
#include "engine/kernel/pool.h"
#include "engine/kernel/vector.h"
#include "numeric/vector_kernels.h"

int32_t row_projection_setup(RowProjectionContext* context, int32_t* flags, int32_t length,
                             double** rows, double tolerance) {
  // The serial path uses the first job, so there is always one.
  const int32_t jobs = context->thread_count > 0 ? context->thread_count : 1;
  // The crew record follows the jobs in their block.
  const int64_t jobs_bytes =
      static_cast<int64_t>(jobs) * static_cast<int64_t>(sizeof(RowProjectionJob));
  auto* block = static_cast<char*>(task_alloc(jobs_bytes + kPuddleCrewBytes, kAllocZeroedShort));
  context->jobs = reinterpret_cast<RowProjectionJob*>(block);
  context->crew = puddle_crew_place(block + jobs_bytes, context->jobs, jobs,
                                    sizeof(RowProjectionJob), &row_projection_job_record);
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
  return zpudi(&context->handle, context->thread_count, 0, &puddle_crew_job);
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
    }
    puddle_crew_run(context->crew, &context->handle, threads - 1);
    return;
  }
  RowProjectionJob& job = context->jobs[0];
  job.first = 0;
  job.end = m;
  job.shared = &p;
  row_projection_job_record(&job);
}

namespace {

// Sums of one row as vec_dot adds them: pairs of products, in order, then the
// last product when n is odd.
[[gnu::always_inline]] inline double dot_tail(const double* v, const double* r, int32_t i,
                                              int32_t n, double s) {
  for (; i + 1 < n; i += 2) {
    s += v[i] * r[i] + v[i + 1] * r[i + 1];
  }
  if (i < n) {
    s += v[i] * r[i];
  }
  return s;
}

// Removes the component of row r when its coefficient is above the tolerance.
inline void project_row(const RowProjection& p, double* r, double dot) {
  const double c = dot / p.divisor;
  if (std::fabs(c) > p.tolerance) {
    vec_axpy_into(r, r, p.vector, p.length, -c);
  }
}

}  // namespace

void row_projection_dots4_generic(const double* v, double* const rows[4], int32_t n,
                                  double out[4]) {
  double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
  const double *r0 = rows[0], *r1 = rows[1], *r2 = rows[2], *r3 = rows[3];
  int32_t i = 0;
  for (; i + 1 < n; i += 2) {
    s0 += v[i] * r0[i] + v[i + 1] * r0[i + 1];
    s1 += v[i] * r1[i] + v[i + 1] * r1[i + 1];
    s2 += v[i] * r2[i] + v[i + 1] * r2[i + 1];
    s3 += v[i] * r3[i] + v[i + 1] * r3[i + 1];
  }
  out[0] = dot_tail(v, r0, i, n, s0);
  out[1] = dot_tail(v, r1, i, n, s1);
  out[2] = dot_tail(v, r2, i, n, s2);
  out[3] = dot_tail(v, r3, i, n, s3);
}

// Lane k of the running sums holds row k. For four elements, the products of
// each row are paired by horizontal additions ((p0 + p1) and (p2 + p3) per
// row) and added to the sums one pair after the other.
__attribute__((target("avx"))) void row_projection_dots4_avx(const double* v, double* const rows[4],
                                                             int32_t n, double out[4]) {
  __m256d s = _mm256_setzero_pd();
  int32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m256d x = _mm256_loadu_pd(v + i);
    const __m256d p0 = _mm256_mul_pd(x, _mm256_loadu_pd(rows[0] + i));
    const __m256d p1 = _mm256_mul_pd(x, _mm256_loadu_pd(rows[1] + i));
    const __m256d p2 = _mm256_mul_pd(x, _mm256_loadu_pd(rows[2] + i));
    const __m256d p3 = _mm256_mul_pd(x, _mm256_loadu_pd(rows[3] + i));
    const __m256d h01 = _mm256_hadd_pd(p0, p1);  // a0 a1 b0 b1
    const __m256d h23 = _mm256_hadd_pd(p2, p3);  // a2 a3 b2 b3
    s = _mm256_add_pd(s, _mm256_permute2f128_pd(h01, h23, 0x20));
    s = _mm256_add_pd(s, _mm256_permute2f128_pd(h01, h23, 0x31));
  }
  alignas(32) double lanes[4];
  _mm256_store_pd(lanes, s);
  for (int k = 0; k < 4; ++k) {
    out[k] = dot_tail(v, rows[k], i, n, lanes[k]);
  }
}

void row_projection_dots4(const double* v, double* const rows[4], int32_t n, double out[4]) {
  cpu_use_avx() ? row_projection_dots4_avx(v, rows, n, out)
                : row_projection_dots4_generic(v, rows, n, out);
}

int64_t row_projection_job_record(void* job_record) {
  const auto* job = static_cast<const RowProjectionJob*>(job_record);
  const RowProjection& p = *job->shared;
  int32_t pos = job->first;
  for (; pos + 4 <= job->end; pos += 4) {
    double* rows[4];
    for (int k = 0; k < 4; ++k) {
      rows[k] = p.rows[p.active[pos + k]];
    }
    double dots[4];
    row_projection_dots4(p.vector, rows, p.length, dots);
    for (int k = 0; k < 4; ++k) {
      project_row(p, rows[k], dots[k]);
    }
  }
  for (; pos < job->end; ++pos) {
    double* r = p.rows[p.active[pos]];
    project_row(p, r, vec_dot(p.vector, r, p.length));
  }
  return 0;
}

int64_t row_projection_job(void* /*puddle_value*/, void* job) {
  return row_projection_job_record(job);
}
