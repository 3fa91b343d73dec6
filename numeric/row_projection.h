// The threaded row projection: removes from every active row of a square set
// of rows its component along one projection vector, r = r - c v with
// c = (v . r) / divisor, the rows split over the threads of a puddle when
// there are at least 300 active rows.
#pragma once

#include <cstdint>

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
  int32_t* active_flags;  // one per row, nonzero for an active row
  RowProjectionJob* jobs; // thread_count records
};

// Allocates the jobs and the active list from the current task's allocator,
// keeps the active-row flags, length, rows and tolerance, and makes the
// puddle (not fatal). Returns 0, or 1 or 2 when no puddle was made; passes
// then run on the calling thread. A thread count below 1 makes no puddle.
int32_t row_projection_setup(RowProjectionContext* context, int32_t* flags, int32_t length,
                             double** rows, double tolerance);

// One pass over the active rows with the vector and divisor the caller stored.
void row_projection_pass(RowProjectionContext* context);

// The puddle job (its result is not used), and the same with the job record
// as the only argument.
int64_t row_projection_job(void* puddle_value, void* job);
int64_t row_projection_job_record(void* job);
