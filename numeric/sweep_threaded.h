// The threaded packed sweep: each sweep step of a large matrix scales the
// pivot and its row on the calling thread, then spreads the walk down its
// column and the updates of the other rows over the threads of a puddle, one
// range of rows per thread, and returns once every range is done. The ranges are fixed at
// set-up so that each holds about the same number of packed elements. When
// threads are not worth it, each step goes to the host's sweep service.
//
// The range jobs of a step are handed to a crew on the puddle's threads
// (numeric/puddle_crew.h), the calling thread running ranges with it: a step
// is too short for queueing each job and waking a thread for it.
#pragma once

#include <cstdint>

#include "numeric/puddle_crew.h"
#include "numeric/puddles.h"

// One range job: rows first_row .. end_row - 1 of the matrix; pivot, matrix,
// multipliers v and saved pivot row w are filled at every step.
//
// A job also walks the part of the pivot's column that lies in its own rows
// (saving it signed in w, scaling it, taking its multipliers into v), so
// that the column is walked by every thread at once; a row below the pivot
// needs the column elements of the rows above it, so a job updates those
// rows once the jobs before it have published their part of the column (in
// columns_done, the step number). The rows above the pivot need only the
// pivot row, which the calling thread saves before the step opens. After its
// update each row's diagonal is copied to diagonal[i] (when not null), so
// that the next pivot search reads one contiguous vector.
struct SweepRangeJob {
  int32_t first_row;
  int32_t end_row;
  int32_t n;
  int32_t k;
  double* a;
  double* v;
  double* w;
  const char* state;      // the marks before the step (only rows below k are read)
  double d;               // the pivot's diagonal before the step
  double* diagonal;       // n doubles, or null
  SweepRangeJob* jobs;    // every job of the step, for the column hand-over
  uint32_t step;          // this step's number
  uint32_t columns_done;  // step whose column part this job has written
  uint8_t k_swept;        // whether the pivot was swept before the step
};

struct SweepThreads {
  PuddleHandle handle;  // first two members
  int32_t job_count;
  int32_t n;
  SweepRangeJob* jobs;
  // n doubles in serial mode (the host sweep's work vector); 3n in threaded
  // mode: the saved pivot row w, the row multipliers v, then the diagonal
  // as the last threaded step left it (see diagonal below).
  double* work;
  uint8_t serial;
  double elapsed;    // seconds of the host timer over the threaded steps
  PuddleCrew* crew;  // threaded mode: takes the range jobs (in the jobs' block)
  // Threaded mode: n doubles in the work block, where every threaded step
  // copies the diagonal of each row it updated and the new pivot, so that
  // after a threaded step it holds the matrix's whole diagonal. Null in
  // serial mode.
  double* diagonal;
  uint32_t steps;  // threaded steps opened
};

// Prepares the record for matrices of order n: serial mode when (cpus < 2 or
// n < threshold) and force is 0 (threshold 0 means 250), else cpus range jobs
// on a puddle of cpus threads that runs the crew (a puddle that cannot be
// made is fatal). A count below 1 counts as one processor. Returns 0.
int32_t sweep_threads_setup(int32_t cpus, int32_t n, int32_t threshold, uint8_t force,
                            SweepThreads* context);

// Releases the work vector and, in threaded mode, the crew, the jobs and the
// puddle.
void sweep_threads_free(SweepThreads* context);

// One sweep step on pivot k with the effect of sweep_packed_pivot (the order
// comes from the record). In threaded mode a k outside 0..n-1 is reported as
// an internal error and changes nothing.
void sweep_threaded_step(double* a, int32_t k, char* state, double tol, SweepThreads* context);

// The range job: its part of the pivot's column below the pivot (w, the
// scaled element, v), published in columns_done; then for each row i of its
// range except the pivot row, a(i, j) -= v[i] w[j] for j = 0 .. i, the rows
// below the pivot once the jobs before it have published, and the row's new
// diagonal into diagonal[i]. Two builds with identical results. It runs only
// as a job of a step opened by sweep_threaded_step, beside the step's others.
int64_t sweep_range_job(void* puddle_value, void* job);
// The same with the job record as the only argument.
int64_t sweep_range_job_record(void* job);
