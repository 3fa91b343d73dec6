// The threaded row projection: removes from every active row of a square set
// of rows its component along one projection vector, r = r - c v with
// c = (v . r) / divisor, the rows split over the threads of a puddle when
// there are at least 300 active rows.
//
// The jobs of a pass are handed to a crew on the puddle's threads
// (numeric/puddle_crew.h), the calling thread running jobs with it. A job
// takes its rows four at a time: the four dot products run side by side
// (each summed in the order of vec_dot, so each gives the bits vec_dot
// gives), then the four scaled subtractions, while the rows are still in the
// cache.
#pragma once

#include <cstdint>

#include "numeric/puddle_crew.h"
#include "numeric/puddles.h"

// Shared by all jobs of a pass; read-only while they run.
struct RowProjection {
  double tolerance;  // a coefficient not above it in magnitude leaves the row alone
  double divisor;    // normally the squared length of the projection vector
  double* vector;    // length doubles
  double** rows;     // length rows of length doubles
  int32_t length;    // vector length and number of rows
  int32_t* active;   // indices of the active rows, increasing
};

// Positions first .. end - 1 of the active list.
struct RowProjectionJob {
  int32_t first;
  int32_t end;
  RowProjection* shared;
};

// The fewest active rows a pass splits over the puddle's threads.
inline constexpr int32_t kRowProjectionThreshold = 300;

struct RowProjectionContext {
  PuddleHandle handle;  // first two members
  int32_t thread_count;
  int32_t row_threshold;
  uint8_t force;
  RowProjection projection;
  int32_t* active_flags;   // one per row, nonzero for an active row
  RowProjectionJob* jobs;  // thread_count records
  PuddleCrew* crew;        // with a puddle: takes the jobs (in the jobs' block)
};

// Allocates the jobs and the active list from the current task's allocator,
// keeps the active-row flags, length, rows and tolerance, and makes the
// puddle (not fatal). Returns 0, or 1 or 2 when no puddle was made; passes
// then run on the calling thread. A thread count below 1 makes no puddle.
int32_t row_projection_setup(RowProjectionContext* context, int32_t* flags, int32_t length,
                             double** rows, double tolerance);

// One pass over the active rows with the vector and divisor the caller stored.
void row_projection_pass(RowProjectionContext* context);

// One job (its result is not used), and the same with the job record as the
// only argument.
int64_t row_projection_job(void* puddle_value, void* job);
int64_t row_projection_job_record(void* job);

// The dot products (v . r_k) of four rows of length n, each summed exactly as
// vec_dot(v, r_k, n) sums it; two builds with identical results.
void row_projection_dots4(const double* v, double* const rows[4], int32_t n, double out[4]);
void row_projection_dots4_generic(const double* v, double* const rows[4], int32_t n, double out[4]);
void row_projection_dots4_avx(const double* v, double* const rows[4], int32_t n, double out[4]);
